// A device claim and its release through the store, beside the same two writes on a bare SQLite
// connection (one BEGIN IMMEDIATE transaction each, same file settings): the difference is what the
// store's conflict query, token, and checks cost. The lease probe opens the file read-only for
// every question, beside one query on an open connection.

#include "App/Shared/ControlLeaseProbe.h"
#include "App/Shared/DeviceOwnership.h"
#include "BenchTiming.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace obrisk {
namespace {

std::filesystem::path storeFile(const PrivateFolder& folder) {
    return folder.path() / "DeviceOwnership" / "v1.sqlite";
}

void BM_StoreClaimAndRelease(benchmark::State& state) {
    PrivateFolder folder("bench");
    DeviceOwnership store(storeFile(folder));
    std::string resource = DeviceOwnership::resource(ControlPlatform::iOS, "BENCH-UDID");
    // Rows of other devices, as a busy workstation would have.
    for (int i = 0; i < 20; ++i) {
        store.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-" + std::to_string(i)),
                    "Other");
    }
    timed(state, [&] { store.release(store.claim(resource, "Obrisk Devices (agent)")); });
}
BENCHMARK(BM_StoreClaimAndRelease)->Unit(benchmark::kMicrosecond);

void BM_BareSQLiteInsertAndDelete(benchmark::State& state) {
    PrivateFolder folder("bench");
    DeviceOwnership store(storeFile(folder));
    store.release(store.claim("native:ios", "creates the schema"));
    sqlite3* db = nullptr;
    sqlite3_open(storeFile(folder).c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    for (int i = 0; i < 20; ++i) {
        std::string insert = "INSERT INTO device_reservations VALUES ('native:android:" + std::to_string(i) +
                             "', 't', 1, 'Other', 'DeviceHost', 'now')";
        sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
    }
    timed(state, [&] {
        sqlite3_exec(
            db,
            "BEGIN IMMEDIATE; INSERT INTO device_reservations VALUES ('native:ios:x', 't', 1, 'Obrisk', "
            "'DeviceHost', 'now'); COMMIT",
            nullptr, nullptr, nullptr);
        sqlite3_exec(
            db, "BEGIN IMMEDIATE; DELETE FROM device_reservations WHERE resource = 'native:ios:x'; COMMIT",
            nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
}
BENCHMARK(BM_BareSQLiteInsertAndDelete)->Unit(benchmark::kMicrosecond);

void BM_LeaseProbe(benchmark::State& state) {
    PrivateFolder folder("bench");
    DeviceOwnership store(storeFile(folder));
    DeviceReservation held = store.claim("native:ios:held", "Obrisk Devices (agent)");
    timed(state, [&] { benchmark::DoNotOptimize(ControlLeaseProbe::isHeld(held, storeFile(folder))); });
}
BENCHMARK(BM_LeaseProbe)->Unit(benchmark::kMicrosecond);

void BM_QueryOnAnOpenConnection(benchmark::State& state) {
    PrivateFolder folder("bench");
    DeviceOwnership store(storeFile(folder));
    store.claim("native:ios:held", "Obrisk Devices (agent)");
    sqlite3* db = nullptr;
    sqlite3_open_v2(storeFile(folder).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    timed(state, [&] {
        sqlite3_exec(db,
                     "SELECT 1 FROM device_reservations WHERE resource = 'native:ios:held' AND token = 't'",
                     nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
}
BENCHMARK(BM_QueryOnAnOpenConnection)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
