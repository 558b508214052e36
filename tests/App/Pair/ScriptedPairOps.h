#pragma once

// Pair operations that record every call and fail the ones a test names.

#include "App/Model/ModelFixture.h"
#include "App/Pair/PairRunner.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk::pairtest {

using namespace modeltest;

// Records every operation in order; the named operations fail ("boot:sim:S", "shutDown:avd:E", ...).
class ScriptedOps final : public PairOperations {
public:
    std::vector<std::string> calls;
    std::vector<PairRecord> saved;
    std::vector<DevicePoolBoot> admitted;
    std::set<std::string> failing;
    PairLean lean{PairLean::Kind::applied, ""};
    std::optional<std::string> leanCopy; // the id an Android boot answers instead
    std::map<PairPlatform, DeviceTarget> created{
        {PairPlatform::iOS, simulatorRow("New", "Obrisk_Pair_iPhone", DeviceAvailability::stopped())},
        {PairPlatform::android, emulatorRow("Obrisk_Pair_Android", "", DeviceAvailability::stopped())}};

    std::optional<std::string> failureText; // in place of "<step> failed"
    PairTool* tool = nullptr; // mirrors the steps and records into it, as the live operations do

    void report(PairStep step) override {
        calls.push_back("report:" + std::string(pairStepLabel(step)));
        if (tool && std::holds_alternative<PairStep>(tool->phase.get())) {
            tool->phase.set(step);
        }
    }
    boost::asio::awaitable<DeviceTarget> create(PairPlatform platform) override {
        std::string name = platform == PairPlatform::iOS ? "iOS" : "android";
        co_await step("create:" + name);
        co_return created.at(platform);
    }
    boost::asio::awaitable<PairLean> applyLean(DeviceTarget iOS) override {
        calls.push_back("lean:" + iOS.id);
        co_return lean;
    }
    void save(PairRecord record) override {
        saved.push_back(record);
        if (tool) {
            tool->save(record);
        }
    }
    boost::asio::awaitable<void> admit(std::vector<DevicePoolBoot> boots) override {
        admitted = boots;
        co_await step("admit");
    }
    boost::asio::awaitable<DeviceTarget> bootIOS(DeviceTarget iOS) override {
        co_await step("boot:" + iOS.id);
        iOS.availability = DeviceAvailability::ready();
        co_return iOS;
    }
    boost::asio::awaitable<PairMember> bootAndroid(DeviceTarget android) override {
        co_await step("boot:" + android.id);
        android.availability = DeviceAvailability::ready();
        if (leanCopy) {
            android.id = *leanCopy;
        }
        co_return PairMember{PairPlatform::android, android, {PairLean::Kind::applied, ""}};
    }
    boost::asio::awaitable<void> show(DeviceTarget iOS, DeviceTarget android) override {
        co_await step("show:" + iOS.id + "+" + android.id);
    }
    boost::asio::awaitable<void> letGo(std::string id) override {
        calls.push_back("letGo:" + id);
        co_return;
    }
    boost::asio::awaitable<void> shutDown(std::string id) override { co_await step("shutDown:" + id); }
    boost::asio::awaitable<void> restoreServices(std::string iOSID) override {
        co_await step("restore:" + iOSID);
    }
    std::string describe(const std::exception_ptr& failure) const override {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            return error.what();
        }
    }

private:
    boost::asio::awaitable<void> step(std::string name) {
        calls.push_back(name);
        if (failing.contains(name)) {
            throw std::runtime_error(failureText ? *failureText : name + " failed");
        }
        co_return;
    }
};

} // namespace obrisk::pairtest
