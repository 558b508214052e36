// The simulator's web inspector on a testbed phone, each case beside its peer in the same run:
// - a page list through the inspector (a listing request per application, the wait for their
//   answers, the page records), beside the same two listing requests written straight on the
//   daemon's socket and their answers read; the inspector's wait is bounded by 600 ms, and ends as
//   soon as the last listing has come, so its figure is about one 20 ms re-check of that wait;
// - a console read of a page already inspected (a page list, the inspection found, the journal
//   copied and read), beside the page list alone: the inspection itself costs no message.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Web/SimulatorWebInspector.h"
#include "Devices/Web/WebInspectorWire.h"
#include "Runtime/Executors.h"
#include "Runtime/Text.h"
#include "SimTestbedTools.h"
#include "TestbedBoot.h"
#include "TestbedWebInspector.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace obrisk;
using namespace std::chrono_literals;

struct Rig {
    testbed::TestbedHarness harness;
    TestbedDevice device;
    std::filesystem::path simctl = testbed::TestbedHarness::developerFolder() / "usr/bin/simctl";
    ExecutorPool pool{2};
    SimToolRun run;
    std::shared_ptr<SimulatorWebInspector> inspector;
    std::string socket;

    Rig() {
        device = harness.bootNew("Bench Web Phone");
        for (const auto& [name, value] : harness.environment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        run = testbedToolRun();
        inspector = SimulatorWebInspector::make(
            pool.executor(), SimulatorWebInspector::Host::live(device.udid, simctl, run, pool.executor()));
        std::vector<std::string> arguments{"getenv", device.udid, "RWI_LISTEN_SOCKET"};
        socket = std::string(text::trim(await(run(simctl, std::move(arguments), 5s))));
        await(run(simctl, {"openurl", device.udid, "https://shop.test/"}, 10s));
    }

    template <class T>
    T await(boost::asio::awaitable<T> call) {
        return submitTo(pool.executor(), std::move(call)).get();
    }
};

Rig& rig() {
    static Rig made;
    return made;
}

void BM_PageListThroughInspector(benchmark::State& state) {
    auto& r = rig();
    std::size_t pages = 0;
    for (auto _ : state) {
        pages = r.await(r.inspector->pages()).size();
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["limit_ms"] = 600;
}
BENCHMARK(BM_PageListThroughInspector)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListingRequestsStraightOnSocket(benchmark::State& state) {
    auto& r = rig();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, r.socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("no inspector socket");
    }
    std::string requests;
    for (const char* app : {testbed::TestbedWebInspector::safariID, testbed::TestbedWebInspector::notesID}) {
        requests += WebInspectorWire::frame("_rpc_forwardGetListing:",
                                            {{"WIRApplicationIdentifierKey", PropertyList::string(app)},
                                             {"WIRConnectionIdentifierKey", PropertyList::string("BENCH")}});
    }
    std::string buffer;
    char chunk[65536];
    for (auto _ : state) {
        ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        std::size_t listings = 0;
        while (listings < 2) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                throw std::runtime_error("the inspector socket closed");
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (const auto& event : WebInspectorWire::events(buffer)) {
                listings += std::holds_alternative<WebInspectorEvent::Listing>(event.value) ? 1 : 0;
            }
        }
    }
    ::close(fd);
}
BENCHMARK(BM_ListingRequestsStraightOnSocket)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConsoleReadOfInspectedPage(benchmark::State& state) {
    auto& r = rig();
    auto page = r.await(r.inspector->resolve(std::nullopt));
    auto recorder = r.await(r.inspector->inspection(page)); // opened once, outside the timing
    std::size_t lines = 0;
    for (auto _ : state) {
        page = r.await(r.inspector->resolve(std::nullopt));
        recorder = r.await(r.inspector->inspection(page));
        lines = r.await(recorder->consoleCopy()).read(std::nullopt, 100).entries.size();
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ConsoleReadOfInspectedPage)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
