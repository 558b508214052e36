#pragma once

// What a command of the device's shell is given: its words, and where it reads and writes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::testbed {

// A command's words, its name first, as the shell expanded them.
using AdbArgs = std::vector<std::string>;

// The word at `at`; empty past the end.
inline std::string adbArg(const AdbArgs& args, std::size_t at) {
    return at < args.size() ? args[at] : std::string();
}

// Whether `flag` is one of the words.
inline bool adbHasFlag(const AdbArgs& args, std::string_view flag) {
    for (const auto& word : args) {
        if (word == flag) {
            return true;
        }
    }
    return false;
}

// Where a shell command writes.
struct AdbShellIO {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    // Whether the host went away (long-running commands stop then).
    std::function<bool()> gone;
    // The next bytes of standard input (raw streams only); nothing at its end.
    std::function<std::optional<std::string>()> in;
    // Standard input as a descriptor for programs run as processes of this machine (v2 streams
    // only): it ends when the host closes its input. -1 when there is none.
    int inFd = -1;
    // The working folder relative paths are taken in.
    std::string cwd = "/";
    // The app whose identity the command runs as (run-as); empty for the shell's own.
    std::string user;
    // What a shell started inside the line (sh, run-as) reads as its standard input.
    std::string stdinText;
    // "timeout -k <kill> <limit>": a program run as a process of this machine is sent SIGTERM after
    // `limitSeconds` and SIGKILL `killSeconds` later; 0 is no limit.
    double limitSeconds = 0;
    double killSeconds = 0;
    // The variables assigned before app_process on its line (CLASSPATH among them), for the program
    // it starts; no other command is given any.
    std::map<std::string, std::string> environment;
};

// A framework service's exception as the shell prints it; its exit status.
inline int adbServiceException(AdbShellIO& io, const std::string& verb, const std::string& what) {
    io.err("Exception occurred while executing '" + verb + "':\n" + what + "\n");
    return 255;
}

} // namespace obrisk::testbed
