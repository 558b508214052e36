#pragma once

// The field being edited and the keys that type into it: which field has the focus, where typing goes
// in its text (a byte offset on a character boundary) and what is selected there, the on-screen
// keyboard's shift, capitals and symbols keys, and the modifiers held on a hardware keyboard. The
// text itself belongs to the app; each edit is handed the focused field's text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace obrisk::testbed {

struct PhoneEditor {
    // Keyboard usages of the letters a Command shortcut takes and of the arrows.
    static constexpr std::uint32_t usageA = 4, usageC = 6, usageV = 25, usageX = 27;
    static constexpr std::uint32_t usageRight = 79, usageLeft = 80, usageDown = 81, usageUp = 82;

    // The focused field, by its key.
    std::optional<std::string> focus;
    bool shift = false;
    bool capsNext = true;
    bool symbols = false;
    bool hardwareShift = false;
    bool hardwareCommand = false;
    std::size_t caret = 0;
    // [first, second) of the text, when anything is selected.
    std::optional<std::pair<std::size_t, std::size_t>> selection;

    // The caret, kept inside `text`.
    std::size_t caretIn(const std::string& text) const { return std::min(caret, text.size()); }
    // What is selected of `text`; empty when nothing is.
    std::string selected(const std::string& text) const;
    void selectAll(const std::string& text);
    // Removes the selection from `text`, if any; the caret goes where it began. True when text went.
    bool deleteSelection(std::string& text);
    // `inserted` at the caret, in place of the selection; the caret goes after it.
    void insert(std::string& text, const std::string& inserted);
    // The selection, or else the one whole character before the caret.
    void deleteBackward(std::string& text);
    // An arrow key: a selection ends at the edge it points to, up and down keep the column.
    void moveCaret(const std::string& text, std::uint32_t arrowUsage);
};

} // namespace obrisk::testbed
