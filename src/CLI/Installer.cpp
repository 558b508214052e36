#include "CLI/Installer.h"

#include "DeviceControl/Socket/ControlLauncher.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view legacyName = "obrisk-devices";

bool isExecutableFile(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The report of one skills or rules destination: a heading, one line per status with its names,
// then one line per backup.
struct StatusReport {
    std::vector<std::pair<std::string, std::vector<std::string>>> statuses; // in first-seen order
    std::vector<std::string> notes;

    void add(const std::string& status, const std::string& name) {
        for (auto& [text, names] : statuses) {
            if (text == status) {
                names.push_back(name);
                return;
            }
        }
        statuses.push_back({status, {name}});
    }

    std::string lines(const std::string& heading, bool dryRun) const {
        auto sorted = statuses;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string report = heading;
        for (const auto& [status, names] : sorted) {
            report += "\n  " + status + ": ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                report += (i ? ", " : "") + names[i];
            }
        }
        for (const std::string& note : notes) {
            report +=
                std::string("\n  ") + (dryRun ? "would back up" : "backed up") + " your edited copy: " + note;
        }
        return report;
    }
};

std::string readWhole(const fs::path& path) {
    auto text = readWholeFile(path);
    if (!text) {
        throw std::system_error(ENOENT, std::generic_category(), "read " + path.string());
    }
    return *text;
}

} // namespace

Installer::Context Installer::processContext() {
    const Paths& paths = Paths::process();
    Context context;
    context.home = paths.home();
    context.project = fs::current_path();
    context.binaries = ControlLauncher::ownFolder();
    context.searchPath = paths.variable("PATH").value_or("");
    context.backups = paths.applicationSupport() / "skill-backups";
    context.out = &std::cout;
    return context;
}

Installer::Installer(const std::vector<std::string>& arguments, Context context)
    : context_(std::move(context)) {
    for (const std::string& word : arguments) {
        bool* flag = word == "--global"    ? &isGlobal
                     : word == "--cursor"  ? &isCursor
                     : word == "--dry-run" ? &isDryRun
                                           : nullptr;
        if (!flag) {
            throw InstallFailure("Unknown setup argument: " + word);
        }
        if (*flag) {
            throw InstallFailure("Repeated setup argument: " + word);
        }
        *flag = true;
    }
    if (!context_.out) {
        context_.out = &std::cout;
    }
}

int Installer::run() {
    std::ostream& out = *context_.out;
    if (!isExecutableFile(toolServer())) {
        out << "mcp isn't beside this binary. Run this from inside Obrisk Devices.app." << std::endl;
        return 1;
    }
    auto step = [&](auto&& action) {
        try {
            out << action() << std::endl;
            return true;
        } catch (const std::exception& error) {
            out << "failed: " << error.what() << std::endl;
            return false;
        }
    };
    // A Cursor configuration that cannot be edited stops the install before anything changes.
    if (isCursor && !step([&] { return registerCursor(); })) {
        return 1;
    }
    bool succeeded = true;
    succeeded &= step([&] { return linkCLI(); });
    succeeded &= step([&] { return registerClaude(); });
    succeeded &= step([&] { return registerCodex(); });
    succeeded &= step([&] { return copySkills(); });
    if (isCursor) {
        succeeded &= step([&] { return writeCursorRules(); });
    }
    return succeeded ? 0 : 1;
}

std::string Installer::linkCLI() const {
    const fs::path path = link();
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_symlink(status)) {
        fs::path destination = fs::read_symlink(path, error);
        if (!error && destination.string() == linkTarget().string()) {
            return "CLI: already linked at " + path.string();
        }
    } else if (fs::exists(status)) {
        return "CLI: " + path.string() + " is a real file, so it was left alone.";
    }
    if (isDryRun) {
        return "CLI: would link " + path.string();
    }
    fs::create_directories(path.parent_path());
    fs::remove(path, error);
    fs::create_symlink(linkTarget(), path);
    return "CLI: linked " + path.string();
}

std::optional<fs::path> Installer::find(std::string_view name) const {
    std::vector<fs::path> folders;
    std::string_view rest = context_.searchPath;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        if (std::string_view entry = rest.substr(0, colon); !entry.empty()) {
            folders.emplace_back(entry);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    folders.push_back(context_.home / ".local/bin");
    folders.emplace_back("/opt/homebrew/bin");
    folders.emplace_back("/usr/local/bin");
    for (const fs::path& folder : folders) {
        fs::path candidate = folder.string() + "/" + std::string(name);
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Installer::ProgramResult Installer::runProgram(const fs::path& program,
                                               const std::vector<std::string>& arguments) {
    ChildProcess child(
        {.executable = program.string(), .arguments = arguments, .output = ChildProcess::Output::merged});
    std::string output;
    ChildProcess::Exit exit =
        child.pump([&output](ChildProcess::Stream, std::string_view bytes) { output.append(bytes); }, [] {});
    return {exit.code(), decodeUtf8Lossy(output)};
}

bool Installer::isLegacyCommand(const std::optional<std::string>& command,
                                const std::vector<std::string>& arguments) {
    if (!command) {
        return false;
    }
    auto lastComponent = [](const std::string& path) { return fs::path(path).filename().string(); };
    if (arguments.empty()) {
        return lastComponent(*command) == "obrisk-devices-mcp";
    }
    return *command == "/usr/bin/env" && arguments.size() == 1 &&
           lastComponent(arguments[0]) == "obrisk-devices-mcp";
}

std::string Installer::registerClaude() const {
    const auto claude = find("claude");
    if (!claude) {
        return "Claude Code: not found, skipped.";
    }
    const std::string scope = claudeScope();
    const std::string registration =
        JSONValue::object({{"type", "stdio"}, {"command", toolServer().string()}}).encoded();
    const std::vector<std::string> add{"mcp", "add-json", "-s", scope, "obrisk", registration};

    const ProgramResult probe = runProgram(*claude, {"mcp", "get", std::string(legacyName)});
    const bool legacy = probe.status == 0 && probe.output.find("obrisk-devices-mcp") != std::string::npos;
    if (isDryRun) {
        std::string line = "Claude Code: would ";
        if (legacy) {
            line += "remove obrisk-devices and ";
        }
        line += "run claude";
        for (const std::string& argument : add) {
            line += " " + argument;
        }
        return line;
    }

    // Scopes to try for a removal: ours first, then the others.
    std::vector<std::string> scopes{scope};
    for (const char* other : {"local", "user", "project"}) {
        if (other != scope) {
            scopes.emplace_back(other);
        }
    }
    auto removeEverywhere = [&](std::string_view name) {
        for (const std::string& each : scopes) {
            if (runProgram(*claude, {"mcp", "remove", "-s", each, std::string(name)}).status == 0) {
                return true;
            }
        }
        return false;
    };

    // Ours is added before the older registration goes, so a failed add leaves the person with the
    // registration they had rather than none.
    const ProgramResult added = runProgram(*claude, add);
    const bool taken = added.status != 0 && added.output.find("already exists") != std::string::npos;
    if (added.status != 0 && !taken) {
        throw InstallFailure("claude mcp add-json: " + added.output);
    }
    std::optional<bool> legacyRemoved;
    if (legacy) {
        legacyRemoved = removeEverywhere(legacyName);
    }
    if (taken) {
        // The name is the person's: a registration they made, or another build's, stays as it is.
        return "Claude Code: already registered";
    }
    std::string line = "Claude Code: registered (" + scope + " scope)";
    if (legacyRemoved == true) {
        line += ", replaced obrisk-devices";
    } else if (legacyRemoved == false) {
        line += ", couldn't remove obrisk-devices: run claude mcp remove obrisk-devices";
    }
    return line;
}

std::string Installer::describe(const SkillInstall::Outcome& outcome, bool dryRun) {
    using Kind = SkillInstall::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::installed:
        return dryRun ? "would install" : "installed";
    case Kind::updated:
        return dryRun ? "would update" : "updated";
    case Kind::unchanged:
        return "already up to date";
    case Kind::replaced:
        return dryRun ? "would replace after a backup" : "replaced after a backup";
    case Kind::skipped:
        return "left alone (" + outcome.reason + ")";
    }
    return {};
}

SkillInstall Installer::skillInstall() const {
    return SkillInstall(skillSource(), context_.backups, isDryRun, context_.clock);
}

std::vector<std::pair<std::string, fs::path>> Installer::skillRoots() const {
    return {{"Claude Code", base() / ".claude/skills"}, {"Codex and others", base() / ".agents/skills"}};
}

std::string Installer::copySkills() const {
    const SkillInstall install = skillInstall();
    const std::string missing = "No skills at " + skillSource().string() + ".";
    std::error_code error;
    if (!fs::exists(skillSource(), error)) {
        throw InstallFailure(missing);
    }
    const std::vector<std::string> names = install.skillNames();
    if (names.empty()) {
        throw InstallFailure(missing);
    }
    std::string report;
    for (const auto& [label, folder] : skillRoots()) {
        StatusReport destination;
        for (const std::string& name : names) {
            const SkillInstall::Outcome outcome = install.install(name, folder);
            destination.add(describe(outcome, isDryRun), name);
            if (outcome.kind == SkillInstall::Outcome::Kind::replaced) {
                destination.notes.push_back(name + " -> " + outcome.backup.string());
            }
        }
        if (!report.empty()) {
            report += '\n';
        }
        report += destination.lines("Skills for " + label + " (" + folder.string() + "):", isDryRun);
    }
    return report;
}

std::string Installer::writeCursorRules() const {
    const SkillInstall install = skillInstall();
    StatusReport rules;
    for (const std::string& name : install.skillNames()) {
        const std::string text = readWhole(skillSource() / name / "SKILL.md");
        const auto rule = SkillInstall::cursorRule(text, ".agents/skills/" + name + "/references/");
        if (!rule) {
            rules.add("skipped (no description)", name);
            continue;
        }
        const SkillInstall::Outcome outcome = install.installRule(*rule, name + ".mdc", rulesFolder());
        rules.add(describe(outcome, isDryRun), name);
        if (outcome.kind == SkillInstall::Outcome::Kind::replaced) {
            rules.notes.push_back(name + ".mdc -> " + outcome.backup.string());
        }
    }
    return rules.lines("Cursor rules (" + rulesFolder().string() + "):", isDryRun);
}

} // namespace obrisk
