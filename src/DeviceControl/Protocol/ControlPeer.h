#pragma once

// The process at the other end of a control connection, from the socket's peer credentials. The
// core shows it beside the name an agent gives itself, so that no process can pass itself off as
// another in the person's prompts.

#include <sys/types.h>

#include <optional>
#include <string>

namespace obrisk {

struct ControlPeer {
    pid_t pid = 0;
    std::string executable{}; // empty when it cannot be read

    // The peer of a connected Unix-domain socket; nothing when the credentials cannot be read.
    static std::optional<ControlPeer> of(int socketDescriptor);
    bool operator==(const ControlPeer&) const = default;
};

} // namespace obrisk
