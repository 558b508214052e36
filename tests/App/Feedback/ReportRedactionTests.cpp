#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/DiagnosticText.h"
#include "App/Feedback/ReportRedaction.h"
#include "App/Feedback/SecretRules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace obrisk {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

ReportRedaction annsRedaction() {
    return ReportRedaction(std::vector<std::string>{"Ann"}, "/home/ann/", {"Ann Lee", "ann-box"});
}

TEST(ReportRedaction, NamesAreTrimmedFilteredAndSortedLongestFirst) {
    // "Jö" written with a combining mark is three code points but two characters.
    ReportRedaction redaction(std::vector<std::string>{" Ann ", "\tJo ", "Jo\u0308", "Ann", "Bea"},
                              "/home/ann/", {"Ann Lee", "", "Bea"});
    EXPECT_EQ(redaction.names(), (std::vector<std::string>{"Ann Lee", "Ann", "Bea"}));
    EXPECT_EQ(redaction.home(), "/home/ann");
}

TEST(ReportRedaction, AppliesEachStepInOrder) {
    const std::vector<Case> cases{
        {"/home/ann/Projects/app.apk", "~/Projects/app.apk"},
        {"in /home/ann.", "in ~."},
        {"/home/annabel/notes.txt", "/Users/[user]/notes.txt"},
        {"\"/Users/bob/Library/x.log\"", "\"/Users/[user]/Library/x.log\""},
        {"/Users/Shared/build.log", "/Users/Shared/build.log"},
        {"see https://example.com/a/b?q=1&r=2#frag end", "see https://example.com/a/b?[removed] end"},
        {"https://example.com/a/b stays", "https://example.com/a/b stays"},
        {"ftp://host/x?y=1 HTTP://host/x?y=1 https://h/p#a?b",
         "ftp://host/x?y=1 HTTP://host/x?y=1 https://h/p#a?b"},
        {"Annabel, ann and ANN.", "Annabel, [name] and [name]."},
        {"Ann Lee's phone (ann-box)", "[name]'s phone ([name])"},
        {"Authorization: Bearer abc.def", "Authorization: [removed]"},
        {"", ""},
        {"nothing to hide here", "nothing to hide here"},
    };
    auto redaction = annsRedaction();
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(redaction.apply(input), expected) << input;
    }
}

TEST(ReportRedaction, PersonalTextIsMatchedLiterally) {
    ReportRedaction redaction(std::vector<std::string>{"J.R. (Bob)+"}, "/home/a.b+c", {});
    EXPECT_EQ(redaction.apply("J.R. (Bob)+ at /home/a.b+c/x; JxR. (Bob)+ at /home/aXb+c"),
              "[name] at ~/x; JxR. (Bob)+ at /Users/[user]");
}

TEST(DiagnosticText, ScrubSecretsRules) {
    const std::vector<Case> cases{
        {"Bearer abc123, next", "Bearer [removed], next"},
        {"client_secret=hunter2 and more\nnext line", "client_secret=[removed]\nnext line"},
        {"{\"x-api-key\": \"v\", \"other\": 1}", "{\"x-api-key\": [removed]"},
        {"AUTH_TOKEN = abc", "AUTH_TOKEN = [removed]"},
        {"my password is hunter2, ok", "my password is [removed], ok"},
        {"Passcode 1234; done", "Passcode [removed]; done"},
        {"passwords are hunter2", "passwords are hunter2"},
        {"key sk-abc_DEF-123 end", "key [removed] end"},
        {"task-skeleton", "task-skeleton"},
        {"ghp_abcdefghijklmnopqrstuvwxyz0123456789 ghp_short", "[removed] ghp_short"},
        {"xoxb-1234-abcd", "[removed]"},
        {"AKIAABCDEFGHIJKLMNOP AKIAABCDEFGHIJKLMNO", "[removed] AKIAABCDEFGHIJKLMNO"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.s1g-_x.", "jwt [removed]."},
        {"plain text", "plain text"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DiagnosticText::scrubSecrets(input), expected) << input;
    }
}

TEST(DiagnosticText, KeyedValuesFromKeywordHitsAgreeWithTheOnePattern) {
    // Random texts built from the pieces that matter: keywords, run characters, quotes, separators,
    // white space, line breaks and a letter outside ASCII.
    const std::vector<std::string> pieces{
        "token", "PassWord", "api_key", "api-key", "apikey", "secret", "auth", "x",      "_",     "-", "\"",
        "'",     ":",        "=",       " ",       "\t",     "\n",     "\r\n", "\u00e9", "value", ",", "api"};
    std::mt19937 random(20250307);
    int changed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 24);
        for (int index = 0; index < length; ++index) {
            text += pieces[random() % pieces.size()];
        }
        icu::UnicodeString fast = toUnicode(text);
        icu::UnicodeString reference = fast;
        bool fastChanged = removeKeyedValues(fast);
        bool referenceChanged = removeKeyedValuesWithOnePattern(reference);
        ASSERT_EQ(toUTF8(fast), toUTF8(reference)) << text;
        ASSERT_EQ(fastChanged, referenceChanged) << text;
        changed += fastChanged ? 1 : 0;
    }
    // Enough of them hold a keyed value for the comparison to mean something.
    EXPECT_GT(changed, 300);
}

TEST(DiagnosticText, ScrubHidesWholePrivatePaths) {
    const std::vector<Case> cases{
        {"open /home/ann/Projects/a.txt now", "open [private path] now"},
        {"/home/ann", "[private path]"},
        {"/home/annabel/x and ~/notes", "[private path] and [private path]"},
        {"'/Users/Shared/x'", "'[private path]'"},
        {"token: /home/ann/x", "token: [removed]"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DiagnosticText::scrub(input, "/home/ann/"), expected) << input;
    }
}

TEST(DiagnosticText, BuildListsFactsAndTheLastSixErrors) {
    HostFacts facts{"", "abc123", "Debian GNU/Linux 12", "unavailable"};
    EXPECT_EQ(
        DiagnosticText::build(facts, "/home/ann", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}),
        "App version:  alpha (abc123)\nSystem: Debian GNU/Linux 12\nChip: unavailable\n"
        "Recent errors:\nNone recorded");

    std::vector<std::string> errors;
    for (int index = 1; index <= 8; ++index) {
        errors.push_back("error " + std::to_string(index));
    }
    errors[7] = "failed at /home/ann/app/crash.log " + std::string(700, 'x');
    auto text = DiagnosticText::build(facts, "/home/ann", "Simulator", "", "H.264", 59.94, errors);
    EXPECT_EQ(text, "App version:  alpha (abc123)\nSystem: Debian GNU/Linux 12\nChip: unavailable\n"
                    "Lane: Simulator\nLink: \nCodec: H.264\nRecent frame rate: 59.9 fps\nRecent errors:\n"
                    "error 3\nerror 4\nerror 5\nerror 6\nerror 7\nfailed at [private path] " +
                        std::string(600 - 34, 'x'));
    EXPECT_NE(DiagnosticText::build(facts, "", std::nullopt, std::nullopt, std::nullopt, 0.0, {})
                  .find("Recent frame rate: 0.0 fps"),
              std::string::npos);
}

TEST(BoundedReplace, LineThatRunsOutOfTimeIsBlankedAndTheRestCleaned) {
    // Nested repetition backtracks exponentially on a long run of "a" without a "b".
    BoundedReplace rule(u"(a*)*b", u"X");
    icu::UnicodeString text = toUnicode("first ab\n" + std::string(40, 'a') + "\nlast b");
    EXPECT_TRUE(rule.apply(text));
    EXPECT_EQ(toUTF8(text), "first X\n\nlast X");
}

TEST(BoundedReplace, EveryLineOutOfTimeIsBlanked) {
    BoundedReplace rule(u"(a*)*b", u"X");
    std::string input;
    for (int line = 0; line < 50; ++line) {
        input += std::string(40, 'a') + "\n";
    }
    icu::UnicodeString text = toUnicode(input);
    EXPECT_TRUE(rule.apply(text));
    EXPECT_EQ(toUTF8(text), std::string(50, '\n'));
}

TEST(ReportRedaction, LongRunsAreCleanedWithoutBlanking) {
    // A run of word characters without a separator, and one holding a key, both finish in time.
    std::string run(1'000'000, 'a');
    EXPECT_EQ(annsRedaction().apply(run), run);
    std::string keyed = std::string(200'000, 'x') + "_password: hunter2\nnext";
    EXPECT_EQ(annsRedaction().apply(keyed), std::string(200'000, 'x') + "_password: [removed]\nnext");
}

} // namespace
} // namespace obrisk
