/*
 * Builds the home screen as a tree of nodes: wallpaper, icon grid, a search pill in portrait, and
 * the home indicator. Building draws and opens nothing; painting, taps and long presses are
 * lambdas stored in the nodes for later. They copy the values they need from the builder but hold
 * the phone state by reference, so that state must outlive the tree. Frames are in screen
 * coordinates: an icon's position already includes the grid's inset and top.
 */
#include "PhoneChrome.h"

#include "PhoneControls.h"

#include <QLinearGradient>
#include <QPainterPath>

namespace obrisk::testbed {

PhoneNode phoneHomeIndicator(PhoneState& s, const PhoneRect& bounds, bool system) {
    PhoneStyle look = s.style();
    PhoneNode bar = phoneGroup("homeIndicator", {bounds.width / 2 - 67, bounds.height - 13, 134, 5});
    bar.system = system;
    // Dark only over an app in the light look; on the wallpaper the bar is light in both looks.
    QColor colour = s.apps.front && !look.dark ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 220);
    bar.paint = phoneRoundedPaint(colour, 2.5);
    return bar;
}

PhoneNode phoneHomeScreen(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    PhoneNode home = phoneGroup("home", bounds);
    home.system = true;
    // `look` is captured by value because the builder's local is gone by the time this paints.
    home.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        if (look.dark) {
            gradient.setColorAt(0, QColor(28, 36, 76));
            gradient.setColorAt(0.55, QColor(54, 24, 74));
            gradient.setColorAt(1, QColor(10, 10, 24));
        } else {
            gradient.setColorAt(0, QColor(88, 160, 255));
            gradient.setColorAt(0.5, QColor(150, 120, 235));
            gradient.setColorAt(1, QColor(255, 150, 170));
        }
        painter.fillRect(rect, gradient);
        // Soft light shapes behind the icons.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, look.dark ? 18 : 40));
        // The radius is 0.55 of the width, so the circle runs off the left edge: on a 400-point
        // screen it spans -160 to 280.
        painter.drawEllipse(QPointF(rect.width() * 0.15, rect.height() * 0.78), rect.width() * 0.55,
                            rect.width() * 0.55);
        painter.setBrush(QColor(255, 255, 255, look.dark ? 12 : 28));
        painter.drawEllipse(QPointF(rect.width() * 0.95, rect.height() * 0.25), rect.width() * 0.45,
                            rect.width() * 0.45);
    };
    // Built-in apps come first, so installing an app adds icons after them and never shifts them.
    std::vector<PhoneAppInfo> all = s.apps.builtIns;
    all.insert(all.end(), s.apps.installed.begin(), s.apps.installed.end());
    bool wide = bounds.width > bounds.height;
    int columns = wide ? 7 : 4;
    double inset = phoneSideInset(bounds) + (wide ? 20 : 22);
    // In portrait, 346 points between the insets give cells of 86.5, which leaves 12.25 on either
    // side of a 62-point icon.
    double cellWidth = (bounds.width - 2 * inset) / columns;
    double icon = 62;
    double top = phoneStatusHeight(bounds) + (wide ? 8 : 22);
    double rowHeight = wide ? 92 : 104;
    PhoneNode grid = phoneGroup("home.icons", {inset, top, bounds.width - 2 * inset, bounds.height - top});
    for (std::size_t i = 0; i < all.size(); ++i) {
        const PhoneAppInfo& app = all[i];
        // Icons fill row by row: in portrait, index 5 lands in column 1 of row 1, 104 points below
        // the top row.
        double x = inset + static_cast<double>(i % columns) * cellWidth;
        double y = top + static_cast<double>(i / columns) * rowHeight;
        // The touch state names the pressed node by its key, so this text must stay the same as
        // `iconNode.key`.
        bool pressed = s.touch.pressedKey == "icon." + app.bundleID;
        PhoneNode iconNode;
        iconNode.key = "icon." + app.bundleID;
        // The extra 22 points take in the label, so the node covers 62 by 84 points and not just
        // the picture.
        iconNode.frame = {x + (cellWidth - icon) / 2, y, icon, icon + 22};
        iconNode.accessible = true;
        iconNode.automation = PhoneRole::icon;
        iconNode.traits = PhoneTrait::button;
        iconNode.label = app.displayName;
        iconNode.identifier = app.displayName;
        iconNode.className = "SBIconView";
        std::string bundle = app.bundleID;
        // The ID is copied because `app` refers into `all`, which is destroyed when this function
        // returns.
        iconNode.tap = [&s, bundle] {
            s.log("", "Opening " + bundle + " from the home screen");
            s.open(bundle);
        };
        // The frame is copied at this moment, so it must be set before this line. It tells the
        // quick actions which icon they belong to.
        iconNode.longPress = [&s, bundle, frame = iconNode.frame] {
            s.overlays.quickActionsFor = bundle;
            s.overlays.quickActionsAnchor = frame;
            s.changed();
        };
        iconNode.paint = [app, pressed, icon](QPainter& painter, const PhoneNode& self) {
            QRectF square(self.frame.x, self.frame.y, icon, icon);
            // A drop shadow lifts the icon off the wallpaper.
            QPainterPath shadow;
            // Shadow, picture and pressed dimming share the same square, and shadow and dimming
            // the same corner radius, 13.95 points, so their edges match.
            shadow.addRoundedRect(square.translated(0, 1.5), icon * 0.225, icon * 0.225);
            painter.fillPath(shadow, QColor(0, 0, 0, 40));
            phoneDrawIcon(painter, square, app.bundleID, app.displayName);
            if (pressed) {
                QPainterPath dim;
                dim.addRoundedRect(square, icon * 0.225, icon * 0.225);
                painter.fillPath(dim, QColor(0, 0, 0, 90));
            }
            // The label is 90 points wide, 14 more than the icon on either side, and ends exactly
            // at the frame's bottom: 62 + 4 + 18 = 84.
            QRectF labelRect(self.frame.x - 14, self.frame.y + icon + 4, icon + 28, 18);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            font.setWeight(QFont::Medium);
            // The name is drawn twice, first dark and 0.8 points lower, so that the white text
            // stands out on the bright wallpaper.
            phoneDrawText(painter, labelRect.translated(0, 0.8), phoneQString(app.displayName), font,
                          QColor(0, 0, 0, 90), Qt::AlignHCenter | Qt::AlignVCenter);
            phoneDrawText(painter, labelRect, phoneQString(app.displayName), font, Qt::white,
                          Qt::AlignHCenter | Qt::AlignVCenter);
        };
        grid.add(std::move(iconNode));
    }
    home.add(std::move(grid));

    // The search pill above the home indicator.
    if (!wide) {
        // The pill ends 44 points above the bottom edge, 31 clear of the indicator, which starts
        // at 13.
        PhoneNode search = phoneGroup("home.search", {bounds.width / 2 - 44, bounds.height - 74, 88, 30});
        search.paint = [](QPainter& painter, const PhoneNode& self) {
            QPainterPath pill;
            pill.addRoundedRect(phoneQRect(self.frame), 15, 15);
            painter.fillPath(pill, QColor(255, 255, 255, 70));
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(13);
            font.setWeight(QFont::Medium);
            QRectF rect = phoneQRect(self.frame);
            painter.setPen(QPen(Qt::white, 1.6));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(rect.x() + 18, rect.center().y() - 1), 4.5, 4.5);
            // The handle starts 3.2 right of and 3.2 below the lens centre, about 4.5 away and so
            // on its rim. It ends at 24, clear of the text that starts at 30.
            painter.drawLine(QPointF(rect.x() + 21.2, rect.center().y() + 2.2),
                             QPointF(rect.x() + 24, rect.center().y() + 5));
            phoneDrawText(painter, rect.adjusted(30, 0, -8, 0), QStringLiteral("Search"), font, Qt::white);
        };
        home.add(std::move(search));
    }
    home.add(phoneHomeIndicator(s, bounds, true));
    return home;
}

} // namespace obrisk::testbed
