#pragma once

// Who has each device the control core deals with, and in which state: being opened, held by a
// client, being closed, lingering for the agent that closed it, or retained after a failed
// teardown. The states `opening` and `closing` keep other calls off a device while a call waits
// for the person, the host or a session. Every change wakes the waits on it and sends the lease
// activity to its observer. Confined to the core's strand, like the core itself.

#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlLeaseActivity.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

class ControlLease;
class ControlSessionInterface;

class ControlHolders {
public:
    struct Opening {
        ControlClientID client = 0;
    };
    struct Held {
        ControlClientID client = 0;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
        std::string leaseID;
    };
    struct Closing {
        ControlClientID client = 0; // 0 while a linger is being ended
    };
    struct Lingering {
        std::string owner;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
        std::uint64_t token = 0;
    };
    struct Retained {
        std::string message;
    };
    using Holder = std::variant<Opening, Held, Closing, Lingering, Retained>;
    enum class Case { opening, held, closing, lingering, retained };
    using Map = std::map<std::string, Holder, std::less<>>;

    // The client opening, holding or closing the device; none for a lingering or retained one.
    static std::optional<ControlClientID> activeClient(const Holder& holder);

    // The clients name the drivers in the lease activity.
    explicit ControlHolders(const ControlClients& clients) : clients_(clients) { }
    // Ends the lease activity stream: its consumer sees the end.
    ~ControlHolders();
    ControlHolders(const ControlHolders&) = delete;
    ControlHolders& operator=(const ControlHolders&) = delete;

    // Every holder, ordered by device id.
    const Map& all() const noexcept { return holders_; }
    const Holder* find(std::string_view device) const;
    bool contains(std::string_view device) const { return holders_.contains(device); }
    std::optional<Case> caseOf(std::string_view device) const;
    void set(const std::string& device, Holder holder);
    void remove(const std::string& device);
    // Returns after the next change of any holder.
    boost::asio::awaitable<void> changed();

    // The session of a device the client holds; fails as a tool call on that device fails.
    std::shared_ptr<ControlSessionInterface> session(ControlClientID client, const std::string& device) const;
    // The held state, when the client holds the device.
    const Held* heldBy(ControlClientID client, std::string_view device) const;
    // The id of the client's lease on the device, if it holds it.
    std::optional<std::string> activeLease(ControlClientID client, std::string_view device) const;
    // Whether the client opens, holds or closes any device.
    bool ownsDevice(ControlClientID client) const;

    // A new observation ends the previous one and starts with the current list.
    ControlLeaseActivityStream observe();

private:
    // Sends the new list and wakes every wait on a change.
    void changedNow();
    void publish();

    const ControlClients& clients_;
    Map holders_;
    std::vector<OneShot<>> changes_;
    std::optional<ControlLeaseActivityStream> activity_;
};

} // namespace obrisk
