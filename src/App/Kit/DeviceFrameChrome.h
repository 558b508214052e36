#pragma once

// The device body drawn around a mirrored screen (brushed metal, dark glass, sheen, lip, rim
// highlights, side buttons, hinge), painted from the frame layout's pieces. A screen view owns one,
// updates it from its layout with the screen's rectangle and corner radius, and paints it beneath
// the picture; the surface host sets its skin and hides it when the device frame is off.
//
//   chrome.setSkin(DeviceFrameSkin::phone());
//   chrome.update(screenRect, radius);    // in the view's coordinates
//   chrome.paint(painter);                // before the picture
//
// Main thread only.

#include "App/Kit/Look/FrameChromeLayout.h"

#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

namespace obrisk {

class DeviceFrameChrome {
public:
    const DeviceFrameSkin& skin() const { return layout_.skin(); }
    void setSkin(const DeviceFrameSkin& skin) {
        layout_.setSkin(skin);
        cacheStale_ = true;
    }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Returns whether the decoration was made again (new sizes or a new skin).
    bool update(const QRectF& screen, double radius);
    void paint(QPainter& painter) const;
    // The same from a picture of the whole view (`viewSize` points, the painter's pixel density),
    // drawn again only when the layout, the skin, the size or the density changed: a view that
    // repaints on every frame copies it instead of drawing every shape again.
    void paintCached(QPainter& painter, QSize viewSize);
    // Paints the frame (unless hidden) and clips the painter to the screen's rounded rectangle, so
    // that the picture drawn next keeps its corners.
    void paintBeneath(QPainter& painter, const QRectF& screen, double radius) const;
    const FrameChromeLayout& layout() const { return layout_; }

    // Where a screen view shows a picture of `picture` pixels (empty: not known yet) in its `bounds`:
    // fitted and centred inside the 7-point bezel; empty when the view is too small for one.
    static QRectF screenRect(QSize picture, QSize bounds);

private:
    FrameChromeLayout layout_;
    bool hidden_ = false;
    QImage cache_;
    bool cacheStale_ = true;
};

} // namespace obrisk
