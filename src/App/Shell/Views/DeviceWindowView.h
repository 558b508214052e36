#pragma once

// The whole content of a popped-out device window: the header (name, link, pair progress, Bring
// Back to Main Window; dragging it moves the window), the device picture in its frame with the card
// that covers it when the device is not simply live, the capsule of hardware and screenshot
// buttons, and the agent strip (who controls the device; its room is kept while empty). The rows take
// DeviceWindowGeometry's chrome exactly, so the picture gets the rest of the window.
//
//   auto* view = new DeviceWindowView({inventory, stage, picture, windows, commands, live, pair, agents},
//                                     id, surface);   // what DeviceWindows puts in each window
//
// Main thread only.

#include "App/Shell/ViewModel/DeviceWindowModel.h"
#include "App/ShellAreas/ShellPair.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace obrisk {

class FadingPicture;
class InputTakenOverBox;
class MotionValue;
class ShellDeviceCommands;
class ShellPicture;
class StatusCardView;
class WidgetMotion;
class SurfaceMount;
class ToolButton;

class DeviceWindowView : public QWidget {
public:
    // The areas the window reads and commands.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellDeviceWindows& windows;
        ShellDeviceCommands& commands;
        ShellLivePanel& live;
        ShellPair& pair;
        ShellAgents& agents;
    };

    DeviceWindowView(Areas areas, std::string id, QWidget* surface, QWidget* parent = nullptr);

    void refresh();
    const DeviceWindowState& state() const { return state_; }
    QWidget* pictureArea() const { return picture_; }
    QLabel* name() const { return name_; }
    QLabel* link() const { return link_; }
    ToolButton* bringBack() const { return bringBack_; }
    ToolButton* hardwareButton(std::size_t index) const;
    ToolButton* screenshot() const { return screenshot_; }
    StatusCardView* card() const { return card_; }
    WidgetMotion* cardMotion() const { return cardMotion_; }
    SurfaceMount* mount() const { return mount_; }
    // The picture's opacity, dimming and brightening as the device goes and comes back live.
    MotionValue* dimMotion() const { return dimMotion_; }
    // The agent strip's capsule; none while no agent uses the device.
    QWidget* agentStatus() const { return agentStatus_; }
    // The picture it comes in as, growing from 0.9 of its size as it fades (only fading under
    // reduced motion); none once it has come, or when it came at once.
    FadingPicture* agentStatusComing() const;
    // The clock the strip's motions read (tests set it); the real one when empty.
    std::function<double()> motionClock;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCard();
    void press(StageCard::Button button);
    // Makes the capsule's hardware buttons again when the device's set of them changed.
    void remakeHardware();

    Areas areas_;
    std::string id_;
    DeviceWindowState state_;
    QLabel* name_ = nullptr;
    QLabel* link_ = nullptr;
    QWidget* pair_ = nullptr; // the pair line, while the device is a member of a pair that is not idle
    QHBoxLayout* pairRow_ = nullptr;
    std::optional<shell::PairState> shownPair_;
    ToolButton* bringBack_ = nullptr;
    QWidget* picture_ = nullptr;
    SurfaceMount* mount_ = nullptr;
    InputTakenOverBox* inputBox_ = nullptr;
    StatusCardView* card_ = nullptr;
    // The box slides in from the top and the card grows in from 0.97, fading, with the quick spring.
    WidgetMotion* inputBoxMotion_ = nullptr;
    WidgetMotion* cardMotion_ = nullptr;
    MotionValue* dimMotion_ = nullptr;
    QWidget* actions_ = nullptr;
    QHBoxLayout* actionsRow_ = nullptr;
    std::vector<ToolButton*> hardware_;
    std::vector<shell::HardwareButton> hardwareShown_; // what each of hardware_ presses
    ToolButton* screenshot_ = nullptr;
    QHBoxLayout* agentRow_ = nullptr;
    QWidget* agentStatus_ = nullptr;
    QPointer<FadingPicture> agentStatusComing_;
    std::optional<AgentStatusItem> shownAgent_;
    Subscription subscription_;
};

} // namespace obrisk
