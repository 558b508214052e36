/*
 * Builds the browser page from one value, the stored URL. The host cut out of it is drawn in the
 * address pill and the heading, while the full URL goes into the pill's accessibility value and
 * the body text. No page is loaded, and no node made here has a tap handler.
 */
#include "PhoneScreens.h"

#include "PhoneControls.h"

#include <QPainterPath>

namespace obrisk::testbed {

PhoneNode phoneSafariScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneRect bounds = s.bounds();
    double inset = phoneSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("safari", content);
    std::string host = s.contents.safariURL;
    if (auto scheme = host.find("://"); scheme != std::string::npos) {
        host = host.substr(scheme + 3);
    }
    // With no slash left, find returns npos and substr keeps the whole string.
    host = host.substr(0, host.find('/'));
    PhoneNode address = phoneGroup("safari.address", {inset, content.y + 6, width, 40});
    address.accessible = true;
    address.automation = PhoneRole::textField;
    address.className = "UITextField";
    address.label = "Address";
    address.value = s.contents.safariURL;
    address.identifier = "URL";
    address.paint = [look, host](QPainter& painter, const PhoneNode& self) {
        QPainterPath pill;
        pill.addRoundedRect(phoneQRect(self.frame), 12, 12);
        painter.fillPath(pill, look.dark ? QColor(44, 44, 46) : QColor(235, 235, 240));
        phoneDrawText(painter, phoneQRect(self.frame), phoneQString(host), look.font(16, QFont::Medium),
                      look.text(), Qt::AlignCenter);
    };
    screen.add(std::move(address));
    double y = content.y + 70;
    // When a slash follows the scheme directly the host is empty, so the heading falls back to the
    // full URL.
    PhoneNode heading =
        phoneText("safari.heading", {inset, y, width, 40}, host.empty() ? s.contents.safariURL : host);
    heading.traits |= PhoneTrait::header;
    heading.paint = phoneTextPaint(look.font(28, QFont::Bold), look.text());
    screen.add(std::move(heading));
    y += 52;
    PhoneNode body =
        phoneText("safari.body", {inset, y, width, 120}, "You opened " + s.contents.safariURL + ".");
    body.paint = phoneWrappedPaint(look.font(17), look.text());
    screen.add(std::move(body));
    return screen;
}

} // namespace obrisk::testbed
