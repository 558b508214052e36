/*
 * Builds the Notes page: a title field, a body field that takes the height left over, and a
 * character count beneath it. The editor's focus switches the page between two forms: while a
 * field is being edited the bar carries a Done button that ends editing, and otherwise the count
 * is shown if there is any text. The count reads both texts from the shared contents under the
 * same keys the fields are given.
 */
#include "PhoneScreens.h"

#include "PhoneControls.h"

#include <algorithm>

namespace obrisk::testbed {

PhoneNode phoneNotesScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneRect bounds = s.bounds();
    double inset = phoneSideInset(bounds) + 16;
    double width = content.width - 2 * inset;
    PhoneNode screen = phoneGroup("notes", content);
    double y = content.y + phoneNavHeight;
    screen.add(phoneLargeTitle("notes.heading", inset - 16, y - 8, width + 32, "Notes", look));
    y += phoneLargeTitleHeight;
    screen.add(phoneTextField(s, "notes.title", {inset, y, width, 48}, "Title", false));
    y += 60;
    // Room below the note for its character count.
    double bodyHeight = std::max(80.0, content.y + content.height - y - 36);
    screen.add(phoneTextField(s, "notes.body", {inset, y, width, bodyHeight}, "Note", true));
    PhoneNode bar = phoneNavigationBar(s, bounds, "", "");
    if (s.editor.focus) {
        bool pressed = s.touch.pressedKey == "notes.done";
        PhoneNode done = phoneButton(
            "notes.done", {bounds.width - phoneSideInset(bounds) - 90, bar.frame.y, 80, phoneNavHeight},
            "Done", [&s] { s.endEditing(); });
        done.identifier = "Done";
        done.paint = [look, pressed](QPainter& painter, const PhoneNode& self) {
            phoneDrawText(painter, phoneQRect(self.frame), QStringLiteral("Done"),
                          look.font(17, QFont::DemiBold), pressed ? look.tint().lighter(160) : look.tint(),
                          Qt::AlignRight | Qt::AlignVCenter);
        };
        // Must happen before the bar is moved into the screen, as this variable no longer holds
        // the node after that.
        bar.add(std::move(done));
    }
    // Characters, not bytes: UTF-8 continuation bytes are not counted.
    std::size_t characters = 0;
    // A text never typed is looked up as an empty one and adds 0. An é is the two bytes C3 A9: C3
    // & C0 is C0 and counts, A9 & C0 is 80 and does not, so it adds 1.
    for (const std::string* text : {&s.contents.texts["notes.body"], &s.contents.texts["notes.title"]}) {
        characters += static_cast<std::size_t>(std::count_if(text->begin(), text->end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    }
    if (characters > 0 && !s.editor.focus) {
        PhoneNode count =
            phoneText("notes.count", {inset, content.y + content.height - 28, width, 18},
                      std::to_string(characters) + (characters == 1 ? " character" : " characters"));
        count.paint = phoneTextPaint(look.font(12), look.secondaryText(), Qt::AlignCenter);
        screen.add(std::move(count));
    }
    screen.add(std::move(bar));
    return screen;
}

} // namespace obrisk::testbed
