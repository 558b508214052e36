/*
 * Decodes icon bytes into an image and draws it in a small tile, fading between a dashed symbol
 * and the image. Setting an icon picks a target of 0 or 1 for one motion value; its changes
 * repaint the tile, and painting derives the opacity and size of both pictures from it.
 */
#include "App/Panels/Apps/Views/AppIconTile.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace obrisk {

std::shared_ptr<const DecodedIcon> QtAppIcon::decode(const std::string& bytes) {
    QImage image = QImage::fromData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (image.isNull()) {
        return nullptr;
    }
    return std::make_shared<QtAppIcon>(std::move(image));
}

AppIconTile::AppIconTile(QWidget* parent)
    : QWidget(parent), in_(new MotionValue(StageMotion::gentle, 0, this)) {
    setFixedSize(side, side);
    // The row's name says what the app is; the picture adds nothing for a screen reader.
    setAccessibleName(QString());
    in_->onChange = [this](double) { update(); };
}

void AppIconTile::setIcon(std::shared_ptr<const DecodedIcon> icon, bool animated) {
    // The same pointer changes nothing, so a fade under way runs on even if this call asks for no
    // animation.
    if (icon == icon_) {
        return;
    }
    icon_ = std::move(icon);
    // Without an image drawn_ keeps the previous one, which paintEvent still needs while it fades
    // out.
    if (hasImage()) {
        drawn_ = icon_;
    }
    double target = hasImage() ? 1 : 0;
    if (animated && MotionValue::playsIn(this)) {
        in_->setTarget(target);
    } else {
        in_->jump(target);
    }
    // Swapping one image for another leaves the target at 1, so the motion alone might not
    // repaint.
    update();
}

bool AppIconTile::hasImage() const {
    return dynamic_cast<const QtAppIcon*>(icon_.get()) != nullptr;
}

void AppIconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF box(0, 0, side, side);
    QColor fill = ShellStyle::primary();
    fill.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 7, 7);
    // The dashed symbol gives way to the image as the image comes in.
    const double in = std::clamp(in_->value(), 0.0, 1.0);
    if (in < 1) {
        painter.setOpacity(1 - in);
        Symbols::paint(painter, box.adjusted(6.5, 6.5, -6.5, -6.5), QStringLiteral("app.dashed"),
                       ShellStyle::tertiary(), 0.8);
    }
    const auto* icon = dynamic_cast<const QtAppIcon*>(drawn_.get());
    if (icon == nullptr || in <= 0) {
        return;
    }
    StageMotion::Look look = StageMotion::look(StageMotion::scaled(0.88), in, ReducedMotion::isOn());
    // Shrinks about the tile's centre: at scale 0.88 the image is 24.64 wide and starts at 14 -
    // 12.32 = 1.68.
    QRectF shown(box.center().x() - side * look.scale / 2, box.center().y() - side * look.scale / 2,
                 side * look.scale, side * look.scale);
    painter.setOpacity(look.opacity);
    QPainterPath clip;
    clip.addRoundedRect(shown, 6.3 * look.scale, 6.3 * look.scale);
    painter.setClipPath(clip);
    painter.drawImage(shown, icon->image);
}

} // namespace obrisk
