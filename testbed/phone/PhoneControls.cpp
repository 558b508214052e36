/*
 * Builds the controls of a phone screen as trees of PhoneNode, giving them frames, accessibility
 * fields, handlers and a paint closure. Child frames use the same coordinates as their parent's,
 * so builders add the parent's x and y themselves. Paint closures hold copies of what was known at
 * build time, such as colours, text or a pressed flag, so a change of state shows once the node is
 * built again. Handlers hold the PhoneState by reference and read it when they run, so the state
 * must outlive the nodes. PhoneButtonPage stacks its parts downwards from a running y and gives
 * the finished tree away at the end.
 */
#include "PhoneControls.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>

namespace obrisk::testbed {

namespace {

// The two strokes meet at a tip a quarter of the size left of `at`. With size 20 the tip lies 5 to
// the left and the arms end 6 to the right, 11 above and 11 below.
void phoneDrawBackChevron(QPainter& painter, QPointF at, double size, QColor colour) {
    QPen pen(colour, size * 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(at + QPointF(size * 0.3, -size * 0.55), at + QPointF(-size * 0.25, 0));
    painter.drawLine(at + QPointF(-size * 0.25, 0), at + QPointF(size * 0.3, size * 0.55));
}

void phoneDrawSwitch(QPainter& painter, const QRectF& rect, bool on, const PhoneStyle& style) {
    QPainterPath track;
    track.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(track, on ? style.green() : style.switchOff());
    // The knob keeps a margin of 2 on every side. In a track of 51 by 31 it is 27 wide, and its
    // left edge stands 2 from the track's left when off and 22 when on.
    double knob = rect.height() - 4;
    QRectF knobRect(on ? rect.right() - knob - 2 : rect.left() + 2, rect.top() + 2, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

} // namespace

// Landscape means strictly wider than high, so a square counts as portrait. The three measures
// here use the same test and have to agree on it.
double phoneStatusHeight(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 28 : 54;
}

double phoneSafeBottom(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 21 : 34;
}

double phoneSideInset(const PhoneRect& bounds) {
    return bounds.width > bounds.height ? 44 : 0;
}

// The frame is read from the node while painting and the colour is fixed now, so one paint can
// serve nodes of different sizes.
PhonePaint phoneFillPaint(QColor colour) {
    return [colour](QPainter& painter, const PhoneNode& node) {
        painter.fillRect(phoneQRect(node.frame), colour);
    };
}

PhonePaint phoneRoundedPaint(QColor colour, double radius) {
    return [colour, radius](QPainter& painter, const PhoneNode& node) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(node.frame), radius, radius);
        painter.fillPath(path, colour);
    };
}

// A node without a label paints as empty text. The label is read at paint time, so the node's own
// label is what appears, not a copy made here.
PhonePaint phoneTextPaint(QFont font, QColor colour, Qt::Alignment alignment) {
    return [font, colour, alignment](QPainter& painter, const PhoneNode& node) {
        phoneDrawText(painter, phoneQRect(node.frame), phoneQString(node.label.value_or("")), font, colour,
                      alignment);
    };
}

PhonePaint phoneWrappedPaint(QFont font, QColor colour, Qt::Alignment alignment) {
    return [font, colour, alignment](QPainter& painter, const PhoneNode& node) {
        painter.setFont(font);
        painter.setPen(colour);
        // The alignment becomes an int because this drawText overload takes its alignment and its
        // wrap flag combined in one int.
        painter.drawText(phoneQRect(node.frame), static_cast<int>(alignment) | Qt::TextWordWrap,
                         phoneQString(node.label.value_or("")));
    };
}

void phoneDrawChevron(QPainter& painter, QPointF at, double size, QColor colour) {
    QPen pen(colour, size * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(at + QPointF(-size * 0.25, -size * 0.5), at + QPointF(size * 0.25, 0));
    painter.drawLine(at + QPointF(size * 0.25, 0), at + QPointF(-size * 0.25, size * 0.5));
}

PhoneNode phoneSectionCard(const std::string& key, const PhoneRect& frame, const PhoneStyle& style) {
    PhoneNode card = phoneGroup(key, frame);
    card.paint = phoneRoundedPaint(style.cell(), 12);
    return card;
}

// The key serves both as the node's key and as its identifier. The caller decides `pressed`, and
// the closure keeps that value until the button is built again.
PhoneNode phoneFilledButton(const std::string& key, PhoneRect frame, const std::string& title, QColor colour,
                            bool pressed, const PhoneStyle& look, std::function<void()> tap) {
    PhoneNode button = phoneButton(key, frame, title, std::move(tap));
    button.identifier = key;
    button.paint = [colour, pressed, look](QPainter& painter, const PhoneNode& self) {
        QPainterPath path;
        path.addRoundedRect(phoneQRect(self.frame), 12, 12);
        painter.fillPath(path, pressed ? colour.darker(125) : colour);
        // The label is dereferenced without a fallback, unlike in phoneTextPaint, so a node that
        // carries this paint must keep its label set.
        phoneDrawText(painter, phoneQRect(self.frame), phoneQString(*self.label),
                      look.font(17, QFont::DemiBold), Qt::white, Qt::AlignCenter);
    };
    return button;
}

// Nothing is scrolled here: the stored offset is read, limited and turned into the position of the
// content's top, and `fill` must lay out its nodes from that position.
PhoneNode phoneScroller(PhoneState& s, const std::string& key, const PhoneRect& frame, double contentHeight,
                        const std::function<void(PhoneNode&, double top)>& fill) {
    PhoneNode node = phoneGroup(key, frame);
    node.clip = true;
    node.contentHeight = contentHeight;
    node.accessible = true;
    node.automation = PhoneRole::scrollView;
    node.className = "UIScrollView";
    double offset = 0;
    if (auto* current = s.apps.frontApp()) {
        auto found = current->scroll.find(key);
        if (found != current->scroll.end()) {
            // The offset is limited to what the content allows now, as the content may have shrunk
            // since it was stored. With 1000 of content in a frame of 600, a stored 500 becomes
            // 400. The inner max keeps the upper bound at 0 for content shorter than the frame,
            // since clamp needs its bounds in order. The stored value itself stays as it was.
            offset = std::clamp(found->second, 0.0, std::max(0.0, contentHeight - frame.height));
        }
    }
    fill(node, frame.y - offset);
    // The indicator shows while the list is dragged.
    if (s.touch.active && s.touch.moved && s.touch.scrollKey == key && contentHeight > frame.height) {
        PhoneStyle look = s.style();
        // The test above guarantees content taller than the frame, so neither division below can
        // be by zero.
        double share = frame.height / contentHeight;
        double barHeight = std::max(30.0, frame.height * share);
        // The bar travels over the frame less its own height, so it touches the bottom exactly at
        // the greatest offset. With a frame of 600, content of 1000 and offset 400, the bar is 360
        // high and starts 240 down, ending at 600. This also holds when the minimum height of 30
        // applies.
        double barTop = frame.y + (frame.height - barHeight) * (offset / (contentHeight - frame.height));
        PhoneNode bar = phoneGroup(key + ".indicator", {frame.x + frame.width - 6, barTop, 3, barHeight});
        bar.paint = phoneRoundedPaint(look.dark ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 90), 1.5);
        node.add(std::move(bar));
    }
    return node;
}

// The field holds no text of its own. It shows the app's text under `key` together with the caret
// and selection of the one editor in the state, which belong to whichever field has the focus.
PhoneNode phoneTextField(PhoneState& s, const std::string& key, const PhoneRect& frame,
                         const std::string& placeholder, bool multiline) {
    PhoneStyle look = s.style();
    PhoneNode node = phoneGroup(key, frame);
    node.accessible = true;
    node.automation = multiline ? PhoneRole::textView : PhoneRole::textField;
    node.className = multiline ? "UITextView" : "UITextField";
    node.identifier = key;
    node.label = placeholder;
    const std::string& text = s.contents.texts[key];
    if (!text.empty()) {
        // The value stays unset for an empty field, while the label carries the placeholder in
        // either case, so the two can be told apart from outside.
        node.value = text;
    }
    node.focused = s.editor.focus == key;
    bool editing = node.focused;
    // The key is copied into the handlers because they run after this function has returned, when
    // the caller's string may be gone.
    node.tap = [&s, key] { s.focusField(key); };
    node.longPress = [&s, key] {
        s.focusField(key);
        if (!s.device.pasteboard.empty()) {
            PhoneAlert menu;
            menu.title = "Paste";
            menu.message = s.device.pasteboard.size() > 40 ? s.device.pasteboard.substr(0, 40) + "…"
                                                           : s.device.pasteboard;
            menu.buttons.push_back({"Cancel", false, false, {}});
            // The pasteboard is read again when the button is tapped, so what is inserted is its
            // content at that moment. The field takes the focus first because insertText is given
            // no key.
            menu.buttons.push_back({"Paste", false, true, [&s, key] {
                                        s.focusField(key);
                                        s.insertText(s.device.pasteboard);
                                    }});
            s.showAlert(std::move(menu));
        }
    };
    // Offsets in the text's UTF-16 units, as the painter counts them.
    auto units = [&text](std::size_t bytes) {
        return static_cast<int>(phoneQString(text.substr(0, std::min(bytes, text.size()))).size());
    };
    int caretAt = units(s.editor.caretIn(text));
    std::optional<std::pair<int, int>> selected;
    // The selection counts just for the focused field, as the editor is shared. An empty range is
    // treated as no selection, so the caret is still drawn for it.
    if (editing && s.editor.selection && s.editor.selection->second > s.editor.selection->first) {
        selected = std::pair{units(s.editor.selection->first), units(s.editor.selection->second)};
    }
    // `text` is a reference into the state, but the closure captures a copy of the string, so
    // painting does not depend on the state's entry. The offsets were computed from the same text
    // and stay in step with it.
    node.paint = [look, text, placeholder, editing, multiline, caretAt, selected](QPainter& painter,
                                                                                  const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        QPainterPath path;
        path.addRoundedRect(rect, 10, 10);
        painter.fillPath(path, look.field());
        painter.setPen(QPen(editing ? look.tint() : look.separator(), editing ? 1.5 : 0.8));
        painter.drawPath(path);
        // A single line needs no vertical inset because it is centred in the field's height.
        // Several lines start at the top and need the 10 to clear the border.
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
            QString before = shown.left(caretAt);
            if (!before.isEmpty()) {
                // The added "x" makes a line count that has no characters yet. After "ab\n" the
                // box of "ab\nx" is two lines high, so its bottom gives the new line where the
                // caret stands.
                QRectF used = metrics.boundingRect(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                   before + "x");
                caretX =
                    inner.left() +
                    std::min(metrics.horizontalAdvance(before.section(QLatin1Char('\n'), -1)), inner.width());
                caretTop = used.bottom() - metrics.height();
            }
        } else {
            // The end of a long line stays in view, as while typing.
            QString visible = shown;
            // Units are dropped from the front until the rest fits, and at least one is kept, so a
            // very narrow field still ends the loop. The 4 leaves room for the caret, which is
            // drawn from 1 to 3 past its position.
            while (visible.size() > 1 && metrics.horizontalAdvance(visible) > inner.width() - 4) {
                visible.remove(0, 1);
            }
            int hidden = static_cast<int>(shown.size() - visible.size());
            // Turns a unit of the whole text into an x in the visible part. With 5 units hidden,
            // unit 8 lies after the 3rd visible one, and unit 3 falls on the left edge. A
            // selection that starts in the hidden part is therefore highlighted from the left
            // edge.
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
        // Caret and highlight exclude each other: a field with a selected range shows no caret.
        if (editing && !selected) {
            painter.fillRect(QRectF(caretX + 1, caretTop + 1, 2, metrics.height() - 2), look.tint());
        }
    };
    return node;
}

PhoneNode phoneSwitchRow(PhoneState& s, const std::string& key, const PhoneRect& frame,
                         const std::string& label, std::function<void(bool)> onChange) {
    PhoneStyle look = s.style();
    bool on = s.contents.switches[key];
    // The row takes a suffixed key because the plain key belongs to the switch inside it, which is
    // also the node that carries the value.
    PhoneNode row = phoneGroup(key + ".row", frame);
    row.accessible = true;
    row.automation = PhoneRole::cell;
    row.className = "UITableViewCell";
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width - 100, frame.height}, label);
    title.paint = phoneTextPaint(look.font(17), look.text());
    row.add(std::move(title));
    PhoneNode toggle;
    toggle.key = key;
    // The switch is 51 by 31, 16 from the right edge and centred in the height: a row 48 high
    // leaves 8.5 above and below.
    toggle.frame = {frame.x + frame.width - 16 - 51, frame.y + (frame.height - 31) / 2, 51, 31};
    toggle.accessible = true;
    toggle.automation = PhoneRole::switchControl;
    toggle.className = "UISwitch";
    toggle.label = label;
    toggle.identifier = key;
    toggle.value = on ? "1" : "0";
    toggle.selected = on;
    // The new value comes from the state at the time of the tap and not from `on`, so two taps on
    // the same built node flip the switch there and back. The state is stored before `onChange`
    // runs, so the callback already finds the new value in it. The callback is optional, and
    // calling an empty std::function would throw.
    toggle.tap = [&s, key, onChange] {
        bool next = !s.contents.switches[key];
        s.contents.switches[key] = next;
        s.log("", "Switch " + key + (next ? " on" : " off"));
        s.changed();
        if (onChange) {
            onChange(next);
        }
    };
    // The whole row flips the switch too. The handler has to be copied before the toggle is moved
    // into the row below.
    row.tap = toggle.tap;
    toggle.paint = [look, on](QPainter& painter, const PhoneNode& self) {
        phoneDrawSwitch(painter, phoneQRect(self.frame), on, look);
    };
    row.add(std::move(toggle));
    return row;
}

PhoneNode phoneChevronRow(PhoneState& s, const std::string& key, const PhoneRect& frame,
                          const std::string& label, const std::string& value, std::function<void()> tap) {
    PhoneStyle look = s.style();
    bool pressed = s.touch.pressedKey == key;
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
        // The chevron's centre lies 22 from the right edge, and at size 12 it reaches 3 to either
        // side. The value text ends 40 from the edge and so stays clear of it.
        phoneDrawChevron(painter,
                         QPointF(self.frame.x + self.frame.width - 22, self.frame.y + self.frame.height / 2),
                         12, look.secondaryText());
    };
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width * 0.55, frame.height}, label);
    title.paint = phoneTextPaint(look.font(17), look.text());
    row.add(std::move(title));
    if (!value.empty()) {
        // The frames of label and value overlap in the middle, so either text may use more than
        // half the row. They are aligned to opposite sides and meet just when both are long.
        PhoneNode shown =
            phoneText(key + ".value",
                      {frame.x + frame.width * 0.45, frame.y, frame.width * 0.55 - 40, frame.height}, value);
        shown.paint = phoneTextPaint(look.font(17), look.secondaryText(), Qt::AlignRight | Qt::AlignVCenter);
        row.add(std::move(shown));
    }
    return row;
}

// The title is centred in the full width, and the back button gets what is left beside it. Texts
// are measured with the same fonts they are painted in, so the two must be changed together.
PhoneNode phoneNavigationBar(PhoneState& s, const PhoneRect& bounds, const std::string& title,
                             const std::string& back) {
    PhoneStyle look = s.style();
    double top = phoneStatusHeight(bounds);
    double inset = phoneSideInset(bounds);
    PhoneNode bar = phoneGroup("nav", {0, top, bounds.width, phoneNavHeight});
    bar.accessible = true;
    bar.automation = PhoneRole::navigationBar;
    bar.className = "UINavigationBar";
    bar.identifier = title;
    QFont titleFont = look.font(17, QFont::DemiBold);
    QFont backFont = look.font(17);
    double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(phoneQString(title));
    // The back button gives way to the title: its label shortens to "Back", then to the chevron alone.
    std::string shownBack = back;
    // The right end of the back button's space for a given label. The 30 is where its text starts:
    // the button's frame begins 4 after the inset and its text 26 further on.
    auto backRight = [&](const std::string& label) {
        return inset + 30 +
               (label.empty() ? 0 : QFontMetricsF(backFont).horizontalAdvance(phoneQString(label))) + 8;
    };
    // Each round tests the label chosen so far before replacing it, and the bare chevron is taken
    // without a test. In a width of 390 a title 200 wide starts at 95. A label 80 wide would end
    // at 118 and is replaced, while a "Back" 38 wide ends at 76 and stays.
    for (const char* fallback : {"Back", ""}) {
        if (back.empty() || title.empty() || bounds.width / 2 - titleWidth / 2 >= backRight(shownBack)) {
            break;
        }
        shownBack = fallback;
    }
    if (!title.empty()) {
        double side = back.empty() ? inset + 16 : backRight(shownBack);
        // The same space is taken off both sides so that a shortened title remains centred. With
        // 76 used on the left of 390, the title gets at most 238.
        double width = std::min(titleWidth + 4, bounds.width - 2 * side);
        PhoneNode heading =
            phoneText("nav.title", {bounds.width / 2 - width / 2, top, width, phoneNavHeight}, title);
        heading.traits |= PhoneTrait::header;
        heading.paint = phoneTextPaint(titleFont, look.text(), Qt::AlignCenter);
        bar.add(std::move(heading));
    }
    if (!back.empty()) {
        bool pressed = s.touch.pressedKey == "nav.back";
        // The node's label stays the full name of the page before, even when a shorter one is
        // painted. The frame ends 4 short of the space reserved for the button, so it does not
        // touch the title's frame.
        PhoneNode button =
            phoneButton("nav.back", {inset + 4, top, backRight(shownBack) - inset - 8, phoneNavHeight}, back,
                        [&s] { s.pop(); });
        button.identifier = "BackButton";
        button.paint = [look, pressed, shownBack, backFont](QPainter& painter, const PhoneNode& self) {
            QColor colour = pressed ? look.tint().lighter(160) : look.tint();
            phoneDrawBackChevron(painter, QPointF(self.frame.x + 12, self.frame.y + self.frame.height / 2),
                                 20, colour);
            phoneDrawText(painter,
                          QRectF(self.frame.x + 26, self.frame.y, self.frame.width - 26, self.frame.height),
                          phoneQString(shownBack), backFont, colour);
        };
        bar.add(std::move(button));
    }
    return bar;
}

// Adds a heading under the key "nav.title", the one phoneNavigationBar uses for its own title. The
// bar passed in should come from there with an empty title, or it holds two nodes with that key.
void phoneInlineTitle(PhoneNode& bar, const PhoneRect& bounds, const std::string& title,
                      const PhoneStyle& look) {
    bar.paint = [look](QPainter& painter, const PhoneNode& self) {
        QRectF rect = phoneQRect(self.frame);
        // The fill starts at y 0 and not at the bar's top, so it also covers the strip of the
        // status bar above.
        painter.fillRect(QRectF(rect.x(), 0, rect.width(), rect.bottom()), look.bar());
        painter.fillRect(QRectF(rect.x(), rect.bottom() - 0.5, rect.width(), 0.5), look.separator());
    };
    PhoneNode heading = phoneText(
        "nav.title", {bounds.width * 0.2, bar.frame.y, bounds.width * 0.6, bar.frame.height}, title);
    heading.traits |= PhoneTrait::header;
    heading.paint = phoneTextPaint(look.font(17, QFont::DemiBold), look.text(), Qt::AlignCenter);
    bar.add(std::move(heading));
}

PhoneNode phoneLargeTitle(const std::string& key, double x, double top, double width,
                          const std::string& title, const PhoneStyle& look) {
    // The title is inset by 16 on both sides of the given span, and callers that have already
    // applied an inset must take it off again.
    PhoneNode node = phoneText(key, {x + 16, top + 2, width - 32, phoneLargeTitleHeight - 8}, title);
    node.traits |= PhoneTrait::header;
    node.paint = phoneTextPaint(look.font(32, QFont::Bold), look.text(), Qt::AlignLeft | Qt::AlignBottom);
    return node;
}

PhoneNode phoneValueRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                        const std::string& value, const PhoneStyle& look) {
    PhoneNode row = phoneGroup(key, frame);
    row.accessible = true;
    row.automation = PhoneRole::cell;
    row.className = "UITableViewCell";
    PhoneNode title =
        phoneText(key + ".label", {frame.x + 16, frame.y, frame.width * 0.5, frame.height}, label);
    title.paint = phoneTextPaint(look.font(17), look.text());
    row.add(std::move(title));
    PhoneNode shown = phoneText(
        key + ".value", {frame.x + frame.width * 0.4, frame.y, frame.width * 0.6 - 16, frame.height}, value);
    shown.paint = phoneTextPaint(look.font(17), look.secondaryText(), Qt::AlignRight | Qt::AlignVCenter);
    row.add(std::move(shown));
    return row;
}

// The width shrinks by the inset, so the line still ends at the node's right edge. It lies inside
// the frame, in its last half unit.
PhonePaint phoneSeparatorPaint(const PhoneStyle& look, double inset) {
    return [look, inset](QPainter& painter, const PhoneNode& self) {
        painter.fillRect(QRectF(self.frame.x + inset, self.frame.y + self.frame.height - 0.5,
                                self.frame.width - inset, 0.5),
                         look.separator());
    };
}

// Members are initialised in the order of their declaration, and `width_` is computed from
// `inset_`, so `inset_` must stay declared before it. In portrait the inset is 16, which leaves
// 358 of a content width of 390.
PhoneButtonPage::PhoneButtonPage(const PhoneStyle& look, const PhoneRect& bounds, const PhoneRect& content,
                                 const std::string& key, const std::string& title, const std::string& about,
                                 std::string pressedKey)
    : look_(look), inset_(phoneSideInset(bounds) + 16), width_(content.width - 2 * inset_),
      y_(content.y + phoneNavHeight), screen_(phoneGroup(key, content)), pressedKey_(std::move(pressedKey)) {
    // The 16 taken off here and the 32 added undo the large title's own inset, so its text lines
    // up with the buttons.
    screen_.add(phoneLargeTitle(key + ".title", inset_ - 16, y_ - 8, width_ + 32, title, look));
    y_ += phoneLargeTitleHeight + 4;
    PhoneNode line = phoneText(key + ".about", {inset_, y_, width_, 44}, about);
    line.paint = phoneWrappedPaint(look.font(15), look.secondaryText());
    screen_.add(std::move(line));
    y_ += 56;
}

void PhoneButtonPage::button(const std::string& key, const std::string& title, QColor colour,
                             std::function<void()> tap) {
    screen_.add(phoneFilledButton(key, {inset_, y_, width_, 52}, title, colour, pressedKey_ == key, look_,
                                  std::move(tap)));
    // A button is 52 high, which leaves a gap of 12 before the next one.
    y_ += 64;
}

// Call this once, after the last button: the status line goes where `y_` stands then, and the tree
// is moved out, leaving nothing to add to. The bar is added after the page's content.
PhoneNode PhoneButtonPage::finish(const std::string& key, const std::string& status, PhoneNode bar) {
    PhoneNode line = phoneText(key, {inset_, y_ + 4, width_, 30}, status);
    line.identifier = key;
    line.paint = phoneTextPaint(look_.font(17), look_.text(), Qt::AlignCenter);
    screen_.add(std::move(line));
    screen_.add(std::move(bar));
    // A member is not moved implicitly on return, so without std::move the whole tree would be
    // copied.
    return std::move(screen_);
}

} // namespace obrisk::testbed
