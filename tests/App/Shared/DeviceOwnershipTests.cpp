#include "App/Shared/ClaimerProcess.h"
#include "App/Shared/ControlLeaseProbe.h"
#include "App/Shared/DeviceOwnership.h"
#include "RunToEnd.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

namespace obrisk {
namespace {

using Kind = DeviceOwnershipFailure::Kind;
using Reservation = DeviceOwnership::Reservation;
using testing::ClaimerProcess;

// The refusal `call` ends with.
DeviceOwnershipFailure refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const DeviceOwnershipFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no refusal";
    return DeviceOwnershipFailure::database("no refusal");
}

class StoreFolder : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "DeviceOwnership" / "v1.sqlite"; }

    // The rows as "resource|token|pid|label", straight from the file.
    std::vector<std::string> rows(const char* sql = "SELECT resource, token, owner_pid, owner_label FROM "
                                                    "device_reservations ORDER BY resource") const {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::vector<std::string> found;
        sqlite3_exec(
            db, sql,
            [](void* out, int count, char** values, char**) {
                std::string row;
                for (int i = 0; i < count; ++i) {
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                }
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                return 0;
            },
            &found, nullptr);
        sqlite3_close(db);
        return found;
    }

    PrivateFolder folder{"ownership"};
    DeviceOwnership store{file()};
};

TEST(DeviceOwnershipResource, PrefixesHashesAndLetterCase) {
    // SHA-256 of "abc".
    std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(DeviceOwnership::resource(ControlPlatform::iOS, "ABC"), "native:ios:" + abc);
    EXPECT_EQ(DeviceOwnership::resource(ControlPlatform::iOS, "abc"), "native:ios:" + abc);
    EXPECT_EQ(DeviceOwnership::resource(ControlPlatform::android, "abc"), "native:android:" + abc);
    EXPECT_NE(DeviceOwnership::resource(ControlPlatform::android, "ABC"),
              DeviceOwnership::resource(ControlPlatform::android, "abc"));
    EXPECT_EQ(DeviceOwnership::resource(ControlPlatform::iOS, ""), "native:ios");
    EXPECT_EQ(DeviceOwnership::resource(ControlPlatform::android, ""), "native:android");
    EXPECT_EQ(refusal([] { DeviceOwnership::resource(static_cast<ControlPlatform>(7), "x"); }).description(),
              "Unsupported device target");
}

TEST_F(StoreFolder, ClaimWritesTheRowAndTheExactSchema) {
    Reservation reservation = store.claim("native:ios:aa", "Obrisk Devices (agent)");
    EXPECT_TRUE(std::regex_match(reservation.token, std::regex("[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}")));
    auto found = rows("SELECT resource, token, owner_pid, owner_label, project_root, acquired_at FROM "
                      "device_reservations");
    ASSERT_EQ(found.size(), 1u);
    std::string prefix = "native:ios:aa|" + reservation.token + "|" + std::to_string(::getpid()) +
                         "|Obrisk Devices (agent)|DeviceHost|";
    ASSERT_TRUE(found[0].starts_with(prefix)) << found[0];
    EXPECT_TRUE(
        std::regex_match(found[0].substr(prefix.size()), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(
        rows("SELECT sql FROM sqlite_master ORDER BY name"),
        (std::vector<std::string>{
            "CREATE TABLE device_reservations (\n  resource TEXT PRIMARY KEY,\n  token TEXT NOT NULL,\n  "
            "owner_pid INTEGER NOT NULL,\n  owner_label TEXT NOT NULL,\n  project_root TEXT NOT NULL,\n  "
            "acquired_at TEXT NOT NULL\n)",
            "CREATE TABLE emulator_operations (\n  token TEXT PRIMARY KEY,\n  avd_resource TEXT NOT NULL,\n  "
            "serial_resource TEXT NOT NULL,\n  owner_pid INTEGER NOT NULL,\n  emulator_pid INTEGER NOT "
            "NULL\n)",
            "NULL", "NULL"})); // the two primary-key indexes
    struct stat status { };
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"});

    store.release(reservation);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(refusal([&] { store.release(reservation); }).kind(), Kind::ownershipChanged);
}

TEST_F(StoreFolder, OverlappingClaimsConflictByPrefix) {
    std::string device = DeviceOwnership::resource(ControlPlatform::iOS, "UDID-1");
    std::string other = DeviceOwnership::resource(ControlPlatform::iOS, "UDID-2");
    std::string phone = DeviceOwnership::resource(ControlPlatform::android, "UDID-1");
    struct Case {
        std::string held;
        std::string wanted;
        bool conflicts;
    };
    std::vector<Case> cases{
        {"native:ios", device, true},  {device, "native:ios", true},      {device, device, true},
        {device, other, false},        {"native:ios", phone, false},      {"native:android", device, false},
        {device, device + "x", false}, {device, device + ":child", true}, {"native:io", "native:ios", false},
    };
    for (const Case& c : cases) {
        Reservation held = store.claim(c.held, "Holder");
        if (c.conflicts) {
            DeviceOwnershipFailure failure = refusal([&] { store.claim(c.wanted, "Second"); });
            EXPECT_EQ(failure.description(),
                      "Device " + c.held + " is in use (Holder, PID " + std::to_string(::getpid()) + ")")
                << c.held << " / " << c.wanted;
            EXPECT_EQ(failure.resource(), c.held);
            EXPECT_FALSE(failure.ownerStopped());
        } else {
            store.release(store.claim(c.wanted, "Second"));
        }
        store.release(held);
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(StoreFolder, PrivateStorageRefusals) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> arrange;
    };
    std::vector<Case> cases{
        {"folder readable by others", [](auto& folder, auto&) { ::chmod(folder.c_str(), 0755); }},
        {"folder in the file's place", [](auto&, auto& file) { std::filesystem::create_directory(file); }},
        {"linked file",
         [](auto& folder, auto& file) { std::filesystem::create_symlink(folder / "elsewhere", file); }},
        {"linked folder",
         [](auto& folder, auto&) {
             std::filesystem::rename(folder, folder.string() + ".real");
             std::filesystem::create_symlink(folder.string() + ".real", folder);
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::filesystem::path folder = this->folder.path() / ("case" + std::to_string(i));
        std::filesystem::path file = folder / "v1.sqlite";
        ensureFolder(folder);
        cases[i].arrange(folder, file);
        DeviceOwnership refusing(file);
        // Every operation refuses, again and again: nothing is repaired behind the person's back.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(refusal([&] { refusing.claim("native:ios", "x"); }).description(),
                      "Device reservation storage must be private and free of symlinks")
                << cases[i].name;
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere")) << cases[i].name;
    }
}

// A store file that others could read (left so by a copy, an archive or an older build) is made
// private again whenever the store opens it, and then serves as any other.
TEST_F(StoreFolder, AnOpenMakesAnExistingFilePrivateAgain) {
    store.release(store.claim("native:ios", "creates the file"));
    for (mode_t left : {0640, 0666, 0400}) {
        SCOPED_TRACE(left);
        ASSERT_EQ(::chmod(file().c_str(), left), 0);
        DeviceOwnership reopening(file());
        reopening.release(reopening.claim("native:android", "Obrisk Devices"));
        struct stat status { };
        ASSERT_EQ(::stat(file().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(StoreFolder, OneOfSeveralProcessesGetsTheDevice) {
    std::string device = DeviceOwnership::resource(ControlPlatform::android, "emulator-5554");
    std::vector<std::unique_ptr<ClaimerProcess>> claimers;
    for (int i = 0; i < 6; ++i) {
        claimers.push_back(std::make_unique<ClaimerProcess>(
            std::vector<std::string>{file().string(), "claim", device, "Claimer " + std::to_string(i)}));
    }
    for (auto& claimer : claimers) {
        claimer->go();
    }
    int won = 0;
    for (auto& claimer : claimers) {
        std::string answer = claimer->line();
        if (answer.starts_with("claimed ")) {
            ++won;
            continue;
        }
        // Refused as in use by the winner, never because the database was busy.
        EXPECT_TRUE(std::regex_match(
            answer, std::regex("refused Device " + device + R"( is in use \(Claimer \d, PID \d+\))")))
            << answer;
    }
    EXPECT_EQ(won, 1);
    for (auto& claimer : claimers) {
        claimer->finish();
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(StoreFolder, StoppedOwnerIsReportedAndReleasedOnlyExplicitly) {
    std::string device = DeviceOwnership::resource(ControlPlatform::iOS, "SIM-1");
    ClaimerProcess owner({file().string(), "claim", device, "Obrisk Devices"});
    owner.go();
    std::string claimed = owner.line();
    ASSERT_TRUE(claimed.starts_with("claimed "));
    Reservation owners{device, claimed.substr(8)};
    pid_t pid = owner.pid();

    EXPECT_EQ(refusal([&] { store.releaseStaleClaim(device, pid); }).kind(), Kind::ownershipChanged);
    EXPECT_FALSE(refusal([&] { store.claim(device, "Second"); }).ownerStopped());

    owner.kill();
    DeviceOwnershipFailure busy = refusal([&] { store.claim(device, "Second"); });
    EXPECT_EQ(busy.description(),
              "Device " + device +
                  " is reserved by a stopped owner and needs explicit recovery (Obrisk Devices, "
                  "PID " +
                  std::to_string(pid) + ")");
    EXPECT_TRUE(busy.ownerStopped());
    EXPECT_EQ(rows().size(), 1u); // still there: nothing is removed silently

    EXPECT_EQ(refusal([&] { store.releaseStaleClaim(device, 0); }).kind(), Kind::ownershipChanged);
    store.releaseStaleClaim(device, pid);
    // The recovered owner's own reservation is gone for good.
    EXPECT_EQ(refusal([&] { store.release(owners); }).kind(), Kind::ownershipChanged);
    store.release(store.claim(device, "Second"));
}

TEST_F(StoreFolder, EmulatorOperationsTieTheirTwoClaims) {
    ClaimerProcess emulator({file().string(), "hold"});
    emulator.go();
    ASSERT_EQ(emulator.line(), "held");
    ClaimerProcess owner({file().string(), "emulator", "Pixel_8", "emulator-5554",
                          std::to_string(emulator.pid()), "Obrisk Devices"});
    owner.go();
    ASSERT_TRUE(owner.line().starts_with("claimed "));

    auto pending = store.pendingEmulatorOperation("Pixel_8");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->avdResource, DeviceOwnership::resource(ControlPlatform::android, "Pixel_8"));
    EXPECT_EQ(pending->serialResource, DeviceOwnership::resource(ControlPlatform::android, "emulator-5554"));
    EXPECT_EQ(pending->ownerPID, owner.pid());
    EXPECT_EQ(pending->emulatorPID, emulator.pid());
    EXPECT_FALSE(store.pendingEmulatorOperation("Pixel_9"));
    EXPECT_EQ(refusal([&] { store.claim(pending->serialResource, "x"); }).kind(), Kind::busy);

    // Only the owner releases its own operation; nobody recovers it while owner or emulator runs.
    EXPECT_EQ(refusal([&] { store.releaseEmulatorOperation(*pending); }).kind(), Kind::ownershipChanged);
    EXPECT_EQ(refusal([&] { store.recoverEmulatorOperation(*pending); }).kind(),
              Kind::emulatorRecoveryBlocked);
    owner.kill();
    EXPECT_EQ(refusal([&] { store.recoverEmulatorOperation(*pending); }).description(),
              "Quit the previous Obrisk process and shut down its emulator before releasing the claims.");
    // A stale release of one half would leave the emulator unguarded.
    EXPECT_EQ(refusal([&] { store.releaseStaleClaim(pending->avdResource, pending->ownerPID); }).kind(),
              Kind::pairedEmulatorOperation);
    EXPECT_EQ(rows().size(), 2u);

    emulator.kill();
    store.recoverEmulatorOperation(*pending);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(rows("SELECT token FROM emulator_operations").empty());
    EXPECT_FALSE(store.pendingEmulatorOperation("Pixel_8"));
}

TEST_F(StoreFolder, OwnEmulatorOperationIsAllOrNothing) {
    Reservation serial =
        store.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-5556"), "Other");
    EXPECT_EQ(refusal([&] {
                  store.claimEmulatorOperation("Pixel_8", "emulator-5556", 42, "Obrisk Devices");
              }).kind(),
              Kind::busy);
    EXPECT_EQ(rows().size(), 1u); // the AVD's row was rolled back with the refusal
    store.release(serial);

    auto operation = store.claimEmulatorOperation("Pixel_8", "emulator-5556", 42, "Obrisk Devices");
    EXPECT_EQ(store.pendingEmulatorOperation("Pixel_8"), operation);
    store.releaseEmulatorOperation(operation);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(refusal([&] { store.releaseEmulatorOperation(operation); }).kind(), Kind::ownershipChanged);
}

class BusyStore : public StoreFolder {
protected:
    BusyStore() {
        store.release(store.claim("native:ios", "creates the file"));
        EXPECT_EQ(sqlite3_open(file().c_str(), &holder), SQLITE_OK);
        // Its commit may meet the waiter's read lock for a moment, as every store connection may.
        sqlite3_busy_timeout(holder, 5000);
        EXPECT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~BusyStore() override { sqlite3_close(holder); }

    // A claim on a thread of its own against a store whose waits run on the virtual clock.
    std::future<Reservation> claimLater() {
        return std::async(std::launch::async,
                          [this] { return waiting.claim("native:android:aa", "Waiter"); });
    }

    VirtualClock clock;
    DeviceOwnership waiting{file(), clock};
    sqlite3* holder = nullptr;
};

// A quarter of a second, and not a moment longer: nothing is retried after it.
TEST_F(BusyStore, ClaimWaitsAQuarterSecondThenReportsTheLockedDatabase) {
    const auto began = clock.now();
    auto claim = claimLater();
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    while (claim.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        clock.advanceToNext();
    }
    try {
        claim.get();
        ADD_FAILURE() << "claimed a locked database";
    } catch (const DeviceOwnershipFailure& failure) {
        EXPECT_EQ(failure.description(), "Device reservation unavailable: database is locked");
    }
    EXPECT_EQ(clock.now() - began, std::chrono::milliseconds(250));
}

TEST_F(BusyStore, ClaimGoesThroughOnceTheOtherTransactionEnds) {
    auto claim = claimLater();
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(150));
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    while (claim.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        clock.advanceToNext();
    }
    EXPECT_EQ(claim.get().resource, "native:android:aa");
}

class ScopedClaims : public StoreFolder {
protected:
    using Scope = DeviceOwnership::Scope;
    using Work = std::function<boost::asio::awaitable<int>(Scope)>;

    static boost::asio::awaitable<int> answer(int value, Scope) { co_return value; }
    static boost::asio::awaitable<int> failWith(std::exception_ptr error, Scope) {
        std::rethrow_exception(error);
        co_return 0;
    }

    int hold(ControlPlatform platform, std::string id, Scope scope, Work work,
             KeptClaims::Check settled = {}) {
        return runToEnd(store.holding<int>(platform, std::move(id), "Obrisk Devices (agent)",
                                           std::move(scope), std::move(work), std::move(settled)));
    }

    // Runs `work` with the rows seen from inside it.
    Work seeing(std::vector<std::string>& seen, std::optional<Reservation>& current, Work work = {}) {
        return [this, &seen, &current, work](Scope scope) {
            seen = rows();
            current = scope.current;
            return work ? work(scope) : answer(7, scope);
        };
    }
};

TEST_F(ScopedClaims, ClaimsForTheWorkAndReleasesAfterwards) {
    std::vector<std::string> seen;
    std::optional<Reservation> current;
    EXPECT_EQ(hold(ControlPlatform::iOS, "SIM-1", {}, seeing(seen, current)), 7);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->resource, DeviceOwnership::resource(ControlPlatform::iOS, "sim-1"));
    EXPECT_TRUE(rows().empty());

    // A failing work releases and passes its own failure on.
    auto error = std::make_exception_ptr(std::runtime_error("simctl failed"));
    EXPECT_THROW(hold(ControlPlatform::iOS, "SIM-1", {}, [&](Scope s) { return failWith(error, s); }),
                 std::runtime_error);
    EXPECT_TRUE(rows().empty());

    // A held device refuses before the work runs.
    Reservation other = store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "SIM-1"), "Other");
    bool ran = false;
    EXPECT_EQ(refusal([&] {
                  hold(ControlPlatform::iOS, "SIM-1", {}, [&](Scope s) {
                      ran = true;
                      return answer(1, s);
                  });
              }).kind(),
              Kind::busy);
    EXPECT_FALSE(ran);
    store.release(other);
}

TEST_F(ScopedClaims, NestedClaimsReuseTheHeldReservation) {
    struct Case {
        std::string outer; // the id held by the outer claim; empty: the whole platform
        std::string inner;
        bool reused;
    };
    std::vector<Case> cases{{"emulator-5554", "emulator-5554", true},
                            {"", "emulator-5554", true},
                            {"emulator-5554", "emulator-5556", false},
                            {"emulator-5554", "", false}};
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        std::optional<Reservation> current;
        Work inner = [&](Scope scope) -> boost::asio::awaitable<int> {
            return store.holding<int>(ControlPlatform::android, c.inner, "Inner", scope,
                                      seeing(seen, current));
        };
        if (c.reused) {
            EXPECT_EQ(hold(ControlPlatform::android, c.outer, {}, inner), 7);
            EXPECT_EQ(seen.size(), 1u) << "no second row for " << c.inner;
            EXPECT_EQ(current->resource, DeviceOwnership::resource(ControlPlatform::android, c.outer));
        } else {
            EXPECT_EQ(refusal([&] { hold(ControlPlatform::android, c.outer, {}, inner); }).kind(),
                      Kind::ownershipChanged);
            EXPECT_TRUE(seen.empty());
        }
        EXPECT_TRUE(rows().empty());
    }
}

TEST_F(ScopedClaims, CancelledWorkKeepsItsClaimUntilDisconnectAllFindsItSettled) {
    std::stop_source stop;
    Scope scope{CallContext(stop.get_token()), std::nullopt};
    bool settled = false;
    KeptClaims::Check check = [&settled]() -> boost::asio::awaitable<bool> { co_return settled; };
    EXPECT_EQ(refusal([&] {
                  hold(
                      ControlPlatform::iOS, "SIM-1", scope,
                      [&](Scope s) {
                          stop.request_stop(); // cancelled while its child runs
                          return answer(1, s);
                      },
                      check);
              }).description(),
              "Device operation was cancelled; its reservation is retained because child completion is "
              "unconfirmed");
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_EQ(store.keptClaims().reservations().size(), 1u);

    // Work that itself could not confirm its cleanup keeps its claim as well.
    auto unconfirmed = std::make_exception_ptr(DeviceOwnershipFailure::cancellationUnconfirmed());
    EXPECT_EQ(refusal([&] {
                  hold(ControlPlatform::iOS, "SIM-2", {}, [&](Scope s) { return failWith(unconfirmed, s); });
              }).kind(),
              Kind::cancellationUnconfirmed);
    EXPECT_EQ(rows().size(), 2u);

    // SIM-2's row has been recovered elsewhere meanwhile: nothing of ours blocks it any more.
    store.release(store.keptClaims().reservations()[1]);
    std::vector<Reservation> stillKept = runToEnd(store.keptClaims().releaseSettled());
    ASSERT_EQ(stillKept.size(), 1u); // SIM-1: its work has not settled
    EXPECT_EQ(stillKept, store.keptClaims().reservations());
    EXPECT_EQ(rows().size(), 1u);

    settled = true;
    EXPECT_TRUE(runToEnd(store.keptClaims().releaseSettled()).empty());
    EXPECT_TRUE(store.keptClaims().empty());
    EXPECT_TRUE(rows().empty());
}

TEST_F(ScopedClaims, KeptClaimIsLetGoOnlyWhileItIsStillThisProcesssRow) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(refusal([&] {
                  hold(ControlPlatform::iOS, "SIM-1", {CallContext(stop.get_token()), std::nullopt},
                       [](Scope s) { return answer(1, s); });
              }).kind(),
              Kind::cancellationUnconfirmed);
    Reservation kept = store.keptClaims().reservations().at(0);
    // The row now names another process (as after a crash and a recovery and a new claim).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE device_reservations SET owner_pid = 1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(runToEnd(store.keptClaims().releaseSettled()).empty());
    EXPECT_EQ(rows().size(), 1u) << "another process's row stays";
    EXPECT_TRUE(store.keptClaims().empty());
    EXPECT_TRUE(ControlLeaseProbe::isHeld(kept, file()));
}

} // namespace
} // namespace obrisk
