#pragma once

// The browser viewer on the app's menu bar: "Open in Browser" (Shift+Ctrl+B) and "Share on
// Network…" appended to the last menu (Help), the sharing warning and its confirmation, the
// consent sheet on the stage window, and the watch that gives control back to the person when
// they use the shown device's picture.
//
//   auto web = std::make_unique<WebPreviewMenu>(main, devices, menuBar, stageWindow);
//
// Light header: Qt classes are forward-declared.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenuBar;
class QMessageBox;
class QPushButton;
class QWidget;

namespace obrisk {

class MainExecutor;
class ShownDeviceModel;
class WebDeviceDirectory;
class WebPreview;
struct WebWindowEvent;

// The shown device, when an event uses its picture: a key anywhere in the picture's window, or a
// press or wheel on the picture itself.
std::function<std::optional<std::string>(const WebWindowEvent&)> shownDevicePicture(ShownDeviceModel& shown);

class WebPreviewMenu {
public:
    // `directory`: the devices offered to browsers (none: an empty list). `windowDevice`: the
    // device whose picture an event in the app's windows used, if any.
    WebPreviewMenu(MainExecutor& main, QMenuBar* bar, QWidget* stage,
                   std::shared_ptr<WebDeviceDirectory> directory,
                   std::function<std::optional<std::string>(const WebWindowEvent&)> windowDevice);
    ~WebPreviewMenu();

    WebPreview& preview() const { return *preview_; }
    QAction* openItem() const { return open_; }
    QAction* shareItem() const { return share_; }

    // Opens the loopback link in the person's browser; with none to open, the link is shown in the
    // window, copied and logged (its token left out).
    void openInBrowser();
    static std::string redactedLink(const std::string& url);
    void toggleShare();

    // What the person is shown and asked; replaceable so the flows run without modal windows.
    // False when no browser took the link; `failed` is called later when the opener started but
    // then gave up (no browser configured, the browser would not start).
    std::function<bool(const std::string& url, std::function<void()> failed)> openURL;
    std::function<bool(const std::string& address)> confirmShare;
    std::function<void(const std::string& message, const std::string& informative)> inform;
    std::function<void(const std::string& text)> copy;

private:
    // The link shown, copied and logged for the person to open by hand.
    void noBrowser(const std::string& url);

    std::unique_ptr<WebPreview> preview_;
    QAction* open_ = nullptr;
    QAction* share_ = nullptr;
    std::shared_ptr<char> life_ = std::make_shared<char>(); // outlived by an opener still running
};

// Opens `url` with the desktop's opener (xdg-open on PATH, else Qt's own way). False when it
// could not start; `failed` runs on the main thread when the opener ends with an error within
// `patience` (later it has handed the link to a browser, whose own exit says nothing of the link).
bool openWithDesktop(const std::string& url, std::function<void()> failed, int patienceMs = 15000);

// The warning before sharing on the network; Cancel is its default and escape button, as the safe
// choice of every warning here. `shareButton` receives the button that shares.
std::unique_ptr<QMessageBox> shareWarning(QWidget* parent, const std::string& address,
                                          QPushButton** shareButton);

// Shows the consent question as a window-modal alert on `stage` and answers once: "Allow" true,
// "Don't Allow" (the default), no stage window or 120 s without an answer false. Returns what takes
// the alert away unanswered (answering false), for a page that closed while it was shown.
std::function<void()> askOnStage(QWidget* stage, const std::string& message, const std::string& informative,
                                 bool selfTest, std::function<void(bool)> answer);

} // namespace obrisk
