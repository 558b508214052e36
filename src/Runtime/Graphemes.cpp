#include "Runtime/Graphemes.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace obrisk {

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
    // UText over the UTF-8 bytes keeps the break offsets in bytes.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        return bytes();
    }
    breaks->setText(utext.get(), status);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    return out;
}

} // namespace obrisk
