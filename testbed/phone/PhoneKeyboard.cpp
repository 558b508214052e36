/*
 * Turns keys, from hardware or the on-screen keyboard, into edits of the focused field's text, and
 * builds the scene node of that keyboard. hidKey takes a hardware key by its usage, keeps the
 * modifier flags, and passes Command shortcuts to commandKey and arrows to moveCaret; typed
 * characters go to insertText, which the on-screen keys' taps call too. Caret and selection are
 * byte offsets into UTF-8 text. commandKey, moveCaret and keyboardNode dereference focus, so a
 * field must have it when they run. Shift and page taps, caret moves and select-all call changed()
 * so that the scene is built again.
 */
#include "PhoneImpl.h"

#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cctype>

namespace obrisk::testbed {

namespace {

// US keyboard: usage -> (plain, shifted).
struct KeyboardUsage {
    std::uint32_t usage;
    char plain;
    char shifted;
};

// Usage 31 types 2, or @ with Shift held. The size is written out: one entry too many does not
// compile, while one too few leaves a zeroed entry at the end.
constexpr std::array<KeyboardUsage, 22> keyboardSymbolUsages{{
    {30, '1', '!'}, {31, '2', '@'}, {32, '3', '#'}, {33, '4', '$'},  {34, '5', '%'}, {35, '6', '^'},
    {36, '7', '&'}, {37, '8', '*'}, {38, '9', '('}, {39, '0', ')'},  {44, ' ', ' '}, {45, '-', '_'},
    {46, '=', '+'}, {47, '[', '{'}, {48, ']', '}'}, {49, '\\', '|'}, {51, ';', ':'}, {52, '\'', '"'},
    {53, '`', '~'}, {54, ',', '<'}, {55, '.', '>'}, {56, '/', '?'},
}};

// One key of a row while keyboardNode lays it out. The label also picks what a tap does, so
// renaming "shift", "delete", "123", "ABC" or "return" here means changing the tap handler and the
// paint code with it.
struct KeyCap {
    std::string label; // what the key shows and is called
    std::string insert; // text it types; empty for the special keys
    double width = 1; // in letter-key widths
    // Picks the key's colour only; what a tap does goes by the label.
    bool special = false;
};

} // namespace

namespace {

// Keyboard usages of the letters a Command shortcut takes and of the arrows.
constexpr std::uint32_t usageA = 4, usageC = 6, usageV = 25, usageX = 27;
constexpr std::uint32_t usageRight = 79, usageLeft = 80, usageDown = 81, usageUp = 82;

// Steps back at least one byte, then on past UTF-8 continuation bytes (10xxxxxx) to the byte that
// starts the character. With "é" (c3 a9) and the caret at 2, byte 1 is a continuation and byte 0
// is not, so the result is 0. At 0 it stays at 0.
std::size_t previousCharacter(const std::string& text, std::size_t at) {
    while (at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) {
            break;
        }
    }
    return at;
}

// The mirror of previousCharacter: one byte on, then past the continuation bytes, so "é" goes from
// 0 to 2. An offset at or past the end gives the end.
std::size_t nextCharacter(const std::string& text, std::size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
        ++at;
    }
    return at;
}

} // namespace

// Runs a Command shortcut on the focused field. A usage that is none of the four does nothing, and
// since hidKey returns after this call, Command with another letter or an arrow neither types nor
// moves the caret.
void Phone::Impl::commandKey(std::uint32_t usage) {
    std::string& text = texts[*focus];
    auto selected = [&] {
        if (!selection) {
            return std::string();
        }
        // Both ends are cut to the text's size, because substr throws when its start lies past the
        // end. The subtraction relies on the selection's first not being greater than its second.
        std::size_t first = std::min(selection->first, text.size());
        return text.substr(first, std::min(selection->second, text.size()) - first);
    };
    switch (usage) {
    case usageA:
        selection = std::pair<std::size_t, std::size_t>{0, text.size()};
        caret = text.size();
        changed();
        return;
    case usageC:
        if (selection) {
            pasteboard = selected();
        }
        return;
    case usageX:
        if (selection) {
            // The copy comes first: once deleteSelection has run, the selected text is gone.
            pasteboard = selected();
            deleteSelection();
            changed();
        }
        return;
    case usageV:
        // An empty pasteboard leaves the text and the selection as they are.
        if (!pasteboard.empty()) {
            insertText(pasteboard);
        }
        return;
    default:
        return;
    }
}

// Moves the caret by one character or one line. Up and Down work from the start of the line and
// the column in it: in "abc\ndef" a caret at 6 has its line start at 4 and column 2, so Up lands
// on 0 + 2 = 2, and Down from there on 4 + 2 = 6.
void Phone::Impl::moveCaret(std::uint32_t arrowUsage) {
    const std::string& text = texts[*focus];
    std::size_t at = caretIn(text);
    if (selection) {
        // An arrow ends a selection at the edge it points to.
        at = arrowUsage == usageLeft || arrowUsage == usageUp ? std::min(selection->first, text.size())
                                                              : std::min(selection->second, text.size());
        selection.reset();
        // Left and Right stop at the selection's edge; Up and Down go on and move a line from it.
        if (arrowUsage == usageLeft || arrowUsage == usageRight) {
            caret = at;
            changed();
            return;
        }
    }
    // The search begins one byte before the offset, so a caret standing on a newline still belongs
    // to the line which that newline ends. Offset 0 is handled apart because 0 - 1 would wrap
    // round and search the whole text.
    auto startOfLine = [&](std::size_t from) -> std::size_t {
        std::size_t found = from == 0 ? std::string::npos : text.rfind('\n', from - 1);
        return found == std::string::npos ? 0 : found + 1;
    };
    std::size_t lineStart = startOfLine(at);
    // Counted in bytes, not characters, so the same column on another line can fall inside a
    // multi-byte character; the loop at the end steps back from there.
    std::size_t column = at - lineStart;
    switch (arrowUsage) {
    case usageLeft:
        at = previousCharacter(text, at);
        break;
    case usageRight:
        at = nextCharacter(text, at);
        break;
    case usageUp: {
        // No line above: Up goes to the start of the text, as Down on the last line goes to its
        // end.
        if (lineStart == 0) {
            at = 0;
            break;
        }
        // lineStart - 1 is the newline that ends the line above, and so the furthest the caret may
        // go there. In "ab\ncdef" with the caret at 7 the column is 4, but the line above ends at
        // 2, so the caret lands on 2.
        at = std::min(startOfLine(lineStart - 1) + column, lineStart - 1);
        break;
    }
    case usageDown: {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) {
            at = text.size();
            break;
        }
        // The line below ends at its own newline or at the end of the text; a shorter line takes
        // the caret at its end.
        std::size_t belowEnd = text.find('\n', lineEnd + 1);
        at = std::min(lineEnd + 1 + column, belowEnd == std::string::npos ? text.size() : belowEnd);
        break;
    }
    default:
        break;
    }
    // Never inside a character's bytes.
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
        --at;
    }
    caret = at;
    changed();
}

// The keyboard's height in points. phoneAppScreen shortens the app's content by the same value, so
// the two meet without a gap. The four rows laid out in keyboardNode have to fit: 8 + 4 * 44 + 3 *
// 11 = 217 of 270 in portrait, 6 + 4 * 34 + 3 * 7 = 163 of 180 in landscape.
double Phone::Impl::keyboardHeight() const {
    return landscape() ? 180 : 270;
}

// Modifiers are handled before the check for a key going down in a focused field, so that their
// release is seen too, and is seen when nothing has the focus. Other keys act on the press alone.
void Phone::Impl::hidKey(std::uint32_t usage, bool down) {
    if (usage == 225 || usage == 229) {
        hardwareShift = down;
        return;
    }
    if (usage == 227 || usage == 231) {
        hardwareCommand = down;
        return;
    }
    if (!down || !focus) {
        return;
    }
    // Ahead of letters and arrows, or Command with C would also type a c.
    if (hardwareCommand) {
        commandKey(usage);
        return;
    }
    if (usage >= 79 && usage <= 82) {
        moveCaret(usage);
        return;
    }
    if (usage >= 4 && usage <= 29) {
        // The letter usages run in alphabetical order from 4: 25 gives 'a' + 21, a v. Only the
        // hardware Shift counts here, not the on-screen shift key.
        char letter = static_cast<char>('a' + (usage - 4));
        insertText(std::string(1, hardwareShift ? static_cast<char>(std::toupper(letter)) : letter));
        return;
    }
    switch (usage) {
    case 40:
        insertText("\n");
        return;
    case 41:
        endEditing();
        return;
    case 42:
        deleteBackward();
        return;
    case 43:
        return;
    default:
        break;
    }
    for (const auto& key : keyboardSymbolUsages) {
        if (key.usage == usage) {
            insertText(std::string(1, hardwareShift ? key.shifted : key.plain));
            return;
        }
    }
}

// Builds the keyboard along the bottom edge of the bounds, one child node a key, from the state as
// it is now. Case, page and pressed key are fixed in the nodes, so a change to them shows only
// once the scene is built again.
PhoneNode Phone::Impl::keyboardNode(const PhoneRect& bounds) {
    PhoneStyle look = style();
    double height = keyboardHeight();
    bool wide = landscape();
    PhoneRect frame{0, bounds.height - height, bounds.width, height};
    PhoneNode keyboard = phoneGroup("keyboard", frame);
    keyboard.accessible = true;
    keyboard.automation = PhoneRole::keyboard;
    keyboard.className = "UIKeyboardLayout";
    keyboard.paint = [look](QPainter& painter, const PhoneNode& self) {
        painter.fillRect(phoneQRect(self.frame), look.keyboard());
    };
    // Capitals show while shift is on, and also in an empty field until a tap clears capsNext.
    bool upper = shift || (capsNext && texts[*focus].empty());
    std::vector<std::vector<KeyCap>> rows;
    auto letters = [&](const char* text) {
        std::vector<KeyCap> row;
        for (const char* c = text; *c; ++c) {
            std::string shown(1, upper ? static_cast<char>(std::toupper(*c)) : *c);
            // The same string is shown and typed, so a tap inserts the letter in the case it was
            // drawn with.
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
    if (!symbols) {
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
    // The width of one letter key, such that ten keys and nine gaps fill the top row: at 390
    // points wide, (390 - 6 - 3 - 54) / 10 = 32.7.
    double unit = (frame.width - 2 * side - 3 - 9 * gap) / 10;
    double y = frame.y + (wide ? 6 : 8);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        double total = 0;
        for (const auto& cap : row) {
            total += cap.width * unit;
        }
        total += gap * static_cast<double>(row.size() - 1);
        // The first two rows are centred; the last two start at the left edge and are spread out
        // to the right one.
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
            // Named by row and place, not by letter, so the key keeps its name when shift changes
            // its label and the pressed key is still found in a newly built scene.
            std::string key = "key." + std::to_string(r) + "." + std::to_string(k);
            bool pressed = touch.pressedKey == key;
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
            // Label and text are captured as copies because rows ends with this call while the
            // node lives on. The state is captured by pointer, so it must outlive the node.
            node.tap = [this, label, insert] {
                if (label == "shift") {
                    shift = !shift;
                    capsNext = false;
                    changed();
                } else if (label == "delete") {
                    deleteBackward();
                } else if (label == "123") {
                    symbols = true;
                    changed();
                } else if (label == "ABC") {
                    symbols = false;
                    changed();
                } else if (label == "return") {
                    insertText("\n");
                } else {
                    capsNext = false;
                    insertText(insert);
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
                // A press swaps the two colours, so a letter key darkens to the special colour and
                // a special key takes the letter colour.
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
                    // Words such as "space" get a smaller font than single characters.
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
