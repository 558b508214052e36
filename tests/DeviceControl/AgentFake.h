#pragma once

// A fake controller (and a session fixture on it) for the agent, utility and state-change verbs: besides the
// kernel fake's script it keeps one text field that reacts to a tap (focus), a clear and typing, offers
// utility tools, and records the state-change operations it is asked for.
//
//   fake->field = FieldModel{Node("field").id("email")};   // the field, as first shown
//   fake->field->readsToFocus = 2;                          // two reads after the tap still unfocused
//   fake->field->shows = masked;                            // what typing makes the field show
//   fake->around = {Node("text").label("Passcode")};        // further elements on screen

#include "DeviceControl/Session/DeviceController.h"
#include "FakeDeviceController.h"
#include "ScreenFixtures.h"
#include "SessionFixture.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk::testing {

struct FieldModel {
    ControlNode node; // unfocused, as the screen first shows it
    int readsToFocus = 0; // reads after the tap before focus shows; -1 never
    std::optional<std::string> focusedLabel{}; // a label that shows up once focused
    bool clears = true; // whether clearing empties the value
    std::function<std::string(const std::string&)> shows = [](const std::string& text) { return text; };
};

class AgentFake : public FakeDeviceController, public DeviceUtilityController {
public:
    using DeviceController::launch;
    using FakeDeviceController::FakeDeviceController;

    ControlDeviceKind kind() const override { return FakeDeviceController::kind(); }

    std::optional<FieldModel> field;
    std::vector<ControlNode> around;
    std::optional<std::string> refuseText; // validateText refuses with this + the text
    bool offersBack = false;
    std::set<std::string, std::less<>> utilities;
    JSONValue utilityAnswer = JSONValue::object({{"ok", true}});
    std::vector<std::string> typed;
    std::vector<JSONObject> utilityArguments;

    boost::asio::awaitable<ControlNode> snapshot(std::stop_token) override {
        if (!field) {
            co_return co_await FakeDeviceController::snapshot();
        }
        co_await step("snapshot");
        co_return render();
    }
    boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token) override {
        if (!field || !alertScreens.empty()) {
            co_return co_await FakeDeviceController::alertSnapshot();
        }
        co_await step("alertSnapshot");
        co_return render();
    }
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token stop = {}) override {
        tapped_ = true;
        co_await FakeDeviceController::perform(std::move(gesture), std::move(stop));
    }
    void validateText(std::string_view text) const override {
        if (refuseText) {
            throw ControlError::unsupported(*refuseText + std::string(text));
        }
    }
    boost::asio::awaitable<void> type(std::string text, std::stop_token) override {
        typed.push_back(text);
        co_await step("type");
        if (field) {
            changed_ = true;
            value_ = field->shows(text);
        }
    }
    boost::asio::awaitable<void> clearFocusedField(ControlNode, std::stop_token) override {
        co_await step("clearFocusedField");
        if (field && field->clears) {
            changed_ = true;
            value_ = std::nullopt;
        }
    }
    boost::asio::awaitable<void> goBack(std::stop_token) override {
        if (!offersBack) {
            co_await DeviceController::goBack();
        }
        co_await step("goBack");
    }
    boost::asio::awaitable<void> hideKeyboard(std::stop_token) override { co_await step("hideKeyboard"); }
    std::set<std::string, std::less<>> supportedUtilities() const override { return utilities; }
    boost::asio::awaitable<JSONValue> utility(std::string name, JSONObject arguments,
                                              std::stop_token) override {
        utilityArguments.push_back(arguments);
        co_await step(name);
        co_return utilityAnswer;
    }

    boost::asio::awaitable<void> install(std::filesystem::path, std::stop_token) override {
        co_await step("install");
    }
    boost::asio::awaitable<void> setAppearance(ControlAppearance appearance, std::stop_token) override {
        co_await step("setAppearance " + std::string(rawValue(appearance)));
    }
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token) override {
        co_await step("openURL " + url);
    }

    // The operations asked for, without the reads of the screen.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& call : calls) {
            if (call != "snapshot" && call != "alertSnapshot" && call != "frameIdentity") {
                out.push_back(call);
            }
        }
        return out;
    }

private:
    ControlNode render() {
        ControlNode node = field->node;
        if (tapped_) {
            if (field->readsToFocus >= 0 && readsSinceTap_ >= field->readsToFocus) {
                node.focused = true;
                if (field->focusedLabel) {
                    node.label = field->focusedLabel;
                }
            }
            ++readsSinceTap_;
        }
        if (changed_) {
            node.value = value_;
        }
        std::vector<ControlNode> children = around;
        children.push_back(node);
        return screen(std::move(children));
    }

    bool tapped_ = false;
    int readsSinceTap_ = 0;
    bool changed_ = false;
    std::optional<std::string> value_;
};

// A session whose device is an AgentFake.
class AgentSessionFixture : public SessionFixture {
protected:
    explicit AgentSessionFixture(ControlDeviceKind kind = ControlDeviceKind::simulator) { renew(kind); }

    // A fresh device and session, for each row of a table.
    void renew(ControlDeviceKind kind = ControlDeviceKind::simulator) {
        fake = std::make_shared<AgentFake>(kind, &clock);
        makeSession(fake);
    }

    std::shared_ptr<AgentFake> fake;
};

} // namespace obrisk::testing
