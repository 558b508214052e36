#pragma once

// SIGTERM and SIGINT (Ctrl-C in the terminal that runs the app) as an orderly quit: while one of
// these lives, neither signal kills the process; each delivery posts `request` to the main executor
// instead (the app's quit path, which releases devices first). Writes to closed pipes and sockets
// fail rather than kill.
//
//   TerminationSignal termination(main, [&] { delegate.shouldTerminate(); });
//
// The signal is waited for on a thread of its own. Light header.

#include <functional>
#include <memory>

namespace obrisk {

class MainExecutor;

class TerminationSignal {
public:
    TerminationSignal(MainExecutor& main, std::function<void()> request);
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace obrisk
