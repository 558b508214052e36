#include "EmulatorGRPC/AndroidPrefsXML.h"
#include "Runtime/Log.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <mutex>

namespace obrisk {
namespace {

using PrefsEntry = AndroidPrefsXML::Entry;
using PrefsEntries = std::vector<PrefsEntry>;

std::string text(const std::optional<WireBytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(AndroidPrefsXML, EntriesReadTypedElements) {
    auto file = test::bytesOf(
        "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n"
        "    <string name=\"a\">hi</string>\n"
        "    <boolean name=\"b\" value=\"true\" />\n"
        "    <set name=\"c\">\n        <string>x</string>\n        <string>y</string>\n    </set>\n"
        "    <foo name=\"d\" value=\"1\" />\n"
        "    <int value=\"3\" />\n"
        "    <long name=\"e\" value=\"9000000000\" />\n"
        "    <string name=\"f\"></string>\n"
        "</map>\n");
    EXPECT_EQ(AndroidPrefsXML::entries(file), (PrefsEntries{{"a", "string", "hi"},
                                                            {"b", "bool", "true"},
                                                            {"c", "set", "x\ny"},
                                                            {"e", "long", "9000000000"},
                                                            {"f", "string", ""}}));
    EXPECT_TRUE(AndroidPrefsXML::entries(test::bytesOf("not xml")).empty());
    EXPECT_TRUE(AndroidPrefsXML::entries({}).empty());
}

TEST(AndroidPrefsXML, SettingChecksTypeAndValue) {
    using namespace std::string_view_literals;
    struct Case {
        const char* type;
        std::string_view value;
        bool accepted;
        std::string_view key = "n";
    } cases[] = {
        {"Int", "2147483647", true},
        {"int", "2147483648", false},
        {"long", "2147483648", true},
        {"long", "1e3", false},
        {"BOOL", "True", false},
        {"BOOL", "true", true},
        {"boolean", "false", true},
        {"float", "1.5", true},
        {"float", "0x1p3", true},
        {"float", "nan", true},
        {"float", " 1", false},
        {"float", "", false},
        {"float", "1.5f", false},
        {"string", "", true},
        {"set", "x", false},
        {"double", "1", false},
        // Only what an XML document can carry: anything else would be cut at a NUL or leave a file
        // that no reader opens, losing every preference of the app.
        {"string", "tab\tline\ncr\r", true},
        {"string", "a\x02z", false},
        {"string", "\xEF\xBF\xBE", false},
        {"string", "\xC3", false},
        {"string", "x", false, "a\x01"},
        {"string", "x", false, "a\0b"sv},
        {"string", "x", true, "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AndroidPrefsXML::setting(c.key, c.type, c.value, std::nullopt).has_value(), c.accepted)
            << c.type << " " << c.value;
    }
}

TEST(AndroidPrefsXML, SettingReplacesEveryElementOfTheKey) {
    auto file = test::bytesOf("<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n"
                              "    <string name=\"k\">old</string>\n    <int name=\"other\" value=\"1\" />\n"
                              "    <int name=\"k\" value=\"2\" />\n</map>\n");
    auto updated = AndroidPrefsXML::setting("k", "bool", "true", file);
    ASSERT_TRUE(updated);
    EXPECT_EQ(AndroidPrefsXML::entries(*updated),
              (PrefsEntries{{"other", "int", "1"}, {"k", "bool", "true"}}));
    auto written = text(updated);
    EXPECT_TRUE(written.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"))
        << written;
    EXPECT_NE(written.find("<boolean name=\"k\" value=\"true\"/>"), std::string::npos) << written;
}

TEST(AndroidPrefsXML, SettingStartsFreshAndEscapesText) {
    for (const auto& file :
         {std::optional<WireBytes>{}, std::optional<WireBytes>{test::bytesOf("<<broken")}}) {
        auto updated =
            AndroidPrefsXML::setting("q\"<k>", "string", "</string><int name=\"x\" value=\"1\"/>&", file);
        ASSERT_TRUE(updated);
        EXPECT_EQ(AndroidPrefsXML::entries(*updated),
                  (PrefsEntries{{"q\"<k>", "string", "</string><int name=\"x\" value=\"1\"/>&"}}))
            << text(updated);
        EXPECT_NE(text(updated).find("<map>"), std::string::npos);
    }
}

// A file declaring a character set its bytes break is unreadable like any other broken file, and
// what libxml2 says about it reaches our log, never the app's standard error.
TEST(AndroidPrefsXML, AFileItsCharacterSetBreaksIsReadQuietly) {
    std::mutex mutex;
    std::vector<std::string> logged;
    const LogLevel threshold = logThreshold();
    setLogThreshold(LogLevel::debug);
    setLogSink([&](LogLevel level, std::string_view category, std::string_view message) {
        std::lock_guard lock(mutex);
        if (level == LogLevel::debug && category == "prefs-xml") {
            logged.emplace_back(message);
        }
    });
    const auto file = test::bytesOf("<?xml version='1.0' encoding='SHIFT_JIS'?>\n"
                                    "<map><string name=\"a\">\xC3\xA9\xFF</string></map>");
    testing::internal::CaptureStderr();
    const auto entries = AndroidPrefsXML::entries(file);
    const auto updated = AndroidPrefsXML::setting("k", "int", "7", file);
    const std::string printed = testing::internal::GetCapturedStderr();
    setLogSink({});
    setLogThreshold(threshold);

    EXPECT_TRUE(entries.empty());
    ASSERT_TRUE(updated);
    EXPECT_EQ(AndroidPrefsXML::entries(*updated), (PrefsEntries{{"k", "int", "7"}})) << text(updated);
    EXPECT_EQ(printed, "");
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find("input conversion failed"), std::string::npos) << logged.front();
}

} // namespace
} // namespace obrisk
