#pragma once

// What identifies this build and this machine.
//
//   AppVersion::shortVersion();            // "0.1.0"  (the project's version), or "unavailable"
//   AppVersion::build();                   // the source revision of the build, or "unavailable"
//   AppVersion::osVersion();               // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"
//   AppVersion::sysctl("hw.model");        // the machine's model, or nothing
//
// sysctl reads a named system value. Two names keep the meaning callers know from elsewhere:
// "hw.model" (the machine's vendor and product name from the firmware tables) and
// "machdep.cpu.brand_string" (the processor's model name); any other name made of dot-separated
// words is read from the kernel's /proc/sys tree ("kernel.osrelease"). A name that does not exist
// gives nothing. Light header: standard library only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class AppVersion {
public:
    static std::string shortVersion();
    static std::string build();
    static std::string osVersion();
    static std::optional<std::string> sysctl(std::string_view name);

    // The same reads against another root folder (tests give a fake /sys, /proc and /etc).
    static std::optional<std::string> sysctl(std::string_view name, const std::filesystem::path& root);
    static std::string osVersion(const std::filesystem::path& root, std::string_view kernelRelease);
};

} // namespace obrisk
