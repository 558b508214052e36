#pragma once

// How the control host puts a question in front of the person: a free-standing, floating alert
// with buttons, never modal, any number at once. The app shows them as windows of its toolkit;
// tests script the person. Every call comes on the main thread, and `pressed` must be called there.
// Light header: standard library only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {

struct AlertRequest {
    std::string id{};
    std::string title{}; // the alert's message line
    std::string body{}; // the informative text under it
    std::vector<std::string> buttons{}; // in order; the first is the default button
    // Self-test runs: show it behind the other windows and do not bring the app forward.
    bool behindOtherWindows = false;
    bool operator==(const AlertRequest&) const = default;
};

// A checkable item of the app's menu bar.
class CheckMenuItem {
public:
    virtual ~CheckMenuItem() = default;
    virtual bool isChecked() const = 0;
    virtual void setChecked(bool checked) = 0;
};

class AlertPresenter {
public:
    using Pressed = std::function<void(std::size_t button)>;
    // What `pressed` gets for an alert that could not be put in front of the person (no display
    // answered, or it went away before the person pressed a button).
    static constexpr std::size_t notShown = static_cast<std::size_t>(-1);

    virtual ~AlertPresenter() = default;

    // Shows the alert; `pressed` gets the index of the button the person pressed, or notShown.
    virtual void show(AlertRequest alert, Pressed pressed) = 0;
    // Hides the alert of that id; an unknown id changes nothing.
    virtual void close(const std::string& id) = 0;
    // Appends a check item to the last menu of the menu bar (the Help menu) and calls `chosen`
    // when the person picks it; nothing when there is no menu bar to put it in.
    virtual std::shared_ptr<CheckMenuItem> addMenuItem(std::string title, bool checked,
                                                       std::function<void()> chosen) = 0;
};

} // namespace obrisk
