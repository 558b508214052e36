#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace obrisk {
namespace {

TEST(PropertyList, ReadsXmlAndBinary) {
    auto xml = parsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleName</key><string>Demo &amp; Co</string>
<key>Version</key><integer>42</integer><key>Icons</key><array><string>A</string></array></dict></plist>)");
    ASSERT_TRUE(xml && xml->isDictionary());
    EXPECT_EQ(xml->find("CFBundleName")->text(), "Demo & Co");
    EXPECT_EQ(xml->find("Version")->integerValue(), 42);
    EXPECT_EQ(xml->find("Icons")->items().at(0).text(), "A");

    auto binary = parsePropertyList(*readWholeFile(std::string(OBRISK_TEST_DATA_DIR) + "/info.bplist"));
    ASSERT_TRUE(binary && binary->isDictionary());
    EXPECT_EQ(binary->find("CFBundleName")->text(), "Demo");
    EXPECT_EQ(binary->find("Count")->integerValue(), -3);
    EXPECT_EQ(binary->find("Ratio")->realValue(), 0.5);
    EXPECT_TRUE(binary->find("Flag")->booleanValue());
    EXPECT_EQ(binary->find("CFBundleIconFiles")->items().size(), 1u);

    // Two-key dictionaries that differ in their keys: one named twice has no one meaning, and a key
    // holding a NUL is refused before the library (which stops the process on it) reads it.
    using namespace std::string_view_literals;
    const std::string_view head = "bplist00\xd2\x01\x02\x03\x04"sv;
    const std::string_view tail = "\x10\x01\x10\x02\x08\x0d\x0f\x11\x13\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x05"
                                  "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x15"sv;
    const std::string_view utf16Tail =
        "\x10\x01\x10\x02\x08\x0d\x0f\x12\x14\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0"
        "\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x16"sv;
    const struct {
        std::string_view keys;
        std::string_view tail;
        bool reads;
    } dictionaries[] = {
        {"QAQB"sv, tail, true},           {"QAQA"sv, tail, false},         {"QAQ\0"sv, tail, false},
        {"QAa\0\xe9"sv, utf16Tail, true}, {"QAa\0\0"sv, utf16Tail, false},
    };
    for (const auto& d : dictionaries) {
        std::string bytes = std::string(head) + std::string(d.keys) + std::string(d.tail);
        EXPECT_EQ(parsePropertyList(bytes).has_value(), d.reads) << ::testing::PrintToString(bytes);
    }
}

TEST(PropertyList, ReadsTheOpenStepTextForm) {
    auto list = parsePropertyList(R"(// listing
{
    "com.example.app" =     {
        ApplicationType = User;
        CFBundleDisplayName = "Caf\U00e9 \"Demo\"";
        Path = "/Users/ada/Library/Developer/CoreSimulator/Devices/X/data/Containers/Bundle/Application/Y/Demo.app";
        Tags = (a, "b c", );
        Blob = <0001 ff>;
    };
})");
    ASSERT_TRUE(list && list->isDictionary());
    const PropertyList* app = list->find("com.example.app");
    ASSERT_TRUE(app && app->isDictionary());
    EXPECT_EQ(app->find("ApplicationType")->text(), "User");
    EXPECT_EQ(app->find("CFBundleDisplayName")->text(), "Caf\xC3\xA9 \"Demo\"");
    EXPECT_EQ(app->find("Tags")->items().size(), 2u);
    EXPECT_EQ(app->find("Blob")->text(), std::string("\x00\x01\xff", 3));
    for (const char* bad : {"", "{ a = b }", "{ a = b; a = c; }", "( a b )", "\"open", "<0g>",
                            "{ a = b; } extra", "<?xml junk"}) {
        EXPECT_EQ(parsePropertyList(bad), std::nullopt) << bad;
    }
}

TEST(PropertyList, RefusesToWriteWhatItCannotKeepAsGiven) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        PropertyList list;
        const char* reason;
    };
    const auto inDictionary = [](std::string key, PropertyList value) {
        return PropertyList::dictionary(
            {{"name", PropertyList::string("kept")}, {std::move(key), std::move(value)}});
    };
    const Case cases[] = {
        {"a string with a NUL", inDictionary("text", PropertyList::string("before\0after"s)), "a string"},
        {"a key with a NUL", inDictionary("ke\0y"s, PropertyList::integer(1)), "a key"},
        {"a string that is not UTF-8", PropertyList::array({PropertyList::string("caf\xE9")}), "a string"},
        {"an overlong UTF-8 form", PropertyList::string("\xC0\xAF"), "a string"},
        {"a key that is not UTF-8", inDictionary("\xFF", PropertyList::boolean(true)), "a key"},
        {"a key given twice", inDictionary("name", PropertyList::string("second")), "the key \"name\" twice"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        for (const auto write : {&writeBinaryPropertyList, &writeXMLPropertyList}) {
            try {
                write(one.list);
                ADD_FAILURE() << "written";
            } catch (const std::invalid_argument& error) {
                EXPECT_NE(std::string(error.what()).find(one.reason), std::string::npos) << error.what();
            }
        }
    }

    // What is UTF-8 text without NUL is written and read back unchanged, and data keeps any bytes.
    const PropertyList fine = PropertyList::dictionary({
        {"caf\xC3\xA9 \xF0\x9F\x93\xB1", PropertyList::string("\xE2\x82\xAC")},
        {"bytes", PropertyList::data("\0\xFF"s)},
    });
    auto back = parsePropertyList(writeBinaryPropertyList(fine));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->entries().size(), 2u);
    EXPECT_EQ(back->entries()[0].first, "caf\xC3\xA9 \xF0\x9F\x93\xB1");
    EXPECT_EQ(back->entries()[0].second.text(), "\xE2\x82\xAC");
    EXPECT_EQ(back->find("bytes")->text(), "\0\xFF"s);
}

} // namespace
} // namespace obrisk
