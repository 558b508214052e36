#pragma once

// The agents connected to the control core: the id each connection got, the name its agent gave
// itself in hello, the process behind the connection and the device it chose with device_select.
// Confined to the core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Protocol/ControlPeer.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

// The name an agent gives itself in hello, as shown to the person: control characters (and the
// bidirectional overrides that reorder text) removed, at most 80 characters kept.
std::string controlClientName(std::string_view given);

// A name the agent gave itself as the person reads it beside its process: in double quotes, with
// quotes and backslashes inside escaped.
std::string quotedClientName(std::string_view name);

class ControlClients {
public:
    // Ids run from 1 and are never reused; a client's label is "An agent" until its hello.
    ControlClientID add(std::optional<ControlPeer> peer);
    // Forgets the client and its choice of device.
    void remove(ControlClientID client);
    bool contains(ControlClientID client) const { return clients_.contains(client); }
    bool empty() const noexcept { return clients_.empty(); }

    // The label shown to the person where they decide what the agent may do: the name from hello
    // (or "An agent") and the program and process id behind the connection, as in
    // `"Claude" (obrisk-devices, pid 4242)`.
    std::string label(ControlClientID client) const;
    // The agent's name alone, as the pill on the device it drives shows it: the name from hello, or
    // "An agent" (the process is the label's).
    std::string shownName(ControlClientID client) const;
    // The name given in hello; one that is empty once cleaned keeps the earlier label.
    void name(ControlClientID client, std::string_view given);

    // The device the client chose with device_select, if any.
    const std::string* selected(ControlClientID client) const;
    void select(ControlClientID client, std::string device);
    // The device is gone or let go of: no client's calls default to it any more.
    void forgetSelection(const std::string& device);

private:
    struct Client {
        std::string name = "An agent";
        std::optional<ControlPeer> peer;
        bool named = false; // the name came from the agent's hello
    };

    std::map<ControlClientID, Client> clients_;
    std::map<ControlClientID, std::string> selected_;
    ControlClientID next_ = 1;
};

} // namespace obrisk
