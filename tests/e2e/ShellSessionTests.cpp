// The session the end-to-end tests drive an agent's shell through, against stand-in shells: what a
// shell said before it ended is part of the answer that reports its end.

#include "ShellSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using testing::ShellSession;
using testing::shown;

// A shell that cannot open its device says so on standard error and ends with status 1 a little
// later (a sanitised tool checks for leaks as it exits), without reading a line.
ShellSession refusingShell(const std::string& pause) {
    return ShellSession("/bin/sh",
                        {"-c", "echo 'notFound: No device iphone:X.' >&2; sleep " + pause + "; exit 1"},
                        {"PATH=/usr/bin:/bin"});
}

TEST(ShellSessionAnswers, AShellThatEndsAfterSayingWhyIsShownWithWhatItSaid) {
    for (const char* pause : {"0", "1"}) {
        SCOPED_TRACE(std::string("ending after ") + pause + " s");
        ShellSession agent = refusingShell(pause);
        const ShellSession::Answer answer = agent.ask("ocr", "Catalogue");
        EXPECT_FALSE(answer.holds);
        EXPECT_NE(shown(answer).find("notFound: No device iphone:X."), std::string::npos) << shown(answer);
        EXPECT_NE(shown(answer).find("status 1"), std::string::npos) << shown(answer);
        EXPECT_EQ(agent.end(), 1);
    }
}

TEST(ShellSessionAnswers, ALineAnsweredInTimeHoldsAndTheSessionEndsWithTheShell) {
    ShellSession agent("/bin/sh", {"-c", "while read line; do echo \"answer to $line\"; done"},
                       {"PATH=/usr/bin:/bin"});
    const ShellSession::Answer answer = agent.ask("ocr", "answer to ocr");
    EXPECT_TRUE(answer.holds) << shown(answer);
    EXPECT_EQ(agent.end(), 0);
}

// An answer comes in parts on both streams; it is read whole once the shell reads its next line, and
// one that lacks what was expected is over then too, long before the line's bound.
TEST(ShellSessionAnswers, AWholeAnswerIsReadAndOneWithoutTheTextEndsWhenTheShellReadsOn) {
    ShellSession agent("/bin/sh",
                       {"-c", "while read line; do echo \"first of $line\"; echo \"why not\" >&2; "
                              "cat /dev/null; echo \"last of $line\"; done"},
                       {"PATH=/usr/bin:/bin"});
    const auto asked = std::chrono::steady_clock::now();
    const ShellSession::Answer answer = agent.ask("tap", "nowhere in it", std::chrono::seconds(120));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60)) << shown(answer);
    EXPECT_FALSE(answer.holds);
    EXPECT_EQ(answer.out, "first of tap\nlast of tap\n") << shown(answer);
    EXPECT_EQ(answer.err, "why not\n") << shown(answer);
    const ShellSession::Answer next = agent.ask("swipe", "first of swipe");
    EXPECT_EQ(next.out, "first of swipe\nlast of swipe\n") << "no part of one answer is taken for the next's";
    EXPECT_EQ(agent.expectedStatus(), 1) << "a line answered on standard error failed";
    EXPECT_EQ(agent.end(), 0);
}

} // namespace
} // namespace obrisk
