#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Clock;

// Copies agent skills (folders of guidance, each with a SKILL.md) into the folders agent
// programs read, and turns skills into editor rule files. It never overwrites a person's
// work: every installed copy records the SHA-256 of each file it wrote, and every generated
// rule carries the digest of its own body, so an untouched copy is refreshed silently while
// an edited one is first backed up under a time-stamped folder. A dry run computes the same
// outcomes, backup locations included, and touches nothing.
//
// File-system failures surface as std::filesystem::filesystem_error; nothing is retried.
class SkillInstall {
public:
    // Relative path inside a skill folder ("references/a.md") -> digest text.
    using HashMap = std::map<std::string, std::string>;

    struct Outcome {
        enum class Kind { replaced, skipped, installed, updated, unchanged };

        static Outcome replaced(std::filesystem::path backup) {
            return {Kind::replaced, std::move(backup), {}};
        }
        static Outcome skipped(std::string reason) { return {Kind::skipped, {}, std::move(reason)}; }
        static Outcome installed() { return {Kind::installed, {}, {}}; }
        static Outcome updated() { return {Kind::updated, {}, {}}; }
        static Outcome unchanged() { return {Kind::unchanged, {}, {}}; }

        Kind kind;
        std::filesystem::path backup; // replaced: where the previous copy went
        std::string reason; // skipped: "<path> is a symbolic link" and the like

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    static constexpr std::string_view ruleMarker = "<!-- obrisk-install sha256=";
    static constexpr std::string_view recordName = ".obrisk-install.json";

    // Backup folders are named after the wall time of `clock` (Clock::live() when absent).
    SkillInstall(std::filesystem::path source, std::filesystem::path backups, bool isDryRun,
                 const Clock* clock = nullptr);

    const std::filesystem::path& source() const { return source_; }
    const std::filesystem::path& backups() const { return backups_; }
    bool isDryRun() const { return isDryRun_; }

    // The skills in `source`: sub-folders holding a SKILL.md, sorted by name.
    std::vector<std::string> skillNames() const;
    // Installs the skill folder `name` of `source` as `destination/name`.
    Outcome install(const std::string& name, const std::filesystem::path& destination) const;
    // Writes one rule file `folder/fileName`.
    Outcome installRule(const std::string& rule, const std::string& fileName,
                        const std::filesystem::path& folder) const;

    // The rule file for a skill's SKILL.md text, or nothing when it has no usable description.
    static std::optional<std::string> cursorRule(std::string_view skillText, std::string_view guidesPath);
    // Digests of the non-hidden regular files inside a folder; empty when it cannot be read.
    static HashMap hashes(const std::filesystem::path& folder);
    // The `files` of the install record in a folder; nothing when missing or damaged.
    static std::optional<HashMap> record(const std::filesystem::path& folder);
    static void writeRecord(const HashMap& files, const std::filesystem::path& folder);
    // Whether a copy holds nothing but the record's files, their folders and the record itself:
    // anything else there is the person's.
    static bool onlyRecorded(const std::filesystem::path& folder, const HashMap& files);
    // Whether a rule's body still matches the digest in its marker line.
    static bool ruleIsUntouched(std::string_view ruleText);
    // SHA-256 as 64 lowercase hex digits.
    static std::string digest(std::string_view bytes);

private:
    std::filesystem::path backupURL(const std::filesystem::path& target) const;
    void replace(const std::filesystem::path& target, const std::filesystem::path& from,
                 const HashMap& files) const;

    std::filesystem::path source_;
    std::filesystem::path backups_;
    bool isDryRun_;
    const Clock& clock_;
};

} // namespace obrisk
