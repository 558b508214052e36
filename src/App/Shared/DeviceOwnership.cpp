#include "App/Shared/DeviceOwnership.h"

#include "App/Shared/SQLiteConnection.h"
#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlDigest.h"
#include "Runtime/Offload.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace obrisk {

namespace ownership_detail {

constexpr const char* createReservations = "CREATE TABLE IF NOT EXISTS device_reservations (\n"
                                           "  resource TEXT PRIMARY KEY,\n"
                                           "  token TEXT NOT NULL,\n"
                                           "  owner_pid INTEGER NOT NULL,\n"
                                           "  owner_label TEXT NOT NULL,\n"
                                           "  project_root TEXT NOT NULL,\n"
                                           "  acquired_at TEXT NOT NULL\n"
                                           ")";
constexpr const char* createOperations = "CREATE TABLE IF NOT EXISTS emulator_operations (\n"
                                         "  token TEXT PRIMARY KEY,\n"
                                         "  avd_resource TEXT NOT NULL,\n"
                                         "  serial_resource TEXT NOT NULL,\n"
                                         "  owner_pid INTEGER NOT NULL,\n"
                                         "  emulator_pid INTEGER NOT NULL\n"
                                         ")";
// A stored row conflicts when it is the resource, lies under it, or the resource lies under it.
constexpr std::string_view conflictQuery =
    "SELECT resource, owner_pid, owner_label FROM device_reservations\n"
    "WHERE resource = ? OR instr(resource, ? || ':') = 1 OR instr(?, resource || ':') = 1\n"
    "LIMIT 1";
constexpr std::string_view insertReservation =
    "INSERT INTO device_reservations\n"
    "(resource, token, owner_pid, owner_label, project_root, acquired_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view deleteReservation =
    "DELETE FROM device_reservations WHERE resource = ? AND token = ?\n"
    "AND (? IS NULL OR owner_pid = ?)";
constexpr std::string_view deleteStale =
    "DELETE FROM device_reservations WHERE resource = ? AND owner_pid = ?\n"
    "AND token NOT IN (SELECT token FROM emulator_operations)";
constexpr std::string_view insertOperation = "INSERT INTO emulator_operations VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view selectOperation =
    "SELECT o.avd_resource, o.serial_resource, o.token, o.owner_pid, o.emulator_pid\n"
    "FROM emulator_operations AS o\n"
    "JOIN device_reservations AS a ON a.resource = o.avd_resource AND a.token = o.token AND a.owner_pid = "
    "o.owner_pid\n"
    "JOIN device_reservations AS s ON s.resource = o.serial_resource AND s.token = o.token AND s.owner_pid = "
    "o.owner_pid\n"
    "WHERE o.avd_resource = ?";
constexpr std::string_view deleteOperation =
    "DELETE FROM emulator_operations WHERE token = ? AND avd_resource = ? AND serial_resource = ?\n"
    "AND owner_pid = ? AND emulator_pid = ?";
constexpr std::string_view projectRoot = "DeviceHost";
// How often a busy database is tried again within the patience.
constexpr std::chrono::milliseconds busyStep{10};

std::string lowercased(std::string_view text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

// Internet date-time in UTC with whole seconds.
std::string acquiredAt(Clock::WallTime at) {
    std::time_t now = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool isLink(const std::filesystem::path& path) {
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

[[noreturn]] void throwSystem(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

[[noreturn]] void throwStatement(const SQLiteConnection& database) {
    throw DeviceOwnershipFailure::database(database.errorMessage());
}

void prepareOrThrow(const SQLiteStatement& statement, const SQLiteConnection& database) {
    if (statement.prepared() != SQLITE_OK) {
        throwStatement(database);
    }
}

// Both statements of the operations table take its five columns in the table's order.
template <class Operation>
void executeWithOperation(const SQLiteConnection& connection, std::string_view sql,
                          const Operation& operation) {
    SQLiteStatement statement(connection, sql);
    prepareOrThrow(statement, connection);
    statement.bind(1, operation.token);
    statement.bind(2, operation.avdResource);
    statement.bind(3, operation.serialResource);
    statement.bind(4, operation.ownerPID);
    statement.bind(5, operation.emulatorPID);
    if (statement.step() != SQLITE_DONE) {
        throwStatement(connection);
    }
}

} // namespace ownership_detail

bool processHasStopped(pid_t pid) noexcept {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

DeviceOwnership::DeviceOwnership(std::optional<std::filesystem::path> path, Clock& clock)
    : path_(path ? std::move(*path) : defaultPath()), clock_(clock),
      kept_(std::make_unique<KeptClaims>(
          [this](Reservation reservation) { return releaseOwnedAsync(std::move(reservation)); })) { }

DeviceOwnership::~DeviceOwnership() = default;

DeviceOwnership& DeviceOwnership::shared() {
    static DeviceOwnership* store = new DeviceOwnership(); // lives as long as the process
    return *store;
}

std::filesystem::path DeviceOwnership::defaultPath() {
    return Paths::process().applicationSupport() / "DeviceOwnership" / "v1.sqlite";
}

std::string DeviceOwnership::resource(ControlPlatform platform, std::string_view id) {
    std::string prefix;
    switch (platform) {
    case ControlPlatform::iOS:
        prefix = iOSPrefix;
        break;
    case ControlPlatform::android:
        prefix = androidPrefix;
        break;
    default:
        throw Failure::unsupportedDevice();
    }
    if (id.empty()) {
        return prefix;
    }
    std::string key = platform == ControlPlatform::iOS ? ownership_detail::lowercased(id) : std::string(id);
    return prefix + ":" + sha256Hex(key);
}

int DeviceOwnership::busyWait(void* context, int count) {
    auto* store = static_cast<DeviceOwnership*>(context);
    Clock::TimePoint now = store->clock_.now();
    if (count == 0 || !store->busySince_) {
        store->busySince_ = now;
    }
    Clock::Duration waited = now - *store->busySince_;
    if (waited >= busyPatience) {
        return 0;
    }
    Clock::Duration remaining = busyPatience - waited;
    try {
        store->clock_.sleepFor(std::min<Clock::Duration>(ownership_detail::busyStep, remaining));
    } catch (...) {
        return 0;
    }
    return 1;
}

SQLiteConnection& DeviceOwnership::database() {
    if (connection_ && *connection_) {
        return *connection_;
    }
    std::filesystem::path folder = path_.parent_path();
    ensureFolder(folder, 0700);
    if (ownership_detail::isLink(folder) || ownership_detail::isLink(path_)) {
        throw Failure::privateStorage();
    }
    struct stat folderStatus { };
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        ownership_detail::throwSystem(folder);
    }
    if ((folderStatus.st_mode & 077) != 0) {
        throw Failure::privateStorage();
    }
    // The file is private before SQLite opens it: a new one is made with mode 0600, so it is never
    // readable by others between its creation and a change of mode, and an existing one is set to
    // 0600 on every open, whatever mode it was left with (through the file itself, never a link).
    struct stat fileStatus { };
    if (::lstat(path_.c_str(), &fileStatus) == 0) {
        if (!S_ISREG(fileStatus.st_mode)) {
            throw Failure::privateStorage();
        }
        OwnedDescriptor file(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file || ::fchmod(file.get(), 0600) != 0) {
            throw Failure::privateStorage();
        }
    } else if (errno == ENOENT) {
        int descriptor = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            ::close(descriptor);
        } else if (errno != EEXIST) {
            ownership_detail::throwSystem(path_);
        }
    } else {
        ownership_detail::throwSystem(path_);
    }

    SQLiteConnection connection;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (int code = SQLiteConnection::open(path_.string(), flags, connection); code != SQLITE_OK) {
        throw Failure::database("open failed (" + std::to_string(code) + ")");
    }
    if (::lstat(path_.c_str(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode) ||
        (fileStatus.st_mode & 077) != 0) {
        throw Failure::privateStorage();
    }
    sqlite3_busy_handler(connection.handle(), &DeviceOwnership::busyWait, this);
    for (const char* statement : {"PRAGMA journal_mode = DELETE", ownership_detail::createReservations,
                                  ownership_detail::createOperations}) {
        if (connection.execute(statement) != SQLITE_OK) {
            std::string message = connection.errorMessage();
            throw Failure::database(message);
        }
    }
    connection_ = std::make_unique<SQLiteConnection>(std::move(connection));
    return *connection_;
}

template <class Body>
void DeviceOwnership::transaction(Body&& body) {
    SQLiteConnection& connection = database();
    if (connection.execute("BEGIN IMMEDIATE") != SQLITE_OK) {
        ownership_detail::throwStatement(connection);
    }
    try {
        body(connection);
    } catch (...) {
        connection.execute("ROLLBACK");
        throw;
    }
    if (connection.execute("COMMIT") != SQLITE_OK) {
        std::string message = connection.errorMessage();
        connection.execute("ROLLBACK");
        throw Failure::database(message);
    }
}

void DeviceOwnership::insertClaim(const std::string& resource, const std::string& token,
                                  std::string_view owner) {
    SQLiteConnection& connection = *connection_;
    SQLiteStatement conflict(connection, ownership_detail::conflictQuery);
    ownership_detail::prepareOrThrow(conflict, connection);
    for (int index = 1; index <= 3; ++index) {
        conflict.bind(index, resource);
    }
    int found = conflict.step();
    if (found == SQLITE_ROW) {
        std::string held = conflict.text(0).value_or("");
        pid_t pid = conflict.int32(1);
        throw Failure::busy(std::move(held), pid, conflict.text(2).value_or(""), processHasStopped(pid));
    }
    if (found != SQLITE_DONE) {
        ownership_detail::throwStatement(connection);
    }
    SQLiteStatement insert(connection, ownership_detail::insertReservation);
    ownership_detail::prepareOrThrow(insert, connection);
    insert.bind(1, resource);
    insert.bind(2, token);
    insert.bind(3, std::int32_t(::getpid()));
    insert.bind(4, owner);
    insert.bind(5, ownership_detail::projectRoot);
    insert.bind(6, ownership_detail::acquiredAt(clock_.wallNow()));
    if (insert.step() != SQLITE_DONE) {
        ownership_detail::throwStatement(connection);
    }
}

void DeviceOwnership::deleteRow(const std::string& resource, const std::string& token,
                                std::optional<std::int32_t> ownerPID) {
    SQLiteConnection& connection = *connection_;
    SQLiteStatement remove(connection, ownership_detail::deleteReservation);
    ownership_detail::prepareOrThrow(remove, connection);
    remove.bind(1, resource);
    remove.bind(2, token);
    if (ownerPID) {
        remove.bind(3, *ownerPID);
        remove.bind(4, *ownerPID);
    }
    if (remove.step() != SQLITE_DONE) {
        ownership_detail::throwStatement(connection);
    }
    if (connection.changes() != 1) {
        throw Failure::ownershipChanged();
    }
}

DeviceOwnership::Reservation DeviceOwnership::claim(std::string_view resource, std::string_view owner) {
    std::string token = newControlUUID();
    std::string held(resource);
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection&) { insertClaim(held, token, owner); });
    return {std::move(held), std::move(token)};
}

void DeviceOwnership::release(const Reservation& reservation) {
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection&) { deleteRow(reservation.resource, reservation.token, std::nullopt); });
}

void DeviceOwnership::releaseOwned(const Reservation& reservation) {
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection&) {
        deleteRow(reservation.resource, reservation.token, std::int32_t(::getpid()));
    });
}

void DeviceOwnership::releaseStaleClaim(std::string_view resource, std::int32_t ownerPID) {
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection& connection) {
        // Checked inside the transaction: a process that came back under the same id keeps its row.
        if (ownerPID <= 0 || !processHasStopped(ownerPID)) {
            throw Failure::ownershipChanged();
        }
        SQLiteStatement remove(connection, ownership_detail::deleteStale);
        ownership_detail::prepareOrThrow(remove, connection);
        remove.bind(1, resource);
        remove.bind(2, ownerPID);
        if (remove.step() != SQLITE_DONE) {
            ownership_detail::throwStatement(connection);
        }
        if (connection.changes() != 1) {
            throw Failure::pairedEmulatorOperation();
        }
    });
}

DeviceOwnership::EmulatorOperation DeviceOwnership::claimEmulatorOperation(std::string_view avd,
                                                                           std::string_view serial,
                                                                           std::int32_t emulatorPID,
                                                                           std::string_view owner) {
    EmulatorOperation operation{resource(ControlPlatform::android, avd),
                                resource(ControlPlatform::android, serial), newControlUUID(),
                                std::int32_t(::getpid()), emulatorPID};
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection& connection) {
        insertClaim(operation.avdResource, operation.token, owner);
        insertClaim(operation.serialResource, operation.token, owner);
        ownership_detail::executeWithOperation(connection, ownership_detail::insertOperation, operation);
    });
    return operation;
}

std::optional<DeviceOwnership::EmulatorOperation>
DeviceOwnership::pendingEmulatorOperation(std::string_view avd) {
    std::string avdResource = resource(ControlPlatform::android, avd);
    std::lock_guard lock(lock_);
    SQLiteConnection& connection = database();
    SQLiteStatement select(connection, ownership_detail::selectOperation);
    ownership_detail::prepareOrThrow(select, connection);
    select.bind(1, avdResource);
    int found = select.step();
    if (found == SQLITE_DONE) {
        return std::nullopt;
    }
    if (found != SQLITE_ROW) {
        ownership_detail::throwStatement(connection);
    }
    return EmulatorOperation{select.text(0).value_or(""), select.text(1).value_or(""),
                             select.text(2).value_or(""), select.int32(3), select.int32(4)};
}

void DeviceOwnership::deleteOperation(const EmulatorOperation& operation) {
    SQLiteConnection& connection = *connection_;
    ownership_detail::executeWithOperation(connection, ownership_detail::deleteOperation, operation);
    if (connection.changes() != 1) {
        throw Failure::ownershipChanged();
    }
    deleteRow(operation.avdResource, operation.token, operation.ownerPID);
    deleteRow(operation.serialResource, operation.token, operation.ownerPID);
}

void DeviceOwnership::recoverEmulatorOperation(const EmulatorOperation& operation) {
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection&) {
        bool ownerStopped = operation.ownerPID > 0 && processHasStopped(operation.ownerPID);
        bool emulatorStopped = operation.emulatorPID > 0 && processHasStopped(operation.emulatorPID);
        if (!ownerStopped || !emulatorStopped) {
            throw Failure::emulatorRecoveryBlocked();
        }
        deleteOperation(operation);
    });
}

void DeviceOwnership::releaseEmulatorOperation(const EmulatorOperation& operation) {
    if (operation.ownerPID != std::int32_t(::getpid())) {
        throw Failure::ownershipChanged();
    }
    std::lock_guard lock(lock_);
    transaction([&](SQLiteConnection&) { deleteOperation(operation); });
}

boost::asio::awaitable<DeviceOwnership::Reservation> DeviceOwnership::claimAsync(std::string resource,
                                                                                 std::string owner) {
    auto claimed = std::make_shared<Reservation>();
    auto job = [this, claimed, resource = std::move(resource), owner = std::move(owner)] {
        *claimed = claim(resource, owner);
    };
    co_await offload(job);
    co_return std::move(*claimed);
}

boost::asio::awaitable<void> DeviceOwnership::releaseAsync(Reservation reservation) {
    auto job = [this, reservation = std::move(reservation)] { release(reservation); };
    co_await offload(job);
}

boost::asio::awaitable<void> DeviceOwnership::releaseOwnedAsync(Reservation reservation) {
    auto job = [this, reservation = std::move(reservation)] { releaseOwned(reservation); };
    co_await offload(job);
}

boost::asio::awaitable<void> DeviceOwnership::holdingWork(ControlPlatform platform, std::string id,
                                                          std::string owner, Scope scope, Work work,
                                                          KeptClaims::Check settled) {
    std::string wanted = resource(platform, id);
    if (scope.current) {
        const std::string& held = scope.current->resource;
        if (wanted == held || wanted.starts_with(held + ":")) {
            co_await work(std::move(scope));
            co_return;
        }
        throw Failure::ownershipChanged();
    }

    Reservation reservation = co_await claimAsync(wanted, owner);
    Scope inner{scope.context, reservation};
    std::exception_ptr failure;
    try {
        co_await work(std::move(inner));
    } catch (...) {
        failure = std::current_exception();
    }
    if (scope.context.isCancelled() ||
        isDeviceOwnershipFailure(failure, Failure::Kind::cancellationUnconfirmed)) {
        // A child of the work may still act on the device: the claim stays until that is known.
        kept_->keep(reservation, owner, std::move(settled));
        throw Failure::cancellationUnconfirmed();
    }
    co_await releaseAsync(reservation);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace obrisk
