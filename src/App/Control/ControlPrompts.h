#pragma once

// The person's side of the grants: every consent request the grants wait on becomes a floating
// alert, the button pressed becomes the grants' answer, and the alert goes as soon as the grants
// stop waiting (answered, timed out, cancelled). Also the Help menu's "Let Agents Use All
// Simulators and Emulators" item, whose check mark follows the grants' allow-all switch.
//
// Lives on the main thread: every member is called there, and answers reach the grants through
// tasks on the main executor.
//
//   auto prompts = std::make_shared<ControlPrompts>(grants, presenter, main.executor(), selfTest);
//   prompts->addMenuItem(settings.boolean(ControlPrompts::allowAllKey).value_or(false));
//   co_await prompts->attach(settings);
//
// Moderately heavy: pulls the grants (Boost.Asio's strand).

#include "App/Control/AlertPresenter.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"

#include <map>
#include <memory>
#include <string>

namespace obrisk {

class ControlPrompts : public std::enable_shared_from_this<ControlPrompts> {
public:
    static constexpr std::string_view menuTitle = "Let Agents Use All Simulators and Emulators";
    static constexpr std::string_view allowAllKey = "agentsMayUseAllVirtualDevices";

    ControlPrompts(std::shared_ptr<ControlGrants> grants, AlertPresenter& presenter, Executor main,
                   bool selfTest);

    void addMenuItem(bool isOn);
    // Becomes the grants' presenter (showing every request already waiting) and follows their
    // allow-all switch: each change is stored under allowAllKey and shown by the check mark. The
    // grants reach this object only through tasks on the main executor.
    boost::asio::awaitable<void> attach(Settings& settings);
    // The check mark, set when the grants report a change of the allow-all switch; nothing when
    // the item does not exist.
    void setMenuItemOn(bool on);
    std::shared_ptr<CheckMenuItem> menuItem() const { return menuItem_.lock(); }

    // Shows the request's alert unless it is already open.
    void present(const ControlGrants::Request& request);
    // Closes the request's alert and forgets its buttons.
    void dismiss(const std::string& id);
    // Closes every open alert and answers each request as refused (the person disconnected all).
    void refuseOpen();
    // The person picked the menu item: asks the grants for the opposite of the check mark shown.
    void toggleAllowAll();

    std::size_t openCount() const { return open_.size(); }

    // The alert a request is shown with, and the answer of each of its buttons.
    static AlertRequest alertFor(const ControlGrants::Request& request, bool selfTest);
    static std::vector<ControlGrants::Answer> answersFor(const ControlGrants::Request& request);

private:
    void choose(const std::string& id, std::size_t button);

    std::shared_ptr<ControlGrants> grants_;
    AlertPresenter& presenter_;
    Executor main_;
    bool selfTest_;
    // Open alerts by request id, with what each of their buttons answers.
    std::map<std::string, std::vector<ControlGrants::Answer>, std::less<>> open_;
    std::weak_ptr<CheckMenuItem> menuItem_;
};

} // namespace obrisk
