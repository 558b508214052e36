#pragma once

// The device-management apps and icon services standing in for a device: lists and icons the
// test gives, answers it can hold back, and a record of every call.

#include "DeviceManagement/AppIconService.h"
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/OneShot.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::appstest {

struct FakeAppsService : AppsService {
    std::map<ManagedPlatform, std::vector<InstalledApp>> lists;
    std::map<ManagedPlatform, OneShot<>> heldLists;
    std::optional<std::string> listFailure;
    std::map<std::string, OneShot<>> heldOperations; // by app id or file URL
    std::vector<std::string> calls;

    boost::asio::awaitable<std::vector<InstalledApp>> list(ManagedPlatform on, std::stop_token) override {
        calls.push_back("list " + on.identifier());
        if (auto held = heldLists.find(on); held != heldLists.end()) {
            OneShot<> gate = held->second;
            co_await gate.value();
        }
        if (listFailure) {
            throw DeviceManagementError::unsupported(*listFailure);
        }
        co_return lists[on];
    }
    boost::asio::awaitable<void> operation(std::string verb, std::string subject) {
        calls.push_back(verb + " " + subject);
        if (auto held = heldOperations.find(subject); held != heldOperations.end()) {
            OneShot<> gate = held->second;
            co_await gate.value();
        }
    }
    boost::asio::awaitable<void> install(std::string url, ManagedPlatform, std::stop_token) override {
        return operation("install", url);
    }
    boost::asio::awaitable<void> launch(std::string id, ManagedPlatform, std::stop_token) override {
        return operation("launch", id);
    }
    boost::asio::awaitable<void> terminate(std::string id, ManagedPlatform, std::stop_token) override {
        return operation("terminate", id);
    }
    boost::asio::awaitable<void> uninstall(std::string id, ManagedPlatform, std::stop_token) override {
        return operation("uninstall", id);
    }
    boost::asio::awaitable<void> clearData(std::string id, ManagedPlatform, std::stop_token) override {
        return operation("clear", id);
    }
};

// Icons by app id; an app may be held until the test lets its answer go.
struct FakeIconService : AppIconService {
    std::map<std::string, std::optional<std::string>> answers;
    std::map<std::string, OneShot<>> held;
    std::vector<std::string> asked;
    int running = 0;
    int mostRunning = 0;

    boost::asio::awaitable<std::optional<std::string>> icon(InstalledApp app, ManagedPlatform,
                                                            std::stop_token) override {
        asked.push_back(app.id);
        mostRunning = std::max(mostRunning, ++running);
        if (auto gate = held.find(app.id); gate != held.end()) {
            OneShot<> release = gate->second;
            co_await release.value();
        }
        --running;
        co_return answers[app.id];
    }
};

inline InstalledApp app(std::string id, std::string name, bool system = false) {
    return InstalledApp{std::move(id), std::move(name), std::nullopt, system, std::nullopt};
}

} // namespace obrisk::appstest
