#include "App/Shared/SQLiteConnection.h"

#include <sqlite3.h>

namespace obrisk {

SQLiteConnection::~SQLiteConnection() {
    close();
}

SQLiteConnection& SQLiteConnection::operator=(SQLiteConnection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

int SQLiteConnection::open(const std::string& path, int flags, SQLiteConnection& out) {
    out.close();
    sqlite3* handle = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (code != SQLITE_OK || handle == nullptr) {
        sqlite3_close(handle);
        return code == SQLITE_OK ? SQLITE_CANTOPEN : code;
    }
    out.handle_ = handle;
    return SQLITE_OK;
}

void SQLiteConnection::close() noexcept {
    if (handle_) {
        sqlite3_close(std::exchange(handle_, nullptr));
    }
}

int SQLiteConnection::execute(const char* sql) {
    return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
}

std::string SQLiteConnection::errorMessage() const {
    const char* message = handle_ ? sqlite3_errmsg(handle_) : nullptr;
    return message ? message : "out of memory";
}

int SQLiteConnection::changes() const {
    return sqlite3_changes(handle_);
}

SQLiteStatement::SQLiteStatement(const SQLiteConnection& connection, std::string_view sql) {
    prepared_ = sqlite3_prepare_v2(connection.handle(), sql.data(), int(sql.size()), &statement_, nullptr);
    if (prepared_ == SQLITE_OK && statement_ == nullptr) {
        prepared_ = SQLITE_MISUSE; // an empty statement text
    }
}

SQLiteStatement::~SQLiteStatement() {
    sqlite3_finalize(statement_);
}

void SQLiteStatement::bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void SQLiteStatement::bind(int index, std::int32_t value) {
    sqlite3_bind_int(statement_, index, value);
}

int SQLiteStatement::step() {
    return sqlite3_step(statement_);
}

std::optional<std::string> SQLiteStatement::text(int column) const {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(value),
                       std::size_t(sqlite3_column_bytes(statement_, column)));
}

std::int32_t SQLiteStatement::int32(int column) const {
    return sqlite3_column_int(statement_, column);
}

} // namespace obrisk
