#pragma once

// The agents connected to the control core: the id each connection got, the name its agent gave
// itself in hello, the process behind the connection, the device it chose with device_select and
// its requests for the person's help still waiting. Confined to the core's strand, like the core
// itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Protocol/ControlPeer.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace obrisk {

// The name an agent gives itself in hello, as shown to the person: control characters (and the
// bidirectional overrides that reorder text) removed, at most 80 characters kept.
std::string controlClientName(std::string_view given);

// A name the agent gave itself as the person reads it beside its process: in double quotes, with
// quotes and backslashes inside escaped.
std::string quotedClientName(std::string_view name);

class ControlClients {
public:
    // The requests for the person's help one agent may keep waiting at once: each is an alert in
    // front of the person, and an agent that asks again and again before an answer must not stack
    // them there.
    static constexpr std::size_t maxHelpRequests = 4;

    // One of a client's help requests, counted while it lives.
    class HelpRequest {
    public:
        HelpRequest(ControlClients& clients, ControlClientID client) : clients_(&clients), client_(client) { }
        HelpRequest(HelpRequest&& other) noexcept
            : clients_(std::exchange(other.clients_, nullptr)), client_(other.client_) { }
        HelpRequest& operator=(HelpRequest&&) = delete;
        ~HelpRequest();

    private:
        ControlClients* clients_;
        ControlClientID client_;
    };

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

    // Counts a help request of the client for as long as the answer lives; busy "This agent already
    // has 4 requests for the person's help waiting. Wait for an answer first." when it has as many.
    HelpRequest askForHelp(ControlClientID client);

private:
    struct Client {
        std::string name = "An agent";
        std::optional<ControlPeer> peer;
        bool named = false; // the name came from the agent's hello
    };

    std::map<ControlClientID, Client> clients_;
    std::map<ControlClientID, std::string> selected_;
    std::map<ControlClientID, std::size_t> helpRequests_; // only clients with some waiting
    ControlClientID next_ = 1;
};

} // namespace obrisk
