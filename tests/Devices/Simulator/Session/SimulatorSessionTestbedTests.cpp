#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Web/ModelDirectory.h"
#include "App/Web/WebVideoEncoder.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Platform/Simulator/TestbedClient.h"

#include "App/Model/SimulatorTestbedModel.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

// The app model with the app's own simulator backend over a whole testbed device: the daemon, its
// shared screen, and the simctl stand-in as the model's xcrun.
struct SimulatorSessionTestbed : ::testing::Test, SimulatorTestbedModel {
    SimulatorSessionTestbed() : SimulatorTestbedModel("Session Phone") { }

    void SetUp() override {
        makeModel(harness.services(), {},
                  [&](SimulatorBackendServices& simulators, SimulatorController::Options& agents) {
                      simulators.preferIndigo = true; // the route another program can take over
                      readingTheScreen()(simulators, agents);
                  });
    }
    void TearDown() override { stop(); }

    std::string tool(std::vector<std::string> arguments) {
        return harness.run(harness.tools.run(harness.fake.xcrun, std::move(arguments), 30s));
    }
    std::string flag() {
        return tool(
            {"simctl", "spawn", device.udid, "notifyutil", "-g", "com.apple.coredevice.dtuhidd.active"});
    }
    std::optional<DeviceTarget> row() const {
        for (const auto& target : model->inventory().targets.get()) {
            if (target.id == id) {
                return target;
            }
        }
        return std::nullopt;
    }
    std::string frontmost() {
        SimValue front = platform.client(device.udid)->call(TestbedCalls::Frontmost{}).result;
        const SimValue* bundle = front.find("bundle");
        return bundle && bundle->asText() ? *bundle->asText() : "";
    }
    // The centre of the front app's element with that label, as a fraction of the 390 x 844 screen.
    std::optional<UnitPoint> centreOf(const std::string& label) {
        SimValue tree = platform.client(device.udid)->call(TestbedCalls::AccessibilitySnapshot{}).result;
        const SimValue* elements = tree.find("elements");
        if (!elements || !elements->asList()) {
            return std::nullopt;
        }
        for (const SimValue& element : *elements->asList()) {
            const SimValue* text = element.find("label");
            const SimValue* frame = element.find("frame");
            if (text && text->asText() && *text->asText() == label && frame && frame->asList() &&
                frame->asList()->size() == 4) {
                const auto& f = *frame->asList();
                return UnitPoint{(*f[0].asNumber() + *f[2].asNumber() / 2) / 390,
                                 (*f[1].asNumber() + *f[3].asNumber() / 2) / 844};
            }
        }
        return std::nullopt;
    }
    // The frame of the first node with that label in the tree, as fractions of the screen shown.
    static std::optional<UnitRect> frameOf(const ControlNode& root, const std::string& label) {
        if (root.label == label) {
            return root.frame;
        }
        for (const auto& child : root.children) {
            if (auto found = frameOf(child, label)) {
                return found;
            }
        }
        return std::nullopt;
    }
    // The interface orientation the session's backend last heard from the reader.
    std::optional<ControlOrientation> reported() const {
        auto simulator = std::dynamic_pointer_cast<SimulatorScreenBackend>(backend());
        return simulator ? simulator->reportedOrientation() : std::nullopt;
    }
    // Turns the device and waits for the app's new shape. The turn itself allows the app 2 s, which
    // a loaded machine may not give the reader: its time-out then says only that the shape was not
    // seen yet, so the shape is awaited as the screen's tree shows it, within a generous bound.
    bool turn(DeviceController& agent, ControlOrientation orientation) {
        try {
            harness.run(agent.setOrientation(orientation));
        } catch (const ControlError& error) {
            if (error.kind() != ControlError::Kind::timedOut) {
                ADD_FAILURE() << error.reason();
                return false;
            }
        }
        auto deadline = std::chrono::steady_clock::now() + 180s;
        while (reported() != orientation && std::chrono::steady_clock::now() < deadline) {
            // Each read of the tree notes the root's shape (those begun just after the turn are
            // passed over by design).
            tryLook(agent);
            harness.runUntil([] { return false; }, 250ms);
        }
        return reported() == orientation;
    }
    // The screen's tree, or nothing when the reader did not answer in its time (a loaded machine).
    std::optional<ControlNode> tryLook(DeviceController& agent) {
        try {
            return await(harness.main, agent.snapshot(), 120s);
        } catch (const ControlError& error) {
            if (error.kind() != ControlError::Kind::timedOut) {
                throw;
            }
        }
        return std::nullopt;
    }
    // The screen's tree, read again while a loaded machine keeps the reader past its allowance.
    ControlNode look(DeviceController& agent) {
        auto deadline = std::chrono::steady_clock::now() + 180s;
        for (;;) {
            if (std::optional<ControlNode> tree = tryLook(agent)) {
                return *tree;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the screen's tree could not be read");
            }
        }
    }
    // The home button, pressed once; whether the home screen comes to the front.
    bool goHome(DeviceController& agent) {
        harness.run(agent.press(ControlKey::home));
        return harness.runUntil([&] { return frontmost() == "com.apple.springboard"; }, 60s);
    }
    // Opens the device as a person selecting it does; the session's agent controller.
    std::shared_ptr<DeviceController> open() {
        std::optional<DeviceTarget> target = row();
        EXPECT_TRUE(target);
        if (!target) {
            return nullptr;
        }
        model->selection().select(*target);
        EXPECT_TRUE(harness.runUntil([&] { return backend() && !model->isBusy(); }, 60s));
        std::shared_ptr<DeviceController> agent = backend() ? backend()->controller() : nullptr;
        EXPECT_TRUE(agent);
        return agent;
    }
    std::shared_ptr<DeviceBackend> backend() const {
        auto session = model->sessions().live().find(id);
        return session == model->sessions().live().end() ? nullptr : session->second.backend;
    }
};

TEST_F(SimulatorSessionTestbed, AnotherProgramsHoldIsSeenAndTakenBackWithAFreshSession) {
    std::optional<DeviceTarget> target = row();
    ASSERT_TRUE(target);
    model->selection().select(*target);
    ASSERT_TRUE(harness.runUntil([&] { return backend() != nullptr; }, 60s));
    auto first = backend();
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDeviceBackend>(first));
    ASSERT_TRUE(harness.runUntil([&] { return first->surface()->videoSize().has_value(); }, 20s));
    EXPECT_EQ(first->surface()->videoSize(), (PictureSize{1170, 2532}));
    RasterImage picture = harness.run(first->screenshot());
    EXPECT_EQ(picture.width, 1170);
    EXPECT_EQ(picture.height, 2532);

    tool({"simctl", "spawn", device.udid, "notifyutil", "-s", "com.apple.coredevice.dtuhidd.active", "1"});
    model->takeBack().recheckSimulatorInput(std::nullopt);
    ASSERT_TRUE(harness.runUntil([&] { return model->takeBack().simulatorInputTakenOver(); }, 20s));

    model->takeBack().takeBackSimulatorInput(std::nullopt);
    EXPECT_FALSE(model->takeBack().simulatorInputTakenOver());
    ASSERT_TRUE(harness.runUntil([&] { return backend() && backend() != first && !model->isBusy(); }, 60s));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
    EXPECT_EQ(flag(), "com.apple.coredevice.dtuhidd.active 0\n");
    EXPECT_FALSE(std::dynamic_pointer_cast<SimulatorDeviceBackend>(first)->core().framebuffer())
        << "the old session's services were stopped";

    model->takeBack().recheckSimulatorInput(id);
    harness.settle(200ms);
    EXPECT_FALSE(model->takeBack().simulatorInputTakenOver());
}

TEST_F(SimulatorSessionTestbed, AgentsDriveTheSessionThroughItsController) {
    std::shared_ptr<DeviceController> agent = open();
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->kind(), ControlDeviceKind::simulator);
    JSONObject facts = harness.run(agent->deviceInfo());
    facts.erase("inputTakenOver"); // present once the route's first read is back
    EXPECT_EQ(JSONValue(facts).encoded(),
              R"({"engine":"CoreSimulator","model":"com.apple.CoreSimulator.SimDeviceType.iPhone-14",)"
              R"("os":"com.apple.CoreSimulator.SimRuntime.iOS-18-2","screen":{"height":2532,"width":1170}})");

    std::optional<UnitRect> icon = frameOf(look(*agent), "Settings");
    ASSERT_TRUE(icon) << "the home screen's tree lists its icons";
    EXPECT_EQ(harness.run(agent->foregroundApp()), "com.apple.springboard");
    std::optional<UnitPoint> settings = centreOf("Settings");
    ASSERT_TRUE(settings);
    EXPECT_NEAR(icon->center().x, settings->x, 0.01) << "the tree's frames are fractions of the screen";
    EXPECT_NEAR(icon->center().y, settings->y, 0.01);
    harness.run(agent->perform(ControlGesture::tap(icon->center())));
    ASSERT_TRUE(harness.runUntil([&] { return frontmost() == "com.apple.Preferences"; }, 60s))
        << "the tap opened the app under it";

    ControlImage shot = harness.run(agent->screenshot(ControlImageFormat::jpeg, 800));
    EXPECT_EQ(shot.height, 800);
    EXPECT_EQ(shot.width, 370);

    ASSERT_TRUE(goHome(*agent)) << frontmost();

    platform.client(device.udid)->call(TestbedCalls::SetPasteboard{"copied\n"});
    EXPECT_EQ(harness.run(agent->clipboard()), "copied\n");

    std::vector<ControlApp> apps = harness.run(agent->listApps());
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [](const ControlApp& app) {
        return app.id == "com.apple.mobilenotes" && app.name == "Notes" && app.isSystem;
    }));
    harness.run(agent->launch("com.apple.mobilenotes", std::vector<std::string>{}));
    EXPECT_EQ(frontmost(), "com.apple.mobilenotes");
    harness.run(agent->terminate("com.apple.mobilenotes"));
    harness.run(agent->terminate("com.apple.mobilenotes")); // no longer running: still a success
    EXPECT_EQ(frontmost(), "com.apple.springboard");

    harness.run(model->teardown().disconnect(id));
    EXPECT_TRUE(harness.loggedLine(id + " released: Teardown confirmed and device lease released"));
    try {
        harness.run(agent->perform(ControlGesture::tap({0.5, 0.5})));
        ADD_FAILURE() << "a finished controller must refuse";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "This device's session has ended.");
    }
}

// The inspector reads the live device's own tree through the model: the element under a point of the
// home screen, a pin that a new reading finds again, and the selector an agent would use.
TEST_F(SimulatorSessionTestbed, TheInspectorReadsTheLiveTreeAndKeepsItsPin) {
    std::shared_ptr<DeviceController> agent = open();
    ASSERT_TRUE(agent);
    look(*agent); // the reader started, as an agent's first look does
    auto inspector = std::make_shared<InspectorTool>(harness.main, harness.clock);
    inspector->bind(std::make_shared<ModelInspectorSource>(model->shownParts(), model->windows()));
    harness.run(inspector->load());
    ASSERT_TRUE(inspector->root()) << inspector->message.get().value_or("");
    EXPECT_FALSE(inspector->rows.get().empty());
    std::optional<UnitPoint> settings = centreOf("Settings");
    ASSERT_TRUE(settings);
    inspector->pin(*settings);
    ASSERT_TRUE(inspector->pinned.get());
    std::string selector = InspectorTree::selectorJSON(*inspector->pinned.get(), *inspector->root());
    EXPECT_NE(selector.find("Settings"), std::string::npos) << selector;

    harness.run(inspector->load());
    ASSERT_TRUE(inspector->pinned.get()) << "the pin is found again in the new reading";
    EXPECT_EQ(InspectorTree::selectorJSON(*inspector->pinned.get(), *inspector->root()), selector);
    inspector->setSearch("settings");
    EXPECT_FALSE(inspector->rows.get().empty());
}

TEST_F(SimulatorSessionTestbed, TapsLandWhereTheTreeSaysInEveryOrientation) {
    std::shared_ptr<DeviceController> agent = open();
    ASSERT_TRUE(agent);
    look(*agent); // the reader started, as an agent's first look does
    for (ControlOrientation orientation :
         {ControlOrientation::landscapeLeft, ControlOrientation::portraitUpsideDown,
          ControlOrientation::landscapeRight, ControlOrientation::portrait}) {
        SCOPED_TRACE(rawValue(orientation));
        ASSERT_TRUE(turn(*agent, orientation));
        std::optional<UnitRect> icon = frameOf(look(*agent), "Settings");
        ASSERT_TRUE(icon);
        harness.run(agent->perform(ControlGesture::tap(icon->center())));
        ASSERT_TRUE(harness.runUntil([&] { return frontmost() == "com.apple.Preferences"; }, 60s))
            << "the tap opened the app under it";
        // Back to the home screen by ending the app: a turn, a look and a tap can all come within
        // the phone's double press of the last round's home press, which would open the switcher.
        harness.run(agent->terminate("com.apple.Preferences"));
        ASSERT_TRUE(harness.runUntil([&] { return frontmost() == "com.apple.springboard"; }, 60s))
            << frontmost();
    }
}

TEST_F(SimulatorSessionTestbed, TheFramesTextIsReadUpright) {
    std::shared_ptr<DeviceController> agent = open();
    ASSERT_TRUE(agent);
    ControlOCROptions accurate;
    accurate.accurate = true;
    // Recognition of a full-size frame takes long on a loaded machine with sanitizers.
    ControlOCRResult text = await(harness.main, agent->readText(accurate), 300s);
    EXPECT_NE(text.text().find("Settings"), std::string::npos) << text.text();
    EXPECT_TRUE(text.frameID.ends_with(":portrait")) << text.frameID;
    EXPECT_TRUE(harness.run(agent->frameIdentity()).value_or("").ends_with(":portrait"));

    // The panel keeps its portrait layout; the words are read turned upright.
    ASSERT_TRUE(turn(*agent, ControlOrientation::landscapeLeft));
    ControlOCRResult turned = await(harness.main, agent->readText(accurate), 300s);
    EXPECT_NE(turned.text().find("Settings"), std::string::npos) << turned.text();
    EXPECT_TRUE(turned.frameID.ends_with(":landscapeLeft")) << turned.frameID;
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

TEST_F(SimulatorSessionTestbed, TheBrowserViewerTapsTheScreenSurfaceAndEncodesIt) {
    std::shared_ptr<DeviceController> agent = open();
    ASSERT_TRUE(agent);
    ModelDirectory directory([this] {
        return std::optional(ModelDirectory::Parts{model->inventory(), model->sessions()});
    });
    std::vector<WebDevice> offered = directory.devices();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].id, id);

    // The simulator pushes its shared screen surface: the viewer reads it without a copy.
    std::unique_ptr<WebFrameSource> source = directory.frameSource(id);
    ASSERT_TRUE(dynamic_cast<FeedTap*>(source.get()));
    std::optional<WebFrame> frame = source->next({});
    ASSERT_TRUE(frame);
    auto pixels = *frame;
    EXPECT_EQ(std::make_pair(pixels->width(), pixels->height()),
              std::make_pair(std::size_t{1170}, std::size_t{2532}));
    WebVideoEncoder encoder(WebCodec::h264);
    WebVideoEncoder::Output out = encoder.encode(*pixels);
    EXPECT_TRUE(out.isKey);
    EXPECT_EQ(std::make_pair(out.width, out.height), std::make_pair(1170, 2532));

    // Opening an app redraws the screen, and the tap hands out the new picture.
    std::optional<UnitRect> icon = frameOf(look(*agent), "Settings");
    ASSERT_TRUE(icon);
    harness.run(agent->perform(ControlGesture::tap(icon->center())));
    ASSERT_TRUE(harness.runUntil([&] { return frontmost() == "com.apple.Preferences"; }, 60s));
    EXPECT_TRUE(harness.runUntil([&] { return source->next({}).has_value(); }, 10s));
    EXPECT_FALSE(encoder.encode(*pixels).isKey) << "the same surface, a delta frame";
}

} // namespace
} // namespace obrisk
