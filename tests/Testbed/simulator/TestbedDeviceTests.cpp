#include "BoundedWait.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Actor.h"
#include "TestbedBoot.h"
#include "TestbedFixture.h"
#include "TestbedKnobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;
using obrisk::testing::eventually;

// An element of the live device's tree, read through the seam's accessibility snapshot.
struct LiveElement {
    std::string label, value;
    std::int64_t automation = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

std::optional<LiveElement> liveElement(SimDeviceCalls& calls, const std::string& label) {
    SimCallResult snapshot = calls.device()->accessibilitySnapshot(std::nullopt);
    const SimValue* elements = snapshot.result.find("elements");
    if (!elements || !elements->asList()) {
        return std::nullopt;
    }
    for (const auto& element : *elements->asList()) {
        const SimValue* name = element.find("label");
        if (!name || !name->asText() || *name->asText() != label) {
            continue;
        }
        if (element.find("automation")->asInteger() == 2) {
            continue;
        }
        LiveElement found;
        found.label = label;
        if (const SimValue* value = element.find("value"); value && value->asText()) {
            found.value = *value->asText();
        }
        found.automation = *element.find("automation")->asInteger();
        const auto& frame = *element.find("frame")->asList();
        found.x = *frame[0].asNumber();
        found.y = *frame[1].asNumber();
        found.width = *frame[2].asNumber();
        found.height = *frame[3].asNumber();
        return found;
    }
    return std::nullopt;
}

// A point of the interface in the current orientation, as fractions of the portrait panel.
SimDTUHID::Point toPanel(double lx, double ly, int orientationCode) {
    constexpr double w = 390, h = 844;
    switch (orientationCode) {
    case 3: // landscape left
        return {(w - ly) / w, lx / h};
    case 4: // landscape right
        return {ly / w, (h - lx) / h};
    case 2: // upside down
        return {(w - lx) / w, (h - ly) / h};
    default:
        return {lx / w, ly / h};
    }
}

struct LiveDevice : ::testing::Test {
    TestbedHarness harness;
    TestbedDevice device = harness.bootNew();
    TestbedSimPlatform platform{{harness.set().folder(), TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    std::shared_ptr<SimDevice> object = runtime.device(device.udid);
    SimDeviceCalls calls{object, platform};

    std::mutex mutex;
    std::condition_variable framed;
    int frames = 0;
    std::unique_ptr<SimFramebuffer> framebuffer;

    void startScreen() {
        SimFramebuffer::Options options;
        options.countFrame = [this] {
            std::lock_guard lock(mutex);
            ++frames;
            framed.notify_all();
        };
        framebuffer = std::make_unique<SimFramebuffer>(object, options);
    }

    // Waits for a frame after the ones counted so far and answers a consistent copy.
    SimFrameImage nextFrame(int after) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(framed.wait_for(lock, 10s, [&] { return frames > after; })) << "no frame came";
        lock.unlock();
        return SimScreenCopy::take(*framebuffer).image;
    }
    int frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }

    // Settles: the screen stops changing for a while.
    SimFrameImage settled() {
        for (;;) {
            int before = frameCount();
            std::this_thread::sleep_for(150ms);
            if (frameCount() == before) {
                return SimScreenCopy::take(*framebuffer).image;
            }
        }
    }

    void tap(SimHID& hid, SimDTUHID::Point point) {
        auto epoch = runToEnd(hid.agentBegin());
        ASSERT_TRUE(epoch);
        ASSERT_TRUE(
            runToEnd(hid.agentTouch(SimHID::Phase::down, point, std::nullopt, SimHID::Edge::none, *epoch)));
        ASSERT_TRUE(
            runToEnd(hid.agentTouch(SimHID::Phase::up, point, std::nullopt, SimHID::Edge::none, *epoch)));
    }

    void launch(const std::string& bundle) {
        SimCallResult launched = platform.client(device.udid)->call(TestbedCalls::Launch{.bundleID = bundle});
        ASSERT_FALSE(launched.error) << *launched.error;
    }
};

std::array<int, 3> pixelAt(const SimFrameImage& image, double px, double py) {
    auto x = static_cast<std::size_t>(px);
    auto y = static_cast<std::size_t>(py);
    const std::uint8_t* pixel = image.pixels.data() + y * image.bytesPerRow + x * 4;
    return {pixel[2], pixel[1], pixel[0]};
}

TEST_F(LiveDevice, FramesRoundTripThroughSharedMemory) {
    EXPECT_TRUE(SimRuntime::isBooted(*object));
    startScreen();
    auto surface = framebuffer->currentSurface();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width(), 1170u);
    EXPECT_EQ(surface->height(), 2532u);
    EXPECT_EQ(surface->pixelFormat(), SimSurface::bgra);
    SimFrameImage home = SimScreenCopy::take(*framebuffer).image;
    // The wallpaper is bright where the status bar sits, the home indicator is white.
    auto top = pixelAt(home, 600, 400);
    EXPECT_GT(top[0] + top[1] + top[2], 300);
    int before = frameCount();
    launch("com.apple.Preferences");
    nextFrame(before);
    // A frame already on its way (the status bar's clock turning a minute) may come before the app's.
    std::array<int, 3> background{};
    EXPECT_TRUE(eventually([&] {
        background = pixelAt(SimScreenCopy::take(*framebuffer).image, 600, 2300);
        return background == std::array<int, 3>{242, 242, 247};
    })) << "the settings' background, not "
        << background[0] << "," << background[1] << "," << background[2];
}

// A tap on the drawn switch turns it green in the next frames, with the device in every orientation.
TEST_F(LiveDevice, TapOnADrawnSwitchChangesItsPixelsInEveryOrientation) {
    startScreen();
    SimHID hid(runtime, object, {});
    ASSERT_TRUE(hid.usesDTUHID());
    launch("com.apple.Preferences");
    for (int code : {1, 3, 4}) {
        SCOPED_TRACE(code);
        SimPurple::send(static_cast<std::uint32_t>(code), calls);
        settled();
        auto found = liveElement(calls, "Airplane Mode");
        ASSERT_TRUE(found);
        // The switch is the element with that label of the switch type.
        SimCallResult snapshot = object->accessibilitySnapshot(std::nullopt);
        std::optional<LiveElement> toggle;
        for (const auto& element : *snapshot.result.find("elements")->asList()) {
            if (element.find("automation")->asInteger() == 40 && element.find("label") &&
                *element.find("label")->asText() == "Airplane Mode") {
                const auto& frame = *element.find("frame")->asList();
                toggle = LiveElement{"",
                                     *element.find("value")->asText(),
                                     40,
                                     *frame[0].asNumber(),
                                     *frame[1].asNumber(),
                                     *frame[2].asNumber(),
                                     *frame[3].asNumber()};
            }
        }
        ASSERT_TRUE(toggle);
        // The knob's far end: green when on, light grey when off.
        double lx = toggle->x + toggle->width * 0.2;
        double ly = toggle->y + toggle->height / 2;
        SimDTUHID::Point inPanel = toPanel(lx, ly, code);
        SimFrameImage before = settled();
        auto offColour = pixelAt(before, inPanel.x * 1170, inPanel.y * 2532);
        bool wasOn = toggle->value == "1";
        SimDTUHID::Point center =
            toPanel(toggle->x + toggle->width / 2, toggle->y + toggle->height / 2, code);
        tap(hid, center);
        // The tap goes out from the input queue and its frame comes in the daemon's time.
        std::array<int, 3> onColour{};
        EXPECT_TRUE(eventually([&] {
            onColour = pixelAt(SimScreenCopy::take(*framebuffer).image, inPanel.x * 1170, inPanel.y * 2532);
            return onColour != offColour;
        }));
        std::array<int, 3> green{52, 199, 89};
        EXPECT_EQ(wasOn ? offColour : onColour, green);
        EXPECT_NE(offColour, onColour);
        EXPECT_EQ(liveElement(calls, "Airplane Mode")->automation, 48); // the label's text element stays
    }
    EXPECT_TRUE(runToEnd(hid.stop()));
}

TEST_F(LiveDevice, TypedTextShowsOnScreenAndInTheElementTree) {
    startScreen();
    SimHID hid(runtime, object, {});
    launch("com.apple.mobilenotes");
    settled();
    auto field = liveElement(calls, "Title");
    ASSERT_TRUE(field);
    tap(hid, toPanel(field->x + field->width / 2, field->y + field->height / 2, 1));
    settled();
    SimFrameImage empty = settled();
    for (char c : std::string("hello")) {
        hid.usage(7, static_cast<std::uint32_t>(4 + (c - 'a')), true);
        hid.usage(7, static_cast<std::uint32_t>(4 + (c - 'a')), false);
    }
    hid.usage(7, 225, true);
    hid.usage(7, 30, true); // with shift: "!"
    hid.usage(7, 30, false);
    hid.usage(7, 225, false);
    // The keys go out from the input queue and the picture follows in the daemon's time: both are
    // waited for, however loaded the machine.
    std::string value;
    EXPECT_TRUE(eventually([&] {
        auto after = liveElement(calls, "Title");
        value = after ? after->value : "";
        return value == "hello!";
    })) << value;
    // Dark glyph pixels now stand where the field was empty.
    auto darkInField = [&](const SimFrameImage& image) {
        int dark = 0;
        for (double x = field->x + 12; x < field->x + 120; x += 1.0 / 3) {
            for (double y = field->y + 10; y < field->y + field->height - 10; y += 1.0 / 3) {
                auto pixel = pixelAt(image, x * 3, y * 3);
                dark += pixel[0] + pixel[1] + pixel[2] < 150;
            }
        }
        return dark;
    };
    EXPECT_EQ(darkInField(empty), 0);
    int darkAfter = 0;
    EXPECT_TRUE(eventually([&] {
        return (darkAfter = darkInField(SimScreenCopy::take(*framebuffer).image)) > 200;
    })) << darkAfter;
    EXPECT_TRUE(runToEnd(hid.stop()));
}

// On a loaded machine the daemon's loop can stand still between a press's down and up; here every
// frame takes 0.8 s to draw and each down draws one. Presses are still timed by when their messages
// reached the device: a quick tap opens the app, two quick home presses show the app switcher, and a
// press really held past the long-press time still shows the icon's quick actions.
TEST(SlowDrawingDevice, TimesPressesByWhenTheyCameNotWhenTheLoopGotToThem) {
    TestbedHarness harness;
    TestbedKnobs knobs;
    knobs.drawSeconds = 0.8;
    knobs.write(harness.set().folder());
    TestbedDevice device = harness.bootNew();
    TestbedSimPlatform platform{{harness.set().folder(), TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    std::shared_ptr<SimDevice> object = runtime.device(device.udid);
    SimDeviceCalls calls{object, platform};
    SimHID hid(runtime, object, {});
    ASSERT_TRUE(hid.usesDTUHID());

    auto frontmost = [&] {
        SimCallResult front = platform.client(device.udid)->call(TestbedCalls::Frontmost{});
        const SimValue* bundle = front.result.find("bundle");
        return bundle && bundle->asText() ? *bundle->asText() : std::string();
    };
    // An element of the front tree with that label and role.
    auto shown = [&](const std::string& label, std::int64_t automation) {
        SimCallResult snapshot = calls.device()->accessibilitySnapshot(std::nullopt);
        const SimValue* elements = snapshot.result.find("elements");
        for (const auto& element : elements && elements->asList() ? *elements->asList() : SimValue::List{}) {
            const SimValue* name = element.find("label");
            if (name && name->asText() && *name->asText() == label &&
                element.find("automation")->asInteger() == automation) {
                return true;
            }
        }
        return false;
    };
    // Down, then up after `held`: long enough for the down's frame to have begun drawing.
    auto press = [&](SimDTUHID::Point point, std::chrono::milliseconds held) {
        auto epoch = runToEnd(hid.agentBegin());
        ASSERT_TRUE(epoch);
        ASSERT_TRUE(
            runToEnd(hid.agentTouch(SimHID::Phase::down, point, std::nullopt, SimHID::Edge::none, *epoch)));
        std::this_thread::sleep_for(held);
        ASSERT_TRUE(
            runToEnd(hid.agentTouch(SimHID::Phase::up, point, std::nullopt, SimHID::Edge::none, *epoch)));
    };
    auto iconAt = [&](const std::string& label) {
        std::optional<LiveElement> icon = liveElement(calls, label);
        EXPECT_TRUE(icon) << label;
        return icon ? toPanel(icon->x + icon->width / 2, icon->y + icon->height / 2, 1) : SimDTUHID::Point{};
    };

    press(iconAt("Settings"), 150ms);
    EXPECT_TRUE(eventually([&] { return frontmost() == "com.apple.Preferences"; }))
        << "the tap opened the app";
    EXPECT_FALSE(shown("Quick Actions", PhoneRole::group));

    for (bool second : {false, true}) {
        hid.usage(12, 64, true);
        hid.usage(12, 64, false);
        if (!second) {
            std::this_thread::sleep_for(150ms);
        }
    }
    EXPECT_TRUE(eventually([&] { return shown("Settings", PhoneRole::button); }))
        << "the second press came within the double press's time: the app switcher shows";
    press({0.5, 0.1}, 50ms); // beside the cards: the switcher closes
    ASSERT_TRUE(eventually([&] { return !shown("Settings", PhoneRole::button); }));

    press(iconAt("Notes"), 700ms);
    EXPECT_TRUE(eventually([&] { return shown("Quick Actions", PhoneRole::group); }))
        << "a press held past the long-press time is a long press";
    EXPECT_EQ(frontmost(), "com.apple.springboard");
    EXPECT_TRUE(runToEnd(hid.stop()));
}

// The process environment of the running daemon serving `device`, as its /proc entry gives it.
std::string daemonEnvironment(const TestbedDevice& device) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream command(entry.path() / "cmdline", std::ios::binary);
        const std::string words{std::istreambuf_iterator<char>(command), {}};
        if (words.find("testbed-simulatord") != std::string::npos &&
            words.find(std::string(1, '\0') + device.udid + '\0') != std::string::npos) {
            std::ifstream environment(entry.path() / "environ", std::ios::binary);
            return {std::istreambuf_iterator<char>(environment), {}};
        }
    }
    return {};
}

// A harness keeps what its devices make to itself: a device's launchd store, which a booted device
// keeps outside the set, goes with the harness, and a daemon started with no runtime folder set gets
// one in its device's folder instead of making one of its own in /tmp.
TEST(TestbedHarnessEnd, TakesItsDevicesLaunchdStoresAndRuntimeFoldersWithIt) {
    PrivateFolder stores("testbed-stores");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("OBRISK_SIMULATOR_STORE_ROOT", stores.path().c_str(), 1);
    std::filesystem::path store;
    {
        TestbedHarness harness;
        TestbedDevice device = harness.bootNew();
        store = TestbedBoot::launchdStoreFolder(device.udid);
        EXPECT_TRUE(std::filesystem::is_directory(store));
        const std::string given = "XDG_RUNTIME_DIR=" + (device.folder / "runtime").string();
        EXPECT_NE(daemonEnvironment(device).find(std::string(1, '\0') + given + '\0'), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(device.folder / "runtime"));
    }
    EXPECT_FALSE(std::filesystem::exists(store));
    ::unsetenv("OBRISK_SIMULATOR_STORE_ROOT");
    if (runtime) {
        ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    }
}

} // namespace
} // namespace obrisk::testbed
