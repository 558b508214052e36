#pragma once

// The two steps of a start the emulator starter leaves to the guest side: a tuned AVD's guest
// settings applied again after a cold boot, and snapshot starts planned and proven. The defaults do
// nothing and refuse snapshots; the starter's own are in EmulatorStartHooks.h.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

// Applies a tuned AVD's recorded guest settings to its freshly cold-booted guest. The default does
// nothing; the starter's own is guest trim's.
class GuestTrimReapplying {
public:
    virtual ~GuestTrimReapplying() = default;
    virtual boost::asio::awaitable<void> reapply(std::string avd, std::string serial, std::stop_token stop);
};

// How a saved snapshot is resumed: the emulator flags that load it and what the resumed emulator is
// checked against (the snapshot's receipt, as JSON, with its guest boot id).
struct EmulatorBootPlan {
    std::vector<std::string> arguments;
    std::string identity;
    std::optional<std::string> bootID;
};

// Plans and verifies snapshot starts. The default refuses them; the starter's own plans them with
// perfprobe and the AVD's receipts.
class SnapshotBooting {
public:
    virtual ~SnapshotBooting() = default;
    virtual boost::asio::awaitable<EmulatorBootPlan> prepareBoot(std::string avd, std::string serial,
                                                                 std::string name);
    // True when the emulator on `serial`, launched as `pid`, resumed exactly the planned state.
    virtual boost::asio::awaitable<bool> resumed(std::string avd, std::string serial, int pid,
                                                 EmulatorBootPlan plan);
};

} // namespace obrisk
