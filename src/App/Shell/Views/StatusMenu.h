#pragma once

// The app's item in the desktop's tray: brings the stage window back, jumps to the device list or
// to agent setup, decides whether the app keeps running when its last window closes, and quits.
// Made at launch unless the app runs headless or as a self-test; where the desktop has no tray the
// item is made but never shows.
//
//   StatusMenu status(model.picture, model.tools, settings, [&] { delegate.showWindow(); },
//                     [] { AppQuit::request(); });
//
// Main thread only.

#include <QObject>

#include <functional>
#include <memory>
#include <string_view>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace obrisk {

class Settings;
class ShellPicture;
class ShellTools;

class StatusMenu {
public:
    static constexpr std::string_view keepRunningKey = "keepRunningInMenuBar";

    StatusMenu(ShellPicture& picture, ShellTools& tools, Settings& settings, std::function<void()> showWindow,
               std::function<void()> quit);
    ~StatusMenu();
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    QMenu& menu() const { return *menu_; }
    QAction* keepRunning() const { return keepRunning_; }
    // The tray glyph: a filled arrowhead with a fainter base, drawn at any size.
    static QIcon icon();

private:
    ShellPicture& picture_;
    ShellTools& tools_;
    Settings& settings_;
    std::function<void()> showWindow_;
    std::function<void()> quit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* keepRunning_ = nullptr;
};

} // namespace obrisk
