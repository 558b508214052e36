#pragma once

// A Secret Service of its own for a test process: GNOME Keyring on a private session bus
// (dbus-run-session), its login keyring in a temporary folder, created and unlocked with a test
// password. Making one points this process's session bus at it, so it must exist before the
// process first talks to a session bus; the keyring and its bus end when it goes (its shell ends
// when our end of its input closes, which also happens if the test process dies).
//
//   static KeyringSession keyring;      // once per process, before the first store call
//   LibSecretStore store{"test-service"};

#include "OnPath.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <stdlib.h>

namespace obrisk::testing {

class KeyringSession {
public:
    KeyringSession() {
        char name[] = "/tmp/obrisk-keyring.XXXXXX";
        root_ = ::mkdtemp(name);
        for (const char* sub : {"data", "runtime", "config"}) {
            std::filesystem::create_directories(root_ / sub);
        }
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        const std::filesystem::path address = root_ / "address";
        // The address is published only once the keyring answers, so no call can reach the bus
        // before the service (and its unlocked login keyring) is there.
        const std::string script =
            "printf test-password | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null || exit 1\n"
            "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
            "exec cat >/dev/null\n";
        std::vector<std::string> environment = {
            "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + root_.string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        };
        child_ = std::make_unique<SpawnedChild>(
            onPath("dbus-run-session"),
            std::vector<std::string>{"--", "sh", "-c", script, "keyring", address.string()},
            SpawnedChild::Options{.environment = environment, .input = true});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(address) && std::chrono::steady_clock::now() < deadline &&
               !child_->ended()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(address);
        std::stringstream text;
        text << in.rdbuf();
        busAddress_ = text.str();
        if (!busAddress_.empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        }
    }

    ~KeyringSession() {
        child_->closeInput();
        child_->wait(std::chrono::seconds(10));
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    bool running() const { return !busAddress_.empty(); }
    const std::string& busAddress() const { return busAddress_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<SpawnedChild> child_;
    std::string busAddress_;
};

} // namespace obrisk::testing
