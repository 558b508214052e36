#pragma once

// A process that a process listing takes for an emulator on a console port: its program is named
// "emulator" and its command line says "-port <port>", as another emulator on the same machine does
// (another checkout's, another program's). It only waits, listening on nothing, until it goes. In
// a network namespace of its own, it is an emulator that the same port number on this network does
// not reach.
//
//   EmulatorLookalike other(5554, EmulatorLookalike::Network::ownOne);
//   ASSERT_TRUE(other.running()) << other.why();
//   other.pid();

#include "ChildOutput.h"
#include "SpawnedChild.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace obrisk::testing {

class EmulatorLookalike {
public:
    enum class Network { thisOne, ownOne };

    EmulatorLookalike(int port, Network network) {
        std::string pattern = (std::filesystem::temp_directory_path() / "obrisk-lookalike-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_ = "no folder for the lookalike";
            return;
        }
        folder_ = pattern;
        // A shell under the emulator's name: it says when it runs and then waits for its input to end.
        const std::string program = (folder_ / "emulator").string();
        std::error_code linked;
        std::filesystem::create_symlink("/bin/sh", program, linked);
        std::vector<std::string> arguments{"-c",    "echo running; read line", "-avd", "Lookalike",
                                           "-port", std::to_string(port)};
        std::string launcher = program;
        if (network == Network::ownOne) {
            // A user namespace makes the network namespace without needing root.
            arguments.insert(arguments.begin(), {"--user", "--map-root-user", "--net", program});
            launcher = "/usr/bin/unshare";
        }
        try {
            child_ = std::make_unique<SpawnedChild>(launcher, arguments,
                                                    SpawnedChild::Options{.input = true, .output = true});
        } catch (const std::system_error& error) {
            why_ = error.what();
            return;
        }
        std::string said;
        if (!readUntil(child_->output(), said, "running\n", std::chrono::seconds(30))) {
            why_ = "the lookalike did not start: " + said;
        }
    }
    ~EmulatorLookalike() {
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    EmulatorLookalike(const EmulatorLookalike&) = delete;
    EmulatorLookalike& operator=(const EmulatorLookalike&) = delete;

    bool running() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<SpawnedChild> child_;
    std::string why_;
};

} // namespace obrisk::testing
