#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

// Where a running emulator's gRPC controller service listens, read from the ini file the
// emulator writes for itself into a per-user folder. The folder and each file are read only when
// they are the user's own, not links, and writable by no one else: anything else in their place
// could have been put there by another account.
struct EmulatorEndpoint {
    int port = 0;
    std::optional<std::string> token;

    bool operator==(const EmulatorEndpoint&) const = default;

    // $XDG_RUNTIME_DIR/avd/running, or /tmp/android-<user>/avd/running without a runtime folder.
    static std::filesystem::path discoveryDirectory();

    // The serials ("emulator-<console port>") of the emulators announced in folder.
    static std::set<std::string> discoveredSerials(const std::filesystem::path& folder);

    // The endpoint of one serial: the first usable file in listing order.
    static std::optional<EmulatorEndpoint> find(std::string_view serial, const std::filesystem::path& folder);

    static std::optional<EmulatorEndpoint> parse(std::string_view text, std::string_view serial);
};

} // namespace obrisk
