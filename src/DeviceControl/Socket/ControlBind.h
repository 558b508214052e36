#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

// Why the control server could not start.
struct ControlServerStartFailure {
    enum class Kind {
        unsafePath, // something other than a socket is at the path
        system, // a system call or the folder creation failed
        alreadyRunning, // another server answers on the path, or the address is in use
    };
    Kind kind;
    std::string message; // empty for alreadyRunning

    std::string description() const;
    friend bool operator==(const ControlServerStartFailure&, const ControlServerStartFailure&) = default;
};

// Makes the listening control socket safely.
namespace ControlBind {

// Creates the folder (mode 0700, with parents), replaces a stale socket but never anything else,
// binds a socket whose file is 0600 from the moment it exists, and listens with a backlog of 64.
// Returns the listening descriptor.
std::variant<int, ControlServerStartFailure> listen(std::string_view path);

} // namespace ControlBind

} // namespace obrisk
