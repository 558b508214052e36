#pragma once

// The popped-out device windows, one per device id: an ordinary titled window around the device's
// live picture, which the model opens, shows, re-hosts and closes, and which the pair feature moves
// and places beside the stage. Each window keeps its frame between runs, takes the shape of its
// picture when the device turns (keeping the size the person gave it and its place), and closing it
// brings the device back to the stage.
//
//   DeviceWindows windows({inventory, stage, picture, windows, commands, live, pair, agents}, settings);
//   windows.open(id, surface);                 // a DeviceWindowView around the surface
//   windows.placeBeside(id, false);
//
// Main thread only.

#include "App/Shell/Views/FrameAutosave.h"
#include "App/ShellAreas/ShellTypes.h"
#include "Devices/Contract/ShellGeometry.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace obrisk {

class ShellAgents;
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellLivePanel;
class ShellPair;
class ShellPicture;
class ShellStage;
class ShellTools;
class ShellWindow;
class StageWindow;
class WindowSpring;

class DeviceWindows {
public:
    // Makes a window's content for a device and its surface.
    using ContentFactory = std::function<QWidget*(const std::string& id, QWidget* surface)>;
    // Whether the stage shows its full-window mode, and where the stage's phone frame and side cards are.
    struct StageFacts {
        bool fullWindow = false;
        std::optional<ShellRect> phoneFrame;
        bool leftCard = false;
        bool rightCard = false;
    };

    static constexpr std::string_view namePrefix = "DeviceWindow ";

    // What the stage shows now: the picture's frame the root view published and the sides with a
    // visible pane card.
    static StageFacts stageFacts(ShellTools& tools, bool fullWindow);

    // The areas the windows read and tell, and those their content (DeviceWindowView) reads.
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

    // Without `content`, each window's content is a DeviceWindowView over the areas.
    DeviceWindows(Areas areas, Settings& settings, ContentFactory content = {});
    ~DeviceWindows();
    DeviceWindows(const DeviceWindows&) = delete;
    DeviceWindows& operator=(const DeviceWindows&) = delete;

    // The stage the windows are placed beside, and what it shows.
    void setStage(StageWindow* stage, std::function<StageFacts()> facts);
    // Whether this run is a self-test, for every device window: each then opens and comes forward
    // behind the other windows and never takes the keyboard. Set once at start.
    static void setSelfTest(bool selfTest);

    void open(const std::string& id, QWidget* surface);
    void show(const std::string& id);
    void replace(const std::string& id, QWidget* surface);
    void close(const std::string& id);
    std::optional<ShellRect> frame(const std::string& id) const;
    void move(const std::string& id, ShellPoint topLeft);
    void placeBeside(const std::string& id, bool onlyIfUnmoved);

    ShellWindow* window(const std::string& id) const;
    QWidget* surface(const std::string& id) const;
    bool isFollowing() const { return probe_.isActive(); }
    // The device's window is still springing to the frame of its last refit.
    bool isRefitting(const std::string& id) const;
    // One pass of the 0.1 s picture poll: refits every window whose picture changed shape.
    void followPictures();
    // The picture size of a device's surface, when it shows one.
    std::optional<ShellSize> picture(const std::string& id) const;

private:
    struct Window;
    void willClose(std::string id); // by value: the closing window's handler holding the id goes first
    void fit(const std::string& id, ShellSize picture);
    void bringForward(ShellWindow& window);

    Areas areas_;
    FrameAutosave autosave_;
    ContentFactory content_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    // Closed windows still waiting for their deletion: their content watches the areas, so none
    // outlives this object.
    std::vector<QPointer<ShellWindow>> leaving_;
    QTimer probe_;
    ShellPoint cascade_{0, 0};
    QPointer<StageWindow> stage_;
    std::function<StageFacts()> stageFacts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
