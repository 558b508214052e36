#pragma once

// Reads the device's shell language, the small part of sh that host tools send a phone: words with
// single and double quotes and backslashes, "$name", "${name}", "$?" and "$(command)" left for the
// shell to expand when it runs them, statements joined by ";", "&", "&&" and "||", pipelines with
// "|", "> file", "2>/dev/null" and "2>&1", for loops (for <name> in <words>; do ...; done) and if
// blocks (if ...; then ...; [else ...;] fi), nested in each other. A line is read whole, before any
// of it runs; a block left open is read as far as it goes, and its shell says so when it gets there.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::testbed {

// A word or an operator of a command line.
struct AdbShellToken {
    std::string text;
    bool isOperator = false;
    friend bool operator==(const AdbShellToken&, const AdbShellToken&) = default;
};

// One piece of a pipeline, in the order written.
struct AdbShellPart {
    enum class Kind {
        word, // a word of the command at hand
        pipe, // "|": the next command reads this one's output
        output, // "> file": the pipeline's output goes to `word`, the file
        dropErrors, // "2> file": the pipeline's errors go nowhere
        ignored, // "2>&1" (errors already join the output) or an operator that means nothing here
    };
    Kind kind = Kind::word;
    std::string word;
    friend bool operator==(const AdbShellPart&, const AdbShellPart&) = default;
};

struct AdbShellStatement {
    enum class Kind {
        pipeline,
        forLoop,
        ifBlock,
        // What the shell cannot read (a for or an if without its end, a "|" with no command after
        // it): it stops there with an error.
        syntaxError,
    };
    Kind kind = Kind::pipeline;
    // The operator before this statement: "" for the first, ";", "&", "&&" or "||".
    std::string joiner;
    // pipeline: its pieces.
    std::vector<AdbShellPart> parts;
    // forLoop: the variable, the words it takes in turn (expanded when the loop starts) and the
    // body; ifBlock: the condition, what runs when it holds (body) and what runs otherwise.
    std::string variable;
    std::vector<std::string> values;
    std::vector<AdbShellStatement> condition, body, otherwise;
    // syntaxError: what is wrong ("'for' unmatched").
    std::string message;
};

using AdbShellScript = std::vector<AdbShellStatement>;

class AdbShellReader {
public:
    // Quoted characters that expansion must leave alone travel through the words as these stand-ins;
    // a command substitution travels as its command between the two markers.
    static constexpr char quotedDollar = '\x03', quotedStar = '\x04', quotedQuestion = '\x05';
    static constexpr char substitutionOpen = '\x01', substitutionClose = '\x02';

    // The words and operators of a command line.
    static std::vector<AdbShellToken> tokens(const std::string& line);
    // The statements of a command line.
    static AdbShellScript read(const std::string& line);
    // A word with its stand-ins for quoted characters turned back.
    static std::string unquoted(std::string word);

private:
    static AdbShellScript statements(const std::vector<AdbShellToken>& tokens, std::size_t at,
                                     std::size_t end);
    static std::vector<AdbShellPart> pipeline(const std::vector<AdbShellToken>& tokens, std::size_t from,
                                              std::size_t end);
    // The index of the first of `keywords` that begins a statement in [from, end), outside the for
    // and if blocks nested there; `end` when there is none.
    static std::size_t findKeyword(const std::vector<AdbShellToken>& tokens, std::size_t from,
                                   std::size_t end, std::initializer_list<std::string_view> keywords);
    static bool separates(const AdbShellToken& token);
    // Whether a "|" has no command after it in a pipeline that has one before it.
    static bool danglingPipe(const std::vector<AdbShellPart>& parts);
};

} // namespace obrisk::testbed
