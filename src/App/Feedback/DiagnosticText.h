#pragma once

// The text of Copy Diagnostics, and the scrubbing that keeps private paths and secrets out of it.
//
//   std::string text = DiagnosticText::build("Simulator", "USB", "H.264", 59.94, recentErrors);
//   std::string clean = DiagnosticText::scrub(note);   // paths become "[private path]"
//
// scrubSecrets is the last step of both scrub and ReportRedaction::apply:
//   - "Bearer <token>" becomes "Bearer [removed]";
//   - a key naming a token, passcode, password, secret, authorization or API key, with ":" or "="
//     after it, keeps the key and the separator and loses the rest of its line;
//   - "password <value>" (also passcode, passwd, and "password is <value>") loses the value;
//   - well-known credential shapes (secret keys, access tokens, cloud key ids, compact web tokens)
//     go as a whole.
// Every pass runs under a time limit; a line that cannot be cleaned in time is blanked.
// Light header: standard library only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// What identifies the build and the machine in a diagnostics text or a report.
struct HostFacts {
    std::string version; // the app's short version
    std::string build; // the build number
    std::string osVersion; // the operating system's version text
    std::string chip; // the processor's name, or "unavailable"

    // Read from this build and this machine.
    static HostFacts current();
};

class DiagnosticText {
public:
    static std::string scrub(std::string_view text);
    // With an explicit home folder path (empty: no home step), for tests and callers that know it.
    static std::string scrub(std::string_view text, std::string_view home);

    static std::string scrubSecrets(std::string_view text);

    // The processor's brand name, or "unavailable".
    static std::string chip();

    // Lines: version, OS, chip, the lane, link, codec and frame-rate lines that are given, "Recent
    // errors:" and the last 6 errors (each cut to 600 characters) or "None recorded"; joined by
    // line feeds and scrubbed.
    static std::string build(const std::optional<std::string>& lane, const std::optional<std::string>& link,
                             const std::optional<std::string>& codec, std::optional<double> fps,
                             const std::vector<std::string>& errors);
    static std::string build(const HostFacts& facts, std::string_view home,
                             const std::optional<std::string>& lane, const std::optional<std::string>& link,
                             const std::optional<std::string>& codec, std::optional<double> fps,
                             const std::vector<std::string>& errors);
};

} // namespace obrisk
