#pragma once

// The stand-in hub (testbed/skarvo/hub.py) as a child process: its port, what it printed, and lines for it.

#include "BoundedWait.h"
#include "ChildOutput.h"
#include "SpawnedChild.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace obrisk::testing {

class StandInHub {
public:
    explicit StandInHub(const std::string& mode) {
        child_ = std::make_unique<SpawnedChild>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(OBRISK_SOURCE_DIR) + "/testbed/skarvo/hub.py", mode},
            SpawnedChild::Options{.input = true, .output = true});
        if (readUntil(child_->output(), seen_, "\n", boundedWaitLimit)) {
            port_ = static_cast<std::uint16_t>(std::stoi(seen_.substr(seen_.find("PORT ") + 5)));
        }
    }

    std::uint16_t port() const noexcept { return port_; }

    // Whether the hub printed `text` within the limit; everything it printed stays in printed().
    bool printed(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return printedMore(text, 0, limit);
    }
    const std::string& printed() const noexcept { return seen_; }

    // A command for every open connection ("SEND <text>", "BINARY <size>", "CLOSE"), done once this returns.
    bool command(const std::string& line) {
        const std::string whole = line + "\n";
        const std::string verb = line.substr(0, line.find(' '));
        const std::string done = "DONE " + verb + "\n";
        const auto before = count(done);
        if (::write(child_->input(), whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
            return false;
        }
        return printedMore(done, before);
    }

    // Whether `text` shows up more than `before` times within the limit.
    bool printedMore(const std::string& text, std::size_t before,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count(text) <= before) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{child_->output(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = ::read(child_->output(), buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            seen_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    std::unique_ptr<SpawnedChild> child_;
    std::string seen_;
    std::uint16_t port_ = 0;
};

} // namespace obrisk::testing
