// The controller's operations through the UI helper, against the stand-in helper: the bytes each
// sends (key bodies, rotation degrees, text pieces), what each makes of the replies, and what is
// refused before anything reaches the device.

#include "Devices/Android/Controller/AndroidHelperCalls.h"
#include "Devices/Stream/ControllerWork.h"
#include "HelperFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stop_token>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::HelperFixture;

struct CallsFixture : HelperFixture {
    ControllerWork work{clock};
    AndroidHelperCalls device{work, *helper};
};

TEST(AndroidHelperCalls, KeysAreADownAndAnUpWithTheirAndroidCodes) {
    CallsFixture f;
    f.run([&]() { return f.device.press(ControlKey::home); });
    f.run([&]() { return f.device.press(ControlKey::deleteKey); });
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 3 000300000000000000", "2 3 010300000000000000",
                                                      "3 3 004300000000000000", "4 3 014300000000000000"}));
    const std::pair<ControlKey, std::uint32_t> codes[] = {
        {ControlKey::back, 4},      {ControlKey::recents, 187}, {ControlKey::lock, 26},
        {ControlKey::volumeUp, 24}, {ControlKey::enter, 66},    {ControlKey::tab, 61},
        {ControlKey::escape, 111},  {ControlKey::right, 22}};
    for (auto [key, code] : codes) {
        EXPECT_EQ(AndroidHelperCalls::keyCode(key), code) << rawValue(key);
    }

    // A refused key-down sends no key-up; a watch-only key is refused before anything is sent.
    f.bridge.file("fail-3", "The key injector is gone.");
    EXPECT_EQ(f.refusal([&]() { return f.device.press(ControlKey::back); }),
              "failed: The key injector is gone.");
    EXPECT_EQ(f.refusal([&]() { return f.device.press(ControlKey::crownUp); }),
              "unsupported: Only an Apple Watch has the crownUp control.");
    EXPECT_EQ(f.requests().size(), 5u);
}

TEST(AndroidHelperCalls, TextGoesInWholeCharacterPiecesInOrder) {
    CallsFixture f;
    f.run([&]() { return f.device.type(""); });
    EXPECT_TRUE(f.bridge.log().empty()); // nothing to type: the helper is not even started
    std::string text = std::string(4095, 'a') + "é" + "tail";
    f.run([&]() { return f.device.type(text); });
    EXPECT_EQ(f.requests(), (std::vector<std::string>{"1 4 " + std::string(4095, 'a'), "2 4 \xC3\xA9tail"}));

    f.run([&]() { return f.device.setOrientation(ControlOrientation::landscapeRight); });
    f.run([&]() { return f.device.setOrientation(ControlOrientation::portraitUpsideDown); });
    EXPECT_EQ(f.requests().back(), "4 5 b400");
    EXPECT_EQ(f.requests()[2], "3 5 0e01");
}

TEST(AndroidHelperCalls, RepliesAreReadAsTextAndTrees) {
    CallsFixture f;
    EXPECT_EQ(f.run([&]() { return f.device.foregroundApp(); }), "front.app");
    f.bridge.file("reply-33", "");
    EXPECT_EQ(f.run([&]() { return f.device.foregroundApp(); }), std::nullopt);
    f.bridge.file("reply-34", "caf\xC3\xA9 \xFF");
    EXPECT_EQ(f.run([&]() { return f.device.clipboard(); }), "caf\xC3\xA9 \xEF\xBF\xBD");

    // One window holding one labelled button: header, then each node with its texts and child count.
    WireBytes tree;
    auto i32 = [&](std::int32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            tree.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
        }
    };
    auto text = [&](const std::string& t) {
        tree.push_back(static_cast<std::uint8_t>(t.size() >> 8));
        tree.push_back(static_cast<std::uint8_t>(t.size()));
        tree.insert(tree.end(), t.begin(), t.end());
    };
    auto node = [&](std::uint16_t flags, std::array<std::int32_t, 4> bounds, const std::string& className,
                    const std::string& label, std::int32_t children) {
        tree.push_back(static_cast<std::uint8_t>(flags >> 8));
        tree.push_back(static_cast<std::uint8_t>(flags));
        for (auto b : bounds) {
            i32(b);
        }
        for (const std::string& t :
             {className, label, std::string(), std::string(), std::string(), std::string()}) {
            text(t);
        }
        i32(children);
    };
    i32(1000), i32(2000), i32(0), i32(1);
    node(0x0001, {0, 0, 1000, 2000}, "android.widget.FrameLayout", "", 1);
    node(0x0005, {100, 200, 300, 400}, "android.widget.Button", "Save", 0);
    f.bridge.file("reply-32", std::string(tree.begin(), tree.end()));
    ControlNode root = f.run([&]() { return f.device.snapshot(); });
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].children[0].ref, "e2");
    EXPECT_EQ(root.children[0].children[0].label, "Save");
    EXPECT_TRUE(f.helper->status().treeHeld);

    f.bridge.file("reply-32", "no tree");
    EXPECT_EQ(f.refusal([&]() { return f.device.snapshot(); }),
              "failed: The device helper sent an unreadable tree.");
    f.run([&]() { return f.device.restartAccessibilityReader(); });
    EXPECT_FALSE(f.helper->status().treeHeld);
    EXPECT_EQ(f.requests().back().substr(f.requests().back().find(' ')), " 36 ");
}

TEST(AndroidHelperCalls, TheClipboardTakesAtMostOneMegabyte) {
    CallsFixture f;
    std::string largest(AndroidHelperCalls::clipboardLimit, 'x');
    f.run([&]() { return f.device.setClipboard(largest); });
    EXPECT_EQ(f.refusal([&]() { return f.device.setClipboard(largest + "x"); }),
              "failed: The clipboard takes at most 1 MB through this device.");
    auto seen = f.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size(), std::string("1 9 ").size() + largest.size());
}

// A stop asked for while an operation waits for a helper that does not answer gives its request up:
// the operation ends with Cancelled at once, on no clock. A key given up so is still let go, by a
// key-up that expects no answer.
TEST(AndroidHelperCalls, AStopEndsTheWaitForAHelperThatDoesNotAnswer) {
    struct Case {
        const char* name;
        int op;
        std::function<boost::asio::awaitable<void>(AndroidHelperCalls&, std::stop_token)> operation;
    };
    const Case cases[] = {
        {"clipboard", 34,
         [](AndroidHelperCalls& d, std::stop_token s) -> boost::asio::awaitable<void> {
             co_await d.clipboard(std::move(s));
         }},
        {"clipboard write", 9,
         [](AndroidHelperCalls& d, std::stop_token s) { return d.setClipboard("text", std::move(s)); }},
        {"app in front", 33,
         [](AndroidHelperCalls& d, std::stop_token s) -> boost::asio::awaitable<void> {
             co_await d.foregroundApp(std::move(s));
         }},
        {"rotation", 5,
         [](AndroidHelperCalls& d, std::stop_token s) {
             return d.setOrientation(ControlOrientation::landscapeLeft, std::move(s));
         }},
        {"key", 3,
         [](AndroidHelperCalls& d, std::stop_token s) { return d.press(ControlKey::home, std::move(s)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallsFixture f;
        f.bridge.file("silent-" + std::to_string(c.op), "");
        std::stop_source leaving;
        auto pending =
            boost::asio::co_spawn(f.io, c.operation(f.device, leaving.get_token()), boost::asio::use_future);
        ASSERT_TRUE(testing::eventually([&] { return f.requests().size() == 1; }))
            << "the request never went";
        leaving.request_stop();
        EXPECT_THROW(testing::settled(std::move(pending), "the given-up operation"), Cancelled);
        if (c.op == 3) {
            EXPECT_TRUE(testing::eventually([&] { return f.requests().size() == 2; }));
            EXPECT_EQ(f.requests().back(), "4294967295 3 010300000000000000") << "the key-up, unanswered";
        }
    }
}

TEST(AndroidHelperCalls, ASuspendedOrClosedSessionTouchesNothing) {
    CallsFixture f;
    f.work.suspend("Waiting for a fresh Android frame.");
    EXPECT_EQ(f.refusal([&]() { return f.device.press(ControlKey::home); }),
              "unavailable: Waiting for a fresh Android frame.");
    EXPECT_EQ(f.refusal([&]() { return f.device.snapshot(); }),
              "unavailable: Waiting for a fresh Android frame.");
    f.run([&]() { return f.work.close(1s); });
    EXPECT_EQ(f.refusal([&]() { return f.device.clipboard(); }),
              "unavailable: This device's session has ended.");
    EXPECT_TRUE(f.bridge.log().empty());
}

} // namespace
} // namespace obrisk
