#include "App/Shell/Views/DeviceActionBar.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/ViewModel/HardwareControls.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellLivePanel.h"
#include "App/ShellAreas/ShellPicture.h"
#include "Runtime/Clock.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>

namespace obrisk {

namespace actionbar_detail {

constexpr int stopPillHeight = 28;

QWidget* capsuleGroup(QWidget* parent, const char* name, QMargins padding) {
    auto* group = new QWidget(parent);
    group->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(padding);
    row->setSpacing(2);
    return group;
}

QIcon actionIcon(const char* symbol) {
    return QIcon(Symbols::pixmap(QString::fromLatin1(symbol), 14, ShellStyle::primary(), 2));
}

} // namespace actionbar_detail

RecordStopPill::RecordStopPill(ShellInventory& inventory, ShellDeviceCommands& commands, ShellLivePanel& live,
                               QWidget* parent)
    : QWidget(parent), inventory_(inventory), commands_(commands), live_(live) {
    setObjectName(QStringLiteral("StopRecording"));
    setToolTip(QStringLiteral("Stop recording"));
    setAccessibleName(QStringLiteral("Stop recording"));
    setCursor(Qt::PointingHandCursor);
    setFont(ShellStyle::monospacedDigits(11, QFont::Medium));
    ticks_.setInterval(250);
    // The running time the pill draws is what a screen reader tells of it beside its name.
    auto tick = [this] {
        QString elapsed = elapsedText();
        if (accessibleDescription() != elapsed) {
            setAccessibleDescription(elapsed);
        }
        update();
    };
    QObject::connect(&ticks_, &QTimer::timeout, this, tick);
    tick();
    ticks_.start();
}

QString RecordStopPill::elapsedText() const {
    std::optional<std::chrono::system_clock::time_point> started =
        commands_.recordingStarted(inventory_.selectedID());
    double seconds = started ? std::chrono::duration<double>(live_.clock().wallNow() - *started).count() : 0;
    return QString::fromStdString(HardwareControls::elapsed(seconds));
}

QSize RecordStopPill::sizeHint() const {
    int text = std::max(34, fontMetrics().horizontalAdvance(elapsedText()));
    return {7 + 16 + 5 + text + 7, actionbar_detail::stopPillHeight};
}

void RecordStopPill::setContentScale(double scale) {
    contentScale_ = scale;
    update();
}

void RecordStopPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Over its own red the pill reacts as every tool button does: the shared hover and press fills,
    // and the press's scale.
    const IconFeedback feedback = IconFeedback::of(
        {.hovering = hovering_, .pressed = pressed_, .reducedMotion = ReducedMotion::isOn()});
    QPointF centre = QRectF(rect()).center();
    scaleAbout(painter, centre, contentScale_ * feedback.scale);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, ShellStyle::withAlpha(ShellStyle::red(), 0.16));
    paintIconFeedback(painter, QRectF(rect()), height() / 2.0, feedback, ShellStyle::hoverFill());
    QRectF dot(7, (height() - 16) / 2.0, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::red());
    painter.drawEllipse(dot);
    Symbols::paint(painter, dot.adjusted(4, 4, -4, -4), QStringLiteral("stop.fill"), Qt::white);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRectF(dot.right() + 5, 0, width() - dot.right() - 12, height()), Qt::AlignCenter,
                     elapsedText());
}

void RecordStopPill::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
}

void RecordStopPill::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    if (wasPressed && rect().contains(event->position().toPoint())) {
        commands_.toggleRecording();
    }
}

void RecordStopPill::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void RecordStopPill::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

DeviceActionBar::DeviceActionBar(Areas areas, std::function<void()> toggleFullScreen, QWidget* parent)
    : QWidget(parent), areas_(areas), toggleFullScreen_(std::move(toggleFullScreen)) {
    using namespace actionbar_detail;
    setObjectName(QStringLiteral("DeviceActionBar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    hardware_ = capsuleGroup(this, "HardwareControls", QMargins(4, 3, 4, 3));
    hardware_->setAccessibleName(QStringLiteral("Hardware controls"));
    capture_ = capsuleGroup(this, "CaptureControls", QMargins(4, 4, 4, 4));
    view_ = capsuleGroup(this, "ViewControls", QMargins(4, 4, 4, 4));
    row->addWidget(hardware_);
    row->addWidget(capture_);
    row->addWidget(view_);

    rotate_ = new ToolButton(capture_);
    rotate_->onClick = [this] { areas_.commands.rotate(true); };
    screenshot_ = new ToolButton(
        HardwareControls::screenshot(),
        [this] {
            if (std::optional<std::string> id =
                    HardwareControls::screenshotTarget(areas_.inventory, areas_.windows)) {
                areas_.commands.saveScreenshot(*id);
            }
        },
        capture_);
    screenshot_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        screenshot_, &QWidget::customContextMenuRequested, screenshot_, [this](const QPoint& at) {
            QMenu menu;
            menu.addAction(QStringLiteral("Copy Screenshot"), [this] { areas_.commands.copyScreenshot(); });
            menu.exec(screenshot_->mapToGlobal(at));
        });
    record_ = new ToolButton(capture_);
    record_->onClick = [this] { areas_.commands.toggleRecording(); };
    stop_ = new RecordStopPill(areas_.inventory, areas_.commands, areas_.live, capture_);
    for (QWidget* each : {static_cast<QWidget*>(rotate_), static_cast<QWidget*>(screenshot_),
                          static_cast<QWidget*>(record_), static_cast<QWidget*>(stop_)}) {
        capture_->layout()->addWidget(each);
    }
    // The pill starts hidden: nothing records yet.
    stop_->hide();
    recordMotion_ = new WidgetMotion(record_, StageMotion::quick, StageMotion::scaled(0.85), this);
    stopMotion_ = new WidgetMotion(stop_, StageMotion::quick, StageMotion::scaled(0.85), this);
    recordMotion_->onLook = [this](const StageMotion::Look& look) { record_->setContentScale(look.scale); };
    stopMotion_->onLook = [this](const StageMotion::Look& look) { stop_->setContentScale(look.scale); };
    hardwareMotion_ = new MotionValue(StageMotion::quick, 1, this);
    hardwareMotion_->onChange = [this](double shown) { setOpacity(hardware_, std::clamp(shown, 0.0, 1.0)); };

    viewButton_ =
        new ToolButton(ToolButtonState{.title = "View", .symbol = "magnifyingglass"}, nullptr, view_);
    viewButton_->setAccessibleName(QStringLiteral("Device view controls"));
    viewMenu_ = new QMenu(viewButton_);
    viewMenu_->addAction(actionIcon("plus.magnifyingglass"), QStringLiteral("Zoom In"),
                         [this] { areas_.picture.zoom(1.1); });
    viewMenu_->addAction(actionIcon("minus.magnifyingglass"), QStringLiteral("Zoom Out"),
                         [this] { areas_.picture.zoom(1 / 1.1); });
    viewMenu_->addAction(actionIcon("1.magnifyingglass"), QStringLiteral("Actual Size"),
                         [this] { areas_.picture.actualSize(); });
    viewMenu_->addAction(actionIcon("arrow.down.right.and.arrow.up.left"), QStringLiteral("Fit to Screen"),
                         [this] { areas_.picture.fitToScreen(); });
    viewMenu_->addSeparator();
    QAction* frame = viewMenu_->addAction(actionIcon("iphone"), QStringLiteral("Show Device Frame"),
                                          [this](bool on) { areas_.picture.setShowsDeviceFrame(on); });
    frame->setCheckable(true);
    QAction* touches = viewMenu_->addAction(actionIcon("hand.point.up"), QStringLiteral("Show Touches"),
                                            [this](bool on) { areas_.picture.setShowsTouches(on); });
    touches->setCheckable(true);
    viewMenu_->addAction(actionIcon("arrow.up.left.and.arrow.down.right"), QStringLiteral("Full Screen"),
                         [this] {
                             if (toggleFullScreen_) {
                                 toggleFullScreen_();
                             }
                         });
    // The two switches show the model's values each time the menu opens.
    QObject::connect(viewMenu_, &QMenu::aboutToShow, viewMenu_, [this, frame, touches] {
        frame->setChecked(areas_.picture.showsDeviceFrame());
        touches->setChecked(areas_.picture.showsTouches());
    });
    viewButton_->onClick = [this] {
        viewMenu_->popup(viewButton_->mapToGlobal(QPoint(0, viewButton_->height())));
    };
    view_->layout()->addWidget(viewButton_);

    subscription_ = areas_.inventory.observe([this] { refresh(); });
    refresh();
}

void DeviceActionBar::remakeHardware() {
    for (ToolButton* button : hardwareButtons_) {
        delete button;
    }
    for (QWidget* divider : dividers_) {
        delete divider;
    }
    hardwareButtons_.clear();
    dividers_.clear();
    std::optional<shell::DeviceTarget> target = areas_.inventory.selectedTarget();
    std::optional<ControlDeviceFormFactor> formFactor =
        target ? std::optional(target->formFactor()) : std::nullopt;
    bool first = true;
    for (const auto& group : HardwareControls::groups(formFactor, target ? target->supportedHardwareButtons()
                                                                         : shell::HardwareButtons{})) {
        if (!first) {
            auto* divider = new QWidget(hardware_);
            divider->setFixedSize(5, 16);
            divider->setObjectName(QStringLiteral("Divider"));
            hardware_->layout()->addWidget(divider);
            dividers_.push_back(divider);
        }
        first = false;
        for (shell::HardwareButton button : group) {
            auto* made = new ToolButton(hardware_);
            made->setRoundedRect(QSize(34, 30), 8);
            made->onClick = [this, button] { areas_.commands.press(button); };
            made->setProperty("hardwareButton", static_cast<int>(button));
            hardware_->layout()->addWidget(made);
            hardwareButtons_.push_back(made);
        }
    }
}

void DeviceActionBar::refresh() {
    std::optional<shell::DeviceTarget> target = areas_.inventory.selectedTarget();
    bool watch = target && target->formFactor() == ControlDeviceFormFactor::watch;
    bool android = target && target->supportedHardwareButtons().contains(shell::HardwareButton::back);
    if (!made_ || watch != watchShown_ || android != androidShown_) {
        bool reshaped = made_ && watch != watchShown_;
        made_ = true;
        watchShown_ = watch;
        androidShown_ = android;
        remakeHardware();
        if (reshaped && MotionValue::playsIn(this)) {
            hardwareMotion_->jump(0);
            hardwareMotion_->setTarget(1);
        }
    }
    std::optional<ControlDeviceFormFactor> formFactor =
        target ? std::optional(target->formFactor()) : std::nullopt;
    for (ToolButton* made : hardwareButtons_) {
        auto button = static_cast<shell::HardwareButton>(made->property("hardwareButton").toInt());
        ToolButtonState state{.title = HardwareControls::title(button, formFactor),
                              .symbol = HardwareControls::symbol(button, formFactor),
                              .disabledReason =
                                  HardwareControls::disabledReason(areas_.inventory, areas_.stage, button)};
        made->setState(state);
        made->setToolTip(
            QString::fromStdString(HardwareControls::tooltip(areas_.inventory, areas_.stage, button)));
    }
    rotate_->setState(HardwareControls::rotate(areas_.stage));
    std::optional<ToolButtonState> record =
        HardwareControls::record(areas_.inventory, areas_.stage, areas_.commands);
    recordMotion_->setShown(record.has_value());
    stopMotion_->setShown(!record.has_value());
    if (record) {
        record_->setState(*record);
    }
    adjustSize();
    updateGeometry();
    update();
}

void DeviceActionBar::addTrailing(QWidget* control) {
    control->setParent(this);
    layout()->addWidget(control);
    // Its showing and hiding resize the bar, as the bar's own groups do.
    control->installEventFilter(this);
    refresh();
}

bool DeviceActionBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent ||
        event->type() == QEvent::LayoutRequest) {
        adjustSize();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

ToolButton* DeviceActionBar::hardwareButton(int index) const {
    return index < static_cast<int>(hardwareButtons_.size())
               ? hardwareButtons_[static_cast<std::size_t>(index)]
               : nullptr;
}

void DeviceActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (QWidget* group : {hardware_, capture_, view_}) {
        QRectF box = QRectF(group->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        ShellStyle::paintGlass(painter, box, box.height() / 2);
    }
    for (QWidget* divider : dividers_) {
        QRectF line = QRectF(divider->geometry()).translated(hardware_->pos());
        painter.fillRect(QRectF(line.center().x() - 0.5, line.top(), 1, line.height()),
                         ShellStyle::withAlpha(ShellStyle::primary(), 0.15));
    }
}

} // namespace obrisk
