// The testbed iPhone over Wi-Fi, on a network of the test's own with Avahi on it and GNOME Keyring
// as the desktop's secret store: the phone's Wi-Fi guide pairs it over its cable, the phone is taken
// off the cable (the bridge then lists only its network route), and it stays listed and an agent
// drives it over Wi-Fi; the guide's forget removes its secret. The guide is drawn offscreen on the
// app's main loop; OBRISK_KEEP_SNAPSHOTS names a folder for its pictures before pairing and once the
// phone is found over Wi-Fi.

#include "AgentHome.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"
#include "App/Panels/DeviceState/Views/WifiGuideView.h"
#include "App/iPhone/IPhoneBackendMakers.h"
#include "AvahiNamespace.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "HostedAgentApp.h"
#include "KeyringSession.h"
#include "Platform/SecretStore/LibSecretStore.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "ShellSession.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::ShellSession;
using testing::shown;

std::string built(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

// The iPhone's row in the app's list as the model has it now.
std::optional<DeviceTarget> phoneRow(testing::HostedAgentApp& app, const std::string& udid) {
    return app.onMain([&](AppModelParts& parts) -> std::optional<DeviceTarget> {
        for (const DeviceTarget& row : parts.devices().inventory().targets.get()) {
            if (row.kind == DeviceKind::iPhone && row.deviceID == udid) {
                return row;
            }
        }
        return std::nullopt;
    });
}

// The guide of the phone's row as the pairing sheet shows it; main loop only.
std::unique_ptr<WifiGuideView> guideFor(testing::HostedAgentApp& app, AppModelParts& parts,
                                        const DeviceTarget& row) {
    WifiPhone phone{.udid = row.deviceID,
                    .name = row.name,
                    .detail = row.detail,
                    .cable = row.linkName == std::optional<std::string>("USB"),
                    .isIPad = row.isIPad,
                    .hasReadyWifiRoute = row.hasReadyWifiRoute};
    auto guide = std::make_unique<WifiGuideView>(phone, parts.wifi(), app.mainExecutor(), [] {});
    guide->setFixedWidth(PairWifiSheet::sheetWidth - 40);
    guide->setAutoFillBackground(true);
    guide->show();
    QCoreApplication::processEvents();
    return guide;
}

void keep(WifiGuideView& guide, const char* name) {
    const char* folder = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    const int height = guide.heightForWidth(guide.width());
    guide.resize(guide.width(), height > 0 ? height : guide.sizeHint().height());
    QCoreApplication::processEvents();
    guide.grab().save(QString::fromStdString((fs::path(folder) / name).string()));
}

TEST(IPhoneWifiRoad, APairedIPhoneStaysListedAndDrivableOverWifiOffItsCableUntilForgotten) {
    if (!testing::insideAvahiNamespace()) {
        // Qt draws the guide offscreen; the platform is in the environment before any thread runs,
        // as setting it later races with the threads that read the environment.
        std::map<std::string, std::string> passed{{"QT_QPA_PLATFORM", "offscreen"}};
        if (const char* folder = std::getenv("OBRISK_KEEP_SNAPSHOTS")) {
            passed["OBRISK_KEEP_SNAPSHOTS"] = folder;
        }
        testing::runInsideAvahiNamespace("IPhoneWifiRoad.*", passed, 360s);
        return;
    }
    // The secret store's bus is named before anything of the app talks to a session bus.
    testing::KeyringSession keyring;
    ASSERT_TRUE(keyring.running()) << "GNOME Keyring did not start";
    testing::AgentHome home;
    std::vector<std::string> environment =
        home.environment({{"OBRISK_DEVICECTL", built("testbed-devicectl")},
                          {"OBRISK_TESTBED_IPHONE_HOME", (home.root / "iphone").string()},
                          {"OBRISK_TESTBED_IPHONE_STATUS_TIME", "9:41"},
                          // The advert carries the namespace's own address, which no other machine
                          // shares: the phone listens on every interface there.
                          {"OBRISK_TESTBED_IPHONE_WIFI_ADDRESS", "::"},
                          {"DBUS_SESSION_BUS_ADDRESS", keyring.busAddress()},
                          {"DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SYSTEM_BUS_ADDRESS")}});
    testing::setHome(environment);
    // The phone's network side advertises and listens while its Wi-Fi is on.
    testing::SpawnedChild network(built("testbed-iphone-network"), {}, {.environment = environment});
    auto record = [&]() -> std::optional<std::string> {
        std::optional<std::string> text;
        eventually([&] { return (text = readWholeFile(home.root / "iphone" / "record.json")).has_value(); },
                   30s);
        return text;
    }();
    ASSERT_TRUE(record);
    const std::string udid = *JSONValue::parse(*record)["udid"]->asString();

    // The app's loop runs on this thread, where Qt's application belongs; the test drives it from
    // another.
    testing::HostedAgentApp::hostHere(
        [](AppModelParts::Options& options) {
            options.iPhone = [](IPhoneBackendOptions& iPhone) {
                iPhone.bridge = built("obrisk-iphone-bridge");
                // The product's limit is meant for a phone that never shares its screen; a sanitised
                // bridge on a loaded machine can take longer than that for its first picture.
                iPhone.firstFrameLimit = std::chrono::seconds(90);
            };
        },
        [&](testing::HostedAgentApp& app) {
            // A sanitised bridge starting on a loaded machine can miss its listing's time limit more than
            // once before a read lists the phone.
            ASSERT_TRUE(eventually([&] { return phoneRow(app, udid).has_value(); }, 120s))
                << "the plugged-in phone is listed";

            // Qt draws the guide on the app's main loop, offscreen (the platform comes with the environment).
            static int qtArgc = 1;
            static char qtName[] = "iphone-wifi-e2e";
            static char* qtArgv[] = {qtName, nullptr};
            app.onMain([](AppModelParts&) { new QApplication(qtArgc, qtArgv); });

            // Pair for Wi-Fi in the guide: the bridge pairs over the cable and the hub keeps the record in
            // the keyring. The pairing outlives the guide.
            const DeviceTarget plugged = *phoneRow(app, udid);
            std::shared_ptr<WifiGuideView::Own> pairing = app.onMain([&](AppModelParts& parts) {
                auto guide = guideFor(app, parts, plugged);
                keep(*guide, "wifi-guide-before-pairing.png");
                EXPECT_EQ(guide->state().action(), WifiGuideState::Action::pair);
                guide->act(WifiGuideState::Action::pair);
                return guide->own();
            });
            ASSERT_TRUE(eventually(
                [&] { return !app.onMain([&](AppModelParts&) { return pairing->working.get(); }); }, 120s));
            const auto failure = app.onMain([&](AppModelParts&) { return pairing->failure.get(); });
            ASSERT_FALSE(failure) << failure->message();
            LibSecretStore secrets{"wireless-device-pairing"};
            EXPECT_TRUE(secrets.read(udid).has_value()) << "the pairing lives in the desktop's secret store";
            ASSERT_TRUE(eventually(
                [&] {
                    return app.onMain([&](AppModelParts& parts) { return parts.wifi().isReachable(udid); });
                },
                60s))
                << "the phone's advert is recognised by its tag";

            // Off the cable: only the network route is left, and the row stays, now over Wi-Fi.
            std::ofstream(home.root / "iphone" / "unplugged") << "\n";
            const testing::ChildResult routes =
                testing::runChild(built("obrisk-iphone-bridge"), {"--list"}, {}, &environment);
            EXPECT_EQ(routes.out.find("\"usb\""), std::string::npos) << routes.out;
            EXPECT_NE(routes.out.find("\"network\""), std::string::npos) << routes.out;
            // Listed over Wi-Fi is not yet reachable: a listing whose reachable phones were read before the
            // advert matched shows the network route the bridge knows, not ready ("Can't reach"), until the
            // next read. An agent opening it then is refused, so the row must be ready as well.
            ASSERT_TRUE(eventually(
                [&] {
                    auto row = phoneRow(app, udid);
                    return row && row->linkName == std::optional<std::string>("Wi-Fi") &&
                           row->availability.isReady();
                },
                120s))
                << "the unplugged phone is listed over Wi-Fi, reachable";

            // An agent drives it: the bridge reaches the phone at its advertised address and shows it.
            const std::string id = phoneRow(app, udid)->id;
            ShellSession agent(id, environment);
            // Each word is read once the phone's picture shows it.
            auto homeScreen = agent.ask("wait --text Catalogue --timeoutMs 60000", "\"matched\":true");
            EXPECT_TRUE(homeScreen.holds) << shown(homeScreen);
            auto labels = agent.ask("ocr", "Catalogue");
            EXPECT_TRUE(labels.holds) << shown(labels);
            auto tapped = agent.ask("tap_text --text Notes", "\n");
            EXPECT_TRUE(tapped.holds) << shown(tapped);
            auto opened = agent.ask("wait --text Title --timeoutMs 60000", "\"matched\":true");
            EXPECT_TRUE(opened.holds) << shown(opened);
            auto title = agent.ask("ocr", "Title");
            EXPECT_TRUE(title.holds) << "the tap over Wi-Fi opened Notes: " << shown(title);
            agent.ask("close", "\n");
            agent.end();

            // The guide shows the phone found over Wi-Fi; its forget asks, then removes the secret, and the
            // phone's advert no longer matches anything.
            const DeviceTarget unplugged = *phoneRow(app, udid);
            const bool forgot = app.onMain([&](AppModelParts& parts) {
                auto guide = guideFor(app, parts, unplugged);
                keep(*guide, "wifi-guide-found.png");
                const WifiGuideState state = guide->state();
                EXPECT_TRUE(state.paired && state.reachable && !state.cable) << "found over Wi-Fi";
                EXPECT_EQ(guide->state().action(WifiGuideState::Action::forget),
                          WifiGuideState::Action::forget);
                guide->act(WifiGuideState::Action::forget);
                EXPECT_NE(guide->confirmation(), nullptr) << "forgetting asks first";
                guide->confirmForget();
                return !parts.wifi().isPaired(udid) && !parts.wifi().isReachable(udid);
            });
            EXPECT_TRUE(forgot);
            EXPECT_FALSE(secrets.read(udid).has_value()) << "forgetting removes the secret";
            app.onMain([](AppModelParts&) { delete qApp; });
        });
}

} // namespace
} // namespace obrisk
