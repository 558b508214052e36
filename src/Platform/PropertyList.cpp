/*
 * Turns property lists into PropertyList trees and back. Reading sniffs the first bytes: binary
 * and XML go through libplist, whose nodes are copied into a tree of plain values, and anything
 * else goes to a hand-written recursive reader for the OpenStep text form. Both readers are all or
 * nothing, so one bad element deep inside yields std::nullopt for the whole list. Writing first
 * walks the tree for content libplist would alter, then builds a libplist node tree and serializes
 * it as XML or binary. A binary list is also scanned before libplist sees it, because some keys
 * would stop the process.
 */
#include "Platform/PropertyList.h"

#include "Runtime/Text.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

namespace obrisk {

// Booleans are kept in this same integer_ member, and the getters do not check the type:
// booleanValue() on an integer list holding 5 gives true, while realValue() on it gives the
// default 0.
PropertyList PropertyList::integer(std::int64_t value) {
    PropertyList list(Type::integer);
    list.integer_ = value;
    return list;
}

PropertyList PropertyList::real(double value) {
    PropertyList list(Type::real);
    list.real_ = value;
    return list;
}

// Shares real_ with real(), so only the type tells a date from a plain number. Fractions of a
// second are kept, and dates before 2001 are negative.
PropertyList PropertyList::date(double secondsSince2001) {
    PropertyList list(Type::date);
    list.real_ = secondsSince2001;
    return list;
}

PropertyList PropertyList::boolean(bool value) {
    PropertyList list(Type::boolean);
    list.integer_ = value ? 1 : 0;
    return list;
}

PropertyList PropertyList::array(std::vector<PropertyList> items) {
    PropertyList list(Type::array);
    list.items_ = std::move(items);
    return list;
}

// Takes the entries as given, in order, without looking for repeated keys. The parsers refuse
// repeats before they get here; for a list built by hand, it is the writers that refuse them.
PropertyList PropertyList::dictionary(std::vector<std::pair<std::string, PropertyList>> entries) {
    PropertyList list(Type::dictionary);
    list.entries_ = std::move(entries);
    return list;
}

// A linear search, which returns the first match. The pointer leads into this list's own entries,
// so it is good only while the list lives and is not assigned to or moved from. Every other type
// has no entries and so gives nullptr, which spares the caller a type check.
const PropertyList* PropertyList::find(std::string_view key) const noexcept {
    for (const auto& [name, value] : entries_) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

namespace {

// ---- XML and binary, through libplist

std::optional<PropertyList> convert(plist_t node, int depth) {
    // The root is at depth 0 and each container adds one. The limit bounds the recursion, so that
    // a deeply nested list is refused instead of exhausting the stack.
    if (!node || depth > 512) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // By pointer and length: the copying getter asserts (and aborts the process) on a binary
        // list's string that holds a NUL.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text) {
            return std::nullopt;
        }
        return PropertyList::string(std::string(text, length));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyList::boolean(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist keeps negative integers as their two's complement.
        return PropertyList::integer(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyList::real(value);
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The two parts add up to one count of seconds: 10 seconds and 500000 microseconds give
        // 10.5.
        return PropertyList::date(seconds + microseconds / 1e6);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        // The getter allocates a buffer that the caller owns, so the bytes are copied by length,
        // which keeps any NULs, and the buffer is freed. A null buffer gives empty data.
        plist_get_data_val(node, &bytes, &length);
        std::string copy(bytes ? bytes : "", bytes ? length : 0);
        std::free(bytes);
        return PropertyList::data(std::move(copy));
    }
    case PLIST_ARRAY: {
        std::vector<PropertyList> items;
        for (uint32_t i = 0, count = plist_array_get_size(node); i < count; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        }
        return PropertyList::array(std::move(items));
    }
    case PLIST_DICT: {
        std::vector<std::pair<std::string, PropertyList>> entries;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The iterator belongs to the caller. The guard frees it on every way out, including the
        // early returns for a repeated key or an unreadable value.
        std::unique_ptr<void, void (*)(void*)> guard(iterator, std::free);
        // A binary list can name a key twice; such a dictionary has no one meaning and is refused,
        // as the text form refuses it.
        std::set<std::string> seen;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key) {
                break;
            }
            // The key is a fresh allocation on each step, while the value still belongs to the
            // dictionary. Copying and freeing the key at once means the returns below have nothing
            // to release.
            std::string name(key);
            std::free(key);
            if (!seen.insert(name).second) {
                return std::nullopt;
            }
            auto converted = convert(value, depth + 1);
            if (!converted) {
                return std::nullopt;
            }
            entries.emplace_back(std::move(name), std::move(*converted));
        }
        return PropertyList::dictionary(std::move(entries));
    }
    // Node types with no counterpart in PropertyList end here, and they make the whole list
    // unreadable, not just their own entry.
    default:
        return std::nullopt;
    }
}

// Whether a binary list names a dictionary key that holds a NUL character. The library's key
// getter asserts (and stops the process) on such a key, so the list is refused before it is
// handed over. Only a plainly found key counts; other damage is left to the library to refuse.
bool binaryKeyHoldsNul(std::string_view bytes) {
    // 40 bytes is the 8-byte header plus the 32-byte trailer. The size check also keeps the
    // subtraction that finds the trailer from wrapping around.
    if (bytes.substr(0, 8) != "bplist00" || bytes.size() < 40) {
        return false;
    }
    auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // A big-endian number of `width` bytes at `at`, or nothing past the end.
    auto number = [&](std::size_t at, std::size_t width) -> std::optional<std::uint64_t> {
        // Compares the remaining bytes with the width instead of adding the width to the position,
        // since a huge position taken from the file could overflow the sum.
        if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | byteAt(at + i);
        }
        return value;
    };
    std::size_t trailer = bytes.size() - 32;
    std::size_t offsetWidth = byteAt(trailer + 6);
    std::size_t referenceWidth = byteAt(trailer + 7);
    auto objects = number(trailer + 8, 8);
    auto table = number(trailer + 24, 8);
    // The table's room is divided by the entry width, because multiplying a count from the file
    // could overflow. With the trailer at 100, the table at 80 and 2-byte offsets, at most 10
    // objects are accepted. This check is also what lets objectAt multiply an index by the width.
    if (!objects || !table || offsetWidth == 0 || offsetWidth > 8 || referenceWidth == 0 ||
        referenceWidth > 8 || *table > trailer || *objects > (trailer - *table) / offsetWidth) {
        return false;
    }
    auto objectAt = [&](std::uint64_t index) -> std::optional<std::size_t> {
        if (index >= *objects) {
            return std::nullopt;
        }
        auto offset = number(static_cast<std::size_t>(*table + index * offsetWidth), offsetWidth);
        if (!offset || *offset >= trailer) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(*offset);
    };
    // The count of an object's marker at `at` and where its contents begin.
    auto counted = [&](std::size_t at) -> std::optional<std::pair<std::uint64_t, std::size_t>> {
        // The low four bits of a marker hold the count, and 15 means that an integer object with
        // the real count follows. So 0x53 is 3 characters starting at the next byte, while 0x5F
        // 0x10 0x14 is 20 characters starting three bytes after the marker.
        std::uint64_t count = byteAt(at) & 0x0F;
        if (count != 0x0F) {
            return std::pair{count, at + 1};
        }
        if (at + 1 >= trailer || (byteAt(at + 1) & 0xF0) != 0x10) {
            return std::nullopt;
        }
        // The low bits are a power of two, so 0x10 announces a 1-byte count and 0x11 a 2-byte one.
        // Widths above 8 are turned down by number().
        std::size_t width = std::size_t{1} << (byteAt(at + 1) & 0x0F);
        auto value = number(at + 2, width);
        if (!value) {
            return std::nullopt;
        }
        return std::pair{*value, at + 2 + width};
    };
    // A well-formed list stores each dictionary's key references once, so there are no more of
    // them than the bytes can hold; dictionaries laid over each other to make more are refused.
    std::set<std::size_t> dictionaries;
    // A budget for the whole scan. With the trailer at 100 and 1-byte references, all dictionaries
    // together may name at most 100 keys, so overlapping dictionaries cannot make the nested loops
    // run far longer than the size of the input warrants.
    std::uint64_t keysLeft = trailer / referenceWidth;
    for (std::uint64_t index = 0; index < *objects; ++index) {
        auto at = objectAt(index);
        // The set holds file offsets, not object indexes, so several table entries pointing at one
        // dictionary scan it once and draw on the budget once.
        if (!at || (byteAt(*at) & 0xF0) != 0xD0 || !dictionaries.insert(*at).second) {
            continue;
        }
        auto dictionary = counted(*at);
        if (!dictionary || dictionary->first > (trailer - dictionary->second) / referenceWidth) {
            continue;
        }
        if (dictionary->first > keysLeft) {
            // Here true means "refuse the list", although no NUL has been found: the budget is
            // spent.
            return true;
        }
        keysLeft -= dictionary->first;
        // A dictionary stores all its key references first and its value references after them, so
        // the first `count` references are exactly the keys.
        for (std::uint64_t key = 0; key < dictionary->first; ++key) {
            auto reference = number(dictionary->second + key * referenceWidth, referenceWidth);
            auto keyAt = reference ? objectAt(*reference) : std::nullopt;
            if (!keyAt) {
                continue;
            }
            auto marker = byteAt(*keyAt) & 0xF0;
            auto text = counted(*keyAt);
            if (!text || (marker != 0x50 && marker != 0x60)) {
                continue;
            }
            // Marker 0x50 is a string of single bytes and 0x60 one of two-byte UTF-16 units, whose
            // count is in units, not bytes.
            std::size_t unit = marker == 0x50 ? 1 : 2;
            if (text->second > trailer || text->first > (trailer - text->second) / unit) {
                continue;
            }
            for (std::size_t i = 0; i < text->first; ++i) {
                std::size_t at = text->second + i * unit;
                // In a UTF-16 key one zero byte is ordinary, as "A" is 00 41, so only a unit with
                // both bytes zero counts as NUL.
                if (byteAt(at) == 0 && (unit == 1 || byteAt(at + 1) == 0)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::optional<PropertyList> parseWithLibrary(std::string_view bytes) {
    // The library takes a 32-bit length. Without the size check, a list of 4 GiB plus 10 bytes
    // would be passed on as one of 10 bytes. The key scan must also come before the library call.
    if (bytes.size() > std::numeric_limits<uint32_t>::max() || binaryKeyHoldsNul(bytes)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    // The conversion copies everything it keeps, so the library's tree can be freed before the
    // result is returned.
    auto converted = convert(root, 0);
    plist_free(root);
    return converted;
}

// Expects a list that unwritable() has passed, since strings and keys go over as C strings that
// end at the first NUL. Each container takes ownership of the nodes put into it, so the caller
// frees only the root.
plist_t toLibraryNode(const PropertyList& list) {
    switch (list.type()) {
    case PropertyList::Type::string:
        return plist_new_string(list.text().c_str());
    case PropertyList::Type::integer:
        return plist_new_uint(static_cast<uint64_t>(list.integerValue()));
    case PropertyList::Type::real:
        return plist_new_real(list.realValue());
    case PropertyList::Type::boolean:
        return plist_new_bool(list.booleanValue() ? 1 : 0);
    case PropertyList::Type::data:
        return plist_new_data(list.text().data(), list.text().size());
    case PropertyList::Type::date: {
        double seconds = list.realValue();
        // Rounding down keeps the microseconds from going negative for dates before 2001: -0.25
        // becomes -1 second and 750000 microseconds, where truncation would give 0 and -250000.
        auto whole = static_cast<int32_t>(std::floor(seconds));
        return plist_new_date(whole, static_cast<int32_t>(std::lround((seconds - whole) * 1e6)));
    }
    case PropertyList::Type::array: {
        plist_t array = plist_new_array();
        for (const auto& item : list.items()) {
            plist_array_append_item(array, toLibraryNode(item));
        }
        return array;
    }
    case PropertyList::Type::dictionary: {
        plist_t dictionary = plist_new_dict();
        for (const auto& [key, value] : list.entries()) {
            plist_dict_set_item(dictionary, key.c_str(), toLibraryNode(value));
        }
        return dictionary;
    }
    }
    return plist_new_string("");
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool wellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone fixes the length. A continuation byte (0x80 to 0xBF) in this place
        // matches no pattern, gets 0 and is refused.
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        // The shifted mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For C3 A9 that leaves 3, and (3 << 6) | 0x29 gives U+00E9.
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            scalar = (scalar << 6) | (next & 0x3F);
        }
        // The smallest scalar that needs each length, indexed by length. C0 80 decodes to 0, which
        // is below 0x80, and is refused as an overlong form.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

// Why the library could not keep `list` whole, or nothing: it takes strings and keys up to their
// first NUL, rewrites bytes that are not UTF-8, and keeps only the last of a key given twice. A
// value changed on its way out is worse than none, so such a list is refused.
std::optional<std::string> unwritable(const PropertyList& list) {
    const auto badText = [](std::string_view text) {
        return text.find('\0') != std::string_view::npos || !wellFormedUtf8(text);
    };
    switch (list.type()) {
    case PropertyList::Type::string:
        return badText(list.text()) ? std::optional<std::string>("a string that is not UTF-8 text")
                                    : std::nullopt;
    case PropertyList::Type::array:
        for (const auto& item : list.items()) {
            if (auto why = unwritable(item)) {
                return why;
            }
        }
        return std::nullopt;
    case PropertyList::Type::dictionary: {
        std::set<std::string_view> keys;
        for (const auto& [key, value] : list.entries()) {
            // Checked before the duplicate test, so a key quoted in the message below is known to
            // be readable text.
            if (badText(key)) {
                return "a key that is not UTF-8 text";
            }
            if (!keys.insert(key).second) {
                return "the key \"" + key + "\" twice";
            }
            if (auto why = unwritable(value)) {
                return why;
            }
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::string writeWithLibrary(const PropertyList& list, bool binary) {
    // Must run before any node is built: it makes good the precondition of toLibraryNode, and
    // throwing at this point leaves no library tree to free.
    if (auto why = unwritable(list)) {
        throw std::invalid_argument("The property list cannot be written as given: it holds " + *why + ".");
    }
    plist_t root = toLibraryNode(list);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &bytes, &length);
    } else {
        plist_to_xml(root, &bytes, &length);
    }
    std::string written(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    plist_free(root);
    return written;
}

// ---- The OpenStep text form

class OpenStepReader {
public:
    explicit OpenStepReader(std::string_view text) : text_(text) { }

    // Exactly one value may stand in the text, with only blanks and comments around it. An
    // unclosed comment after the value is caught too: skipSpace stops at its opening, so the
    // position is short of the end.
    std::optional<PropertyList> document() {
        auto value = readValue(0);
        if (!value) {
            return std::nullopt;
        }
        skipSpace();
        if (at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    bool skipSpace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                while (at_ < text_.size() && text_[at_] != '\n') {
                    ++at_;
                }
            } else if (text_.substr(at_, 2) == "/*") {
                auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // The slash and colon let a path or an address stand unquoted. Comments are recognized only
    // between tokens, so a double slash inside a bare word belongs to the word.
    static bool isBare(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    // The first character picks the form. This syntax has no numbers or booleans, so 12 and YES
    // come back as strings, and callers must convert them.
    std::optional<PropertyList> readValue(int depth) {
        if (depth > 512 || !skipSpace() || at_ >= text_.size()) {
            return std::nullopt;
        }
        char c = text_[at_];
        if (c == '{') {
            return readDictionary(depth);
        }
        if (c == '(') {
            return readArray(depth);
        }
        if (c == '<') {
            return readData();
        }
        auto text = readString();
        if (!text) {
            return std::nullopt;
        }
        return PropertyList::string(std::move(*text));
    }

    // Entered with the position on the opening brace. Every entry needs its semicolon, the last
    // one included: {a = 1;} is read and {a = 1} is refused. Keys go through readString, so a key
    // may be quoted or bare but never a container.
    std::optional<PropertyList> readDictionary(int depth) {
        ++at_;
        std::vector<std::pair<std::string, PropertyList>> entries;
        std::set<std::string> seen;
        for (;;) {
            if (!skipSpace() || at_ >= text_.size()) {
                return std::nullopt;
            }
            if (text_[at_] == '}') {
                ++at_;
                return PropertyList::dictionary(std::move(entries));
            }
            auto key = readString();
            if (!key || !skipSpace() || at_ >= text_.size() || text_[at_] != '=') {
                return std::nullopt;
            }
            ++at_;
            auto value = readValue(depth + 1);
            if (!value || !skipSpace() || at_ >= text_.size() || text_[at_] != ';') {
                return std::nullopt;
            }
            ++at_;
            // The set gets a copy of the key, because the original is moved into the entries just
            // below.
            if (!seen.insert(*key).second) {
                return std::nullopt;
            }
            entries.emplace_back(std::move(*key), std::move(*value));
        }
    }

    // A comma may follow the last item, so (a, b,) has two items and () has none. (a b) is refused
    // for the missing comma, and (,) because no value can start with one.
    std::optional<PropertyList> readArray(int depth) {
        ++at_;
        std::vector<PropertyList> items;
        for (;;) {
            if (!skipSpace() || at_ >= text_.size()) {
                return std::nullopt;
            }
            if (text_[at_] == ')') {
                ++at_;
                return PropertyList::array(std::move(items));
            }
            auto item = readValue(depth + 1);
            if (!item || !skipSpace() || at_ >= text_.size()) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            // A closing parenthesis is left in place here, for the top of the loop to consume, so
            // the array ends in one spot whether or not a comma came before it.
            if (text_[at_] == ',') {
                ++at_;
            } else if (text_[at_] != ')') {
                return std::nullopt;
            }
        }
    }

    std::optional<PropertyList> readData() {
        ++at_;
        std::string bytes;
        // The first digit of an unfinished byte, or -1 between bytes. Blanks leave it alone, so
        // they may fall even inside a pair. <48 69> gives the two bytes 72 and 105, while <486>
        // still has a digit pending at the end and is refused.
        int pending = -1;
        for (; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '>') {
                if (pending >= 0) {
                    return std::nullopt;
                }
                ++at_;
                return PropertyList::data(std::move(bytes));
            }
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                continue;
            }
            int digit = text::hexDigitValue(c);
            if (digit < 0) {
                return std::nullopt;
            }
            if (pending < 0) {
                pending = digit;
            } else {
                bytes.push_back(static_cast<char>(pending * 16 + digit));
                pending = -1;
            }
        }
        return std::nullopt;
    }

    // Three bytes are the longest form needed, as the only caller passes four hexadecimal digits,
    // at most 0xFFFF. For example, 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, std::uint32_t scalar) {
        if (scalar < 0x80) {
            out.push_back(static_cast<char>(scalar));
        } else if (scalar < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
            out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
            out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        }
    }

    // Expects blanks to be skipped already and leaves the position just after the string. A quoted
    // string may be empty, but an empty bare word is a failure, which is how stray punctuation in
    // place of a key or value gets refused.
    std::optional<std::string> readString() {
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        char quote = text_[at_];
        if (quote != '"' && quote != '\'') {
            std::size_t start = at_;
            while (at_ < text_.size() && isBare(text_[at_])) {
                ++at_;
            }
            if (at_ == start) {
                return std::nullopt;
            }
            return std::string(text_.substr(start, at_ - start));
        }
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            // Only the quote character that opened the string closes it, so the other kind can
            // appear inside without a backslash.
            if (c == quote) {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return std::nullopt;
            }
            char escape = text_[at_++];
            switch (escape) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'U': {
                std::uint32_t scalar = 0;
                for (int i = 0; i < 4; ++i) {
                    if (at_ >= text_.size() || text::hexDigitValue(text_[at_]) < 0) {
                        return std::nullopt;
                    }
                    scalar = scalar * 16 + static_cast<std::uint32_t>(text::hexDigitValue(text_[at_++]));
                }
                appendUtf8(out, scalar);
                break;
            }
            default:
                if (escape >= '0' && escape <= '7') {
                    // Takes up to three octal digits, the first already read: \101 is 1, then 8,
                    // then 65, the letter A. A fourth digit would be ordinary text.
                    int value = escape - '0';
                    for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
                         ++i) {
                        value = value * 8 + (text_[at_++] - '0');
                    }
                    out.push_back(static_cast<char>(value));
                } else {
                    // Any other escaped character stands for itself, which is how an escaped quote
                    // or backslash gets into the string.
                    out.push_back(escape);
                }
            }
        }
        return std::nullopt;
    }

    // A view, not a copy: the caller's bytes must outlive the reader. The values it returns own
    // their text.
    std::string_view text_;
    // The one cursor that all the read methods share. It only moves forward, and a failed read
    // does not restore it, so after a failure the reader is of no further use.
    std::size_t at_ = 0;
};

// A leading < is not enough to tell XML, since OpenStep data such as <0fbd> starts the same way,
// so longer openings are compared. The binary mark must be at the very first byte, while XML may
// follow blanks and a UTF-8 byte order mark.
bool looksLikeLibraryFormat(std::string_view bytes) {
    if (bytes.substr(0, 6) == "bplist") {
        return true;
    }
    std::size_t at = bytes.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos) {
        return false;
    }
    if (bytes.substr(at, 3) == "\xEF\xBB\xBF") {
        at += 3;
    }
    auto rest = bytes.substr(at);
    return rest.substr(0, 5) == "<?xml" || rest.substr(0, 9) == "<!DOCTYPE" || rest.substr(0, 6) == "<plist";
}

} // namespace

std::optional<PropertyList> parseOpenStepPropertyList(std::string_view text) {
    return OpenStepReader(text).document();
}

std::optional<std::string> whyUnwritable(const PropertyList& list) {
    return unwritable(list);
}

std::string writeXMLPropertyList(const PropertyList& list) {
    return writeWithLibrary(list, false);
}

std::string writeBinaryPropertyList(const PropertyList& list) {
    return writeWithLibrary(list, true);
}

// The choice is final: a damaged XML or binary list is not tried again as OpenStep text. Empty or
// blank input goes to the OpenStep reader, which finds no value and returns std::nullopt.
std::optional<PropertyList> parsePropertyList(std::string_view bytes) {
    if (looksLikeLibraryFormat(bytes)) {
        return parseWithLibrary(bytes);
    }
    return parseOpenStepPropertyList(bytes);
}

} // namespace obrisk
