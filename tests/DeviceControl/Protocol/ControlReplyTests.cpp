/*
 * Checks that the amending calls add a member to an object reply, keep its binary part and leave
 * other JSON untouched.
 */
#include "DeviceControl/Protocol/ControlReply.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(ControlReplyAmend, RecoveredAndWarningOnlyOnObjects) {
    ControlReply reply{JSONValue::object({{"ok", true}}), "png-bytes"};
    auto recovered = reply.addingRecovered();
    EXPECT_EQ(recovered.json.encoded(), R"({"ok":true,"recovered":true})");
    EXPECT_EQ(recovered.binary, "png-bytes");
    // Amending returned a new reply, so "recovered" from above is absent here.
    EXPECT_EQ(reply.addingWarning("Screen is dim.").json.encoded(),
              R"({"ok":true,"warning":"Screen is dim."})");
    EXPECT_EQ(reply.addingWarning(std::nullopt).json, reply.json);
    ControlReply list{JSONValue::array({1}), {}};
    // An array has nowhere to put a named member.
    EXPECT_EQ(std::move(list).addingRecovered().addingWarning("w").json.encoded(), "[1]");
}

} // namespace
} // namespace obrisk
