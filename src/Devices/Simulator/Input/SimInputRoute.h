#pragma once

// Whether another tool holds a simulator's input. While it does, input sent over the legacy route
// has no effect and reports no error, so agents are refused clearly instead. The simulator
// publishes the claim as a notification state that reads 1 while taken.
//
//   auto route = SimInputRoute::make(udid, SimInputRoute::flagReader(runTool, xcrun), pool.executor());
//   route->setOnChange([](bool taken) { ... });            // told every successful read, on its thread
//   bool taken = co_await route->isTakenOver(2s);           // from memory when fresh enough
//   route->prewarm(2s);                                      // a background read once half that old
//   std::optional<bool> answer = co_await route->startRead().value();
//   route->reset();                                          // forget; reads in flight record nothing
//
// Reads of one route run one at a time; callers that find a read in flight share it. A fresh
// "free" and a fresh failure are answered from memory; a stored "taken" is always read again so
// input flows the moment the other tool lets go. Nothing is held across a read or a callback.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Runs one tool to its end and answers its standard output; throws on a non-zero exit, a missing
// tool or the time-out (the app binds the host process runner).
using SimToolRun = std::function<boost::asio::awaitable<std::string>(
    std::filesystem::path executable, std::vector<std::string> arguments, Clock::Duration timeout)>;

class SimInputRoute : public std::enable_shared_from_this<SimInputRoute> {
public:
    static constexpr const char* flagName = "com.apple.coredevice.dtuhidd.active";
    static constexpr Clock::Duration readTimeout = std::chrono::seconds(5);

    // One read of the flag: true taken, false free, nothing when the read failed.
    using Reader = std::function<boost::asio::awaitable<std::optional<bool>>(std::string udid)>;
    // A read's handle: settled with its answer.
    using Read = OneShot<std::optional<bool>>;

    static std::shared_ptr<SimInputRoute> make(std::string udid, Reader reader, Executor executor,
                                               Clock& clock = Clock::live());

    // The standard reader: "<xcrun> simctl spawn <udid> notifyutil -g <flag>" with a 5 s time-out.
    static Reader flagReader(SimToolRun run, std::filesystem::path xcrun);
    // True exactly for the flag's name followed by one blank and 1, white space trimmed.
    static bool parse(std::string_view output);

    boost::asio::awaitable<bool> isTakenOver(Clock::Duration maxAge);
    void prewarm(Clock::Duration maxAge);
    Read startRead();
    void setOnChange(std::function<void(bool)> onChange);
    std::optional<bool> taken() const;
    void reset();

    const std::string& udid() const noexcept { return udid_; }
    // Reads started so far (tests and device facts).
    std::int64_t readCount() const;

private:
    SimInputRoute(std::string udid, Reader reader, Executor executor, Clock& clock);
    void record(std::optional<bool> answer, std::int64_t generation);
    boost::asio::awaitable<void> runRead(std::optional<Read> previous, std::int64_t id,
                                         std::int64_t generation, Read handle);

    std::string udid_;
    Reader reader_;
    Executor executor_;
    Clock& clock_;

    struct State {
        std::optional<bool> taken;
        std::optional<Clock::TimePoint> readAt;
        std::optional<Clock::TimePoint> failedAt;
        std::optional<Read> reading;
        std::int64_t readingID = 0;
        std::int64_t reads = 0;
        std::int64_t generation = 0;
        std::function<void(bool)> onChange;
    };
    mutable std::mutex mutex_;
    State state_;
};

} // namespace obrisk
