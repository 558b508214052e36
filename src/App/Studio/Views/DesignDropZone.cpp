#include "App/Studio/Views/DesignDropZone.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace obrisk {

namespace designDropZoneDetail {

constexpr double symbolSize = 14;
constexpr double cornerRadius = 10;
constexpr double grownScale = 1.02;

} // namespace designDropZoneDetail

DesignDropZone::DesignDropZone(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DesignDropZone"));
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    // The symbol is painted in the room the left margin keeps for it.
    row->setContentsMargins(8 + static_cast<int>(designDropZoneDetail::symbolSize) + 6, 8, 8, 8);
    row->setSpacing(6);
    name_ = new ElidedLabel(QStringLiteral("Drop a design file"), this);
    name_->setFont(ShellStyle::font(12));
    choose_ = new PaneButton(QStringLiteral("Choose"), PaneButton::Kind::secondary, this);
    remove_ = new ToolButton(
        ToolButtonState{.title = "Remove", .symbol = "xmark"},
        [this] {
            if (onRemove) {
                onRemove();
            }
        },
        this);
    remove_->hide();
    QObject::connect(choose_, &QPushButton::clicked, this, [this] {
        if (onChoose) {
            onChoose();
        }
    });
    row->addWidget(name_, 1);
    row->addSpacing(4);
    row->addWidget(choose_);
    row->addWidget(remove_);
    grow_ = new MotionValue(StageMotion::quick, 0, this);
    grow_->onChange = [this](double) { update(); };
}

void DesignDropZone::setDesign(bool loaded, const std::optional<std::string>& name) {
    loaded_ = loaded;
    name_->setFullText(name ? QString::fromStdString(*name) : QStringLiteral("Drop a design file"));
    choose_->setVisible(!loaded_);
    remove_->setVisible(loaded_);
    update();
}

QString DesignDropZone::symbol() const {
    return loaded_ ? QStringLiteral("photo") : QStringLiteral("square.and.arrow.down");
}

void DesignDropZone::setTargeted(bool targeted) {
    if (targeted == targeted_) {
        return;
    }
    targeted_ = targeted;
    if (MotionValue::playsIn(this)) {
        grow_->setTarget(targeted ? 1 : 0);
    } else {
        grow_->jump(targeted ? 1 : 0);
    }
    update();
}

void DesignDropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        setTargeted(true);
        event->acceptProposedAction();
    }
}

void DesignDropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void DesignDropZone::dropEvent(QDropEvent* event) {
    setTargeted(false);
    QList<QUrl> urls = event->mimeData()->urls();
    // Only the first file counts.
    if (urls.isEmpty() || !urls.front().isLocalFile() || !onDrop ||
        !onDrop(urls.front().toLocalFile().toStdString())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DesignDropZone::paintEvent(QPaintEvent*) {
    using namespace designDropZoneDetail;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    scaleAbout(painter, QRectF(rect()).center(), 1 + (grownScale - 1) * grow_->value());
    double width = targeted_ ? 2 : 1;
    QColor colour = targeted_ ? ShellStyle::accent() : ShellStyle::withAlpha(ShellStyle::primary(), 0.18);
    QPen pen(colour, width);
    if (!loaded_) {
        // Dashes of 4 and gaps of 3 points, given in line widths.
        pen.setDashPattern({4 / width, 3 / width});
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QRectF border = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawRoundedRect(border, cornerRadius, cornerRadius);
    QRectF glyph(8, (height() - symbolSize) / 2, symbolSize, symbolSize);
    Symbols::paint(painter, glyph, symbol(), ShellStyle::secondary());
}

} // namespace obrisk
