#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"

#include "App/Model/Apps/AppsTool.h"
#include "App/Model/Apps/FakeAppServices.h"
#include "App/Model/DesktopServices.h"
#include "App/Panes/PaneStore.h"
#include "DeviceManagement/BackendFailure.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

struct TextPasteboard : Pasteboard {
    std::optional<std::string> content;
    std::string png;
    std::optional<std::string> text() const override { return content; }
    void setPNG(std::string bytes) override { png = std::move(bytes); }
};

struct CountingInspector : InspectorHooks {
    int screenChanges = 0;
    int starts = 0;
    void screenChanged() override { ++screenChanges; }
    void startInspecting() override {
        ++starts;
        isInspecting.set(true);
    }
};

struct DeviceCommandsTest : ::testing::Test {
    ModelHarness harness;
    std::shared_ptr<TextPasteboard> pasteboard = std::make_shared<TextPasteboard>();
    std::shared_ptr<PaneStore> panes = std::make_shared<PaneStore>();
    std::shared_ptr<CountingInspector> inspector = std::make_shared<CountingInspector>();
    DevicesModel* model = nullptr;

    void SetUp() override {
        harness.panes = panes;
        harness.inspector = inspector;
        auto services = harness.services();
        services.pasteboard = pasteboard;
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
    }

    void list(const DeviceTarget& row) {
        auto rows = model->inventory().targets.get();
        rows.push_back(row);
        model->inventory().setTargets(rows);
    }

    // Lists the row and makes it live with a backend answering through `controller`.
    template <class Backend = FakeBackend>
    std::shared_ptr<Backend> live(const DeviceTarget& row, std::shared_ptr<DeviceController> controller) {
        list(row);
        auto backend = std::make_shared<Backend>();
        backend->controllerValue = std::move(controller);
        harness.live(row, backend);
        return backend;
    }

    // The same, shown on the stage.
    template <class Backend = FakeBackend>
    std::shared_ptr<Backend> showLive(const DeviceTarget& row, std::shared_ptr<DeviceController> controller) {
        auto backend = live<Backend>(row, std::move(controller));
        model->shown().setSelectedID(row.id);
        model->windows().show(backend, row.id);
        harness.settleHeld();
        return backend;
    }
};

// --- Controller access ----------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, TheReasonAFeatureIsUnavailableFollowsTheFirstStepThatApplies) {
    auto plain = std::make_shared<FakeController>();
    plain->declared = {{"device_type", "No keyboard here."}, {"device_open_url", "No browser here."}};
    EXPECT_EQ(model->gate().unsupportedReason(ControlFeature::typing), "Connect a device first.");

    auto backend = showLive(simulatorRow("A", "iPhone 16"), nullptr);
    EXPECT_EQ(model->gate().unsupportedReason(ControlFeature::typing),
              "This device doesn't offer control yet.");
    backend->controllerValue = plain;

    const std::pair<ControlFeature, std::optional<std::string>> cases[] = {
        {ControlFeature::typing, "No keyboard here."},
        {ControlFeature::openURL, "No browser here."},
        {ControlFeature::network, "This device doesn't offer this yet."},
        {ControlFeature::appData, "This device doesn't offer this yet."},
        {ControlFeature::clipboard, std::nullopt},
        {ControlFeature::orientation, std::nullopt},
    };
    for (auto& [feature, reason] : cases) {
        EXPECT_EQ(model->gate().unsupportedReason(feature), reason) << rawValue(feature);
    }
    backend->controllerValue = std::make_shared<FakeEnvironmentController>();
    EXPECT_EQ(model->gate().unsupportedReason(ControlFeature::network), std::nullopt);
}

TEST_F(DeviceCommandsTest, ARefusalIsRecordedForTheDeviceSelectedWhenTheCallBeganAndOutlivesItsSession) {
    auto controller = std::make_shared<FakeController>();
    controller->holdCalls = true;
    controller->failure = refusal("Typing is off on this device.");
    showLive(simulatorRow("A", "iPhone 16"), controller);
    pasteboard->content = "hello";
    model->commands().pasteAsTyping();
    ASSERT_TRUE(harness.runUntil([&] { return controller->calls.size() == 1; }));
    showLive(simulatorRow("B", "iPhone 16e"), std::make_shared<FakeController>());
    controller->gate.settle();
    harness.settle();

    EXPECT_EQ(model->shown().notice.get(), "Typing is off on this device.");
    auto table = model->gate().unsupported.get();
    ASSERT_TRUE(table.contains("sim:A"));
    EXPECT_EQ(table["sim:A"][ControlFeature::typing], "Typing is off on this device.");
    EXPECT_FALSE(table.contains("sim:B"));

    harness.run(model->teardown().disconnect("sim:A"));
    showLive(simulatorRow("A", "iPhone 16"), std::make_shared<FakeController>());
    EXPECT_EQ(model->gate().unsupportedReason(ControlFeature::typing), "Typing is off on this device.")
        << "a refusal holds until the app quits";
}

TEST_F(DeviceCommandsTest, OnlyUnsupportedAnswersAreRecorded) {
    auto controller = std::make_shared<FakeController>();
    showLive(simulatorRow("A", "iPhone 16"), controller);
    controller->failure = std::make_exception_ptr(ControlError::timedOut("The device did not answer."));
    EXPECT_EQ(failureOf([&] {
                  harness.run(model->gate().control(
                      ControlFeature::clipboard,
                      [](std::shared_ptr<DeviceController> c) { return c->clipboard(); }));
              }),
              "The device did not answer.");
    EXPECT_TRUE(model->gate().unsupported.get().empty());

    EXPECT_EQ(failureOf([&] {
                  harness.run(model->gate().environment(ControlFeature::route,
                                                        [](std::shared_ptr<DeviceEnvironmentController>) {
                                                            return boost::asio::awaitable<void>{};
                                                        }));
              }),
              "This device doesn't offer this yet.");
    EXPECT_EQ(model->gate().unsupported.get().at("sim:A").at(ControlFeature::route),
              "This device doesn't offer this yet.");

    controller->failure = nullptr;
    auto copied = harness.run(model->gate().control(
        ControlFeature::clipboard, [](std::shared_ptr<DeviceController> c) { return c->clipboard(); }));
    EXPECT_EQ(copied, "copied");
}

TEST_F(DeviceCommandsTest, QuittingOrDisconnectingAllHandsOutNoControllerAndNoLiveKey) {
    showLive(simulatorRow("A", "iPhone 16"), std::make_shared<FakeController>());
    auto generation = model->shown().surfaceGeneration.get();
    EXPECT_EQ(model->gate().liveKey(), "sim:A#" + std::to_string(generation));
    DevicesModelTestAccess::setDisconnectingAll(*model, true);
    EXPECT_EQ(model->gate().selectedController(), nullptr);
    DevicesModelTestAccess::setDisconnectingAll(*model, false);
    DevicesModelTestAccess::setTerminating(*model, true);
    EXPECT_EQ(model->gate().liveKey(), std::nullopt);
    EXPECT_EQ(failureOf([&] {
                  harness.run(
                      model->gate().control(ControlFeature::logs, [](std::shared_ptr<DeviceController>) {
                          return boost::asio::awaitable<void>{};
                      }));
              }),
              "This device doesn't offer control yet.");
    DevicesModelTestAccess::setTerminating(*model, false);
}

TEST_F(DeviceCommandsTest, ANoticeIsClearedFiveSecondsLaterUnlessReplacedOrAboutALease) {
    const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"Saved shot.png", std::nullopt, std::nullopt},
        {"Please wait", std::nullopt, "Please wait"}, // "lease" inside another word
        {"First", "Second", "Second"},
    };
    for (auto& [first, replacement, left] : cases) {
        SCOPED_TRACE(first);
        model->shown().setNotice(first);
        MainTask clearing = MainTask::start(
            harness.main.executor(),
            [this](std::stop_token stop) { return model->shown().clearNoticeSoon(stop); }, "clear");
        harness.advance(4900ms);
        EXPECT_EQ(model->shown().notice.get(), first);
        if (replacement) {
            model->shown().setNotice(*replacement);
        }
        harness.advance(100ms);
        EXPECT_EQ(model->shown().notice.get(), left);
        clearing.cancel();
        harness.settle();
    }
}

// --- Buttons, orientation, zoom, typing -------------------------------------------------------------

TEST(Orientation, RotationStepsThroughThreeOrientationsAndInferenceFollowsThePictureShape) {
    using enum ControlOrientation;
    const std::tuple<ControlOrientation, bool, ControlOrientation> steps[] = {
        {portrait, true, landscapeRight},
        {portrait, false, landscapeLeft},
        {landscapeLeft, true, portrait},
        {landscapeLeft, false, landscapeRight},
        {landscapeRight, true, landscapeLeft},
        {landscapeRight, false, portrait},
        {portraitUpsideDown, true, landscapeRight},
    };
    for (auto& [from, clockwise, to] : steps) {
        EXPECT_EQ(DeviceCommands::rotated(from, clockwise), to) << rawValue(from) << clockwise;
    }
    const std::tuple<bool, std::optional<ControlOrientation>, ControlOrientation> inferred[] = {
        {true, landscapeRight, landscapeRight}, {true, portrait, landscapeLeft},
        {true, std::nullopt, landscapeLeft},    {false, portraitUpsideDown, portraitUpsideDown},
        {false, landscapeLeft, portrait},       {false, std::nullopt, portrait},
    };
    for (auto& [wide, reported, result] : inferred) {
        EXPECT_EQ(DeviceCommands::inferOrientation(wide, reported), result);
    }
}

TEST_F(DeviceCommandsTest, ACommandedOrientationHoldsForOneAndAHalfSecondsThenThePictureWins) {
    auto controller = std::make_shared<FakeController>();
    auto backend = showLive<FakeSimulatorBackend>(simulatorRow("A", "iPhone 16"), controller);
    model->shown().setPictureSize({1170, 2532});
    model->commands().rotate(true);
    harness.settle();
    EXPECT_EQ(controller->calls, std::vector<std::string>{"orientation landscapeRight"});
    harness.advance(1499ms);
    EXPECT_EQ(model->commands().currentOrientation(), ControlOrientation::landscapeRight)
        << "the picture may not have turned";
    harness.advance(1ms);
    EXPECT_EQ(model->commands().currentOrientation(), ControlOrientation::portrait);
    backend->orientation = ControlOrientation::portraitUpsideDown;
    EXPECT_EQ(model->commands().currentOrientation(), ControlOrientation::portraitUpsideDown)
        << "the simulator's own report agrees with the tall picture";
    model->shown().setPictureSize({0, 0});
    backend->orientation = std::nullopt;
    EXPECT_EQ(model->commands().currentOrientation(), ControlOrientation::portrait)
        << "a zero size counts as tall";

    controller->declared = {{"device_orientation", "Fixed upright."}};
    model->commands().setOrientation(ControlOrientation::landscapeLeft);
    harness.settle();
    EXPECT_EQ(controller->calls.size(), 1u) << "a reason known beforehand drops the command silently";
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);
}

TEST_F(DeviceCommandsTest, ZoomStaysWithinItsBoundsAndIsStoredEveryTime) {
    const std::tuple<double, double, double> cases[] = {
        {780, 1.1, 858}, {1300, 1.1, 1400}, {1400, 1.1, 1400}, {430, 1 / 1.1, 420}, {420, 0.5, 420},
    };
    for (auto& [from, factor, to] : cases) {
        harness.settings.setValue(ShownDeviceModel::longEdgeKey, from);
        DevicesModel fresh(harness.main, harness.settings, harness.services(), harness.clock);
        int refits = 0;
        fresh.shown().setFollower([&](bool animated) { refits += animated ? 1 : 0; });
        fresh.shown().zoom(factor);
        EXPECT_DOUBLE_EQ(fresh.shown().phoneLongEdge.get(), to);
        EXPECT_DOUBLE_EQ(harness.settings.number(ShownDeviceModel::longEdgeKey).value_or(0), to);
        EXPECT_EQ(refits, 1);
    }
}

TEST_F(DeviceCommandsTest, ButtonsGoToTheKeyWindowsDeviceAndTheInspectorHearsOnlyOfTheSelectedOne) {
    DeviceTarget shown = simulatorRow("A", "iPhone 16");
    DeviceTarget window = simulatorRow("B", "iPhone 16e");
    auto stage = showLive(shown, nullptr);
    auto popped = live(window, nullptr);
    EXPECT_TRUE(model->commands().canPress(HardwareButton::lock));
    EXPECT_FALSE(model->commands().canPress(HardwareButton::back)) << "a simulator has no back button";
    PoppedOut out;
    out.ids = {window.id};
    out.key = window.id;
    model->windows().setPoppedOut(out);
    auto button = HardwareButton::volumeUp;
    model->commands().press(button);
    EXPECT_EQ(popped->presses, std::vector<HardwareButton>{button});
    EXPECT_TRUE(stage->presses.empty());
    EXPECT_EQ(inspector->screenChanges, 0);
    out.key.reset();
    model->windows().setPoppedOut(out);
    model->commands().press(button);
    EXPECT_EQ(stage->presses, std::vector<HardwareButton>{button});
    EXPECT_EQ(inspector->screenChanges, 1);
    model->commands().press(button, "sim:gone");
    EXPECT_EQ(inspector->screenChanges, 1) << "no session, not selected: nothing at all";
}

TEST_F(DeviceCommandsTest, PasteAsTypingTypesTheWholeTextOnceAndNothingWithoutText) {
    auto controller = std::make_shared<FakeController>();
    showLive(simulatorRow("A", "iPhone 16"), controller);
    for (std::optional<std::string> empty : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        pasteboard->content = empty;
        model->commands().pasteAsTyping();
        harness.settle();
    }
    EXPECT_TRUE(controller->calls.empty());
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);
    pasteboard->content = "two\nlines";
    model->commands().pasteAsTyping();
    harness.settle();
    EXPECT_EQ(controller->calls, std::vector<std::string>{"type two\nlines"});
    EXPECT_EQ(harness.run(model->commands().currentScreenshot()).width, 2);
    model->shown().setSelectedID(std::nullopt);
    EXPECT_EQ(failureOf([&] { harness.run(model->commands().currentScreenshot()); }),
              "No device is connected.");
}

// --- The device in front: popped-out windows ---------------------------------------------------

TEST_F(DeviceCommandsTest, APoppedOutKeyWindowRotatesItsOwnDeviceUnlessItRefused) {
    auto stageController = std::make_shared<FakeController>();
    auto windowController = std::make_shared<FakeController>();
    showLive(simulatorRow("A", "iPhone 16"), stageController);
    auto popped = live(simulatorRow("B", "iPhone 16e"), windowController);
    popped->surfaceValue->size = PictureSize{1170, 2532};
    PoppedOut out;
    out.ids = {"sim:B"};
    out.key = "sim:A";
    model->windows().setPoppedOut(out);
    EXPECT_EQ(model->commands().poppedOutKeyID(), std::nullopt) << "the key window shows the selected device";
    out.key = "sim:B";
    model->windows().setPoppedOut(out);
    EXPECT_EQ(model->commands().poppedOutKeyID(), "sim:B");
    windowController->declared = {{"device_orientation", "Fixed upright."}};
    EXPECT_FALSE(model->commands().canRotate()) << "the window's own controller says no";
    model->commands().rotate(false);
    harness.settle();
    EXPECT_TRUE(windowController->calls.empty());
    windowController->declared.clear();
    EXPECT_TRUE(model->commands().canRotate());

    windowController->failure = refusal("This one stays upright.");
    model->commands().rotate(false);
    harness.settle();
    EXPECT_EQ(windowController->calls, std::vector<std::string>{"orientation landscapeLeft"});
    EXPECT_TRUE(stageController->calls.empty());
    EXPECT_EQ(model->shown().notice.get(), "This one stays upright.");
    EXPECT_EQ(model->commands().orientations.get().at("sim:B"), ControlOrientation::landscapeLeft);
    EXPECT_FALSE(model->commands().canRotate());
    model->commands().rotate(false);
    harness.settle();
    EXPECT_EQ(windowController->calls.size(), 1u);

    harness.advance(1500ms);
    EXPECT_EQ(model->commands().windowOrientation("sim:B"), ControlOrientation::portrait)
        << "the tall picture wins";
}

TEST_F(DeviceCommandsTest, OnlySimulatorsShapedLikePhonesOrTabletsShake) {
    const std::tuple<DeviceTarget, bool, bool> cases[] = {
        {simulatorRow("P", "iPhone 16"), true, true},
        {simulatorRow("T", "iPad", DeviceAvailability::ready(), AppleDeviceFamily::iPad), true, true},
        {simulatorRow("W", "Watch", DeviceAvailability::ready(), AppleDeviceFamily::watch), true, false},
        {simulatorRow("V", "TV", DeviceAvailability::ready(), AppleDeviceFamily::appleTV), true, false},
        {emulatorRow("Pixel", "emulator-5554"), false, false},
    };
    for (auto& [row, simulatorBackend, shakes] : cases) {
        SCOPED_TRACE(row.id);
        std::shared_ptr<FakeBackend> backend;
        if (simulatorBackend) {
            backend = showLive<FakeSimulatorBackend>(row, nullptr);
        } else {
            backend = showLive<FakeAndroidBackend>(row, nullptr);
        }
        EXPECT_EQ(model->commands().canShake(), shakes);
        model->commands().shake();
        if (auto simulator = std::dynamic_pointer_cast<FakeSimulatorBackend>(backend)) {
            EXPECT_EQ(simulator->shakes, shakes ? 1 : 0);
        }
    }

    // The key window's device is the one to shake even without a live session: then nothing shakes,
    // not the phone on the stage either.
    auto phone = showLive<FakeSimulatorBackend>(simulatorRow("Q", "iPhone 16"), nullptr);
    PoppedOut out;
    out.ids = {"sim:Gone"};
    out.key = "sim:Gone";
    model->windows().setPoppedOut(out);
    EXPECT_EQ(model->commands().poppedOutKeyID(), std::nullopt);
    EXPECT_FALSE(model->commands().canShake());
    model->commands().shake();
    EXPECT_EQ(phone->shakes, 0);
}

TEST_F(DeviceCommandsTest, InspectionStartsOnlyWhereThePanelCanShowAndAlwaysStops) {
    showLive(simulatorRow("A", "iPhone 16"), std::make_shared<FakeController>());
    panes->showsDeveloperTools.set(false);
    model->commands().toggleInspect();
    EXPECT_EQ(inspector->starts, 0) << "the panel is not offered without developer mode";
    panes->showsDeveloperTools.set(true);
    model->commands().toggleInspect();
    EXPECT_EQ(inspector->starts, 1);
    EXPECT_TRUE(panes->isOpen(ToolPanel::inspector));
    model->shown().setPhase(ConnectionPhase::lost("gone"));
    model->commands().toggleInspect();
    EXPECT_FALSE(inspector->isInspecting.get()) << "stopping needs no support";
    model->commands().toggleInspect();
    EXPECT_EQ(inspector->starts, 1);
}

// --- Open URL and install ------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, TypedAddressesAreTrimmedReadAndOpenedOnTheShownDevice) {
    auto controller = std::make_shared<FakeController>();
    showLive(simulatorRow("A", "iPhone 16"), controller);
    const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"  example.com/docs \n", "open https://example.com/docs", "Opened example.com/docs"},
        {"myapp://item/7", "open myapp://item/7", "Opened myapp://item/7"},
        {"localhost:8080", "open https://localhost:8080", "Opened localhost:8080"},
        {"tel:12345", std::nullopt, "That doesn't look like a URL."},
        {"two words.com", std::nullopt, "That doesn't look like a URL."},
        {"   ", std::nullopt, std::nullopt},
    };
    for (auto& [typed, call, notice] : cases) {
        SCOPED_TRACE(typed);
        controller->calls.clear();
        model->shown().setNotice(std::nullopt);
        model->shown().setShowsURLEntry(true);
        model->install().openURL(typed);
        harness.settle();
        EXPECT_FALSE(model->shown().showsURLEntry.get());
        EXPECT_EQ(controller->calls, call ? std::vector<std::string>{*call} : std::vector<std::string>{});
        EXPECT_EQ(model->shown().notice.get(), notice);
    }
    controller->declared = {{"device_open_url", "No browser on this device."}};
    controller->failure = refusal("No browser on this device.");
    model->install().openURL("example.com");
    harness.settle();
    EXPECT_EQ(model->shown().notice.get(), "No browser on this device.");
}

// Its listings come from a stand-in service: every device lists no apps.
struct RecordingApps : AppsTool {
    RecordingApps()
        : AppsTool(Clock::live(), std::make_shared<appstest::FakeAppsService>(),
                   std::make_shared<appstest::FakeIconService>()) { }
    std::vector<std::string> installed;
    std::vector<std::optional<std::string>> shownWhileInstalling;
    std::set<std::string> failing;
    DevicesModel* model = nullptr;
    Work install(std::filesystem::path file, ManagedPlatform) override {
        return [this, file](std::stop_token) -> boost::asio::awaitable<void> {
            installed.push_back(file.filename().string());
            shownWhileInstalling.push_back(model->install().installingFile.get());
            if (failing.contains(file.filename().string())) {
                throw BackendFailure::unavailable("The package is damaged.");
            }
            co_return;
        };
    }
};

// The open dialog answers the file the test names.
struct ChosenFiles : FilePicker {
    std::optional<std::filesystem::path> answer;
    boost::asio::awaitable<std::optional<std::filesystem::path>> chooseToOpen(FileOpenRequest) override {
        co_return answer;
    }
};

TEST_F(DeviceCommandsTest, DropsInstallTheFilesThePlatformTakesInDropOrder) {
    auto apps = std::make_shared<RecordingApps>();
    auto services = harness.services();
    services.apps = apps;
    harness.model = std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
    model = harness.model.get();
    apps->model = model;
    // As the model's refresh loop does once it runs: the shown devices are held.
    apps->holdsLease = [](const ManagedPlatform&) { return true; };
    using Files = std::vector<std::filesystem::path>;
    struct Case {
        DeviceTarget row;
        Files dropped;
        bool accepted;
        std::vector<std::string> installed;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {phoneRow("R5"),
         {"/d/one.apk", "/d/Demo.app/", "/d/two.apk"},
         true,
         {"one.apk", "two.apk"},
         "Installed two.apk"},
        {simulatorRow("A", "iPhone 16"), {"/d/Demo.zip"}, false, {}, "Drop an .app to install it."},
        {simulatorRow("B", "iPhone 16"), {"/d/Demo.app/"}, true, {"Demo.app"}, "Installed Demo.app"},
        {iPhoneRow("U1"), {"/d/Demo.IPA"}, false, {}, "Drop an .app or .ipa to install it."},
        {iPhoneRow("U2"), {"/d/bad.ipa", "/d/Demo.app"}, true, {"bad.ipa", "Demo.app"}, "Installed Demo.app"},
    };
    apps->failing = {"bad.ipa"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.row.id);
        apps->installed.clear();
        apps->shownWhileInstalling.clear();
        model->shown().setNotice(std::nullopt);
        showLive(c.row, nullptr);
        EXPECT_EQ(model->install().install(c.dropped), c.accepted);
        harness.settle();
        EXPECT_EQ(apps->installed, c.installed);
        EXPECT_EQ(model->shown().notice.get(), c.notice);
        EXPECT_EQ(model->install().installingFile.get(), std::nullopt);
        for (std::size_t i = 0; i < apps->installed.size(); ++i) {
            EXPECT_EQ(apps->shownWhileInstalling[i], apps->installed[i]);
        }
    }

    // A failure stays the outcome when the apps card lists the device again after the install.
    showLive(phoneRow("R7"), nullptr);
    harness.run(apps->load(ManagedPlatform::android("R7")));
    model->shown().setNotice(std::nullopt);
    apps->failing = {"bad.apk"};
    EXPECT_TRUE(model->install().install({"/d/bad.apk"}));
    harness.settle();
    EXPECT_EQ(model->shown().notice.get(), "The package is damaged.");
    EXPECT_EQ(apps->error.get(), "The package is damaged.") << "the card's line still says it";

    // A file chosen in the open dialog shows installing and says how it went, as a drop does.
    auto picker = std::make_shared<ChosenFiles>();
    apps->picker = picker;
    for (const char* chosen : {"bad.apk", "good.apk"}) {
        SCOPED_TRACE(chosen);
        apps->installed.clear();
        apps->shownWhileInstalling.clear();
        model->shown().setNotice(std::nullopt);
        picker->answer = std::filesystem::path("/d") / chosen;
        model->install().chooseAppToInstall();
        harness.settle();
        EXPECT_EQ(apps->installed, std::vector<std::string>{chosen});
        EXPECT_EQ(apps->shownWhileInstalling, (std::vector<std::optional<std::string>>{chosen}));
        EXPECT_EQ(model->install().installingFile.get(), std::nullopt);
        EXPECT_EQ(model->shown().notice.get(), std::string(chosen) == "bad.apk"
                                                   ? std::string("The package is damaged.")
                                                   : std::string("Installed good.apk"));
    }

    panes->showsDeveloperTools.set(false);
    EXPECT_FALSE(model->install().install({"/d/one.apk"})) << "installs are off without developer mode";
    panes->showsDeveloperTools.set(true);
    model->shown().setPhase(ConnectionPhase::lost("gone"));
    model->shown().setNotice(std::nullopt);
    EXPECT_FALSE(model->install().install({"/d/one.apk"}));
    EXPECT_EQ(model->shown().notice.get(), std::nullopt) << "refused silently";
}

// --- Hidden devices, sizing, system gestures, reconnect -------------------------------------------

TEST_F(DeviceCommandsTest, SystemGesturesFollowTheKindTableAndNeedAUtilityController) {
    const std::tuple<DeviceTarget, std::string, bool> cases[] = {
        {simulatorRow("A", "iPhone 16"), "spotlight", true},
        {simulatorRow("B", "iPhone 16"), "go_home", true},
        {emulatorRow("Pixel", "emulator-5554"), "spotlight", false},
        {emulatorRow("Tablet", "emulator-5556"), "notification_center", true},
        {phoneRow("R5"), "spotlight", false},
        {phoneRow("R6"), "app_switcher", true},
        {iPhoneRow("U1"), "go_home", false},
        {simulatorRow("C", "iPhone 16"), "shake_it", false},
    };
    for (auto& [row, gesture, offered] : cases) {
        SCOPED_TRACE(row.id + " " + gesture);
        auto controller = std::make_shared<FakeController>();
        showLive(row, controller);
        EXPECT_EQ(model->commands().canPerformSystemGesture(gesture), offered);
        model->commands().performSystemGesture(gesture);
        harness.settle();
        EXPECT_EQ(controller->calls, offered ? std::vector<std::string>{"device_system_gesture " + gesture}
                                             : std::vector<std::string>{});
    }
    showLive(simulatorRow("D", "iPhone 16"), nullptr);
    EXPECT_FALSE(model->commands().canPerformSystemGesture("go_home")) << "no controller";
}

TEST_F(DeviceCommandsTest, ReconnectIsOfferedOnlyWithTheDevicesOwnReconnectAndFailuresBecomeTheNotice) {
    auto controller = std::make_shared<FakeController>();
    showLive(phoneRow("R5"), controller);
    EXPECT_FALSE(model->commands().canReconnect());
    model->commands().reconnectCurrent();
    controller->utilities = {"device_reconnect"};
    EXPECT_TRUE(model->commands().canReconnect());
    controller->failure = std::make_exception_ptr(ControlError::timedOut("The phone did not answer."));
    model->commands().reconnectCurrent();
    harness.settle();
    EXPECT_EQ(controller->calls, std::vector<std::string>{"device_reconnect"});
    EXPECT_EQ(model->shown().notice.get(), "The phone did not answer.");
}

} // namespace
} // namespace obrisk
