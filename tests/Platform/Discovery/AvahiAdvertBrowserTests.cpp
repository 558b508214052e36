// The Avahi browser against a real daemon. The test runs itself again inside new PID, network and
// mount namespaces: a veth pair gives Avahi a multicast link that no other machine or test shares,
// a private system bus carries its D-Bus interface, and everything started there ends with the
// namespace's first process.

#include "OnPath.h"
#include "Platform/Discovery/AdvertBrowser.h"
#include "SpawnedChild.h"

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

const char* const insideFlag = "OBRISK_AVAHI_INSIDE";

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

// Outside: sets up the namespaces and runs this test again inside them.
void runInsideNamespaces(const std::string& test) {
    char name[] = "/tmp/obrisk-avahi.XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    std::ofstream(folder / "system.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (folder / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_type=\"method_call\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/></policy></busconfig>\n";
    std::ofstream(folder / "avahi.conf") << "[server]\nallow-interfaces=v0\nenable-dbus=yes\n"
                                            "[wide-area]\nenable-wide-area=no\n"
                                            "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    const std::string script = "set -e\n"
                               "ip link set lo up\n"
                               "ip link add v0 type veth peer name v1\n"
                               "ip link set v0 up && ip link set v1 up\n"
                               "ip addr add 10.77.0.1/24 dev v0\n"
                               "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon\n"
                               "dbus-daemon --config-file=\"$1/system.conf\" --fork --nopidfile\n"
                               "export DBUS_SYSTEM_BUS_ADDRESS=\"unix:path=$1/bus\"\n"
                               "avahi-daemon --no-drop-root --no-chroot --no-rlimits -f \"$1/avahi.conf\" &\n"
                               "set +e\n"
                               "\"$2\" --gtest_filter=\"$3\"\n";
    std::vector<std::string> environment = {std::string(insideFlag) + "=1",
                                            "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(passed)) {
            environment.push_back(std::string(passed) + "=" + value);
        }
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result = testing::runChild(testing::onPath("unshare"),
                                          {"--pid", "--fork", "--mount-proc", "--net", "--mount", "sh", "-c",
                                           script, "avahi", folder.string(), self, test},
                                          {}, &environment, 60s);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (result.status != 0 && result.out.find("[ RUN") == std::string::npos) {
        GTEST_SKIP() << "no namespaces or Avahi here: " << result.err;
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(AvahiAdvertBrowser, ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes) {
    if (std::getenv(insideFlag) == nullptr) {
        runInsideNamespaces("AvahiAdvertBrowser.ReportsEachAdvertWithItsTxtAddressAndInterfaceUntilItGoes");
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
