#pragma once

// Alerts for an app without windows of its own (the headless app an agent started): each alert is
// a window of a small process of its own, this program started again with `argument`, which shows
// it on the display its environment names with the window app's alert machinery and says which
// button the person pressed. The headless app stays free of the toolkit, and a display that fails or
// goes away takes only that window with it: the alert then ends as notShown.
//
//   if (AlertWindows::namesDisplay(processEnvironment())) {
//       AlertWindows alerts(main.executor());
//       requests = std::make_shared<PersonRequests>(&alerts, main.executor(), clock, selfTest);
//   }
//
// One line goes each way: the alert as JSON to the window's standard input, which stays open while
// the alert shows (the window goes when it ends), and the pressed button's index back on its
// standard output. Main executor only, as every presenter; `pressed` comes there too.

#include "App/Control/AlertPresenter.h"
#include "Runtime/Environment.h"
#include "Runtime/Executors.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AlertWindows final : public AlertPresenter {
public:
    static constexpr std::string_view argument = "--alert-window";

    struct Command {
        std::string executable; // an absolute path
        std::vector<std::string> arguments;
    };

    // Whether the environment names a display a window could go on (DISPLAY or WAYLAND_DISPLAY).
    static bool namesDisplay(const std::map<std::string, std::string>& environment);
    // This running program with `argument`.
    static Command ownCommand();

    // The windows start with `command` in `environment`.
    explicit AlertWindows(Executor main, Command command = ownCommand(),
                          std::map<std::string, std::string> environment = processEnvironment());
    // Takes every window still showing down; none of their buttons is reported any more.
    ~AlertWindows() override;
    AlertWindows(const AlertWindows&) = delete;
    AlertWindows& operator=(const AlertWindows&) = delete;

    void show(AlertRequest alert, Pressed pressed) override;
    void close(const std::string& id) override;
    // No menu bar: nothing to add to.
    std::shared_ptr<CheckMenuItem> addMenuItem(std::string title, bool checked,
                                               std::function<void()> chosen) override;

    // The line an alert travels as, and the alert read back from it (none when it is not one).
    static std::string line(const AlertRequest& alert);
    static std::optional<AlertRequest> read(std::string_view line);

    struct Window;

private:
    Executor main_;
    Command command_;
    std::map<std::string, std::string> environment_;
    // Shared with the windows' readers, which answer on main only while the request is still here.
    std::shared_ptr<std::map<std::string, std::shared_ptr<Window>, std::less<>>> open_;
};

} // namespace obrisk
