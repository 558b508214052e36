#pragma once

// A reader over a scripted model service, all on one io_context that the test thread drives in
// virtual time.

#include "Devices/Simulator/Accessibility/SimAccessibility.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityModelService.h"
#include "Runtime/Log.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obrisk::testing {

using namespace std::chrono_literals;

using Element = std::shared_ptr<const SimAXModelElement>;

inline Element element(SimAXModelElement::Description description, std::vector<Element> children = {},
                       std::vector<Element> secondChildren = {}) {
    auto out = std::make_shared<SimAXModelElement>(SimAXModelElement::described(description));
    out->children = std::move(children);
    out->secondChildren = std::move(secondChildren);
    return out;
}

inline Element labelled(std::string label, std::int64_t automation = 48, std::vector<Element> children = {}) {
    SimAXModelElement::Description description;
    description.label = std::move(label);
    description.automation = automation;
    return element(description, std::move(children));
}

inline Element withAttributes(SimAXDictionary attributes, std::vector<Element> children = {}) {
    auto out = std::make_shared<SimAXModelElement>();
    out->attributes = std::move(attributes);
    out->children = std::move(children);
    return out;
}

// Error-level lines of the "simulator-ax" category while it lives.
class AXLogCapture {
public:
    AXLogCapture() {
        setLogSink([this](LogLevel level, std::string_view category, std::string_view message) {
            if (level == LogLevel::error && category == "simulator-ax") {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(message);
            }
        });
    }
    ~AXLogCapture() { setLogSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ReaderFixture {
    boost::asio::io_context io;
    VirtualClock clock;
    SimAXModel model;
    std::shared_ptr<SimAccessibilityModelService> service =
        std::make_shared<SimAccessibilityModelService>(clock, [this] { return model; });
    std::shared_ptr<SimAccessibility> reader =
        std::make_shared<SimAccessibility>(service, io.get_executor(), clock);

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        return boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    }

    void runReady() {
        io.restart();
        io.poll();
    }

    // Runs ready work, then advances virtual time by `step` until `future` is ready. With no step,
    // time stands still and the test waits (in real time) for answers from other threads.
    template <class T>
    T finish(std::future<T>& future, Clock::Duration step = 1ms, Clock::Duration limit = 60s) {
        const Clock::TimePoint began = clock.now();
        for (int round = 0; round < 100000; ++round) {
            runReady();
            if (future.wait_for(0s) == std::future_status::ready) {
                return future.get();
            }
            if (clock.now() - began > limit) {
                break;
            }
            if (step > Clock::Duration::zero()) {
                clock.advance(step);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        ADD_FAILURE() << "the operation did not end within its time";
        throw std::runtime_error("did not end");
    }

    // How long, in virtual time, `operation` took to end (with its error, if any, in `failure`).
    template <class T>
    Clock::Duration timed(boost::asio::awaitable<T> operation, std::string* failure = nullptr) {
        const Clock::TimePoint began = clock.now();
        auto future = start(std::move(operation));
        try {
            finish(future);
        } catch (const std::exception& error) {
            if (failure) {
                *failure = error.what();
            }
        }
        return clock.now() - began;
    }

    void setFront(Element root, std::int32_t pid = 100) {
        model.frontmost = SimAXModelApplication{pid, root};
        model.applications.push_back(SimAXModelApplication{pid, std::move(root)});
    }
};

} // namespace obrisk::testing
