#pragma once

// A local network of a program's own with Avahi on it: `unshare` makes new PID, network and mount
// namespaces, a veth pair gives Avahi a multicast link that no other machine or program shares
// (v0, 10.77.0.1), a private system bus carries its D-Bus interface, and everything started there
// ends with the namespace's first process. Used by tests and benchmarks alike, so free of both.
//
//   AvahiNamespace space;                                  // its folder goes with it
//   auto environment = space.environment({});
//   run("unshare", space.arguments({self, "--inside"}), environment);   // avahi-daemon is starting

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>

namespace obrisk::testing {

inline constexpr const char* avahiInsideFlag = "OBRISK_AVAHI_INSIDE";

// True in the program run inside the namespaces.
inline bool insideAvahiNamespace() {
    return std::getenv(avahiInsideFlag) != nullptr;
}

class AvahiNamespace {
public:
    AvahiNamespace() {
        char name[] = "/tmp/obrisk-avahi.XXXXXX";
        folder_ = ::mkdtemp(name);
        std::ofstream(folder_ / "system.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << (folder_ / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow "
               "own=\"*\"/>"
               "<allow send_type=\"method_call\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/></policy></busconfig>\n";
        std::ofstream(folder_ / "avahi.conf") << "[server]\nallow-interfaces=v0\nenable-dbus=yes\n"
                                                 "[wide-area]\nenable-wide-area=no\n"
                                                 "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    ~AvahiNamespace() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    AvahiNamespace(const AvahiNamespace&) = delete;
    AvahiNamespace& operator=(const AvahiNamespace&) = delete;

    // The arguments of `unshare` that run `command` inside, once the daemons are started.
    std::vector<std::string> arguments(const std::vector<std::string>& command) const {
        const std::string script =
            "set -e\n"
            "ip link set lo up\n"
            "ip link add v0 type veth peer name v1\n"
            "ip link set v0 up && ip link set v1 up\n"
            "ip addr add 10.77.0.1/24 dev v0\n"
            "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon\n"
            "dbus-daemon --config-file=\"$1/system.conf\" --fork --nopidfile\n"
            "export DBUS_SYSTEM_BUS_ADDRESS=\"unix:path=$1/bus\"\n"
            "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f \"$1/avahi.conf\" &\n"
            "set +e\n"
            "shift\n"
            "\"$@\"\n";
        std::vector<std::string> out = {"--pid", "--fork", "--mount-proc", "--net", "--mount",
                                        "sh",    "-c",     script,         "avahi", folder_.string()};
        out.insert(out.end(), command.begin(), command.end());
        return out;
    }

    // The environment of the program inside: the flag, the system's tools and the sanitizers' options.
    static std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
        std::vector<std::string> out = {std::string(avahiInsideFlag) + "=1",
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(passed)) {
                out.push_back(std::string(passed) + "=" + value);
            }
        }
        for (const auto& [key, value] : extra) {
            out.push_back(key + "=" + value);
        }
        return out;
    }

private:
    std::filesystem::path folder_;
};

} // namespace obrisk::testing
