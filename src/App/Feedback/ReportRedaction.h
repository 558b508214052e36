#pragma once

// Keeps the person's home folder, other user folders, URL queries, personal names and secrets out
// of everything the app writes into a report or the error log.
//
//   ReportRedaction redaction(deviceNames, Paths::process().home().string(),
//   ReportRedaction::accountNames()); std::string clean = redaction.apply(text);
//
// In order: the home folder becomes "~"; "/Users/<name>" and "/home/<name>" become "/Users/[user]"
// (the shared folder stays); the query and fragment of http and https addresses become
// "?[removed]"; each name (3 characters or more, longest first, any letter case, not inside a
// longer word) becomes "[name]"; last, secrets go (DiagnosticText::scrubSecrets).
//
// A value is immutable and may be shared between threads; its patterns are compiled once, when it
// is made. Light header: standard library only.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ReportRedaction {
public:
    static constexpr std::string_view namePlaceholder = "[name]";

    // `names` in any order; `home` with or without a trailing "/" (empty: no home step); `account`
    // usually accountNames(). Names are trimmed of blanks and tabs, names of 2 characters or fewer
    // dropped, repeats removed, and the rest sorted longest first, then in ascending order.
    ReportRedaction(const std::vector<std::string>& names, std::string_view home,
                    const std::vector<std::string>& account);
    ReportRedaction(const std::set<std::string>& names, std::string_view home,
                    const std::vector<std::string>& account);
    ~ReportRedaction();
    ReportRedaction(const ReportRedaction&);
    ReportRedaction& operator=(const ReportRedaction&);

    std::string apply(std::string_view text) const;

    const std::string& home() const noexcept;
    const std::vector<std::string>& names() const noexcept;

    // The account's login name, its full name (from the password database) and the computer's
    // name, read afresh on every call; empty ones are dropped later by the length rule.
    static std::vector<std::string> accountNames();

    // The compiled patterns, shared by copies.
    struct Compiled;

private:
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace obrisk
