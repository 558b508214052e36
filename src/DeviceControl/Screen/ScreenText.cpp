#include "DeviceControl/Screen/ScreenText.h"

#include "Runtime/Graphemes.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace obrisk::screentext {
namespace {

// Most labels are plain ASCII; it is already composed and folds byte by byte,
// which keeps matching over large trees cheap.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void asciiLowerInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    asciiLowerInPlace(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString out = form->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

} // namespace

std::string composed(std::string_view text) {
    if (isAscii(text)) {
        return std::string(text);
    }
    return toUtf8(normalized(fromUtf8(text), true));
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        return asciiLower(text);
    }
    icu::UnicodeString u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

void lowercase(std::string& text) {
    if (isAscii(text)) {
        asciiLowerInPlace(text);
    } else {
        text = lowercased(text);
    }
}

std::string caseFolded(std::string_view text) {
    if (isAscii(text)) {
        return asciiLower(text);
    }
    // Canonical caseless form: decompose, fold, compose again, so that composed
    // and decomposed accents meet while the accents themselves still count.
    icu::UnicodeString u = normalized(fromUtf8(text), false);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(normalized(u, true));
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty() || haystack.empty()) {
        return false;
    }
    // Both sides are valid UTF-8 after folding, so a byte match always starts
    // and ends on character boundaries.
    return caseFolded(haystack).find(caseFolded(needle)) != std::string::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return caseFolded(a) == caseFolded(b);
}

bool composedLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is Unicode scalar order.
    return composed(a) < composed(b);
}

bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b) {
    // Made once and never changed afterwards, so every thread may compare with it.
    static const std::unique_ptr<const icu::Collator> collator =
        []() -> std::unique_ptr<const icu::Collator> {
        // The C locale's collation would order every capital before every small letter.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") {
            locale = icu::Locale::getRoot();
        }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            return nullptr;
        }
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    if (!collator) {
        return caseFolded(a) < caseFolded(b);
    }
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                 status) == UCOL_LESS;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    return obrisk::graphemes(text);
}

size_t graphemeCount(std::string_view text) {
    return graphemes(text).size();
}

} // namespace obrisk::screentext
