#pragma once

// `obrisk-devices install [--global] [--cursor] [--dry-run]`: links the command-line tool into
// ~/.local/bin, registers the stdio tool server `mcp` (shipped beside the tool) with the agent
// programs Claude Code, Codex and, when asked, Cursor, and installs the agent skills and Cursor
// rules. Registrations belong to the current project folder, or to the account with --global; a
// dry run changes nothing and reports what it would do.
//
//   Installer installer(words, Installer::processContext());   // throws InstallFailure
//   int status = installer.run();                               // prints one report per step
//
// Every step reads what is on disk now and compares against it, so running twice reports the
// already-done forms. An existing registration that points at another tool server (the tool moved
// or was reinstalled) is updated to this one.

#include "DeviceControl/Catalogue/SkillInstall.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

// A refusal of the installer: its message is the whole report.
class InstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Installer {
public:
    // Where the installer works and what it reads of its process.
    struct Context {
        std::filesystem::path home; // $HOME, else the account's home folder
        std::filesystem::path project; // the current working folder
        std::filesystem::path binaries; // the real folder of the running tool, links resolved
        std::string searchPath; // $PATH, for finding the agent programs
        std::filesystem::path backups; // root of the backups of edited skills and rules
        std::ostream* out = nullptr; // where reports go
        const Clock* clock = nullptr; // the backups' time stamps; Clock::live() when absent
    };
    static Context processContext();

    // The words after `install`; throws InstallFailure for a word that is not a flag or a flag
    // given twice (the first offending word decides).
    Installer(const std::vector<std::string>& arguments, Context context);

    bool isGlobal = false;
    bool isDryRun = false;
    bool isCursor = false;

    // Every step, each report printed as it finishes; 0 when every step succeeded, else 1.
    int run();

    // The steps; each answers its report or throws.
    std::string linkCLI() const;
    std::string registerClaude() const;
    std::string registerCodex() const;
    std::string registerCursor() const;
    std::string copySkills() const;
    std::string writeCursorRules() const;

    // Paths the steps use.
    std::filesystem::path toolServer() const { return context_.binaries / "mcp"; }
    std::filesystem::path linkTarget() const { return context_.binaries / "obrisk-devices"; }
    std::filesystem::path link() const { return context_.home / ".local/bin/obrisk-devices"; }
    std::filesystem::path base() const { return isGlobal ? context_.home : context_.project; }
    std::string claudeScope() const { return isGlobal ? "user" : "local"; }
    std::filesystem::path codexConfig() const { return base() / ".codex/config.toml"; }
    std::filesystem::path cursorFolder() const { return base() / ".cursor"; }
    std::filesystem::path cursorFile() const { return cursorFolder() / "mcp.json"; }
    std::filesystem::path skillSource() const { return context_.binaries.parent_path() / "Resources/skills"; }
    std::filesystem::path rulesFolder() const { return base() / ".cursor/rules"; }
    // The two skill destinations with their agent labels, in install order.
    std::vector<std::pair<std::string, std::filesystem::path>> skillRoots() const;

    // The first executable `name` on the search path, then in ~/.local/bin, /opt/homebrew/bin and
    // /usr/local/bin.
    std::optional<std::filesystem::path> find(std::string_view name) const;

    struct ProgramResult {
        int status = 0; // exit status; 128 + signal for a program a signal ended
        std::string output; // standard output and standard error together, invalid UTF-8 replaced
    };
    // Runs a program directly (no shell) with standard input from /dev/null and waits for it;
    // throws std::system_error when it cannot be started.
    static ProgramResult runProgram(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments);

    // Whether a registered command is the older tool server (obrisk-devices-mcp), run directly or
    // as the one argument of /usr/bin/env.
    static bool isLegacyCommand(const std::optional<std::string>& command,
                                const std::vector<std::string>& arguments);
    // The Codex configuration without the older server's tables; nothing when none was removed.
    static std::optional<std::string> removingLegacyCodexTable(std::string_view text);
    // The report word for one skill or rule outcome.
    static std::string describe(const SkillInstall::Outcome& outcome, bool dryRun);

private:
    SkillInstall skillInstall() const;

    Context context_;
};

} // namespace obrisk
