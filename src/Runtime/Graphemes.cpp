#include "Runtime/Graphemes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace obrisk {

namespace graphemes_detail {

// Character boundaries of UTF-8 text; the UText over its bytes keeps the offsets in bytes. The
// iterator goes before the text it reads.
struct CharacterBreaks {
    std::unique_ptr<UText, decltype(&utext_close)> utext{nullptr, &utext_close};
    std::unique_ptr<icu::BreakIterator> breaks;
};

// Nothing when ICU cannot make the iterator.
std::optional<CharacterBreaks> characterBreaks(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    CharacterBreaks made;
    made.utext.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    made.breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made.breaks) {
        return std::nullopt;
    }
    made.breaks->setText(made.utext.get(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return made;
}

} // namespace graphemes_detail

using namespace graphemes_detail;

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) {
        return out;
    }
    // Plain ASCII without a carriage return (which joins a following line feed) breaks at every byte.
    bool plain = true;
    for (char c : text) {
        plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '\r';
    }
    auto bytes = [&] {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            out.push_back(text.substr(i, 1));
        }
        return out;
    };
    if (plain) {
        return bytes();
    }
    std::optional<CharacterBreaks> found = characterBreaks(text);
    if (!found) {
        return bytes();
    }
    icu::BreakIterator* breaks = found->breaks.get();
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    return out;
}

std::size_t graphemePrefix(std::string_view text, std::size_t count) {
    // Plain ASCII (no carriage return) up to the cut breaks at every byte; one more byte decides
    // whether a combining mark or a line feed joins the last kept character.
    std::size_t plain = 0;
    while (plain < text.size() && plain <= count && static_cast<unsigned char>(text[plain]) < 0x80 &&
           text[plain] != '\r') {
        ++plain;
    }
    if (plain > count || plain == text.size()) {
        return std::min(count, text.size());
    }
    std::optional<CharacterBreaks> found = characterBreaks(text);
    if (!found) {
        return std::min(count, text.size());
    }
    icu::BreakIterator* breaks = found->breaks.get();
    int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) {
            return text.size();
        }
        end = next;
    }
    return static_cast<std::size_t>(end);
}

} // namespace obrisk
