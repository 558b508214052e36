#include "App/Shell/Views/FloatingToolbar.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/Views/LivePanelView.h"
#include "App/Shell/Views/WindowDragHandle.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace toolbar_detail {

QString toolbarText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor colourOf(SessionStatus::Colour colour) {
    switch (colour) {
    case SessionStatus::Colour::green:
        return ShellStyle::green();
    case SessionStatus::Colour::orange:
        return ShellStyle::orange();
    case SessionStatus::Colour::red:
        return ShellStyle::red();
    case SessionStatus::Colour::secondary:
        return ShellStyle::secondary();
    }
    return ShellStyle::secondary();
}

constexpr int pillHeight = 24;
constexpr int pillInset = 7;
constexpr int pillGap = 5;
constexpr int glyphSize = 11;
constexpr int nameLimit = 360;

// The pill to a screen reader: a button while it opens and closes the live panel, pressed as a click
// presses it; the status as text otherwise. Painted by hand, it would be a nameless pane of no role.
class LiveStatusAccessible : public QAccessibleWidget {
public:
    explicit LiveStatusAccessible(LiveStatusView* pill) : QAccessibleWidget(pill), pill_(pill) { }

    QAccessible::Role role() const override {
        return pill_->opensPanel() ? QAccessible::Button : QAccessible::StaticText;
    }
    QStringList actionNames() const override {
        return pill_->opensPanel() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            pill_->press();
        }
    }

private:
    LiveStatusView* pill_;
};

QAccessibleInterface* liveStatusAccessible(const QString&, QObject* object) {
    auto* pill = dynamic_cast<LiveStatusView*>(object);
    return pill ? new LiveStatusAccessible(pill) : nullptr;
}

} // namespace toolbar_detail

LiveStatusView::LiveStatusView(ShellStage& stage, ShellLivePanel& live, QWidget* parent)
    : QWidget(parent), stage_(stage), live_(live), feedback_(this) {
    [[maybe_unused]] static const bool described = [] {
        QAccessible::installFactory(toolbar_detail::liveStatusAccessible);
        return true;
    }();
    setObjectName(QStringLiteral("LiveStatus"));
    setFont(ShellStyle::font(11));
}

void LiveStatusView::press() {
    if (pill_.interactive) {
        live_.setLiveStatusShown(!live_.liveStatusShown());
    }
}

IconFeedback LiveStatusView::feedback() const {
    // Never dimmed; hover and press count only while the pill opens the panel.
    return IconFeedback::of({.enabled = true,
                             .hovering = pill_.interactive && hovering_,
                             .pressed = pill_.interactive && pressing_,
                             .active = stage_.isLive() && live_.liveStatusShown(),
                             .reducedMotion = ReducedMotion::isOn()});
}

void LiveStatusView::retarget(StageMotion::Spring spring) {
    IconFeedback now = feedback();
    feedback_.retarget(now, iconFeedbackFill(now, ShellStyle::hoverFill()), spring);
    if (!MotionValue::playsIn(this)) {
        feedback_.motion().finish();
    }
    update();
}

void LiveStatusView::show(const SessionStatus& status, const LiveStatusPill& pill) {
    status_ = status;
    pill_ = pill;
    // The panel opening or closing is an on and off change.
    bool active = stage_.isLive() && live_.liveStatusShown();
    retarget(active != shownActive_ ? StageMotion::gentle : StageMotion::quick);
    if (!pill.interactive) {
        feedback_.motion().finish(); // developer mode went off: the panel is gone at once
    }
    shownActive_ = active;
    setToolTip(toolbar_detail::toolbarText(pill.tooltip));
    setAccessibleName(toolbar_detail::toolbarText(pill.accessibilityLabel));
    setCursor(pill.interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

QSize LiveStatusView::sizeHint() const {
    using namespace toolbar_detail;
    int text = fontMetrics().horizontalAdvance(toolbarText(status_.text));
    int width = pillInset * 2 + (status_.symbol ? glyphSize : 6) + pillGap + text;
    if (pill_.slow) {
        width += pillGap + glyphSize;
    }
    return {width, pillHeight};
}

void LiveStatusView::paintEvent(QPaintEvent*) {
    using namespace toolbar_detail;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPointF centre = QRectF(rect()).center();
    double scale = feedback_.shownScale();
    scaleAbout(painter, centre, scale);
    QColor fill = feedback_.shownFill();
    if (fill.alpha() > 0) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, fill);
    }
    QColor colour = colourOf(status_.colour);
    double x = pillInset;
    double middle = height() / 2.0;
    if (status_.symbol) {
        Symbols::paint(painter, QRectF(x, middle - glyphSize / 2.0, glyphSize, glyphSize),
                       toolbarText(*status_.symbol), colour, 1.2);
        x += glyphSize;
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(x, middle - 3, 6, 6));
        x += 6;
    }
    x += pillGap;
    painter.setPen(ShellStyle::secondary());
    QString text = toolbarText(status_.text);
    int advance = fontMetrics().horizontalAdvance(text);
    painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += advance + pillGap;
    if (pill_.slow) {
        Symbols::paint(painter, QRectF(x, middle - glyphSize / 2.0, glyphSize, glyphSize),
                       QStringLiteral("wifi.exclamationmark"), ShellStyle::orange());
    }
}

// On the press, as a pop-over button: a press that closes the open panel is not passed on to the
// pill, so it does not open the panel again.
void LiveStatusView::mousePressEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        pressing_ = true;
        retarget(StageMotion::quick);
        press();
        // The panel that opened takes the mouse: the release goes to it, so the press ends here.
        if (QApplication::activePopupWidget() != nullptr) {
            pressing_ = false;
            retarget(StageMotion::quick);
        }
    }
}

void LiveStatusView::mouseReleaseEvent(QMouseEvent*) {
    if (pressing_) {
        pressing_ = false;
        retarget(StageMotion::quick);
    }
}

void LiveStatusView::enterEvent(QEnterEvent*) {
    hovering_ = true;
    retarget(StageMotion::quick);
}

void LiveStatusView::leaveEvent(QEvent*) {
    hovering_ = false;
    retarget(StageMotion::quick);
}

FloatingToolbar::FloatingToolbar(Areas areas, bool showsDevices, QWidget* parent)
    : QWidget(parent), areas_(areas), showsDevices_(showsDevices) {
    using namespace toolbar_detail;
    using Item = ToolbarItems::Item;
    setObjectName(QStringLiteral("FloatingToolbar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Dragging the bar where no control takes the press (its edges, the gaps, the name) moves the
    // window.
    new WindowDragHandle(this);
    // The row is laid out at its own size; while the bar grows or shrinks to it, the capsule shows
    // as much of it as it has reached.
    content_ = new QWidget(this);
    row_ = new QHBoxLayout(content_);
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(2);
    sizeMotion_ = new MotionValue(StageMotion::quick, 1, this);
    sizeMotion_->onChange = [this](double) { applySizeMotion(); };
    auto addButton = [&](Item item) {
        auto* button = new ToolButton(content_);
        button->onClick = [this, item] { click(item); };
        buttons_[item] = button;
        return button;
    };
    row_->addWidget(addButton(Item::devices));

    title_ = new QWidget(content_);
    auto* titleRow = new QHBoxLayout(title_);
    titleRow->setContentsMargins(8, 0, 8, 0);
    titleRow->setSpacing(6);
    name_ = new QLabel(title_);
    name_->setFont(ShellStyle::font(13, QFont::DemiBold));
    name_->setMaximumWidth(nameLimit);
    status_ = new LiveStatusView(areas_.stage, areas_.live, title_);
    titleRow->addWidget(name_);
    titleRow->addWidget(status_);
    row_->addWidget(title_);

    divider_ = new QWidget(content_);
    divider_->setFixedSize(7, 18);
    divider_->setObjectName(QStringLiteral("Divider"));
    row_->addWidget(divider_);
    for (Item item : {Item::openURL, Item::inspect, Item::studio, Item::disconnect}) {
        row_->addWidget(addButton(item));
    }
    subscription_ = areas_.inventory.observe([this] { refresh(); });
    // The live panel closes at once when developer mode goes off.
    developerWatch_ = areas_.tools.panes().showsDeveloperTools.observe([this](const bool& on) {
        if (!on && areas_.live.liveStatusShown()) {
            areas_.live.setLiveStatusShown(false);
        }
    });
    selected_ = areas_.inventory.selectedID();
    phase_ = areas_.stage.phase().kind;
    refresh();
}

QSize FloatingToolbar::sizeHint() const {
    if (!sizeMotion_->isMoving()) {
        return target_;
    }
    double shown = sizeMotion_->value();
    auto mix = [shown](int from, int to) {
        return std::max(0, static_cast<int>(std::lround(from + (to - from) * shown)));
    };
    return {mix(from_.width(), target_.width()), mix(from_.height(), target_.height())};
}

void FloatingToolbar::applySizeMotion() {
    bool moving = sizeMotion_->isMoving();
    double shown = std::clamp(sizeMotion_->value(), 0.0, 1.0);
    for (const QPointer<QWidget>& item : entering_) {
        if (item) {
            setOpacity(item, moving ? shown : 1.0);
        }
    }
    if (!moving) {
        entering_.clear();
    }
    updateGeometry();
    resize(sizeHint());
    // While the capsule is narrower than the row, what lies past its rounded ends stays hidden.
    if (moving) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        content_->setMask(QRegion(capsule.toFillPolygon().toPolygon()));
    } else {
        content_->clearMask();
    }
    update();
}

void FloatingToolbar::setShowsDevices(bool shows) {
    if (shows != showsDevices_) {
        showsDevices_ = shows;
        refresh();
    }
}

void FloatingToolbar::refresh() {
    using namespace toolbar_detail;
    using Item = ToolbarItems::Item;
    // The live panel's subject went away: another device, or this one is no longer live.
    if (areas_.live.liveStatusShown() &&
        (areas_.inventory.selectedID() != selected_ || !areas_.stage.isLive())) {
        areas_.live.setLiveStatusShown(false);
    }
    selected_ = areas_.inventory.selectedID();
    items_ = ToolbarItems::of(areas_.stage, areas_.tools, showsDevices_);
    auto shows = [&](Item item) {
        return std::find(items_.items.begin(), items_.items.end(), item) != items_.items.end();
    };
    // A new phase changes the bar's items: the bar grows or shrinks to them on the quick spring and
    // the items it gains fade in; other changes take their place at once.
    ConnectionPhase::Kind phase = areas_.stage.phase().kind;
    bool phaseChanged = phase != phase_;
    phase_ = phase;
    QSize before = sizeHint();
    std::vector<QPointer<QWidget>> appearing;
    auto noteShown = [&](QWidget* item, bool now) {
        if (now && item->isHidden()) {
            appearing.emplace_back(item);
        }
        item->setVisible(now);
    };
    for (auto& [item, button] : buttons_) {
        noteShown(button, shows(item));
        if (shows(item)) {
            button->setState(
                ToolbarItems::button({areas_.stage, areas_.picture, areas_.windows, areas_.tools}, item));
            bool recording = item == Item::studio && areas_.tools.isStudioRecording();
            button->setTint(recording ? std::optional(ShellStyle::red()) : std::nullopt);
            button->setPulsing(recording);
        }
    }
    noteShown(divider_, shows(Item::divider));
    // Without a listed selection the title draws nothing, not even the pill.
    std::optional<shell::DeviceTarget> target = areas_.inventory.selectedTarget();
    noteShown(title_, target.has_value());
    if (target) {
        QString shown = toolbarText(SessionStatus::shownName(*target));
        name_->setText(name_->fontMetrics().elidedText(shown, Qt::ElideRight, nameLimit));
        name_->setToolTip(shown);
        SessionStatus status = SessionStatus::of(areas_.inventory, areas_.stage);
        status_->show(status, LiveStatusPill::of(areas_.stage, areas_.tools, areas_.live, status));
    }
    // The pill and the name change size with their text: lay out anew before taking the size.
    title_->layout()->invalidate();
    row_->invalidate();
    title_->adjustSize();
    target_ = row_->sizeHint();
    content_->resize(target_);
    if (phaseChanged && MotionValue::playsIn(this) && before.isValid() && before != target_) {
        from_ = before;
        sizeMotion_->jump(0);
        for (const QPointer<QWidget>& item : appearing) {
            entering_.push_back(item);
        }
        sizeMotion_->setTarget(1);
    } else if (sizeMotion_->isMoving()) {
        // The bar heads for its new size from where it is drawn now.
        from_ = before;
        std::vector<QPointer<QWidget>> fading = std::move(entering_);
        sizeMotion_->jump(0);
        entering_ = std::move(fading);
        sizeMotion_->setTarget(1);
    }
    applySizeMotion();
    showLivePanel(areas_.live.liveStatusShown() && target.has_value());
}

void FloatingToolbar::showLivePanel(bool shown) {
    if (shown && livePanel_ == nullptr) {
        livePanel_ = new LivePanelView(areas_.inventory, areas_.stage, areas_.live, this);
    }
    if (livePanel_ == nullptr) {
        return;
    }
    if (!shown) {
        livePanel_->hide();
    } else if (!livePanel_->isVisible()) {
        livePanel_->showUnder(status_);
    } else {
        livePanel_->refresh();
    }
}

ToolButton* FloatingToolbar::button(ToolbarItems::Item item) const {
    auto found = buttons_.find(item);
    return found == buttons_.end() ? nullptr : found->second;
}

void FloatingToolbar::click(ToolbarItems::Item item) {
    using Item = ToolbarItems::Item;
    switch (item) {
    case Item::devices:
        areas_.picture.setShowsDevices(!areas_.picture.showsDevices());
        break;
    case Item::openURL:
        areas_.picture.setShowsURLEntry(!areas_.picture.showsURLEntry());
        break;
    case Item::inspect:
        areas_.tools.toggleInspect();
        break;
    case Item::studio:
        areas_.tools.toggleStudioRecording();
        break;
    case Item::disconnect:
        areas_.commands.disconnectSelected();
        break;
    default:
        break;
    }
}

void FloatingToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    ShellStyle::paintGlass(painter, box, box.height() / 2);
    if (divider_->isVisible()) {
        QRectF line = QRectF(divider_->geometry().translated(content_->pos())).adjusted(3, 0, -3, 0);
        // The line is drawn here, so it fades in with the items it comes with.
        bool fading =
            std::find(entering_.begin(), entering_.end(), QPointer<QWidget>(divider_)) != entering_.end();
        double shown = fading ? std::clamp(sizeMotion_->value(), 0.0, 1.0) : 1.0;
        painter.fillRect(QRectF(line.center().x() - 0.5, line.top(), 1, line.height()),
                         ShellStyle::withAlpha(ShellStyle::primary(), 0.15 * shown));
    }
}

} // namespace obrisk
