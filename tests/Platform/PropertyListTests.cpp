#include "Platform/PropertyList.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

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

    auto binary = parsePropertyList(*readWholeFile(OBRISK_TEST_DATA_DIR "/info.bplist"));
    ASSERT_TRUE(binary && binary->isDictionary());
    EXPECT_EQ(binary->find("CFBundleName")->text(), "Demo");
    EXPECT_EQ(binary->find("Count")->integerValue(), -3);
    EXPECT_EQ(binary->find("Ratio")->realValue(), 0.5);
    EXPECT_TRUE(binary->find("Flag")->booleanValue());
    EXPECT_EQ(binary->find("CFBundleIconFiles")->items().size(), 1u);

    // A binary dictionary that names one key twice has no one meaning; the same bytes with two
    // keys read.
    const char keyTwice[] =
        "bplist00\xd2\x01\x02\x03\x04QAQA\x10\x01\x10\x02\x08\x0d\x0f\x11\x13\0\0\0\0\0\0\x01"
        "\x01\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x15";
    EXPECT_EQ(parsePropertyList(std::string_view(keyTwice, sizeof keyTwice - 1)), std::nullopt);
    const char twoKeys[] =
        "bplist00\xd2\x01\x02\x03\x04QAQB\x10\x01\x10\x02\x08\x0d\x0f\x11\x13\0\0\0\0\0\0\x01"
        "\x01\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x15";
    EXPECT_TRUE(parsePropertyList(std::string_view(twoKeys, sizeof twoKeys - 1)));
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

} // namespace
} // namespace obrisk
