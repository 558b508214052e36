/*
 * Converts between typed values and the JSON messages exchanged with a page. Outbound builders
 * return a JSONValue, which encoded() turns into text once its numbers prove finite. Inbound text
 * goes through WebInbound::decode(), which checks only shape and type, using Reader to collect
 * type errors in one flag. Ranges, lengths and time order are left to the WebInput functions, so a
 * decoded message still has to pass through them before its values are used.
 */
#include "WebMessages.h"

#include "Runtime/Graphemes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

namespace obrisk {

namespace {

// Walks arrays and objects recursively and stops at the first infinity or NaN, neither of which
// JSON can write. Strings, booleans, nulls and integers pass, so an empty array or object does
// too.
bool allFinite(const JSONValue& value) {
    if (auto number = value.asDouble(); number && value.kind() == JSONValue::Kind::floating) {
        return std::isfinite(*number);
    }
    if (const auto* array = value.asArray()) {
        for (const auto& element : *array) {
            if (!allFinite(element)) {
                return false;
            }
        }
    }
    if (const auto* object = value.asObject()) {
        for (const auto& [key, member] : *object) {
            if (!allFinite(member)) {
                return false;
            }
        }
    }
    return true;
}

// Reading one optional member: absent and null give nothing; a wrong type fails the message.
struct Reader {
    // Held by reference, so the parsed value must outlive the reader.
    const JSONValue& object;
    // Set on a wrong type and never cleared. An empty result alone cannot tell a missing member
    // from a bad one, so callers must look at this flag after their last read.
    bool failed = false;

    const JSONValue* member(const char* key) {
        const JSONValue* found = object[key];
        return found && !found->isNull() ? found : nullptr;
    }
    std::optional<std::string> text(const char* key) {
        const JSONValue* found = member(key);
        if (!found) {
            return std::nullopt;
        }
        if (const auto* s = found->asString()) {
            return *s;
        }
        failed = true;
        return std::nullopt;
    }
    std::optional<double> number(const JSONValue* found) {
        if (!found) {
            return std::nullopt;
        }
        if (found->kind() == JSONValue::Kind::integer || found->kind() == JSONValue::Kind::floating) {
            return found->asDouble();
        }
        failed = true;
        return std::nullopt;
    }
    std::optional<double> number(const char* key) { return number(member(key)); }
    std::optional<std::int64_t> integer(const JSONValue* found) {
        if (!found) {
            return std::nullopt;
        }
        if (found->kind() == JSONValue::Kind::integer ||
            (found->kind() == JSONValue::Kind::floating && found->asInt())) {
            return found->asInt();
        }
        failed = true;
        return std::nullopt;
    }
    std::optional<std::int64_t> integer(const char* key) { return integer(member(key)); }
    std::optional<bool> flag(const char* key) {
        const JSONValue* found = member(key);
        if (!found) {
            return std::nullopt;
        }
        if (auto b = found->asBool()) {
            return b;
        }
        failed = true;
        return std::nullopt;
    }
};

// Limits a coordinate to 0...1: -0.2 gives 0, 0.4 stays and 1.3 gives 1. NaN fails both
// comparisons and would come back unchanged, so callers check for finite values first.
double clamped(double value) {
    return value <= 0 ? 0 : value > 1 ? 1 : value;
}

} // namespace

JSONValue WebAgentStatus::toJSON() const {
    JSONObject out{{"device", device}, {"client", client}};
    if (action) {
        out["action"] = *action;
    }
    if (point) {
        out["point"] = point->toJSON();
    }
    return JSONValue{std::move(out)};
}

JSONValue WebTreeNode::toJSON() const {
    JSONObject out{{"i", i}, {"role", role}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"on", on}};
    if (label) {
        out["label"] = *label;
    }
    if (id) {
        out["id"] = *id;
    }
    return JSONValue{std::move(out)};
}

namespace WebOutbound {

JSONValue devices(const std::vector<WebDevice>& rows) {
    JSONArray list;
    for (const auto& row : rows) {
        list.push_back(JSONValue::object(
            {{"id", row.id}, {"name", row.name}, {"kind", std::string(rawValue(row.kind))}}));
    }
    return JSONValue::object({{"type", "devices"}, {"devices", JSONValue{std::move(list)}}});
}

JSONValue state(std::string_view phase, const std::optional<std::string>& device, std::string_view driver,
                std::optional<WebCodec> codec, const std::optional<WebAgentStatus>& agent) {
    JSONObject out{{"type", "state"}, {"phase", std::string(phase)}, {"driver", std::string(driver)}};
    if (device) {
        out["device"] = *device;
    }
    if (codec) {
        out["codec"] = std::string(name(*codec));
    }
    if (agent) {
        out["agent"] = agent->toJSON();
    }
    return JSONValue{std::move(out)};
}

JSONValue tree(std::int64_t snapshot, const std::vector<WebTreeNode>& nodes) {
    JSONArray list;
    list.reserve(nodes.size());
    for (const auto& node : nodes) {
        list.push_back(node.toJSON());
    }
    return JSONValue::object(
        {{"type", "tree"}, {"snapshot", snapshot}, {"nodes", JSONValue{std::move(list)}}});
}

JSONValue selected(std::int64_t snapshot, std::int64_t index, const ControlSelector& selector) {
    return JSONValue::object(
        {{"type", "selected"}, {"snapshot", snapshot}, {"index", index}, {"selector", selector.toJSON()}});
}

JSONValue promptSent(std::string_view id) {
    return JSONValue::object({{"type", "promptSent"}, {"id", std::string(id)}});
}

JSONValue failure(std::string_view message) {
    return JSONValue::object({{"type", "error"}, {"message", std::string(message)}});
}

// Checks the whole message before encoding, so one bad coordinate deep in a tree withholds that
// entire message, not just its node.
std::optional<std::string> encoded(const JSONValue& message) {
    if (!allFinite(message)) {
        return std::nullopt;
    }
    return message.encoded();
}

} // namespace WebOutbound

// Works in three stages: parse the text, require an object with a string "type", then read each
// known member whatever the type is. Which members a given type needs is not checked here; a
// "type" this code has never heard of still decodes.
std::optional<WebInbound> WebInbound::decode(std::string_view text) {
    JSONValue value;
    try {
        value = JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
    if (!value.asObject()) {
        return std::nullopt;
    }
    const JSONValue* type = value["type"];
    if (!type || !type->asString()) {
        return std::nullopt;
    }
    Reader read{value};
    WebInbound message;
    message.type = *type->asString();
    message.device = read.text("device");
    // A codec of the wrong JSON type gives nothing here and is caught by the flag at the end. A
    // string that names no known codec has the right type, so it must be refused on the spot.
    if (auto codec = read.text("codec")) {
        message.codec = webCodecFrom(*codec);
        if (!message.codec) {
            return std::nullopt;
        }
    }
    if (const JSONValue* samples = read.member("samples")) {
        const auto* list = samples->asArray();
        if (!list) {
            return std::nullopt;
        }
        std::vector<Sample> out;
        out.reserve(list->size());
        for (const auto& element : *list) {
            if (!element.asObject()) {
                return std::nullopt;
            }
            // Each sample has its own reader, and its flag has to be checked inside the loop
            // because the outer reader never sees it.
            Reader sample{element};
            auto x = sample.number("x");
            auto y = sample.number("y");
            auto t = sample.integer("t");
            Sample s;
            s.x2 = sample.number("x2");
            s.y2 = sample.number("y2");
            // x, y and t are required, while x2 and y2 may be absent. Those two are read before
            // this test so that a wrong type in either also refuses the message.
            if (sample.failed || !x || !y || !t) {
                return std::nullopt;
            }
            s.x = *x;
            s.y = *y;
            s.t = *t;
            out.push_back(s);
        }
        message.samples = std::move(out);
    }
    if (auto key = read.text("key")) {
        message.key = choiceFromRaw<ControlKey>(*key);
        if (!message.key) {
            return std::nullopt;
        }
    }
    message.text = read.text("text");
    message.snapshot = read.integer("snapshot");
    message.index = read.integer("index");
    message.x = read.number("x");
    message.y = read.number("y");
    message.request = read.text("request");
    message.paused = read.flag("paused");
    // The single check for all reads made through the outer reader; a member read after it could
    // have a wrong type and go unnoticed.
    if (read.failed) {
        return std::nullopt;
    }
    return message;
}

namespace WebInput {

// Builds the gesture sample by sample and gives up at the first bad one, so a caller gets the
// whole gesture or nothing.
std::optional<ControlGesture> gesture(const std::optional<std::vector<WebInbound::Sample>>& samples) {
    if (!samples || samples->empty() || samples->size() > maxSamples) {
        return std::nullopt;
    }
    ControlGesture out;
    std::int64_t running = 0;
    for (const auto& sample : *samples) {
        // Starting from 0, running holds the previous time, which also rules out negative times.
        // Equal times are allowed: 0, 16, 16, 30000 passes, while 0, 16, 15 fails at the third
        // sample and 30001 is past the limit.
        if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || sample.t < running ||
            sample.t > maxGestureMilliseconds) {
            return std::nullopt;
        }
        running = sample.t;
        ControlGesture::Sample step{{clamped(sample.x), clamped(sample.y)}, std::nullopt, sample.t};
        // The second point needs both coordinates. With only x2 or only y2 the sample is kept as a
        // single point.
        if (sample.x2 && sample.y2) {
            if (!std::isfinite(*sample.x2) || !std::isfinite(*sample.y2)) {
                return std::nullopt;
            }
            step.second = UnitPoint{clamped(*sample.x2), clamped(*sample.y2)};
        }
        out.samples.push_back(step);
    }
    return out;
}

// Refuses infinities instead of clamping them to an edge, and keeps NaN away from clamped().
std::optional<UnitPoint> unit(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return UnitPoint{clamped(x), clamped(y)};
}

// The limit counts bytes, not characters: 4096 ASCII letters pass, but 2049 two-byte letters make
// 4098 bytes and are refused. Accepted text is returned unchanged, so a single space is valid
// input.
std::optional<std::string> typedText(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > maxTypedBytes) {
        return std::nullopt;
    }
    return text;
}

// Filters first, then trims, then measures, so dropped characters and outer white space do not
// count towards the limit, and text made only of them ends up empty and is refused.
std::optional<std::string> request(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string kept;
    kept.reserve(text->size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    const auto length = static_cast<std::int32_t>(text->size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 scalar;
        // Moves at past one whole code point and gives a negative scalar for ill-formed bytes, so
        // the loop advances even when it skips.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) {
            continue; // not UTF-8; the reader never gives such text
        }
        // Tab and line feed are control characters themselves, so they must bypass the category
        // test. Carriage return does not: "a\r\nb" becomes "a\nb". An ordinary space is in none of
        // the listed categories and stays.
        if (scalar != U'\t' && scalar != U'\n') {
            const auto category = u_charType(scalar);
            if (category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
                category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE ||
                category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED) {
                continue;
            }
        }
        // Copies the original bytes from start up to at, so a multi-byte character is kept whole.
        kept.append(text->data() + start, static_cast<std::size_t>(at - start));
    }
    // Trim white space and line breaks from both ends.
    auto isTrimmed = [](UChar32 c) { return u_isUWhiteSpace(c) != 0; };
    // Trimming moves two byte offsets inwards by whole code points. For "  hi\n", begin stops at 2
    // and end at 4, leaving "hi". If everything is white space, begin reaches the end, the second
    // loop does not run and the result is empty.
    std::int32_t begin = 0;
    const auto* keptBytes = reinterpret_cast<const std::uint8_t*>(kept.data());
    const auto keptLength = static_cast<std::int32_t>(kept.size());
    while (begin < keptLength) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(keptBytes, next, keptLength, c);
        if (!isTrimmed(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = keptLength;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Steps back one code point from previous, never past begin; end follows only once that
        // character proves to be white space.
        U8_PREV(keptBytes, begin, previous, c);
        if (!isTrimmed(c)) {
            break;
        }
        end = previous;
    }
    std::string result = kept.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    // Length is counted in graphemes, so a letter followed by a combining accent uses up one of
    // the allowed characters, not two.
    if (result.empty() || graphemes(result).size() > maxRequestCharacters) {
        return std::nullopt;
    }
    return result;
}

} // namespace WebInput

} // namespace obrisk
