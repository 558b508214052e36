#include "App/Shell/Views/RootView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/Views/DeviceActionBar.h"
#include "App/Shell/Views/FloatingToolbar.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/StageFooter.h"
#include "App/Shell/Views/WelcomeView.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"
#include "App/Stage/FullWindowLayout.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace obrisk {

namespace rootview_detail {

ShellRect shellRect(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
            static_cast<double>(rect.height())};
}

} // namespace rootview_detail

RootView::RootView(ShellModel model, std::function<QWidget*()> currentSurface,
                   std::function<void(const std::string&)> showWindow, QWidget* parent,
                   const DeviceListMaker& makeList)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("RootView"));
    setMouseTracking(true);
    welcome_ = new WelcomeView(model_.inventory, model_.stage, model_.pair, model_.tools, this, makeList);
    stage_ = new PhoneStage({model_.inventory, model_.stage, model_.picture, model_.windows, model_.commands,
                             model_.tools, model_.agents},
                            std::move(currentSurface), std::move(showWindow), this);
    toolbarBand_ = new QWidget(this);
    toolbarBand_->setObjectName(QStringLiteral("ToolbarBand"));
    auto* toolbarRow = new QHBoxLayout(toolbarBand_);
    toolbarRow->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new FloatingToolbar({model_.inventory, model_.stage, model_.picture, model_.windows,
                                    model_.commands, model_.live, model_.tools},
                                   true, toolbarBand_);
    toolbarRow->addWidget(toolbar_, 0, Qt::AlignCenter);
    actionBarBand_ = new QWidget(this);
    actionBarBand_->setObjectName(QStringLiteral("ActionBarBand"));
    auto* actionRow = new QHBoxLayout(actionBarBand_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionBar_ = new DeviceActionBar(
        {model_.inventory, model_.stage, model_.picture, model_.windows, model_.commands, model_.live},
        [this] {
            QWidget* top = window();
            top->setWindowState(top->windowState() ^ Qt::WindowFullScreen);
        },
        actionBarBand_);
    // The bar sits at the bottom of its band, just above the footer.
    actionRow->addWidget(actionBar_, 0, Qt::AlignHCenter | Qt::AlignBottom);
    footer_ = new StageFooter({model_.inventory, model_.stage, model_.picture, model_.pair, model_.agents,
                               model_.windows, model_.commands},
                              this);
    if (makeList) {
        // The made list leaves the full window's title bar free above it.
        listView_ = new QWidget(this);
        listView_->setObjectName(QStringLiteral("DeviceSidebar"));
        auto* sidebar = new QVBoxLayout(listView_);
        sidebar->setContentsMargins(0, static_cast<int>(FullWindowLayout::titleBarSpace), 0, 0);
        sidebar->addWidget(makeList(false, listView_), 1);
    } else {
        deviceList_ = new DeviceListColumn(model_.inventory, model_.pair, model_.tools, this);
        deviceList_->offerPairStart(true);
        listView_ = deviceList_;
    }
    toolColumn_ = new ToolColumnView(model_.tools.panes(), this);
    toolColumn_->setPairSwitch([this] { return model_.pair.pairFollowButtons(); },
                               [this](const std::string& id) { model_.pair.followPairDevice(id); });
    listView_->hide();
    toolColumn_->hide();
    // The toolbar emerges from the picture side (below its band), the action bar from above its band.
    toolbarMotion_ = new WidgetMotion(toolbarBand_, StageMotion::gentle,
                                      StageMotion::fromBottom(StageLayout::toolbarBand), this);
    actionBarMotion_ = new WidgetMotion(actionBarBand_, StageMotion::gentle,
                                        StageMotion::fromTop(StageLayout::actionBarBand), this);
    welcomeMotion_ = new WidgetMotion(welcome_, StageMotion::gentle, StageMotion::fade, this);
    stageMotion_ = new WidgetMotion(stage_, StageMotion::gentle, StageMotion::fade, this);
    footerMotion_ = new WidgetMotion(footer_, StageMotion::gentle, StageMotion::fade, this);
    for (WidgetMotion* band : {toolbarMotion_, actionBarMotion_}) {
        band->onLook = [this](const StageMotion::Look&) { place(); };
    }
    toolWidth_ = new MotionValue(
        StageMotion::gentle,
        FullWindowLayout::toolColumnWidth(model_.tools.panes().columnWidth(PaneSide::right)), this);
    toolWidth_->onChange = [this](double) {
        if (mode_ == WindowMode::full) {
            place();
        }
    };
    choosing_ = model_.stage.isChoosingDevice();
    subscription_ = model_.inventory.observe([this] { refresh(); });
    panesWatch_ = model_.tools.panes().revision.observe([this](const std::uint64_t&) { refresh(); });
    refresh();
}

RootView::~RootView() {
    // The old layout's picture may lie in the parent; this view is past being made whole.
    if (modeFade_) {
        QObject::disconnect(modeFade_, nullptr, this, nullptr);
        delete modeFade_.data();
    }
}

void RootView::setPanesShown(std::function<void(bool shown)> shown) {
    panesShown_ = std::move(shown);
    if (panesShown_) {
        panesShown_(panesShown());
    }
}

bool RootView::showsWelcome() const {
    return mode_ == WindowMode::compact && model_.stage.isChoosingDevice();
}

QWidget* RootView::modeFade() const {
    return modeFade_.data();
}

MotionValue* RootView::modeFadeMotion() const {
    return modeFade_ ? &modeFade_->motion() : nullptr;
}

void RootView::setMode(WindowMode mode) {
    std::optional<QPixmap> before;
    if (mode != mode_ && isVisible() && !MotionValue::isInstant() && !rect().isEmpty()) {
        delete modeFade_;
        before = grab();
    }
    mode_ = mode;
    // The full window's footer row holds a two-line message only tightly.
    footer_->setTightRow(mode == WindowMode::full);
    // The full window's device list is always there: its toolbar has no toggle for it.
    toolbar_->setShowsDevices(mode != WindowMode::full);
    // The full window's action bar only fades, with the quick spring, in its fixed slot.
    bool full = mode == WindowMode::full;
    actionBarMotion_->setSpring(full ? StageMotion::quick : StageMotion::gentle);
    actionBarMotion_->setTransition(full ? StageMotion::fade
                                         : StageMotion::fromTop(StageLayout::actionBarBand));
    toolbarMotion_->setTransition(full ? StageMotion::fade
                                       : StageMotion::fromBottom(StageLayout::toolbarBand));
    refresh();
    if (before) {
        // The window's content as it was lies over the new layout, taking no input (the new layout
        // is usable at once), and fades out while the new layout fades in beneath it. It lies beside
        // this view in its parent so that the view's own fade leaves it alone; a view without a
        // parent only fades the old layout out.
        QWidget* host = parentWidget();
        QPointer<RootView> self(this);
        bool crossFades = host != nullptr;
        modeFade_ = new FadingPicture(
            *before, crossFades ? geometry() : rect(), StageMotion::gentle,
            [self, crossFades](double in) {
                if (self && crossFades) {
                    setOpacity(self, 1 - in);
                }
                return StageMotion::Look{.opacity = in};
            },
            motionClock, crossFades ? host : this);
        if (crossFades) {
            setOpacity(this, 0);
            // Whole again once the old layout has gone, also when a newer change replaces it.
            connect(modeFade_, &QObject::destroyed, this, [this] { setOpacity(this, 1); });
        }
        modeFade_->keepsOnTop = true;
        modeFade_->show();
        modeFade_->raise();
    }
}

void RootView::refresh() {
    bool choosing = model_.stage.isChoosingDevice();
    bool paneShown = model_.tools.panes().activeGroup().has_value();
    bool live = model_.stage.isLive();
    // The live panel is a window of its own: the pointer over it has not left the toolbar it hangs from.
    chromeVisible_ =
        StageChrome::chromeVisible(hovering_ || model_.live.liveStatusShown(), model_.stage.phase(),
                                   paneShown, model_.commands.isRecording(model_.inventory.selectedID()));
    StageLayout::SideExtra extra = model_.tools.panes().extra();
    bool welcome = showsWelcome();
    welcomeMotion_->setShown(welcome);
    if (panesShown_) {
        panesShown_(panesShown());
    }
    stageMotion_->setShown(!welcome);
    footerMotion_->setShown(!welcome);
    bool full = mode_ == WindowMode::full;
    listView_->setVisible(full);
    toolColumn_->setVisible(full);
    if (full) {
        toolColumn_->refreshPairSwitch();
    }
    // The full window keeps its toolbar row; the action bar's slot holds the bar only while live.
    // The footer's items first: their height decides its place.
    footer_->refresh();
    toolbarMotion_->setShown(!welcome && (full || chromeVisible_));
    // The full window's slot holds the bar whenever the device is live, popped out or not (its
    // commands reach the device either way); the compact stage leaves a popped-out device's bar to
    // its own window.
    bool actionBar =
        full ? live : StageChrome::showsActionBar(chromeVisible_, live, model_.windows.selectedIsPoppedOut());
    actionBarMotion_->setShown(!welcome && actionBar);
    // A newly chosen width of the full window's tool column is reached with the gentle spring; at
    // once under reduced motion or while the column is not on screen.
    double toolWidth = FullWindowLayout::toolColumnWidth(model_.tools.panes().columnWidth(PaneSide::right));
    if (toolWidth != toolWidth_->target()) {
        if (full && isVisible() && !ReducedMotion::isOn()) {
            toolWidth_->setTarget(toolWidth);
        } else {
            toolWidth_->jump(toolWidth);
        }
    }
    place();
    update();
    // The window grows from the welcome card to the stage (or back) with animation; a side
    // column's new width refits it at once.
    if (choosing != choosing_) {
        choosing_ = choosing;
        if (follow_) {
            follow_(true);
        }
    }
    if (!(extra == extra_)) {
        extra_ = extra;
        if (follow_) {
            follow_(false);
        }
    }
}

void RootView::place() {
    if (mode_ == WindowMode::full) {
        placeFull();
        return;
    }
    QRect area = rect();
    welcome_->setGeometry(area);
    model_.picture.setDrawnLongEdge(std::nullopt); // drawn at the long edge the window was fitted to
    StageLayout::SideExtra extra =
        mode_ == WindowMode::compact ? model_.tools.panes().extra() : StageLayout::SideExtra{};
    double sideWidth = mode_ == WindowMode::compact ? StageLayout::sideSlot : 0;
    int left = static_cast<int>(sideWidth + extra.left);
    int right = static_cast<int>(sideWidth + extra.right);
    QRect stageRect(left, static_cast<int>(StageLayout::toolbarBand),
                    std::max(area.width() - left - right, 0),
                    std::max(area.height() - static_cast<int>(StageLayout::bands), 0));
    stage_->setGeometry(stageRect);

    // The chrome hugs a live picture: moved in by the gap between the row's bands and the bezel.
    bool live = model_.stage.isLive();
    std::optional<ShellSize> picture = model_.picture.pictureSize();
    double shift = StageChrome::pictureShift(
        live, picture, ShellSize{static_cast<double>(area.width()), static_cast<double>(area.height())},
        extra);
    int across = static_cast<int>(StageChrome::horizontalShift(extra));
    int s = static_cast<int>(shift);
    int width = area.width();
    int toolbarSlide = static_cast<int>(std::lround(toolbarMotion_->look().offset));
    int actionBarSlide = static_cast<int>(std::lround(actionBarMotion_->look().offset));
    toolbarBand_->setGeometry(across, s + toolbarSlide, width, static_cast<int>(StageLayout::toolbarBand));
    int bottom = area.height() - s;
    int footerWidth = std::min(width, static_cast<int>(StageFooterItems::widest));
    int footerHeight = footerHeightFor(footerWidth, static_cast<int>(StageLayout::footerBand));
    footer_->setGeometry(across + (width - footerWidth) / 2, bottom - footerHeight, footerWidth,
                         footerHeight);
    actionBarBand_->setGeometry(across, bottom - static_cast<int>(StageLayout::bottomBand) + actionBarSlide,
                                width, static_cast<int>(StageLayout::actionBarBand));
    toolbarBand_->raise();
    actionBarBand_->raise();
    footer_->raise();

    // The picture's frame in the window, for the panes to lay out against; unchanged frames are
    // not announced again.
    std::optional<ShellRect> frame = PictureGeometry::phoneFrame(rootview_detail::shellRect(stageRect), live,
                                                                 picture.value_or(ShellSize{}));
    model_.tools.panes().phoneFrame.set(frame);
}

// The full window: the device list, a divider, the centre column, a divider and the tool column,
// side by side from the window's top edge.
void RootView::placeFull() {
    namespace full = FullWindowLayout;
    QRect area = rect();
    int listWidth = static_cast<int>(full::deviceListWidth);
    int toolWidth = static_cast<int>(std::lround(toolWidth_->value()));
    listView_->setGeometry(0, 0, listWidth, area.height());
    toolColumn_->setGeometry(area.width() - toolWidth, 0, toolWidth, area.height());
    int left = listWidth + 1;
    int width = std::max(area.width() - left - toolWidth - 1, 0);
    int toolbarTop = static_cast<int>(full::toolbarTopSpace);
    int stageTop = toolbarTop + static_cast<int>(full::toolbarRow);
    int stageHeight = std::max(area.height() - static_cast<int>(full::fixedCentreRows), 0);
    int margin = static_cast<int>(full::stageMargin);
    toolbarBand_->setGeometry(left, toolbarTop, width, static_cast<int>(full::toolbarRow));
    QRect row(left + margin, stageTop, std::max(width - 2 * margin, 0), stageHeight);
    bool fits = model_.picture.fillsColumn();
    std::optional<ShellSize> picture = model_.picture.pictureSize();
    ShellRect stage =
        full::stageFrame(rootview_detail::shellRect(row), fits, model_.picture.phoneLongEdge(), picture);
    QRect stageRect(static_cast<int>(stage.x), static_cast<int>(stage.y), static_cast<int>(stage.width),
                    static_cast<int>(stage.height));
    stage_->setGeometry(stageRect);
    model_.picture.setDrawnLongEdge(
        fits ? std::optional<double>(full::fittedLongEdge(rootview_detail::shellRect(row), picture))
             : std::nullopt);
    actionBarBand_->setGeometry(left, stageTop + stageHeight, width, static_cast<int>(full::actionBarSlot));
    int footerWidth = std::min(width, static_cast<int>(StageFooterItems::widest));
    // The row right below the action bar: a message's capsule hugs its two lines within it.
    int footerHeight = static_cast<int>(full::footerRow);
    footer_->setGeometry(left + (width - footerWidth) / 2, area.height() - footerHeight, footerWidth,
                         footerHeight);
    welcome_->setGeometry(area);
    toolbarBand_->raise();
    actionBarBand_->raise();
    footer_->raise();

    // Filling the column, the stage's frame with its margins is what the phone frame is measured
    // in; at a chosen size, the stage itself.
    QRect measured = fits ? QRect(left, stageTop, width, stageHeight) : stageRect;
    model_.tools.panes().phoneFrame.set(PictureGeometry::phoneFrame(
        rootview_detail::shellRect(measured), model_.stage.isLive(), picture.value_or(ShellSize{})));
}

int RootView::footerHeightFor(int width, int band) const {
    // The footer keeps the whole height of what it shows, rising out of its band into the room
    // above it rather than being cut at the window's edge.
    int wanted = footer_->hasHeightForWidth() ? footer_->heightForWidth(width) : footer_->sizeHint().height();
    // A little room above and below, so a tall notice does not touch the window's edge.
    constexpr int breathing = 4;
    return std::max(band, wanted + 2 * breathing);
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void RootView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    refresh();
}

void RootView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    refresh();
}

void RootView::paintEvent(QPaintEvent*) {
    // Full-window mode is an ordinary window; the compact stage is transparent around the device.
    if (mode_ == WindowMode::full) {
        QPainter painter(this);
        painter.fillRect(rect(), ShellStyle::windowBackground());
        // The list's side is a shade darker, as a sidebar; thin dividers part the columns.
        painter.fillRect(listView_->geometry(), ShellStyle::underPageBackground());
        painter.fillRect(toolColumn_->geometry(), ShellStyle::underPageBackground());
        QColor divider = ShellStyle::withAlpha(ShellStyle::primary(), 0.1);
        painter.fillRect(QRect(listView_->geometry().right() + 1, 0, 1, height()), divider);
        painter.fillRect(QRect(toolColumn_->geometry().left() - 1, 0, 1, height()), divider);
    }
}

} // namespace obrisk
