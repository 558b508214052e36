/*
 * Checks two readers of platform text: keyboardShown, which finds the keyboard flags in a dump,
 * and springBoardPID, which finds a process id in a listing. Both get plain strings, so no device
 * is needed, and both answer std::nullopt when the text leaves the question open.
 */
#include "DeviceControl/Session/ControlPlatformState.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace obrisk {
namespace {

struct KeyboardCase {
    const char* name;
    std::string dump;
    // An empty value means the dump does not tell, which is a different answer from false, a
    // keyboard known to be hidden.
    std::optional<bool> shown;
};

// Repeated flags are fine as long as they agree. A flag counts when its whole name matches and its
// value is exactly true or false, so trueish and TRUE are ignored rather than read as false.
TEST(ControlPlatformState, KeyboardFlagsAnswerOnlyWhenTheyAllAgree) {
    const KeyboardCase cases[] = {
        {"both shown", "  mInputShown=true\n  mIsInputViewShown=true\n", true},
        {"conflict", "mInputShown=true mIsInputViewShown=false", std::nullopt},
        {"hidden twice", "mInputShown=false\nfoo\nmInputShown=false\n", false},
        {"one flag among other fields", "mShowRequested=true mInputShown=false mFullscreenMode=true", false},
        {"no flag", "mShowRequested=true\nmServedView=null\n", std::nullopt},
        {"empty dump", "", std::nullopt},
        {"upper-case value", "mInputShown=TRUE", std::nullopt},
        {"value runs on", "mInputShown=trueish", std::nullopt},
        {"name has a prefix", "xmInputShown=true", std::nullopt},
        {"prefixed name beside a real flag", "xmInputShown=true mInputShown=false", false},
        {"non-UTF-8 bytes around", std::string("\xff\xfe mIsInputViewShown=true \xc3"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlPlatformState::keyboardShown(c.dump), c.shown) << c.name;
    }
}

struct ListingCase {
    const char* name;
    std::string listing;
    std::optional<std::int32_t> pid;
};

// A row counts when it has exactly three fields, the label matches in any case and the id is from
// 1 to 2147483647. Rows that fail this are skipped and do not spoil a good one, but two good rows
// give no answer, even with the same id.
TEST(ControlPlatformState, SpringBoardPIDNeedsExactlyOneRunningRow) {
    // Holds a heading, a row with no process and a running process under another label, which the
    // reader must pass over.
    const std::string others = "PID\tStatus\tLabel\n-\t0\tcom.apple.backboardd\n77\t0\tcom.apple.other\n";
    const ListingCase cases[] = {
        {"tab separated", others + "123\t0\tcom.apple.springboard\n", 123},
        {"label in other case", "123 0 COM.Apple.SpringBoard", 123},
        {"blanks around and between", "   456    -9   com.apple.springboard   \n", 456},
        {"plus sign", "+789\t0\tcom.apple.springboard", 789},
        {"CR LF lines", "PID Status Label\r\n123 0 com.apple.springboard\r\n\r\n", 123},
        {"lines split at U+2028 and NEL",
         "1 0 a\u2028"
         "55 0 com.apple.springboard\u0085"
         "2 0 b",
         55},
        {"no process", "-\t0\tcom.apple.springboard", std::nullopt},
        {"zero", "0\t0\tcom.apple.springboard", std::nullopt},
        {"negative", "-5\t0\tcom.apple.springboard", std::nullopt},
        {"beyond 32 bits", "2147483648\t0\tcom.apple.springboard", std::nullopt},
        {"largest 32-bit id", "2147483647\t0\tcom.apple.springboard", 2147483647},
        {"digits then letters", "12a\t0\tcom.apple.springboard", std::nullopt},
        {"two rows, same id", "123 0 com.apple.springboard\n123 0 com.apple.springboard", std::nullopt},
        {"a stopped row beside the running one", "- 0 com.apple.springboard\n321 0 com.apple.springboard",
         321},
        {"fourth field ignored", "123 0 com.apple.springboard extra\n", std::nullopt},
        {"fourth field row beside a good one", "9 0 com.apple.springboard x\n42 0 com.apple.springboard", 42},
        {"label as a prefix only", "123 0 com.apple.springboardd", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlPlatformState::springBoardPID(c.listing), c.pid) << c.name;
    }
}

} // namespace
} // namespace obrisk
