/*
 * Tests the simulator's web tools at three depths: through the whole controller, through the web
 * controller with a host that has no socket, and through the inspector with a scripted daemon. The
 * deeper tests run coroutines on an io_context thread while the test thread moves a virtual clock,
 * so waits of seconds are measured exactly and pass in little real time. In those tests the work
 * guard must be released before the thread is joined.
 */
#include "ControllerFixture.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimulatorWebController.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using controllertest::ControllerFixture;
using controllertest::udid;

TEST_F(ControllerFixture, ASimulatorOffersPagesOpenAndConsoleAndRefusesTheRestWithoutAdmission) {
    withRefresh = true; // the web inspector needs the controller's executor
    make();
    EXPECT_EQ(
        controller->supportedWebTools(),
        (std::set<std::string, std::less<>>{"device_web_console", "device_web_open", "device_web_pages"}));
    // The entry is held for the rest of the test, so the gate has an operation running while the
    // three refusals are asked for. The final check finds this name alone, which shows that none
    // of them left an entry of its own.
    auto hanging = controller->gate().enter("perform(_:)");
    EXPECT_EQ(failure(controller->webNetwork(std::nullopt, std::nullopt, 10, {})),
              "unsupported: simulator has no verified device_web_network implementation.");
    EXPECT_EQ(failure(controller->webEvaluate(std::nullopt, "1", std::chrono::seconds(1), {})),
              "unsupported: simulator has no verified device_web_eval implementation.");
    EXPECT_EQ(failure(controller->webScreenshot(std::nullopt, ControlImageFormat::png, std::nullopt, 0.8,
                                                false, {})),
              "unsupported: simulator has no verified device_web_screenshot implementation.");
    EXPECT_EQ(controller->gate().runningNames(), std::vector<std::string>{"perform(_:)"});
}

TEST_F(ControllerFixture, TheSocketIsAskedOfSimctlThenOfLsofAndAnEndedSessionListsNothing) {
    withRefresh = true;
    // simctl names a path that is not there; lsof lists no socket of this simulator.
    script = [](const std::vector<std::string>& arguments) -> std::string {
        // One script answers both programs: a run whose first argument is getenv gets the socket
        // path, and any other run gets the lsof line. Both answers are well formed yet lead to no
        // socket, so the search has to go through both sources before it fails.
        return arguments[0] == "getenv" ? "/nowhere/webinspectord.socket\n" : "launchd_s 77 user 4u unix\n";
    };
    make();
    EXPECT_EQ(
        failure(controller->webPages({})),
        "unavailable: This simulator's Web Inspector socket wasn't found. It appears once the simulator "
        "has booted.");
    // The comparison covers order and number as well as text: simctl is asked first, lsof second,
    // and nothing is run a third time.
    EXPECT_EQ(runsFrom(), (std::vector<std::string>{"5s getenv " + std::string(udid) + " RWI_LISTEN_SOCKET",
                                                    "5s -aUc launchd_sim"}));
    EXPECT_EQ(call(controller->finish()), std::nullopt);
    EXPECT_EQ(failure(controller->webConsole(std::nullopt, std::nullopt, 10, {})),
              "unavailable: This device's session has ended.");
}

// After opening the address the web tools wait for Safari to list a page: twelve page lists 0.4 s
// apart, then the call ends without one; a cancelled call stops at its first pause.
TEST(SimulatorWebOpenTest, WaitsTwelveListsForSafariUnlessTheCallIsCancelled) {
    VirtualClock clock;
    boost::asio::io_context io;
    // Without the guard, run() would return as soon as it found no work, and coroutines spawned
    // later would never be resumed.
    auto guard = boost::asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    std::atomic<int> opened{0};
    std::atomic<int> searches{0};
    ControllerGate gate;
    // No inspector socket: every page list fails, which the wait passes over.
    SimulatorWebInspector::Host host{
        [&searches]() -> boost::asio::awaitable<std::string> {
            ++searches;
            // The co_return after the throw is never reached, but it makes this lambda a
            // coroutine. The error therefore appears when the result is awaited, not when the
            // lambda is called.
            throw ControlError::unavailable("no socket");
            co_return std::string();
        },
        [](std::string) -> std::shared_ptr<WebInspectorLink> { return nullptr; }};
    auto inspector = SimulatorWebInspector::make(io.get_executor(), host, clock);
    SimulatorWebController web(
        gate,
        [&opened](std::string) -> boost::asio::awaitable<void> {
            ++opened;
            co_return;
        },
        inspector, clock);
    // Runs one open() to its end. Virtual time stands still unless it is moved, so the loop polls
    // the future for 1 ms of real time and then jumps the clock to its next waiter, until the call
    // is done. get() rethrows what the coroutine threw, which is how Cancelled reaches the test.
    auto run = [&](CallContext context) {
        auto done = boost::asio::co_spawn(io, web.open("https://shop.test/", std::move(context)),
                                          boost::asio::use_future);
        while (done.wait_for(1ms) != std::future_status::ready) {
            clock.advanceToNext();
        }
        done.get();
    };

    const auto began = clock.now();
    run({});
    // With pauses of 0.4 s this is 4.8 s of virtual time. That is well inside the 20 s rest after
    // a failed search, so twelve page lists cause a single socket search.
    EXPECT_EQ(clock.now() - began, 12 * SimulatorWebController::openPause);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(searches, 1) << "the socket search rests 20 s after it fails";

    std::stop_source stop;
    // The stop is requested before the call starts, yet the address is still opened, as the count
    // of 2 below shows. Cancellation cuts short only the waiting that follows.
    stop.request_stop();
    const auto again = clock.now();
    EXPECT_THROW(run(CallContext(stop.get_token())), Cancelled);
    EXPECT_EQ(clock.now(), again) << "no pause was waited out";
    EXPECT_EQ(opened, 2);

    // Releasing the guard lets run() return once its work is done; join() would block forever if
    // the guard were still held.
    guard.reset();
    loop.join();
}

// A daemon that answers what it is told to and nothing else: the application list (Safari with one
// page) and the listings, while those are on. Its pages never announce a target nor answer a
// command, so a console read waits out both of its waits.
class QuietDaemon final : public WebInspectorLink {
public:
    // The timer's expiry is the furthest time point there is, so it serves as a signal: a waiting
    // receive() is woken by cancelling it.
    explicit QuietDaemon(const boost::asio::any_io_executor& executor)
        : wake_(executor, boost::asio::steady_timer::time_point::max()) { }

    bool listsApplications = true;
    bool sendsListings = true;

    // Picks the reply by searching the raw bytes for the selector's name, so the request needs no
    // decoding. Replies are queued for receive() and not returned here. A request that matches
    // neither selector, or whose flag is off, is accepted and gets no answer.
    boost::asio::awaitable<void> send(std::string bytes) override {
        using Entries = std::vector<std::pair<std::string, PropertyList>>;
        // Both replies carry this identifier, which ties the listed page to the Safari entry of
        // the application list.
        const auto app = PropertyList::string("PID:7");
        if (listsApplications && bytes.find("_rpc_getConnectedApplications:") != std::string::npos) {
            Entries safari{
                {"WIRApplicationIdentifierKey", app},
                {"WIRApplicationBundleIdentifierKey", PropertyList::string("com.apple.mobilesafari")}};
            queue(WebInspectorWire::frame(
                "_rpc_reportConnectedApplicationList:",
                {{"WIRApplicationDictionaryKey",
                  PropertyList::dictionary({{"PID:7", PropertyList::dictionary(std::move(safari))}})}}));
        } else if (sendsListings && bytes.find("_rpc_forwardGetListing:") != std::string::npos) {
            Entries page{{"WIRPageIdentifierKey", PropertyList::integer(1)},
                         {"WIRTypeKey", PropertyList::string("WIRTypeWebPage")},
                         {"WIRURLKey", PropertyList::string("https://shop.test/")}};
            queue(WebInspectorWire::frame(
                "_rpc_applicationSentListing:",
                {{"WIRApplicationIdentifierKey", app},
                 {"WIRListingKey",
                  PropertyList::dictionary({{"1", PropertyList::dictionary(std::move(page))}})}}));
        }
        co_return;
    }
    // The queue is checked again after each wake, since a cancelled timer says only that something
    // changed. redirect_error turns the cancellation into a code; otherwise it would be thrown out
    // of the loop. Frames queued before close() are still delivered, and the error comes once the
    // queue is empty.
    boost::asio::awaitable<std::string> receive() override {
        while (replies_.empty() && !closed_) {
            boost::system::error_code woken;
            co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, woken));
        }
        if (replies_.empty()) {
            throw ControlError::unavailable("The daemon closed the socket.");
        }
        std::string next = std::move(replies_.front());
        replies_.pop_front();
        co_return next;
    }
    // The flag makes the loop in receive() end, and the cancel wakes a receiver that would
    // otherwise stay asleep on its timer.
    void close() override {
        closed_ = true;
        wake_.cancel();
    }

private:
    // If nobody is waiting, the cancel has no effect and the frame is not lost, because receive()
    // looks at the queue before it sleeps.
    void queue(std::string frame) {
        replies_.push_back(std::move(frame));
        wake_.cancel();
    }

    boost::asio::steady_timer wake_;
    std::deque<std::string> replies_;
    bool closed_ = false;
};

// Every wait of the inspector for its daemon runs its full time unless the caller's call is
// cancelled: then it ends at once, and the call goes on with what has arrived, without an error.
TEST(SimulatorWebInspectorWaitTest, ACancelledCallEndsEachWaitAsIfItsTimeHadRunOut) {
    struct Case {
        const char* wait;
        bool listsApplications; // during the measured call
        bool sendsListings; // during the measured call
        bool inspects; // the measured call reads the page's console
        // Virtual time the measured call takes when it is not cancelled.
        Clock::Duration full;
    };
    // The first row measures a first connection to a daemon that is silent from the start. The
    // other two connect beforehand, so their time holds only the later waits. The 2200 ms of the
    // last row is two waits, one after the other.
    const Case cases[] = {
        {"the application list", false, false, false, std::chrono::seconds(1)},
        {"the listings", true, false, false, std::chrono::milliseconds(600)},
        {"the page's target, then its answer", true, true, true, std::chrono::milliseconds(2200)},
    };
    for (const auto& c : cases) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(c.wait) + (stopped ? ", cancelled" : ""));
            // Clock, loop, daemon and inspector are new in each pass, so a connection or listing
            // from one pass cannot shorten the waits of the next.
            VirtualClock clock;
            boost::asio::io_context io;
            auto guard = boost::asio::make_work_guard(io);
            std::thread loop([&io] { io.run(); });
            auto daemon = std::make_shared<QuietDaemon>(io.get_executor());
            SimulatorWebInspector::Host host{
                []() -> boost::asio::awaitable<std::string> { co_return "/quiet"; },
                [daemon](std::string) -> std::shared_ptr<WebInspectorLink> { return daemon; }};
            auto inspector = SimulatorWebInspector::make(io.get_executor(), host, clock);
            // Works like the polling loop in the test above, but as a template it also hands back
            // the call's result, whether pages or an inspection.
            auto drive = [&]<class T>(boost::asio::awaitable<T> call) {
                auto done = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
                while (done.wait_for(1ms) != std::future_status::ready) {
                    clock.advanceToNext();
                }
                return done.get();
            };
            std::vector<ControlWebPage> listed;
            // This runs while both daemon flags still have their initial value of true, so it gets
            // its answers. It comes before the start time is taken and does not count towards the
            // measured wait.
            if (c.listsApplications) {
                listed = drive(inspector->pages()); // connected, with Safari's page listed
                ASSERT_EQ(listed.size(), 1u);
            }
            daemon->listsApplications = c.listsApplications;
            daemon->sendsListings = c.sendsListings;

            std::stop_source stop;
            if (stopped) {
                stop.request_stop();
            }
            const CallContext context(stop.get_token());
            const auto began = clock.now();
            if (c.inspects) {
                // The inspection must exist even when the call was cancelled or the page stayed
                // silent.
                EXPECT_NE(drive(inspector->inspection(listed.at(0), context)), nullptr);
            } else {
                EXPECT_NO_THROW(drive(inspector->pages(context)));
            }
            EXPECT_EQ(clock.now() - began, stopped ? Clock::Duration::zero() : c.full);

            // Closing is itself a coroutine and needs the running loop, so it comes before the
            // guard is released and the thread joined.
            drive(inspector->close());
            guard.reset();
            loop.join();
        }
    }
}

} // namespace
} // namespace obrisk
