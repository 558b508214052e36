#pragma once

// One SQLite connection and its prepared statements, closed and finalized by their owners, for the
// reservation store and its read-only readers. Result codes are SQLite's own; callers decide which
// refusal each failure becomes.
//
//   SQLiteConnection connection;
//   if (SQLiteConnection::open(path, SQLITE_OPEN_READONLY, connection) != SQLITE_OK) { ... }
//   SQLiteStatement select(connection, "SELECT 1 FROM t WHERE a = ?");
//   select.bind(1, "x");
//   bool found = select.step() == SQLITE_ROW;

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace obrisk {

class SQLiteConnection {
public:
    SQLiteConnection() = default;
    ~SQLiteConnection();
    SQLiteConnection(SQLiteConnection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) { }
    SQLiteConnection& operator=(SQLiteConnection&& other) noexcept;
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // Opens `path` with SQLite's open flags into `out`; any handle of a failed open is closed, and a
    // missing handle with an OK code is reported as SQLITE_CANTOPEN.
    static int open(const std::string& path, int flags, SQLiteConnection& out);

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    sqlite3* handle() const noexcept { return handle_; }
    void close() noexcept;

    // Runs statements without results; answers SQLite's result code.
    int execute(const char* sql);
    // The message of the last failed call on this connection.
    std::string errorMessage() const;
    // Rows changed by the last statement.
    int changes() const;

private:
    sqlite3* handle_ = nullptr;
};

class SQLiteStatement {
public:
    // Prepares `sql`; `prepared()` answers the result code.
    SQLiteStatement(const SQLiteConnection& connection, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    int prepared() const noexcept { return prepared_; }

    // Text is bound as a transient copy; integers as 32-bit values. Indexes start at 1.
    void bind(int index, std::string_view text);
    void bind(int index, std::int32_t value);
    int step();

    // Columns start at 0; NULL gives nothing.
    std::optional<std::string> text(int column) const;
    std::int32_t int32(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepared_ = 0;
};

} // namespace obrisk
