#include "App/Model/FakeController.h"
#include "App/Model/ModelHarness.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Screenshots.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>

namespace obrisk {
namespace {

using namespace modeltest;

// --- Screenshot files -------------------------------------------------------------------------

// The header facts and the first pixel of a PNG (of a one-pixel-wide, one-row picture the filter
// of the row cannot change the pixel, so no unfiltering is needed).
struct PNGFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    std::array<std::uint8_t, 3> firstPixel{};
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

PNGFacts readPNG(const std::string& bytes) {
    PNGFacts facts;
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    facts.width = bigEndian(bytes, 16);
    facts.height = bigEndian(bytes, 20);
    facts.bitDepth = std::uint8_t(bytes[24]);
    facts.colourType = std::uint8_t(bytes[25]);
    std::string compressed;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        std::uint32_t length = bigEndian(bytes, at);
        if (bytes.compare(at + 4, 4, "IDAT") == 0) {
            compressed += bytes.substr(at + 8, length);
        }
        at += 12 + length;
    }
    std::vector<std::uint8_t> raw(1 + facts.width * 8 * facts.height);
    uLongf size = raw.size();
    EXPECT_EQ(
        ::uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
        Z_OK);
    std::memcpy(facts.firstPixel.data(), raw.data() + 1, 3);
    return facts;
}

TEST(ScreenshotFiles, EveryPictureIsSavedAsEightBitSRGBOfItsOwnSize) {
    struct Case {
        const char* what;
        PixelFormat format;
        ColorSpace space;
        std::array<std::uint16_t, 3> rgb; // the first pixel, in the format's own range
        std::array<std::uint8_t, 3> expected;
    };
    const Case cases[] = {
        {"8-bit sRGB, blue first", PixelFormat::bgra8, ColorSpace::sRGB, {200, 100, 50}, {200, 100, 50}},
        {"8-bit sRGB, red first", PixelFormat::rgba8, ColorSpace::sRGB, {200, 100, 50}, {200, 100, 50}},
        {"16-bit sRGB", PixelFormat::rgba16, ColorSpace::sRGB, {65535, 32896, 0}, {255, 128, 0}},
        {"16-bit Display P3 red, outside sRGB",
         PixelFormat::rgba16,
         ColorSpace::displayP3,
         {65535, 0, 0},
         {255, 0, 0}},
        {"Display P3 grey stays grey",
         PixelFormat::rgba8,
         ColorSpace::displayP3,
         {128, 128, 128},
         {128, 128, 128}},
        {"Display P3 orange", PixelFormat::rgba8, ColorSpace::displayP3, {255, 128, 0}, {255, 118, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int width : {1, 3}) {
            RasterImage image = RasterImage::filled(width, 1, c.format, c.space);
            if (c.format == PixelFormat::rgba16) {
                std::memcpy(image.row(0), c.rgb.data(), 6);
            } else if (c.format == PixelFormat::rgba8) {
                image.row(0)[0] = std::uint8_t(c.rgb[0]);
                image.row(0)[1] = std::uint8_t(c.rgb[1]);
                image.row(0)[2] = std::uint8_t(c.rgb[2]);
            } else {
                image.row(0)[0] = std::uint8_t(c.rgb[2]);
                image.row(0)[1] = std::uint8_t(c.rgb[1]);
                image.row(0)[2] = std::uint8_t(c.rgb[0]);
            }
            PNGFacts facts = readPNG(Screenshots::png(image));
            EXPECT_EQ(facts.width, std::uint32_t(width));
            EXPECT_EQ(facts.height, 1u);
            EXPECT_EQ(facts.bitDepth, 8);
            if (width == 1) {
                for (std::size_t i = 0; i < 3; ++i) {
                    EXPECT_NEAR(facts.firstPixel[i], c.expected[i], 1) << "component " << i;
                }
            }
        }
    }
    RasterImage broken = RasterImage::filled(4, 4);
    broken.pixels.resize(8);
    EXPECT_EQ(failureOf([&] { Screenshots::png(broken); }), "The screenshot could not be encoded.");
}

TEST(ScreenshotFiles, NamesAreFileSafeAndSameSecondSavesNeverOverwriteEachOther) {
    const std::pair<std::string, std::string> names[] = {
        {".tmp: A/B", "-tmp- A-B"},
        {"iPhone 16", "iPhone 16"},
        {"a..b", "a..b"},
        {"", ""},
    };
    for (auto& [name, safe] : names) {
        EXPECT_EQ(Screenshots::fileSafeName(name), safe);
    }
    auto at = std::chrono::sys_days{std::chrono::January / 31 / 2025} + std::chrono::hours(9) +
              std::chrono::minutes(5) + std::chrono::seconds(7) + std::chrono::milliseconds(900);
    EXPECT_EQ(Screenshots::stamp(at), "2025-01-31T09.05.07Z");

    PrivateFolder home("shots");
    auto folder = home.path() / "Pictures" / "Obrisk Devices";
    RasterImage picture = RasterImage::filled(3, 2);
    auto first = Screenshots::save(picture, ".tmp: A/B", folder, at);
    auto second = Screenshots::save(picture, ".tmp: A/B", folder, at);
    auto third = Screenshots::save(picture, ".tmp: A/B", folder, at);
    EXPECT_EQ(first.filename(), "-tmp- A-B 2025-01-31T09.05.07Z.png");
    EXPECT_EQ(second.filename(), "-tmp- A-B 2025-01-31T09.05.07Z-2.png");
    EXPECT_EQ(third.filename(), "-tmp- A-B 2025-01-31T09.05.07Z-3.png");
    EXPECT_EQ(readPNG(readFile(second)).width, 3u);

    RasterImage broken = RasterImage::filled(4, 4);
    broken.pixels.clear();
    EXPECT_EQ(failureOf([&] { Screenshots::save(broken, "Broken", folder, at); }),
              "The screenshot could not be encoded.");
    writeFile(home.path() / "file", "not a folder");
    EXPECT_NE(failureOf([&] { Screenshots::save(picture, "X", home.path() / "file" / "sub", at); }),
              "no error");
    std::size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 3u) << "a failed save leaves nothing behind";
}

// --- Screenshots and recordings of live devices ------------------------------------------------

struct ClipboardPasteboard : Pasteboard {
    std::string png;
    std::optional<std::string> text() const override { return std::nullopt; }
    void setPNG(std::string bytes) override { png = std::move(bytes); }
};

struct Capture : ::testing::Test {
    ModelHarness harness;
    PrivateFolder home{"capture"};
    std::shared_ptr<ClipboardPasteboard> pasteboard = std::make_shared<ClipboardPasteboard>();
    DevicesModel* model = nullptr;
    std::vector<std::int64_t> flashes;
    Subscription flashWatch;

    void SetUp() override {
        auto services = harness.services();
        services.pasteboard = pasteboard;
        services.picturesFolder = home.path() / "Pictures" / "Obrisk Devices";
        services.moviesFolder = home.path() / "Videos" / "Obrisk Devices";
        harness.model =
            std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
        model = harness.model.get();
        flashWatch =
            model->capture().tool().shots.observe([this](std::int64_t shots) { flashes.push_back(shots); });
    }

    std::shared_ptr<FakeBackend> live(const DeviceTarget& row, std::shared_ptr<DeviceController> controller,
                                      bool shown) {
        auto rows = model->inventory().targets.get();
        rows.push_back(row);
        model->inventory().setTargets(rows);
        auto backend = std::make_shared<FakeBackend>();
        backend->controllerValue = std::move(controller);
        harness.live(row, backend);
        if (shown) {
            model->shown().setSelectedID(row.id);
            model->windows().show(backend, row.id);
        }
        harness.settle();
        return backend;
    }

    std::vector<std::string> files(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (auto& entry :
             std::filesystem::directory_iterator(home.path() / folder / "Obrisk Devices", ignored)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(Capture, ScreenshotsFlashOnlyForTheShownDeviceAndTellTheirOutcome) {
    model->capture().copyScreenshot();
    model->capture().saveScreenshot("sim:none");
    harness.settle();
    EXPECT_TRUE(flashes.empty());
    EXPECT_EQ(model->shown().notice.get(), std::nullopt) << "nothing shown: nothing at all";

    auto shown = live(simulatorRow("A", "iPhone 16"), nullptr, true);
    live(simulatorRow("B", "Pad: one/two"), nullptr, false);
    model->capture().copyScreenshot();
    harness.settle();
    EXPECT_EQ(flashes, std::vector<std::int64_t>{1});
    EXPECT_EQ(model->shown().notice.get(), "Screenshot copied");
    EXPECT_EQ(readPNG(pasteboard->png).width, 2u);

    model->capture().saveScreenshot("sim:B");
    harness.settle();
    EXPECT_EQ(flashes.size(), 1u) << "a device that is not shown flashes nothing";
    auto saved = files("Pictures");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rfind("Pad- one-two 20", 0), 0u) << saved[0];
    EXPECT_EQ(model->shown().notice.get(), "Saved " + saved[0]);

    shown->picture.pixels.clear();
    model->capture().saveScreenshot("sim:A");
    harness.settle();
    EXPECT_EQ(flashes.size(), 2u) << "the flash runs even when the picture then fails";
    EXPECT_EQ(model->shown().notice.get(), "Screenshot failed: The screenshot could not be encoded.");
}

TEST_F(Capture, ARecordingStartsOnceStopsThroughTheControllerAndLeavesTheControlsFirst) {
    auto controller = std::make_shared<FakeController>();
    controller->holdCalls = true;
    live(simulatorRow("A", "iPhone/16"), controller, true);
    model->capture().toggleRecording();
    model->capture().toggleRecording();
    ASSERT_TRUE(harness.runUntil([&] { return controller->calls.size() == 1; }));
    harness.settleHeld();
    EXPECT_EQ(controller->calls.size(), 1u) << "the second toggle waits out the first";
    EXPECT_FALSE(model->capture().tool().isRecording(std::string("sim:A")));
    controller->gate.settle();
    harness.settle();
    auto recording = model->capture().tool().recording(std::string("sim:A"));
    ASSERT_TRUE(recording);
    EXPECT_EQ(controller->calls[0], "record " + recording->file.string());
    EXPECT_EQ(recording->file.parent_path(), home.path() / "Videos" / "Obrisk Devices");
    EXPECT_EQ(recording->file.filename().string().rfind("iPhone-16 20", 0), 0u);
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);

    controller->gate = OneShot<>();
    controller->finishedRecording = "/elsewhere/clip.mp4";
    model->capture().toggleRecording();
    ASSERT_TRUE(harness.runUntil([&] { return controller->calls.size() == 2; }));
    EXPECT_FALSE(model->capture().tool().isRecording(std::string("sim:A")))
        << "removed before the device answers";
    controller->gate.settle();
    harness.settle();
    EXPECT_EQ(controller->calls.back(), "stop recording");
    EXPECT_EQ(model->shown().notice.get(), "Saved clip.mp4");
    EXPECT_TRUE(model->capture().tool().changing.empty());
}

TEST_F(Capture, RecordingOutcomesReachTheNotice) {
    struct Case {
        const char* what;
        std::exception_ptr startFailure;
        bool sessionEnds;
        std::optional<std::string> notice;
        bool recording;
    };
    const Case cases[] = {
        {"refused", refusal("No recorder on this device."), false,
         "Couldn't record: No recorder on this device.", false},
        {"failed", std::make_exception_ptr(ControlError::failed("Disk full.")), false,
         "Couldn't record: Disk full.", false},
        {"session gone while starting", nullptr, true, "The device disconnected before recording started.",
         false},
    };
    int device = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = std::make_shared<FakeController>();
        controller->holdCalls = true;
        controller->failure = c.startFailure;
        DeviceTarget row = simulatorRow("D" + std::to_string(++device), "iPhone 16");
        live(row, controller, true);
        model->capture().toggleRecording();
        ASSERT_TRUE(harness.runUntil([&] { return controller->calls.size() == 1; }));
        if (c.sessionEnds) {
            harness.run(model->teardown().disconnect(row.id));
        }
        controller->gate.settle();
        harness.settle();
        EXPECT_EQ(model->shown().notice.get(), c.notice);
        EXPECT_EQ(model->capture().tool().isRecording(row.id), c.recording);
        EXPECT_FALSE(model->capture().tool().changing.contains(row.id));
    }
    EXPECT_EQ(files("Videos").size(), 1u) << "a refused or failed start leaves no empty file behind";

    auto declining = std::make_shared<FakeController>();
    declining->declared = {{"device_record_start", "Not here."}};
    live(simulatorRow("E", "iPhone 16"), declining, true);
    model->shown().setNotice(std::nullopt);
    model->capture().toggleRecording();
    harness.settle();
    EXPECT_TRUE(declining->calls.empty());
    EXPECT_EQ(model->shown().notice.get(), std::nullopt) << "the record control shows the reason itself";
}

// The device could not finish the movie (no picture ever came): the stop says so, and the name
// reserved for the movie leaves no empty file in the person's folder.
TEST_F(Capture, AStopThatFailsIsToldAndLeavesNoEmptyFile) {
    auto controller = std::make_shared<FakeController>();
    live(simulatorRow("A", "iPhone 16"), controller, true);
    model->capture().toggleRecording();
    harness.settle();
    ASSERT_TRUE(model->capture().tool().isRecording(std::string("sim:A")));
    EXPECT_EQ(files("Videos").size(), 1u) << "the movie's name is reserved";
    controller->failures["stop recording"] =
        std::make_exception_ptr(ControlError::failed("The recording ended before any video arrived."));
    model->capture().toggleRecording();
    harness.settle();
    EXPECT_EQ(model->shown().notice.get(), "Recording failed: The recording ended before any video arrived.");
    EXPECT_TRUE(files("Videos").empty());
}

TEST_F(Capture, ATeardownStopsTheRecordingOrSaysTheDeviceIsGone) {
    auto controller = std::make_shared<FakeController>();
    auto backend = live(simulatorRow("A", "iPhone 16"), controller, true);
    model->capture().toggleRecording();
    harness.settle();
    ASSERT_TRUE(model->capture().tool().isRecording(std::string("sim:A")));
    harness.run(model->teardown().disconnect("sim:A"));
    EXPECT_EQ(controller->calls.back(), "stop recording");
    EXPECT_EQ(model->shown().notice.get(), "Saved finished.mp4");

    auto other = std::make_shared<FakeController>();
    auto second = live(simulatorRow("B", "iPhone 16"), other, true);
    model->capture().toggleRecording();
    harness.settle();
    ASSERT_TRUE(model->capture().tool().isRecording(std::string("sim:B")));
    second->controllerValue = nullptr;
    harness.run(model->teardown().disconnect("sim:B"));
    EXPECT_FALSE(model->capture().tool().isRecording(std::string("sim:B")));
    EXPECT_EQ(model->shown().notice.get(), "The recording couldn't be stopped, because the device is gone.");
}

TEST_F(Capture, AFolderThatCannotBeMadeIsTold) {
    auto services = harness.services();
    writeFile(home.path() / "blocked", "a file where the folder should be");
    services.moviesFolder = home.path() / "blocked" / "Obrisk Devices";
    harness.model = std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
    model = harness.model.get();
    auto controller = std::make_shared<FakeController>();
    live(simulatorRow("A", "iPhone 16"), controller, true);
    model->capture().toggleRecording();
    harness.settle();
    ASSERT_TRUE(model->shown().notice.get());
    EXPECT_EQ(model->shown().notice.get()->rfind("Couldn't make a place for the recording: ", 0), 0u)
        << *model->shown().notice.get();
    EXPECT_TRUE(controller->calls.empty());
    EXPECT_TRUE(model->capture().tool().changing.empty());
}

} // namespace
} // namespace obrisk
