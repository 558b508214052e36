/*
 * Stacks the page from top to bottom with a running y: title, item row, help row, note and pay
 * button, each step covering a row's height and the gap after it. The page's own buttons only
 * write to the log; none of them changes the contents or calls changed. What a node says and what
 * it paints are set separately, which lets the two differ on purpose.
 */
#include "PhoneScreens.h"

#include "PhoneApps.h"
#include "PhoneControls.h"

#include <QPainterPath>

namespace obrisk::testbed {

// A checkout page with the faults a person testing accessibility would flag, drawn as the element
// tree says, so an audit can be checked against the picture: a remove button that shows a cross
// and says nothing, a help button 30 points square, and a note in grey on grey.
PhoneNode phoneCheckoutScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneRect bounds = s.bounds();
    // The margin is the side inset plus 16. The large title is given its frame without those 16
    // points, hence `inset - 16` and `width + 32` below.
    double inset = phoneSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("checkout", content);
    double y = content.y + phoneNavHeight;
    screen.add(phoneLargeTitle("checkout.title", inset - 16, y - 8, width + 32, "Checkout", look));
    y += phoneLargeTitleHeight + 4;

    // Stops 60 points short of the right margin: 48 for the remove button and 12 of space.
    PhoneNode item = phoneText("checkout.item", {inset, y, width - 60, 44}, "Blue Kettle, $42.00");
    item.paint = phoneTextPaint(look.font(17), look.text());
    screen.add(std::move(item));
    // Starts 2 points above the row, so that its 48 points are centred on the item's 44.
    PhoneNode remove = phoneButton("checkout.remove", {inset + width - 48, y - 2, 48, 48}, "", [&s] {
        s.log(PhoneApps::checkout, "Removed the kettle from the basket");
    });
    // Leaves the node with no label at all; the empty string passed in would still count as a
    // label that is present.
    remove.label.reset();
    remove.identifier = "remove";
    bool removing = s.touch.pressedKey == "checkout.remove";
    remove.paint = [look, removing](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QPointF centre = rect.center();
        double arm = 8;
        // Saving and restoring keeps the pen and the antialiasing hint from carrying over to nodes
        // painted later with the same painter.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(removing ? look.tint().darker(125) : look.secondaryText(), 2.5, Qt::SolidLine,
                            Qt::RoundCap));
        // Each stroke runs 8 points either way from the centre, so the cross spans 16 points of
        // the 48 point button.
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        painter.restore();
    };
    screen.add(std::move(remove));
    y += 60;

    PhoneNode help = phoneButton("checkout.help", {inset, y, 30, 30}, "Help",
                                 [&s] { s.log(PhoneApps::checkout, "Help asked for"); });
    help.identifier = "help";
    help.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's current pen would outline the circle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.tint());
        painter.drawEllipse(rect);
        painter.restore();
        phoneDrawText(painter, rect, QStringLiteral("?"), look.font(17, QFont::Bold), Qt::white,
                      Qt::AlignCenter);
    };
    screen.add(std::move(help));
    // Starts after the help button's 30 points and a 12 point gap.
    PhoneNode delivery =
        phoneText("checkout.delivery", {inset + 42, y, width - 42, 30}, "Delivery in 2 days");
    delivery.paint = phoneTextPaint(look.font(17), look.text());
    screen.add(std::move(delivery));
    y += 46;

    PhoneNode note = phoneText("checkout.note", {inset, y, width, 34}, "Promo codes apply at the till");
    // Both greys are fixed instead of coming from the style, so the contrast stays the same in
    // light and dark.
    note.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        painter.fillRect(rect, QColor(0xB4, 0xB4, 0xB4));
        phoneDrawText(painter, rect.adjusted(10, 0, -10, 0), phoneQString(*self.label), look.font(15),
                      QColor(0x8E, 0x8E, 0x8E), Qt::AlignLeft | Qt::AlignVCenter);
    };
    screen.add(std::move(note));
    y += 50;

    screen.add(phoneFilledButton("checkout.pay", {inset, y, width, 52}, "Pay $42.00", look.tint(),
                                 s.touch.pressedKey == "checkout.pay", look,
                                 [&s] { s.log(PhoneApps::checkout, "Paid $42.00"); }));
    screen.add(phoneNavigationBar(s, bounds, "", ""));
    return screen;
}

} // namespace obrisk::testbed
