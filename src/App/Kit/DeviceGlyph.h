#pragma once

// A small line drawing of a device (an iPhone, an iPad, an Android phone or a Mac), drawn on a
// 24-unit grid centred in its frame, in the colour around it.
//
//   auto* glyph = new DeviceGlyph(DeviceGlyph::Kind::iPhone, ShellStyle::green(), parent);
//   glyph->setFixedSize(29, 29);
//
// Main thread only.

#include <QColor>
#include <QWidget>

namespace obrisk {

class DeviceGlyph : public QWidget {
public:
    enum class Kind { iPhone, iPad, android, mac };

    DeviceGlyph(Kind kind, QColor colour, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    static void paint(QPainter& painter, const QRectF& frame, Kind kind, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QColor colour_;
};

} // namespace obrisk
