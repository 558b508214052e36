#include "Signals.h"

#include <csignal>

namespace obrisk {

void ignoreSigpipe() {
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace obrisk
