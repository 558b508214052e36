#include "CLI/CLIEntry.h"

#include "CLI/CLIClient.h"
#include "CLI/CLIEntryParts.h"
#include "CLI/ToolCatalogue.h"
#include "DeviceControl/Catalogue/ControlCommand.h"
#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlHandshake.h"
#include "DeviceControl/Socket/ControlLauncher.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>

namespace obrisk::CLIEntry {

const std::string_view usage =
    R"(usage: obrisk-devices <tool> [device] [--name value] [--nested.name value] [--flag]
       obrisk-devices lease <platform> [--name value] [--profile value] [--waitSeconds n]
                                         lease, then read commands on stdin
       obrisk-devices shell <device>     one command per line on stdin, on one lease
       obrisk-devices pair-start         one iOS simulator and one Android emulator, both Lean, both on screen
       obrisk-devices pair-call --method <tool> [--params.name value] [--ios.name value] [--android.name value]
                                         the same tool on both, with both results
       obrisk-devices pair-stop          stop both and restore what Lean changed
       obrisk-devices tools              every tool name
       obrisk-devices install <device> --path /path/to/app
       obrisk-devices install [--global] [--cursor] [--dry-run]   CLI link, MCP server and skills; --dry-run prints the plan
       obrisk-devices doctor [android|ios] [JSON|-]
       obrisk-devices doctor android avd:NAME
       obrisk-devices performance <status|measure|storage|preview|apply> <device> [--profile lean|stock] [--expect token]
       obrisk-devices performance <guest-memory|guest-cpu> <avd:NAME>
       obrisk-devices performance launch avd:NAME [--snapshot NAME]
       obrisk-devices performance guest-restore <avd:NAME>
       obrisk-devices performance <clone-preview|clone-repair|clone-restore|clone-finalize> <sim:CLONE> --sourceDeviceId <sim:SOURCE>
           Pass the expect or finalize_expect token from clone-preview as --expect for repair or finalization.
       obrisk-devices performance preflight <sim:UDID> --required '["push","files-recents"]'
       obrisk-devices performance verify <sim:UDID> --profile lean|stock|applied [--required JSON]
       obrisk-devices performance watch <sim:UDID|avd:NAME> [target ...] [--interval 5] [--apply] [--once]
       obrisk-devices performance watch --set /path/to/device-set [--interval 5] [--apply] [--once]
           Watch accepts --required JSON when all targets are iOS simulators.
       obrisk-devices performance features
       obrisk-devices performance <preview-live|apply-live> <device> --profile lean [--expect token]
           Lean preview and apply accept --required '["push","files-recents"]'.
       obrisk-devices performance preset lean [required-feature ...]
       obrisk-devices performance capture <device> --profile name --runtime id --fixture name
           [--warmup 180] [--interval 5] [--samples 8] [--target label] [--build id] [--processes]
           [--verify-profile stock|lean|applied]
       obrisk-devices performance fleet
       obrisk-devices performance compare-memory [JSON]

examples:
  obrisk-devices list
  obrisk-devices snapshot sim:UDID --format text --interactiveOnly
  obrisk-devices tap sim:UDID --selector.id signIn --settle
  obrisk-devices pair-call --method device_tap --params.selector.text "Sign in"
  obrisk-devices screenshot sim:UDID --out shot.jpg
  obrisk-devices ocr sim:UDID --raw
  obrisk-devices performance preview sim:UDID --profile lean)";

namespace {

// Subcommands that perfprobe answers itself, straight from the terminal.
constexpr std::array<std::string_view, 9> helperSubcommands = {
    "preset",
    "features",
    "compare-memory",
    "android-doctor",
    "android-guest-cache",
    "android-guest-memory",
    "android-guest-cpu",
    "android-guest-health",
    "doctor",
};

// The actions of the app's performance tool, given as the word after "performance".
constexpr std::array<std::string_view, 21> performanceActions = {
    "status",       "measure",       "storage",           "preflight",     "verify",
    "preview",      "apply",         "measure-processes", "guest-memory",  "guest-cpu",
    "guest-health", "guest-watch",   "guest-reconcile",   "guest-restore", "clone-preview",
    "clone-repair", "clone-restore", "clone-finalize",    "set-list",      "preview-live",
    "apply-live",
};

constexpr std::array<std::string_view, 3> installerFlags = {"--global", "--cursor", "--dry-run"};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isNonEmptyString(const JSONObject& params, std::string_view key) {
    auto found = params.find(key);
    const std::string* text = found == params.end() ? nullptr : found->second.asString();
    return text && !text->empty();
}

// `install <device> --path <app>` installs an app on a device; anything else runs the installer.
bool rewriteAppInstall(std::vector<std::string>& words) {
    if (words.empty() || words[0] != "install") {
        return true;
    }
    ControlCommand command;
    try {
        command = ControlCommand::parse(words, ToolCatalogue::isTool);
    } catch (const ControlCommand::ParseFailure&) {
        return true;
    }
    if (!isNonEmptyString(command.params, "deviceId") || !isNonEmptyString(command.params, "path")) {
        return true;
    }
    for (const std::string& word : words) {
        if (isOneOf(word, installerFlags)) {
            return false;
        }
    }
    words[0] = "device_install";
    return true;
}

bool rewriteEmulatorLaunch(std::vector<std::string>& words) {
    if (words.size() < 2 || words[0] != "performance" || words[1] != "launch") {
        return true;
    }
    std::vector<std::string> rest(words.begin() + 2, words.end());
    const bool shapeFits =
        rest.size() == 1 || (rest.size() == 3 && rest[1] == "--snapshot" && !startsWith(rest[2], "--"));
    if (!shapeFits || !startsWith(rest[0], "avd:") || rest[0].size() < 5) {
        return false;
    }
    words = {"boot"};
    words.insert(words.end(), rest.begin(), rest.end());
    words.push_back("--managedOnly");
    return true;
}

bool rewriteDoctor(std::vector<std::string>& words, const Environment& environment,
                   const std::filesystem::path& home) {
    if (words.empty() || words[0] != "doctor") {
        return true;
    }
    if (words.size() > 3) {
        return false;
    }
    const std::string platform = words.size() > 1 ? words[1] : "android";
    const std::optional<std::string> argument = words.size() > 2 ? std::optional(words[2]) : std::nullopt;
    if (platform == "android") {
        if (argument && startsWith(*argument, "avd:")) {
            words = {"performance", "guest-health", *argument};
        } else if (argument && *argument == "-") {
            words = {"performance", "android-doctor"};
        } else if (argument) {
            words = {"performance", "android-doctor", *argument};
        } else {
            auto request = JSONValue::object({{"sdk", androidSDK(environment, home).string()}});
            words = {"performance", "android-doctor", request.encoded()};
        }
        return true;
    }
    if (platform == "ios") {
        words = {"performance", "doctor"};
        if (argument && *argument != "-") {
            words.push_back(*argument);
        }
        return true;
    }
    return false;
}

void rewritePerformanceAction(std::vector<std::string>& words) {
    if (words.size() >= 2 && words[0] == "performance" && isOneOf(words[1], performanceActions)) {
        std::string action = words[1];
        words.erase(words.begin() + 1);
        words.push_back("--action");
        words.push_back(std::move(action));
    }
}

void writeUsage(std::ostream& stream) {
    stream << usage << '\n';
}

} // namespace

int usageError() {
    writeUsage(std::cerr);
    return 2;
}

std::unique_ptr<CLIClient> connectOrFail() {
    ControlHandshake::Options options;
    options.build = ControlBuild::own();
    auto outcome =
        ControlHandshake::connect(ControlSocketPath::current(), options, ControlHandshake::defaultLaunch());
    if (auto* failed = std::get_if<ControlHandshake::Failed>(&outcome)) {
        std::cerr << failed->message << '\n';
        return nullptr;
    }
    return std::make_unique<CLIClient>(std::get<ControlHandshake::Connected>(outcome).descriptor);
}

namespace {

// Runs perfprobe from this program's own folder with the terminal's streams and environment.
int handOffToHelper(const std::vector<std::string>& arguments) {
    const std::string helper = ControlLauncher::ownFolder() + "/perfprobe";
    struct stat info;
    if (::stat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(helper.c_str(), X_OK) != 0) {
        std::cerr << "The perfprobe helper is missing from this Obrisk build.\n";
        return 1;
    }
    std::cout.flush();
    try {
        ChildProcess child({.executable = helper,
                            .arguments = arguments,
                            .input = ChildProcess::Input::inherited,
                            .output = ChildProcess::Output::inherited});
        return child.exit().wait().code();
    } catch (const std::system_error& error) {
        std::cerr << std::strerror(error.code().value()) << '\n';
        return 1;
    }
}

int runShell(const std::vector<std::string>& words) {
    if (words.size() != 2) {
        return usageError();
    }
    auto client = connectOrFail();
    if (!client) {
        return 1;
    }
    auto opened = client->run("device_open", JSONObject{{"deviceId", words[1]}});
    if (!opened.succeeded) {
        std::cerr << opened.failure << '\n';
        return 1;
    }
    return client->session(words[1], false);
}

int runLease(const std::vector<std::string>& words) {
    ControlCommand command;
    try {
        command = ControlCommand::parse(words, ToolCatalogue::isTool);
    } catch (const ControlCommand::ParseFailure&) {
        return usageError();
    }
    auto client = connectOrFail();
    if (!client) {
        return 1;
    }
    auto leased = client->run(command.tool, command.params);
    if (!leased.succeeded) {
        std::cerr << leased.failure << '\n';
        return 1;
    }
    const JSONValue* device = leased.result["deviceId"];
    if (!device || !device->asString()) {
        std::cerr << "Lease response has no deviceId.\n";
        return 1;
    }
    std::cout << leased.result.encoded() << '\n';
    std::cout.flush();
    return client->session(*device->asString(), true);
}

int runOneShot(const std::vector<std::string>& words) {
    ControlCommand command;
    try {
        command = ControlCommand::parse(words, ToolCatalogue::isTool);
    } catch (const ControlCommand::ParseFailure& failure) {
        if (failure.kind() == ControlCommand::ParseFailure::Kind::unknownTool) {
            std::cerr << failure.word() << " is not a tool. obrisk-devices tools lists them.\n";
            return 2;
        }
        return usageError();
    }
    auto client = connectOrFail();
    if (!client) {
        return 1;
    }
    auto device = command.params.find("deviceId");
    if (!command.needsLease() || device == command.params.end()) {
        return client->perform(std::move(command)) ? 0 : 1;
    }
    const JSONValue deviceId = device->second;
    auto opened =
        client->run("device_open", JSONObject{{"deviceId", deviceId}, {"owner", CLIClient::owner()}});
    if (!opened.succeeded) {
        std::cerr << opened.failure << '\n';
        return 1;
    }
    const bool performed = client->perform(std::move(command));
    auto closed = client->run("device_close", JSONObject{{"deviceId", deviceId}, {"linger", true}});
    if (!closed.succeeded) {
        std::cerr << closed.failure << '\n';
        return 1;
    }
    return performed ? 0 : 1;
}

} // namespace

std::filesystem::path androidSDK(const Environment& environment, const std::filesystem::path& home) {
    for (std::string_view name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        if (auto value = environment(name); value && !value->empty()) {
            return *value;
        }
    }
    std::error_code error;
    if (std::filesystem::is_directory(home / "Android" / "Sdk", error)) {
        return home / "Android" / "Sdk";
    }
    // Debian's adb and build tools.
    return "/usr/lib/android-sdk";
}

std::optional<std::vector<std::string>>
rewrite(std::vector<std::string> words, const Environment& environment, const std::filesystem::path& home) {
    if (!rewriteAppInstall(words) || !rewriteEmulatorLaunch(words) ||
        !rewriteDoctor(words, environment, home)) {
        return std::nullopt;
    }
    rewritePerformanceAction(words);
    if (words == std::vector<std::string>{"performance", "fleet"}) {
        words = {"performance-fleet"};
    }
    return words;
}

int run(std::vector<std::string> arguments, const Modes& modes) {
    const Paths& paths = Paths::process();
    auto words = rewrite(std::move(arguments), Paths::processEnvironment(), paths.home());
    if (!words) {
        return usageError();
    }
    const std::string first = words->empty() ? std::string() : words->front();
    const std::string second = words->size() > 1 ? (*words)[1] : std::string();
    if (words->empty() || first == "help" || first == "--help" || first == "-h") {
        writeUsage(std::cout);
        return 0;
    }
    if (first == "tools") {
        for (std::string_view name : ToolCatalogue::names) {
            std::cout << name << '\n';
        }
        return 0;
    }
    if (first == "install") {
        return modes.installer({words->begin() + 1, words->end()});
    }
    if (first == "performance" && (second == "capture" || second == "watch")) {
        return modes.performance(second, {words->begin() + 2, words->end()});
    }
    if (first == "performance" && isOneOf(second, helperSubcommands)) {
        return handOffToHelper({words->begin() + 1, words->end()});
    }
    if (first == "shell") {
        return runShell(*words);
    }
    if (first == "lease" || first == "device_lease") {
        return runLease(*words);
    }
    return runOneShot(*words);
}

} // namespace obrisk::CLIEntry
