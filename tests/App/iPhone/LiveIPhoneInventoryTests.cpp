// The iPhone rows as the app reads them: the testbed iPhone's stand-in bridge ("--list",
// "--native-status") and stand-in device tool ("list devices"), run as the app runs them.
#include "App/iPhone/IPhoneBackendMakers.h"
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Platform/SecretStore/MemorySecretStore.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <future>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path bin = OBRISK_BIN_DIR;

struct IPhoneRead : ::testing::Test {
    PrivateFolder home{"testbed-iphone"};
    LoopMainExecutor main;
    // The stand-ins carry the sanitizers: on a loaded machine their start and exit alone can pass the
    // bridge listing's 5 s. What is read here is the lists, so the lists get this test's own bound.
    static constexpr LiveIPhoneInventory::Limits standInLimits{std::chrono::minutes(2),
                                                               std::chrono::minutes(2)};
    Tools tools{ToolPaths({{"OBRISK_DEVICECTL", (bin / "testbed-devicectl").string()}}, "/nonexistent")};
    LiveIPhoneInventory inventory{tools, bin / "obrisk-iphone-bridge", nullptr, standInLimits};

    // The stand-ins find the phone through the environment the runner hands on.
    void SetUp() override { ::setenv("OBRISK_TESTBED_IPHONE_HOME", home.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("OBRISK_TESTBED_IPHONE_HOME"); }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 180s);
        return future.get();
    }
    template <class T>
    std::string failure(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    // The phone's running apps, as the device tool keeps them.
    std::size_t runningApps() const {
        std::ifstream in(home.path() / "running.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return std::count(text.begin(), text.end(), ':');
    }
    AppleRead read() {
        auto routes = run(inventory.routes({}));
        auto phones = run(inventory.phones());
        return inventory.appleRead(phones, routes, {}, {});
    }
};

TEST_F(IPhoneRead, TheWiredTestbedPhoneIsOneReadyRowWithItsDeviceToolIdentity) {
    auto routes = run(inventory.routes({}));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].link, "usb");
    EXPECT_TRUE(routes[0].ready);
    EXPECT_EQ(routes[0].productType, "iPhone14,5");

    auto phones = run(inventory.phones());
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].udid, routes[0].udid);
    EXPECT_EQ(phones[0].name, "Testbed iPhone");
    EXPECT_EQ(phones[0].transportType, "wired");
    EXPECT_EQ(phones[0].developerModeStatus, "enabled");

    AppleRead rows = inventory.appleRead(phones, routes, {}, {});
    EXPECT_EQ(rows.kinds, DeviceKinds{DeviceKind::iPhone});
    ASSERT_EQ(rows.rows.size(), 1u);
    const DeviceTarget& row = rows.rows[0];
    EXPECT_EQ(row.kind, DeviceKind::iPhone);
    EXPECT_EQ(row.deviceID, routes[0].udid);
    EXPECT_EQ(row.name, "Testbed iPhone");
    EXPECT_EQ(row.availability, DeviceAvailability::ready());
    EXPECT_EQ(row.linkName, "USB");
    EXPECT_EQ(row.deviceDeveloperMode, true);
    EXPECT_EQ(row.coreDeviceRoute, std::nullopt) << "a wired phone has no network route";

    // Wireless phones that Wi-Fi discovery names join the routes, ready, after the bridge's own.
    auto joined = run(inventory.routes({{"0000-WIFI", "Kitchen iPhone"}}));
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[1], (IPhoneRoute{.udid = "0000-WIFI", .link = "network", .ready = true}));
}

TEST_F(IPhoneRead, AnUnpluggedPhoneLeavesBothListsEmptyAndTheReadComplete) {
    read(); // the phone is made on first use
    std::ofstream(home.path() / "unplugged") << "";
    AppleRead rows = read();
    EXPECT_TRUE(rows.rows.empty());
    EXPECT_EQ(rows.kinds, DeviceKinds{DeviceKind::iPhone}) << "the earlier row goes";
}

TEST_F(IPhoneRead, AMissingBridgeOrDeviceToolFailsItsReadWithTheReason) {
    LiveIPhoneInventory noBridge(tools, std::nullopt);
    EXPECT_EQ(failure(noBridge.routes({})), LiveIPhoneInventory::missingBridgeText);
    Tools noTool(ToolPaths({{"OBRISK_DEVICECTL", (home.path() / "devicectl").string()}}, "/nonexistent"));
    LiveIPhoneInventory withoutTool(noTool, bin / "obrisk-iphone-bridge");
    EXPECT_EQ(failure(withoutTool.phones()), (home.path() / "devicectl").string() + " is not installed.");
    // Where nothing names the device tool and its framework is absent, as on every Linux machine,
    // the phones read lists none and says nothing the person cannot act on.
    ASSERT_FALSE(std::filesystem::exists(ToolPaths::standardDevicectl));
    Tools unnamed(ToolPaths(ToolPaths::Environment{}, "/nonexistent"));
    LiveIPhoneInventory standard(unnamed, bin / "obrisk-iphone-bridge");
    EXPECT_TRUE(run(standard.phones()).empty());
}

TEST_F(IPhoneRead, OnlyThePhoneItselfConfirmsThatNothingUsesIt) {
    auto phones = run(inventory.phones());
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_TRUE(run(inventory.confirmsIdle(*phones[0].udid, phones[0].identifier)));
    EXPECT_FALSE(run(inventory.confirmsIdle(*phones[0].udid, "00000000-0000-0000-0000-00000000000A")))
        << "another route's answer is no confirmation";
}

// The app service manages the phone's apps through xcrun's devicectl, as it does a real iPhone's.
TEST_F(IPhoneRead, TheDeviceToolListsInstallsLaunchesEndsAndRemovesThePhonesApps) {
    const fs::path xcrun = bin.parent_path() / "testbed" / "Developer" / "usr" / "bin" / "xcrun";
    AppsService apps(std::make_shared<SystemProcessRunner>(),
                     ToolPaths({{"OBRISK_XCRUN", xcrun.string()}}, "/nonexistent"), home.path());
    const std::string udid = run(inventory.routes({}))[0].udid;
    const ManagedPlatform phone = ManagedPlatform::iPhone(udid);
    auto find = [&](const std::string& id) -> std::optional<InstalledApp> {
        for (auto& app : run(apps.list(phone))) {
            if (app.id == id) {
                return app;
            }
        }
        return std::nullopt;
    };
    auto notes = find("com.apple.mobilenotes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, "Notes");
    EXPECT_TRUE(notes->isSystem);

    const fs::path bundle = home.path() / "Groceries.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleIdentifier</key><string>local.example.groceries</string>"
        << "<key>CFBundleDisplayName</key><string>Groceries</string>"
        << "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>";
    run(apps.install(fileURL(bundle), phone));
    auto groceries = find("local.example.groceries");
    ASSERT_TRUE(groceries);
    EXPECT_EQ(groceries->name, "Groceries");
    EXPECT_EQ(groceries->version, "2.1");
    EXPECT_FALSE(groceries->isSystem);

    run(apps.launch("local.example.groceries", phone));
    EXPECT_EQ(runningApps(), 1u);
    run(apps.terminate("local.example.groceries", phone));
    EXPECT_EQ(runningApps(), 0u) << "its process ended";
    run(apps.uninstall("local.example.groceries", phone));
    EXPECT_FALSE(find("local.example.groceries"));

    EXPECT_EQ(failure(apps.terminate("local.example.groceries", phone)), "App is not installed");
    EXPECT_NE(failure(apps.launch("local.example.nothing", phone)).find("not installed on the device"),
              std::string::npos);
    EXPECT_NE(failure(apps.list(ManagedPlatform::iPhone("00008110-0000000000000000"))).find("was not found"),
              std::string::npos);
}

// A paired phone whose advert is on the network joins the rows as a ready Wi-Fi route, beside what
// the bridge lists.
TEST_F(IPhoneRead, PairedPhonesSeenOnTheNetworkJoinTheRoutes) {
    auto secrets = std::make_shared<MemorySecretStore>();
    PairedPhone::Bytes irk(16, 0x5a);
    const PairedPhone record{.udid = "00008110-WIFI",
                             .name = "Ana's iPhone",
                             .identifier = "i",
                             .hostName = "h",
                             .record = {1},
                             .irk = irk,
                             .pairedAt = 1};
    const std::string json = record.toJSON().encoded();
    secrets->write(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), record.udid);
    ExecutorPool io{1};
    WifiHub hub(secrets, nullptr, main, io.executor(), tools, {});
    LiveIPhoneInventory withWifi{tools, bin / "obrisk-iphone-bridge", &hub, standInLimits};
    EXPECT_TRUE(withWifi.reachablePhones().empty()) << "paired, but no advert seen yet";

    const AuthTag::Tag tag = AuthTag::compute(irk, "advert");
    hub.apply({WifiBeacon{.service = "ana",
                          .identifier = "advert",
                          .authTag = text::base64(std::span<const std::uint8_t>(tag.data(), tag.size()))}});
    const auto names = withWifi.reachablePhones();
    EXPECT_EQ(names, (IPhoneInventory::Names{{"00008110-WIFI", "Ana's iPhone"}}));
    const auto routes = run(withWifi.routes(names));
    EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [](const IPhoneRoute& route) {
        return route.udid == "00008110-WIFI" && route.link == "network" && route.ready;
    }));
}

} // namespace
} // namespace obrisk
