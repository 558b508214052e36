#include "App/Shared/ControlLeaseProbe.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Shared/PoolClaims.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>

namespace obrisk {
namespace {

class ReservationReaders : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "DeviceOwnership" / "v1.sqlite"; }

    // The unavailable text `read` fails with.
    std::string readFailure(const std::filesystem::path& database) {
        try {
            PoolClaims::read(database);
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
            return error.reason();
        }
        return "read";
    }

    PrivateFolder folder{"readers"};
    DeviceOwnership store{file()};
};

TEST_F(ReservationReaders, ProbeErrsOnTheSideOfHeld) {
    DeviceReservation reservation = store.claim("native:ios:aa", "Obrisk Devices (agent)");
    EXPECT_TRUE(ControlLeaseProbe::isHeld(reservation, file()));
    EXPECT_FALSE(ControlLeaseProbe::isHeld({reservation.resource, "another-token"}, file()));
    store.release(reservation);
    EXPECT_FALSE(ControlLeaseProbe::isHeld(reservation, file()));

    EXPECT_TRUE(ControlLeaseProbe::isHeld(reservation, folder.path() / "missing.sqlite"));
    std::ofstream(folder.path() / "not-a-database") << "plain text, long enough to not be a database header";
    EXPECT_TRUE(ControlLeaseProbe::isHeld(reservation, folder.path() / "not-a-database"));
    // A writer in the middle of its transaction holds the file's lock: still held, never "free".
    DeviceReservation held = store.claim("native:ios:bb", "Obrisk Devices");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(writer, "BEGIN EXCLUSIVE; DELETE FROM device_reservations;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_TRUE(ControlLeaseProbe::isHeld(held, file()));
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

TEST_F(ReservationReaders, ClaimListReadsEveryRowAndCreatesNothing) {
    std::filesystem::path missing = folder.path() / "none" / "v1.sqlite";
    EXPECT_TRUE(PoolClaims::read(missing).empty());
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    store.claim("native:android", "Obrisk Devices (pool create)");
    store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "SIM-1"), "Obrisk Devices");
    auto claims = PoolClaims::read(file());
    EXPECT_EQ(claims.size(), 2u);

    std::filesystem::create_symlink(file(), folder.path() / "link.sqlite");
    EXPECT_EQ(readFailure(folder.path() / "link.sqlite"), "Device reservations cannot be read safely.");
    std::ofstream(folder.path() / "not-a-database") << "plain text, long enough to not be a database header";
    EXPECT_EQ(readFailure(folder.path() / "not-a-database"), "Device reservations could not be read.");
}

// A writer that holds the file's lock is waited for a quarter of a second, as the store itself
// waits, and no longer: the list then fails, and reads whole again once the writer is done.
TEST_F(ReservationReaders, ClaimListWaitsAQuarterSecondForAWriterHoldingTheLock) {
    store.claim("native:ios:aa", "Obrisk Devices (agent)");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(writer, "BEGIN EXCLUSIVE; DELETE FROM device_reservations;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto began = std::chrono::steady_clock::now();
    // The query cannot even be prepared while the table is locked.
    EXPECT_EQ(readFailure(file()), "Device reservations could not be read.");
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, DeviceOwnership::busyPatience);
    EXPECT_LT(waited, std::chrono::seconds(2)) << "not the store's old three seconds";
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(PoolClaims::read(file()).size(), 1u);
}

TEST(PoolClaimsLeases, DeviceMatchesItsOwnPlatformAndAVDClaims) {
    auto android = [](std::string_view id) {
        return DeviceOwnership::resource(ControlPlatform::android, id);
    };
    std::vector<PoolClaims::Claim> claims{
        {"native:android", "Obrisk Devices (pool create)"},
        {android("Pixel_8"), "Obrisk Devices"},
        {android("R58M"), "Obrisk Devices (agent)"},
        {DeviceOwnership::resource(ControlPlatform::iOS, "R58M"), "ios"},
    };
    using Lease = PoolClaims::Lease;
    EXPECT_EQ(PoolClaims::leases(ControlDeviceKind::androidPhone, "android:R58M", "R58M", claims),
              (std::vector<Lease>{{"android:R58M", "Obrisk Devices (pool create)"},
                                  {"android:R58M", "Obrisk Devices (agent)"}}));
    // A running emulator is leased by its AVD name's claim as well as by its serial's.
    EXPECT_EQ(PoolClaims::leases(ControlDeviceKind::emulator, "avd:Pixel_8", "emulator-5554", claims),
              (std::vector<Lease>{{"avd:Pixel_8", "Obrisk Devices (pool create)"},
                                  {"avd:Pixel_8", "Obrisk Devices"}}));
    EXPECT_EQ(PoolClaims::leases(ControlDeviceKind::simulator, "sim:r58m", "r58m", claims),
              (std::vector<Lease>{{"sim:r58m", "ios"}}));
}

} // namespace
} // namespace obrisk
