// The Avahi browser against a real daemon, on a network of the test's own (AvahiNamespace.h).

#include "AvahiNamespace.h"
#include "Platform/Discovery/AdvertBrowser.h"
#include "Runtime/Log.h"

#include <gtest/gtest.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <stdlib.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// What the browser reported last, for a test thread to wait on.
struct Seen {
    // Guards adverts, largest and ready. The handlers take it, and a test holds it when it reads
    // them outside waitFor().
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ServiceAdvert> adverts;
    // Kept across reports because adverts is overwritten by each one; a single oversized report in
    // between would otherwise go unnoticed.
    std::size_t largest = 0; // the most adverts one report held
    bool ready = false;

    // The handlers capture this, so a Seen has to outlive the browser it is given to. The tests
    // declare it first, which destroys it last.
    AdvertBrowser::Handlers handlers() {
        return {.adverts =
                    [this](std::vector<ServiceAdvert> all) {
                        std::lock_guard hold(lock);
                        largest = std::max(largest, all.size());
                        adverts = std::move(all);
                        changed.notify_all();
                    },
                .ready =
                    [this] {
                        std::lock_guard hold(lock);
                        ready = true;
                        changed.notify_all();
                    }};
    }
    // Calls test with the lock held, so test may read the fields but must not lock again. It is
    // also checked before the first wait, so a report that came earlier counts.
    template <class Test>
    bool waitFor(Test test, std::chrono::seconds limit = 20s) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, limit, [&] { return test(); });
    }
};

TEST(AvahiAdvertBrowser, ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes) {
    // The outer run only starts this same test again inside the namespaces and checks its outcome;
    // everything below happens in the inner run.
    if (!testing::insideAvahiNamespace()) {
        testing::runInsideAvahiNamespace(
            "AvahiAdvertBrowser.ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes");
        return;
    }
    Seen seen;
    auto browser = AdvertBrowser::avahi("_remotepairing._tcp");
    browser->start(seen.handlers());
    // The daemon is started in the background, so nothing is published until the browser has
    // reached it.
    ASSERT_TRUE(seen.waitFor([&] { return seen.ready; })) << "the daemon was reached";

    // The last TXT entry has no "=", which covers a key without a value: it must be reported as an
    // empty string.
    testing::SpawnedChild phone(testing::onPath("avahi-publish"),
                                {"-s", "Ana's phone", "_remotepairing._tcp", "49152", "identifier=pair-1",
                                 "authTag=AQIDBAUG", "flag"});
    testing::SpawnedChild other(testing::onPath("avahi-publish"),
                                {"-s", "printer", "_ipp._tcp", "631", "identifier=not-a-phone"});
    // One service can be reported for IPv4 and for IPv6, so this waits for the IPv4 entry and the
    // loop below checks whichever entries are there.
    ASSERT_TRUE(seen.waitFor([&] {
        return std::any_of(seen.adverts.begin(), seen.adverts.end(),
                           [](const ServiceAdvert& advert) { return advert.address == "10.77.0.1"; });
    })) << "the IPv4 advert resolves";
    {
        std::lock_guard hold(seen.lock);
        for (const ServiceAdvert& advert : seen.adverts) {
            EXPECT_EQ(advert.service, "Ana's phone") << "only the browsed type is reported";
            EXPECT_EQ(advert.port, 49152);
            EXPECT_EQ(advert.interface, std::optional<std::string>("v0"));
            EXPECT_EQ(advert.txt.at("identifier"), "pair-1");
            EXPECT_EQ(advert.txt.at("authTag"), "AQIDBAUG");
            EXPECT_EQ(advert.txt.at("flag"), "");
        }
    }

    // The daemon withdraws a service when the client that published it goes. The printer is still
    // announced at this point, so an empty set also shows that it was never let in.
    phone.signal(SIGTERM);
    phone.wait();
    EXPECT_TRUE(seen.waitFor([&] { return seen.adverts.empty(); })) << "a withdrawn advert leaves the set";
}

// A host announcing more services than a browser keeps: this process publishes `count` services of
// one type on the namespace's daemon (in entry groups of 30, the daemon's limit per group) until it
// goes.
class Flood {
public:
    Flood(std::string type, int count) : type_(std::move(type)), count_(count) {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        avahi_threaded_poll_lock(poll_);
        // With NO_FAIL the client waits for a daemon that is not up yet instead of failing, and
        // publishing starts once the running state is reported.
        client_ =
            avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &changed, this, &error);
        avahi_threaded_poll_unlock(poll_);
        EXPECT_NE(client_, nullptr) << error;
        avahi_threaded_poll_start(poll_);
    }
    ~Flood() {
        // The thread is stopped first so that no callback runs while the client is being freed;
        // the poll object goes last because the client is attached to it.
        avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) {
            avahi_client_free(client_); // and its groups with it
        }
        avahi_threaded_poll_free(poll_);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    // Avahi can call this from within avahi_client_new(), before client_ is assigned, so it works
    // with the client passed in.
    static void changed(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<Flood*>(context);
        // The running state can be entered more than once, for example after a host name
        // collision; published_ keeps the services from being added again.
        if (state != AVAHI_CLIENT_S_RUNNING || self->published_) {
            return;
        }
        self->published_ = true;
        // For a count of 70 the groups start at 0, 30 and 60, and the last one holds 10 services.
        for (int first = 0; first < self->count_; first += 30) {
            AvahiEntryGroup* group = avahi_entry_group_new(client, nullptr, nullptr);
            ASSERT_NE(group, nullptr);
            for (int i = first; i < std::min(first + 30, self->count_); ++i) {
                const std::string name = "flood " + std::to_string(i);
                ASSERT_EQ(avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                        AvahiPublishFlags(0), name.c_str(),
                                                        self->type_.c_str(), nullptr, nullptr,
                                                        std::uint16_t(2000 + i), "identifier=x", nullptr),
                          0);
            }
            ASSERT_EQ(avahi_entry_group_commit(group), 0);
        }
    }

    std::string type_;
    int count_;
    bool published_ = false;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
};

TEST(AvahiAdvertBrowser, AFloodOfAdvertsIsCutAtTheLimitAndSaidOnce) {
    if (!testing::insideAvahiNamespace()) {
        // The waits inside can take 20 and then 150 seconds, so a limit of 180 lets the inner run
        // report its own failure before it is cut off.
        testing::runInsideAvahiNamespace("AvahiAdvertBrowser.AFloodOfAdvertsIsCutAtTheLimitAndSaidOnce", {},
                                         std::chrono::seconds(180));
        return;
    }
    Seen seen;
    int passedOverSaid = 0;
    // Counts under seen.lock and signals seen.changed, so one waitFor() can watch the log message
    // and the adverts together.
    setLogSink([&](LogLevel, std::string_view category, std::string_view message) {
        if (category == "discovery" && message.find("passed over") != std::string_view::npos) {
            std::lock_guard hold(seen.lock);
            ++passedOverSaid;
            seen.changed.notify_all();
        }
    });
    // Declared after the counter and seen but before the browser, so on every way out, a failed
    // ASSERT included, the browser goes first, then the sink, then the variables the sink refers
    // to.
    struct SinkReset {
        ~SinkReset() { setLogSink({}); }
    } reset;
    auto browser = AdvertBrowser::avahi("_remotepairing._tcp");
    browser->start(seen.handlers());
    ASSERT_TRUE(seen.waitFor([&] { return seen.ready; })) << "the daemon was reached";

    // Announces 44 services more than the browser keeps, so some have to be passed over.
    Flood flood("_remotepairing._tcp", int(AdvertBrowser::serviceLimit) + 44);
    ASSERT_TRUE(seen.waitFor(
        [&] { return passedOverSaid > 0 && seen.adverts.size() == AdvertBrowser::serviceLimit; }, 150s))
        << seen.adverts.size() << " adverts";
    // Declared last and therefore released first, so a handler waiting for the lock can finish
    // before flood and browser are destroyed.
    std::lock_guard hold(seen.lock);
    EXPECT_EQ(seen.largest, AdvertBrowser::serviceLimit) << "no report held more";
    EXPECT_EQ(passedOverSaid, 1) << "said once while the table stays full";
}

} // namespace
} // namespace obrisk
