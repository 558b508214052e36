#pragma once

// The main executor: where the app's model state lives and its coroutines run, one at a time.
//
//   MainExecutor& main = ...;                 // the Qt loop in the app, a LoopMainExecutor in tests
//   spawnDetached(main.executor(), model.refresh(), "refresh");
//   main.post([&] { model.title.set("Ready"); });
//   main.checkMainThread();                   // asserts the calling thread in debug builds
//
// In tests the test thread runs the loop itself and so decides when main work happens:
//
//   LoopMainExecutor main;
//   ... start work ...
//   main.poll();                            // runs everything ready now, never waits
//   main.runUntil([&] { return done; });    // runs work as it arrives until `done`
//
// Moderately heavy: pulls <boost/asio/any_io_executor.hpp> through Executors.h.

#include "Runtime/Executors.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace obrisk {

class MainExecutor {
public:
    MainExecutor();
    virtual ~MainExecutor();
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;

    // Queues `work` to run on the main thread, never inline; safe from any thread.
    virtual void post(std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
    // Stops a debug build when called off the main thread; nothing in an optimized one.
    void checkMainThread() const;

    // An Asio executor that runs handlers through post(): coroutines co_spawned on it (or on a
    // strand of it) run on the main thread. A loop with an executor of its own may return that.
    virtual Executor executor();

    struct Adapter;

private:
    std::unique_ptr<Adapter> adapter_;
};

// A main loop on an io_context, run by the thread that owns it (tests, the headless agent).
class LoopMainExecutor final : public MainExecutor {
public:
    // The constructing thread is the main thread.
    LoopMainExecutor();
    ~LoopMainExecutor() override;

    void post(std::function<void()> work) override;
    bool isMainThread() const override;
    Executor executor() override;

    // Each returns how many handlers ran.
    std::size_t poll();
    std::size_t runOne();
    // Runs handlers as they arrive until `done()` is true; false when `limit` passed first (a
    // real-time guard for tests that must not hang; time rules themselves use a VirtualClock).
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Runs until stop() (the headless agent's main loop).
    void run();
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace obrisk
