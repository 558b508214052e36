/*
 * Holds at most one demo process under one mutex: starting replaces it, stopping empties the slot,
 * and a tap without one does nothing.
 */
#include "AdbNetDemo.h"

#include <utility>
#include <vector>

namespace obrisk::testbed {

void AdbNetDemo::start() {
    std::vector<std::string> arguments{"--platform", "android", "--simulator", avdName_.empty() ? "0" : "1",
                                       "--model",    model_,    "--framework", frameworkSocket_.string()};
    auto started = NetDemoProcess::start(arguments, {});
    // Outlives the lock below, so the replaced process is destroyed with the mutex free.
    std::optional<NetDemoProcess> ending;
    {
        std::lock_guard lock(mutex_);
        ending = std::exchange(process_, std::move(started));
    }
}

void AdbNetDemo::stop() {
    // Declared before the lock, so destroyed after its release.
    std::optional<NetDemoProcess> ending;
    std::lock_guard lock(mutex_);
    ending = std::exchange(process_, std::nullopt);
}

void AdbNetDemo::tap() {
    std::lock_guard lock(mutex_);
    if (process_) {
        process_->tap();
    }
}

} // namespace obrisk::testbed
