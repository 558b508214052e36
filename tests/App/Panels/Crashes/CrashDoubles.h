#pragma once

// Scripted stand-ins for the Crashes tab's tests: a device whose crash utilities answer what the
// test queues (and may hold an answer until the test lets it go), the app's shown device, and a
// save dialog that answers as the test says.

#include "App/Panels/Crashes/CrashReportsSource.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OneShot.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::crashtest {

struct Call {
    std::string name;
    JSONObject arguments;
    JSONValue reply;
    std::optional<ControlError> error;
    bool held = false;
    OneShot<> gate;
};

struct CrashDevice final : DeviceUtilityController {
    std::set<std::string, std::less<>> supported{"device_crashes", "device_crash"};
    std::deque<std::shared_ptr<Call>> answers; // when empty a call answers an empty object
    std::vector<std::shared_ptr<Call>> calls;

    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    std::set<std::string, std::less<>> supportedUtilities() const override { return supported; }
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token) override {
        std::shared_ptr<Call> call = std::make_shared<Call>();
        if (!answers.empty()) {
            call = answers.front();
            answers.pop_front();
        }
        call->name = std::move(name);
        call->arguments = std::move(arguments);
        calls.push_back(call);
        if (call->held) {
            co_await call->gate.value();
        }
        if (call->error) {
            throw *call->error;
        }
        co_return call->reply;
    }

    std::shared_ptr<Call> answer(JSONValue reply, bool held = false) {
        auto call = std::make_shared<Call>();
        call->reply = std::move(reply);
        call->held = held;
        answers.push_back(call);
        return call;
    }
    std::shared_ptr<Call> fail(ControlError error) {
        auto call = std::make_shared<Call>();
        call->error = std::move(error);
        answers.push_back(call);
        return call;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> said;
        for (const auto& call : calls) {
            said.push_back(call->name);
        }
        return said;
    }
};

// A list reply of `count` reports "Report <n>" of "com.example.app<n % 3>", ids "r<n>".
inline JSONValue listReply(int count, std::optional<std::string> coverage = std::nullopt) {
    JSONArray rows;
    for (int n = 0; n < count; ++n) {
        rows.push_back(JSONValue::object({{"id", "r" + std::to_string(n)},
                                          {"name", "Report " + std::to_string(n)},
                                          {"app", "com.example.app" + std::to_string(n % 3)},
                                          {"format", "ips"}}));
    }
    JSONObject reply{{"reports", JSONValue(std::move(rows))}};
    if (coverage) {
        reply.insert_or_assign("coverage", JSONValue(*coverage));
    }
    return JSONValue(std::move(reply));
}

inline JSONValue reportReply(const std::string& text) {
    return JSONValue::object({{"report", text}});
}

struct ShownDevice final : CrashReportsSource {
    std::optional<std::string> key = "SIM-1#1";
    std::shared_ptr<DeviceController> controller = std::make_shared<CrashDevice>();
    Observable<std::uint64_t> changes{0};

    std::optional<std::string> liveKey() const override { return key; }
    std::shared_ptr<DeviceController> selectedController() const override { return controller; }
    Subscription observe(std::function<void()> changed) override {
        return changes.observe([changed = std::move(changed)](std::uint64_t) { changed(); });
    }
    void show(std::optional<std::string> next, std::shared_ptr<DeviceController> device) {
        key = std::move(next);
        controller = std::move(device);
        changes.set(changes.get() + 1);
    }
    CrashDevice& device() const { return dynamic_cast<CrashDevice&>(*controller); }
};

struct SaveDialog final : CrashSavePicker {
    std::optional<std::filesystem::path> choice; // none: the person cancels
    bool held = false;
    OneShot<> gate;
    std::vector<std::string> offered;

    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseFile(std::string suggestedName) override {
        offered.push_back(std::move(suggestedName));
        if (held) {
            co_await gate.value();
        }
        co_return choice;
    }
};

} // namespace obrisk::crashtest
