#pragma once

#include "Runtime/JSONValue.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// One tool call made from shell words: a tool word, an optional device word and
// `--name value` pairs, as a person or an agent types them to obrisk-devices.
struct ControlCommand {
    // The only error parsing raises.
    class ParseFailure : public std::exception {
    public:
        enum class Kind { unknownTool, stray, noCommand };

        static ParseFailure unknownTool(std::string firstWord) {
            return {Kind::unknownTool, std::move(firstWord)};
        }
        static ParseFailure stray(std::string word) { return {Kind::stray, std::move(word)}; }
        static ParseFailure noCommand() { return {Kind::noCommand, {}}; }

        Kind kind() const noexcept { return kind_; }
        // The first word as typed (unknownTool), the positional word that found its
        // parameter already set (stray), or empty (noCommand).
        const std::string& word() const noexcept { return word_; }
        const char* what() const noexcept override { return message_.c_str(); }

        friend bool operator==(const ParseFailure& a, const ParseFailure& b) {
            return a.kind_ == b.kind_ && a.word_ == b.word_;
        }

    private:
        ParseFailure(Kind kind, std::string word);
        Kind kind_;
        std::string word_;
        std::string message_;
    };

    std::string tool; // a name from the tool catalogue
    JSONObject params; // the call's parameter object

    // Whether a name is a tool's.
    using ToolCheck = bool (*)(std::string_view name);

    // Throws ParseFailure. Without a check, the names of the tool catalogue count.
    static ControlCommand parse(const std::vector<std::string>& words);
    static ControlCommand parse(const std::vector<std::string>& words, ToolCheck isTool);
    // Splits a typed line into words: spaces and tabs separate, single or double quotes
    // group (an empty pair gives an empty word), no escape characters. Never fails.
    static std::vector<std::string> words(std::string_view line);

    // Whether the call acts on a device that must be opened first.
    bool needsLease() const;

    friend bool operator==(const ControlCommand&, const ControlCommand&) = default;
};

} // namespace obrisk
