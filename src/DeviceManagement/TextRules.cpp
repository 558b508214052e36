#include "DeviceManagement/TextRules.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace obrisk {

namespace {

// Length of the valid sequence at `at`, or 0 with `invalid` set to the length of the maximal
// invalid subpart (at least 1).
std::size_t sequenceAt(std::string_view bytes, std::size_t at, std::size_t& invalid, char32_t& scalar) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            invalid = i;
            return 0;
        }
        unsigned char next = byte(at + i);
        unsigned char min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            invalid = i;
            return 0;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return length;
}

} // namespace

bool isValidUtf8(std::string_view bytes) noexcept {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t invalid = 0;
        char32_t scalar = 0;
        std::size_t length = sequenceAt(bytes, at, invalid, scalar);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t invalid = 0;
        char32_t scalar = 0;
        std::size_t length = sequenceAt(bytes, at, invalid, scalar);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += invalid;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::optional<std::u32string> utf8Scalars(std::string_view bytes) {
    std::u32string scalars;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t invalid = 0;
        char32_t scalar = 0;
        std::size_t length = sequenceAt(bytes, at, invalid, scalar);
        if (length == 0) {
            return std::nullopt;
        }
        scalars.push_back(scalar);
        at += length;
    }
    return scalars;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    auto cut = [&](std::size_t end, std::size_t separator) {
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + separator;
    };
    for (std::size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '\n' || c == '\v' || c == '\f') {
            cut(at, 1);
            at += 1;
        } else if (c == '\r') {
            std::size_t separator = at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
            cut(at, separator);
            at += separator;
        } else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
            cut(at, 2);
            at += 2;
        } else if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            cut(at, 3);
            at += 3;
        } else {
            at += 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::string firstGraphemes(std::string_view text, std::size_t count) {
    // Every grapheme takes at least one byte: a text no longer than `count` bytes is kept whole,
    // without the break iterator, which costs more to make than most texts cost to read.
    if (text.size() <= count) {
        return std::string(text);
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    breaks->setText(unicode);
    int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) {
            return std::string(text);
        }
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::vector<std::string_view> spaceFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        std::size_t start = at;
        while (at < text.size() && text[at] != ' ') {
            ++at;
        }
        if (at > start) {
            fields.push_back(text.substr(start, at - start));
        }
    }
    return fields;
}

} // namespace obrisk
