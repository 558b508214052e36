/*
 * Extracts the corner setting and the display's corner geometry from shell output, and converts a
 * recorded value to and from JSON. For the geometry, currentDisplay() cuts display 0's information
 * out of the dump, the capture helpers find radii and sizes in that text, and radiusFraction()
 * divides one by the other. Output that can't be understood gives an empty result, while malformed
 * JSON throws. The helpers pass string views into their input, so that text must outlive them.
 */
#include "Devices/Android/Corners/CornerSetting.h"

#include "Runtime/JSONCoding.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace obrisk {

namespace cornersetting_detail {

// Takes a plain char, including negative ones, which std::isspace must not be given, and doesn't
// depend on the locale. Bytes of multi-byte UTF-8 characters never count as whitespace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of whitespace from `at`.
std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    return at;
}

// The run of digits from `at` (empty when there is none).
std::string_view digitsAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return text.substr(at, end - at);
}

// The whole text must be one number that fits. Empty text, trailing characters as in "12a", and
// overflow such as 9223372036854775808 all give none.
std::optional<std::int64_t> integer(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The length of the newline at `at` (0 when there is none there).
std::size_t newlineAt(std::string_view text, std::size_t at) {
    // The caller must pass an `at` inside the text; only the bytes after it are bounds-checked
    // here.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\r') {
        // CR LF counts as a single newline of length 2; taken as two, it would add an empty line
        // after each row when empty lines are kept.
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    if (byte == '\n' || byte == '\v' || byte == '\f') {
        return 1;
    }
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2; // U+0085
    }
    if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
        return 3; // U+2028, U+2029
    }
    return 0;
}

// Counts spaces only, so a tab ends the indentation. currentDisplay() compares these counts to
// tell where a section stops.
std::size_t leadingSpaces(std::string_view line) {
    std::size_t count = 0;
    while (count < line.size() && line[count] == ' ') {
        ++count;
    }
    return count;
}

// `RoundedCorner\{[^}]*?radius\s*=\s*(\d+)`: each corner's first radius before its closing brace.
std::vector<std::string_view> radiusCaptures(std::string_view text) {
    static constexpr std::string_view opening = "RoundedCorner{";
    static constexpr std::string_view word = "radius";
    std::vector<std::string_view> found;
    std::size_t from = 0;
    while ((from = text.find(opening, from)) != std::string_view::npos) {
        const std::size_t body = from + opening.size();
        // With no closing brace find() gives npos, and the minimum turns that into the end of the
        // text, so a corner cut off at the end is still searched.
        const std::size_t close = std::min(text.find('}', body), text.size());
        std::optional<std::string_view> captured;
        std::size_t end = 0;
        for (std::size_t at = text.find(word, body);
             at != std::string_view::npos && at + word.size() <= close; at = text.find(word, at + 1)) {
            std::size_t next = skipSpaces(text, at + word.size());
            if (next >= text.size() || text[next] != '=') {
                // A "radius" without "=" and digits isn't the end of the search: in
                // "RoundedCorner{radiusX=3, radius=120}" the first is passed over and 120 is
                // captured.
                continue;
            }
            std::string_view digits = digitsAt(text, skipSpaces(text, next + 1));
            if (!digits.empty()) {
                captured = digits;
                // The digits are a view into `text`, so the pointer difference is their offset
                // there. The next search resumes right behind them.
                end = static_cast<std::size_t>(digits.data() - text.data()) + digits.size();
                break;
            }
        }
        if (captured) {
            found.push_back(*captured);
            from = end;
        } else {
            // Moves on by one character, not past the body, so another "RoundedCorner{" inside the
            // unmatched stretch is still found.
            from += 1;
        }
    }
    return found;
}

// `(?:real|app)\s+(\d+)\s*x\s*(\d+)`: every size pair written after "real" or "app".
std::vector<std::pair<std::string_view, std::string_view>> sizeCaptures(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> found;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t word = 0;
        if (text.substr(at).starts_with("real")) {
            word = 4;
        } else if (text.substr(at).starts_with("app")) {
            word = 3;
        }
        if (word != 0) {
            std::size_t next = at + word;
            // Whitespace is required after the word but optional around the "x": "real 1080 x
            // 2400" and "real 1080x2400" match, "real1080x2400" doesn't.
            if (next < text.size() && isSpace(text[next])) {
                std::string_view width = digitsAt(text, skipSpaces(text, next));
                if (!width.empty()) {
                    next =
                        skipSpaces(text, static_cast<std::size_t>(width.data() - text.data()) + width.size());
                    if (next < text.size() && text[next] == 'x') {
                        std::string_view height = digitsAt(text, skipSpaces(text, next + 1));
                        if (!height.empty()) {
                            found.emplace_back(width, height);
                            at = static_cast<std::size_t>(height.data() - text.data()) + height.size();
                            continue;
                        }
                    }
                }
            }
        }
        // Any failed attempt resumes one character on. In "real app 1080 x 2400" the try at "real"
        // finds no digits, and the later one at "app" yields the pair.
        at += 1;
    }
    return found;
}

} // namespace cornersetting_detail

JSONValue CornerOriginal::toJSON() const {
    if (!value) {
        return JSONObject{{"absent", JSONObject{}}};
    }
    return JSONObject{{"value", JSONObject{{"_0", *value}}}};
}

CornerOriginal CornerOriginal::fromJSON(const JSONValue& json) {
    JSONObjectReader reader(json);
    const JSONValue* value = json["value"];
    const JSONValue* absent = json["absent"];
    // Equal results mean both members are present or both are missing; either way the record
    // doesn't say which state to restore.
    if ((value != nullptr) == (absent != nullptr)) {
        throw JSONDecodeError("Invalid number of keys found, expected one.");
    }
    if (absent) {
        JSONObjectReader empty(*absent);
        return CornerOriginal::absent();
    }
    try {
        return CornerOriginal::text(JSONObjectReader(*value).string("_0"));
    } catch (const JSONDecodeError& error) {
        throw error.within("value");
    }
}

std::vector<std::string_view> CornerSetting::lines(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (std::size_t length = cornersetting_detail::newlineAt(text, at)) {
            if (keepEmpty || at > start) {
                found.push_back(text.substr(start, at - start));
            }
            at += length;
            start = at;
        } else {
            at += 1;
        }
    }
    // Adds the text after the last newline. For "a\n" that is an empty line, returned only with
    // keepEmpty; "a\n\nb" gives three lines with it and two without. Empty text gives no lines in
    // either mode.
    if (start < text.size() || (keepEmpty && !text.empty())) {
        found.push_back(text.substr(start));
    }
    return found;
}

std::string_view CornerSetting::trimSpaces(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

std::optional<CornerOriginal> CornerSetting::read(std::string_view settingsList) {
    std::vector<std::string_view> found = lines(settingsList, false);
    if (found.empty()) {
        return std::nullopt;
    }
    // One line without "=" rejects the whole output, so a shell error message isn't mistaken for a
    // list in which the setting is absent.
    if (std::any_of(found.begin(), found.end(),
                    [](std::string_view line) { return line.find('=') == std::string_view::npos; })) {
        return std::nullopt;
    }
    // Including the "=" keeps a longer key that merely begins with this one from matching. A line
    // that ends at the "=" gives an empty text, which is distinct from absent.
    const std::string prefix = std::string(key) + "=";
    for (std::string_view line : found) {
        if (line.starts_with(prefix)) {
            return CornerOriginal::text(std::string(line.substr(prefix.size())));
        }
    }
    return CornerOriginal::absent();
}

std::optional<std::string> CornerSetting::currentDisplay(std::string_view dump) {
    std::vector<std::string_view> all = lines(dump, true);
    auto logical = std::find_if(all.begin(), all.end(), [](std::string_view line) {
        return line.find("Logical Displays:") != std::string_view::npos;
    });
    // Starts at the "Logical Displays:" line, so a "Display 0:" earlier in the dump is ignored. If
    // that line is missing, the search range is empty and the one check below covers both cases.
    auto header = std::find_if(logical, all.end(),
                               [](std::string_view line) { return trimSpaces(line) == "Display 0:"; });
    if (header == all.end()) {
        return std::nullopt;
    }
    const std::size_t indent = cornersetting_detail::leadingSpaces(*header);
    static constexpr std::array<std::string_view, 3> keys{"mDisplayInfo", "mOverrideDisplayInfo",
                                                          "mBaseDisplayInfo"};
    std::array<std::optional<std::string_view>, 3> remembered;
    for (auto line = header + 1; line != all.end(); ++line) {
        std::string_view trimmed = trimSpaces(*line);
        // Blank lines must be skipped before the indentation test, as an empty one has indentation
        // 0 and would end the section early.
        if (trimmed.empty()) {
            continue;
        }
        // The section lasts while lines are indented deeper than its header. With "  Display 0:"
        // at 2, a line at 4 belongs to it and "  Display 1:" at 2 ends it.
        if (cornersetting_detail::leadingSpaces(*line) <= indent) {
            break;
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (trimmed.starts_with(keys[k]) && trimmed.substr(keys[k].size()).starts_with("=")) {
                remembered[k] = trimmed.substr(keys[k].size() + 1);
            }
        }
    }
    // The order of `keys` decides, not the order in the dump. A missing or "null" entry passes the
    // choice to the next key, but the first other text is final: if it isn't a "DisplayInfo{", the
    // result is none.
    for (const auto& text : remembered) {
        if (text && *text != "null") {
            if (text->starts_with("DisplayInfo{")) {
                return std::string(*text);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> CornerSetting::radii(std::string_view dump) {
    // The captured digits point into this string, so it has to stay alive until the loop has
    // converted them.
    std::string display = currentDisplay(dump).value_or(std::string());
    std::vector<std::int64_t> found;
    for (std::string_view digits : cornersetting_detail::radiusCaptures(display)) {
        // A radius too large for 64 bits is left out and the others are kept.
        if (auto value = cornersetting_detail::integer(digits)) {
            found.push_back(*value);
        }
    }
    return found;
}

std::optional<double> CornerSetting::radiusFraction(std::string_view dump) {
    std::optional<std::string> display = currentDisplay(dump);
    if (!display) {
        return std::nullopt;
    }
    std::vector<std::int64_t> all = radii(dump);
    if (all.empty() || *std::max_element(all.begin(), all.end()) <= 0) {
        return std::nullopt;
    }
    const std::int64_t largest = *std::max_element(all.begin(), all.end());
    std::optional<std::int64_t> smallest;
    for (const auto& [width, height] : cornersetting_detail::sizeCaptures(*display)) {
        for (std::string_view digits : {width, height}) {
            // Sides of zero are skipped, which also keeps zero out of the division below.
            if (auto side = cornersetting_detail::integer(digits); side && *side > 0) {
                smallest = smallest ? std::min(*smallest, *side) : *side;
            }
        }
    }
    if (!smallest) {
        return std::nullopt;
    }
    // Radii of 120 and 100 with "real 1080 x 2400" give 120 / 1080, about 0.11. A radius of 600
    // would give 0.56 and is capped at 0.5, where the rounding already spans the whole shortest
    // side.
    return std::min(static_cast<double>(largest) / static_cast<double>(*smallest), 0.5);
}

} // namespace obrisk
