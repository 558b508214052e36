// A launch with arguments, an environment, a language and a region, and keys pressed by name with
// held modifiers.

#include "Devices/Simulator/Controller/SimulatorController.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Input/SimKeyboard.h"

#include <algorithm>

namespace obrisk {

namespace simlaunch_detail {

bool isTag(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '@' || c == '=' || c == ';';
    });
}

constexpr std::uint32_t muteUsage = 0xE2;

std::uint32_t modifierUsage(ControlModifier modifier) {
    switch (modifier) {
    case ControlModifier::shift:
        return 0xE1;
    case ControlModifier::control:
        return 0xE0;
    case ControlModifier::alt:
        return 0xE2;
    case ControlModifier::command:
        return 0xE3;
    }
    return 0xE1;
}

} // namespace simlaunch_detail

std::vector<std::string> SimLaunchInput::arguments(const std::string& app,
                                                   const ControlLaunchOptions& options) {
    std::vector<std::string> list{app};
    list.insert(list.end(), options.arguments.begin(), options.arguments.end());
    if (options.language) {
        if (!simlaunch_detail::isTag(*options.language)) {
            throw ControlError::failed(tagText);
        }
        list.insert(list.end(), {"-AppleLanguages", "(" + *options.language + ")"});
    }
    if (options.locale) {
        if (!simlaunch_detail::isTag(*options.locale)) {
            throw ControlError::failed(tagText);
        }
        list.insert(list.end(), {"-AppleLocale", *options.locale});
    }
    return list;
}

std::map<std::string, std::string>
SimLaunchInput::environment(const std::map<std::string, std::string>& variables) {
    std::map<std::string, std::string> child;
    for (const auto& [name, value] : variables) {
        if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            throw ControlError::failed("A launch environment name can't hold \"=\" or a NUL character.");
        }
        child[childPrefix + name] = value;
    }
    return child;
}

boost::asio::awaitable<void> SimulatorController::launch(std::string app, ControlLaunchOptions options) {
    if (options.environment.empty() && !options.language && !options.locale) {
        co_await launch(std::move(app), std::move(options.arguments));
        co_return;
    }
    std::vector<std::string> arguments = SimLaunchInput::arguments(app, options);
    std::map<std::string, std::string> environment = SimLaunchInput::environment(options.environment);
    ControllerGate::Pass pass = gate_.enter("launch(_:options:)");
    arguments.insert(arguments.begin(), {"launch", "--terminate-running-process", udid_});
    if (environment.empty() && tools_.canRun()) {
        co_await tools_.simctlAsIs(std::move(arguments), std::chrono::seconds(30));
        co_return;
    }
    co_await tools_.simctlWithEnvironment(std::move(arguments), std::chrono::seconds(30),
                                          std::move(environment));
}

boost::asio::awaitable<void> SimulatorController::pressNamed(std::string name,
                                                             std::vector<ControlModifier> modifiers) {
    using namespace simlaunch_detail;
    std::optional<ControlKey> key = choiceFromRaw<ControlKey>(name);
    if (!modifiers.empty()) {
        std::optional<SimKeyboard::Action> action;
        if (key) {
            action = SimKeyboard::action(*key);
        }
        if (!action || action->kind != SimKeyboard::Action::Kind::keyboard) {
            throw ControlError::unsupported("Modifiers require a keyboard key, not a hardware button.");
        }
        std::vector<std::uint32_t> held;
        for (ControlModifier modifier : modifiers) {
            held.push_back(modifierUsage(modifier));
        }
        ControllerGate::Pass pass = gate_.enter("pressNamed(_:modifiers:)");
        co_await checkTakeover();
        constexpr std::uint32_t page = SimKeyboard::keyboardPage;
        for (std::uint32_t usage : held) {
            hid_->usage(page, usage, true);
        }
        hid_->usage(page, action->usage, true);
        hid_->usage(page, action->usage, false);
        for (auto usage = held.rbegin(); usage != held.rend(); ++usage) {
            hid_->usage(page, *usage, false);
        }
        co_return;
    }
    if (name == "mute") {
        ControllerGate::Pass pass = gate_.enter("pressNamed(_:modifiers:)");
        co_await checkTakeover();
        hid_->press(SimKeyboard::consumerPage, muteUsage);
        co_return;
    }
    if (!key) {
        throw ControlError::unsupported("Simulator has no verified " + name + " key path.");
    }
    co_await press(*key);
}

} // namespace obrisk
