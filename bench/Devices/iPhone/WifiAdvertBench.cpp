// From a paired iPhone's advert to its row being found, on a private Avahi network (a veth pair in
// network namespaces of the benchmark's own, AvahiNamespaceSetup.h), each advert a fresh
// `avahi-publish` of "_remotepairing._tcp" with the phone's identifier and auth tag:
// - the app's Wi-Fi hub: Avahi's browser and resolver on their thread, the hop to the main loop, and
//   the tag checked against the paired records, until the hub counts the phone as reachable (what
//   makes its row);
// - the peer, `avahi-browse -rt` run again and again until one run prints the same advert resolved.
// Times are wall-clock, per advert; the advert is withdrawn and gone before the next one.

#include "AvahiNamespaceSetup.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "MemorySecretStore.h"
#include "Platform/Discovery/AdvertBrowser.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"
#include "SpawnedChild.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace obrisk {
namespace wifiAdvertBench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string identifier = "testbed-bench-phone";
const std::vector<std::uint8_t> irk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "wifi advert bench: %s\n", why.c_str());
    std::exit(1);
}

// One advert of the phone under a name of its own, withdrawn when it goes.
struct Advert {
    std::string name;
    testing::SpawnedChild publisher;

    explicit Advert(int number)
        : name("Bench iPhone " + std::to_string(number)),
          publisher("/usr/bin/avahi-publish",
                    {"-s", name, "_remotepairing._tcp", "49152", "identifier=" + identifier,
                     "authTag=" + text::base64(AuthTag::compute(irk, identifier))}) { }
    ~Advert() {
        publisher.signal(SIGTERM);
        publisher.wait();
    }
};

void BM_AdvertToRowFound_Hub(benchmark::State& state) {
    LoopMainExecutor main;
    ExecutorPool io(1);
    auto secrets = std::make_shared<MemorySecretStore>();
    PairedPhoneStore(secrets).save(PairedPhone{.udid = "U1",
                                               .name = "Bench iPhone",
                                               .identifier = identifier,
                                               .hostName = "Bench-iPhone.local",
                                               .record = {7, 7, 7},
                                               .irk = irk,
                                               .pairedAt = {}});
    WifiHub hub(secrets, AdvertBrowser::avahi(std::string(WifiHub::serviceType)), main, io.executor(),
                Tools::shared(), {});
    hub.start();
    if (!main.runUntil([&] { return hub.permission.get() == LocalNetworkState::allowed; }, 20s)) {
        fail("the hub's browser did not reach Avahi");
    }
    int number = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            Advert advert(++number);
            if (!main.runUntil([&] { return hub.isReachable("U1"); }, 30s)) {
                fail("the hub did not find the advert");
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        if (!main.runUntil([&] { return !hub.isReachable("U1"); }, 30s)) {
            fail("the withdrawn advert stayed");
        }
    }
}
BENCHMARK(BM_AdvertToRowFound_Hub)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

bool browseShows(const std::string& name) {
    const auto result =
        testing::runChild("/usr/bin/avahi-browse", {"-rtp", "_remotepairing._tcp"}, {}, nullptr, 10s);
    return result.out.find("=;") != std::string::npos && result.out.find(name) != std::string::npos;
}

void BM_AdvertToRowFound_AvahiBrowse(benchmark::State& state) {
    int number = 100;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            Advert advert(++number);
            // avahi-browse names a service with its spaces escaped as "\032".
            std::string escaped = advert.name;
            for (std::size_t at = 0; (at = escaped.find(' ', at)) != std::string::npos;) {
                escaped.replace(at, 1, "\\032");
            }
            const auto limit = start + 30s;
            while (!browseShows(escaped)) {
                if (Clock::now() > limit) {
                    fail("avahi-browse did not see the advert");
                }
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        // The next advert is a new name, so one that lingers in the daemon's cache cannot answer for it.
    }
}
BENCHMARK(BM_AdvertToRowFound_AvahiBrowse)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace wifiAdvertBench
} // namespace obrisk

int main(int argc, char** argv) {
    using namespace obrisk;
    using namespace std::chrono_literals;
    if (!testing::insideAvahiNamespace()) {
        testing::AvahiNamespace space;
        std::vector<std::string> command = {std::filesystem::read_symlink("/proc/self/exe").string()};
        command.insert(command.end(), argv + 1, argv + argc);
        auto environment = testing::AvahiNamespace::environment({});
        const auto result =
            testing::runChild("/usr/bin/unshare", space.arguments(command), {}, &environment, 900s);
        std::fputs(result.out.c_str(), stdout);
        std::fputs(result.err.c_str(), stderr);
        return result.status;
    }
    // The daemon answers once it has registered on the bus.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (testing::runChild("/usr/bin/avahi-browse", {"-at"}, {}, nullptr, 10s).status != 0) {
        if (std::chrono::steady_clock::now() > limit) {
            wifiAdvertBench::fail("avahi-daemon did not start");
        }
        ::usleep(100'000);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
