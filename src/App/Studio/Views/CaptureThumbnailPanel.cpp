#include "App/Studio/Views/CaptureThumbnailPanel.h"

#include "App/Feedback/Views/ReportSheetView.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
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
    auto redraw = [this](const auto&) {
        setAccessibleName(QString::fromStdString(thumbnail_.accessibilityLabel()));
        setToolTip(QString::fromStdString(thumbnail_.detail.get()));
        update();
    };
    watches_.push_back(thumbnail_.image.observe(redraw));
    watches_.push_back(thumbnail_.detail.observe(redraw));
    watches_.push_back(thumbnail_.file.observe(redraw));
    watches_.push_back(thumbnail_.isShown.observe(redraw));
    watches_.push_back(thumbnail_.isHovering.observe([this](bool hovering) {
        reveal_->setVisible(hovering && thumbnail_.isShown.get());
        dismiss_->setVisible(hovering && thumbnail_.isShown.get());
        placeButtons();
        update();
    }));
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
    int x = static_cast<int>(picture.right() - 5);
    for (ToolButton* button : {dismiss_, reveal_}) {
        QSize size = button->sizeHint();
        x -= size.width();
        button->setGeometry(x, static_cast<int>(picture.top() + 5), size.width(), size.height());
        x -= 2;
    }
}

void CaptureThumbnailPanel::paintEvent(QPaintEvent*) {
    auto picture = thumbnail_.image.get();
    if (!thumbnail_.isShown.get() || !picture) {
        return; // the window stays transparent
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF area = pictureRect();
    QPainterPath rounded;
    rounded.addRoundedRect(area, 12, 12);
    // A soft shadow 4 points down.
    for (int step = 6; step >= 1; --step) {
        QPainterPath shade;
        shade.addRoundedRect(area.translated(0, 4).adjusted(-step, -step, step, step), 12 + step, 12 + step);
        painter.fillPath(shade, QColor(0, 0, 0, 10));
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
    QRectF capsule(area.left() + 6, 0, metrics.horizontalAdvance(detail) + spinner + 14,
                   metrics.height() + 8);
    capsule.moveBottom(area.bottom() - 6);
    QPainterPath pill;
    pill.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(pill, QColor(255, 255, 255, 200));
    painter.setPen(ShellStyle::primary());
    if (preparing) {
        painter.drawArc(QRectF(capsule.left() + 7, capsule.center().y() - 5, 10, 10), 0, 270 * 16);
    }
    painter.drawText(capsule.adjusted(7 + spinner, 0, -7, 0), Qt::AlignVCenter | Qt::AlignLeft, detail);
    if (reveal_->isVisible()) {
        // The hover buttons sit on a light capsule, readable over any picture.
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
