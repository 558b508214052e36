#include "App/Shell/Views/DeviceWindows.h"

#include "App/Kit/FramedScreen.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Shell/Views/DeviceWindowView.h"
#include "App/Shell/Views/ShellWindow.h"
#include "App/Shell/Views/StageWindow.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellTools.h"
#include "App/Stage/DeviceWindowGeometry.h"
#include "App/Stage/WindowSpring.h"

#include <QVBoxLayout>

namespace obrisk {

namespace {

constexpr int deviceWindowProbeMilliseconds = 100;
constexpr double deviceWindowCascadeStep = 22;
constexpr Qt::WindowFlags deviceWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                              Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

std::string deviceWindowName(const std::string& id) {
    return std::string(DeviceWindows::namePrefix) + id;
}

bool& selfTestRun() {
    static bool running = false;
    return running;
}

} // namespace

struct DeviceWindows::Window {
    std::unique_ptr<ShellWindow> window;
    QPointer<QWidget> surface;
    std::optional<ShellSize> pictureShape;
    std::unique_ptr<WindowSpring> spring;
    std::optional<ShellRect> placed;
};

DeviceWindows::DeviceWindows(Areas areas, Settings& settings, ContentFactory content)
    : areas_(areas), autosave_(settings), content_(std::move(content)) {
    if (!content_) {
        content_ = [areas](const std::string& id, QWidget* surface) {
            return new DeviceWindowView({areas.inventory, areas.stage, areas.picture, areas.windows,
                                         areas.commands, areas.live, areas.pair, areas.agents},
                                        id, surface);
        };
    }
    probe_.setInterval(deviceWindowProbeMilliseconds);
    QObject::connect(&probe_, &QTimer::timeout, [this] { followPictures(); });
}

namespace {

// A window on its way out (deleted later, once the event that closed it has run) may still be activated or
// deactivated: it must not tell the model about a device window that is gone, nor reach this object after
// its end.
void detach(ShellWindow& window) {
    window.onClose = nullptr;
    window.onBecameKey = nullptr;
    window.onResignedKey = nullptr;
}

} // namespace

DeviceWindows::~DeviceWindows() {
    *alive_ = false;
    probe_.stop();
    for (auto& [id, entry] : windows_) {
        entry->spring.reset();
        if (entry->surface != nullptr && entry->window->isAncestorOf(entry->surface)) {
            entry->surface->setParent(nullptr);
        }
        detach(*entry->window);
    }
    windows_.clear();
    for (QPointer<ShellWindow>& window : leaving_) {
        delete window.data();
    }
}

DeviceWindows::StageFacts DeviceWindows::stageFacts(ShellTools& tools, bool fullWindow) {
    StageFacts facts{.fullWindow = fullWindow, .phoneFrame = tools.panes().phoneFrame.get()};
    for (const PaneLayoutEntry& entry : tools.panes().visibleEntries()) {
        (entry.side == PaneSide::left ? facts.leftCard : facts.rightCard) = true;
    }
    return facts;
}

void DeviceWindows::setStage(StageWindow* stage, std::function<StageFacts()> facts) {
    stage_ = stage;
    stageFacts_ = std::move(facts);
}

ShellWindow* DeviceWindows::window(const std::string& id) const {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second->window.get();
}

QWidget* DeviceWindows::surface(const std::string& id) const {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second->surface.data();
}

std::optional<ShellSize> DeviceWindows::picture(const std::string& id) const {
    FramedScreen* screen = firstFramedScreen(surface(id));
    return screen != nullptr ? screen->videoSize() : std::nullopt;
}

void DeviceWindows::setSelfTest(bool selfTest) {
    selfTestRun() = selfTest;
}

void DeviceWindows::bringForward(ShellWindow& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    // A self-test works behind the person's windows and never takes their keyboard.
    if (selfTestRun()) {
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.show();
        window.lower();
        return;
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void DeviceWindows::open(const std::string& id, QWidget* surface) {
    if (ShellWindow* existing = window(id)) {
        bringForward(*existing);
        return;
    }
    auto entry = std::make_unique<Window>();
    entry->window = std::make_unique<ShellWindow>(nullptr, deviceWindowFlags);
    entry->surface = surface;
    ShellWindow& w = *entry->window;
    FramedScreen* screen = firstFramedScreen(surface);
    std::optional<ShellSize> picture = screen != nullptr ? screen->videoSize() : std::nullopt;
    ShellSize content = DeviceWindowGeometry::initialContent(picture, areas_.picture.phoneLongEdge());
    w.setObjectName(QString::fromStdString(deviceWindowName(id)));
    std::optional<shell::DeviceTarget> target = areas_.inventory.target(id);
    std::string title = "Device";
    if (target) {
        title = target->shownName();
    }
    w.setWindowTitle(QString::fromStdString(title));
    w.setMinimumSize(static_cast<int>(DeviceWindowGeometry::contentMinimum.width),
                     static_cast<int>(DeviceWindowGeometry::contentMinimum.height));
    w.resize(static_cast<int>(content.width), static_cast<int>(content.height));
    auto* layout = new QVBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_(id, surface));
    std::weak_ptr<bool> alive = alive_;
    w.onClose = [this, alive, id] {
        if (alive.lock()) {
            willClose(id);
        }
    };
    w.onBecameKey = [this, id] { areas_.windows.deviceWindowBecameKey(id); };
    w.onResignedKey = [this, id] { areas_.windows.deviceWindowResignedKey(id); };
    Window* raw = entry.get();
    windows_[id] = std::move(entry);

    if (std::optional<ShellRect> saved = autosave_.restore(deviceWindowName(id))) {
        w.setFrame(*saved);
    } else {
        std::optional<ShellRect> visible = w.visibleFrame();
        ShellRect frame = w.frame();
        if (visible) {
            frame = ShellRect::around(visible->centre(), frame.size());
            if (cascade_ != ShellPoint{0, 0}) {
                frame = DeviceWindowGeometry::moved(frame, cascade_, *visible);
            }
            // Only placed: the content keeps its size, and the decorations come round it once shown.
            w.move(static_cast<int>(frame.x), static_cast<int>(frame.y));
        }
        cascade_ = {frame.x + deviceWindowCascadeStep, frame.y + deviceWindowCascadeStep};
        raw->pictureShape = picture;
    }
    if (!probe_.isActive()) {
        probe_.start();
    }
    bringForward(w);
}

void DeviceWindows::show(const std::string& id) {
    if (ShellWindow* existing = window(id)) {
        bringForward(*existing);
    }
}

void DeviceWindows::replace(const std::string& id, QWidget* surface) {
    auto found = windows_.find(id);
    if (found == windows_.end() || found->second->surface == surface) {
        return;
    }
    Window& entry = *found->second;
    if (entry.surface != nullptr && entry.window->isAncestorOf(entry.surface)) {
        entry.surface->setParent(nullptr);
    }
    entry.surface = surface;
    QLayout* layout = entry.window->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(content_(id, surface));
}

void DeviceWindows::close(const std::string& id) {
    auto found = windows_.find(id);
    if (found == windows_.end()) {
        return;
    }
    willClose(id);
}

void DeviceWindows::willClose(std::string id) {
    auto found = windows_.find(id);
    if (found == windows_.end()) {
        return;
    }
    std::unique_ptr<Window> entry = std::move(found->second);
    windows_.erase(found);
    ShellWindow& w = *entry->window;
    autosave_.save(deviceWindowName(id), w.frame());
    w.onTick = nullptr;
    entry->spring.reset();
    if (windows_.empty()) {
        probe_.stop();
    }
    // The surface belongs to the backend: it leaves with nothing of the window around it.
    if (entry->surface != nullptr && w.isAncestorOf(entry->surface)) {
        entry->surface->hide();
        entry->surface->setParent(nullptr);
    }
    detach(w);
    w.hide();
    // The window goes once the event that closed it has run.
    std::erase_if(leaving_, [](const QPointer<ShellWindow>& window) { return window.isNull(); });
    leaving_.emplace_back(entry->window.get());
    entry->window.release()->deleteLater();
    if (areas_.windows.poppedOut().ids.contains(id)) {
        areas_.windows.releaseDeviceWindow(id);
        areas_.windows.returnToMainWindow(id);
    }
}

std::optional<ShellRect> DeviceWindows::frame(const std::string& id) const {
    ShellWindow* w = window(id);
    return w != nullptr ? std::optional<ShellRect>(w->frame()) : std::nullopt;
}

void DeviceWindows::move(const std::string& id, ShellPoint topLeft) {
    ShellWindow* w = window(id);
    if (w == nullptr) {
        return;
    }
    ShellRect frame = w->frame();
    ShellRect visible = w->visibleFrame().value_or(frame);
    w->setFrame(DeviceWindowGeometry::moved(frame, topLeft, visible));
}

void DeviceWindows::placeBeside(const std::string& id, bool onlyIfUnmoved) {
    auto found = windows_.find(id);
    if (found == windows_.end() || stage_ == nullptr) {
        return;
    }
    Window& entry = *found->second;
    std::optional<ShellRect> visible = stage_->visibleFrame();
    if (!visible) {
        return;
    }
    if (onlyIfUnmoved && (!entry.placed || *entry.placed != entry.window->frame())) {
        return;
    }
    StageFacts facts = stageFacts_ ? stageFacts_() : StageFacts{};
    ShellRect anchor = DeviceWindowGeometry::anchor(stage_->frame(), facts.fullWindow, facts.phoneFrame,
                                                    facts.leftCard, facts.rightCard);
    ShellRect placed = DeviceWindowGeometry::beside(entry.window->frame(), anchor, *visible);
    entry.window->setFrame(placed);
    entry.placed = entry.window->frame();
}

bool DeviceWindows::isRefitting(const std::string& id) const {
    auto found = windows_.find(id);
    return found != windows_.end() && found->second->spring && found->second->spring->isMoving();
}

void DeviceWindows::followPictures() {
    std::set<std::string> live = areas_.inventory.liveIDs();
    for (auto& [id, entry] : windows_) {
        ShellWindow& w = *entry->window;
        if (!live.contains(id) || w.isMinimized() || w.isSettling()) {
            continue;
        }
        areas_.picture.refreshOrientation(id);
        std::optional<ShellSize> shown = picture(id);
        if (!shown || !DeviceWindowGeometry::needsRefit(*shown, entry->pictureShape)) {
            continue;
        }
        entry->pictureShape = shown;
        fit(id, *shown);
    }
}

void DeviceWindows::fit(const std::string& id, ShellSize shown) {
    Window& entry = *windows_.at(id);
    ShellWindow& w = *entry.window;
    std::optional<ShellRect> visible = w.visibleFrame();
    if (!visible) {
        return;
    }
    ShellRect frame = w.frame();
    ShellSize content{static_cast<double>(w.width()), static_cast<double>(w.height())};
    ShellSize decoration{frame.width - content.width, frame.height - content.height};
    ShellRect target = DeviceWindowGeometry::fitFrame(content, decoration, frame.centre(), shown, *visible);
    if (!entry.spring) {
        entry.spring = std::make_unique<WindowSpring>(w, [] { return ReducedMotion::isOn(); });
        WindowSpring* spring = entry.spring.get();
        w.onTick = [spring](double timestamp) { spring->tick(timestamp); };
    }
    entry.spring->move(target);
}

} // namespace obrisk
