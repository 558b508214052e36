#pragma once

// The device area of the stage: the live picture (the backend's surface in a mount, dimmed and deaf
// while the connection is lost) with the cards over it — drop to install, the input-taken-over box,
// the status card of a device that is not live (or shown in its own window) and an agent's request
// to control the device. App files dropped on it go to the model, which decides.
//
//   auto* stage = new PhoneStage({inventory, stage, picture, windows, commands, tools, agents},
//                                [&] { return backendSurface(); }, showDeviceWindow);
//
// Main thread only.

#include "App/Shell/ViewModel/StageViewModel.h"
#include "App/ShellAreas/ShellAgents.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

namespace obrisk {

class DropCardView;
class FadingPicture;
class InputTakenOverBox;
class MotionValue;
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellPicture;
class ShellStage;
class ShellTools;
class StatusCardView;
class ShutterFlash;
class SurfaceMount;
class WidgetMotion;

class PhoneStage : public QWidget {
public:
    // The areas the stage reads and commands.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellDeviceCommands& commands;
        ShellTools& tools;
        ShellAgents& agents;
    };

    // `currentSurface` gives the shown backend's surface (null without one); `showWindow` brings a
    // popped-out device's window to the front.
    PhoneStage(Areas areas, std::function<QWidget*()> currentSurface,
               std::function<void(const std::string&)> showWindow, QWidget* parent = nullptr);
    ~PhoneStage() override;

    void refresh();
    // The inspector's layer over the picture (the stage owns it from then on); shown while the
    // inspector's pane is open.
    void setInspectorOverlay(QWidget* overlay);
    QWidget* inspectorOverlay() const { return inspectorOverlay_; }
    const StageLayers& layers() const { return layers_; }
    StatusCardView* statusCard() const { return status_; }
    WidgetMotion* statusMotion() const { return statusMotion_; }
    WidgetMotion* dropMotion() const { return dropMotion_; }
    WidgetMotion* inputBoxMotion() const { return inputBoxMotion_; }
    DropCardView* dropCard() const { return drop_; }
    QWidget* prompt() const { return prompt_; }
    // The grant prompt drops in from the top as it fades in, and leaves the same way; the clock its
    // motion runs by (tests set it).
    WidgetMotion* promptMotion() const { return promptMotion_; }
    std::function<double()> motionClock;
    SurfaceMount* mount() const { return mount_; }
    // A new picture fades in growing from 0.97 (the gentle spring) and dims while the connection is
    // lost (the quick spring), both through the mount's one opacity effect; the picture it replaces
    // fades out where it stood, shrinking the same way, and goes at rest.
    MotionValue* pictureMotion() const { return pictureMotion_; }
    MotionValue* dimMotion() const { return dimMotion_; }
    QWidget* leavingPicture() const;
    MotionValue* leavingMotion() const;
    ShutterFlash* flash() const { return flash_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void place();
    void press(StageCard::Button button);
    void remakePrompt();
    bool moves() const;
    void startMotion(MotionValue& value, double target);
    void applyPictureLook();
    void letPictureGo();

    Areas areas_;
    std::function<QWidget*()> currentSurface_;
    std::function<void(const std::string&)> showWindow_;
    StageLayers layers_;
    bool isDropTarget_ = false;
    std::uint64_t generation_ = 0;
    bool hadSurface_ = false;
    SurfaceMount* mount_ = nullptr;
    MotionValue* pictureMotion_ = nullptr;
    MotionValue* dimMotion_ = nullptr;
    StageMotion::Look pictureLook_;
    QPointer<FadingPicture> leavingPicture_;
    ShutterFlash* flash_ = nullptr;
    DropCardView* drop_ = nullptr;
    InputTakenOverBox* inputBox_ = nullptr;
    StatusCardView* status_ = nullptr;
    // The cards come and go: the status card and the drop card grow in as they fade, the box of
    // taken-over input slides in from the top.
    WidgetMotion* statusMotion_ = nullptr;
    WidgetMotion* dropMotion_ = nullptr;
    WidgetMotion* inputBoxMotion_ = nullptr;
    StageLayers::Status cardStatus_ = StageLayers::Status::none; // what the card shows, also as it goes
    std::set<std::string> poppedOutIDs_; // as the card last saw them: their change moves it gently
    QWidget* prompt_ = nullptr;
    WidgetMotion* promptMotion_ = nullptr; // the prompt's child
    QWidget* inspectorOverlay_ = nullptr;
    std::optional<shell::GrantRequest> shownPrompt_;
    Subscription subscription_;
    Subscription developerWatch_;
};

} // namespace obrisk
