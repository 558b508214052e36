#include "App/Feedback/DiagnosticText.h"

#include "App/Feedback/AppVersion.h"
#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/SecretRules.h"
#include "Runtime/Paths.h"

#include <fmt/core.h>

#include <array>

namespace obrisk {

namespace {

const std::array<BoundedReplace, 4>& secretRules() {
    static const std::array<BoundedReplace, 4> rules{
        BoundedReplace(u"(?i)\\bBearer\\s++[^\\s,;\"}]++", u"Bearer [removed]"),
        // A key is found from the start of its run of word characters and dashes only (the
        // look-behind), and the keyword search inside the run is atomic, so a long run is walked
        // once instead of once per starting point.
        BoundedReplace(u"(?im)(?<![\\w-])([\"']?+(?>[\\w-]*?(?:token|passcode|password|secret|authorization|"
                       u"api[_-]?key))[\\w-]*+[\"']?+\\s*+[:=]\\s*)[^\\r\\n]+",
                       u"$1[removed]"),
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

bool removeSecrets(icu::UnicodeString& text) {
    bool changed = false;
    for (const auto& rule : secretRules()) {
        changed = rule.apply(text) || changed;
    }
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
        fmt::format("macOS: {}", facts.osVersion),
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
