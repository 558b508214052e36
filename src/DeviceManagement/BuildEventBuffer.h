#pragma once

// The events of one build run on their way to the one consumer: filled from any thread (output
// lines arrive on the process runner's reading thread), taken in order by a coroutine.
//
//   BuildEventBuffer events([run] { run->cancel(); });   // called once the consumer stops
//   events.yield(BuildPhase::building);                   // producer, any thread
//   events.yieldLine(line);                               // cut to 4096 characters
//   events.finish();                                      // or finish(error)
//   while (auto event = co_await events.next(stop)) ...   // consumer; the run's error is thrown
//
// At most 256 events wait for the consumer. When a flood of output lines overruns it, the oldest
// waiting lines are dropped, never a phase or the finished artifact, so a consumer that lags
// still learns that the run reached installing.

#include "DeviceManagement/BuildTypes.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace obrisk {

class BuildEventBuffer {
public:
    static constexpr std::size_t capacity = 256;
    static constexpr std::size_t maxLineCharacters = 4096;

    // `onTerminate` runs once, when the consumer stops taking events or the run has finished.
    explicit BuildEventBuffer(std::function<void()> onTerminate = {});
    ~BuildEventBuffer();
    BuildEventBuffer(const BuildEventBuffer&) = delete;
    BuildEventBuffer& operator=(const BuildEventBuffer&) = delete;

    // Producer side; ignored once finished or stopped.
    void yield(BuildEvent event);
    void yieldLine(std::string_view line);
    void finish(std::exception_ptr error = nullptr);

    // The next event; nothing after a normal end; the run's error after a failed one. Throws
    // Cancelled when `stop` is requested, which also stops the run.
    boost::asio::awaitable<std::optional<BuildEvent>> next(std::stop_token stop = {});
    // The consumer is done: what waits is dropped and the run is stopped.
    void stop();

    std::size_t droppedLines() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
