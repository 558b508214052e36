#include "PhoneChrome.h"

#include "PhoneControls.h"

#include <QPainterPath>

#include <cctype>
#include <vector>

namespace obrisk::testbed {

namespace {

struct KeyCap {
    std::string label; // what the key shows and is called
    std::string insert; // text it types; empty for the special keys
    double width = 1; // in letter-key widths
    bool special = false;
};

} // namespace

PhoneNode phoneKeyboardNode(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    double height = s.keyboardHeight();
    bool wide = s.landscape();
    PhoneRect frame{0, bounds.height - height, bounds.width, height};
    PhoneNode keyboard = phoneGroup("keyboard", frame);
    keyboard.accessible = true;
    keyboard.automation = PhoneRole::keyboard;
    keyboard.className = "UIKeyboardLayout";
    keyboard.paint = [look](QPainter& painter, const PhoneNode& self) {
        painter.fillRect(phoneQRect(self.frame), look.keyboard());
    };
    bool upper = s.editor.shift || (s.editor.capsNext && s.contents.texts[*s.editor.focus].empty());
    std::vector<std::vector<KeyCap>> rows;
    auto letters = [&](const char* text) {
        std::vector<KeyCap> row;
        for (const char* c = text; *c; ++c) {
            std::string shown(1, upper ? static_cast<char>(std::toupper(*c)) : *c);
            row.push_back({shown, shown});
        }
        return row;
    };
    auto characters = [](const char* text) {
        std::vector<KeyCap> row;
        for (const char* c = text; *c; ++c) {
            row.push_back({std::string(1, *c), std::string(1, *c)});
        }
        return row;
    };
    if (!s.editor.symbols) {
        rows.push_back(letters("qwertyuiop"));
        rows.push_back(letters("asdfghjkl"));
        std::vector<KeyCap> third{{"shift", "", 1.35, true}};
        for (auto& cap : letters("zxcvbnm")) {
            third.push_back(cap);
        }
        third.push_back({"delete", "", 1.35, true});
        rows.push_back(third);
        rows.push_back({{"123", "", 2.5, true}, {"space", " ", 5, false}, {"return", "", 2.5, true}});
    } else {
        rows.push_back(characters("1234567890"));
        rows.push_back(characters("-/:;()$&@\""));
        std::vector<KeyCap> third{{"#", "#", 1.35, false}};
        for (auto& cap : characters(".,?!'")) {
            cap.width = 1.4;
            third.push_back(cap);
        }
        third.push_back({"delete", "", 1.35, true});
        rows.push_back(third);
        rows.push_back({{"ABC", "", 2.5, true}, {"space", " ", 5, false}, {"return", "", 2.5, true}});
    }
    double side = bounds.width > bounds.height ? 48 : 3;
    double gap = wide ? 6 : 6;
    double keyHeight = wide ? 34 : 44;
    double rowGap = wide ? 7 : 11;
    double unit = (frame.width - 2 * side - 3 - 9 * gap) / 10;
    double y = frame.y + (wide ? 6 : 8);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        double total = 0;
        for (const auto& cap : row) {
            total += cap.width * unit;
        }
        total += gap * static_cast<double>(row.size() - 1);
        double x = r == 2 || r == 3 ? side + 2 : frame.width / 2 - total / 2;
        double spread = 0;
        if (r == 2 || r == 3) {
            // The outer keys sit at the edges; the rest stay centred between them.
            spread = (frame.width - 2 * side - 4 - total) /
                     std::max<double>(1, static_cast<double>(row.size() - 1));
        }
        for (std::size_t k = 0; k < row.size(); ++k) {
            const KeyCap& cap = row[k];
            double w = cap.width * unit;
            std::string key = "key." + std::to_string(r) + "." + std::to_string(k);
            bool pressed = s.touch.pressedKey == key;
            bool shiftOn = cap.label == "shift" && upper;
            PhoneNode node;
            node.key = key;
            node.frame = {x, y, w, keyHeight};
            node.accessible = true;
            node.automation = PhoneRole::key;
            node.traits = PhoneTrait::keyboardKey;
            node.label = cap.label;
            node.className = "UIKBKeyView";
            node.selected = shiftOn;
            std::string label = cap.label;
            std::string insert = cap.insert;
            node.tap = [&s, label, insert] {
                if (label == "shift") {
                    s.editor.shift = !s.editor.shift;
                    s.editor.capsNext = false;
                    s.changed();
                } else if (label == "delete") {
                    s.deleteBackward();
                } else if (label == "123") {
                    s.editor.symbols = true;
                    s.changed();
                } else if (label == "ABC") {
                    s.editor.symbols = false;
                    s.changed();
                } else if (label == "return") {
                    s.insertText("\n");
                } else {
                    s.editor.capsNext = false;
                    s.insertText(insert);
                }
            };
            node.paint = [look, pressed, cap, shiftOn](QPainter& painter, const PhoneNode& self) {
                QRectF rect = phoneQRect(self.frame);
                QPainterPath shadow;
                shadow.addRoundedRect(rect.translated(0, 1), 5, 5);
                painter.fillPath(shadow, QColor(0, 0, 0, look.dark ? 90 : 60));
                QPainterPath path;
                path.addRoundedRect(rect, 5, 5);
                QColor fill = cap.special && !shiftOn ? look.specialKey() : look.key();
                if (pressed) {
                    fill = cap.special ? look.key() : look.specialKey();
                }
                painter.fillPath(path, fill);
                QColor ink = look.dark ? Qt::white : Qt::black;
                if (cap.label == "shift") {
                    QPainterPath arrow;
                    QPointF c = rect.center();
                    arrow.moveTo(c.x(), c.y() - 9);
                    arrow.lineTo(c.x() + 9, c.y() + 1);
                    arrow.lineTo(c.x() + 4, c.y() + 1);
                    arrow.lineTo(c.x() + 4, c.y() + 8);
                    arrow.lineTo(c.x() - 4, c.y() + 8);
                    arrow.lineTo(c.x() - 4, c.y() + 1);
                    arrow.lineTo(c.x() - 9, c.y() + 1);
                    arrow.closeSubpath();
                    if (shiftOn) {
                        painter.fillPath(arrow, ink);
                    } else {
                        painter.setPen(QPen(ink, 1.5));
                        painter.drawPath(arrow);
                    }
                } else if (cap.label == "delete") {
                    QPainterPath tag;
                    QPointF c = rect.center();
                    tag.moveTo(c.x() - 12, c.y());
                    tag.lineTo(c.x() - 5, c.y() - 8);
                    tag.lineTo(c.x() + 11, c.y() - 8);
                    tag.lineTo(c.x() + 11, c.y() + 8);
                    tag.lineTo(c.x() - 5, c.y() + 8);
                    tag.closeSubpath();
                    painter.setPen(QPen(ink, 1.5));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawPath(tag);
                    painter.drawLine(QPointF(c.x() - 1, c.y() - 4), QPointF(c.x() + 6, c.y() + 4));
                    painter.drawLine(QPointF(c.x() + 6, c.y() - 4), QPointF(c.x() - 1, c.y() + 4));
                } else {
                    bool word = cap.label.size() > 1;
                    QFont font(QStringLiteral("DejaVu Sans"));
                    font.setPixelSize(word ? 15 : 22);
                    phoneDrawText(painter, rect, phoneQString(cap.label), font, ink, Qt::AlignCenter);
                }
            };
            keyboard.add(std::move(node));
            x += w + gap + spread;
        }
        y += keyHeight + rowGap;
    }
    return keyboard;
}

} // namespace obrisk::testbed
