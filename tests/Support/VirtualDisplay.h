#pragma once

// A virtual X display (Xvfb) for one test, on its abstract socket only: a socket file in the shared
// /tmp can be taken over by a server in another network namespace. It goes with the object.
//
//   VirtualDisplay x;
//   if (!x.usable()) GTEST_SKIP() << "Xvfb is not installed (scripts/packages lists xvfb)";
//   environment.push_back("DISPLAY=" + x.display);
//
// The server names its display when it is ready for clients; the constructor waits for that, bounded.

#include "SpawnedChild.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace obrisk::testing {

struct VirtualDisplay {
    static constexpr const char* server = "/usr/bin/Xvfb";

    VirtualDisplay() {
        if (!std::filesystem::exists(server)) {
            return;
        }
        // -displayfd 1: the display's number on standard output, once it takes clients.
        xvfb.emplace(server,
                     std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten",
                                              "tcp", "-nolisten", "unix"},
                     SpawnedChild::Options{.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                           .output = true});
        std::string number;
        char c = 0;
        pollfd wait{xvfb->output(), POLLIN, 0};
        while (::poll(&wait, 1, 30'000) > 0 && ::read(xvfb->output(), &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        if (!number.empty()) {
            display = ":" + number;
        }
    }

    bool usable() const { return !display.empty(); }

    std::optional<SpawnedChild> xvfb;
    std::string display; // ":N"; empty when no server runs
};

} // namespace obrisk::testing
