/*
 * Turns the phone's state into a tree of `PhoneNode` elements that carry both what automation
 * reads (roles, labels, identifiers) and how they are painted and tapped. `build()` is the entry:
 * it picks the front app's screen or the home screen, then adds the status bar and whatever
 * overlays are showing. Screens compute frames in screen coordinates and hand them to shared row,
 * bar, field and scroller builders. Paint closures hold copies of the state they show, so a change
 * becomes visible once the tree is built again; tap closures hold `this` and act on the live
 * state.
 */
#include "PhoneImpl.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace obrisk::testbed {

namespace {

using PhonePaint = std::function<void(QPainter&, const PhoneNode&)>;

// Screens that have a navigation bar start their content this far below `content.y`.
// `navigationBar` places itself at the status bar's height, which is also where `appScreen` starts
// the content, so one constant keeps the two edges together.
constexpr double phoneNavHeight = 44;
constexpr double phoneRowHeight = 48;
constexpr double phoneLargeTitle = 56;

// Orientation is decided by comparing width with height, here and in the other layout helpers, so
// a square screen counts as portrait. `appScreen` uses this value for the top of the content and
// `navigationBar` for its own top; they have to agree or the bar and the content drift apart.
double screenStatusHeight(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 28 : 54;
}

// `appScreen` takes the larger of this and the keyboard height rather than their sum, since the
// keyboard reaches over the same strip at the bottom.
double screenSafeBottom(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 21 : 34;
}

// Zero in portrait, so callers add their own margin on top: most screens use this plus 16, giving
// 16 in portrait and 60 in landscape.
double screenSideInset(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 44 : 0;
}

PhonePaint fillPaint(QColor colour) {
    // The frame is read from the node at paint time and not captured, so the fill follows the node
    // it is attached to.
    return [colour](QPainter& painter, const PhoneNode& node) {
        painter.fillRect(phoneQRect(node.frame), colour);
    };
}

PhonePaint roundedPaint(QColor colour, double radius) {
    return [colour, radius](QPainter& painter, const PhoneNode& node) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(node.frame), radius, radius);
        painter.fillPath(path, colour);
    };
}

PhonePaint textPaint(QFont font, QColor colour, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    // `value_or` makes a node without a label draw an empty string. Paint functions that use
    // `*self.label` instead depend on the label having been set when the node was made.
    return [font, colour, alignment](QPainter& painter, const PhoneNode& node) {
        phoneDrawText(painter, phoneQRect(node.frame), phoneQString(node.label.value_or("")), font, colour,
                      alignment);
    };
}

// Text wrapped over several lines inside the node's frame.
PhonePaint wrappedPaint(QFont font, QColor colour, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    // Draws through QPainter directly because the text must wrap: `Qt::TextWordWrap` is combined
    // with the alignment in the int flags that this `drawText` overload takes. The text is laid
    // out again at paint time, so a caller that sizes the frame from a measurement has to measure
    // with the same font, width and flags, as `alertNode` does.
    return [font, colour, alignment](QPainter& painter, const PhoneNode& node) {
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(phoneQRect(node.frame), static_cast<int>(alignment) | Qt::TextWordWrap,
                         phoneQString(node.label.value_or("")));
    };
}

// `at` is the middle of the shape and `size` its height; the width is half of that. With size 12
// the line runs from (-3, -6) through the tip at (3, 0) to (-3, 6), drawn with a pen 2.64 wide.
// Callers must leave room for the pen on top of these offsets.
void drawChevron(QPainter& painter, QPointF at, double size, QColor colour) {
    QPen pen(colour, size * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(at + QPointF(-size * 0.25, -size * 0.5), at + QPointF(size * 0.25, 0));
    painter.drawLine(at + QPointF(size * 0.25, 0), at + QPointF(-size * 0.25, size * 0.5));
}

// A little taller than `size`: with 20 it runs from (6, -11) through the tip at (-5, 0) to (6,
// 11), with a pen 4 wide.
void drawBackChevron(QPainter& painter, QPointF at, double size, QColor colour) {
    QPen pen(colour, size * 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(at + QPointF(size * 0.3, -size * 0.55), at + QPointF(-size * 0.25, 0));
    painter.drawLine(at + QPointF(-size * 0.25, 0), at + QPointF(size * 0.3, size * 0.55));
}

// The knob keeps a gap of 2 to the track on the sides it touches. For the 51 by 31 switch from
// `switchRow` it is 27 across and starts 2 from the left edge when off and 22 when on. The pen and
// the white brush stay set on the painter afterwards.
void drawSwitch(QPainter& painter, const QRectF& rect, bool on, const PhoneStyle& style) {
    QPainterPath track;
    track.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(track, on ? style.green() : style.switchOff());
    double knob = rect.height() - 4;
    QRectF knobRect(on ? rect.right() - knob - 2 : rect.left() + 2, rect.top() + 2, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

// The hue moves on by 47 degrees per item and wraps at 360, so item 8 gives 376 and lands on 16.
// As 47 and 360 share no factor, a hue comes back only after 360 items, and the 200 catalogue rows
// get different ones.
QColor itemColour(int item) {
    return QColor::fromHsv((item * 47) % 360, 140, 225);
}

// The price is worked out from the item number, so the list, the basket and the item page agree
// without storing it. Item 1 gives 199 + 137 = 336 cents, shown as 3.36. The padding zero matters
// for cents below ten: item 19 gives 2802 cents, which would read 28.2 without it. The remainder
// keeps the result between 199 and 4998.
std::string priceText(int item) {
    int cents = 199 + (item * 137) % 4800;
    return "€" + std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
           std::to_string(cents % 100);
}

// The item number must not be negative, because the remainder is used directly as an array index.
// The names repeat after seven items: item 1 is "Garden" and item 7 is "Kitchen".
const char* itemCategory(int item) {
    static const char* categories[] = {"Kitchen", "Garden", "Books", "Toys", "Music", "Travel", "Office"};
    return categories[item % 7];
}

// One row of a grouped list: the rounded section card behind it is drawn by the section.
PhoneNode sectionCard(const std::string& key, const PhoneRect& frame, const PhoneStyle& style) {
    PhoneNode card = phoneGroup(key, frame);
    card.paint = roundedPaint(style.cell(), 12);
    return card;
}

// A wide button filled with one colour, its title in white (darker while pressed).
PhoneNode filledButton(const std::string& key, PhoneRect frame, const std::string& title, QColor colour,
                       bool pressed, const PhoneStyle& look, std::function<void()> tap) {
    PhoneNode button = phoneButton(key, frame, title, std::move(tap));
    button.identifier = key;
    button.paint = [colour, pressed, look](QPainter& painter, const PhoneNode& self) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(self.frame), 12, 12);
        painter.fillPath(path, pressed ? colour.darker(125) : colour);
        // Dereferences the label without a test, which holds because `phoneButton` was given the
        // title. A caller that resets the label, as the checkout page's remove button does, needs
        // a paint function of its own.
        phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                      look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
    };
    return button;
}

} // namespace

// `fill` receives the top of the content already moved up by the scroll offset and lays its
// children out in screen coordinates from there: with the frame at 98 and an offset of 30 it gets
// 68. Clipping hides what then lies outside the frame. `contentHeight` is not measured, so the
// caller has to pass the height that `fill` really uses; both the offset limit and the indicator
// are worked out from it.
PhoneNode Phone::Impl::scroller(const std::string& key, const PhoneRect& frame, double contentHeight,
                                const std::function<void(PhoneNode&, double top)>& fill) {
    PhoneNode node = phoneGroup(key, frame);
    node.clip = true;
    node.contentHeight = contentHeight;
    node.accessible = true;
    node.automation = PhoneRole::scrollView;
    node.className = "UIScrollView";
    double offset = 0;
    // Offsets are kept per app and per scroller key, so a list finds its place again when its app
    // returns to the front. With no front app, or a list that has no stored offset, it starts at
    // the top.
    if (auto* current = frontApp()) {
        auto found = current->scroll.find(key);
        if (found != current->scroll.end()) {
            // The limit is applied to the local copy and the stored offset is left alone: 400
            // stored for 900 of content in a 600 high frame shows as 300. The inner max is needed
            // when the content is shorter than the frame, since `std::clamp` must not be given an
            // upper bound below the lower one.
            offset = std::clamp(found->second, 0.0, std::max(0.0, contentHeight - frame.height));
        }
    }
    // Runs before this call returns, which is why callers may capture their locals by reference in
    // `fill`. Closures that `fill` puts on the nodes live longer and have to copy.
    fill(node, frame.y - offset);
    // The indicator shows while the list is dragged.
    if (touch.active && touch.moved && touch.scrollKey == key && contentHeight > frame.height) {
        PhoneStyle look = style();
        // The bar's length shows the visible share and its position the scrolled share. With 1200
        // of content in a frame 600 high and an offset of 300, the bar is 300 long and starts 150
        // down. The floor of 30 keeps it visible on long lists: the catalogue's 12876 would give
        // about 28. The test above that the content is taller than the frame also keeps the
        // divisor from being zero.
        double share = frame.height / contentHeight;
        double barHeight = std::max(30.0, frame.height * share);
        double barTop = frame.y + (frame.height - barHeight) * (offset / (contentHeight - frame.height));
        PhoneNode bar = phoneGroup(key + ".indicator", {frame.x + frame.width - 6, barTop, 3, barHeight});
        bar.paint = roundedPaint(look.dark ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 90), 1.5);
        node.add(std::move(bar));
    }
    return node;
}

// `key` ties the parts of a field together: its text is stored under it in `texts`, `focus` is
// compared with it, and it serves as the identifier. The node is a picture of the moment it is
// built, so typed text shows after the next build. The placeholder is the label at all times,
// while the value is set just when there is text, so automation can tell an empty field from one
// that holds text.
PhoneNode Phone::Impl::textField(const std::string& key, const PhoneRect& frame,
                                 const std::string& placeholder, bool multiline) {
    PhoneStyle look = style();
    PhoneNode node = phoneGroup(key, frame);
    node.accessible = true;
    node.automation = multiline ? PhoneRole::textView : PhoneRole::textField;
    node.className = multiline ? "UITextView" : "UITextField";
    node.identifier = key;
    node.label = placeholder;
    const std::string& text = texts[key];
    if (!text.empty()) {
        node.value = text;
    }
    node.focused = focus == key;
    bool editing = node.focused;
    node.tap = [this, key] { focusField(key); };
    node.longPress = [this, key] {
        focusField(key);
        if (!pasteboard.empty()) {
            PhoneAlert menu;
            menu.title = "Paste";
            menu.message = pasteboard.size() > 40 ? pasteboard.substr(0, 40) + "…" : pasteboard;
            menu.buttons.push_back({"Cancel", false, false, {}});
            // The pasteboard is read again when the button is tapped, so what goes in is its
            // content at that moment and not the text the message showed. The field takes the
            // focus once more before the insert, since the focus may have moved while the alert
            // was up.
            menu.buttons.push_back({"Paste", false, true, [this, key] {
                                        focusField(key);
                                        insertText(pasteboard);
                                    }});
            showAlert(std::move(menu));
        }
    };
    // Offsets in the text's UTF-16 units, as the painter counts them.
    auto units = [&text](std::size_t bytes) {
        return static_cast<int>(phoneQString(text.substr(0, std::min(bytes, text.size()))).size());
    };
    int caretAt = units(caretIn(text));
    std::optional<std::pair<int, int>> selected;
    // A selection whose ends are equal marks no text and is treated as none, so the caret is drawn
    // instead. The selection belongs to the focused field, hence the test of `editing`.
    if (editing && selection && selection->second > selection->first) {
        selected = std::pair{units(selection->first), units(selection->second)};
    }
    // `text` is a reference into `texts`, but the capture copies the string. That matters because
    // the node is painted after this call has returned and the stored text may have changed by
    // then.
    node.paint = [look, text, placeholder, editing, multiline, caretAt, selected](QPainter& painter,
                                                                                  const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QPainterPath path;
        path.addRoundedRect(rect, 10, 10);
        painter.fillPath(path, look.field());
        painter.setPen(QPen(editing ? look.tint() : look.separator(), editing ? 1.5 : 0.8));
        painter.drawPath(path);
        QRectF inner = rect.adjusted(12, multiline ? 10 : 0, -12, multiline ? -10 : 0);
        QFont font = look.font(17);
        QFontMetricsF metrics(font);
        QColor highlight = look.tint();
        highlight.setAlphaF(0.25);
        QString shown = phoneQString(text);
        // Where the caret stands: after `before` in the text as drawn.
        double caretX = inner.left();
        double caretTop = multiline ? inner.top() : inner.center().y() - metrics.height() / 2;
        if (shown.isEmpty()) {
            phoneDrawText(painter, inner, phoneQString(placeholder), font, look.secondaryText(),
                          multiline ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
        } else if (multiline) {
            if (selected) {
                painter.fillRect(
                    metrics.boundingRect(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown),
                    highlight);
            }
            painter.setFont(font);
            painter.setPen(look.text());
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
            // The caret's line is found by measuring the text in front of it with the same
            // wrapping as the drawn text.
            QString before = shown.left(caretAt);
            if (!before.isEmpty()) {
                // The added "x" makes a line break at the very end count. For "ab" followed by a
                // newline the measured block is then two lines high, and the caret drops to the
                // start of the second line; without it the empty last line might not be measured.
                QRectF used = metrics.boundingRect(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                   before + "x");
                // The horizontal position is the width of the text since the last line break, held
                // inside the field's inner width.
                caretX =
                    inner.left() +
                    std::min(metrics.horizontalAdvance(before.section(QLatin1Char('\n'), -1)), inner.width());
                caretTop = used.bottom() - metrics.height();
            }
        } else {
            // The end of a long line stays in view, as while typing.
            QString visible = shown;
            // Characters are dropped from the front until the rest fits, with 4 points kept free
            // for the caret. At least one unit stays, so the loop ends even in a field too narrow
            // for a single character.
            while (visible.size() > 1 && metrics.horizontalAdvance(visible) > inner.width() - 4) {
                visible.remove(0, 1);
            }
            int hidden = static_cast<int>(shown.size() - visible.size());
            // Offsets count from the start of the whole text, so the units dropped from the front
            // are subtracted first. With 10 hidden, offset 25 is measured over the first 15
            // visible units, while offset 4 lies in the hidden part and is held at the left edge.
            // That also starts a partly hidden selection at the edge.
            auto xAt = [&](int unit) {
                return inner.left() + metrics.horizontalAdvance(visible.left(std::max(0, unit - hidden)));
            };
            if (selected) {
                painter.fillRect(QRectF(xAt(selected->first), caretTop,
                                        xAt(selected->second) - xAt(selected->first), metrics.height()),
                                 highlight);
            }
            phoneDrawText(painter, inner, visible, font, look.text());
            caretX = std::min(xAt(caretAt), inner.right() - 4);
        }
        // A selection replaces the caret, so the two are not drawn together.
        if (editing && !selected) {
            painter.fillRect(QRectF(caretX + 1, caretTop + 1, 2, metrics.height() - 2), look.tint());
        }
    };
    return node;
}

// The switch itself carries `key`, and the surrounding row gets `key` with ".row" added, so a
// lookup by the plain key finds the control and not its cell. The state lives in `switches`; `on`
// is just its value at build time and is used for the picture and the reported value.
PhoneNode Phone::Impl::switchRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                                 std::function<void(bool)> onChange) {
    PhoneStyle look = style();
    bool on = switches[key];
    PhoneNode row = phoneGroup(key + ".row", frame);
    row.accessible = true;
    row.automation = PhoneRole::cell;
    row.className = "UITableViewCell";
    // Taking 100 off the width leaves room for the switch: the label ends 84 from the right edge
    // and the switch begins at 67, a gap of 17.
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width - 100, frame.height}, label);
    title.paint = textPaint(look.font(17), look.text());
    row.add(std::move(title));
    PhoneNode toggle;
    toggle.key = key;
    // Centred in the row by halving the spare height: in a row 48 high the switch starts 8.5 down.
    toggle.frame = {frame.x + frame.width - 16 - 51, frame.y + (frame.height - 31) / 2, 51, 31};
    toggle.accessible = true;
    toggle.automation = PhoneRole::switchControl;
    toggle.className = "UISwitch";
    toggle.label = label;
    toggle.identifier = key;
    toggle.value = on ? "1" : "0";
    toggle.selected = on;
    // The new state is stored and announced before `onChange` runs. A callback that alters further
    // state therefore has to call `changed()` itself, as the one for "settings.dark" does. The
    // switch is flipped from the stored value and not from `on`, so a second tap on the same tree
    // still turns it back.
    toggle.tap = [this, key, onChange] {
        bool next = !switches[key];
        switches[key] = next;
        log("", "Switch " + key + (next ? " on" : " off"));
        changed();
        if (onChange) {
            onChange(next);
        }
    };
    // A tap anywhere in the row works the switch. The copy has to be taken here, before `toggle`
    // is moved into the row below.
    row.tap = toggle.tap;
    toggle.paint = [look, on](QPainter& painter, const PhoneNode& self) {
        drawSwitch(painter, phoneQRect(self.frame), on, look);
    };
    // The switch has to stay the last child: `sceneScreen` reaches it through
    // `row.children.back()` to set its identifier.
    row.add(std::move(toggle));
    return row;
}

// A row that leads somewhere. The pressed look comes from comparing `touch.pressedKey` with `key`,
// so the key has to be unique among the elements on screen or two rows would light up together.
PhoneNode Phone::Impl::chevronRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                                  const std::string& value, std::function<void()> tap) {
    PhoneStyle look = style();
    bool pressed = touch.pressedKey == key;
    PhoneNode row = phoneGroup(key, frame);
    row.accessible = true;
    row.automation = PhoneRole::cell;
    row.traits = PhoneTrait::button;
    row.className = "UITableViewCell";
    row.identifier = key;
    row.tap = std::move(tap);
    row.paint = [look, pressed](QPainter& painter, const PhoneNode& self) {
        if (pressed) {
            painter.fillRect(phoneQRect(self.frame), look.cellPressed());
        }
        // The chevron's centre is 22 from the right edge, inside the 40 that the value text below
        // leaves free.
        drawChevron(painter,
                    QPointF(self.frame.x + self.frame.width - 22, self.frame.y + self.frame.height / 2), 12,
                    look.secondaryText());
    };
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width * 0.55, frame.height}, label);
    title.paint = textPaint(look.font(17), look.text());
    row.add(std::move(title));
    // With an empty value no node is added, so the element tree holds no blank text. The frames of
    // the title and the value overlap in the middle of the row; left and right alignment keep
    // texts of ordinary length apart.
    if (!value.empty()) {
        PhoneNode shown =
            phoneText(key + ".value",
                      {frame.x + frame.width * 0.45, frame.y, frame.width * 0.55 - 40, frame.height}, value);
        shown.paint = textPaint(look.font(17), look.secondaryText(), Qt::AlignRight | Qt::AlignVCenter);
        row.add(std::move(shown));
    }
    return row;
}

// An empty `title` leaves out the heading and an empty `back` leaves out the button. Root pages
// pass both empty, because their large title does the naming and there is no page to go back to.
PhoneNode Phone::Impl::navigationBar(const PhoneRect& bounds, const std::string& title,
                                     const std::string& back) {
    PhoneStyle look = style();
    double top = screenStatusHeight(bounds);
    double inset = screenSideInset(bounds);
    PhoneNode bar = phoneGroup("nav", {0, top, bounds.width, phoneNavHeight});
    bar.accessible = true;
    bar.automation = PhoneRole::navigationBar;
    bar.className = "UINavigationBar";
    bar.identifier = title;
    QFont titleFont = look.font(17, QFont::DemiBold);
    QFont backFont = look.font(17);
    // The title is measured first because everything else gives way to it: the back label is
    // chosen by where the centred title begins.
    double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(phoneQString(title));
    // The back button gives way to the title: its label shortens to "Back", then to the chevron alone.
    std::string shownBack = back;
    // Gives the right end of the back button for a label: 4 of margin and 26 for the chevron, then
    // the text and 8 of space. The button's frame and paint use the same 4 and 26, so a change to
    // one needs a change to the others.
    auto backRight = [&](const std::string& label) {
        return inset + 30 +
               (label.empty() ? 0 : QFontMetricsF(backFont).horizontalAdvance(phoneQString(label))) + 8;
    };
    // The test comes before each replacement, so the full label is tried first. Take a screen 390
    // wide and a title of 200, which begins at 95: a label 70 wide ends at 108 and is too long,
    // while "Back" at about 38 ends at 76 and stays. The empty label is taken without a further
    // test, as nothing shorter is left.
    for (const char* fallback : {"Back", ""}) {
        if (back.empty() || title.empty() || bounds.width / 2 - titleWidth / 2 >= backRight(shownBack)) {
            break;
        }
        shownBack = fallback;
    }
    if (!title.empty()) {
        // The space is taken off both sides alike, which keeps the title centred on the screen and
        // not just between its neighbours. With the chevron alone and no inset, a screen 390 wide
        // leaves it at most 390 - 2 * 38 = 314.
        double side = back.empty() ? inset + 16 : backRight(shownBack);
        double width = std::min(titleWidth + 4, bounds.width - 2 * side);
        PhoneNode heading =
            phoneText("nav.title", {bounds.width / 2 - width / 2, top, width, phoneNavHeight}, title);
        heading.traits |= PhoneTrait::header;
        heading.paint = textPaint(titleFont, look.text(), Qt::AlignCenter);
        bar.add(std::move(heading));
    }
    if (!back.empty()) {
        bool pressed = touch.pressedKey == "nav.back";
        // The button is made with the full `back` text even when a shorter one is drawn, so what
        // it is called in the tree does not depend on the room available.
        PhoneNode button =
            phoneButton("nav.back", {inset + 4, top, backRight(shownBack) - inset - 8, phoneNavHeight}, back,
                        [this] { pop(); });
        button.identifier = "BackButton";
        button.paint = [look, pressed, shownBack, backFont](QPainter& painter, const PhoneNode& self) {
            QColor colour = pressed ? look.tint().lighter(160) : look.tint();
            drawBackChevron(painter, QPointF(self.frame.x + 12, self.frame.y + self.frame.height / 2), 20,
                            colour);
            phoneDrawText(painter,
                          QRectF(self.frame.x + 26, self.frame.y, self.frame.width - 26, self.frame.height),
                          phoneQString(shownBack), backFont, colour);
        };
        bar.add(std::move(button));
    }
    return bar;
}

// The bar behind an inline title once a large title has scrolled away.
void phoneInlineTitle(PhoneNode& bar, const PhoneRect& bounds, const std::string& title,
                      const PhoneStyle& look) {
    // Expects a bar made with an empty title; otherwise the tree would hold two "nav.title"
    // elements. The paint set here replaces the bar's own, which is empty for bars from
    // `navigationBar`.
    bar.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        // Starts at 0 and not at the bar's top, so the fill also covers the strip behind the
        // status bar, where scrolled content would otherwise show through.
        painter.fillRect(QRectF(rect.x(), 0, rect.width(), rect.bottom()), look.bar());
        painter.fillRect(QRectF(rect.x(), rect.bottom() - 0.5, rect.width(), 0.5), look.separator());
    };
    // The title gets the middle three fifths of the bar without being measured, which suits the
    // short root page names it is called with.
    PhoneNode heading = phoneText(
        "nav.title", {bounds.width * 0.2, bar.frame.y, bounds.width * 0.6, bar.frame.height}, title);
    heading.traits |= PhoneTrait::header;
    heading.paint = textPaint(look.font(17, QFont::DemiBold), look.text(), Qt::AlignCenter);
    bar.add(std::move(heading));
}

PhoneNode Phone::Impl::homeIndicator(const PhoneRect& bounds, bool system) {
    PhoneStyle look = style();
    PhoneNode bar = phoneGroup("homeIndicator", {bounds.width / 2 - 67, bounds.height - 13, 134, 5});
    bar.system = system;
    // Dark ink is used just over an app in the light look; the home screen has a coloured
    // wallpaper and takes the light one whichever look is set. The caller says through `system`
    // whether the bar belongs to the home screen or to an app.
    QColor colour = front && !look.dark ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 220);
    bar.paint = roundedPaint(colour, 2.5);
    return bar;
}

// Builds the clock and the battery, Wi-Fi and signal symbols. Values set in `statusBar` win over
// the phone's own state, and the labels state the same numbers as the pictures, so both can be
// checked against each other. Symbols are placed leftwards from the right edge.
PhoneNode Phone::Impl::statusBarNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    double height = screenStatusHeight(bounds);
    bool landscapeBar = bounds.width > bounds.height;
    // Light content over the wallpaper and the dark look; dark content over light apps.
    QColor ink =
        !front || look.dark || notificationCenter || switcher ? QColor(255, 255, 255) : QColor(0, 0, 0);
    PhoneNode bar = phoneGroup("statusBar", {0, 0, bounds.width, height});
    bar.system = true;
    bar.accessible = true;
    bar.automation = PhoneRole::statusBar;
    bar.className = "UIStatusBar";

    // Three sources in order: the time set on the status bar, then a text stored under
    // "statusbar.time" if it is not empty, then the configured clock.
    std::string time = statusBar.time.value_or(texts["statusbar.time"].empty() ? config.timeText()
                                                                               : texts["statusbar.time"]);
    double side = landscapeBar ? 60 : 0;
    PhoneNode clock = phoneText("statusBar.time", {side + 24, 0, 100, height}, time);
    clock.paint = [ink, look, landscapeBar](QPainter& painter, const PhoneNode& self) {
        phoneDrawText(painter,
                      phoneQRect(self.frame).adjusted(landscapeBar ? 0 : 8, landscapeBar ? 0 : 6, 0, 0),
                      phoneQString(*self.label), look.fixedFont(17, QFont::DemiBold), ink,
                      Qt::AlignLeft | Qt::AlignVCenter);
    };
    bar.add(std::move(clock));

    // The clamp keeps the label in line with the picture: a set value of 9 is reported and drawn
    // as 4 bars. The Wi-Fi and battery values below get the same treatment.
    int cell = std::clamp(statusBar.cellBars.value_or(4), 0, 4);
    // Without a set value the bars follow the switches: three with Wi-Fi on and airplane mode off,
    // otherwise none. A set value is used whatever the switches say.
    int wifi = std::clamp(
        statusBar.wifiBars.value_or(switches["settings.wifi"] && !switches["settings.airplane"] ? 3 : 0), 0,
        3);
    int battery = std::clamp(statusBar.batteryPercent.value_or(100), 0, 100);
    bool charging = statusBar.charging.value_or(false);
    // The offsets below all count back from here. On a portrait screen 390 wide this is 366, so
    // the battery starts at 336, the Wi-Fi symbol at 308 and the signal bars at 282, and the
    // operator's name ends at 276.
    double right = bounds.width - side - 24;
    double mid = landscapeBar ? height / 2 : height / 2 + 3;

    PhoneNode batteryNode;
    batteryNode.key = "statusBar.battery";
    batteryNode.frame = {right - 30, mid - 7, 30, 14};
    batteryNode.accessible = true;
    batteryNode.automation = PhoneRole::other;
    batteryNode.label = std::to_string(battery) + "% battery power" + (charging ? ", charging" : "");
    batteryNode.paint = [ink, battery, charging, look](QPainter& painter, const PhoneNode& self) {
        // The body is 3 narrower than the frame to leave room for the small contact at its right
        // end.
        QRectF body(self.frame.x, self.frame.y, self.frame.width - 3, self.frame.height);
        painter.setPen(QPen(QColor(ink.red(), ink.green(), ink.blue(), 110), 1.2));
        // `drawRoundedRect` fills with whatever brush is current, so without this a brush left by
        // earlier painting would colour the whole body and hide the level.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body, 4, 4);
        painter.fillRect(QRectF(body.right() + 1, body.center().y() - 2.5, 2, 5),
                         QColor(ink.red(), ink.green(), ink.blue(), 110));
        QRectF level = body.adjusted(2, 2, -2, -2);
        // The level scales with the space inside the outline: the body is 27 wide and 23 remain
        // after the margins, so 50 percent is 11.5.
        level.setWidth(level.width() * battery / 100.0);
        // Charging is tested so that it beats the low level: 15 percent is red on its own but
        // green while charging. Exactly 20 still counts as low.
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
        // The arcs share one centre at the bottom of the symbol, with radii 4, 9.2 and 14.4. The
        // smallest is filled as a wedge and the other two are stroked.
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
                // `drawArc` counts in sixteenths of a degree while `arcTo` above takes whole
                // degrees, hence the factor 16 here and not there. Both describe a quarter circle
                // from 45 to 135 degrees, opening upwards.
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
            // The bars are 3.5, 6.3, 9.1 and 11.9 high, so the tallest just fits the frame's 12.
            // They grow from the bottom edge, and those beyond `cell` are drawn faint and not left
            // out.
            double h = 3.5 + i * 2.8;
            QRectF barRect(self.frame.x + i * 5, self.frame.y + self.frame.height - h, 3.4, h);
            QPainterPath path;
            path.addRoundedRect(barRect, 1, 1);
            painter.fillPath(path, i < cell ? ink : QColor(ink.red(), ink.green(), ink.blue(), 70));
        }
    };
    bar.add(std::move(cellNode));

    // Added in portrait and only when a name is set, so the tree has no operator element
    // otherwise.
    if (statusBar.operatorName && !landscapeBar) {
        PhoneNode carrier =
            phoneText("statusBar.operator", {right - 200, 0, 110, height}, *statusBar.operatorName);
        carrier.paint = [ink, look](QPainter& painter, const PhoneNode& self) {
            phoneDrawText(painter, phoneQRect(self.frame).adjusted(0, 6, 0, 0), phoneQString(*self.label),
                          look.fixedFont(14, QFont::DemiBold), ink, Qt::AlignRight | Qt::AlignVCenter);
        };
        bar.add(std::move(carrier));
    }
    return bar;
}

// Lays the icons out in a grid by their index: the built-in apps first, then the installed ones in
// their stored order. An icon's place is not stored anywhere, so removing an installed app moves
// those behind it up by one. Tapping opens the app and a long press opens its quick actions.
PhoneNode Phone::Impl::homeScreen(const PhoneRect& bounds) {
    PhoneStyle look = style();
    PhoneNode home = phoneGroup("home", bounds);
    home.system = true;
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
        painter.drawEllipse(QPointF(rect.width() * 0.15, rect.height() * 0.78), rect.width() * 0.55,
                            rect.width() * 0.55);
        painter.setBrush(QColor(255, 255, 255, look.dark ? 12 : 28));
        painter.drawEllipse(QPointF(rect.width() * 0.95, rect.height() * 0.25), rect.width() * 0.45,
                            rect.width() * 0.45);
    };
    std::vector<PhoneAppInfo> all = builtIns;
    all.insert(all.end(), installed.begin(), installed.end());
    bool wide = bounds.width > bounds.height;
    int columns = wide ? 7 : 4;
    double inset = screenSideInset(bounds) + (wide ? 20 : 22);
    // The cells share the width evenly and the icon is centred in its cell. On a portrait screen
    // 390 wide the inset is 22, which leaves 346 for four cells of 86.5, and the icon starts 12.25
    // into its cell.
    double cellWidth = (bounds.width - 2 * inset) / columns;
    double icon = 62;
    double top = screenStatusHeight(bounds) + (wide ? 8 : 22);
    double rowHeight = wide ? 92 : 104;
    PhoneNode grid = phoneGroup("home.icons", {inset, top, bounds.width - 2 * inset, bounds.height - top});
    for (std::size_t i = 0; i < all.size(); ++i) {
        const PhoneAppInfo& app = all[i];
        // Fills rows from the left: with four columns, index 5 is column 1 of row 1, which is 104
        // below the first row in portrait.
        double x = inset + static_cast<double>(i % columns) * cellWidth;
        double y = top + static_cast<double>(i / columns) * rowHeight;
        bool pressed = touch.pressedKey == "icon." + app.bundleID;
        PhoneNode iconNode;
        iconNode.key = "icon." + app.bundleID;
        // The frame is 22 taller than the icon so that a tap on the name counts as well. The paint
        // works out the square from `icon` and not from the frame's height for the same reason.
        iconNode.frame = {x + (cellWidth - icon) / 2, y, icon, icon + 22};
        iconNode.accessible = true;
        iconNode.automation = PhoneRole::icon;
        iconNode.traits = PhoneTrait::button;
        iconNode.label = app.displayName;
        iconNode.identifier = app.displayName;
        iconNode.className = "SBIconView";
        // `app` refers into the local `all`, which is gone after this call, so the closures below
        // take copies of the bundle ID and, for painting, of the whole entry.
        std::string bundle = app.bundleID;
        iconNode.tap = [this, bundle] {
            log("", "Opening " + bundle + " from the home screen");
            open(bundle);
        };
        // The icon's frame is copied as the anchor, because `quickActionsNode` is built later and
        // places its menu below or above that spot.
        iconNode.longPress = [this, bundle, frame = iconNode.frame] {
            quickActionsFor = bundle;
            quickActionsAnchor = frame;
            changed();
        };
        iconNode.paint = [app, pressed, icon](QPainter& painter, const PhoneNode& self) {
            QRectF square(self.frame.x, self.frame.y, icon, icon);
            // A drop shadow lifts the icon off the wallpaper.
            QPainterPath shadow;
            shadow.addRoundedRect(square.translated(0, 1.5), icon * 0.225, icon * 0.225);
            painter.fillPath(shadow, QColor(0, 0, 0, 40));
            phoneDrawIcon(painter, square, app.bundleID, app.displayName);
            if (pressed) {
                QPainterPath dim;
                dim.addRoundedRect(square, icon * 0.225, icon * 0.225);
                painter.fillPath(dim, QColor(0, 0, 0, 90));
            }
            QRectF labelRect(self.frame.x - 14, self.frame.y + icon + 4, icon + 28, 18);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            font.setWeight(QFont::Medium);
            // The name is drawn twice, first dark and slightly lower as a shadow, then white on
            // top. Swapping the two calls would put the shadow over the text.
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
            painter.drawLine(QPointF(rect.x() + 21.2, rect.center().y() + 2.2),
                             QPointF(rect.x() + 24, rect.center().y() + 5));
            phoneDrawText(painter, rect.adjusted(30, 0, -8, 0), QStringLiteral("Search"), font, Qt::white);
        };
        home.add(std::move(search));
    }
    home.add(homeIndicator(bounds, true));
    return home;
}

// Requires `front` to be set, which `build()` checks before calling. It works out the area between
// the status bar and the bottom edge once and hands it to the app's own screen, so those builders
// need not know about the keyboard.
PhoneNode Phone::Impl::appScreen(const PhoneRect& bounds) {
    PhoneStyle look = style();
    std::string bundle = *front;
    PhoneNode screen = phoneGroup("app", bounds);
    bool grouped = bundle == PhoneApps::settings || bundle == PhoneApps::alerts ||
                   bundle == PhoneApps::chatter || bundle == PhoneApps::network;
    screen.paint = fillPaint(grouped ? look.background() : look.plainBackground());
    // The keyboard takes its space just while a field has the focus. For a screen of 390 by 844,
    // the content starts at 54 and is 756 high; with a keyboard of 300 it shrinks to 490. Screens
    // that reach down to the content's bottom, such as the notes, shrink along with it.
    double keyboard = focus ? keyboardHeight() : 0;
    PhoneRect content{0, screenStatusHeight(bounds), bounds.width,
                      bounds.height - screenStatusHeight(bounds) -
                          std::max(keyboard, screenSafeBottom(bounds))};
    if (bundle == PhoneApps::settings) {
        screen.add(settingsScreen(content));
    } else if (bundle == PhoneApps::notes) {
        screen.add(notesScreen(content));
    } else if (bundle == PhoneApps::catalogue) {
        screen.add(catalogueScreen(content));
    } else if (bundle == PhoneApps::alerts) {
        screen.add(alertsScreen(content));
    } else if (bundle == PhoneApps::chatter) {
        screen.add(chatterScreen(content));
    } else if (bundle == PhoneApps::checkout) {
        screen.add(checkoutScreen(content));
    } else if (bundle == PhoneApps::network) {
        screen.add(networkScreen(content));
    } else if (bundle == PhoneApps::safari) {
        screen.add(safariScreen(content));
    } else {
        // A bundle that matches none of the names above ends here and is shown from its scene
        // description, or with a greeting when it has none.
        screen.add(sceneScreen(content, bundle));
    }
    // The keyboard takes the home indicator's place at the bottom, so one or the other is added.
    if (focus) {
        screen.add(keyboardNode(bounds));
    } else {
        screen.add(homeIndicator(bounds, false));
    }
    return screen;
}

namespace {

// The large title at the top of a root page's scrolling content.
PhoneNode largeTitle(const std::string& key, double x, double top, double width, const std::string& title,
                     const PhoneStyle& look) {
    // Adds 16 of its own at either side, which is why callers pass `inset - 16` and `width + 32`
    // when the title should line up with text at `inset`. The text sits on the bottom of a frame
    // that is 8 lower than `phoneLargeTitle`, so callers can move on by the full constant.
    PhoneNode node = phoneText(key, {x + 16, top + 2, width - 32, phoneLargeTitle - 8}, title);
    node.traits |= PhoneTrait::header;
    node.paint = textPaint(look.font(32, QFont::Bold), look.text(), Qt::AlignLeft | Qt::AlignBottom);
    return node;
}

// A row for reading: it sets no tap handler and no button trait. The value may take more than half
// the width and ends 16 from the right edge, where `chevronRow` keeps 40 free for its chevron.
PhoneNode valueRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                   const std::string& value, const PhoneStyle& look) {
    PhoneNode row = phoneGroup(key, frame);
    row.accessible = true;
    row.automation = PhoneRole::cell;
    row.className = "UITableViewCell";
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width * 0.5, frame.height}, label);
    title.paint = textPaint(look.font(17), look.text());
    row.add(std::move(title));
    PhoneNode shown = phoneText(
        key + ".value", {frame.x + frame.width * 0.4, frame.y, frame.width * 0.6 - 16, frame.height}, value);
    shown.paint = textPaint(look.font(17), look.secondaryText(), Qt::AlignRight | Qt::AlignVCenter);
    row.add(std::move(shown));
    return row;
}

PhonePaint separatorPaint(const PhoneStyle& look, double inset) {
    // The line lies inside the row, along its bottom edge, so it goes away with the row when that
    // is clipped. It is indented at the left alone and runs out to the right edge.
    return [look, inset](QPainter& painter, const PhoneNode& self) {
        painter.fillRect(QRectF(self.frame.x + inset, self.frame.y + self.frame.height - 0.5,
                                self.frame.width - inset, 0.5),
                         look.separator());
    };
}

// A page of large buttons under a title and a line about the app, with a status line under the
// buttons (Alerts, Chatter, the network demo).
class PhoneButtonPage {
public:
    // `y_` is a cursor that moves down with each part, so the parts appear in the order they are
    // added. With content at 54 it starts at 98, the title moves it to 158 and the line about the
    // app to 214, where the first button goes.
    PhoneButtonPage(const PhoneStyle& look, const PhoneRect& bounds, const PhoneRect& content,
                    const std::string& key, const std::string& title, const std::string& about,
                    std::string pressedKey)
        : look_(look), inset_(screenSideInset(bounds) + 16), width_(content.width - 2 * inset_),
          y_(content.y + phoneNavHeight), screen_(phoneGroup(key, content)),
          pressedKey_(std::move(pressedKey)) {
        screen_.add(largeTitle(key + ".title", inset_ - 16, y_ - 8, width_ + 32, title, look));
        y_ += phoneLargeTitle + 4;
        PhoneNode line = phoneText(key + ".about", {inset_, y_, width_, 44}, about);
        line.paint = wrappedPaint(look.font(15), look.secondaryText());
        screen_.add(std::move(line));
        y_ += 56;
    }

    // A button is 52 high and the cursor moves by 64, leaving 12 between buttons. The pressed look
    // is fixed here by comparing the key with the one given to the constructor.
    void button(const std::string& key, const std::string& title, QColor colour, std::function<void()> tap) {
        screen_.add(filledButton(key, {inset_, y_, width_, 52}, title, colour, pressedKey_ == key, look_,
                                 std::move(tap)));
        y_ += 64;
    }

    // The page with its status line `key` and its bar.
    PhoneNode finish(const std::string& key, const std::string& status, PhoneNode bar) {
        // The status line goes where the cursor stands, so `finish` has to come after the last
        // `button`. It also hands the tree over, which makes it the last call on the page.
        PhoneNode line = phoneText(key, {inset_, y_ + 4, width_, 30}, status);
        line.identifier = key;
        line.paint = textPaint(look_.font(17), look_.text(), Qt::AlignCenter);
        screen_.add(std::move(line));
        screen_.add(std::move(bar));
        // The explicit move matters: a member is not moved by a plain return, so the whole tree
        // would be copied.
        return std::move(screen_);
    }

private:
    PhoneStyle look_;
    // Members are initialised in this order, not in the order of the constructor's list, and
    // `width_` is computed from `inset_`. `inset_` therefore has to stay in front of it.
    double inset_, width_, y_;
    PhoneNode screen_;
    std::string pressedKey_;
};

} // namespace

// Works from a table: the branches below describe the current page as sections of rows, and a
// single pair of loops measures and builds them. A new row needs an entry in the table; a new kind
// of row also needs a branch in the building loop, as an unknown kind is shown as a plain value.
PhoneNode Phone::Impl::settingsScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    std::string current = page();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("settings", content);
    // The last case catches page names that are not listed, and the last branch of the table does
    // the same, so title and content stay together for them.
    std::string title = current == "root"        ? "Settings"
                        : current == "wifi"      ? "Wi-Fi"
                        : current == "bluetooth" ? "Bluetooth"
                        : current == "general"   ? "General"
                                                 : "Display & Brightness";
    PhoneRect listFrame{content.x, content.y + phoneNavHeight, content.width,
                        content.height - phoneNavHeight};
    // With a base of 48, a font scale of 1.0 gives 43.2 and is raised to 48, 1.5 gives 64.8, and
    // from 2.0 on it stays at 86.4.
    double rowHeight = std::max(phoneRowHeight, phoneRowHeight * std::min(look.fontScale, 2.0) * 0.9);

    // Sections: rows of (key, kind, label, value, page).
    struct Row {
        std::string key, kind, label, value, target;
    };
    std::vector<std::vector<Row>> sections;
    // One header per section, in the same order. The loops read `headers[s]` for each section
    // without a bounds check, so the two lists have to grow together, as the Wi-Fi branch shows.
    std::vector<std::string> headers;
    if (current == "root") {
        sections = {
            {{"settings.airplane", "switch", "Airplane Mode", "", ""},
             {"settings.row.wifi", "page", "Wi-Fi", switches["settings.wifi"] ? "Obrisk" : "Off", "wifi"},
             {"settings.row.bluetooth", "page", "Bluetooth", switches["settings.bluetooth"] ? "On" : "Off",
              "bluetooth"}},
            {{"settings.row.general", "page", "General", "", "general"},
             {"settings.row.display", "page", "Display & Brightness", "", "display"}}};
        headers = {"", ""};
    } else if (current == "wifi") {
        sections = {{{"settings.wifi", "switch", "Wi-Fi", "", ""}}};
        headers = {""};
        // The network rows exist only while the switch is on, so turning it off removes them from
        // the element tree and shortens the list at the next build.
        if (switches["settings.wifi"]) {
            sections.push_back({{"settings.network.obrisk", "value", "Obrisk", "Connected", ""},
                                {"settings.network.guest", "value", "Guest", "", ""}});
            headers.push_back("NETWORKS");
        }
    } else if (current == "bluetooth") {
        sections = {{{"settings.bluetooth", "switch", "Bluetooth", "", ""}}};
        headers = {""};
    } else if (current == "general") {
        sections = {{{"settings.about.name", "value", "Name", config.deviceName, ""},
                     {"settings.about.version", "value", "Software Version", "18.2", ""},
                     {"settings.about.model", "value", "Model Name", "Testbed Phone", ""},
                     {"settings.about.apps", "value", "Applications",
                      std::to_string(builtIns.size() + installed.size()), ""}}};
        headers = {"ABOUT"};
    } else {
        sections = {{{"settings.dark", "switch", "Dark Mode", "", ""}},
                    {{"settings.textSize", "value", "Text Size", phoneCategoryName(contentSize), ""}}};
        headers = {"APPEARANCE", "TEXT"};
    }

    // Adds up beforehand what the callback will use, since the scroller needs the height before it
    // runs `fill`. The General page at normal size gives 12 + 44 + 4 * 48 + 24 = 272. A changed
    // gap in the callback has to be changed here too.
    double height = current == "root" ? phoneLargeTitle : 12;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        height += (headers[s].empty() ? 20 : 44) + static_cast<double>(sections[s].size()) * rowHeight;
    }
    if (current == "bluetooth") {
        // Room for the note under the Bluetooth switch: 8 above it, 44 for its text and 8 to
        // spare.
        height += 60;
    }
    height += 24;

    // The page name is part of the key, so the pages keep separate scroll offsets and a long one
    // does not pass its position to the next.
    PhoneNode list =
        scroller("settings.list." + current, listFrame, height, [&](PhoneNode& into, double top) {
            double y = top;
            if (current == "root") {
                into.add(
                    largeTitle("settings.title", content.x + inset - 16, y, width + 32, "Settings", look));
                y += phoneLargeTitle;
            } else {
                y += 12;
            }
            for (std::size_t s = 0; s < sections.size(); ++s) {
                if (headers[s].empty()) {
                    y += 20;
                } else {
                    PhoneNode header = phoneText("settings.header." + std::to_string(s),
                                                 {inset + 16, y + 18, width - 32, 20}, headers[s]);
                    header.traits |= PhoneTrait::header;
                    header.paint =
                        textPaint(look.font(13), look.secondaryText(), Qt::AlignLeft | Qt::AlignBottom);
                    into.add(std::move(header));
                    y += 44;
                }
                double sectionHeight = static_cast<double>(sections[s].size()) * rowHeight;
                PhoneNode card = sectionCard("settings.section." + std::to_string(s),
                                             {inset, y, width, sectionHeight}, look);
                // The card clips its children so that a pressed row's background does not reach
                // outside the card.
                card.clip = true;
                for (std::size_t r = 0; r < sections[s].size(); ++r) {
                    const Row& row = sections[s][r];
                    PhoneRect frame{inset, y + static_cast<double>(r) * rowHeight, width, rowHeight};
                    PhoneNode built;
                    if (row.kind == "switch") {
                        std::function<void(bool)> onChange;
                        if (row.key == "settings.dark") {
                            // The appearance is kept apart from the switch's own value, so turning
                            // the switch has to carry the choice over. `switchRow` has already
                            // called `changed()` by the time this runs, hence the second call.
                            onChange = [this](bool on) {
                                appearance = on ? PhoneAppearance::dark : PhoneAppearance::light;
                                changed();
                            };
                        }
                        built = switchRow(row.key, frame, row.label, onChange);
                    } else if (row.kind == "page") {
                        std::string target = row.target;
                        built = chevronRow(row.key, frame, row.label, row.value,
                                           [this, target] { push(target); });
                    } else {
                        built = valueRow(row.key, frame, row.label, row.value, look);
                    }
                    // Rows have a single paint function, so the dividing line is added by wrapping
                    // it: first the row's own drawing, if it has one, then the line. Value rows
                    // have none, and calling an empty std::function would throw. The last row is
                    // left without a line.
                    if (r + 1 < sections[s].size()) {
                        auto ownPaint = built.paint;
                        auto separator = separatorPaint(look, 16);
                        built.paint = [ownPaint, separator](QPainter& painter, const PhoneNode& self) {
                            if (ownPaint) {
                                ownPaint(painter, self);
                            }
                            separator(painter, self);
                        };
                    }
                    card.add(std::move(built));
                }
                into.add(std::move(card));
                y += sectionHeight;
            }
            if (current == "bluetooth") {
                PhoneNode note = phoneText("settings.bluetooth.note", {inset + 16, y + 8, width - 32, 44},
                                           switches["settings.bluetooth"]
                                               ? "Now discoverable as “" + config.deviceName + "”."
                                               : "Bluetooth is off.");
                note.paint = wrappedPaint(look.font(13), look.secondaryText());
                into.add(std::move(note));
            }
        });
    screen.add(std::move(list));
    PhoneNode bar =
        navigationBar(bounds, current == "root" ? "" : title, current == "root" ? "" : "Settings");
    // The inline title appears once 48 of the large title's 56 have scrolled away. The key has to
    // equal the scroller's key for the root page, or the offset would not be found.
    if (current == "root" && scrolledPast("settings.list.root", phoneLargeTitle - 8)) {
        phoneInlineTitle(bar, bounds, "Settings", look);
    }
    screen.add(std::move(bar));
    return screen;
}

PhoneNode Phone::Impl::notesScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("notes", content);
    double y = content.y + phoneNavHeight;
    screen.add(largeTitle("notes.heading", inset - 16, y - 8, width + 32, "Notes", look));
    y += phoneLargeTitle;
    screen.add(textField("notes.title", {inset, y, width, 48}, "Title", false));
    y += 60;
    // Room below the note for its character count.
    double bodyHeight = std::max(80.0, content.y + content.height - y - 36);
    screen.add(textField("notes.body", {inset, y, width, bodyHeight}, "Note", true));
    PhoneNode bar = navigationBar(bounds, "", "");
    // The button exists just while a field is being edited. Tapping it ends the editing, after
    // which the next build brings back the count.
    if (focus) {
        bool pressed = touch.pressedKey == "notes.done";
        PhoneNode done = phoneButton(
            "notes.done", {bounds.width - screenSideInset(bounds) - 90, bar.frame.y, 80, phoneNavHeight},
            "Done", [this] { endEditing(); });
        done.identifier = "Done";
        done.paint = [look, pressed](QPainter& painter, const PhoneNode& self) {
            phoneDrawText(painter, phoneQRect(self.frame), QStringLiteral("Done"),
                          look.font(17, QFont::DemiBold), pressed ? look.tint().lighter(160) : look.tint(),
                          Qt::AlignRight | Qt::AlignVCenter);
        };
        bar.add(std::move(done));
    }
    // Characters, not bytes: UTF-8 continuation bytes are not counted.
    std::size_t characters = 0;
    // Adds up both fields. The mask keeps the top two bits, which are 10 in a continuation byte: é
    // is stored as C3 A9, the second byte is skipped, and it counts once. The cast avoids working
    // on a negative char.
    for (const std::string* text : {&texts["notes.body"], &texts["notes.title"]}) {
        characters += static_cast<std::size_t>(std::count_if(text->begin(), text->end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    }
    // Left out while typing and for an empty note. It starts 8 below the body field, in the strip
    // that was kept free above.
    if (characters > 0 && !focus) {
        PhoneNode count =
            phoneText("notes.count", {inset, content.y + content.height - 28, width, 18},
                      std::to_string(characters) + (characters == 1 ? " character" : " characters"));
        count.paint = textPaint(look.font(12), look.secondaryText(), Qt::AlignCenter);
        screen.add(std::move(count));
    }
    screen.add(std::move(bar));
    return screen;
}

// Serves three kinds of page, told apart by the page name: "root" is the list, "basket" the chosen
// items, and anything else is read as "item:" and a number. Basket membership is read from
// `basket` at build time, so list, item page and basket show the same state after a change.
PhoneNode Phone::Impl::catalogueScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds);
    std::string current = page();
    PhoneNode screen = phoneGroup("catalogue", content);
    PhoneRect below{content.x, content.y + phoneNavHeight, content.width, content.height - phoneNavHeight};
    if (current == "root") {
        constexpr int count = 200;
        double rowHeight = 64;
        // The title, 200 rows of 64 and 20 at the end make 12876. The callback places its rows
        // with the same constants.
        double height = phoneLargeTitle + count * rowHeight + 20;
        PhoneNode list = scroller("catalogue.list", below, height, [&](PhoneNode& into, double top) {
            into.add(largeTitle("catalogue.title", inset, top, content.width - 2 * inset, "Catalogue", look));
            double first = top + phoneLargeTitle;
            PhoneNode table =
                phoneGroup("catalogue.table", {inset, first, content.width - 2 * inset, count * rowHeight});
            table.accessible = true;
            table.automation = PhoneRole::table;
            table.className = "UITableView";
            table.identifier = "catalogue.table";
            for (int i = 1; i <= count; ++i) {
                // Items count from 1 while positions count from 0, so item 1 sits at `first` and
                // item 10 is 576 further down.
                double y = first + (i - 1) * rowHeight;
                // Every row is in the element tree; only those in view are drawn.
                bool visible = y + rowHeight >= below.y && y <= below.y + below.height;
                std::string key = "catalogue.row." + std::to_string(i);
                bool pressed = touch.pressedKey == key;
                bool inBasket = basket.contains(i);
                PhoneNode row = phoneGroup(key, {inset, y, content.width - 2 * inset, rowHeight});
                row.accessible = true;
                row.automation = PhoneRole::cell;
                row.traits = PhoneTrait::button;
                row.className = "UITableViewCell";
                row.identifier = key;
                row.selected = inBasket;
                // The page name is taken apart again further down with `substr(5)`, which skips
                // exactly the five characters of "item:". Changing the prefix means changing that
                // number.
                row.tap = [this, i] { push("item:" + std::to_string(i)); };
                row.paint = [look, pressed, i, visible](QPainter& painter, const PhoneNode& self) {
                    // Whether the row is in view was settled when the tree was built, from the
                    // scroll offset of that moment. Scrolling therefore has to lead to a new
                    // build, or rows coming into view would stay blank.
                    if (!visible) {
                        return;
                    }
                    QRectF rect = phoneQRect(self.frame);
                    painter.fillRect(rect, pressed ? look.cellPressed() : look.plainBackground());
                    QRectF thumb(rect.x() + 16, rect.y() + 10, 44, 44);
                    QPainterPath path;
                    path.addRoundedRect(thumb, 10, 10);
                    QLinearGradient gradient(thumb.topLeft(), thumb.bottomRight());
                    gradient.setColorAt(0, itemColour(i).lighter(115));
                    gradient.setColorAt(1, itemColour(i).darker(115));
                    painter.fillPath(path, gradient);
                    QFont number = look.fixedFont(15, QFont::Bold);
                    phoneDrawText(painter, thumb, QString::number(i), number, Qt::white, Qt::AlignCenter);
                    painter.fillRect(QRectF(rect.x() + 76, rect.bottom() - 0.5, rect.width() - 76, 0.5),
                                     look.separator());
                    drawChevron(painter, QPointF(rect.right() - 20, rect.center().y()), 12,
                                look.secondaryText());
                };
                PhoneNode title =
                    phoneText(key + ".title", {inset + 76, y + 10, content.width - 2 * inset - 120, 24},
                              "Item " + std::to_string(i));
                // The texts of rows out of view get no paint function, but they stay in the tree
                // with their labels, so automation can still find item 180 without scrolling to
                // it.
                if (visible) {
                    title.paint = textPaint(look.font(17), look.text());
                }
                row.add(std::move(title));
                PhoneNode detail = phoneText(
                    key + ".detail", {inset + 76, y + 34, content.width - 2 * inset - 120, 20},
                    std::string(itemCategory(i)) + " · " + priceText(i) + (inBasket ? " · In Basket" : ""));
                if (visible) {
                    detail.paint = textPaint(look.font(13), look.secondaryText());
                }
                row.add(std::move(detail));
                table.add(std::move(row));
            }
            into.add(std::move(table));
        });
        screen.add(std::move(list));
        PhoneNode bar = navigationBar(bounds, "", "");
        if (scrolledPast("catalogue.list", phoneLargeTitle - 8)) {
            phoneInlineTitle(bar, bounds, "Catalogue", look);
        }
        screen.add(std::move(bar));
        return screen;
    }
    // The basket page lists one line per chosen item, 36 apart, under a heading of its own.
    if (current == "basket") {
        double y = below.y + 12;
        PhoneNode heading = phoneText("catalogue.basket.title",
                                      {inset + 16, y, content.width - 2 * inset - 32, 40}, "Basket");
        heading.traits |= PhoneTrait::header;
        heading.paint = textPaint(look.font(28, QFont::Bold), look.text());
        screen.add(std::move(heading));
        y += 52;
        if (basket.empty()) {
            PhoneNode empty =
                phoneText("catalogue.basket.empty", {inset + 16, y, content.width - 2 * inset - 32, 30},
                          "Your basket is empty.");
            empty.paint = textPaint(look.font(17), look.secondaryText());
            screen.add(std::move(empty));
        }
        for (int item : basket) {
            PhoneNode line = phoneText("catalogue.basket." + std::to_string(item),
                                       {inset + 16, y, content.width - 2 * inset - 32, 32},
                                       "Item " + std::to_string(item) + " — " + priceText(item));
            line.paint = textPaint(look.font(17), look.text());
            screen.add(std::move(line));
            y += 36;
        }
        screen.add(navigationBar(bounds, "Basket", "Catalogue"));
        return screen;
    }
    // One item's page: the picture above the details, or beside them in landscape.
    int item = std::atoi(current.substr(5).c_str());
    bool wide = bounds.width > bounds.height;
    double left = inset + 16;
    double y = below.y + 16;
    // The width between the margins. In portrait on a screen 390 wide it is 358 and the picture
    // takes all of it. In landscape with 844 it is 724: the picture gets 42 percent, about 304,
    // then come a gap of 24 and about 396 for the texts.
    double full = content.width - 2 * inset - 32;
    double pictureWidth = wide ? full * 0.42 : full;
    // In portrait the picture gets at most 200 and at most two fifths of the height, so the price
    // and the button below it still fit on a small screen.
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
    double x = wide ? left + pictureWidth + 24 : left;
    double width = wide ? full - pictureWidth - 24 : full;
    // In landscape the texts start level with the picture's top, in portrait 16 under its bottom
    // edge.
    y = wide ? below.y + 16 : y + pictureHeight + 16;
    PhoneNode name = phoneText("catalogue.item.name", {x, y, width, 36}, "Item " + std::to_string(item));
    name.traits |= PhoneTrait::header;
    name.paint = textPaint(look.font(26, QFont::Bold), look.text());
    screen.add(std::move(name));
    y += 40;
    PhoneNode price = phoneText("catalogue.item.price", {x, y, width, 24},
                                std::string(itemCategory(item)) + " · " + priceText(item));
    price.paint = textPaint(look.font(17), look.secondaryText());
    screen.add(std::move(price));
    y += 32;
    bool inBasket = basket.contains(item);
    bool pressed = touch.pressedKey == "catalogue.item.add";
    PhoneNode add = phoneButton(
        "catalogue.item.add", {x, y, width, 50}, inBasket ? "In Basket" : "Add to Basket", [this, item] {
            // Looks the item up again at the time of the tap and does not use `inBasket`, which is
            // as old as the tree. The same button takes the item out again; just the adding is
            // written to the log.
            if (basket.contains(item)) {
                basket.erase(item);
            } else {
                basket.insert(item);
                log(PhoneApps::catalogue, "Added Item " + std::to_string(item) + " to the basket");
            }
            changed();
        });
    add.identifier = "catalogue.item.add";
    add.selected = inBasket;
    add.paint = [look, inBasket, pressed](QPainter& painter, const PhoneNode& self) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(self.frame), 12, 12);
        QColor fill = inBasket ? look.green() : look.tint();
        painter.fillPath(path, pressed ? fill.darker(125) : fill);
        phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                      look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
    };
    screen.add(std::move(add));
    screen.add(navigationBar(bounds, "Item " + std::to_string(item), "Catalogue"));
    return screen;
}

// Shows how an answer travels: a page button calls `showAlert`, the next build draws the alert
// through `alertNode`, and its button runs the action made by `answer`, which stores the text that
// the status line then shows.
PhoneNode Phone::Impl::alertsScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneButtonPage page(look, bounds(), content, "alerts", "Alerts",
                         "Each button asks a question in a system alert.", touch.pressedKey);
    // Makes one action per button title. The inner closure copies the text because it is kept in
    // the alert and runs after this call has returned; the page buttons copy `answer` itself for
    // the same reason.
    auto answer = [this](std::string text) {
        return [this, text] {
            alertAnswer = text;
            log(PhoneApps::alerts, "The alert was answered: " + text);
            changed();
        };
    };
    page.button("alerts.notifications", "Ask for Notifications", look.tint(), [this, answer] {
        PhoneAlert ask;
        ask.title = "“Alerts” Would Like to Send You Notifications";
        ask.message = "Notifications may include alerts, sounds and icon badges.";
        ask.buttons.push_back({"Don’t Allow", false, false, answer("Don’t Allow")});
        ask.buttons.push_back({"Allow", false, true, answer("Allow")});
        showAlert(std::move(ask));
    });
    page.button("alerts.delete", "Delete Everything", look.red(), [this, answer] {
        PhoneAlert ask;
        ask.title = "Delete Everything?";
        ask.message = "This cannot be undone.";
        ask.buttons.push_back({"Cancel", false, false, answer("Cancel")});
        ask.buttons.push_back({"Delete", true, false, answer("Delete")});
        showAlert(std::move(ask));
    });
    // The log line comes first, so it is written before the host hears of the crash. Without a
    // host the button does nothing more than log.
    page.button("alerts.crash", "Crash", look.secondaryText(), [this] {
        log(PhoneApps::alerts, "Crashing on purpose: the Crash button was pressed");
        if (config.host) {
            config.host->crashed(PhoneApps::alerts, "The Crash button was pressed.");
        }
    });
    return page.finish("alerts.answer",
                       "Last answer: " + (alertAnswer.empty() ? std::string("none yet") : alertAnswer),
                       navigationBar(bounds(), "", ""));
}

PhoneNode Phone::Impl::chatterScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneButtonPage page(look, bounds(), content, "chatter", "Chatter",
                         "Writes lines to the device log while it runs. Tap to change.", touch.pressedKey);
    // Has to stay in ascending order for the binary search below. Being static, it can be used in
    // the tap closure without a capture and outlives this call.
    static constexpr int rates[] = {0, 1, 10, 100};
    std::string rateTitle = chatter.rate == 0   ? std::string("Rate: Off")
                            : chatter.rate == 1 ? std::string("Rate: 1 Line a Second")
                                                : "Rate: " + std::to_string(chatter.rate) + " Lines a Second";
    page.button("chatter.rate", rateTitle, look.tint(), [this] {
        // Finds the first rate above the current one, so taps go 0, 1, 10, 100 and back to 0. A
        // rate set elsewhere that is not in the table still works: 50 moves on to 100, and 500
        // goes back to 0.
        const int* after = std::upper_bound(std::begin(rates), std::end(rates), chatter.rate);
        setChatter(after == std::end(rates) ? 0 : *after, chatter.level);
    });
    std::string levelName = phoneLogLevelName(chatter.level);
    // The cast to unsigned char is needed because `toupper` is undefined for negative values other
    // than EOF, which a plain char can hold.
    levelName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(levelName[0])));
    page.button("chatter.level", "Level: " + levelName, look.tint(), [this] {
        // Steps through the levels by number and wraps after `fault`. This depends on `fault`
        // being the last level and on the values running from 0 without gaps.
        int next = (static_cast<int>(chatter.level) + 1) % (static_cast<int>(PhoneLogLevel::fault) + 1);
        setChatter(chatter.rate, static_cast<PhoneLogLevel>(next));
    });
    page.button("chatter.burst", "Burst of 3,000 Lines", look.secondaryText(),
                [this] { chatterBurst(3000, chatter.level, false); });
    return page.finish("chatter.written",
                       "Written: " + std::to_string(chatter.steady) + " steady, " +
                           std::to_string(chatter.bursts) + " bursts",
                       navigationBar(bounds(), "", ""));
}

// The network demo: its process makes the request and its capture SDK reports it; the screen only
// asks for one and counts the asks.
PhoneNode Phone::Impl::networkScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneButtonPage page(look, bounds(), content, "network", "Network Demo",
                         "Each tap sends an HTTP request that the capture SDK reports.", touch.pressedKey);
    page.button("network.send", "Send request", look.tint(), [this] {
        // Counted before the log line is made, so the first tap reports request 1. The count goes
        // up with or without a host, as it stands for taps and not for answers.
        ++networkRequests;
        log(PhoneApps::network, "Sending request " + std::to_string(networkRequests));
        if (config.host) {
            config.host->appAction(PhoneApps::network, "send");
        }
        changed();
    });
    return page.finish("network.sent", "Requests sent: " + std::to_string(networkRequests),
                       navigationBar(bounds(), "", ""));
}

// A checkout page with the faults a person testing accessibility would flag, drawn as the element
// tree says, so an audit can be checked against the picture: a remove button that shows a cross
// and says nothing, a help button 30 points square, and a note in grey on grey.
PhoneNode Phone::Impl::checkoutScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("checkout", content);
    double y = content.y + phoneNavHeight;
    screen.add(largeTitle("checkout.title", inset - 16, y - 8, width + 32, "Checkout", look));
    y += phoneLargeTitle + 4;

    PhoneNode item = phoneText("checkout.item", {inset, y, width - 60, 44}, "Blue Kettle, $42.00");
    item.paint = textPaint(look.font(17), look.text());
    screen.add(std::move(item));
    // 48 square and raised by 2, so that its middle lies level with the middle of the 44 high text
    // beside it.
    PhoneNode remove = phoneButton("checkout.remove", {inset + width - 48, y - 2, 48, 48}, "", [this] {
        log(PhoneApps::checkout, "Removed the kettle from the basket");
    });
    // Takes the label away altogether, which is different from the empty title passed above: the
    // element then has no label at all. The paint below draws the cross from lines and must not
    // read `self.label`.
    remove.label.reset();
    remove.identifier = "remove";
    bool removing = touch.pressedKey == "checkout.remove";
    remove.paint = [look, removing](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QPointF centre = rect.center();
        double arm = 8;
        // Save and restore keep the antialiasing hint and the pen from carrying over to whatever
        // is painted next.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(removing ? look.tint().darker(125) : look.secondaryText(), 2.5, Qt::SolidLine,
                            Qt::RoundCap));
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        painter.restore();
    };
    screen.add(std::move(remove));
    y += 60;

    // The frame is what an audit measures, so it has to stay 30 by 30 and the circle fills exactly
    // that; giving it a larger frame for tapping would remove the fault the page is meant to show.
    PhoneNode help = phoneButton("checkout.help", {inset, y, 30, 30}, "Help",
                                 [this] { log(PhoneApps::checkout, "Help asked for"); });
    help.identifier = "help";
    help.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.tint());
        painter.drawEllipse(rect);
        painter.restore();
        phoneDrawText(painter, rect, QStringLiteral("?"), look.font(17, QFont::Bold), Qt::white,
                      Qt::AlignCenter);
    };
    screen.add(std::move(help));
    PhoneNode delivery =
        phoneText("checkout.delivery", {inset + 42, y, width - 42, 30}, "Delivery in 2 days");
    delivery.paint = textPaint(look.font(17), look.text());
    screen.add(std::move(delivery));
    y += 46;

    PhoneNode note = phoneText("checkout.note", {inset, y, width, 34}, "Promo codes apply at the till");
    note.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        // Both greys are fixed and ignore the dark look, so the result is the same in either: 8E
        // on B4 gives a contrast ratio of about 1.6 to 1. Taking the colours from the style would
        // make the fault come and go.
        painter.fillRect(rect, QColor(0xB4, 0xB4, 0xB4));
        phoneDrawText(painter, rect.adjusted(10, 0, -10, 0), phoneQString(*self.label), look.font(15),
                      QColor(0x8E, 0x8E, 0x8E), Qt::AlignLeft | Qt::AlignVCenter);
    };
    screen.add(std::move(note));
    y += 50;

    screen.add(filledButton("checkout.pay", {inset, y, width, 52}, "Pay $42.00", look.tint(),
                            touch.pressedKey == "checkout.pay", look,
                            [this] { log(PhoneApps::checkout, "Paid $42.00"); }));
    screen.add(navigationBar(bounds, "", ""));
    return screen;
}

// Shows the address that was opened without loading anything. It has no navigation bar, so its own
// layout starts at `content.y`.
PhoneNode Phone::Impl::safariScreen(const PhoneRect& content) {
    PhoneStyle look = style();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("safari", content);
    // Reduces the address to its host in two steps: drop everything up to "://", then cut at the
    // first slash. Text without a scheme skips the first step, and with no slash `find` returns
    // npos and the whole rest is kept.
    std::string host = safariURL;
    if (auto scheme = host.find("://"); scheme != std::string::npos) {
        host = host.substr(scheme + 3);
    }
    host = host.substr(0, host.find('/'));
    PhoneNode address = phoneGroup("safari.address", {inset, content.y + 6, width, 40});
    address.accessible = true;
    address.automation = PhoneRole::textField;
    address.className = "UITextField";
    address.label = "Address";
    // The value reported to automation is the full address, while the paint shows just the host.
    address.value = safariURL;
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
    // The host is empty when a slash follows the scheme directly, as in a file address; the
    // heading then shows the whole address so it is not blank.
    PhoneNode heading = phoneText("safari.heading", {inset, y, width, 40}, host.empty() ? safariURL : host);
    heading.traits |= PhoneTrait::header;
    heading.paint = textPaint(look.font(28, QFont::Bold), look.text());
    screen.add(std::move(heading));
    y += 52;
    PhoneNode body = phoneText("safari.body", {inset, y, width, 120}, "You opened " + safariURL + ".");
    body.paint = wrappedPaint(look.font(17), look.text());
    screen.add(std::move(body));
    return screen;
}

// Reads a scene description and is forgiving about it: text that does not parse, or whose top
// level is not an object, gives an empty scene with the fallback title, and fields that are absent
// or of the wrong type fall back to empty or zero. No error is reported to the caller.
PhoneSceneApp phoneParseScene(const std::string& json, const std::string& fallbackTitle) {
    PhoneSceneApp scene;
    scene.title = fallbackTitle;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return scene;
    }
    QJsonObject root = document.object();
    if (root.value("title").isString()) {
        scene.title = root.value("title").toString().toStdString();
    }
    for (const auto& value : root.value("elements").toArray()) {
        QJsonObject object = value.toObject();
        PhoneSceneItem item;
        item.kind = object.value("kind").toString().toStdString();
        item.id = object.value("id").toString().toStdString();
        // The first of these that holds a string wins, so an element with both "title" and "label"
        // takes the title. An empty string also counts as found and ends the search.
        for (const char* field : {"text", "title", "placeholder", "label"}) {
            if (object.value(field).isString()) {
                item.text = object.value(field).toString().toStdString();
                break;
            }
        }
        item.on = object.value("on").toBool(false);
        // Bounds the number of rows a list can ask for, since `sceneScreen` builds a node for each
        // one: -3 becomes 0 and 9000 becomes 5000. A count that is absent gives 0.
        item.count = std::clamp(object.value("count").toInt(0), 0, 5000);
        // An element without an action yields an empty object here, so the three strings below
        // come out empty, which `sceneScreen` takes as nothing to do.
        QJsonObject action = object.value("action").toObject();
        item.setTarget = action.value("set").toString().toStdString();
        item.setText = action.value("text").toString().toStdString();
        item.logLine = action.value("log").toString().toStdString();
        if (action.value("alert").isObject()) {
            QJsonObject alertObject = action.value("alert").toObject();
            PhoneAlert alert;
            alert.title = alertObject.value("title").toString().toStdString();
            alert.message = alertObject.value("message").toString().toStdString();
            for (const auto& button : alertObject.value("buttons").toArray()) {
                alert.buttons.push_back({button.toString().toStdString(), false, false, {}});
            }
            // An alert needs at least one button: its overlay ignores taps, so without one it
            // could not be closed by touch. Buttons from the description carry no action, they
            // just close the alert.
            if (alert.buttons.empty()) {
                alert.buttons.push_back({"OK", false, true, {}});
            }
            item.alert = std::move(alert);
        }
        // Elements without a kind are dropped. An unknown kind is kept, but matches no branch in
        // `sceneScreen` and takes up no space there.
        if (!item.kind.empty()) {
            scene.items.push_back(std::move(item));
        }
    }
    return scene;
}

// Depends on the app being known, as `appInfo` is used without a test; `build()` checks that
// before it shows an app. Elements are placed from the top with a running `y`, so their order in
// the description is their order on screen.
PhoneNode Phone::Impl::sceneScreen(const PhoneRect& content, const std::string& bundleID) {
    PhoneStyle look = style();
    PhoneRect bounds = this->bounds();
    double inset = screenSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    auto appInfo = app(bundleID);
    PhoneNode screen = phoneGroup("scene", content);
    auto found = scenes.find(bundleID);
    double y = content.y + phoneNavHeight;
    screen.add(largeTitle("scene.title", inset - 16, y - 8, width + 32,
                          found == scenes.end() ? appInfo->displayName : found->second.title, look));
    y += phoneLargeTitle;
    if (found == scenes.end()) {
        PhoneNode hello =
            phoneText("scene.hello", {inset, y, width, 30}, "Hello from " + appInfo->displayName);
        hello.paint = textPaint(look.font(17), look.secondaryText(), Qt::AlignCenter);
        screen.add(std::move(hello));
    } else {
        for (const auto& item : found->second.items) {
            // The key names the element in `texts` and `switches`. It contains the bundle ID, so
            // two apps can use the same element id without sharing state. An element without an id
            // goes by its text, so elements that should keep separate state need different ids or
            // texts.
            std::string key = "scene." + bundleID + "." + (item.id.empty() ? item.text : item.id);
            if (item.kind == "text") {
                // A text set by a button replaces the one from the description and stays across
                // builds. The test for the key lets an empty string count as set, so a button can
                // also blank a text.
                std::string shown = texts.contains(key) ? texts[key] : item.text;
                PhoneNode label = phoneText(key, {inset, y, width, 28}, shown);
                if (!item.id.empty()) {
                    label.identifier = item.id;
                }
                label.paint = textPaint(look.font(17), look.text());
                screen.add(std::move(label));
                y += 36;
            } else if (item.kind == "button") {
                bool pressed = touch.pressedKey == key;
                // Built in the same way as the keys above, so a button's "set" names another
                // element by its id. It works for texts and for fields, since both read `texts`
                // under their key.
                std::string target = item.setTarget.empty() ? "" : "scene." + bundleID + "." + item.setTarget;
                PhoneNode button =
                    phoneButton(key, {inset, y, width, 48}, item.text, [this, item, target, bundleID] {
                        // The steps run in a fixed order: set the text, write the log line, show
                        // the alert. Each is skipped when the description left it out, and
                        // `changed()` follows in any case. `item` is captured by copy, so the
                        // closure does not depend on the stored scene.
                        if (!target.empty()) {
                            texts[target] = item.setText;
                        }
                        if (!item.logLine.empty()) {
                            log(bundleID, item.logLine);
                        }
                        if (item.alert) {
                            showAlert(*item.alert);
                        }
                        changed();
                    });
                if (!item.id.empty()) {
                    button.identifier = item.id;
                }
                button.paint = [look, pressed](QPainter& painter, const PhoneNode& self) {
                    QPainterPath path;
                    path.addRoundedRect(phoneQRect(self.frame), 12, 12);
                    painter.fillPath(path, pressed ? look.tint().darker(125) : look.tint());
                    phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                                  look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
                };
                screen.add(std::move(button));
                y += 60;
            } else if (item.kind == "field") {
                PhoneNode field = textField(key, {inset, y, width, 48}, item.text, false);
                if (!item.id.empty()) {
                    field.identifier = item.id;
                }
                screen.add(std::move(field));
                y += 60;
            } else if (item.kind == "switch") {
                // The described state is a starting value. It is stored the first time the switch
                // is built; later builds find the key and leave the user's choice alone.
                if (!switches.contains(key)) {
                    switches[key] = item.on;
                }
                PhoneNode card = sectionCard(key + ".card", {inset, y, width, phoneRowHeight}, look);
                PhoneNode row = switchRow(key, {inset, y, width, phoneRowHeight}, item.text);
                if (!item.id.empty()) {
                    // Gives the id to the switch and not to the row around it, relying on
                    // `switchRow` adding the switch last.
                    row.children.back().identifier = item.id;
                }
                card.add(std::move(row));
                screen.add(std::move(card));
                y += phoneRowHeight + 12;
            } else if (item.kind == "list") {
                double rowHeight = 44;
                // A list takes the full width and whatever height is left, and `y` is then moved
                // to the content's bottom. It therefore belongs at the end of a scene.
                PhoneRect frame{content.x, y, content.width, content.y + content.height - y};
                int count = item.count;
                std::string title = item.text.empty() ? "Row {n}" : item.text;
                PhoneNode list = scroller(key, frame, count * rowHeight, [&](PhoneNode& into, double top) {
                    PhoneNode table = phoneGroup(key + ".table", {inset, top, width, count * rowHeight});
                    table.accessible = true;
                    table.automation = PhoneRole::table;
                    table.className = "UITableView";
                    if (!item.id.empty()) {
                        table.identifier = item.id;
                    }
                    for (int i = 1; i <= count; ++i) {
                        std::string text = title;
                        // Replaces the first "{n}" with the row number, so "Row {n}" becomes "Row
                        // 7" in the seventh row. A title without the mark is repeated unchanged.
                        if (auto at = text.find("{n}"); at != std::string::npos) {
                            text.replace(at, 3, std::to_string(i));
                        }
                        double rowTop = top + (i - 1) * rowHeight;
                        bool visible = rowTop + rowHeight >= frame.y && rowTop <= frame.y + frame.height;
                        PhoneNode row =
                            phoneGroup(key + ".row." + std::to_string(i), {inset, rowTop, width, rowHeight});
                        row.accessible = true;
                        row.automation = PhoneRole::cell;
                        row.className = "UITableViewCell";
                        PhoneNode label = phoneText(key + ".row." + std::to_string(i) + ".label",
                                                    {inset, rowTop, width, rowHeight}, text);
                        // As in the catalogue, rows out of view stay in the tree but get no paint
                        // functions, which keeps a list of thousands of rows quick to draw.
                        if (visible) {
                            row.paint = separatorPaint(look, 0);
                            label.paint = textPaint(look.font(17), look.text());
                        }
                        row.add(std::move(label));
                        table.add(std::move(row));
                    }
                    into.add(std::move(table));
                });
                screen.add(std::move(list));
                y = content.y + content.height;
            }
        }
    }
    screen.add(navigationBar(bounds, "", ""));
    return screen;
}

// Requires an alert to be present; `build()` asks `alertShown()` first. The box has a fixed width
// and gets its height from measuring the texts, so fonts, width and wrapping used for measuring
// have to be the same as in the paint functions further down.
PhoneNode Phone::Impl::alertNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    PhoneNode overlay = phoneGroup("alert.overlay", bounds);
    overlay.system = true;
    overlay.paint = fillPaint(QColor(0, 0, 0, 90));
    overlay.tap = [] {}; // the alert waits for one of its buttons
    const PhoneAlert& shown = *alert;
    double width = 270;
    QFont titleFont = look.font(17, QFont::DemiBold);
    QFont messageFont = look.font(13);
    QFontMetricsF titleMetrics(titleFont);
    QFontMetricsF messageMetrics(messageFont);
    double textWidth = width - 32;
    // The 1000 is just a height that is not meant to limit the text; the width is what makes it
    // wrap.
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
    // One or two buttons share a single row, three or more are stacked with 44 for each.
    bool stacked = shown.buttons.size() > 2;
    double buttonsHeight = stacked ? 44.0 * static_cast<double>(shown.buttons.size()) : 44;
    // With a title 20 high, a message of 32 and two buttons this is 20 + 20 + 4 + 32 + 20 + 44 =
    // 140. The placing below repeats these gaps step by step and has to follow any change.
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
    title.paint = wrappedPaint(titleFont, look.text(), Qt::AlignHCenter | Qt::AlignTop);
    node.add(std::move(title));
    y += titleHeight;
    if (messageHeight > 0) {
        y += 4;
        PhoneNode message =
            phoneText("alert.message", {box.x + 16, y, textWidth, messageHeight}, shown.message);
        message.paint = wrappedPaint(messageFont, look.text(), Qt::AlignHCenter | Qt::AlignTop);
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
        bool pressed = touch.pressedKey == key;
        // Copied out because the tap clears the alert, and the button's own action goes with it.
        auto action = button.action;
        PhoneNode node2 = phoneButton(key, frame, button.title, [this, action] {
            // The alert is cleared before the action runs, so an action may show another alert; in
            // the reverse order that new one would be cleared at once. The action may be empty and
            // is tested first.
            alert.reset();
            changed();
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
            // The line above a button separates it from the text or from the button over it.
            // Buttons side by side also get a line at their left edge, except the first.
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

// Shows the last entry of `banners`, so the list must not be empty; `build()` checks that. Banners
// do not queue on screen: earlier ones stay hidden behind this one.
PhoneNode Phone::Impl::bannerNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    const PhoneNotification& shown = banners.back().notification;
    auto appInfo = app(shown.bundleID);
    // The name comes from the app when it is installed, then from the notification itself, and the
    // bundle ID is the last resort, so the banner has a name even for an app the phone does not
    // know.
    std::string appName = appInfo                 ? appInfo->displayName
                          : shown.appName.empty() ? shown.bundleID
                                                  : shown.appName;
    // A margin of 8 at either side, up to a width of 420: a screen 390 wide gives 374, while in
    // landscape the banner stays centred at its limit.
    double width = std::min(bounds.width - 16, 420.0);
    PhoneRect frame{bounds.width / 2 - width / 2, screenStatusHeight(bounds) - 4, width, 76};
    std::string text =
        shown.title.empty() ? shown.body : shown.title + (shown.body.empty() ? "" : ", " + shown.body);
    // The copy is needed because `shown` refers into `banners`, which the tap empties before it
    // uses the bundle ID.
    std::string bundle = shown.bundleID;
    PhoneNode banner = phoneButton("banner", frame, text, [this, bundle] {
        banners.clear();
        // The app may be gone by the time of the tap; then the banners are cleared and nothing
        // opens.
        if (app(bundle)) {
            open(bundle);
        }
        changed();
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

PhoneNode Phone::Impl::notificationCenterNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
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
    double inset = screenSideInset(bounds) + 12;
    double y = screenStatusHeight(bounds) + 12;
    PhoneNode heading = phoneText("notificationCenter.title", {inset + 4, y, bounds.width - 2 * inset, 40},
                                  "Notification Centre");
    heading.traits |= PhoneTrait::header;
    heading.paint = textPaint(look.fixedFont(28, QFont::Bold), Qt::white);
    sheet.add(std::move(heading));
    y += 56;
    if (notificationCenterItems.empty()) {
        PhoneNode none = phoneText("notificationCenter.none", {inset, y + 40, bounds.width - 2 * inset, 30},
                                   "No Older Notifications");
        none.paint = textPaint(look.fixedFont(16), QColor(255, 255, 255, 160), Qt::AlignCenter);
        sheet.add(std::move(none));
    }
    // Cards are added while they begin more than 90 above the bottom, so the list is cut and not
    // scrolled. On a portrait screen 844 high the first starts at 122 and they follow 84 apart:
    // the eighth is at 710, and the next, at 794, is left out.
    for (std::size_t i = 0; i < notificationCenterItems.size() && y < bounds.height - 90; ++i) {
        const PhoneNotification& item = notificationCenterItems[i];
        auto appInfo = app(item.bundleID);
        std::string appName = appInfo                ? appInfo->displayName
                              : item.appName.empty() ? item.bundleID
                                                     : item.appName;
        std::string bundle = item.bundleID;
        PhoneNode card = phoneButton(
            "notificationCenter.item." + std::to_string(i), {inset, y, bounds.width - 2 * inset, 72},
            item.title.empty() ? item.body : item.title + ", " + item.body, [this, bundle] {
                // The sheet is closed first, so it does not lie over the app that opens. It closes
                // even when the app is no longer there.
                notificationCenter = false;
                if (app(bundle)) {
                    open(bundle);
                }
                changed();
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

PhoneNode Phone::Impl::switcherNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    PhoneNode deck = phoneGroup("switcher", bounds);
    deck.system = true;
    deck.covers = true;
    // A tap on the background leaves the switcher without changing the front app, while a tap on a
    // card opens that card's app.
    deck.tap = [this] {
        switcher = false;
        changed();
    };
    deck.paint = fillPaint(QColor(20, 20, 26, 235));
    double cardWidth = bounds.width * 0.62;
    double cardHeight = bounds.height * 0.6;
    double left = bounds.width / 2 - cardWidth / 2;
    double top = bounds.height / 2 - cardHeight / 2 + 10;
    // The first recent app is in the middle and the others follow to the right. On a screen 390
    // wide a card is 241.8 wide and the first starts at 74.1; the second, at 331.9, shows just its
    // edge, and the third would start past the screen and ends the loop.
    for (std::size_t i = 0; i < recents.size(); ++i) {
        std::string bundle = recents[i];
        auto appInfo = app(bundle);
        // A recent entry may name an app that has since been removed. It is skipped, as there is
        // no name to show for it.
        if (!appInfo) {
            continue;
        }
        double x = left + static_cast<double>(i) * (cardWidth + 16);
        if (x > bounds.width) {
            break;
        }
        PhoneNode card = phoneButton("switcher.card." + bundle, {x, top, cardWidth, cardHeight},
                                     appInfo->displayName, [this, bundle] { open(bundle); });
        card.paint = [look, bundle, name = appInfo->displayName](QPainter& painter, const PhoneNode& self) {
            QRectF rect = phoneQRect(self.frame);
            QPainterPath path;
            path.addRoundedRect(rect, 24, 24);
            painter.fillPath(path, look.dark ? QColor(28, 28, 30) : QColor(242, 242, 247));
            // Icon and name are drawn 44 above the card's own frame, so clipping the card to its
            // frame would hide them.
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

// Requires `quickActionsFor` to be set, as `build()` checks. The long press on a home icon sets it
// together with the anchor; a tap outside the menu or on one of its rows clears it.
PhoneNode Phone::Impl::quickActionsNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    PhoneNode overlay = phoneGroup("quickActions.overlay", bounds);
    overlay.system = true;
    overlay.tap = [this] {
        quickActionsFor.reset();
        changed();
    };
    overlay.paint = fillPaint(QColor(0, 0, 0, 70));
    auto appInfo = app(*quickActionsFor);
    std::vector<PhoneShortcut> shortcuts = appInfo ? appInfo->shortcuts : std::vector<PhoneShortcut>{};
    double width = 250;
    double rowHeight = 48;
    // At least one row high, since a menu without shortcuts still shows a line that says so.
    double height = std::max<double>(1, static_cast<double>(shortcuts.size())) * rowHeight;
    // Keeps the menu 12 away from both sides. On a screen 390 wide it can start between 12 and
    // 128, so an icon at 300 gets its menu at 128.
    double x = std::clamp(quickActionsAnchor.x, 12.0, bounds.width - width - 12);
    double y = quickActionsAnchor.y + quickActionsAnchor.height + 8;
    // Without room underneath, the menu goes above the icon. For an icon at 700 that is 84 high,
    // two rows would run from 792 to 888 on a screen of 844, so the menu starts at 700 - 96 - 8 =
    // 596 instead.
    if (y + height > bounds.height - 40) {
        y = quickActionsAnchor.y - height - 8;
    }
    PhoneNode menu = phoneGroup("quickActions", {x, y, width, height});
    menu.accessible = true;
    menu.automation = PhoneRole::group;
    menu.label = "Quick Actions";
    menu.paint = roundedPaint(look.dark ? QColor(44, 44, 46, 250) : QColor(250, 250, 250, 250), 14);
    if (shortcuts.empty()) {
        PhoneNode none =
            phoneText("quickActions.none", {x + 16, y, width - 32, rowHeight}, "No Quick Actions");
        none.paint = textPaint(look.font(16), look.secondaryText());
        menu.add(std::move(none));
    }
    std::string bundle = *quickActionsFor;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const PhoneShortcut& shortcut = shortcuts[i];
        std::string key = "quickActions." + std::to_string(i);
        bool pressed = touch.pressedKey == key;
        bool last = i + 1 == shortcuts.size();
        // Taken as a copy because `shortcut` refers into a local list. The menu is closed before
        // the shortcut runs, so it is already gone when the app comes up.
        std::string type = shortcut.type;
        PhoneNode row = phoneButton(key, {x, y + static_cast<double>(i) * rowHeight, width, rowHeight},
                                    shortcut.title, [this, bundle, type] {
                                        quickActionsFor.reset();
                                        runShortcut(bundle, type);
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

// Puts the whole tree together from the current state, from the back to the front: app or home
// screen, status bar, switcher, notifications, quick actions, alert. The builders below read
// optional state without testing it, so the conditions here are what makes their calls valid.
PhoneNode Phone::Impl::build() {
    PhoneRect b = bounds();
    PhoneNode root = phoneGroup("root", b);
    root.paint = fillPaint(style().background());
    if (front && running.contains(*front) && app(*front)) {
        root.add(appScreen(b));
    } else {
        // Building can change state: a front app that has stopped running or been removed is
        // dropped here and the home screen takes over. This has to happen before `statusBarNode`
        // and `homeIndicator` run, because both choose their colour by whether `front` is set.
        front.reset();
        root.add(homeScreen(b));
    }
    root.add(statusBarNode(b));
    if (switcher) {
        root.add(switcherNode(b));
    }
    // An open notification centre suppresses the banner. The banner is not discarded, so it shows
    // again if it is still in the list when the sheet closes.
    if (notificationCenter) {
        root.add(notificationCenterNode(b));
    } else if (!banners.empty()) {
        root.add(bannerNode(b));
    }
    if (quickActionsFor) {
        root.add(quickActionsNode(b));
    }
    // Added last, so the alert lies over everything else, including the switcher and the quick
    // actions.
    if (alertShown()) {
        root.add(alertNode(b));
    }
    return root;
}

} // namespace obrisk::testbed
