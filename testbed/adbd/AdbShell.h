#pragma once

// The device's shell: runs the lines the host sends as its sh does (see AdbShellReader for the
// language). A line runs in one shell of its own; "adb shell" with no command runs each line of
// its standard input in one shell whose variables and folder carry over. Words are expanded as
// they run: variables, command substitutions (the command's output without its last line ends)
// and globs of unquoted words. The commands themselves come from the device's command table.

#include "AdbCommandTable.h"
#include "AdbFileSystem.h"
#include "AdbShellReader.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

class AdbShell {
public:
    AdbShell(const AdbCommandTable& commands, const AdbFileSystem& files)
        : commands_(commands), files_(files) { }

    // What the device does once a line has run (it keeps what the line changed).
    void afterEachLine(std::function<void()> done) { afterLine_ = std::move(done); }

    // Runs one command line; its exit status. An empty line is the shell without a terminal, which
    // runs each line of its input.
    int run(const std::string& commandLine, AdbShellIO& io);

private:
    // One shell's variables and where a builtin (exit, continue, break) sends it next.
    struct Variables {
        std::map<std::string, std::string> values;
        enum class Jump { none, exit, next, stop } jump = Jump::none;
    };

    int interactive(AdbShellIO& io);
    int script(const AdbShellScript& statements, Variables& run, AdbShellIO& io);
    // The pipeline's status; nothing when it has no command (the status before it stands).
    std::optional<int> pipeline(const AdbShellStatement& statement, Variables& run, AdbShellIO& io);
    // A word with its variables and command substitutions expanded; a word with an unquoted "*" or
    // "?" is the paths it matches (or itself when none does).
    std::vector<std::string> expand(const std::string& word, Variables& run, AdbShellIO& io);
    // A device path with "*" or "?" in its last part: the matching paths, sorted; the word itself
    // when nothing matches.
    std::vector<std::string> glob(const std::string& word, const AdbShellIO& io) const;
    // The builtins that change the shell itself (cd, exit, continue, break, assignments); nothing
    // when `args` is none of them.
    std::optional<int> builtin(const AdbArgs& args, Variables& run, AdbShellIO& io);
    void lineDone() {
        if (afterLine_) {
            afterLine_();
        }
    }

    const AdbCommandTable& commands_;
    const AdbFileSystem& files_;
    std::function<void()> afterLine_;
};

} // namespace obrisk::testbed
