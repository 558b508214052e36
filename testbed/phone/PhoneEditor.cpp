/*
 * Edits a UTF-8 string that belongs to the caller, keeping the caret and the selection as byte
 * offsets into it. Inserting and deleting remove a selection first and leave the caret where the
 * change ends. Since the text is passed in anew each time, selection offsets are cut to its size
 * before use.
 */
#include "PhoneEditor.h"

#include <algorithm>

namespace obrisk::testbed {

namespace {

// Continuation bytes have 10 as their top bits, so the walk goes on until a byte that starts a
// character. In "aé" it goes from 3 over 2 to 1.
std::size_t previousCharacter(const std::string& text, std::size_t at) {
    while (at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) {
            break;
        }
    }
    return at;
}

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

std::string PhoneEditor::selected(const std::string& text) const {
    if (!selection) {
        return std::string();
    }
    std::size_t first = std::min(selection->first, text.size());
    // The start must not lie after the end, as the length is an unsigned difference.
    return text.substr(first, std::min(selection->second, text.size()) - first);
}

void PhoneEditor::selectAll(const std::string& text) {
    selection = std::pair<std::size_t, std::size_t>{0, text.size()};
    caret = text.size();
}

// True means that bytes were removed. An empty selection is cleared but gives false, so
// deleteBackward still deletes the character before the caret.
bool PhoneEditor::deleteSelection(std::string& text) {
    if (!selection) {
        return false;
    }
    std::size_t first = std::min(selection->first, text.size());
    std::size_t last = std::min(selection->second, text.size());
    selection.reset();
    text.erase(first, last - first);
    caret = first;
    return last > first;
}

void PhoneEditor::insert(std::string& text, const std::string& inserted) {
    deleteSelection(text);
    std::size_t at = caretIn(text);
    text.insert(at, inserted);
    caret = at + inserted.size();
}

void PhoneEditor::deleteBackward(std::string& text) {
    if (!deleteSelection(text)) {
        std::size_t end = caretIn(text);
        std::size_t start = previousCharacter(text, end);
        text.erase(start, end - start);
        caret = start;
    }
    // Shift comes on when the text has become empty and goes off otherwise.
    shift = text.empty();
}

void PhoneEditor::moveCaret(const std::string& text, std::uint32_t arrowUsage) {
    std::size_t at = caretIn(text);
    if (selection) {
        // An arrow ends a selection at the edge it points to.
        at = arrowUsage == usageLeft || arrowUsage == usageUp ? std::min(selection->first, text.size())
                                                              : std::min(selection->second, text.size());
        selection.reset();
        // Left and right are done at the edge, while up and down go on from there to another line.
        if (arrowUsage == usageLeft || arrowUsage == usageRight) {
            caret = at;
            return;
        }
    }
    auto startOfLine = [&](std::size_t from) -> std::size_t {
        // The search starts before `from`, so a newline at `from` itself ends the line and does
        // not start it.
        std::size_t found = from == 0 ? std::string::npos : text.rfind('\n', from - 1);
        return found == std::string::npos ? 0 : found + 1;
    };
    std::size_t lineStart = startOfLine(at);
    // The column counts bytes, so on another line it can land within a character; the last loop
    // steps back from there.
    std::size_t column = at - lineStart;
    switch (arrowUsage) {
    case usageLeft:
        at = previousCharacter(text, at);
        break;
    case usageRight:
        at = nextCharacter(text, at);
        break;
    case usageUp: {
        if (lineStart == 0) {
            at = 0;
            break;
        }
        // A shorter line above stops the caret at its newline: in "ab\ncdef" it goes from 7 to 2.
        at = std::min(startOfLine(lineStart - 1) + column, lineStart - 1);
        break;
    }
    case usageDown: {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) {
            at = text.size();
            break;
        }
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
}

} // namespace obrisk::testbed
