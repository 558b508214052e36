#include "App/Panels/Apps/Views/AppIconTile.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace obrisk {

std::shared_ptr<const DecodedIcon> QtAppIcon::decode(const std::string& bytes) {
    QImage image = QImage::fromData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (image.isNull()) {
        return nullptr;
    }
    return std::make_shared<QtAppIcon>(std::move(image));
}

AppIconTile::AppIconTile(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    // The row's name says what the app is; the picture adds nothing for a screen reader.
    setAccessibleName(QString());
}

void AppIconTile::setIcon(std::shared_ptr<const DecodedIcon> icon) {
    if (icon != icon_) {
        icon_ = std::move(icon);
        update();
    }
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
    const auto* icon = dynamic_cast<const QtAppIcon*>(icon_.get());
    if (icon == nullptr) {
        QColor tertiary = ShellStyle::secondary();
        tertiary.setAlphaF(tertiary.alphaF() * 0.6f);
        Symbols::paint(painter, box.adjusted(6.5, 6.5, -6.5, -6.5), QStringLiteral("app.dashed"), tertiary,
                       0.8);
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(box, 6.3, 6.3);
    painter.setClipPath(clip);
    painter.drawImage(box, icon->image);
}

} // namespace obrisk
