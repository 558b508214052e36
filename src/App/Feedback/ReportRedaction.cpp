#include "App/Feedback/ReportRedaction.h"

#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/SecretRules.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace obrisk {

struct ReportRedaction::Compiled {
    std::string home;
    std::vector<std::string> names;
    std::optional<BoundedReplace> homeRule;
    std::vector<BoundedReplace> nameRules;
};

namespace {

const BoundedReplace& otherUsersRule() {
    // Only the user's folder name goes; what follows it stays. The shared folder is nobody's.
    static const BoundedReplace rule(u"/(?:Users|home)/(?!Shared/)[^/\\s\"'<>]++", u"/Users/[user]");
    return rule;
}

const BoundedReplace& urlQueryRule() {
    static const BoundedReplace rule(u"(https?://[^?#\\s\"'<>]++)\\?[^\\s\"'<>]*+", u"$1?[removed]");
    return rule;
}

template <class Names>
std::shared_ptr<const ReportRedaction::Compiled> compileRedaction(const Names& given, std::string_view home,
                                                                  const std::vector<std::string>& account) {
    auto compiled = std::make_shared<ReportRedaction::Compiled>();
    if (!home.empty() && home.back() == '/') {
        home.remove_suffix(1);
    }
    compiled->home = std::string(home);

    struct Candidate {
        std::string text;
        std::size_t characters;
    };
    std::vector<Candidate> candidates;
    auto consider = [&](std::string_view name) {
        name = text::trim(name, text::blanks);
        std::size_t characters = screentext::graphemeCount(name);
        if (characters < 3) {
            return;
        }
        bool seen = std::any_of(candidates.begin(), candidates.end(),
                                [&](const Candidate& candidate) { return candidate.text == name; });
        if (!seen) {
            candidates.push_back({std::string(name), characters});
        }
    };
    for (const auto& name : given) {
        consider(name);
    }
    for (const auto& name : account) {
        consider(name);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.characters != b.characters ? a.characters > b.characters : a.text < b.text;
    });

    if (!compiled->home.empty()) {
        compiled->homeRule.emplace(escapedLiteral(compiled->home) + icu::UnicodeString(u"(?=/|\\b|$)"),
                                   icu::UnicodeString(u"~"));
    }
    for (auto& candidate : candidates) {
        compiled->nameRules.emplace_back(icu::UnicodeString(u"(?i)(?<![\\p{L}\\p{N}])") +
                                             escapedLiteral(candidate.text) +
                                             icu::UnicodeString(u"(?![\\p{L}\\p{N}])"),
                                         icu::UnicodeString(u"[name]"));
        compiled->names.push_back(std::move(candidate.text));
    }
    return compiled;
}

std::optional<passwd> accountEntry(std::vector<char>& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return entry;
}

// The name a person gave the machine (/etc/machine-info), else its host name.
std::optional<std::string> computerName() {
    std::ifstream info("/etc/machine-info");
    for (std::string line; std::getline(info, line);) {
        std::string_view view(line);
        if (view.rfind("PRETTY_HOSTNAME=", 0) == 0) {
            view.remove_prefix(16);
            if (view.size() >= 2 && view.front() == '"' && view.back() == '"') {
                view = view.substr(1, view.size() - 2);
            }
            if (!view.empty()) {
                return std::string(view);
            }
        }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        return std::string(host);
    }
    return std::nullopt;
}

} // namespace

ReportRedaction::ReportRedaction(const std::vector<std::string>& names, std::string_view home,
                                 const std::vector<std::string>& account)
    : compiled_(compileRedaction(names, home, account)) { }

ReportRedaction::ReportRedaction(const std::set<std::string>& names, std::string_view home,
                                 const std::vector<std::string>& account)
    : compiled_(compileRedaction(names, home, account)) { }

ReportRedaction::~ReportRedaction() = default;
ReportRedaction::ReportRedaction(const ReportRedaction&) = default;
ReportRedaction& ReportRedaction::operator=(const ReportRedaction&) = default;

const std::string& ReportRedaction::home() const noexcept {
    return compiled_->home;
}

const std::vector<std::string>& ReportRedaction::names() const noexcept {
    return compiled_->names;
}

std::string ReportRedaction::apply(std::string_view text) const {
    if (text.empty()) {
        return {};
    }
    icu::UnicodeString unicode = toUnicode(text);
    bool changed = false;
    if (compiled_->homeRule) {
        changed = compiled_->homeRule->apply(unicode);
    }
    changed = otherUsersRule().apply(unicode) || changed;
    changed = urlQueryRule().apply(unicode) || changed;
    for (const auto& rule : compiled_->nameRules) {
        changed = rule.apply(unicode) || changed;
    }
    changed = removeSecrets(unicode) || changed;
    return changed ? toUTF8(unicode) : std::string(text);
}

std::vector<std::string> ReportRedaction::accountNames() {
    std::vector<std::string> names;
    std::vector<char> buffer(16384);
    if (auto entry = accountEntry(buffer)) {
        if (entry->pw_name) {
            names.emplace_back(entry->pw_name);
        }
        // The full name is the first comma-separated field of the comment.
        std::string full = entry->pw_gecos ? std::string(entry->pw_gecos) : std::string();
        names.push_back(full.substr(0, full.find(',')));
    }
    if (auto computer = computerName()) {
        names.push_back(std::move(*computer));
    }
    return names;
}

} // namespace obrisk
