#pragma once

// The app's one main window, which shows the selected device. In compact mode it is borderless and
// transparent, and the window follower keeps it fitted to the device picture; in full-window mode
// it is an ordinary titled, resizable window whose frame the person chooses. Other parts find the
// stage window by this type.
//
//   auto* stage = new StageWindow(settings);
//   stage->setContent(root);
//   stage->restoreFrame();           // where it was last time, else centred
//
// Main thread only.

#include "App/Shell/Views/FrameAutosave.h"
#include "App/Shell/Views/ShellWindow.h"
#include "App/Stage/WindowMode.h"

namespace obrisk {

class StageWindow : public ShellWindow, public ModeWindow {
public:
    static constexpr std::string_view autosaveName = "ObriskDevicesStage";
    static constexpr std::string_view title = "Obrisk Devices";

    explicit StageWindow(Settings& settings, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // The app's menu bar: across the top in full-window mode (the content below it), hidden in
    // compact mode, where the stage is only the device.
    void setMenuBar(QWidget* bar);
    QWidget* menuBar() const { return menuBar_; }
    // The frame saved under the stage's name, else centred on the main screen.
    void restoreFrame();
    bool isFullWindow() const { return full_; }

    // ModeWindow
    ShellRect frame() const override { return ShellWindow::frame(); }
    std::optional<ShellRect> visibleFrame() const override { return ShellWindow::visibleFrame(); }
    void becomeFullWindow() override;
    void becomeCompact() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void applyFlags(Qt::WindowFlags flags);
    void autosave();
    void layoutChildren();

    FrameAutosave autosave_;
    QWidget* content_ = nullptr;
    QWidget* menuBar_ = nullptr;
    bool full_ = false;
    bool autosaving_ = true;
};

} // namespace obrisk
