/*
 * Draws three pages from one function, chosen by the current page name: a list of 200 items, the
 * basket, and the details of one item. Tapping a row pushes a page name that carries the item's
 * number, and the details page parses it back. Colour, category and price are all computed from
 * that number, so no item data is stored. The basket in the shared contents links the pages: the
 * details page changes it, and all three read it when they are built.
 */
#include "PhoneScreens.h"

#include "PhoneControls.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>

namespace obrisk::testbed {

namespace {

// Steps the hue by 47 degrees an item, so neighbours look clearly different: item 1 gives 47 and
// item 8 gives 376 % 360 = 16. As 47 and 360 share no factor, a hue comes round again only after
// 360 items.
QColor itemColour(int item) {
    return QColor::fromHsv((item * 47) % 360, 140, 225);
}

std::string priceText(int item) {
    int cents = 199 + (item * 137) % 4800;
    return "€" + std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
           std::to_string(cents % 100);
}

// The item must not be negative, or the remainder would index before the array. Item 1 is Garden,
// and item 7 wraps round to Kitchen.
const char* itemCategory(int item) {
    static const char* categories[] = {"Kitchen", "Garden", "Books", "Toys", "Music", "Travel", "Office"};
    return categories[item % 7];
}

} // namespace

PhoneNode phoneCatalogueScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneRect bounds = s.bounds();
    double inset = phoneSideInset(bounds);
    std::string current = s.apps.page();
    PhoneNode screen = phoneGroup("catalogue", content);
    PhoneRect below{content.x, content.y + phoneNavHeight, content.width, content.height - phoneNavHeight};
    if (current == "root") {
        constexpr int count = 200;
        double rowHeight = 64;
        double height = phoneLargeTitleHeight + count * rowHeight + 20;
        // `top` is where the content starts once scrolled, so the frames made here share their
        // coordinates with `below` and the test for being in view can compare the two directly.
        PhoneNode list = phoneScroller(s, "catalogue.list", below, height, [&](PhoneNode& into, double top) {
            into.add(
                phoneLargeTitle("catalogue.title", inset, top, content.width - 2 * inset, "Catalogue", look));
            double first = top + phoneLargeTitleHeight;
            PhoneNode table =
                phoneGroup("catalogue.table", {inset, first, content.width - 2 * inset, count * rowHeight});
            table.accessible = true;
            table.automation = PhoneRole::table;
            table.className = "UITableView";
            table.identifier = "catalogue.table";
            for (int i = 1; i <= count; ++i) {
                // Items count from 1, so row 1 starts right at `first` and row 3 starts 128 points
                // lower.
                double y = first + (i - 1) * rowHeight;
                // Every row is in the element tree; only those in view are drawn.
                bool visible = y + rowHeight >= below.y && y <= below.y + below.height;
                std::string key = "catalogue.row." + std::to_string(i);
                bool pressed = s.touch.pressedKey == key;
                bool inBasket = s.contents.basket.contains(i);
                PhoneNode row = phoneGroup(key, {inset, y, content.width - 2 * inset, rowHeight});
                row.accessible = true;
                row.automation = PhoneRole::cell;
                row.traits = PhoneTrait::button;
                row.className = "UITableViewCell";
                row.identifier = key;
                row.selected = inBasket;
                // The number is captured by value, as the loop variable is gone by the time of a
                // tap. The prefix must stay five characters long, because the details page cuts it
                // off with substr(5).
                row.tap = [&s, i] { s.push("item:" + std::to_string(i)); };
                // Whether the row is in view is settled when the tree is built, not when it is
                // painted, so a row scrolled into view is drawn only after a rebuild.
                row.paint = [look, pressed, i, visible](QPainter& painter, const PhoneNode& self) {
                    if (!visible) {
                        return;
                    }
                    QRectF rect = phoneQRect(self.frame);
                    // A row at rest is the page's own plain background, already drawn beneath it.
                    if (pressed) {
                        painter.fillRect(rect, look.cellPressed());
                    }
                    QRectF thumb(rect.x() + 16, rect.y() + 10, 44, 44);
                    QPainterPath path;
                    path.addRoundedRect(thumb, 10, 10);
                    QLinearGradient gradient(thumb.topLeft(), thumb.bottomRight());
                    gradient.setColorAt(0, itemColour(i).lighter(115));
                    gradient.setColorAt(1, itemColour(i).darker(115));
                    painter.fillPath(path, gradient);
                    QFont number = look.fixedFont(15, QFont::Bold);
                    phoneDrawText(painter, thumb, QString::number(i), number, Qt::white, Qt::AlignCenter);
                    // The separator starts level with the text, not the picture: 16 before the
                    // thumbnail, 44 for it and 16 after make the 76 that the title and detail use
                    // too.
                    painter.fillRect(QRectF(rect.x() + 76, rect.bottom() - 0.5, rect.width() - 76, 0.5),
                                     look.separator());
                    phoneDrawChevron(painter, QPointF(rect.right() - 20, rect.center().y()), 12,
                                     look.secondaryText());
                };
                PhoneNode title =
                    phoneText(key + ".title", {inset + 76, y + 10, content.width - 2 * inset - 120, 24},
                              "Item " + std::to_string(i));
                // Only the paint function depends on being in view. The node is added either way,
                // so its text stays in the element tree.
                if (visible) {
                    title.paint = phoneTextPaint(look.font(17), look.text());
                }
                row.add(std::move(title));
                PhoneNode detail = phoneText(
                    key + ".detail", {inset + 76, y + 34, content.width - 2 * inset - 120, 20},
                    std::string(itemCategory(i)) + " · " + priceText(i) + (inBasket ? " · In Basket" : ""));
                if (visible) {
                    detail.paint = phoneTextPaint(look.font(13), look.secondaryText());
                }
                row.add(std::move(detail));
                table.add(std::move(row));
            }
            into.add(std::move(table));
        });
        screen.add(std::move(list));
        PhoneNode bar = phoneNavigationBar(s, bounds, "", "");
        // The small title in the bar takes over when the large one has nearly scrolled away, 8
        // points before its full height has gone.
        if (s.apps.scrolledPast("catalogue.list", phoneLargeTitleHeight - 8)) {
            phoneInlineTitle(bar, bounds, "Catalogue", look);
        }
        // Added after the list, so it is drawn later and lies on top wherever the two meet.
        screen.add(std::move(bar));
        return screen;
    }
    if (current == "basket") {
        double y = below.y + 12;
        PhoneNode heading = phoneText("catalogue.basket.title",
                                      {inset + 16, y, content.width - 2 * inset - 32, 40}, "Basket");
        // Adds to the traits phoneText may have set instead of replacing them.
        heading.traits |= PhoneTrait::header;
        heading.paint = phoneTextPaint(look.font(28, QFont::Bold), look.text());
        screen.add(std::move(heading));
        y += 52;
        if (s.contents.basket.empty()) {
            PhoneNode empty =
                phoneText("catalogue.basket.empty", {inset + 16, y, content.width - 2 * inset - 32, 30},
                          "Your s.contents.basket is empty.");
            empty.paint = phoneTextPaint(look.font(17), look.secondaryText());
            screen.add(std::move(empty));
        }
        // An empty basket gives no lines here, which is why the message above can leave y where it
        // is.
        for (int item : s.contents.basket) {
            PhoneNode line = phoneText("catalogue.basket." + std::to_string(item),
                                       {inset + 16, y, content.width - 2 * inset - 32, 32},
                                       "Item " + std::to_string(item) + " — " + priceText(item));
            line.paint = phoneTextPaint(look.font(17), look.text());
            screen.add(std::move(line));
            y += 36;
        }
        screen.add(phoneNavigationBar(s, bounds, "Basket", "Catalogue"));
        return screen;
    }
    // One item's page: the picture above the details, or beside them in landscape.
    int item = std::atoi(current.substr(5).c_str());
    bool wide = bounds.width > bounds.height;
    double left = inset + 16;
    double y = below.y + 16;
    double full = content.width - 2 * inset - 32;
    // In landscape the picture takes 42% of the width and the height less 16 points at either end.
    // In portrait it takes the full width and the smaller of 200 points and 40% of the height: 600
    // points of room give 200, and 400 give 160.
    double pictureWidth = wide ? full * 0.42 : full;
    double pictureHeight = wide ? below.height - 32 : std::min(200.0, below.height * 0.4);
    PhoneNode picture;
    picture.key = "catalogue.item.picture";
    picture.frame = {left, y, pictureWidth, pictureHeight};
    picture.accessible = true;
    picture.automation = PhoneRole::image;
    picture.traits = PhoneTrait::image;
    picture.label = "Picture of Item " + std::to_string(item);
    picture.paint = [item, look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        gradient.setColorAt(0, itemColour(item).lighter(120));
        gradient.setColorAt(1, itemColour(item).darker(120));
        QPainterPath path;
        path.addRoundedRect(rect, 16, 16);
        painter.fillPath(path, gradient);
        phoneDrawText(painter, rect, QString::number(item), look.fixedFont(64, QFont::Bold),
                      QColor(255, 255, 255, 230), Qt::AlignCenter);
    };
    screen.add(std::move(picture));
    // Beside the picture the text starts after a 24 point gap and goes back up to the picture's
    // top; in portrait it starts 16 points beneath the picture.
    double x = wide ? left + pictureWidth + 24 : left;
    double width = wide ? full - pictureWidth - 24 : full;
    y = wide ? below.y + 16 : y + pictureHeight + 16;
    PhoneNode name = phoneText("catalogue.item.name", {x, y, width, 36}, "Item " + std::to_string(item));
    name.traits |= PhoneTrait::header;
    name.paint = phoneTextPaint(look.font(26, QFont::Bold), look.text());
    screen.add(std::move(name));
    y += 40;
    PhoneNode price = phoneText("catalogue.item.price", {x, y, width, 24},
                                std::string(itemCategory(item)) + " · " + priceText(item));
    price.paint = phoneTextPaint(look.font(17), look.secondaryText());
    screen.add(std::move(price));
    y += 32;
    bool inBasket = s.contents.basket.contains(item);
    bool pressed = s.touch.pressedKey == "catalogue.item.add";
    // One button both adds and removes. The tap looks in the basket again instead of using
    // `inBasket`, which holds what was true when the tree was built. Only adding is logged.
    PhoneNode add = phoneButton(
        "catalogue.item.add", {x, y, width, 50}, inBasket ? "In Basket" : "Add to Basket", [&s, item] {
            if (s.contents.basket.contains(item)) {
                s.contents.basket.erase(item);
            } else {
                s.contents.basket.insert(item);
                s.log(PhoneApps::catalogue, "Added Item " + std::to_string(item) + " to the basket");
            }
            s.changed();
        });
    add.identifier = "catalogue.item.add";
    add.selected = inBasket;
    // The caption is drawn from the node's own label, so the words seen and the words read out
    // cannot drift apart. The label must stay set, as it is dereferenced here.
    add.paint = [look, inBasket, pressed](QPainter& painter, const PhoneNode& self) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(self.frame), 12, 12);
        QColor fill = inBasket ? look.green() : look.tint();
        painter.fillPath(path, pressed ? fill.darker(125) : fill);
        phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                      look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
    };
    screen.add(std::move(add));
    screen.add(phoneNavigationBar(s, bounds, "Item " + std::to_string(item), "Catalogue"));
    return screen;
}

} // namespace obrisk::testbed
