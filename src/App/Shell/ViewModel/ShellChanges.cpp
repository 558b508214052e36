#include "App/Shell/ViewModel/ShellChanges.h"

#include <utility>

namespace obrisk {

Subscription ShellChanges::observe(std::function<void()> changed) {
    std::uint64_t id = nextObserver_++;
    observers_[id] = std::move(changed);
    return Subscription([this, id] { observers_.erase(id); });
}

void ShellChanges::changed() {
    // A copy: an observer may subscribe or unsubscribe while being told.
    auto copy = observers_;
    for (auto& [id, observer] : copy) {
        if (observers_.contains(id)) {
            observer();
        }
    }
}

} // namespace obrisk
