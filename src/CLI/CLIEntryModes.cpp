// The modes of obrisk-devices that need more than the control wire: the installer (files, digests
// and text rules) and the performance capture and watch.

#include "CLI/CLIEntry.h"
#include "CLI/CLIEntryParts.h"
#include "CLI/Installer.h"
#include "CLI/PerformanceCapture.h"
#include "CLI/PerformanceWatch.h"

#include <iostream>
#include <optional>

namespace obrisk::CLIEntry {

namespace {

int runInstaller(const std::vector<std::string>& arguments) {
    std::optional<Installer> installer;
    try {
        installer.emplace(arguments, Installer::processContext());
    } catch (const InstallFailure& failure) {
        std::cerr << failure.what() << '\n';
        return usageError();
    }
    return installer->run();
}

// Capture and watch read the performance of devices through the app, never through the helper.
int runPerformanceMode(const std::string& mode, const std::vector<std::string>& words) {
    if (mode == "capture") {
        auto capture = PerformanceCapture::parse(words);
        if (!capture) {
            return usageError();
        }
        auto client = connectOrFail();
        return client ? capture->run(*client, PerformanceCapture::Context::process()) : 1;
    }
    auto watch = PerformanceWatch::parse(words);
    if (!watch) {
        return usageError();
    }
    auto client = connectOrFail();
    return client ? watch->run(*client, PerformanceWatch::Context::process()) : 1;
}

} // namespace

Modes builtInModes() {
    return {.installer = runInstaller, .performance = runPerformanceMode};
}

int run(std::vector<std::string> arguments) {
    return run(std::move(arguments), builtInModes());
}

} // namespace obrisk::CLIEntry
