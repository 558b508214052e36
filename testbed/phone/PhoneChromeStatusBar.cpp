#include "PhoneChrome.h"

#include "PhoneControls.h"

#include <QPainterPath>

#include <algorithm>

namespace obrisk::testbed {

PhoneNode phoneStatusBarNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    double height = phoneStatusHeight(bounds);
    bool landscapeBar = bounds.width > bounds.height;
    // Light content over the wallpaper and the dark look; dark content over light apps.
    QColor ink = !s.apps.front || look.dark || s.overlays.notificationCenter || s.overlays.switcher
                     ? QColor(255, 255, 255)
                     : QColor(0, 0, 0);
    PhoneNode bar = phoneGroup("statusBar", {0, 0, bounds.width, height});
    bar.system = true;
    bar.accessible = true;
    bar.automation = PhoneRole::statusBar;
    bar.className = "UIStatusBar";

    std::string time = s.device.statusBar.time.value_or(s.contents.texts["statusbar.time"].empty()
                                                            ? s.config.timeText()
                                                            : s.contents.texts["statusbar.time"]);
    double side = landscapeBar ? 60 : 0;
    PhoneNode clock = phoneText("statusBar.time", {side + 24, 0, 100, height}, time);
    clock.paint = [ink, look, landscapeBar](QPainter& painter, const PhoneNode& self) {
        phoneDrawText(painter,
                      phoneQRect(self.frame).adjusted(landscapeBar ? 0 : 8, landscapeBar ? 0 : 6, 0, 0),
                      phoneQString(*self.label), look.fixedFont(17, QFont::DemiBold), ink,
                      Qt::AlignLeft | Qt::AlignVCenter);
    };
    bar.add(std::move(clock));

    int cell = std::clamp(s.device.statusBar.cellBars.value_or(4), 0, 4);
    int wifi = std::clamp(
        s.device.statusBar.wifiBars.value_or(
            s.contents.switches["settings.wifi"] && !s.contents.switches["settings.airplane"] ? 3 : 0),
        0, 3);
    int battery = std::clamp(s.device.statusBar.batteryPercent.value_or(100), 0, 100);
    bool charging = s.device.statusBar.charging.value_or(false);
    double right = bounds.width - side - 24;
    double mid = landscapeBar ? height / 2 : height / 2 + 3;

    PhoneNode batteryNode;
    batteryNode.key = "statusBar.battery";
    batteryNode.frame = {right - 30, mid - 7, 30, 14};
    batteryNode.accessible = true;
    batteryNode.automation = PhoneRole::other;
    batteryNode.label = std::to_string(battery) + "% battery power" + (charging ? ", charging" : "");
    batteryNode.paint = [ink, battery, charging, look](QPainter& painter, const PhoneNode& self) {
        QRectF body(self.frame.x, self.frame.y, self.frame.width - 3, self.frame.height);
        painter.setPen(QPen(QColor(ink.red(), ink.green(), ink.blue(), 110), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body, 4, 4);
        painter.fillRect(QRectF(body.right() + 1, body.center().y() - 2.5, 2, 5),
                         QColor(ink.red(), ink.green(), ink.blue(), 110));
        QRectF level = body.adjusted(2, 2, -2, -2);
        level.setWidth(level.width() * battery / 100.0);
        QColor fill = battery <= 20 && !charging ? look.red() : (charging ? look.green() : ink);
        QPainterPath path;
        path.addRoundedRect(level, 2.5, 2.5);
        painter.fillPath(path, fill);
        if (charging) {
            QPainterPath bolt;
            QPointF c = body.center();
            bolt.moveTo(c.x() + 1.5, c.y() - 6);
            bolt.lineTo(c.x() - 3, c.y() + 1);
            bolt.lineTo(c.x() - 0.2, c.y() + 1);
            bolt.lineTo(c.x() - 1.5, c.y() + 6);
            bolt.lineTo(c.x() + 3, c.y() - 1);
            bolt.lineTo(c.x() + 0.2, c.y() - 1);
            bolt.closeSubpath();
            painter.fillPath(bolt, look.dark ? Qt::black : Qt::white);
        }
    };
    bar.add(std::move(batteryNode));

    PhoneNode wifiNode;
    wifiNode.key = "statusBar.wifi";
    wifiNode.frame = {right - 58, mid - 8, 20, 16};
    wifiNode.accessible = true;
    wifiNode.automation = PhoneRole::other;
    wifiNode.label = std::to_string(wifi) + " of 3 Wi-Fi bars";
    wifiNode.paint = [ink, wifi](QPainter& painter, const PhoneNode& self) {
        QPointF base(self.frame.x + self.frame.width / 2, self.frame.y + self.frame.height - 1);
        for (int arc = 0; arc < 3; ++arc) {
            double r = 4 + arc * 5.2;
            QColor colour = arc < wifi ? ink : QColor(ink.red(), ink.green(), ink.blue(), 70);
            if (arc == 0) {
                QPainterPath dot;
                dot.moveTo(base);
                dot.arcTo(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45, 90);
                dot.closeSubpath();
                painter.fillPath(dot, colour);
            } else {
                painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
                painter.setBrush(Qt::NoBrush);
                painter.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
            }
        }
    };
    bar.add(std::move(wifiNode));

    PhoneNode cellNode;
    cellNode.key = "statusBar.cell";
    cellNode.frame = {right - 84, mid - 6, 20, 12};
    cellNode.accessible = true;
    cellNode.automation = PhoneRole::other;
    cellNode.label = std::to_string(cell) + " of 4 bars, signal strength";
    cellNode.paint = [ink, cell](QPainter& painter, const PhoneNode& self) {
        for (int i = 0; i < 4; ++i) {
            double h = 3.5 + i * 2.8;
            QRectF barRect(self.frame.x + i * 5, self.frame.y + self.frame.height - h, 3.4, h);
            QPainterPath path;
            path.addRoundedRect(barRect, 1, 1);
            painter.fillPath(path, i < cell ? ink : QColor(ink.red(), ink.green(), ink.blue(), 70));
        }
    };
    bar.add(std::move(cellNode));

    if (s.device.statusBar.operatorName && !landscapeBar) {
        PhoneNode carrier =
            phoneText("statusBar.operator", {right - 200, 0, 110, height}, *s.device.statusBar.operatorName);
        carrier.paint = [ink, look](QPainter& painter, const PhoneNode& self) {
            phoneDrawText(painter, phoneQRect(self.frame).adjusted(0, 6, 0, 0), phoneQString(*self.label),
                          look.fixedFont(14, QFont::DemiBold), ink, Qt::AlignRight | Qt::AlignVCenter);
        };
        bar.add(std::move(carrier));
    }
    return bar;
}

} // namespace obrisk::testbed
