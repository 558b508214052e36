#include "App/Feedback/DiagnosticText.h"

#include "App/Feedback/AppVersion.h"
#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/SecretRules.h"
#include "Runtime/Paths.h"

#include <fmt/core.h>

#include <unicode/uniset.h>

#include <array>
#include <memory>
#include <optional>

namespace obrisk {

namespace {

// A key naming a secret, then ":" or "=": the key and separator stay, the rest of the line goes.
// The key is a run of word characters and dashes (optionally quoted) holding one of the keywords.
// As one pattern this needs a look-behind at every position of the text; instead the keywords are
// found first and each run holding one is matched once from its start, which is several times
// faster on large logs. Should either run out of time, the single pattern, with its line-by-line
// fallback, decides.
class KeyedValueRule {
public:
    KeyedValueRule()
        : keywords_(u"(?i)token|passcode|password|secret|authorization|api[_-]?key", u""),
          fromRunStart_(u"([\"']?+[\\w-]*+[\"']?+\\s*+[:=]\\s*)[^\\r\\n]+", u""),
          singlePattern_(
              u"(?im)(?<![\\w-])([\"']?+(?>[\\w-]*?(?:token|passcode|password|secret|authorization|"
              u"api[_-]?key))[\\w-]*+[\"']?+\\s*+[:=]\\s*)[^\\r\\n]+",
              u"$1[removed]") {
        UErrorCode status = U_ZERO_ERROR;
        // ICU's word characters, and the dash.
        runCharacters_.applyPattern(
            u"[\\p{Alphabetic}\\p{Mark}\\p{Decimal_Number}\\p{Connector_Punctuation}\\u200c\\u200d\\-]",
            status);
        runCharacters_.freeze();
    }

    bool applyOnePattern(icu::UnicodeString& text) const { return singlePattern_.apply(text); }

    bool apply(icu::UnicodeString& text) const {
        if (auto fast = replaceFromKeywords(text)) {
            if (*fast != text) {
                text = std::move(*fast);
                return true;
            }
            return false;
        }
        return singlePattern_.apply(text);
    }

private:
    bool inRun(const icu::UnicodeString& text, std::int32_t at) const {
        return runCharacters_.contains(text.char32At(at));
    }

    // The cleaned text, or nothing when a time limit was hit.
    std::optional<icu::UnicodeString> replaceFromKeywords(const icu::UnicodeString& text) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> keyword(keywords_.pattern().matcher(text, status));
        std::unique_ptr<icu::RegexMatcher> value(fromRunStart_.pattern().matcher(text, status));
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        keyword->setTimeLimit(BoundedReplace::unitsFor(BoundedReplace::wholeTextBaseUnits, text.length()),
                              status);
        const std::int32_t length = text.length();
        icu::UnicodeString out;
        std::int32_t copied = 0;
        std::int32_t searchFrom = 0;
        while (searchFrom < length && keyword->find(searchFrom, status)) {
            std::int32_t runStart = keyword->start(status);
            while (runStart > copied && inRun(text, text.moveIndex32(runStart, -1))) {
                runStart = text.moveIndex32(runStart, -1);
            }
            value->region(runStart, length, status);
            value->setTimeLimit(BoundedReplace::unitsFor(BoundedReplace::lineBaseUnits, length - runStart),
                                status);
            if (value->lookingAt(status)) {
                out.append(text, copied, runStart - copied);
                out.append(value->group(1, status));
                out.append(u"[removed]");
                copied = searchFrom = value->end(status);
            } else {
                // No separator after this run: no other keyword in it can do better.
                std::int32_t runEnd = keyword->end(status);
                while (runEnd < length && inRun(text, runEnd)) {
                    runEnd = text.moveIndex32(runEnd, 1);
                }
                searchFrom = runEnd;
            }
            if (U_FAILURE(status)) {
                return std::nullopt;
            }
        }
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        out.append(text, copied, length - copied);
        return out;
    }

    BoundedReplace keywords_;
    BoundedReplace fromRunStart_;
    BoundedReplace singlePattern_;
    icu::UnicodeSet runCharacters_;
};

const KeyedValueRule& keyedValueRule() {
    static const KeyedValueRule rule;
    return rule;
}

const std::array<BoundedReplace, 3>& otherSecretRules() {
    static const std::array<BoundedReplace, 3> rules{
        BoundedReplace(u"(?i)\\bBearer\\s++[^\\s,;\"}]++", u"Bearer [removed]"),
        BoundedReplace(u"(?i)\\b(passcode|password|passwd)(\\s++(?:(?:is|was)\\s++)?)[^\\s,;\"']++",
                       u"$1$2[removed]"),
        // Secret keys ("sk-"), code-hosting tokens ("ghp_" and its kin), team-chat tokens ("xoxb-"
        // and its kin), cloud access key ids ("AKIA") and compact web tokens (a JSON header
        // "{\"" encodes as "eyJ").
        BoundedReplace(u"\\b(?:sk-[A-Za-z0-9_-]+|gh[pousr]_[A-Za-z0-9]{20,}|xox[baprs]-[A-Za-z0-9-]+|"
                       u"AKIA[A-Z0-9]{16}|eyJ[A-Za-z0-9_-]++\\.[A-Za-z0-9_-]++\\.[A-Za-z0-9_-]+)\\b",
                       u"[removed]"),
    };
    return rules;
}

const BoundedReplace& userPathRule() {
    // A path runs to the next stop character: white space, a quote or an angle bracket.
    static const BoundedReplace rule(u"(?:/Users/|/home/|~/)[^\\s\"'<>]++", u"[private path]");
    return rule;
}

} // namespace

bool removeKeyedValues(icu::UnicodeString& text) {
    return keyedValueRule().apply(text);
}

bool removeKeyedValuesWithOnePattern(icu::UnicodeString& text) {
    return keyedValueRule().applyOnePattern(text);
}

bool removeSecrets(icu::UnicodeString& text) {
    const auto& rules = otherSecretRules();
    bool changed = rules[0].apply(text);
    changed = keyedValueRule().apply(text) || changed;
    changed = rules[1].apply(text) || changed;
    changed = rules[2].apply(text) || changed;
    return changed;
}

HostFacts HostFacts::current() {
    return HostFacts{AppVersion::shortVersion(), AppVersion::build(), AppVersion::osVersion(),
                     DiagnosticText::chip()};
}

std::string DiagnosticText::scrubSecrets(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    if (!removeSecrets(unicode)) {
        return std::string(text);
    }
    return toUTF8(unicode);
}

std::string DiagnosticText::scrub(std::string_view text) {
    return scrub(text, Paths::process().home().string());
}

std::string DiagnosticText::scrub(std::string_view text, std::string_view home) {
    icu::UnicodeString unicode = toUnicode(text);
    bool changed = false;
    while (home.size() > 1 && home.back() == '/') {
        home.remove_suffix(1);
    }
    if (!home.empty() && home != "/") {
        // The home path only where it ends (at "/", a stop character or the end), so that
        // "/home/ann" never leaves the tail of "/home/annabel" behind.
        BoundedReplace homeRule(escapedLiteral(home) +
                                    icu::UnicodeString(u"(?![^/\\s\"'<>])(?:/[^\\s\"'<>]*+)?"),
                                icu::UnicodeString(u"[private path]"));
        changed = homeRule.apply(unicode);
    }
    changed = userPathRule().apply(unicode) || changed;
    changed = removeSecrets(unicode) || changed;
    return changed ? toUTF8(unicode) : std::string(text);
}

std::string DiagnosticText::chip() {
    return AppVersion::sysctl("machdep.cpu.brand_string").value_or("unavailable");
}

std::string DiagnosticText::build(const std::optional<std::string>& lane,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& codec, std::optional<double> fps,
                                  const std::vector<std::string>& errors) {
    return build(HostFacts::current(), Paths::process().home().string(), lane, link, codec, fps, errors);
}

std::string DiagnosticText::build(const HostFacts& facts, std::string_view home,
                                  const std::optional<std::string>& lane,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& codec, std::optional<double> fps,
                                  const std::vector<std::string>& errors) {
    std::vector<std::string> lines{
        fmt::format("App version: {} alpha ({})", facts.version, facts.build),
        fmt::format("System: {}", facts.osVersion),
        fmt::format("Chip: {}", facts.chip),
    };
    if (lane) {
        lines.push_back(fmt::format("Lane: {}", *lane));
    }
    if (link) {
        lines.push_back(fmt::format("Link: {}", *link));
    }
    if (codec) {
        lines.push_back(fmt::format("Codec: {}", *codec));
    }
    if (fps) {
        lines.push_back(fmt::format("Recent frame rate: {:.1f} fps", *fps));
    }
    lines.emplace_back("Recent errors:");
    if (errors.empty()) {
        lines.emplace_back("None recorded");
    }
    std::size_t first = errors.size() > 6 ? errors.size() - 6 : 0;
    for (std::size_t index = first; index < errors.size(); ++index) {
        lines.push_back(firstCharacters(errors[index], 600));
    }
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += lines[index];
    }
    return scrub(text, home);
}

} // namespace obrisk
