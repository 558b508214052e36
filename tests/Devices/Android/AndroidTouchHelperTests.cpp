// An emulator's touch input through the UI helper's client: op bytes mapped to the pipe's
// operations, posts sent in order before a blocking flush, and unknown bytes refused.

#include "Devices/Android/Controller/AndroidTouchHelper.h"
#include "HelperFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::HelperFixture;

TEST(AndroidTouchHelper, PostsAndFlushesReachTheHelperByTheirBytes) {
    HelperFixture f;
    AndroidTouchHelper touches(*f.helper, f.io.get_executor());
    touches.call(TouchHelper::flushOperation, {}, 10s); // starts the helper
    touches.post(TouchHelper::touchOperation, AgentWire::Bytes{'t', 'o', 'u', 'c', 'h', '-', '0', '1'});
    touches.post(200, AgentWire::Bytes{'x'});
    touches.call(TouchHelper::flushOperation, {}, 10s);
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 37 ", "4294967295 1 touch-01", "2 37 "}));

    EXPECT_THROW(touches.call(200, {}, 10s), ControlError);
    f.bridge.file("fail-37", "Input is off.");
    try {
        touches.call(TouchHelper::flushOperation, {}, 10s);
        ADD_FAILURE() << "the refused flush succeeded";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "Input is off.");
    }
    for (std::uint8_t byte : {1, 2, 3, 4, 5, 9, 32, 33, 34, 35, 36, 37, 38, 39, 40}) {
        auto op = AndroidTouchHelper::operationOf(byte);
        ASSERT_TRUE(op) << int(byte);
        EXPECT_EQ(AndroidHelper::wireByte(*op), byte);
    }
    EXPECT_FALSE(AndroidTouchHelper::operationOf(0));
    EXPECT_FALSE(AndroidTouchHelper::operationOf(6));
}

} // namespace
} // namespace obrisk
