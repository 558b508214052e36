#pragma once

// A regular expression of the project rules, in ICU syntax (never std::regex, whose engine
// recurses per character and differs in syntax), compiled once and matched over UTF-8 text.
//
//   static const BuildPattern module(R"(["'](:[A-Za-z0-9_:-]+)["'])");
//   for (const BuildPattern::Match& match : module.findAll(text)) use(match.group);
//
// Offsets are byte offsets into the UTF-8 text. Each match has a step limit: a file built to make
// matching crawl fails with invalidInput instead of holding the caller.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace obrisk {

class BuildPattern {
public:
    struct Match {
        std::size_t begin = 0; // bytes
        std::size_t end = 0;
        std::string text;
        std::string group; // group 1, empty when the pattern has none or it took no part
    };

    // Throws std::logic_error when the pattern does not compile (a fault of this program).
    explicit BuildPattern(std::string_view pattern);
    ~BuildPattern();
    BuildPattern(const BuildPattern&) = delete;
    BuildPattern& operator=(const BuildPattern&) = delete;

    // Every match, left to right, without overlap.
    std::vector<Match> findAll(std::string_view text) const;
    bool matches(std::string_view text) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace obrisk

namespace obrisk {

// Ascending order of strings by their Unicode scalar values after canonical composition,
// case-sensitive: byte order for ASCII, so "Z" before "a" and ":" before ":app".
bool canonicalLess(std::string_view left, std::string_view right);

} // namespace obrisk
