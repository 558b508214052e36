#include "App/Studio/Views/CaptureThumbnailPanel.h"

#include "App/Feedback/Views/ReportSheetView.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Studio/Views/StudioPictures.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <array>

namespace obrisk {

namespace captureThumbnailPanelDetail {

constexpr double margin = 12;

} // namespace captureThumbnailPanelDetail

CaptureThumbnailPanel::CaptureThumbnailPanel(CaptureThumbnail& thumbnail, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      thumbnail_(thumbnail) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    reveal_ = new ToolButton(
        {.title = "Show in Folder", .symbol = "folder"}, [this] { thumbnail_.reveal(); }, this);
    dismiss_ = new ToolButton(
        {.title = "Dismiss", .symbol = "xmark"}, [this] { thumbnail_.dismiss(); }, this);
    reveal_->hide();
    dismiss_->hide();
    content_ = new MotionValue(StageMotion::gentle, 0, this);
    content_->onChange = [this](double) { update(); };
    buttons_ = new MotionValue(StageMotion::quick, 0, this);
    buttons_->onChange = [this](double) { placeButtons(); };
    spin_ = new QTimer(this);
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinAngle_ = (spinAngle_ + 8) % 360;
        update();
    });
    auto redraw = [this](const auto&) {
        setAccessibleName(QString::fromStdString(thumbnail_.accessibilityLabel()));
        setToolTip(QString::fromStdString(thumbnail_.detail.get()));
        spinWhilePreparing();
        update();
    };
    auto head = [this](MotionValue& motion, double target) {
        if (MotionValue::playsIn(this)) {
            motion.setTarget(target);
        } else {
            motion.jump(target);
        }
    };
    watches_.push_back(thumbnail_.image.observe(redraw));
    detailChange_ = new MotionValue(StageMotion::quick, 1, this);
    detailChange_->onChange = [this](double) { update(); };
    shownDetail_ = QString::fromStdString(thumbnail_.detail.get());
    watches_.push_back(thumbnail_.detail.observe([this, redraw](const std::string& detail) {
        // A thumbnail shown afresh starts with its text; one already in changes its text in place.
        previousDetail_ = shownDetail_;
        shownDetail_ = QString::fromStdString(detail);
        if (thumbnail_.isShown.get() && content_->value() > 0 && MotionValue::playsIn(this)) {
            detailChange_->jump(0);
            detailChange_->setTarget(1);
        } else {
            detailChange_->jump(1);
        }
        redraw(detail);
    }));
    watches_.push_back(thumbnail_.file.observe(redraw));
    watches_.push_back(thumbnail_.isShown.observe([this, redraw, head](bool shown) {
        head(*content_, shown ? 1 : 0);
        head(*buttons_, shown && thumbnail_.isHovering.get() ? 1 : 0);
        redraw(shown);
    }));
    watches_.push_back(thumbnail_.isHovering.observe([this, head](bool hovering) {
        head(*buttons_, hovering && thumbnail_.isShown.get() ? 1 : 0);
        placeButtons();
        update();
    }));
}

StageMotion::Look CaptureThumbnailPanel::contentLook() const {
    return StageMotion::look(StageMotion::scaled(0.9), content_->value(), ReducedMotion::isOn());
}

StageMotion::Look CaptureThumbnailPanel::buttonsLook() const {
    return StageMotion::look(StageMotion::scaled(0.8), buttons_->value(), ReducedMotion::isOn());
}

bool CaptureThumbnailPanel::isSpinning() const {
    return spin_->isActive();
}

void CaptureThumbnailPanel::spinWhilePreparing() {
    bool preparing = thumbnail_.isShown.get() && thumbnail_.image.get() && !thumbnail_.file.get();
    if (preparing && !spin_->isActive()) {
        spin_->start();
    } else if (!preparing) {
        spin_->stop();
    }
}

CaptureThumbnailPanel::~CaptureThumbnailPanel() = default;

void CaptureThumbnailPanel::present(double width, double height) {
    resize(static_cast<int>(width), static_cast<int>(height));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect free = screen->availableGeometry();
        move(static_cast<int>(free.right() + 1 - width - captureThumbnailPanelDetail::margin),
             static_cast<int>(free.bottom() + 1 - height - captureThumbnailPanelDetail::margin));
    }
    show();
    raise();
    placeButtons();
}

void CaptureThumbnailPanel::orderOut() {
    hide();
}

void CaptureThumbnailPanel::reveal(const std::filesystem::path& file) {
    QtReportSheetPlatform::showInFileManager(file);
}

QRectF CaptureThumbnailPanel::pictureRect() const {
    QRectF space =
        QRectF(rect()).adjusted(captureThumbnailPanelDetail::margin, captureThumbnailPanelDetail::margin,
                                -captureThumbnailPanelDetail::margin, -captureThumbnailPanelDetail::margin);
    auto picture = thumbnail_.image.get();
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        return space;
    }
    QSizeF fitted = QSizeF(picture->width, picture->height).scaled(space.size(), Qt::KeepAspectRatio);
    return {space.center().x() - fitted.width() / 2, space.center().y() - fitted.height() / 2, fitted.width(),
            fitted.height()};
}

void CaptureThumbnailPanel::placeButtons() {
    QRectF picture = pictureRect();
    StageMotion::Look look = buttonsLook();
    bool shown = buttons_->value() > 0.001 || buttons_->target() > 0;
    std::array<std::pair<ToolButton*, QRect>, 2> places{std::pair{dismiss_, QRect()},
                                                        std::pair{reveal_, QRect()}};
    int x = static_cast<int>(picture.right() - 5);
    QRect row;
    for (auto& [button, rest] : places) {
        QSize size = button->sizeHint();
        x -= size.width();
        rest = QRect(x, static_cast<int>(picture.top() + 5), size.width(), size.height());
        row = row.united(rest);
        x -= 2;
    }
    // The row grows from 0.8 about its own centre as it fades in.
    const QPointF centre = QRectF(row).center();
    for (const auto& [button, rest] : places) {
        QPointF from = QPointF(rest.topLeft()) - centre;
        button->setGeometry(QRectF(centre + from * look.scale, QSizeF(rest.size()) * look.scale).toRect());
        setOpacity(button, look.opacity);
        button->setVisible(shown);
    }
    update();
}

void CaptureThumbnailPanel::paintEvent(QPaintEvent*) {
    auto picture = thumbnail_.image.get();
    StageMotion::Look look = contentLook();
    if (!picture || look.opacity <= 0) {
        return; // the window stays transparent
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF area = pictureRect();
    // Coming in from the right edge, fading and growing from 0.9.
    painter.setOpacity(look.opacity);
    if (!ReducedMotion::isOn()) {
        painter.translate((1 - std::clamp(content_->value(), 0.0, 1.0)) * width(), 0);
    }
    scaleAbout(painter, area.center(), look.scale);
    QPainterPath rounded;
    rounded.addRoundedRect(area, 12, 12);
    // A soft shadow 4 points down, blurred over 10 points: ten rings that add up to 35 % black under
    // the picture.
    for (int step = 10; step >= 1; --step) {
        QPainterPath shade;
        shade.addRoundedRect(area.translated(0, 4).adjusted(-step, -step, step, step), 12 + step, 12 + step);
        painter.fillPath(shade, QColor(0, 0, 0, 11));
    }
    painter.save();
    painter.setClipPath(rounded);
    painter.drawImage(area, imageOf(*picture));
    painter.restore();

    QString detail = QString::fromStdString(thumbnail_.detail.get());
    bool preparing = !thumbnail_.file.get();
    QFont font = ShellStyle::font(10, QFont::Medium);
    painter.setFont(font);
    QFontMetricsF metrics(font);
    double spinner = preparing ? 10 + 4 : 0;
    // A new text cross-fades with the old one while the capsule takes its width.
    const double change = std::clamp(detailChange_->value(), 0.0, 1.0);
    const double textWidth = metrics.horizontalAdvance(detail) * change +
                             metrics.horizontalAdvance(previousDetail_) * (1 - change);
    QRectF capsule(area.left() + 6, 0, textWidth + spinner + 14, metrics.height() + 8);
    capsule.moveBottom(area.bottom() - 6);
    QPainterPath pill;
    pill.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(pill, QColor(255, 255, 255, 200));
    painter.setPen(ShellStyle::primary());
    if (preparing) {
        QRectF ring(capsule.left() + 7, capsule.center().y() - 5, 10, 10);
        painter.save();
        painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.25), 1.2));
        painter.drawEllipse(ring.adjusted(0.6, 0.6, -0.6, -0.6));
        painter.setPen(QPen(ShellStyle::primary(), 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring.adjusted(0.6, 0.6, -0.6, -0.6), -spinAngle_ * 16, 100 * 16);
        painter.restore();
    }
    const double opacity = painter.opacity();
    const QRectF text = capsule.adjusted(7 + spinner, 0, 0, 0);
    if (change < 1) {
        painter.setOpacity(opacity * (1 - change));
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, previousDetail_);
    }
    painter.setOpacity(opacity * change);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, detail);
    painter.setOpacity(opacity);
    if (reveal_->isVisible()) {
        // The hover buttons sit on a light capsule, readable over any picture.
        painter.resetTransform();
        painter.setOpacity(buttonsLook().opacity);
        QRectF buttons =
            QRectF(reveal_->geometry()).united(QRectF(dismiss_->geometry())).adjusted(-3, -2, 3, 2);
        QPainterPath row;
        row.addRoundedRect(buttons, buttons.height() / 2, buttons.height() / 2);
        painter.fillPath(row, QColor(255, 255, 255, 215));
    }
}

void CaptureThumbnailPanel::enterEvent(QEnterEvent* event) {
    thumbnail_.setHovering(true);
    QWidget::enterEvent(event);
}

void CaptureThumbnailPanel::leaveEvent(QEvent* event) {
    thumbnail_.setHovering(false);
    QWidget::leaveEvent(event);
}

void CaptureThumbnailPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pictureRect().contains(event->position())) {
        pressedAt_ = event->position().toPoint();
    }
}

void CaptureThumbnailPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ ||
        (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    pressedAt_.reset();
    // The file itself goes to the other app; without one the drag carries nothing.
    auto* data = new QMimeData;
    if (auto file = thumbnail_.file.get()) {
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file->string()))});
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (auto picture = thumbnail_.image.get()) {
        drag->setPixmap(QPixmap::fromImage(imageOf(*picture).scaledToWidth(96, Qt::SmoothTransformation)));
    }
    drag->exec(Qt::CopyAction);
}

void CaptureThumbnailPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (pressedAt_ && event->button() == Qt::LeftButton) {
        pressedAt_.reset();
        thumbnail_.click();
    }
}

} // namespace obrisk
