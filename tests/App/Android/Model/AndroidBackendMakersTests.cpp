// The app model makes its Android backends with the app's makers: the testbed Android device over
// the real debug bridge becomes a live session through the on-device agent; the grpc++ stand-in
// emulator is mirrored through its controller service (its bridge side is the testbed device); an
// emulator whose controller cannot serve it is mirrored through the agent instead; and a kind
// without a maker fails with a sentence the person can read.

#include "AndroidTestbedBridge.h"
#include "App/Model/ModelHarness.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Emulator/EmulatorBackend.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Android/Stream/AndroidAgentBackend.h"
#include "MovieProbe.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

struct AndroidModelTestbed : ::testing::Test {
    testbed::AdbdHarness device{"TBMDL" + std::to_string(::getpid())};
    ModelHarness harness;
    PrivateFolder movies{"android-movies"};
    AdbRoutes routes;
    DevicesModel* model = nullptr;
    const DeviceTarget emulatorRow =
        DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, test::testbedEmulatorSerial, "Pixel 8",
                           "Running", DeviceAvailability::ready());

    void SetUp() override {
        test::writeTestbedBridge(device, harness.fake.adb);
        DevicesModelServices services = harness.services();
        services.moviesFolder = movies.path();
        AndroidBackendOptions options =
            test::testbedAndroidOptions(harness.main, harness.tools, routes, harness.log);
        // The stand-in emulator and the agent are sanitised children, which a loaded machine can
        // keep from drawing a frame for far longer than a device takes (8 s for a first frame, 3 s
        // for a reconnect's). What these tests check is the wiring: a first frame gets this test's
        // own bound.
        options.firstFrameLimit = std::chrono::minutes(2);
        installAndroidBackends(services, std::move(options));
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
    }

    void TearDown() override {
        for (const auto& id : std::vector<std::string>{"android:" + device.serial(), emulatorRow.id}) {
            if (model->sessions().live().contains(id)) {
                await(harness.main, model->teardown().disconnect(id), 120s);
            }
        }
    }

    std::shared_ptr<DeviceBackend> backend(const std::string& id) const {
        auto session = model->sessions().live().find(id);
        return session == model->sessions().live().end() ? nullptr : session->second.backend;
    }
    // Selects the device as a person does and waits for its live session (or its failure).
    std::shared_ptr<DeviceBackend> open(const DeviceTarget& target) {
        model->selection().select(target);
        auto failed = [&] {
            auto events = harness.log->events();
            return std::any_of(events.begin(), events.end(), [&](const std::string& line) {
                return line.starts_with(target.name + " failed: ");
            });
        };
        EXPECT_TRUE(
            harness.runUntil([&] { return (backend(target.id) && !model->isBusy()) || failed(); }, 180s));
        EXPECT_FALSE(failed()) << ::testing::PrintToString(harness.log->events());
        return backend(target.id);
    }
    // Starts recording the shown device, runs `change` and waits until `frames` more frames have
    // reached it; gives the recording's file.
    std::filesystem::path record(const std::string& id, long long frames, const std::function<void()>& change,
                                 bool storesSamples) {
        model->capture().toggleRecording();
        EXPECT_TRUE(harness.runUntil(
            [&] {
                return model->capture().tool().isRecording(id) && model->capture().tool().changing.empty();
            },
            60s));
        auto recording = model->capture().tool().recording(id);
        if (!recording) {
            ADD_FAILURE() << "not recording: " << model->shown().notice.get().value_or("no notice");
            return {};
        }
        auto received = [&] { return backend(id)->streamStatus().frames.value_or(0); };
        // A movie of a stream's own samples begins at a key frame: its file holds something once one
        // has come. The frame the change sends may come before the key frame the start asked for.
        auto begun = [&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(recording->file, error);
            return !storesSamples || (!error && size > 0);
        };
        const long long before = received();
        change();
        EXPECT_TRUE(harness.runUntil([&] { return received() >= before + frames && begun(); }, 120s));
        return recording->file;
    }
    bool logged(const std::string& line) const {
        auto events = harness.log->events();
        return std::find(events.begin(), events.end(), line) != events.end();
    }
    std::string onPhone(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command}).out;
    }
    // What a session leaves on the phone: agents, forwards, session folders.
    void expectNothingLeft() {
        EXPECT_EQ(onPhone("pgrep -f -- --sid="), "");
        EXPECT_EQ(device.adb({"forward", "--list"}).out.find("obrisk_"), std::string::npos);
        EXPECT_EQ(onPhone("ls -d /data/local/tmp/obrisk-*"), "");
    }
};

// The phone is listed by the model's inventory over the bridge, made into a live session through the
// agent (its route chosen: the testbed device is reached over the network), reports its link to the
// model, gives agents a controller that shows the phone's picture, and its disconnect confirms that
// nothing is left on the phone.
TEST_F(AndroidModelTestbed, ThePhoneBecomesALiveSessionThroughTheAgent) {
    harness.run(model->inventory().refresh());
    const std::string id = "android:" + device.serial();
    auto rows = model->inventory().targets.get();
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const DeviceTarget& target) { return target.id == id; });
    ASSERT_NE(row, rows.end());
    ASSERT_EQ(row->kind, DeviceKind::androidPhone);

    auto phone = std::dynamic_pointer_cast<AndroidAgentBackend>(open(*row));
    ASSERT_TRUE(phone);
    EXPECT_TRUE(phone->ready());
    EXPECT_EQ(phone->linkName(), "Wi-Fi");
    EXPECT_EQ(routes.route(device.serial()), (AdbRoutes::Route{device.token(), AdbLink::wifi}));
    EXPECT_TRUE(model->sessions().links.get().contains(id)) << "the phone's link reaches the model";
    EXPECT_TRUE(logged(row->name + " connection: " + std::string(AndroidSessionTexts::live)));

    std::shared_ptr<DeviceController> agent = phone->controller();
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->kind(), ControlDeviceKind::androidPhone);
    ControlImage shot = await(harness.main, agent->screenshot(ControlImageFormat::png, std::nullopt), 60s);
    EXPECT_NEAR(shot.height, 1920, 2) << "the phone's own picture";

    await(harness.main, model->teardown().disconnect(id), 120s);
    EXPECT_FALSE(model->sessions().live().contains(id));
    EXPECT_TRUE(logged(row->name + " connection: Stopped: teardown confirmed."));
    expectNothingLeft();
}

// An announced emulator with a display is mirrored by the emulator backend: live on the stand-in's
// first frame, no link of its own in the model, and agents' restart of the mirror goes through the
// controller's reconnect utility to the backend's reconnect.
TEST_F(AndroidModelTestbed, AnAnnouncedEmulatorIsMirroredThroughItsControllerService) {
    test::ServerProcess emulator({"--interval-us", "50000"});
    writeFile(harness.fake.discovery / "pid_1.ini",
              "port.serial=5554\ngrpc.port=" + std::to_string(emulator.port()) + "\n");
    ASSERT_TRUE(
        model->inventory().publishVirtualInventory({emulatorRow}, DeviceKind::emulator, std::nullopt));

    auto mirror = std::dynamic_pointer_cast<EmulatorBackend>(open(emulatorRow));
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->panel(), std::pair(1080, 2400));
    EXPECT_FALSE(model->sessions().links.get().contains(emulatorRow.id))
        << "only the agent's stream reports a link";
    EXPECT_TRUE(logged("Pixel 8 connection: live: fresh frame received"));

    std::shared_ptr<DeviceController> agent = mirror->controller();
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->kind(), ControlDeviceKind::emulator);
    auto utilities = std::dynamic_pointer_cast<DeviceUtilityController>(agent);
    ASSERT_TRUE(utilities);
    JSONValue reply = await(harness.main, utilities->utility("device_reconnect", {}), 60s);
    EXPECT_EQ(reply.encoded(), R"({"completed":true,"reconnected":true})");
    // On a loaded machine the first reopening may see no frame in time; the backend's own retry
    // then brings the picture back on a later attempt.
    auto events = harness.log->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& line) {
        return line.starts_with("Pixel 8 connection: live: fresh frame after reconnect ");
    }));

    await(harness.main, model->teardown().disconnect(emulatorRow.id), 120s);
    EXPECT_TRUE(logged("Pixel 8 connection: stopped: teardown confirmed"));
    expectNothingLeft();
}

// An emulator the controller service cannot serve (none announced, or one without a display) gets
// the agent's backend of the emulator kind; the first case goes live through the agent on the
// emulator's bridge side.
TEST_F(AndroidModelTestbed, AnEmulatorItsControllerCannotServeIsMirroredThroughTheAgent) {
    {
        test::ServerProcess blind({"--panel", "0x0"});
        writeFile(harness.fake.discovery / "pid_1.ini",
                  "port.serial=5554\ngrpc.port=" + std::to_string(blind.port()) + "\n");
        auto made = harness.run(model->connector().makeBackend(emulatorRow));
        auto agentBackend = std::dynamic_pointer_cast<AndroidAgentBackend>(made);
        ASSERT_TRUE(agentBackend) << "no display";
        EXPECT_EQ(agentBackend->deviceKind(), DeviceKind::emulator);
        std::filesystem::remove(harness.fake.discovery / "pid_1.ini");
    }

    ASSERT_TRUE(
        model->inventory().publishVirtualInventory({emulatorRow}, DeviceKind::emulator, std::nullopt));
    auto agentBackend = std::dynamic_pointer_cast<AndroidAgentBackend>(open(emulatorRow));
    ASSERT_TRUE(agentBackend) << "nothing announced";
    EXPECT_EQ(agentBackend->deviceKind(), DeviceKind::emulator);
    EXPECT_TRUE(agentBackend->ready());
    EXPECT_EQ(agentBackend->linkName(), std::nullopt) << "an emulator has no route to choose";
    EXPECT_TRUE(model->sessions().links.get().contains(emulatorRow.id))
        << "the agent's stream reports its link";
    ASSERT_TRUE(agentBackend->controller());
    EXPECT_EQ(agentBackend->controller()->kind(), ControlDeviceKind::emulator);

    await(harness.main, model->teardown().disconnect(emulatorRow.id), 120s);
    EXPECT_TRUE(logged("Pixel 8 connection: Stopped: teardown confirmed."));
    expectNothingLeft();
}

// A recording still running when its device disconnects is saved: the backend's teardown has
// suspended the controller's calls by then, and the recording is stopped all the same once the calls
// under way have drained. On the phone through the agent (its compressed stream stored as it comes)
// and on the stand-in emulator (its pictures encoded).
TEST_F(AndroidModelTestbed, ARecordingRunningAtTheDisconnectIsSaved) {
    test::ServerProcess emulator({"--interval-us", "50000"});
    writeFile(harness.fake.discovery / "pid_1.ini",
              "port.serial=5554\ngrpc.port=" + std::to_string(emulator.port()) + "\n");
    harness.run(model->inventory().refresh());
    ASSERT_TRUE(
        model->inventory().publishVirtualInventory({emulatorRow}, DeviceKind::emulator, std::nullopt));
    const std::string phoneID = "android:" + device.serial();
    auto phone = model->inventory().target(phoneID);
    ASSERT_TRUE(phone);

    struct Case {
        DeviceTarget target;
        long long frames;
        std::function<void()> change;
        bool storesSamples; // the phone's movie holds its agent's samples as they came
    };
    // The phone's agent sends a picture when its screen changes (an app is opened on it), and the key
    // frame the recording asked for with it or with the repeat after it. The stand-in emulator streams
    // all the time.
    const std::vector<Case> cases{
        {*phone, 1, [this] { onPhone("am start -n com.android.settings/.Settings"); }, true},
        {emulatorRow, 10, [] {}, false},
    };
    for (const auto& [target, frames, change, storesSamples] : cases) {
        SCOPED_TRACE(target.id);
        ASSERT_TRUE(open(target));
        std::filesystem::path file = record(target.id, frames, change, storesSamples);
        ASSERT_FALSE(file.empty());
        await(harness.main, model->teardown().disconnect(target.id), 120s);
        EXPECT_EQ(model->shown().notice.get(), "Saved " + file.filename().string());
        EXPECT_FALSE(model->capture().tool().isRecording(target.id));
        EXPECT_FALSE(model->sessions().live().contains(target.id));
        MovieProbe movie = MovieProbe::read(file);
        EXPECT_EQ(movie.codec, "h264");
        EXPECT_GT(movie.frames, 0);
    }
}

// A build without a kind's maker refuses that kind's devices with a sentence, whichever maker is
// missing; an emulator whose own maker makes nothing needs the agent's.
TEST(AndroidBackendMakers, AKindWithoutAMakerFailsClearly) {
    const DeviceTarget phone = DeviceTarget::make("android:R5CT", DeviceKind::androidPhone, "R5CT", "Pixel 9",
                                                  "USB", DeviceAvailability::ready());
    const DeviceTarget emulator = DeviceTarget::make("avd:Pixel_8", DeviceKind::emulator, "emulator-5554",
                                                     "Pixel 8", "Running", DeviceAvailability::ready());
    struct Case {
        DeviceTarget target;
        bool emulatorMaker;
        std::string text;
    };
    const std::vector<Case> cases{
        {phone, false, "Android phones can't be shown in this build."},
        {emulator, false, "Android emulators can't be shown in this build."},
        {emulator, true, "Android emulators can't be shown in this build."},
    };
    for (const auto& [target, emulatorMaker, text] : cases) {
        ModelHarness harness;
        DevicesModelServices services = harness.services();
        services.backends.androidAgent = nullptr;
        if (!emulatorMaker) {
            services.backends.emulator = nullptr;
        }
        DevicesModel model(harness.main, harness.settings, services, harness.clock);
        try {
            harness.run(model.connector().makeBackend(target));
            ADD_FAILURE() << target.id << " was made";
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.message(), text) << target.id;
        }
    }
}

} // namespace
} // namespace obrisk
