#pragma once

// Which devices agents drive now, as the control core shows them to the person: one entry per
// device that is held, being let go of, or kept after a failed teardown. The core sends the whole
// list after every change to one observer; a consumer that falls behind sees only the newest list.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace obrisk {

struct ControlLeaseDriving {
    std::string client{}; // the client's label
    std::string leaseID{}; // UUID text
    bool operator==(const ControlLeaseDriving&) const = default;
};
struct ControlLeaseReleasing {
    bool operator==(const ControlLeaseReleasing&) const = default;
};
struct ControlLeaseRetained {
    bool operator==(const ControlLeaseRetained&) const = default;
};

struct ControlLeaseActivity {
    using Driving = ControlLeaseDriving;
    using Releasing = ControlLeaseReleasing;
    using Retained = ControlLeaseRetained;
    using State = std::variant<Driving, Releasing, Retained>;

    std::string device{};
    State state{};

    bool operator==(const ControlLeaseActivity&) const = default;
};

using ControlLeaseActivityList = std::vector<ControlLeaseActivity>;

// A stream of lists with a buffer of one: a send replaces a list not yet taken. Copies share one
// stream; sending never waits for the consumer.
class ControlLeaseActivityStream {
public:
    ControlLeaseActivityStream();

    void send(ControlLeaseActivityList list) const;
    // Ends the stream; the consumer sees its end after any list still buffered.
    void finish() const;

    // The next list; nothing once the stream has ended. One consumer at a time.
    boost::asio::awaitable<std::optional<ControlLeaseActivityList>> next() const;
    // The buffered list, if any, without waiting.
    std::optional<ControlLeaseActivityList> tryNext() const;
    bool isFinished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
