#include "Devices/Simulator/Accessibility/SimAX.h"

#include "Devices/Simulator/Accessibility/SimAXJSON.h"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <string_view>

namespace obrisk {

void writeSimAXRect(std::string& out, const SimAXRect& rect) {
    out += "[[";
    SimAXJSONWriter::appendDouble(out, rect.x);
    out += ',';
    SimAXJSONWriter::appendDouble(out, rect.y);
    out += "],[";
    SimAXJSONWriter::appendDouble(out, rect.width);
    out += ',';
    SimAXJSONWriter::appendDouble(out, rect.height);
    out += "]]";
}

SimAXRect readSimAXRect(SimAXJSONReader& in) {
    double values[4] = {0, 0, 0, 0};
    in.beginArray();
    for (int pair = 0; pair < 2; ++pair) {
        if (!in.nextElement()) {
            in.fail("a rectangle needs an origin and a size");
        }
        in.beginArray();
        for (int i = 0; i < 2; ++i) {
            if (!in.nextElement()) {
                in.fail("a rectangle's pair needs two numbers");
            }
            values[pair * 2 + i] = in.readDouble();
        }
        if (in.nextElement()) {
            in.fail("a rectangle's pair holds two numbers");
        }
    }
    if (in.nextElement()) {
        in.fail("a rectangle holds two pairs");
    }
    return {values[0], values[1], values[2], values[3]};
}

namespace SimAX {

namespace {

void putSimAXString(std::string& out, const char* key, const std::optional<std::string>& value) {
    if (value) {
        out += ",\"";
        out += key;
        out += "\":";
        SimAXJSONWriter::appendString(out, *value);
    }
}

std::optional<std::string> readSimAXOptionalString(SimAXJSONReader& in) {
    if (in.readNull()) {
        return std::nullopt;
    }
    return in.readString();
}

// A reading in the form write() gives it (the app's worker writes every reading so): its members in
// that order, with no white space. Read by those fixed parts it costs far less than member by member
// by name; any other form, a malformed value included, leaves `in` where it was and gives false, and
// the reading is then read by name, which also names what is wrong.
bool readSimAXWrittenForm(SimAXJSONReader& in, Reading& reading) {
    struct OtherForm { };
    auto require = [&in](std::string_view part) {
        if (!in.skipLiteral(part)) {
            throw OtherForm{};
        }
    };
    auto flag = [&](std::string_view name) {
        require(name);
        if (in.skipLiteral("true")) {
            return true;
        }
        require("false");
        return false;
    };
    const SimAXJSONReader::Mark start = in.mark();
    try {
        require("{\"frame\":[[");
        reading.frame.x = in.readDouble();
        require(",");
        reading.frame.y = in.readDouble();
        require("],[");
        reading.frame.width = in.readDouble();
        require(",");
        reading.frame.height = in.readDouble();
        require("]]");
        if (in.skipLiteral(",\"label\":")) {
            reading.label = in.readString();
        }
        if (in.skipLiteral(",\"value\":")) {
            reading.value = in.readString();
        }
        if (in.skipLiteral(",\"identifier\":")) {
            reading.identifier = in.readString();
        }
        if (in.skipLiteral(",\"className\":")) {
            reading.className = in.readString();
        }
        reading.enabled = flag(",\"enabled\":");
        reading.focused = flag(",\"focused\":");
        require(",\"automation\":");
        reading.automation = in.readInteger();
        require(",\"traits\":");
        reading.traits = in.readUnsigned();
        require(",\"children\":[");
        if (!in.skipLiteral("]")) {
            do {
                reading.children.push_back(in.readInteger());
            } while (in.skipLiteral(","));
            require("]");
        }
        require("}");
        return true;
    } catch (const OtherForm&) {
    } catch (const JSONDecodeError&) { }
    in.rewind(start);
    reading = Reading{};
    return false;
}

} // namespace

void Reading::write(std::string& out) const {
    out += "{\"frame\":";
    writeSimAXRect(out, frame);
    putSimAXString(out, "label", label);
    putSimAXString(out, "value", value);
    putSimAXString(out, "identifier", identifier);
    putSimAXString(out, "className", className);
    out += enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    out += focused ? ",\"focused\":true" : ",\"focused\":false";
    out += ",\"automation\":";
    SimAXJSONWriter::appendInteger(out, automation);
    out += ",\"traits\":";
    SimAXJSONWriter::appendUnsigned(out, traits);
    out += ",\"children\":[";
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        SimAXJSONWriter::appendInteger(out, children[i]);
    }
    out += "]}";
}

Reading Reading::read(SimAXJSONReader& in) {
    using namespace std::string_view_literals;
    Reading reading;
    enum Seen : unsigned {
        frameSeen = 1,
        enabledSeen = 2,
        focusedSeen = 4,
        automationSeen = 8,
        traitsSeen = 16,
        childrenSeen = 32,
        allSeen = 63
    };
    if (readSimAXWrittenForm(in, reading)) {
        return reading;
    }
    unsigned seen = 0;
    in.beginObject();
    std::string_view name;
    while (in.nextMember(name)) {
        // Sizes first: most members differ from most names in length, and then nothing is compared.
        if (name == "frame"sv) {
            reading.frame = readSimAXRect(in);
            seen |= frameSeen;
        } else if (name == "label"sv) {
            reading.label = readSimAXOptionalString(in);
        } else if (name == "value"sv) {
            reading.value = readSimAXOptionalString(in);
        } else if (name == "identifier"sv) {
            reading.identifier = readSimAXOptionalString(in);
        } else if (name == "className"sv) {
            reading.className = readSimAXOptionalString(in);
        } else if (name == "enabled"sv) {
            reading.enabled = in.readBool();
            seen |= enabledSeen;
        } else if (name == "focused"sv) {
            reading.focused = in.readBool();
            seen |= focusedSeen;
        } else if (name == "automation"sv) {
            reading.automation = in.readInteger();
            seen |= automationSeen;
        } else if (name == "traits"sv) {
            reading.traits = in.readUnsigned();
            seen |= traitsSeen;
        } else if (name == "children"sv) {
            reading.children.clear();
            in.beginArray();
            while (in.nextElement()) {
                reading.children.push_back(in.readInteger());
            }
            seen |= childrenSeen;
        } else {
            in.skipValue();
        }
    }
    if (seen != allSeen) {
        static constexpr const char* names[] = {"frame",      "enabled", "focused",
                                                "automation", "traits",  "children"};
        for (unsigned bit = 0; bit < 6; ++bit) {
            if (!(seen & (1u << bit))) {
                in.fail(fmt::format("a reading needs \"{}\"", names[bit]));
            }
        }
    }
    return reading;
}

const SimAXList& batch() {
    static const SimAXList numbers = [] {
        SimAXList list;
        for (std::int64_t number : batchNumbers) {
            list.emplace_back(SimAXNumber::integer(number));
        }
        return list;
    }();
    return numbers;
}

std::string numberText(const SimAXNumber& number) {
    switch (number.kind) {
    case SimAXNumber::Kind::boolean:
        return number.boolValue() ? "1" : "0";
    case SimAXNumber::Kind::signedInteger:
        return fmt::format("{}", number.signedValue);
    case SimAXNumber::Kind::unsignedInteger:
        return fmt::format("{}", number.unsignedValue);
    case SimAXNumber::Kind::floating:
        return fmt::format("{}", number.floatingValue);
    }
    return {};
}

std::optional<std::string> text(const SimAXValue* value) {
    if (!value) {
        return std::nullopt;
    }
    if (const std::string* string = value->text()) {
        return string->empty() ? std::nullopt : std::optional<std::string>(*string);
    }
    if (const SimAXNumber* number = value->number()) {
        return numberText(*number);
    }
    if (const SimAXAttributedText* attributed = value->attributedText()) {
        return attributed->characters.empty() ? std::nullopt
                                              : std::optional<std::string>(attributed->characters);
    }
    return std::nullopt;
}

std::optional<std::string> takeText(SimAXValue* value) {
    if (!value) {
        return std::nullopt;
    }
    if (auto* string = std::get_if<std::string>(&value->storage())) {
        return string->empty() ? std::nullopt : std::optional<std::string>(std::move(*string));
    }
    if (auto* attributed = std::get_if<SimAXAttributedText>(&value->storage())) {
        return attributed->characters.empty() ? std::nullopt
                                              : std::optional<std::string>(std::move(attributed->characters));
    }
    return text(value);
}

const SimAXValue* attributeValue(const SimAXDictionary& values, std::int64_t number) {
    return attributeValue(const_cast<SimAXDictionary&>(values), number);
}

SimAXValue* attributeValue(SimAXDictionary& values, std::int64_t number) {
    for (auto& [key, value] : values) {
        if (key == number) {
            return &value;
        }
    }
    return nullptr;
}

std::string role(std::int64_t automation, std::uint64_t traits) {
    switch (automation) {
    case 2:
    case 4:
    case 6:
    case 18:
        return "window";
    case 3:
    case 11:
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 37:
    case 55:
        return "group";
    case 5:
    case 7:
    case 8:
        return "alert";
    case 9:
    case 10:
    case 14:
    case 16:
    case 17:
    case 20:
    case 42:
    case 44:
    case 54:
    case 56:
        return "button";
    case 12:
    case 40:
    case 41:
        return "switch";
    case 15:
    case 45:
    case 49:
    case 50:
    case 51:
    case 52:
        return "field";
    case 26:
    case 29:
    case 32:
    case 46:
    case 53:
        return "list";
    case 27:
    case 30:
    case 75:
        return "cell";
    case 43:
        return "image";
    case 48:
        return "text";
    default:
        break;
    }
    if (traits & (traitButton | traitLink)) {
        return "button";
    }
    if (traits & traitSearchField) {
        return "field";
    }
    if (traits & traitImage) {
        return "image";
    }
    if (traits & traitStaticText) {
        return "text";
    }
    return "other";
}

namespace {

constexpr std::size_t simAXMaxDepth = 199;
// A list from our own walk names every element once, so its tree has at most as many nodes as the
// list has readings. A list that names elements under many parents would multiply them; this bound
// keeps such a list from exhausting memory.
constexpr std::int64_t simAXMaxNodes = 40000;

bool simAXInteractive(const std::string& role, std::int64_t automation, std::uint64_t traits, bool enabled) {
    if (!enabled) {
        return false;
    }
    if (role == "button" || role == "field" || role == "switch" || role == "cell") {
        return true;
    }
    if (automation == 33 || automation == 37 || automation == 38 || automation == 39) {
        return true;
    }
    return (traits & (traitButton | traitLink | traitAdjustable)) != 0;
}

// Builds each element in its place in its parent's list: a node is never moved up the tree once
// built. Texts are moved out of readings that one path alone reaches (every reading, in a list from
// our own walk), and copied out of readings listed under several parents or below one that is.
struct SimAXTreeBuilder {
    std::vector<Reading>& readings;
    const bool owned; // the readings are the builder's to take texts from
    double width;
    double height;
    std::vector<bool> onPath;
    // How many places name each reading (as the root or as a child), when the texts may be taken.
    std::vector<std::uint32_t> named;
    std::size_t depth = 0;
    std::int64_t counter = 0;

    SimAXTreeBuilder(std::vector<Reading>& readings, bool owned, double width, double height)
        : readings(readings), owned(owned), width(width), height(height), onPath(readings.size(), false) {
        if (!owned) {
            return;
        }
        named.assign(readings.size(), 0);
        named[0] = 1;
        for (const Reading& reading : readings) {
            for (std::int64_t child : reading.children) {
                if (child >= 0 && static_cast<std::size_t>(child) < readings.size()) {
                    ++named[static_cast<std::size_t>(child)];
                }
            }
        }
    }

    bool admits(std::size_t index) const {
        return !onPath[index] && depth + 1 <= simAXMaxDepth && counter < simAXMaxNodes;
    }

    static void text(std::optional<std::string>& into, std::optional<std::string>& from, bool take) {
        if (take) {
            into = std::move(from);
        } else {
            into = from;
        }
    }

    // Fills `out` from reading `index`, which admits() allowed. `alone` says that every element
    // above it is reached by one path only, so that this one is visited once if it is named once.
    void fill(ControlNode& out, std::size_t index, bool alone) {
        onPath[index] = true;
        ++depth;
        Reading& reading = readings[index];
        out.ref = refText(++counter);
        out.role = role(reading.automation, reading.traits);
        SimAXRect frame = reading.frame;
        if (frame.width < 0) {
            frame.x += frame.width;
            frame.width = -frame.width;
        }
        if (frame.height < 0) {
            frame.y += frame.height;
            frame.height = -frame.height;
        }
        out.frame = UnitRect{frame.x / width, frame.y / height, frame.width / width, frame.height / height};
        out.enabled = reading.enabled && !(reading.traits & traitNotEnabled);
        out.focused = reading.focused;
        out.interactive = simAXInteractive(out.role, reading.automation, reading.traits, out.enabled);
        const bool take = owned && alone && named[index] <= 1;
        text(out.label, reading.label, take);
        text(out.value, reading.value, take);
        text(out.id, reading.identifier, take);
        text(out.nativeClass, reading.className, take);
        out.children.reserve(reading.children.size());
        for (std::int64_t child : reading.children) {
            // Lists that did not come from our own walk may name a position outside the list.
            if (child < 0 || static_cast<std::size_t>(child) >= readings.size()) {
                continue;
            }
            if (admits(static_cast<std::size_t>(child))) {
                fill(out.children.emplace_back(), static_cast<std::size_t>(child), take);
            }
        }
        --depth;
        onPath[index] = false;
    }

    static std::string refText(std::int64_t number) {
        char text[24] = {'e'};
        char* end = std::to_chars(text + 1, text + sizeof text, number).ptr;
        return std::string(text, end);
    }

    std::optional<ControlNode> root() {
        ControlNode out;
        fill(out, 0, true);
        return out;
    }
};

} // namespace

std::optional<ControlNode> tree(const std::vector<Reading>& readings, double screenWidth,
                                double screenHeight) {
    if (readings.empty() || !(screenWidth > 0) || !(screenHeight > 0)) {
        return std::nullopt;
    }
    // Nothing is taken from readings the builder does not own.
    SimAXTreeBuilder builder(const_cast<std::vector<Reading>&>(readings), false, screenWidth, screenHeight);
    return builder.root();
}

std::optional<ControlNode> tree(std::vector<Reading>&& readings, double screenWidth, double screenHeight) {
    if (readings.empty() || !(screenWidth > 0) || !(screenHeight > 0)) {
        return std::nullopt;
    }
    SimAXTreeBuilder builder(readings, true, screenWidth, screenHeight);
    return builder.root();
}

} // namespace SimAX

} // namespace obrisk
