// The Avahi browser against a real daemon, on a network of the test's own (AvahiNamespace.h).

#include "AvahiNamespace.h"
#include "Platform/Discovery/AdvertBrowser.h"

#include <gtest/gtest.h>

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
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ServiceAdvert> adverts;
    bool ready = false;

    AdvertBrowser::Handlers handlers() {
        return {.adverts =
                    [this](std::vector<ServiceAdvert> all) {
                        std::lock_guard hold(lock);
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
    template <class Test>
    bool waitFor(Test test, std::chrono::seconds limit = 20s) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, limit, [&] { return test(); });
    }
};

TEST(AvahiAdvertBrowser, ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes) {
    if (!testing::insideAvahiNamespace()) {
        testing::runInsideAvahiNamespace(
            "AvahiAdvertBrowser.ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes");
        return;
    }
    Seen seen;
    auto browser = AdvertBrowser::avahi("_remotepairing._tcp");
    browser->start(seen.handlers());
    ASSERT_TRUE(seen.waitFor([&] { return seen.ready; })) << "the daemon was reached";

    testing::SpawnedChild phone(testing::onPath("avahi-publish"),
                                {"-s", "Ana's phone", "_remotepairing._tcp", "49152", "identifier=pair-1",
                                 "authTag=AQIDBAUG", "flag"});
    testing::SpawnedChild other(testing::onPath("avahi-publish"),
                                {"-s", "printer", "_ipp._tcp", "631", "identifier=not-a-phone"});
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

    phone.signal(SIGTERM);
    phone.wait();
    EXPECT_TRUE(seen.waitFor([&] { return seen.adverts.empty(); })) << "a withdrawn advert leaves the set";
}

} // namespace
} // namespace obrisk
