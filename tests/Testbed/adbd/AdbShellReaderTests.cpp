#include "AdbShellReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk::testbed {
namespace {

constexpr char quotedDollar = AdbShellReader::quotedDollar;
constexpr char quotedStar = AdbShellReader::quotedStar;
constexpr char open = AdbShellReader::substitutionOpen;
constexpr char close = AdbShellReader::substitutionClose;

std::string shown(const AdbShellScript& script);

// A script in one line: each statement after its joiner, a pipeline as its pieces, blocks in braces.
std::string shown(const AdbShellStatement& statement) {
    using Kind = AdbShellStatement::Kind;
    std::string text = statement.joiner.empty() ? "" : statement.joiner + " ";
    switch (statement.kind) {
    case Kind::pipeline:
        text += "P(";
        for (std::size_t i = 0; i < statement.parts.size(); ++i) {
            const AdbShellPart& part = statement.parts[i];
            text += i ? " " : "";
            switch (part.kind) {
            case AdbShellPart::Kind::word:
                text += part.word;
                break;
            case AdbShellPart::Kind::pipe:
                text += "|";
                break;
            case AdbShellPart::Kind::output:
                text += ">" + part.word;
                break;
            case AdbShellPart::Kind::dropErrors:
                text += "2>" + part.word;
                break;
            case AdbShellPart::Kind::ignored:
                text += "~" + part.word;
                break;
            }
        }
        return text + ")";
    case Kind::forLoop: {
        text += "for " + statement.variable + " in";
        for (const auto& value : statement.values) {
            text += " " + value;
        }
        return text + " {" + shown(statement.body) + "}";
    }
    case Kind::ifBlock:
        return text + "if {" + shown(statement.condition) + "} then {" + shown(statement.body) + "} else {" +
               shown(statement.otherwise) + "}";
    case Kind::syntaxError:
        return text + "error(" + statement.message + ")";
    }
    return text;
}

std::string shown(const AdbShellScript& script) {
    std::string text;
    for (const auto& statement : script) {
        text += (text.empty() ? "" : " ") + shown(statement);
    }
    return text;
}

struct Tokens {
    std::string line;
    std::vector<AdbShellToken> tokens;
};

TEST(AdbShellReader, SplitsWordsAndOperatorsAsTheShellDoes) {
    const std::vector<Tokens> cases = {
        // Quotes join what they hold into one word; a backslash takes the next character as it is.
        {R"(echo 'a b' "c d" e\ f)", {{"echo"}, {"a b"}, {"c d"}, {"e f"}}},
        {R"("a\"b\\c" 'x\y')", {{R"(a"b\c)"}, {R"(x\y)"}}},
        {"'never closed", {{"never closed"}}},
        // Every operator, the doubled ones as one; "2>" only after a word that is just "2".
        {"a;b|c||d&&e&f>g 2>h >&i 2>&1 x2>y",
         {{"a"}, {";", true},   {"b"}, {"|", true}, {"c"},       {"||", true}, {"d"}, {"&&", true},
          {"e"}, {"&", true},   {"f"}, {">", true}, {"g"},       {"2>", true}, {"h"}, {">&", true},
          {"i"}, {"2>&", true}, {"1"}, {"x2"},      {">", true}, {"y"}}},
        // What expansion must leave alone travels quoted; a bare "*" stays a pattern.
        {R"('$HOME' "\$x" "$y" '*' *)",
         {{std::string(1, quotedDollar) + "HOME"},
          {std::string(1, quotedDollar) + "x"},
          {"$y"},
          {std::string(1, quotedStar)},
          {"*"}}},
        // A command substitution is carried whole, past the quotes and parentheses inside it.
        {R"line(echo $(a "b)" (c)) "x$(d)y")line",
         {{"echo"},
          {open + std::string(R"line(a "b)" (c))line") + close},
          {"x" + (open + std::string("d") + close) + "y"}}},
        {"echo $(never closed", {{"echo"}, {"$(never"}, {"closed"}}},
    };
    for (const auto& [line, tokens] : cases) {
        EXPECT_EQ(AdbShellReader::tokens(line), tokens) << line;
    }
    EXPECT_EQ(AdbShellReader::unquoted(std::string(1, quotedDollar) + "x" + quotedStar), "$x*");
}

TEST(AdbShellReader, ReadsStatementsLoopsAndBlocks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a && b || c; d & e", "P(a) && P(b) || P(c) ; P(d) & P(e)"},
        {"ls /x | grep y > out 2>/dev/null 2>&1", "P(ls /x | grep y >out 2>/dev/null ~1)"},
        {"for i in 1 2; do echo $i; done; echo end", "for i in 1 2 {P(echo $i)} ; P(echo end)"},
        {"if a; then b; else c; fi", "if {P(a)} then {P(b)} else {P(c)}"},
        {"for i in 1; do if x; then continue; fi; echo $i; done",
         "for i in 1 {if {P(x)} then {P(continue)} else {} ; P(echo $i)}"},
        // A block left open is read up to itself; what came before it still runs.
        {"echo a; for x in 1; do echo x", "P(echo a) ; error('for' unmatched)"},
        {"if true; then echo x", "error('if' unmatched)"},
        {"for x in 1; do if y; done", "error('for' unmatched)"},
    };
    for (const auto& [line, script] : cases) {
        EXPECT_EQ(shown(AdbShellReader::read(line)), script) << line;
    }
}

// A pipe with no command after it once reached the command table with no words and brought the
// whole device down; it is the shell's syntax error.
TEST(AdbShellReader, APipeWithNoCommandAfterItIsASyntaxError) {
    EXPECT_EQ(shown(AdbShellReader::read("echo a |")), "error('|' unexpected)");
    EXPECT_EQ(shown(AdbShellReader::read("echo a | | wc -l; echo b")), "error('|' unexpected)");
    EXPECT_EQ(shown(AdbShellReader::read("echo ok; echo a |")), "P(echo ok) ; error('|' unexpected)");
}

} // namespace
} // namespace obrisk::testbed
