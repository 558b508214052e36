#pragma once

// Which process of this user holds which device, across every process that runs the app's code:
// one SQLite file in the data home, each change one short BEGIN IMMEDIATE transaction. A claim of
// a device (or of a whole platform, the bare prefix) is refused while an overlapping claim stands,
// with the holder's label and process id; a claim outlives a process that dies holding it and is
// removed only by the explicit recoveries, which first prove that its owner has stopped.
//
//   DeviceOwnership& store = DeviceOwnership::shared();
//   auto reservation = store.claim(DeviceOwnership::resource(ControlPlatform::iOS, udid), "Obrisk Devices");
//   ... use the device ...
//   store.release(reservation);
//
//   // device work under a scoped claim; `scope` carries the caller's current reservation down
//   co_await store.holding<void>(ControlPlatform::android, serial, "Obrisk Devices (agent)", scope,
//                                [](DeviceOwnership::Scope inner) { return work(inner); });
//
// The synchronous operations may wait for another process's transaction (a bounded wait on the
// store's clock); call them off the main executor, or use the Async forms, which run on a thread
// of their own. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Shared/DeviceOwnershipFailure.h"
#include "App/Shared/DeviceReservation.h"
#include "App/Shared/KeptClaims.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace obrisk {

class SQLiteConnection;

class DeviceOwnership {
public:
    using Failure = DeviceOwnershipFailure;

    using Reservation = DeviceReservation;

    // An AVD's claim and its emulator serial's claim, tied together under one token.
    struct EmulatorOperation {
        std::string avdResource{};
        std::string serialResource{};
        std::string token{};
        std::int32_t ownerPID = 0;
        std::int32_t emulatorPID = 0;
        bool operator==(const EmulatorOperation&) const = default;
    };

    // What a piece of device work runs under, handed down explicitly the way a call context is:
    // the cancellation of the work and the reservation it already holds, which nested scoped claims
    // of the same device (or of a device under a held platform-wide claim) reuse.
    struct Scope {
        CallContext context{};
        std::optional<Reservation> current{};
    };

    static constexpr std::string_view iOSPrefix = "native:ios";
    static constexpr std::string_view androidPrefix = "native:android";
    // How long one operation waits for another process's transaction before it reports SQLite's
    // "database is locked"; the readers of the file wait as long.
    static constexpr std::chrono::milliseconds busyPatience{250};

    // `path` absent: defaultPath(). The clock times the waits for a busy database.
    explicit DeviceOwnership(std::optional<std::filesystem::path> path = std::nullopt,
                             Clock& clock = Clock::live());
    ~DeviceOwnership();
    DeviceOwnership(const DeviceOwnership&) = delete;
    DeviceOwnership& operator=(const DeviceOwnership&) = delete;

    // The process's one store at the default path, made on first use.
    static DeviceOwnership& shared();
    // <data home>/Obrisk/DeviceOwnership/v1.sqlite
    static std::filesystem::path defaultPath();
    const std::filesystem::path& path() const noexcept { return path_; }

    // "native:ios" or "native:android", then ":" and the SHA-256 hex of the id (iOS ids lowercased
    // first); an empty id gives the bare prefix, a claim on the whole platform.
    static std::string resource(ControlPlatform platform, std::string_view id);

    Reservation claim(std::string_view resource, std::string_view owner);
    // Fails with ownershipChanged unless exactly that row was removed.
    void release(const Reservation& reservation);
    // Removes the row of an owner that has stopped; refuses a running owner (ownershipChanged) and a
    // row that belongs to an emulator operation (pairedEmulatorOperation).
    void releaseStaleClaim(std::string_view resource, std::int32_t ownerPID);
    // Removes a row only while it still carries that token and this process's id.
    void releaseOwned(const Reservation& reservation);

    EmulatorOperation claimEmulatorOperation(std::string_view avd, std::string_view serial,
                                             std::int32_t emulatorPID, std::string_view owner);
    std::optional<EmulatorOperation> pendingEmulatorOperation(std::string_view avd);
    // Only when both the owner and the emulator have stopped.
    void recoverEmulatorOperation(const EmulatorOperation& operation);
    // Only this process's own operation.
    void releaseEmulatorOperation(const EmulatorOperation& operation);

    // claim and release on a thread of their own.
    boost::asio::awaitable<Reservation> claimAsync(std::string resource, std::string owner);
    boost::asio::awaitable<void> releaseAsync(Reservation reservation);
    boost::asio::awaitable<void> releaseOwnedAsync(Reservation reservation);

    // Runs `work` under a claim of the device. With a current reservation of the same resource (or
    // of a platform-wide or parent resource) the work runs unclaimed and its outcome passes as it
    // is; with one of another resource it fails with ownershipChanged. Otherwise the claim is made
    // and released afterwards; when the scope was cancelled, or the work failed with
    // cancellationUnconfirmed, the reservation is kept (a child may still run), recorded among the
    // kept claims with `settled`, and the failure is cancellationUnconfirmed.
    template <class T>
    boost::asio::awaitable<T> holding(ControlPlatform platform, std::string id, std::string owner,
                                      Scope scope, std::function<boost::asio::awaitable<T>(Scope)> work,
                                      KeptClaims::Check settled = {});

    // Reservations kept after cancelled or unconfirmed device work, for Disconnect All to retry.
    KeptClaims& keptClaims() noexcept { return *kept_; }

private:
    using Work = std::function<boost::asio::awaitable<void>(Scope)>;
    boost::asio::awaitable<void> holdingWork(ControlPlatform platform, std::string id, std::string owner,
                                             Scope scope, Work work, KeptClaims::Check settled);
    template <class T>
    static boost::asio::awaitable<void> storeResult(std::function<boost::asio::awaitable<T>(Scope)> work,
                                                    Scope scope, std::shared_ptr<std::optional<T>> result);

    // Waits on the store's clock while another process holds the database, up to busyPatience.
    static int busyWait(void* context, int count);

    // Everything below runs under lock_.
    SQLiteConnection& database();
    template <class Body>
    void transaction(Body&& body);
    void insertClaim(const std::string& resource, const std::string& token, std::string_view owner);
    void deleteRow(const std::string& resource, const std::string& token,
                   std::optional<std::int32_t> ownerPID);
    void deleteOperation(const EmulatorOperation& operation);

    std::filesystem::path path_;
    Clock& clock_;
    std::mutex lock_;
    std::unique_ptr<SQLiteConnection> connection_;
    std::optional<Clock::TimePoint> busySince_;
    std::unique_ptr<KeptClaims> kept_;
};

// True when a signal-0 probe finds no such process.
bool processHasStopped(pid_t pid) noexcept;

template <class T>
boost::asio::awaitable<void>
DeviceOwnership::storeResult(std::function<boost::asio::awaitable<T>(Scope)> work, Scope scope,
                             std::shared_ptr<std::optional<T>> result) {
    result->emplace(co_await work(std::move(scope)));
}

template <class T>
boost::asio::awaitable<T>
DeviceOwnership::holding(ControlPlatform platform, std::string id, std::string owner, Scope scope,
                         std::function<boost::asio::awaitable<T>(Scope)> work, KeptClaims::Check settled) {
    if constexpr (std::is_void_v<T>) {
        co_await holdingWork(platform, std::move(id), std::move(owner), std::move(scope), std::move(work),
                             std::move(settled));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        Work wrapped = [work = std::move(work), result](Scope inner) {
            return storeResult<T>(work, std::move(inner), result);
        };
        co_await holdingWork(platform, std::move(id), std::move(owner), std::move(scope), std::move(wrapped),
                             std::move(settled));
        co_return std::move(**result);
    }
}

} // namespace obrisk
