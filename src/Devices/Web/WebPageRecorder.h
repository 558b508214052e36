#pragma once

// What one inspected page has logged and loaded: its console journal and its request journal (500
// entries each), and the requests still loading (at most 1000), which the network events complete.
// A request is finished when the browser says so, or once every byte of the body its answer
// announced has arrived: a browser reports no end for an uncached body the page never reads.
//
//   auto recorder = std::make_shared<WebPageRecorder>(executor);
//   co_await recorder->appendConsole(entry);   co_await recorder->record(networkEvent);
//   auto journal = co_await recorder->requestsCopy();   // read the copy with its cursor

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Web/CDPEvents.h"
#include "Devices/Web/WebJournal.h"
#include "Runtime/Actor.h"

#include <map>
#include <string>

namespace obrisk {

class WebPageRecorder : public Actor {
public:
    static constexpr std::size_t journalCapacity = 500;
    static constexpr std::size_t loadingCapacity = 1000;

    explicit WebPageRecorder(const Executor& executor) : Actor(executor) { }

    boost::asio::awaitable<void> appendConsole(ControlWebConsoleEntry entry);
    boost::asio::awaitable<void> record(CDPEvents::Network event);
    boost::asio::awaitable<WebJournal<ControlWebConsoleEntry>> consoleCopy() const;
    boost::asio::awaitable<WebJournal<ControlWebRequest>> requestsCopy() const;

    // The same on the caller's own thread, for a recorder not shared with other threads.
    void recordNow(const CDPEvents::Network& event);
    void appendConsoleNow(ControlWebConsoleEntry entry) { console_.append(std::move(entry)); }
    const WebJournal<ControlWebConsoleEntry>& console() const noexcept { return console_; }
    const WebJournal<ControlWebRequest>& requests() const noexcept { return requests_; }
    std::size_t loadingCount() const noexcept { return loading_.size(); }

private:
    struct Loading {
        std::int64_t sequence;
        double started;
        std::optional<std::int64_t> bodyLength; // announced by the answer
        std::int64_t headBytes = 0;
        std::int64_t received = 0; // body bytes so far
    };

    WebJournal<ControlWebConsoleEntry> console_{journalCapacity};
    WebJournal<ControlWebRequest> requests_{journalCapacity};
    std::map<std::string, Loading> loading_;
};

} // namespace obrisk
