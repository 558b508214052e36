#pragma once

// One app's icon in a 28 x 28 tile: a faint rounded square, the dashed app symbol while there is
// no icon, and the icon clipped to rounded corners once it is there. QtAppIcon is the icon store's
// image as the toolkit decodes it.
//
//   store.decode = QtAppIcon::decode;
//   tile->setIcon(store.images.get()[app.id]);
//
// Main thread only.

#include "App/Model/Apps/AppIconStore.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

namespace obrisk {

class MotionValue;

class QtAppIcon final : public DecodedIcon {
public:
    explicit QtAppIcon(QImage image) : image(std::move(image)) { }
    // PNG (or any format the toolkit reads) to an icon; null when the bytes are no picture.
    static std::shared_ptr<const DecodedIcon> decode(const std::string& bytes);
    const QImage image;
};

class AppIconTile final : public QWidget {
public:
    static constexpr int side = 28;

    explicit AppIconTile(QWidget* parent = nullptr);
    // With `animated` false the tile shows the icon at once (a row given another app).
    void setIcon(std::shared_ptr<const DecodedIcon> icon, bool animated = true);
    bool hasImage() const;
    QSize sizeHint() const override { return {side, side}; }
    // How far the image has come in (0 none, 1 whole): it fades in growing from 0.88 of its size
    // and goes the same way, on the gentle spring; only fading under reduced motion.
    MotionValue& imageMotion() const { return *in_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const DecodedIcon> icon_;
    // The image drawn while it comes in or goes: the one that left stays until it has faded.
    std::shared_ptr<const DecodedIcon> drawn_;
    MotionValue* in_ = nullptr;
};

} // namespace obrisk
