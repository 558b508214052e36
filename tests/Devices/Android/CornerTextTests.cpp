// The corner readers as the device's shell output feeds them: settings lists, display dumps, the
// console's AVD name, overlay lists and the journal and overlay records.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Corners/CornerJournal.h"
#include "Devices/Android/Corners/CornerOverlay.h"
#include "Devices/Android/Corners/CornerSetting.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk {
namespace {

TEST(CornerSetting, ReadsTheCornerValueOfASettingsList) {
    using O = std::optional<CornerOriginal>;
    const std::vector<std::pair<std::string, O>> cases{
        {"", std::nullopt},
        {"a=1\nno equals sign\n", std::nullopt},
        {"a=1\nsysui_rounded_size=25\n", CornerOriginal::text("25")},
        {"a=1\r\n", CornerOriginal::absent()},
        {"sysui_rounded_size=", CornerOriginal::text("")},
        {"sysui_rounded_size= 25 \u2028b=2", CornerOriginal::text(" 25 ")},
        {"x_sysui_rounded_size=3\n", CornerOriginal::absent()},
        {"sysui_rounded_size=1\nsysui_rounded_size=2\n", CornerOriginal::text("1")},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CornerSetting::read(text), expected) << text;
    }
}

// A dump as "dumpsys display" prints it, with display 0's block at `indent` spaces.
std::string dump(const std::string& block, const std::string& before = "") {
    return "DISPLAY MANAGER (dumpsys display)\n" + before + "Logical Displays: size=2\n  Display 0:\n" +
           block +
           "  Display 1:\n    mDisplayInfo=DisplayInfo{\"Other\", real 10 x 10, RoundedCorner{radius=9}}\n";
}

TEST(CornerSetting, ReadsDisplayZerosInformationAndItsRadiusFraction) {
    const std::string info =
        "DisplayInfo{\"Built-in\", real 1080 x 2400, app 1080 x 2274, roundedCorners "
        "RoundedCorners{[RoundedCorner{position=TopLeft, radius=110, center=Point(1, 1)}, "
        "RoundedCorner{position=BottomLeft, radius = 130}]}}";
    const std::string full = dump("    mDisplayInfo=" + info + "\n");
    EXPECT_EQ(CornerSetting::currentDisplay(full), info);
    EXPECT_EQ(CornerSetting::radii(full), (std::vector<std::int64_t>{110, 130}));
    EXPECT_NEAR(*CornerSetting::radiusFraction(full), 130.0 / 1080.0, 1e-12);

    // Which of the three keys speaks, and blank lines inside the block.
    EXPECT_EQ(
        CornerSetting::currentDisplay(dump("    mDisplayInfo=null\n\n    mBaseDisplayInfo=" + info + "\n")),
        info);
    EXPECT_EQ(CornerSetting::currentDisplay(
                  dump("    mDisplayInfo=Something{}\n    mBaseDisplayInfo=" + info + "\n")),
              std::nullopt);
    EXPECT_EQ(CornerSetting::currentDisplay(dump("    mDisplayInfo=" + info + "\n    mDisplayInfo=null\n")),
              std::nullopt);
    // A display 0 only before the list of logical displays does not count.
    EXPECT_EQ(
        CornerSetting::currentDisplay("  Display 0:\n    mDisplayInfo=" + info + "\nLogical Displays:\n"),
        std::nullopt);
    // The block ends at a line indented no deeper than its header.
    EXPECT_EQ(CornerSetting::currentDisplay("Logical Displays:\n  Display 0:\n  mDisplayInfo=" + info + "\n"),
              std::nullopt);

    const std::vector<std::pair<std::string, std::optional<double>>> fractions{
        {"real 100 x 200, RoundedCorner{radius=100}", 0.5},
        {"real 100 x 200, RoundedCorner{radius=400}", 0.5},
        {"real 100 x 200, RoundedCorner{radius=0}, RoundedCorner{radius=0}", std::nullopt},
        {"RoundedCorner{radius=10}", std::nullopt},
        {"real 0 x 0, RoundedCorner{radius=10}", std::nullopt},
        // A radius past the corner's closing brace is not the corner's.
        {"real 100 x 200, RoundedCorner{position=TopLeft}, radius=10", std::nullopt},
        {"real 100 x 200, RoundedCorner{radius=99999999999999999999}, RoundedCorner{radius=20}", 0.2},
        {"real 100 x 200, app 50 x 80, RoundedCorner{radius=10}", 0.2},
    };
    for (const auto& [body, expected] : fractions) {
        EXPECT_EQ(CornerSetting::radiusFraction(dump("    mDisplayInfo=DisplayInfo{" + body + "}\n")),
                  expected)
            << body;
    }
}

TEST(CornerSetting, ALongDumpIsScannedWithoutRecursion) {
    std::string block = "    mDisplayInfo=DisplayInfo{real 1000 x 2000";
    for (int i = 0; i < 200000; ++i) {
        block +=
            ", RoundedCorner{position=" + std::string(20, 'x') + " radius=" + std::to_string(i % 300) + "}";
    }
    block += "}\n";
    EXPECT_NEAR(*CornerSetting::radiusFraction(dump(block)), 299.0 / 1000.0, 1e-12);
}

TEST(CornerOriginal, JSONFormRoundTripsAndRefusesNoneOrBoth) {
    for (const CornerOriginal& original : {CornerOriginal::text("25"), CornerOriginal::absent()}) {
        EXPECT_EQ(CornerOriginal::fromJSON(JSONValue::parse(original.toJSON().encoded())), original);
    }
    EXPECT_EQ(CornerOriginal::text("a").toJSON().encoded(), R"({"value":{"_0":"a"}})");
    for (const char* bad : {R"({})", R"({"value":{"_0":"a"},"absent":{}})", R"({"other":1})"}) {
        try {
            CornerOriginal::fromJSON(JSONValue::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const JSONDecodeError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << bad;
        }
    }
    EXPECT_EQ(CornerOriginal::fromJSON(JSONValue::parse(R"({"absent":{},"x":2})")), CornerOriginal::absent());
}

TEST(CornerJournal, ReadsTheConsolesAVDName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"my_avd  \r\nOK\r\n", "my_avd"}, {"\n\n Pixel-8.a \n\n\nOK\n\n", "Pixel-8.a"},
        {"OK\nOK\n", std::nullopt},       {"my avd\nOK\n", std::nullopt},
        {"a\nb\nOK\n", std::nullopt},     {"my_avd\n", std::nullopt},
        {"my_avd\nOK.\n", std::nullopt},  {"KO: unknown command\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CornerJournal::avdName(text), expected) << text;
    }
    EXPECT_EQ(CornerJournal::key("abc"), "616263");
    CornerJournal journal("abc", "/root");
    EXPECT_EQ(journal.file(), "/root/Devices/corners/616263.json");
}

TEST(CornerJournal, ConfirmsAndRemovesOnlyWhatTheDeviceShows) {
    PrivateFolder root("corner-journal");
    CornerJournal journal("Lean", root.path());
    std::filesystem::create_directories(journal.file().parent_path());
    auto write = [&](const std::string& text) { std::ofstream(journal.file()) << text; };

    EXPECT_FALSE(journal.confirmRestored(CornerOriginal::absent())) << "no file";

    write(R"({"avd":"Lean","original":{"value":{"_0":"25"}}})");
    EXPECT_FALSE(journal.confirmRestored(std::nullopt));
    EXPECT_FALSE(journal.confirmRestored(CornerOriginal::text("25.0")));
    EXPECT_FALSE(journal.confirmRestored(CornerOriginal::absent()));
    EXPECT_TRUE(std::filesystem::exists(journal.file()));
    EXPECT_TRUE(journal.confirmRestored(CornerOriginal::text("25")));
    EXPECT_FALSE(std::filesystem::exists(journal.file()));

    write(R"({"avd":"Lean","original":{"absent":{}}})");
    EXPECT_TRUE(journal.confirmRestored(CornerSetting::read("a=1\n")));

    write(R"({"avd":"Other","original":{"absent":{}}})");
    EXPECT_THROW(journal.confirmRestored(CornerOriginal::absent()), CornerFileError);
    write(R"({"avd":"Lean","original":{}})");
    EXPECT_THROW(journal.confirmRestored(CornerOriginal::absent()), JSONDecodeError);
    write("not json");
    EXPECT_ANY_THROW(journal.confirmRestored(CornerOriginal::absent()));
    EXPECT_TRUE(std::filesystem::exists(journal.file())) << "a journal that failed stays";
}

TEST(CornerOverlay, ReadsRecordsAndEnabledOverlays) {
    EXPECT_EQ(
        CornerOverlay::recoveryPackages(
            R"({"avd":"Lean","packages":["com.android.internal.emulation.pixel_6","com.android.internal.emulation.b_2"],"x":1})",
            "Lean"),
        (std::vector<std::string>{"com.android.internal.emulation.pixel_6",
                                  "com.android.internal.emulation.b_2"}));
    EXPECT_TRUE(CornerOverlay::recoveryPackages(R"({"avd":"Lean","packages":[]})", "Lean").empty());
    for (const char* foreign : {R"({"avd":"Other","packages":[]})",
                                R"({"avd":"Lean","packages":["com.android.internal.emulation.example-1"]})",
                                R"({"avd":"Lean","packages":["com.example.app"]})"}) {
        try {
            CornerOverlay::recoveryPackages(foreign, "Lean");
            ADD_FAILURE() << foreign;
        } catch (const ControlError& error) {
            EXPECT_EQ(error.reason(), CornerOverlay::mismatchText) << foreign;
        }
    }
    EXPECT_ANY_THROW(CornerOverlay::recoveryPackages(R"({"avd":"Lean"})", "Lean"));

    const std::string list = "android\n"
                             "[x] com.android.internal.emulation.pixel_6\n"
                             "   [x] com.android.internal.emulation.indented\t\n"
                             "[ ] com.android.internal.emulation.off\n"
                             "x] com.android.internal.emulation.broken\n"
                             "[x] com.android.internal.display.cutout.emulation.corner\n"
                             "[x] com.android.internal.emulation.bad-name\n";
    EXPECT_EQ(CornerOverlay::enabled(list),
              (std::vector<std::string>{"com.android.internal.emulation.pixel_6",
                                        "com.android.internal.emulation.indented"}));
}

} // namespace
} // namespace obrisk
