/*
 * Checks the rules around web page tools: the reason given for a device kind, which addresses may
 * be opened, and how large values are cut to a byte limit.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlWeb.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(ControlWebTest, ReasonsByKind) {
    EXPECT_EQ(ControlWeb::reason("device_web_eval", ControlDeviceKind::simulator),
              "simulator has no verified device_web_eval implementation.");
    EXPECT_EQ(ControlWeb::reason("device_web_pages", ControlDeviceKind::androidPhone),
              "androidPhone has no verified device_web_pages implementation.");
    // The iPhone reason is the same for both tools, unlike the others, which name the tool.
    EXPECT_EQ(ControlWeb::reason("device_web_pages", ControlDeviceKind::iPhone),
              ControlWeb::reason("device_web_eval", ControlDeviceKind::iPhone));
    EXPECT_EQ(ControlWeb::tools().size(), 6U);
}

TEST(ControlWebTest, OnlyAbsoluteWebAddressesOpen) {
    // The scheme is matched without regard to case, and the address comes back exactly as given.
    EXPECT_EQ(ControlWeb::pageURL("HTTPS://shop.test/a?b=1"), "HTTPS://shop.test/a?b=1");
    EXPECT_EQ(ControlWeb::pageURL("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/");
    for (const char* refused : {"ftp://shop.test/", "http:///path", "shop.test", "about:blank",
                                "myapp://open", "https://", "not a url"}) {
        try {
            ControlWeb::pageURL(refused);
            // Records the failure and carries on, so one accepted address does not hide the
            // others.
            ADD_FAILURE() << refused;
        } catch (const ControlInvalid& error) {
            EXPECT_EQ(error.message(),
                      "url must be an absolute http or https URL. Use device_open_url for app links.");
        }
    }
}

TEST(ControlWebTest, BoundedValues) {
    const ControlWebValue value{"string", std::string(14, 'x')}; // 16 bytes of JSON with its quotes
    EXPECT_EQ(ControlWeb::bounded(value, 16),
              JSONValue::parse(R"({"type":"string","value":"xxxxxxxxxxxxxx"})"));
    // One byte too small: the preview is the first 15 bytes of the encoded text, the opening quote
    // and 14 letters, while bytes reports the full 16.
    EXPECT_EQ(
        ControlWeb::bounded(value, 15),
        JSONValue::parse(R"({"type":"string","truncated":true,"bytes":16,"preview":"\"xxxxxxxxxxxxxx"})"));
    // "é" is two bytes: a cut between them ends in the replacement character.
    const auto cut = ControlWeb::bounded(ControlWebValue{"string", "é"}, 2);
    EXPECT_EQ(*cut["preview"], JSONValue("\"\uFFFD"));
}

} // namespace
} // namespace obrisk
