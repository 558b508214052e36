#include "App/Panels/DeviceState/Views/QualityControl.h"

#include "App/Kit/Look/ToolButtonLook.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/DeviceState/PictureQuality.h"
#include "App/Panels/DeviceState/Views/ViewText.h"
#include "App/Panes/PaneStore.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <utility>

namespace obrisk {

namespace {

constexpr int popoverWidth = 240;
constexpr int popoverPadding = 10;

QFont fontOf(QualityRow::Piece::Kind kind) {
    return kind == QualityRow::Piece::Kind::mode ? ShellStyle::font(11, QFont::Medium)
                                                 : ShellStyle::monospacedDigits(11);
}

QualityRow::Row rowOf(const LinkState& state) {
    return QualityRow::layout(state, [](QualityRow::Piece::Kind kind, const std::string& text) {
        return QFontMetricsF(fontOf(kind)).horizontalAdvance(QString::fromStdString(text));
    });
}

// The segments' look: equal shares of a filled rounded field, the chosen one highlighted.
const char* segmentStyle =
    "QPushButton { border: none; border-radius: 5px; padding: 0 6px; min-height: 22px; "
    "background: transparent; color: palette(window-text); } "
    "QPushButton:checked { background: %1; } QPushButton:hover:!checked { background: %2; }";

} // namespace

QualityControl::QualityControl(ShownDeviceModel& shown, SessionsModel& sessions, PaneStore& panes,
                               QWidget* parent)
    : QWidget(parent), shown_(shown), sessions_(sessions), panes_(panes), presence_(QualityRow::spring, 0),
      change_(QualityRow::spring, 1) {
    setObjectName(QStringLiteral("QualityControl"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(viewText(PictureQuality::helpText));
    setCursor(Qt::PointingHandCursor);
    presence_.onChange = [this](double) {
        settled();
        update();
    };
    change_.onChange = [this](double) {
        // The capsule's width follows the row.
        if (sizeHint().width() != width()) {
            updateGeometry();
            adjustSize();
        }
        update();
    };
    hide(); // until a stream reports its link
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(shown_.selectedID.observe(changed));
    watches_.push_back(sessions_.liveIDs.observe(changed));
    watches_.push_back(sessions_.links.observe(changed));
    watches_.push_back(panes_.showsDeveloperTools.observe(changed));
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

void QualityControl::setMotionClock(const MotionValue::Clock& clock) {
    presence_.setClock(clock);
    change_.setClock(clock);
}

bool QualityControl::moves() const {
    return MotionValue::playsIn(this);
}

void QualityControl::refresh() {
    // Developer mode off: the control is not there at all, whatever the device streams.
    std::optional<LinkState> next =
        panes_.showsDeveloperTools.get() ? PictureQuality::shownLink(shown_, sessions_) : std::nullopt;
    bool wasShown = state_.has_value();
    state_ = std::move(next);
    if (!state_) {
        closePopover();
        if (wasShown) {
            // It fades out drawing the state it last showed, keeping its room until it is gone.
            if (moves()) {
                presence_.setTarget(0);
            } else {
                presence_.jump(0);
            }
        }
        update();
        return;
    }
    setAccessibleName(QString::fromStdString(PictureQuality::accessibilityLabel(*state_)));
    markMode();
    QualityRow::Row row = rowOf(*state_);
    std::optional<LinkState> before = std::exchange(drawn_, state_);
    if (isHidden() || !before) {
        // It comes in with the row as it is now; only the capsule grows and fades in.
        from_ = row;
        to_ = row;
        change_.jump(1);
        presence_.jump(0);
        show();
    } else if (*state_ != *before) {
        roll_ = QualityRow::rollOf(*before, *state_);
        from_ = to_;
        to_ = row;
        change_.jump(0);
        if (moves()) {
            change_.setTarget(1);
        } else {
            change_.jump(1);
        }
    }
    if (moves()) {
        presence_.setTarget(1);
    } else {
        presence_.jump(1);
    }
    updateGeometry();
    adjustSize();
    update();
}

void QualityControl::settled() {
    if (!presence_.isMoving() && presence_.value() <= 0 && !state_ && !isHidden()) {
        // Gone: the room goes back to the bar.
        hide();
        drawn_.reset();
        updateGeometry();
    }
}

QSize QualityControl::sizeHint() const {
    if (!drawn_) {
        return {0, 0};
    }
    double width = QualityRow::widthBetween(from_, to_, change_.value());
    return {static_cast<int>(std::ceil(width)), static_cast<int>(QualityRow::height)};
}

void QualityControl::paintEvent(QPaintEvent*) {
    if (!drawn_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool reduced = ReducedMotion::isOn();
    StageMotion::Look look = StageMotion::look(QualityRow::presence, presence_.value(), reduced);
    painter.setOpacity(look.opacity);
    if (look.scale != 1) {
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(look.scale, look.scale);
        painter.translate(-width() / 2.0, -height() / 2.0);
    }
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    ShellStyle::paintGlass(painter, box, box.height() / 2);
    IconFeedback feedback = IconFeedback::of(
        {.enabled = true, .hovering = hovering_, .active = choosing_, .reducedMotion = reduced});
    QColor ink = paintIconFeedback(painter, box, box.height() / 2, feedback, ShellStyle::hoverFill());

    // Changing digits roll inside the capsule, never over its edge.
    painter.setClipRect(box);
    double middle = height() / 2.0;
    for (const QualityRow::Drawn& drawn : QualityRow::between(from_, to_, change_.value(), roll_, reduced)) {
        painter.save();
        painter.setOpacity(look.opacity * drawn.opacity);
        QString content = QString::fromStdString(drawn.piece.content);
        double y = middle + drawn.y;
        switch (drawn.piece.kind) {
        case QualityRow::Piece::Kind::dial:
        case QualityRow::Piece::Kind::link: {
            double size = drawn.piece.kind == QualityRow::Piece::Kind::dial ? QualityRow::dialSize
                                                                            : QualityRow::linkSize;
            Symbols::paint(painter, QRectF(drawn.x, y - size / 2, size, size), content, ink);
            break;
        }
        case QualityRow::Piece::Kind::mode:
        case QualityRow::Piece::Kind::digit:
        case QualityRow::Piece::Kind::unit: {
            QFont font = fontOf(drawn.piece.kind);
            painter.setFont(font);
            painter.setPen(drawn.piece.kind == QualityRow::Piece::Kind::mode ? ink : ShellStyle::secondary());
            double advance = QFontMetricsF(font).horizontalAdvance(content);
            painter.drawText(QRectF(drawn.x, y - height() / 2.0, advance + 1, height()),
                             Qt::AlignLeft | Qt::AlignVCenter, content);
            break;
        }
        }
        painter.restore();
    }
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
        connect(button, &QPushButton::clicked, this,
                [this, mode] { PictureQuality::set(shown_, sessions_, mode); });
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
