#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

// Gets a client of the control socket connected to an app of its own build: connects (starting the
// app headless when nothing answers), says hello, compares builds, asks an app of another build to
// make way and starts a fresh one. Blocks the calling thread.
namespace ControlHandshake {

struct Connected {
    int descriptor; // verified, without a receive time-out; the caller owns it
};
struct Failed {
    std::string message; // for the person; no descriptor is left open
};
using Outcome = std::variant<Connected, Failed>;

// Takes the socket path; returns a connected descriptor or -1.
using Launch = std::function<int(std::string_view path)>;

// The launcher with a patience of 20 seconds.
Launch defaultLaunch();

struct Options {
    std::optional<std::string> clientName;
    std::optional<std::string> build; // this client's identity; without one any server is accepted
    // How long each answer may take before the server counts as silent.
    std::chrono::milliseconds answerPatience = std::chrono::seconds(5);
};

Outcome connect(std::string_view path, const Options& options, const Launch& launch);

} // namespace ControlHandshake

} // namespace obrisk
