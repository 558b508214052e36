#pragma once

// The control host over the fake model, on the test thread's main loop and the virtual clock.

#include "App/Control/AgentLease.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/FakeAgentModel.h"
#include "App/Control/MainLoop.h"
#include "App/Control/PersonRequests.h"
#include "App/Control/ScriptedPresenter.h"

#include <gtest/gtest.h>

namespace obrisk::testing {

// "kind: reason" of a control error, "cancelled", or "other: <what>".
inline std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return std::string(failure.kindText()) + ": " + failure.reason();
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return std::string("other: ") + failure.what();
    }
}

class HostFixture : public ::testing::Test {
protected:
    HostFixture() {
        model.rows = {
            FakeAgentModel::row("sim:A", ControlDeviceKind::simulator, ControlDeviceState::stopped, "AAAA"),
            FakeAgentModel::row("sim:B", ControlDeviceKind::simulator, ControlDeviceState::ready, "BBBB"),
            FakeAgentModel::row("avd:Pixel_8", ControlDeviceKind::emulator, ControlDeviceState::stopped,
                                "Pixel_8"),
            FakeAgentModel::row("iphone:C", ControlDeviceKind::iPhone, ControlDeviceState::ready, "CCCC"),
        };
    }

    ~HostFixture() override { settle(); }

    // Runs the loop until the teardowns that ended streams started are over.
    void settle() {
        EXPECT_TRUE(loop.main.runUntil([this] { return model.background == 0; }));
    }

    ControlDevice device(const std::string& id) const { return model.record(id); }

    std::shared_ptr<AgentLease> open(const std::string& id) {
        auto pending = loop.start(host.open(device(id)));
        return std::dynamic_pointer_cast<AgentLease>(loop.finish(pending));
    }

    // "kind: reason" of the control error the call ends with, "ok" when it succeeds.
    template <class T>
    std::string outcome(std::future<T>& pending) {
        try {
            loop.finish(pending);
            return "ok";
        } catch (...) {
            return failure(std::current_exception());
        }
    }
    static std::string failure(const std::exception_ptr& error) { return failureText(error); }
    template <class T>
    std::string outcome(boost::asio::awaitable<T> operation) {
        auto pending = loop.start(std::move(operation));
        return outcome(pending);
    }

    MainLoop loop;
    FakeAgentModel model{loop.main.executor()};
    ScriptedPresenter presenter;
    std::shared_ptr<PersonRequests> person =
        std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, false);
    std::stop_source quitting;
    AppControlHost host{model, loop.main.executor(), loop.clock, person, quitting.get_token()};
};

} // namespace obrisk::testing
