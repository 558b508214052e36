// The session the end-to-end tests drive an agent's shell through, against stand-in shells: what a
// shell said before it ended is part of the answer that reports its end.

#include "ShellSession.h"

#include <gtest/gtest.h>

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
        const ShellSession::Answer answer = agent.askUntilHeld("ocr", "Catalogue");
        EXPECT_FALSE(answer.holds);
        EXPECT_NE(shown(answer).find("notFound: No device iphone:X."), std::string::npos) << shown(answer);
        EXPECT_NE(shown(answer).find("status 1"), std::string::npos) << shown(answer);
        EXPECT_EQ(agent.end(), 1);
    }
}

TEST(ShellSessionAnswers, ALineAnsweredInTimeHoldsAndTheSessionEndsWithTheShell) {
    ShellSession agent("/bin/sh", {"-c", "while read line; do echo \"answer to $line\"; done"},
                       {"PATH=/usr/bin:/bin"});
    const ShellSession::Answer answer = agent.askUntilHeld("ocr", "answer to ocr");
    EXPECT_TRUE(answer.holds) << shown(answer);
    EXPECT_TRUE(answer.earlier.empty()) << shown(answer);
    EXPECT_EQ(agent.end(), 0);
}

} // namespace
} // namespace obrisk
