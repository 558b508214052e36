#include "App/Control/AlertWindows.h"

#include "Runtime/ChildProcess.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Log.h"

#include <boost/asio/post.hpp>

#include <charconv>
#include <chrono>
#include <system_error>
#include <unistd.h>

namespace obrisk {

struct AlertWindows::Window {
    Pressed pressed;
    std::unique_ptr<ChildProcess> process;
};

namespace alertwindows_detail {

using Open = std::map<std::string, std::shared_ptr<AlertWindows::Window>, std::less<>>;

// A window taken down may still be painting; it gets this long to go by itself.
constexpr auto closingGrace = std::chrono::seconds(2);

// The button index on the window's first line, or notShown when it ended without one.
std::size_t pressedOn(std::string_view output) {
    std::size_t end = output.find('\n');
    if (end == std::string_view::npos) {
        return AlertPresenter::notShown;
    }
    std::size_t button = AlertPresenter::notShown;
    auto [rest, error] = std::from_chars(output.data(), output.data() + end, button);
    return error == std::errc() && rest == output.data() + end ? button : AlertPresenter::notShown;
}

// Hands the window's answer to its asker on main, unless the alert was taken down meanwhile.
void answer(const Executor& main, const std::weak_ptr<Open>& weak, const std::string& id,
            std::size_t button) {
    boost::asio::post(main, [weak, id, button] {
        auto open = weak.lock();
        if (!open) {
            return;
        }
        auto found = open->find(id);
        if (found == open->end()) {
            return;
        }
        std::shared_ptr<AlertWindows::Window> window = std::move(found->second);
        open->erase(found);
        window->pressed(button);
    });
}

} // namespace alertwindows_detail

bool AlertWindows::namesDisplay(const std::map<std::string, std::string>& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty()) {
            return true;
        }
    }
    return false;
}

AlertWindows::Command AlertWindows::ownCommand() {
    // The running program itself, even when the file it was started from has been replaced since.
    const char* self = "/proc/self/exe";
    return Command{::access(self, X_OK) == 0 ? self : "/missing-obrisk-alert-window",
                   {std::string(argument)}};
}

AlertWindows::AlertWindows(Executor main, Command command, std::map<std::string, std::string> environment)
    : main_(std::move(main)), command_(std::move(command)), environment_(std::move(environment)),
      open_(std::make_shared<alertwindows_detail::Open>()) { }

AlertWindows::~AlertWindows() {
    for (auto& [id, window] : *open_) {
        window->process->terminate(alertwindows_detail::closingGrace);
    }
}

std::string AlertWindows::line(const AlertRequest& alert) {
    JSONArray buttons;
    for (const std::string& button : alert.buttons) {
        buttons.emplace_back(button);
    }
    return JSONValue::object({{"id", alert.id},
                              {"title", alert.title},
                              {"body", alert.body},
                              {"buttons", JSONValue(std::move(buttons))},
                              {"behind", alert.behindOtherWindows}})
               .encoded() +
           "\n";
}

std::optional<AlertRequest> AlertWindows::read(std::string_view line) {
    JSONValue value;
    try {
        value = JSONValue::parse(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> const std::string* {
        const JSONValue* member = value[key];
        return member ? member->asString() : nullptr;
    };
    const JSONValue* buttons = value["buttons"];
    const JSONValue* behind = value["behind"];
    if (!text("id") || !text("title") || !text("body") || !buttons || !buttons->asArray() || !behind ||
        !behind->asBool()) {
        return std::nullopt;
    }
    AlertRequest alert{*text("id"), *text("title"), *text("body"), {}, *behind->asBool()};
    for (const JSONValue& button : *buttons->asArray()) {
        if (!button.asString()) {
            return std::nullopt;
        }
        alert.buttons.push_back(*button.asString());
    }
    return alert;
}

void AlertWindows::show(AlertRequest alert, Pressed pressed) {
    auto window = std::make_shared<Window>();
    window->pressed = std::move(pressed);
    try {
        window->process = std::make_unique<ChildProcess>(ChildProcess::Launch{
            .executable = command_.executable,
            .arguments = command_.arguments,
            .environment = environment_,
            .input = ChildProcess::Input::writable,
            .output = ChildProcess::Output::standardOutputOnly,
        });
    } catch (const std::system_error& error) {
        Logger("control").error("Obrisk Devices: no window for an alert: {}", error.what());
        boost::asio::post(main_, [pressed = std::move(window->pressed)] { pressed(notShown); });
        return;
    }
    (*open_)[alert.id] = window;
    // A window that has gone before reading its alert ends without a line, as notShown.
    window->process->write(line(alert));
    std::weak_ptr<alertwindows_detail::Open> weak = open_;
    window->process->readOutput([main = main_, weak, id = alert.id, output = std::string(),
                                 answered = false](std::string_view bytes) mutable {
        if (answered) {
            return;
        }
        output.append(bytes);
        if (!bytes.empty() && output.find('\n') == std::string::npos) {
            return;
        }
        answered = true;
        alertwindows_detail::answer(main, weak, id, alertwindows_detail::pressedOn(output));
    });
}

void AlertWindows::close(const std::string& id) {
    auto found = open_->find(id);
    if (found == open_->end()) {
        return;
    }
    std::shared_ptr<Window> window = std::move(found->second);
    open_->erase(found);
    window->process->closeInput();
    window->process->terminate(alertwindows_detail::closingGrace);
}

std::shared_ptr<CheckMenuItem> AlertWindows::addMenuItem(std::string, bool, std::function<void()>) {
    return nullptr;
}

} // namespace obrisk
