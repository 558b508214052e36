#include "App/Control/AgentControl.h"
#include "App/Control/AgentPresence.h"
#include "App/Control/ControlPrompts.h"
#include "App/Control/Views/AgentPanelView.h"
#include "App/Control/Views/QtAlertPresenter.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/Build/BuildToolModel.h"
#include "App/Panels/Caches/CachesTool.h"
#include "App/Panels/Caches/Views/CachesPanel.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"
#include "App/Panels/DeviceState/Views/PaneLineField.h"
#include "App/Panels/DeviceState/Views/QualityControl.h"
#include "App/Panels/DeviceState/Views/WifiGuideView.h"
#include "App/Panels/Devices/Views/ConnectDeviceSheet.h"
#include "App/Panels/Devices/Views/DeviceRow.h"
#include "App/Panels/Devices/Views/DevicesPanel.h"
#include "App/Panels/Devices/Views/NewDeviceForm.h"
#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Panels/Inspector/Views/InspectorOverlay.h"
#include "App/Panels/Inspector/Views/InspectorPanel.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Tune/Views/DeviceTuneView.h"
#include "App/Panels/Tune/Views/PerformanceTunePanel.h"
#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneCardView.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Panes/Views/PaneStackView.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppParts.h"
#include "App/Shell/Main/ModelStatusSheets.h"
#include "App/Shell/ViewModel/DevicesShellLivePanel.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Shell/ViewModel/DevicesShellStage.h"
#include "App/Shell/ViewModel/DevicesShellTools.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "App/Shell/Views/DeviceInfoPane.h"
#include "App/Shell/Views/FloatingToolbar.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/Shell/Views/StatusSheets.h"
#include "App/Status/LiveStatus.h"
#include "App/Studio/Views/AccessPane.h"
#include "App/Studio/Views/CapturePane.h"
#include "App/Studio/Views/StudioPanel.h"
#include "AppHome.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Platform/SecretStore/MemorySecretStore.h"
#include "QtTestApp.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Executors.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <stdlib.h>
#include <unistd.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

// The window app's parts in this process, on the offscreen platform: the app model with its
// agent control (not started) and the stage window with what it hosts.
struct WindowPartsTest : ::testing::Test {
    WindowPartsTest() { qtApplication(); }

    // Every session here paints without a painter the toolkit refuses and without a symbol that
    // has no drawing (each is something the person does not see drawn).
    void TearDown() override {
        test::settleLayouts(); // the last paints asked for
        for (const std::string& warning : painterWarnings.kept()) {
            ADD_FAILURE() << warning;
        }
    }

    // The app's folders in a private home, named before anything reads them.
    static void SetUpTestSuite() {
        static testing::AppHome home;
        home.adoptFolders();
    }

    // The full window's tool column once the pane that `open` asks for has come to rest; none
    // without a stage.
    ToolColumnView* fullWindowPane(const std::function<void()>& open) {
        parts.makeStageWindow({1280, 820});
        parts.orderStageWindow(AppShellParts::Order::front);
        auto* root = parts.stage()->findChild<RootView*>();
        if (root == nullptr) {
            return nullptr;
        }
        root->setMode(WindowMode::full);
        open();
        ToolColumnView* tools = root->toolColumn();
        paneAtRest(*tools);
        return tools;
    }

    // The tool column shows a pane and its switch to it has come to rest, laid out.
    static void paneAtRest(ToolColumnView& tools) {
        test::settleUntil([&tools] { return tools.showsPane() && !tools.switching(); });
        test::settleLayouts();
    }

    // Whether a motion in `window` runs: a value, a view's fade or slide, the tool column's switch.
    static bool moves(QWidget& window) {
        // The column's type has no meta-object of its own, so it is told by a cast.
        return test::anyMotionMoves(window) ||
               std::ranges::any_of(window.findChildren<QWidget*>(), [](QWidget* widget) {
                   auto* column = dynamic_cast<ToolColumnView*>(widget);
                   return column != nullptr && column->switching();
               });
    }

    // The stage window's top-level children titled `title`, shown.
    QWidget* shownWindow(const QString& title) const {
        for (QWidget* child : parts.stage()->findChildren<QWidget*>()) {
            if (child->isWindow() && child->isVisible() && child->windowTitle() == title) {
                return child;
            }
        }
        return nullptr;
    }
    // The window titled `title` once it shows, laid out; none when it never does.
    QWidget* awaitWindow(const QString& title) const {
        test::settleUntil([&] { return shownWindow(title) != nullptr; });
        test::settleLayouts();
        return shownWindow(title);
    }
    // Until the window titled `title` has gone and `closed` holds.
    void awaitClosed(const QString& title, const std::function<bool()>& closed) const {
        test::settleUntil([&] { return shownWindow(title) == nullptr && closed(); });
    }

    test::ToolkitMessages painterWarnings{{"QPainter", "Symbols: no drawing"}};
    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    MemorySettings settings;
    AppModelParts model{main, settings, control.executor(), {.headless = false}};
    WindowParts parts{main, settings, model};
};

// An agent's app starts with a selection that matches no device, so the model does not bring back
// (and connect) the device the person chose last.
TEST(HeadlessParts, TheSelectionIsTheEmptyTextSoTheLastDeviceIsNotRestored) {
    qtApplication();
    test::ToolkitMessages painterWarnings{{"QPainter", "Symbols: no drawing"}};
    ExecutorPool control{AgentControl::controlThreads};
    QtMainExecutor main;
    MemorySettings settings;
    settings.setValue(SessionsModel::lastSelectedKey, std::string("sim:A"));
    AppModelParts model{main, settings, control.executor(), {.headless = true}};
    HeadlessParts parts{main, settings, model, [] {}};
    parts.clearSelection();
    EXPECT_EQ(model.devices().shown().selectedID.get(), std::optional<std::string>(""));
    EXPECT_EQ(parts.selectedID(), std::optional<std::string>(""));
}

TEST_F(WindowPartsTest, SendFeedbackOpensItsSheetOverTheStageWindow) {
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    EXPECT_EQ(shownWindow(QStringLiteral("Send Feedback")), nullptr);

    model.shell().stage().openFeedback(); // what the Help menu and the crash notice call
    QWidget* sheet = awaitWindow(QStringLiteral("Send Feedback"));
    ASSERT_NE(sheet, nullptr);
    test::screenshot(*sheet, QStringLiteral("stage-send-feedback"));

    model.devices().liveStatus().showsReport.set(false);
    awaitClosed(QStringLiteral("Send Feedback"),
                [&] { return !model.devices().liveStatus().showsReport.get(); });
    EXPECT_EQ(shownWindow(QStringLiteral("Send Feedback")), nullptr);

    // The live panel's Device Info: the dialog shows until its Done.
    model.shell().live().showDeviceInfo();
    QWidget* info = awaitWindow(QStringLiteral("Device Info"));
    ASSERT_NE(info, nullptr);
    auto* pane = info->findChild<DeviceInfoPane*>();
    ASSERT_NE(pane, nullptr);
    test::screenshot(*info, QStringLiteral("stage-device-info"));
    pane->done()->click();
    awaitClosed(QStringLiteral("Device Info"), [&] { return !model.shell().live().deviceInfoShown().get(); });
    EXPECT_FALSE(model.shell().live().deviceInfoShown().get());
    EXPECT_EQ(shownWindow(QStringLiteral("Device Info")), nullptr);
}

TEST_F(WindowPartsTest, TheStageCarriesThePictureQualityControlAndThePairingDialog) {
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    auto* quality = root->actionBar()->findChild<QualityControl*>();
    ASSERT_NE(quality, nullptr);
    EXPECT_TRUE(quality->isHidden()) << "no device streams through the agent";

    model.devices().liveStatus().showsPairing.set(true);
    QWidget* pairing = awaitWindow(QStringLiteral("Pair over Wi-Fi"));
    ASSERT_NE(pairing, nullptr);
    auto* sheet = pairing->findChild<PairWifiSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->pairButton(), nullptr) << "the Android form is offered";
    test::screenshot(*pairing, QStringLiteral("stage-pair-wifi"));
    sheet->closeButton()->click();
    awaitClosed(QStringLiteral("Pair over Wi-Fi"),
                [&] { return !model.devices().liveStatus().showsPairing.get(); });
    EXPECT_FALSE(model.devices().liveStatus().showsPairing.get());
    EXPECT_EQ(shownWindow(QStringLiteral("Pair over Wi-Fi")), nullptr);
}

// A Wi-Fi hub that holds the pairing of Eve's iPad (U9), which the device list does not hold.
struct PairedHub {
    explicit PairedHub(MainExecutor& main) {
        const std::string paired =
            PairedPhone{.udid = "U9", .name = "Eve's iPad", .record = {1}, .irk = PairedPhone::Bytes(16, 7)}
                .toJSON()
                .encoded();
        secrets->write(std::span(reinterpret_cast<const std::uint8_t*>(paired.data()), paired.size()), "U9");
        hub.emplace(secrets, nullptr, main, io.executor(), tools, WifiHub::Options{});
    }
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    ExecutorPool io{1};
    Tools tools{ToolPaths::forProcess()};
    std::optional<WifiHub> hub;
};

// The UDIDs of the sheet's guides, in order.
std::vector<std::string> guidedPhones(const PairWifiSheet& sheet) {
    std::vector<std::string> udids;
    for (QWidget* shown : sheet.guides()) {
        // The guide has no meta-object of its own, so only a dynamic cast tells it from other widgets.
        if (auto* guide = dynamic_cast<WifiGuideView*>(shown)) {
            udids.push_back(guide->phone().udid);
        }
    }
    return udids;
}

DeviceTarget usbIPhone(const std::string& udid, const std::string& name,
                       DeviceAvailability availability = DeviceAvailability::ready()) {
    DeviceTarget phone = DeviceTarget::make("iphone:" + udid, DeviceKind::iPhone, udid, name, "iOS 18.2",
                                            std::move(availability));
    phone.linkName = "USB";
    return phone;
}

// Pair over Wi-Fi given the Wi-Fi hub: a guide for each iPhone of the device list and for each
// phone paired for Wi-Fi that the list lacks, above the Android form. The open sheet follows those
// phones in place: the same sheet stays, with what the person typed, and only the guides change.
TEST_F(WindowPartsTest, ThePairingDialogFollowsThePhonesInPlaceAndKeepsWhatWasTyped) {
    PairedHub wifi(main);
    QWidget stage;
    stage.setGeometry(100, 100, 800, 900);
    auto* root = new QWidget(&stage);
    stage.show();
    const DeviceTarget phone = usbIPhone("U1", "Ana's iPhone");
    const DeviceTarget simulator = DeviceTarget::make("sim:S1", DeviceKind::simulator, "S1", "iPhone 16",
                                                      "iOS 18.2", DeviceAvailability::ready());
    InventoryModel& inventory = model.devices().inventory();
    inventory.setTargets({phone});
    StatusSheets* sheets = makeModelStatusSheets(model.devices(), model.shell(), main, root, &*wifi.hub);

    auto shownSheet = [&] { return dynamic_cast<PairWifiSheet*>(sheets->pairing()->content()); };
    model.devices().liveStatus().showsPairing.set(true);
    test::settleUntil([&] { return shownSheet() != nullptr && guidedPhones(*shownSheet()).size() == 2; });
    test::settleLayouts();
    QPointer<PairWifiSheet> sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(guidedPhones(*sheet), (std::vector<std::string>{"U1", "U9"}));
    EXPECT_EQ(sheet->heading()->text(), "Android phones");
    test::screenshot(*sheets->pairing()->panel(), QStringLiteral("stage-pair-wifi-guides"));
    QTest::keyClicks(sheet->address(), QStringLiteral("192.168.1.7:37099"));
    QTest::keyClicks(sheet->code(), QStringLiteral("123456"));
    QPointer<QWidget> eve = sheet->guides().back();

    inventory.setTargets({simulator});
    test::settleUntil([&] { return sheet && guidedPhones(*sheet).size() == 1; });
    ASSERT_EQ(shownSheet(), sheet.data()) << "the same sheet, not one made again";
    EXPECT_EQ(guidedPhones(*sheet), std::vector<std::string>{"U9"}) << "the unplugged phone's guide goes";
    EXPECT_EQ(sheet->guides().back(), eve.data()) << "the guide that stays is the one shown";
    EXPECT_EQ(sheet->address()->text(), "192.168.1.7:37099");
    EXPECT_EQ(sheet->code()->text(), "123456");
    EXPECT_TRUE(sheet->form()->canPair()) << "the form still holds what was typed";
    model.devices().liveStatus().showsPairing.set(false);
    test::settleLayouts();
}

// Every guide of a pairing sheet runs the sheet's after-pairing action as its change action, so a
// pairing or a check there reads the device list again at once.
TEST_F(WindowPartsTest, EachGuideRunsTheSheetsAfterPairingAction) {
    PairedHub wifi(main);
    int paired = 0;
    std::unique_ptr<QWidget> shown(
        makePairWifiSheet(model.devices(), main, nullptr, &*wifi.hub, {}, {}, [&paired] { ++paired; }));
    auto* sheet = dynamic_cast<PairWifiSheet*>(shown.get());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(guidedPhones(*sheet), std::vector<std::string>{"U9"});
    auto* guide = dynamic_cast<WifiGuideView*>(sheet->guides().front());
    ASSERT_NE(guide->checkButton(), nullptr);
    QTest::mouseClick(guide->checkButton(), Qt::LeftButton);
    EXPECT_EQ(paired, 1);
}

// The connect-a-phone guide hands over to a pairing that follows the person's choice there: for
// an iPhone, the iPhones' guides without the Android form (only the phone the guide was opened
// for, when there is one); for Android, the Android form without any iPhone.
TEST_F(WindowPartsTest, TheConnectAPhoneGuidesPairingFollowsThePersonsChoice) {
    model.devices().inventory().setTargets(
        {usbIPhone("U1", "Ana's iPhone"),
         usbIPhone("U2", "Ben's iPhone", DeviceAvailability::blocked("Trust"))});
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    DevicesPanel* welcome = nullptr;
    for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
        if (auto* panel = dynamic_cast<DevicesPanel*>(widget);
            panel && panel->objectName() == "WelcomeDevicesPanel") {
            welcome = panel;
        }
    }
    ASSERT_NE(welcome, nullptr);
    auto guideSheet = [&]() -> ConnectDeviceSheet* {
        QWidget* dialog = shownWindow(QStringLiteral("Device Setup"));
        for (QWidget* widget : dialog != nullptr ? dialog->findChildren<QWidget*>() : QList<QWidget*>{}) {
            if (auto* sheet = dynamic_cast<ConnectDeviceSheet*>(widget)) {
                return sheet;
            }
        }
        return nullptr;
    };
    // The pairing the guide shows once it hands over.
    auto pairing = [&](ConnectDeviceSheet& sheet) -> PairWifiSheet* {
        sheet.showPairing();
        test::settleLayouts();
        for (PairWifiSheet* shown : sheet.findChildren<PairWifiSheet*>()) {
            if (!shown->isHidden()) {
                return shown;
            }
        }
        return nullptr;
    };

    QTest::mouseClick(welcome->action(QStringLiteral("Connect a Phone…")), Qt::LeftButton);
    ASSERT_NE(awaitWindow(QStringLiteral("Device Setup")), nullptr);
    ConnectDeviceSheet* guide = guideSheet();
    ASSERT_NE(guide, nullptr);
    PairWifiSheet* iPhones = pairing(*guide);
    ASSERT_NE(iPhones, nullptr);
    EXPECT_EQ(guidedPhones(*iPhones), (std::vector<std::string>{"U1", "U2"}));
    EXPECT_EQ(iPhones->pairButton(), nullptr) << "no Android form";
    iPhones->backButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    guide->setPhone(ConnectDeviceSheet::Phone::android);
    PairWifiSheet* android = pairing(*guide);
    ASSERT_NE(android, nullptr);
    EXPECT_TRUE(android->guides().empty()) << "no iPhone";
    EXPECT_NE(android->pairButton(), nullptr);
    EXPECT_EQ(android->heading()->text(), "Pair over Wi-Fi");
    test::screenshot(*shownWindow(QStringLiteral("Device Setup")),
                     QStringLiteral("device-setup-android-pairing"));
    android->closeButton()->click();
    awaitClosed(QStringLiteral("Device Setup"), [] { return true; });

    // Opened for Ben's iPhone, which still needs setup: only his guide.
    DeviceRow* ben = welcome->row("iphone:U2");
    ASSERT_NE(ben, nullptr);
    QTest::mouseClick(ben, Qt::LeftButton);
    ASSERT_NE(awaitWindow(QStringLiteral("Device Setup")), nullptr);
    guide = guideSheet();
    ASSERT_NE(guide, nullptr);
    PairWifiSheet* his = pairing(*guide);
    ASSERT_NE(his, nullptr);
    EXPECT_EQ(guidedPhones(*his), std::vector<std::string>{"U2"});
    EXPECT_EQ(his->pairButton(), nullptr);
    test::screenshot(*shownWindow(QStringLiteral("Device Setup")),
                     QStringLiteral("device-setup-iphone-pairing"));
    his->closeButton()->click();
    awaitClosed(QStringLiteral("Device Setup"), [] { return true; });
}

TEST_F(WindowPartsTest, NewDeviceOpensTheFormOverTheStageAndCancelClosesIt) {
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    model.shell().tools().showNewDeviceForm(); // what Device > New Device… calls
    QWidget* dialog = awaitWindow(QStringLiteral("New Device"));
    ASSERT_NE(dialog, nullptr);
    auto* form = dialog->findChild<NewDeviceForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->createButton()->isEnabled()) << "no name yet";
    test::screenshot(*dialog, QStringLiteral("stage-new-device"));
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Cancel")) {
            button->click();
        }
    }
    awaitClosed(QStringLiteral("New Device"), [&] { return !model.devices().fleet().showsCreate.get(); });
    EXPECT_FALSE(model.devices().fleet().showsCreate.get());
    EXPECT_EQ(shownWindow(QStringLiteral("New Device")), nullptr);

    // An erase asked for a device the inventory no longer lists asks nothing and is dropped.
    model.devices().fleet().confirmingErase.set("sim:gone");
    test::settleUntil([&] { return !model.devices().fleet().confirmingErase.get(); });
    EXPECT_FALSE(model.devices().fleet().confirmingErase.get());
}

TEST_F(WindowPartsTest, TheDeviceListStandsInTheSidebarTheCompactColumnAndTheWelcomeCard) {
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    std::vector<std::string> kinds;
    for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
        if (auto* panel = dynamic_cast<DevicesPanel*>(widget)) {
            kinds.push_back(panel->objectName().toStdString());
        }
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"DevicesPanel", "DevicesPanel", "WelcomeDevicesPanel"}));
}

// The compact window, past its welcome card: the toolbar's Devices button shows and hides the list
// at the top of the left column, and the browser viewer's shortcut works with the menu bar hidden.
TEST_F(WindowPartsTest, TheCompactToolbarTogglesTheDeviceListAndTheBrowserShortcutWorks) {
    parts.makeStageWindow({1280, 820});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeMenuBar();
    parts.orderStageWindow(AppShellParts::Order::front);
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    root->setMode(WindowMode::compact);
    model.devices().shown().setSelectedID(std::string("android:gone"));
    test::settleUntil([&] { return !root->showsWelcome(); });
    test::settleLayouts();
    ASSERT_FALSE(root->showsWelcome());
    PaneStackView* stack = nullptr;
    for (QObject* child : root->findChildren<QObject*>()) {
        if (auto* found = dynamic_cast<PaneStackView*>(child)) {
            stack = found;
        }
    }
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(stack->deviceList(), nullptr);
    ToolButton* devices = root->toolbar()->button(ToolbarItems::Item::devices);
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(devices->isVisible());
    const bool before = stack->deviceList()->isVisible();
    for (bool expected : {!before, before}) {
        devices->onClick();
        test::settleUntil([&] { return stack->deviceList()->isVisible() == expected; });
        test::settleLayouts();
        EXPECT_EQ(stack->deviceList()->isVisible(), expected);
        test::screenshot(*parts.stage(), expected ? QStringLiteral("compact-devices-shown")
                                                  : QStringLiteral("compact-devices-hidden"));
    }

    QAction* open = nullptr;
    for (QAction* action : parts.stage()->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Open in Browser")) {
            open = action;
        }
    }
    ASSERT_NE(open, nullptr);
    QObject::disconnect(open, &QAction::triggered, nullptr, nullptr); // no browser in a test
    int opened = 0;
    QObject::connect(open, &QAction::triggered, [&] { ++opened; });
    parts.stage()->activateWindow();
    test::settleUntil([&] { return parts.stage()->isActiveWindow(); });
    QTest::keyClick(parts.stage(), Qt::Key_B, Qt::ShiftModifier | Qt::ControlModifier);
    test::settleUntil([&] { return opened > 0; });
    test::settleLayouts(); // a second call, were one posted, would come with these
    EXPECT_EQ(opened, 1);
}

// A running emulator's row carries its host memory once a pass of the window's timer found its
// one process: here a long-lived process whose command line reads as the emulator launcher's.
TEST_F(WindowPartsTest, ARunningEmulatorsRowShowsItsHostMemory) {
    const std::string serial = "emulator-" + std::to_string(40000 + ::getpid() % 20000);
    ChildProcess emulator(
        {.executable = "/bin/bash",
         .arguments = {"-c",
                       "exec -a \"$0\" /bin/bash -c 'sleep 600; :' emulator -avd Footprint -port " +
                           serial.substr(9),
                       "/opt/sdk/emulator/emulator"},
         .output = ChildProcess::Output::none,
         .ownGroup = true});
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    settle();
    model.devices().inventory().setTargets({DeviceTarget::make(
        "avd:Footprint", DeviceKind::emulator, serial, "Footprint", "Running", DeviceAvailability::ready())});
    auto row = [&]() -> DeviceRow* {
        for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
            auto* shown = dynamic_cast<DeviceRow*>(widget);
            if (shown != nullptr && shown->inputs().target.id == "avd:Footprint") {
                return shown;
            }
        }
        return nullptr;
    };
    EXPECT_TRUE(test::settleUntil([&] { return row() != nullptr && row()->inputs().memory; }, 20'000))
        << "no memory figure on the emulator's row";
    ASSERT_NE(row(), nullptr);
    EXPECT_GT(row()->inputs().memory.value_or(0), 0U);

    // A hidden stage window forgets every figure; the row stays.
    parts.setStageVisible(false);
    test::settleUntil([&] { return row() != nullptr && !row()->inputs().memory; });
    ASSERT_NE(row(), nullptr);
    EXPECT_FALSE(row()->inputs().memory) << "a figure outlived the hidden stage window";
}

// A person picks Performance… on a device's row: the Performance card opens on its Tune tab, tuning
// that device, with the state and Boot of a shut-down simulator.
TEST_F(WindowPartsTest, PerformanceOnADevicesRowOpensTheTunePaneOnThatDevice) {
    model.devices().panes().setDeveloperMode(true);
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    root->setMode(WindowMode::full);
    model.devices().inventory().setTargets(
        {DeviceTarget::make("sim:TUNE-1", DeviceKind::simulator, "TUNE-1", "Lab Phone", "iOS 18.2",
                            DeviceAvailability::ready()),
         DeviceTarget::make("sim:TUNE-2", DeviceKind::simulator, "TUNE-2", "Spare Phone", "iOS 18.2",
                            DeviceAvailability::stopped())});
    DeviceRow* row = nullptr;
    ASSERT_TRUE(test::settleUntil(
        [&] {
            for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
                auto* shown = dynamic_cast<DeviceRow*>(widget);
                if (shown != nullptr && shown->isVisible() && shown->inputs().target.id == "sim:TUNE-2") {
                    row = shown;
                    return true;
                }
            }
            return false;
        },
        10'000));
    std::unique_ptr<QMenu> menu(row->buildMenu());
    ASSERT_NE(menu, nullptr);
    QAction* performance = nullptr;
    for (QAction* action : menu->actions()) {
        performance = action->text() == QStringLiteral("Performance…") ? action : performance;
    }
    ASSERT_NE(performance, nullptr);
    performance->trigger();
    ToolColumnView* tools = root->toolColumn();
    paneAtRest(*tools);
    ASSERT_TRUE(tools->showsPane());
    auto* panel = dynamic_cast<PerformanceTunePanel*>(tools->paneContent());
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->deviceView(), nullptr);
    EXPECT_EQ(panel->deviceView()->target().id, "sim:TUNE-2");
    EXPECT_EQ(panel->picker()->valueText(), "Spare Phone");
    EXPECT_EQ(panel->deviceView()->statusText()->text(), "Shut down");
    EXPECT_EQ(panel->deviceView()->statusButton()->text(), "Boot");
    test::settleLayouts(); // the list and the card come to rest
    test::screenshot(*parts.stage(), QStringLiteral("full-window-tune-pane"));
}

TEST_F(WindowPartsTest, TheAgentsPaneShowsHowToConnectAnAgentAndTheRecentCalls) {
    ToolColumnView* tools = fullWindowPane([&] { model.shell().tools().panes().open(PaneGroup::agents); });
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(tools->showsPane());
    auto* panel = dynamic_cast<AgentPanelView*>(tools->paneContent());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->copyButtons().size(), 4u);
    EXPECT_TRUE(panel->emptyLabel()->isVisible()) << "no agent has called yet";
    test::screenshot(*parts.stage(), QStringLiteral("full-window-agents-pane"));

    // An agent's call reaches the pane through the app's presence.
    AgentCallRecord call;
    call.id = "c1";
    call.device = "sim:S1";
    call.tool = "device_tap";
    call.duration = 0.25;
    model.control().presence()->record(call);
    test::settleUntil([&] { return !panel->callRows().empty(); });
    EXPECT_EQ(panel->callRows().size(), 1u);
}

// The full window's list of tools reads each group's summary as the compact window's cards do, and
// screen readers find every row as a button named after its group with that line: without a device
// Build's current tab is Caches, so it reads their size, not its tabs; Debug, which cannot be used
// without a device, lists its tabs.
TEST_F(WindowPartsTest, TheFullWindowsToolRowsReadTheirGroupsSummariesAndNameThemselves) {
    model.shell().tools().setDeveloperMode(true);
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    root->setMode(WindowMode::full);
    test::settleUntil([&] { return !moves(*parts.stage()); });
    test::settleLayouts();
    ToolColumnView* tools = root->toolColumn();
    ASSERT_FALSE(tools->showsPane());
    QAbstractButton* build = tools->rowButton(PaneGroup::build);
    QAbstractButton* debug = tools->rowButton(PaneGroup::debug);
    ASSERT_NE(build, nullptr);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(build->accessibleName(), "Build");
    EXPECT_EQ(build->accessibleDescription().toStdString(),
              PaneSummary::caches(static_cast<std::uint64_t>(model.caches()->total())));
    EXPECT_TRUE(build->isEnabled());
    EXPECT_EQ(debug->accessibleDescription(), "Inspector, Logs, Crashes");
    EXPECT_FALSE(debug->isEnabled());
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(build);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::Button);
    EXPECT_EQ(reader->text(QAccessible::Name), "Build");
    test::screenshot(*parts.stage(), QStringLiteral("full-window-tool-summaries"));

    // Pressed as a screen reader presses it, the row opens its group's pane.
    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    paneAtRest(*tools);
    EXPECT_TRUE(tools->showsPane());
    EXPECT_EQ(model.shell().tools().panes().activeGroup(), PaneGroup::build);
    EXPECT_EQ(tools->rowButton(PaneGroup::build), nullptr) << "the list is not shown";
}

// The Caches tab shows the app's one caches tool, which measures as the tab first shows.
TEST_F(WindowPartsTest, TheCachesPaneShowsTheAppsOneCachesTool) {
    ToolColumnView* tools = fullWindowPane([&] { model.shell().tools().panes().open(ToolPanel::caches); });
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(tools->showsPane());
    auto* panel = dynamic_cast<CachesPanel*>(tools->paneContent());
    ASSERT_NE(panel, nullptr);
    // An empty list is measured again by each view of the tab that comes on screen, one after the
    // other: wait until no measurement runs and none starts from what is posted.
    ASSERT_TRUE(test::settleUntil([&] {
        if (model.caches()->isScanning.get()) {
            return false;
        }
        test::settleLayouts();
        return !model.caches()->isScanning.get();
    })) << "the caches are still measured";
    ASSERT_FALSE(model.caches()->isScanning.get());
    model.caches()->error.set("Checked.");
    test::settleUntil([&] { return panel->errorLine()->isVisible(); });
    test::settleLayouts();
    EXPECT_TRUE(panel->errorLine()->isVisible());
    EXPECT_EQ(panel->errorLine()->text(), "Checked.");
    test::screenshot(*parts.stage(), QStringLiteral("full-window-caches-pane"));
}

// The compact window's Build card, collapsed on its Caches tab, reads what the caches take together.
TEST_F(WindowPartsTest, TheCollapsedBuildCardSumsTheMeasuredCaches) {
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    PaneStore& panes = model.shell().tools().panes();
    panes.open(ToolPanel::caches);
    panes.collapse(PaneGroup::build);
    PaneCardView* card = nullptr;
    test::settleUntil([&] {
        for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
            auto* found = dynamic_cast<PaneCardView*>(widget);
            card = found != nullptr && found->group() == PaneGroup::build ? found : card;
        }
        return card != nullptr;
    });
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(test::settleUntil([&] { return !model.caches()->isScanning.get(); }, 60'000));
    EXPECT_EQ(card->summaryLabel()->text(), "Zero KB");
    CacheItem measured;
    measured.id = "a";
    measured.bytes = 1'000'000;
    measured.hasSize = true;
    CacheItem sizeless;
    sizeless.id = "b";
    sizeless.bytes = 500'000;
    model.caches()->items.set({measured, sizeless});
    test::settleUntil([&] { return card->summaryLabel()->text() != "Zero KB"; });
    EXPECT_EQ(card->summaryLabel()->text(), "1.5 MB");
}

// The compact window's collapsed cards read their lines again whenever the full window's tool rows
// do: Debug as the logs' count changes, Build as its build's state does (a folder opened without a
// project fails it), Network as the shown device's counts do. Nothing else about the cards changes.
TEST_F(WindowPartsTest, TheCollapsedCardsFollowTheLogsTheBuildAndTheNetworkCounts) {
    model.shell().tools().setDeveloperMode(true);
    parts.makeStageWindow({1100, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    PaneStore& panes = model.shell().tools().panes();
    panes.hasLiveDevice.set(true);
    PrivateFolder empty("no-project");
    struct Case {
        ToolPanel panel;
        std::function<void()> change;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {ToolPanel::logs, [&] { model.logs().count.set(12); }, "0 lines", "12 lines"},
        {ToolPanel::build,
         [&] {
             boost::asio::co_spawn(main.executor(), model.builds()->open(empty.path(), std::nullopt),
                                   boost::asio::detached);
         },
         "Idle", "Failed"},
        {ToolPanel::network,
         [&] {
             panes.networkState().requestCount.set(3);
             panes.networkState().failureCount.set(1);
         },
         "0 requests, 0 failed", "3 requests, 1 failed"},
    };
    auto cardOf = [&](PaneGroup group) -> PaneCardView* {
        for (QWidget* widget : parts.stage()->findChildren<QWidget*>()) {
            auto* found = dynamic_cast<PaneCardView*>(widget);
            if (found != nullptr && found->group() == group) {
                return found;
            }
        }
        return nullptr;
    };
    for (const Case& c : cases) {
        panes.open(c.panel);
        panes.collapse(groupOf(c.panel));
    }
    ASSERT_TRUE(test::settleUntil([&] {
        return std::ranges::all_of(cases, [&](const Case& c) { return cardOf(groupOf(c.panel)) != nullptr; });
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.panel)));
        QLabel* line = cardOf(groupOf(c.panel))->summaryLabel();
        test::settleUntil([&] { return line->text() == c.before; });
        ASSERT_EQ(line->text().toStdString(), c.before);
        c.change();
        test::settleUntil([&] { return line->text() == c.after; }, 30'000);
        EXPECT_EQ(line->text().toStdString(), c.after);
    }
    test::settleLayouts();
    test::screenshot(*parts.stage(), QStringLiteral("compact-collapsed-card-summaries"));
}

TEST_F(WindowPartsTest, TheStudioPaneOpensOnItsCaptureTabAndSwitchesTabs) {
    ToolColumnView* tools = fullWindowPane([&] {
        // The Studio works on a live device; this window's stand-in is none, so the pane is told so.
        model.shell().tools().panes().hasLiveDevice.set(true);
        model.shell().tools().panes().open(PaneGroup::studio);
    });
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(tools->showsPane());
    auto* panel = dynamic_cast<StudioPanel*>(tools->paneContent());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->capture()->isVisible());
    EXPECT_EQ(panel->capture()->recordButton()->text(), "Record");
    test::screenshot(*parts.stage(), QStringLiteral("full-window-studio-pane"));
    panel->tabs()->onSelect(StudioModel::Tab::access);
    test::settleUntil([&] { return panel->access()->isVisible(); });
    EXPECT_TRUE(panel->access()->isVisible());
    StudioModel::shared().tab.set(StudioModel::Tab::capture);
}

TEST_F(WindowPartsTest, AgentControlsAllowAllItemEndsTheHelpMenu) {
    QtAlertPresenter alerts;
    parts.setAlerts(&alerts);
    parts.makeStageWindow({1002, 928});
    parts.makeFollower();
    parts.makeModeController();
    parts.makeFollower();
    parts.makeModeController();
    // The follower's probe, every 100 ms, reaches the follower made last, not the one it replaced:
    // a timer of half as long again, started after it, fires after its first probe.
    QTimer afterProbe;
    afterProbe.setSingleShot(true);
    bool probed = false;
    QObject::connect(&afterProbe, &QTimer::timeout, [&probed] { probed = true; });
    afterProbe.start(150);
    ASSERT_TRUE(test::settleUntil([&probed] { return probed; }));
    parts.makeMenuBar();
    // What the control plane does once its server runs.
    int chosen = 0;
    std::shared_ptr<CheckMenuItem> item =
        alerts.addMenuItem(std::string(ControlPrompts::menuTitle), true, [&chosen] { ++chosen; });
    ASSERT_NE(item, nullptr) << "the presenter has the app's menu bar";
    auto* bar = parts.stage()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QMenu* help = bar->actions().last()->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title(), QStringLiteral("Help"));
    QAction* allow = help->actions().last();
    EXPECT_EQ(allow->text(), QStringLiteral("Let Agents Use All Simulators and Emulators"));
    EXPECT_TRUE(allow->isChecked());
    allow->trigger();
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(allow->isChecked()) << "the mark follows the switch, not the click";
    item->setChecked(false);
    EXPECT_FALSE(allow->isChecked());
}

// The inspector's overlay lies over the stage's picture while its pane is open; the pane's content is
// the inspector panel, which says why nothing can be read without a device.
TEST_F(WindowPartsTest, TheInspectorPaneAndOverlayBelongToTheStage) {
    parts.makeStageWindow({1280, 820});
    parts.orderStageWindow(AppShellParts::Order::front);
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    auto* overlay = dynamic_cast<InspectorOverlay*>(root->stage()->inspectorOverlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isHidden()) << "the inspector's pane is closed";
    model.shell().tools().panes().hasLiveDevice.set(true);
    model.shell().tools().panes().open(ToolPanel::inspector);
    root->stage()->refresh();
    test::settleUntil([&] { return !overlay->isHidden(); });
    test::settleLayouts();
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->geometry(), root->stage()->rect());

    root->setMode(WindowMode::full);
    ToolColumnView* tools = root->toolColumn();
    paneAtRest(*tools);
    ASSERT_TRUE(tools->showsPane());
    auto* panel = dynamic_cast<InspectorPanel*>(tools->paneContent());
    ASSERT_NE(panel, nullptr);
    // The panel's first reading is refused.
    test::settleUntil([&] { return model.inspector().message.get().has_value(); });
    test::settleLayouts();
    EXPECT_EQ(panel->statusText()->text(), QStringLiteral("Connect a device first."));
    EXPECT_FALSE(panel->button(0)->isEnabled());
    test::screenshot(*parts.stage(), QStringLiteral("full-window-inspector-pane"));
}

// A session as the person has it: motion runs, the window changes mode, the agents pane and the
// live panel open and close.
TEST_F(WindowPartsTest, AWindowSessionWithMotionPaintsWithoutPainterWarnings) {
    MotionValue::setInstant(false);
    parts.makeStageWindow({460, 900});
    parts.orderStageWindow(AppShellParts::Order::front);
    auto* root = parts.stage()->findChild<RootView*>();
    ASSERT_NE(root, nullptr);
    // Each change's motion plays to its end, painting every frame on the way.
    auto rest = [&](const char* change) {
        test::settleLayouts();
        EXPECT_TRUE(test::settleUntil([&] { return !moves(*parts.stage()); })) << change << " still moves";
    };
    rest("the shown stage");
    root->setMode(WindowMode::full);
    rest("the full window");
    model.shell().tools().panes().open(PaneGroup::agents);
    rest("the agents pane");
    test::screenshot(*parts.stage(), QStringLiteral("full-window-agents-pane-session"));
    model.devices().liveStatus().showsLive.set(true);
    rest("the live panel");
    model.devices().liveStatus().showsLive.set(false);
    root->setMode(WindowMode::compact);
    rest("the compact window");
    MotionValue::setInstant(true);
}

} // namespace
} // namespace obrisk
