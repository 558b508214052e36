// sim-ax-worker: the app's worker check in a program of its own, as the app's main will make it, for
// the tests and the benchmark over the testbed simulator.
//
//   sim-ax-worker --simulator-accessibility-worker <UDID>

#include "Devices/Simulator/Accessibility/SimAccessibilityWorkerEntry.h"

#include <cstdio>

int main(int argc, char** argv) {
    obrisk::runSimAccessibilityWorkerIfRequested(argc, argv);
    std::fprintf(stderr, "usage: sim-ax-worker --simulator-accessibility-worker <UDID>\n");
    return 2;
}
