#include "PhoneChrome.h"

#include "PhoneControls.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>

namespace obrisk::testbed {

PhoneNode phoneAlertNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    PhoneNode overlay = phoneGroup("alert.overlay", bounds);
    overlay.system = true;
    overlay.paint = phoneFillPaint(QColor(0, 0, 0, 90));
    overlay.tap = [] {}; // the s.overlays.alert waits for one of its buttons
    const PhoneAlert& shown = *s.overlays.alert;
    double width = 270;
    QFont titleFont = look.font(17, QFont::DemiBold);
    QFont messageFont = look.font(13);
    QFontMetricsF titleMetrics(titleFont);
    QFontMetricsF messageMetrics(messageFont);
    double textWidth = width - 32;
    double titleHeight = titleMetrics
                             .boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap | Qt::AlignHCenter,
                                           phoneQString(shown.title))
                             .height();
    double messageHeight = shown.message.empty() ? 0
                                                 : messageMetrics
                                                       .boundingRect(QRectF(0, 0, textWidth, 1000),
                                                                     Qt::TextWordWrap | Qt::AlignHCenter,
                                                                     phoneQString(shown.message))
                                                       .height();
    bool stacked = shown.buttons.size() > 2;
    double buttonsHeight = stacked ? 44.0 * static_cast<double>(shown.buttons.size()) : 44;
    double height = 20 + titleHeight + (messageHeight > 0 ? 4 + messageHeight : 0) + 20 + buttonsHeight;
    PhoneRect box{bounds.width / 2 - width / 2, bounds.height / 2 - height / 2, width, height};

    PhoneNode node = phoneGroup("alert", box);
    node.accessible = true;
    node.automation = PhoneRole::alert;
    node.className = "_UIAlertControllerView";
    node.label = shown.title;
    node.identifier = shown.title;
    node.paint = [look](QPainter& painter, const PhoneNode& self) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(self.frame), 14, 14);
        painter.fillPath(path, look.dark ? QColor(44, 44, 46, 250) : QColor(242, 242, 242, 250));
    };
    double y = box.y + 20;
    PhoneNode title = phoneText("alert.title", {box.x + 16, y, textWidth, titleHeight}, shown.title);
    title.paint = phoneWrappedPaint(titleFont, look.text(), Qt::AlignHCenter | Qt::AlignTop);
    node.add(std::move(title));
    y += titleHeight;
    if (messageHeight > 0) {
        y += 4;
        PhoneNode message =
            phoneText("alert.message", {box.x + 16, y, textWidth, messageHeight}, shown.message);
        message.paint = phoneWrappedPaint(messageFont, look.text(), Qt::AlignHCenter | Qt::AlignTop);
        node.add(std::move(message));
        y += messageHeight;
    }
    y += 20;
    for (std::size_t i = 0; i < shown.buttons.size(); ++i) {
        const PhoneAlertButton& button = shown.buttons[i];
        PhoneRect frame = stacked ? PhoneRect{box.x, y + 44.0 * static_cast<double>(i), width, 44}
                                  : PhoneRect{box.x + static_cast<double>(i) * width /
                                                          static_cast<double>(shown.buttons.size()),
                                              y, width / static_cast<double>(shown.buttons.size()), 44};
        std::string key = "alert.button." + std::to_string(i);
        bool pressed = s.touch.pressedKey == key;
        auto action = button.action;
        PhoneNode node2 = phoneButton(key, frame, button.title, [&s, action] {
            s.overlays.alert.reset();
            s.changed();
            if (action) {
                action();
            }
        });
        node2.identifier = button.title;
        bool first = i == 0;
        node2.paint = [look, pressed, button, stacked, first](QPainter& painter, const PhoneNode& self) {
            QRectF rect = phoneQRect(self.frame);
            if (pressed) {
                painter.fillRect(rect, look.dark ? QColor(70, 70, 72) : QColor(215, 215, 215));
            }
            painter.fillRect(QRectF(rect.x(), rect.y(), rect.width(), 0.5), look.separator());
            if (!stacked && !first) {
                painter.fillRect(QRectF(rect.x(), rect.y(), 0.5, rect.height()), look.separator());
            }
            QColor colour = button.destructive ? look.red() : look.tint();
            phoneDrawText(painter, rect, phoneQString(button.title),
                          look.font(17, button.preferred ? QFont::DemiBold : QFont::Normal), colour,
                          Qt::AlignCenter);
        };
        node.add(std::move(node2));
    }
    overlay.add(std::move(node));
    return overlay;
}

PhoneNode phoneBannerNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    const PhoneNotification& shown = s.overlays.banners.back().notification;
    auto appInfo = s.apps.find(shown.bundleID);
    std::string appName = appInfo                 ? appInfo->displayName
                          : shown.appName.empty() ? shown.bundleID
                                                  : shown.appName;
    double width = std::min(bounds.width - 16, 420.0);
    PhoneRect frame{bounds.width / 2 - width / 2, phoneStatusHeight(bounds) - 4, width, 76};
    std::string text =
        shown.title.empty() ? shown.body : shown.title + (shown.body.empty() ? "" : ", " + shown.body);
    std::string bundle = shown.bundleID;
    PhoneNode banner = phoneButton("banner", frame, text, [&s, bundle] {
        s.overlays.banners.clear();
        if (s.apps.find(bundle)) {
            s.open(bundle);
        }
        s.changed();
    });
    banner.system = true;
    banner.className = "NCNotificationShortLookView";
    banner.paint = [look, shown, appName](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QPainterPath path;
        path.addRoundedRect(rect, 20, 20);
        // Opaque, a shade off the page behind it, with a soft shadow and a hairline edge, so the
        // banner stands clear of an app's own white or black page.
        painter.fillPath(path.translated(0, 3), QColor(0, 0, 0, look.dark ? 90 : 40));
        painter.fillPath(path, look.dark ? QColor(44, 44, 48) : QColor(240, 240, 244));
        painter.setPen(QPen(look.dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 22), 0.5));
        painter.drawPath(path);
        phoneDrawIcon(painter, QRectF(rect.x() + 12, rect.y() + 16, 38, 38), shown.bundleID, appName);
        QRectF textRect = rect.adjusted(62, 10, -14, -10);
        phoneDrawText(painter, QRectF(textRect.x(), textRect.y(), textRect.width(), 18),
                      phoneQString(shown.title.empty() ? appName : shown.title),
                      look.fixedFont(15, QFont::DemiBold), look.text());
        painter.setFont(look.fixedFont(14));
        painter.setPen(look.text());
        painter.drawText(
            QRectF(textRect.x(), textRect.y() + 20, textRect.width(), textRect.height() - 20),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
            phoneQString(shown.subtitle.empty() ? shown.body : shown.subtitle + " — " + shown.body));
    };
    return banner;
}

PhoneNode phoneNotificationCenterNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    PhoneNode sheet = phoneGroup("notificationCenter", bounds);
    sheet.system = true;
    sheet.tap = [] {};
    sheet.paint = [](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, QColor(30, 32, 48, 245));
        gradient.setColorAt(1, QColor(12, 12, 20, 250));
        painter.fillRect(rect, gradient);
    };
    double inset = phoneSideInset(bounds) + 12;
    double y = phoneStatusHeight(bounds) + 12;
    PhoneNode heading = phoneText("notificationCenter.title", {inset + 4, y, bounds.width - 2 * inset, 40},
                                  "Notification Centre");
    heading.traits |= PhoneTrait::header;
    heading.paint = phoneTextPaint(look.fixedFont(28, QFont::Bold), Qt::white);
    sheet.add(std::move(heading));
    y += 56;
    if (s.overlays.notificationCenterItems.empty()) {
        PhoneNode none = phoneText("notificationCenter.none", {inset, y + 40, bounds.width - 2 * inset, 30},
                                   "No Older Notifications");
        none.paint = phoneTextPaint(look.fixedFont(16), QColor(255, 255, 255, 160), Qt::AlignCenter);
        sheet.add(std::move(none));
    }
    for (std::size_t i = 0; i < s.overlays.notificationCenterItems.size() && y < bounds.height - 90; ++i) {
        const PhoneNotification& item = s.overlays.notificationCenterItems[i];
        auto appInfo = s.apps.find(item.bundleID);
        std::string appName = appInfo                ? appInfo->displayName
                              : item.appName.empty() ? item.bundleID
                                                     : item.appName;
        std::string bundle = item.bundleID;
        PhoneNode card = phoneButton(
            "notificationCenter.item." + std::to_string(i), {inset, y, bounds.width - 2 * inset, 72},
            item.title.empty() ? item.body : item.title + ", " + item.body, [&s, bundle] {
                s.overlays.notificationCenter = false;
                if (s.apps.find(bundle)) {
                    s.open(bundle);
                }
                s.changed();
            });
        card.paint = [item, appName](QPainter& painter, const PhoneNode& self) {
            QRectF rect = phoneQRect(self.frame);
            QPainterPath path;
            path.addRoundedRect(rect, 18, 18);
            painter.fillPath(path, QColor(255, 255, 255, 38));
            phoneDrawIcon(painter, QRectF(rect.x() + 12, rect.y() + 15, 38, 38), item.bundleID, appName);
            QFont title(QStringLiteral("DejaVu Sans"));
            title.setPixelSize(15);
            title.setWeight(QFont::DemiBold);
            phoneDrawText(painter, QRectF(rect.x() + 62, rect.y() + 12, rect.width() - 74, 20),
                          phoneQString(item.title.empty() ? appName : item.title), title, Qt::white);
            QFont body(QStringLiteral("DejaVu Sans"));
            body.setPixelSize(14);
            phoneDrawText(painter, QRectF(rect.x() + 62, rect.y() + 36, rect.width() - 74, 20),
                          phoneQString(item.body), body, QColor(255, 255, 255, 210));
        };
        sheet.add(std::move(card));
        y += 84;
    }
    return sheet;
}

PhoneNode phoneSwitcherNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    PhoneNode deck = phoneGroup("switcher", bounds);
    deck.system = true;
    deck.covers = true;
    deck.tap = [&s] {
        s.overlays.switcher = false;
        s.changed();
    };
    deck.paint = phoneFillPaint(QColor(20, 20, 26, 235));
    double cardWidth = bounds.width * 0.62;
    double cardHeight = bounds.height * 0.6;
    double left = bounds.width / 2 - cardWidth / 2;
    double top = bounds.height / 2 - cardHeight / 2 + 10;
    if (s.apps.recents.empty()) {
        PhoneNode none =
            phoneText("switcher.none", {0, bounds.height / 2 - 15, bounds.width, 30}, "No recent items");
        none.paint =
            phoneTextPaint(look.fixedFont(20, QFont::Medium), QColor(255, 255, 255, 190), Qt::AlignCenter);
        deck.add(std::move(none));
    }
    for (std::size_t i = 0; i < s.apps.recents.size(); ++i) {
        std::string bundle = s.apps.recents[i];
        auto appInfo = s.apps.find(bundle);
        if (!appInfo) {
            continue;
        }
        double x = left + static_cast<double>(i) * (cardWidth + 16);
        if (x > bounds.width) {
            break;
        }
        PhoneNode card = phoneButton("switcher.card." + bundle, {x, top, cardWidth, cardHeight},
                                     appInfo->displayName, [&s, bundle] { s.open(bundle); });
        card.paint = [look, bundle, name = appInfo->displayName](QPainter& painter, const PhoneNode& self) {
            QRectF rect = phoneQRect(self.frame);
            QPainterPath path;
            path.addRoundedRect(rect, 24, 24);
            painter.fillPath(path, look.dark ? QColor(28, 28, 30) : QColor(242, 242, 247));
            phoneDrawIcon(painter, QRectF(rect.x(), rect.y() - 44, 32, 32), bundle, name);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(15);
            font.setWeight(QFont::DemiBold);
            phoneDrawText(painter, QRectF(rect.x() + 40, rect.y() - 44, rect.width() - 40, 32),
                          phoneQString(name), font, Qt::white);
            QFont big(QStringLiteral("DejaVu Sans"));
            big.setPixelSize(26);
            big.setWeight(QFont::Bold);
            phoneDrawText(painter, rect, phoneQString(name), big, look.text(), Qt::AlignCenter);
        };
        deck.add(std::move(card));
    }
    return deck;
}

PhoneNode phoneQuickActionsNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    PhoneNode overlay = phoneGroup("quickActions.overlay", bounds);
    overlay.system = true;
    overlay.tap = [&s] {
        s.overlays.quickActionsFor.reset();
        s.changed();
    };
    overlay.paint = phoneFillPaint(QColor(0, 0, 0, 70));
    auto appInfo = s.apps.find(*s.overlays.quickActionsFor);
    std::vector<PhoneShortcut> shortcuts = appInfo ? appInfo->shortcuts : std::vector<PhoneShortcut>{};
    double width = 250;
    double rowHeight = 48;
    double height = std::max<double>(1, static_cast<double>(shortcuts.size())) * rowHeight;
    double x = std::clamp(s.overlays.quickActionsAnchor.x, 12.0, bounds.width - width - 12);
    double y = s.overlays.quickActionsAnchor.y + s.overlays.quickActionsAnchor.height + 8;
    if (y + height > bounds.height - 40) {
        y = s.overlays.quickActionsAnchor.y - height - 8;
    }
    PhoneNode menu = phoneGroup("quickActions", {x, y, width, height});
    menu.accessible = true;
    menu.automation = PhoneRole::group;
    menu.label = "Quick Actions";
    menu.paint = phoneRoundedPaint(look.dark ? QColor(44, 44, 46, 250) : QColor(250, 250, 250, 250), 14);
    if (shortcuts.empty()) {
        PhoneNode none =
            phoneText("quickActions.none", {x + 16, y, width - 32, rowHeight}, "No Quick Actions");
        none.paint = phoneTextPaint(look.font(16), look.secondaryText());
        menu.add(std::move(none));
    }
    std::string bundle = *s.overlays.quickActionsFor;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const PhoneShortcut& shortcut = shortcuts[i];
        std::string key = "quickActions." + std::to_string(i);
        bool pressed = s.touch.pressedKey == key;
        bool last = i + 1 == shortcuts.size();
        std::string type = shortcut.type;
        PhoneNode row = phoneButton(key, {x, y + static_cast<double>(i) * rowHeight, width, rowHeight},
                                    shortcut.title, [&s, bundle, type] {
                                        s.overlays.quickActionsFor.reset();
                                        s.runShortcut(bundle, type);
                                    });
        row.identifier = shortcut.type;
        row.paint = [look, pressed, last, shortcut](QPainter& painter, const PhoneNode& self) {
            QRectF rect = phoneQRect(self.frame);
            if (pressed) {
                painter.fillRect(rect, look.cellPressed());
            }
            if (!last) {
                painter.fillRect(QRectF(rect.x(), rect.bottom() - 0.5, rect.width(), 0.5), look.separator());
            }
            phoneDrawText(painter, rect.adjusted(16, shortcut.subtitle.empty() ? 0 : -10, -16, 0),
                          phoneQString(shortcut.title), look.font(16), look.text());
            if (!shortcut.subtitle.empty()) {
                phoneDrawText(painter, rect.adjusted(16, 22, -16, 0), phoneQString(shortcut.subtitle),
                              look.font(12), look.secondaryText());
            }
        };
        menu.add(std::move(row));
    }
    overlay.add(std::move(menu));
    return overlay;
}

} // namespace obrisk::testbed
