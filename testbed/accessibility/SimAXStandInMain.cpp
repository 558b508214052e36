// sim-ax-standin: the simulator accessibility worker over stand-in simulators, a misbehaving worker,
// or a client of itself.
//
//   sim-ax-standin --simulator-accessibility-worker <UDID>   the worker (see SimAXStandIn.h for UDIDs)
//   sim-ax-standin --script <name> [<marker>]                a scripted misbehaving worker
//   sim-ax-standin --self-query <UDID>                       asks its own worker mode for a tree,
//                                                            started from /proc/self/exe, and prints
//                                                            the number of readings

#include "SimAXStandIn.h"

#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Runtime/Clock.h"
#include "Runtime/Signals.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    // The worker check comes first, before anything else of the program starts.
    obrisk::SimAccessibilityWorker::runIfRequested(
        argc, argv, [] { return std::make_unique<obrisk::standin::StandInHost>(); });
    obrisk::ignoreSigpipe();
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--script") == 0) {
        return obrisk::standin::runScript(argv[2], argc == 4 ? argv[3] : "");
    }
    if (argc == 3 && std::strcmp(argv[1], "--self-query") == 0) {
        // The test asks only which program answers: a clock that stands still keeps a busy machine's
        // slow start of two programs from running out the allowance.
        obrisk::VirtualClock still;
        obrisk::SimAccessibilityProcess worker(argv[2], std::nullopt, still);
        boost::asio::io_context io;
        auto reply = boost::asio::co_spawn(io,
                                           worker.query(obrisk::SimAccessibilityQuery::Kind::tree,
                                                        std::nullopt, true, std::chrono::seconds(8)),
                                           boost::asio::use_future);
        io.run();
        try {
            std::printf("%zu readings\n", reply.get().readings.size());
        } catch (const std::exception& error) {
            std::printf("failed: %s\n", error.what());
            return 1;
        }
        auto closed = boost::asio::co_spawn(io, worker.close(), boost::asio::use_future);
        io.restart();
        io.run();
        return closed.get() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: sim-ax-standin --simulator-accessibility-worker <UDID> | --script <name> | "
                         "--self-query <UDID>\n");
    return 2;
}
