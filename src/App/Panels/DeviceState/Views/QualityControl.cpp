#include "App/Panels/DeviceState/Views/QualityControl.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/PaneStore.h"
#include "App/Panels/DeviceState/PictureQuality.h"
#include "App/Panels/DeviceState/Views/ViewText.h"
#include "App/Shell/ToolButtonLook.h"
#include "App/Shell/Views/ReducedMotion.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/Symbols.h"
#include "App/Shell/Views/ToolButton.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

namespace obrisk {

namespace {

constexpr double capsuleHeight = 36;
constexpr double sidePadding = 10;
constexpr double gap = 4;
constexpr double dialSize = 11;
constexpr double linkSize = 10;
constexpr int popoverWidth = 240;
constexpr int popoverPadding = 10;

struct Row {
    QString mode;
    QString bitrate;
    std::optional<QString> linkSymbol;
};

Row rowOf(const LinkState& state) {
    Row row{
        QString::fromStdString(state.mode), QString::fromStdString(state.bitrateLabel().value_or("")), {}};
    if (auto symbol = PictureQuality::connectionSymbol(state)) {
        row.linkSymbol = QString::fromStdString(*symbol);
    }
    return row;
}

// The segments' look: equal shares of a filled rounded field, the chosen one highlighted.
const char* segmentStyle =
    "QPushButton { border: none; border-radius: 5px; padding: 0 6px; min-height: 22px; "
    "background: transparent; color: palette(window-text); } "
    "QPushButton:checked { background: %1; } QPushButton:hover:!checked { background: %2; }";

} // namespace

QualityControl::QualityControl(DevicesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("QualityControl"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(viewText(PictureQuality::helpText));
    setCursor(Qt::PointingHandCursor);
    motion_ = new QVariantAnimation(this);
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        presence_ = value.toDouble();
        update();
    });
    hide(); // until a stream reports its link
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(model_.selectedID.observe(changed));
    watches_.push_back(model_.liveIDs.observe(changed));
    watches_.push_back(model_.links.observe(changed));
    watches_.push_back(model_.panes().showsDeveloperTools.observe(changed));
    refresh();
}

QualityControl::~QualityControl() {
    watches_.clear();
    // Popovers still open or closing must not call back into a control half gone.
    for (QFrame* frame :
         findChildren<QFrame*>(QStringLiteral("QualityPopover"), Qt::FindDirectChildrenOnly)) {
        frame->disconnect(this);
        delete frame;
    }
}

void QualityControl::refresh() {
    // Developer mode off: the control is not there at all, whatever the device streams.
    std::optional<LinkState> next =
        model_.panes().showsDeveloperTools.get() ? PictureQuality::shownLink(model_) : std::nullopt;
    bool arriving = next && !state_;
    bool leaving = !next && state_;
    bool sizeChanged = next.has_value() != state_.has_value() ||
                       (next && state_ &&
                        (rowOf(*next).bitrate != rowOf(*state_).bitrate || next->mode != state_->mode ||
                         next->link != state_->link));
    state_ = std::move(next);
    if (state_) {
        setAccessibleName(QString::fromStdString(PictureQuality::accessibilityLabel(*state_)));
        markMode();
    } else {
        closePopover();
    }
    if (arriving) {
        ShellStyle::Motion timing = ShellStyle::gentle(ReducedMotion::isOn());
        motion_->stop();
        motion_->setStartValue(0.0);
        motion_->setEndValue(1.0);
        motion_->setDuration(timing.milliseconds);
        motion_->setEasingCurve(timing.curve);
        presence_ = 0;
        show();
        motion_->start();
    } else if (leaving) {
        motion_->stop();
        presence_ = 0;
        hide();
    }
    if (sizeChanged) {
        updateGeometry();
        adjustSize();
    }
    update();
}

QSize QualityControl::sizeHint() const {
    if (!state_) {
        return {0, 0};
    }
    Row row = rowOf(*state_);
    double width = sidePadding * 2 + dialSize + gap;
    if (row.linkSymbol) {
        width += linkSize + gap;
    }
    width += QFontMetricsF(ShellStyle::font(11, QFont::Medium)).horizontalAdvance(row.mode) + gap;
    width += QFontMetricsF(ShellStyle::monospacedDigits(11)).horizontalAdvance(row.bitrate);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(capsuleHeight)};
}

void QualityControl::paintEvent(QPaintEvent*) {
    if (!state_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(presence_);
    if (!ReducedMotion::isOn() && presence_ < 1) {
        double scale = 0.9 + 0.1 * presence_;
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale, scale);
        painter.translate(-width() / 2.0, -height() / 2.0);
    }
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    ShellStyle::paintGlass(painter, box, box.height() / 2);
    IconFeedback feedback = IconFeedback::of({.enabled = true,
                                              .hovering = hovering_,
                                              .active = choosing_,
                                              .reducedMotion = ReducedMotion::isOn()});
    QColor ink = paintIconFeedback(painter, box, box.height() / 2, feedback, ShellStyle::hoverFill());

    Row row = rowOf(*state_);
    double x = sidePadding;
    double middle = height() / 2.0;
    Symbols::paint(painter, QRectF(x, middle - dialSize / 2, dialSize, dialSize),
                   viewText(PictureQuality::dialSymbol), ink);
    x += dialSize + gap;
    if (row.linkSymbol) {
        Symbols::paint(painter, QRectF(x, middle - linkSize / 2, linkSize, linkSize), *row.linkSymbol, ink);
        x += linkSize + gap;
    }
    QFont modeFont = ShellStyle::font(11, QFont::Medium);
    painter.setFont(modeFont);
    painter.setPen(ink);
    double modeWidth = QFontMetricsF(modeFont).horizontalAdvance(row.mode);
    painter.drawText(QRectF(x, 0, modeWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, row.mode);
    x += modeWidth + gap;
    painter.setFont(ShellStyle::monospacedDigits(11));
    painter.setPen(ShellStyle::secondary());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, row.bitrate);
}

void QualityControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        toggleChoosing();
    }
}

void QualityControl::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void QualityControl::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void QualityControl::toggleChoosing() {
    if (choosing_) {
        closePopover();
    } else if (state_) {
        openPopover();
    }
}

void QualityControl::openPopover() {
    choosing_ = true;
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("QualityPopover"));
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    // The press on the control that closes the popover must not open it again.
    popover_->setAttribute(Qt::WA_NoMouseReplay);
    popover_->setFixedWidth(popoverWidth + 2 * popoverPadding);
    auto* outer = new QHBoxLayout(popover_);
    outer->setContentsMargins(popoverPadding, popoverPadding, popoverPadding, popoverPadding);
    auto* field = new QFrame(popover_);
    field->setObjectName(QStringLiteral("QualitySegments"));
    field->setAccessibleName(viewText(PictureQuality::pickerLabel));
    field->setStyleSheet(
        QStringLiteral("#QualitySegments { background: %1; border: 1px solid %2; border-radius: 7px; }")
            .arg(ShellStyle::controlFill().name(QColor::HexArgb),
                 ShellStyle::withAlpha(ShellStyle::primary(), 0.09).name(QColor::HexArgb)));
    auto* segments = new QHBoxLayout(field);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    auto* group = new QButtonGroup(field);
    group->setExclusive(true);
    for (std::string_view mode : PictureQuality::modes) {
        auto* button = new QPushButton(viewText(mode), field);
        button->setCheckable(true);
        button->setFont(ShellStyle::font(11, QFont::Medium));
        button->setToolTip(viewText(mode));
        button->setAccessibleName(viewText(mode));
        button->setStyleSheet(
            QString::fromLatin1(segmentStyle)
                .arg(ShellStyle::hoverFill().name(QColor::HexArgb),
                     ShellStyle::withAlpha(ShellStyle::primary(), 0.06).name(QColor::HexArgb)));
        group->addButton(button);
        segments->addWidget(button, 1);
        // Picking leaves the popover open; the link state that comes back marks the choice.
        connect(button, &QPushButton::clicked, this, [this, mode] { PictureQuality::set(model_, mode); });
        modeButtons_.push_back(button);
    }
    outer->addWidget(field);
    connect(popover_, &QObject::destroyed, this, [this, frame = popover_] {
        // A click outside closed it (a newer popover may already stand in its place).
        if (popover_ == frame) {
            popover_ = nullptr;
            modeButtons_.clear();
            choosing_ = false;
            update();
        }
    });
    markMode();
    popover_->adjustSize();
    QPoint below = mapToGlobal(QPoint((width() - popover_->width()) / 2, height() + 4));
    popover_->move(below);
    popover_->show();
    update();
}

void QualityControl::closePopover() {
    if (popover_) {
        QFrame* open = popover_;
        popover_ = nullptr;
        modeButtons_.clear();
        open->close();
    }
    choosing_ = false;
    update();
}

void QualityControl::markMode() {
    if (!state_) {
        return;
    }
    for (QPushButton* button : modeButtons_) {
        bool chosen = button->text().toStdString() == state_->mode;
        button->setChecked(chosen);
        button->setAccessibleDescription(chosen ? QStringLiteral("selected") : QString());
    }
}

} // namespace obrisk
