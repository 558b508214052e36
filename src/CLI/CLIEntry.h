#pragma once

// The entry of obrisk-devices: turns the command line into one mode (the usage text, the tool
// list, the installer, the perfprobe hand-off, a lease or shell session, or one tool call) and
// answers the process exit status: 0 on success, 1 on a failure at run time, 2 for a command line
// that does not fit.
//
//   return CLIEntry::run({argv + 1, argv + argc});

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::CLIEntry {

extern const std::string_view usage;

// Reads one environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The words as the dispatch sees them: the app-install form, emulator launch, doctor, performance
// actions and the fleet rewritten into tool calls. Nothing for a command line that does not fit.
// `home` is where the default Android SDK folder is looked for.
std::optional<std::vector<std::string>>
rewrite(std::vector<std::string> words, const Environment& environment, const std::filesystem::path& home);

// The folder of the Android SDK that `doctor android` hands to perfprobe.
std::filesystem::path androidSDK(const Environment& environment, const std::filesystem::path& home);

// The modes that need more than the control wire (the installer's files and digests, the
// performance capture and watch), each given the words after its own.
struct Modes {
    std::function<int(const std::vector<std::string>& words)> installer;
    std::function<int(const std::string& mode, const std::vector<std::string>& words)> performance;
};
// The modes built into this program.
Modes builtInModes();

// Runs the whole command line (without the program name) against the process's environment and
// standard streams.
int run(std::vector<std::string> arguments);
int run(std::vector<std::string> arguments, const Modes& modes);

} // namespace obrisk::CLIEntry
