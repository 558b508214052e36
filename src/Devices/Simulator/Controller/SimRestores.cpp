#include "Devices/Simulator/Controller/SimRestores.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace obrisk {

bool SimRestores::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& entry) { return entry.first == key; });
}

void SimRestores::append(std::string key, Undo undo) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(std::move(key), std::move(undo));
}

std::vector<std::string> SimRestores::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& entry : entries_) {
        found.push_back(entry.first);
    }
    return found;
}

boost::asio::awaitable<void> SimRestores::restoreAll() {
    co_await restore([](const std::string&) { return true; });
}

boost::asio::awaitable<void> SimRestores::restore(std::function<bool(const std::string& key)> which) {
    std::vector<std::pair<std::string, Undo>> walk;
    {
        std::lock_guard lock(mutex_);
        std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(walk),
                     [&](const auto& entry) { return which(entry.first); });
    }
    std::exception_ptr failure;
    for (auto entry = walk.rbegin(); entry != walk.rend(); ++entry) {
        bool undone = false;
        try {
            co_await entry->second();
            undone = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (undone) {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [&](const auto& live) { return live.first == entry->first; });
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace obrisk
