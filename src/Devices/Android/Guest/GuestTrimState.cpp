#include "Devices/Android/Guest/GuestTrimState.h"

#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 7> guestKindTexts{"global", "config",    "package",        "location",
                                                         "sync",   "bluetooth", "config_override"};
constexpr std::array<std::string_view, 4> guestLimitTexts{"keep", "16", "8", "4"};

template <typename E, std::size_t N>
E guestChoice(const JSONValue& value, const std::array<std::string_view, N>& texts, std::string_view what) {
    const std::string* text = value.asString();
    if (text) {
        for (std::size_t i = 0; i < N; ++i) {
            if (texts[i] == *text) {
                return static_cast<E>(i);
            }
        }
    }
    throw JSONDecodeError("not a guest trim " + std::string(what));
}

std::vector<std::string> guestTexts(const JSONObjectReader& reader, std::string_view key) {
    const JSONArray* list = reader.required(key).asArray();
    if (!list) {
        throw JSONObjectReader::wrongType(key, "an array");
    }
    std::vector<std::string> result;
    for (const JSONValue& item : *list) {
        const std::string* text = item.asString();
        if (!text) {
            throw JSONObjectReader::wrongType(key, "an array of strings");
        }
        result.push_back(*text);
    }
    return result;
}

std::optional<bool> guestFlag(const JSONObjectReader& reader, std::string_view key) {
    return reader.optional(key) ? std::optional(reader.boolean(key)) : std::nullopt;
}

std::vector<std::string> guestFields(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = line.find(separator); at != std::string_view::npos;
         at = line.find(separator, start)) {
        fields.emplace_back(line.substr(start, at - start));
        start = at + 1;
    }
    fields.emplace_back(line.substr(start));
    return fields;
}

} // namespace

std::string_view rawValue(GuestTrimState::Kind kind) {
    return guestKindTexts[static_cast<std::size_t>(kind)];
}

std::string_view rawValue(GuestTrimState::CachedProcesses limit) {
    return guestLimitTexts[static_cast<std::size_t>(limit)];
}

JSONValue GuestTrimState::Entry::toJSON() const {
    JSONObject object{{"kind", JSONValue(rawValue(kind))}, {"key", JSONValue(key)}};
    if (value) {
        object["value"] = JSONValue(*value);
    }
    return JSONValue(std::move(object));
}

GuestTrimState::Entry GuestTrimState::Entry::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    Entry entry;
    try {
        entry.kind = guestChoice<Kind>(reader.required("kind"), guestKindTexts, "kind");
    } catch (const JSONDecodeError& error) {
        throw error.within("kind");
    }
    entry.key = reader.string("key");
    entry.value = reader.optionalString("value");
    return entry;
}

JSONValue GuestTrimState::Options::toJSON() const {
    JSONArray kept;
    for (const std::string& package : keepPackages) {
        kept.emplace_back(package);
    }
    JSONObject object{{"cached_processes", JSONValue(rawValue(cachedProcesses))},
                      {"keep_animations", JSONValue(keepAnimations)},
                      {"keep_packages", JSONValue(std::move(kept))}};
    auto flag = [&object](const char* key, const std::optional<bool>& value) {
        if (value) {
            object[key] = JSONValue(*value);
        }
    };
    flag("disable_location", disableLocation);
    flag("disable_sync", disableSync);
    flag("disable_search_and_assistant", disableSearchAndAssistant);
    flag("disable_bluetooth", disableBluetooth);
    return JSONValue(std::move(object));
}

GuestTrimState::Options GuestTrimState::Options::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    Options options;
    try {
        options.cachedProcesses = guestChoice<CachedProcesses>(reader.required("cached_processes"),
                                                               guestLimitTexts, "cached-process limit");
    } catch (const JSONDecodeError& error) {
        throw error.within("cached_processes");
    }
    options.keepAnimations = reader.boolean("keep_animations");
    for (std::string& package : guestTexts(reader, "keep_packages")) {
        options.keepPackages.insert(std::move(package));
    }
    options.disableLocation = guestFlag(reader, "disable_location");
    options.disableSync = guestFlag(reader, "disable_sync");
    options.disableSearchAndAssistant = guestFlag(reader, "disable_search_and_assistant");
    options.disableBluetooth = guestFlag(reader, "disable_bluetooth");
    return options;
}

GuestTrimState::Change GuestTrimState::Change::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.decode<Entry>("entry"), reader.string("tuned"), guestTexts(reader, "arguments")};
}

bool GuestTrimState::Change::acceptsCurrent(const std::optional<std::string>& current) const {
    return current == entry.value || (current && *current == tuned);
}

GuestTrimState::Catalog GuestTrimState::Catalog::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {guestTexts(reader, "global"), guestTexts(reader, "config"), guestTexts(reader, "packages"),
            guestTexts(reader, "search_and_assistant_packages")};
}

GuestTrimState::Plan GuestTrimState::Plan::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.decode<GuestTrimState>("receipt"), reader.decodeArray<Change>("changes")};
}

std::vector<GuestTrimState::Change> GuestTrimState::Plan::edits() const {
    std::vector<Change> edits;
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(edits), [](const Change& change) {
        return !change.entry.value || *change.entry.value != change.tuned;
    });
    return edits;
}

GuestTrimState GuestTrimState::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    GuestTrimState state;
    state.version = reader.integer("version");
    state.avd = reader.string("avd");
    state.entries = reader.decodeArray<Entry>("entries");
    state.restored = guestFlag(reader, "restored");
    state.options = reader.decodeOptional<Options>("options");
    return state;
}

GuestTrimState GuestTrimState::decode(std::string_view bytes) {
    JSONValue value;
    try {
        value = JSONValue::parse(bytes);
    } catch (const JSONParseError& error) {
        throw JSONDecodeError(std::string("The guest trim receipt isn't JSON: ") + error.what());
    }
    return fromJSON(value);
}

std::vector<std::string> GuestTrimState::textList(const JSONValue& object, std::string_view key) {
    return guestTexts(JSONObjectReader(object), key);
}

JSONValue GuestTrimState::toJSON() const {
    return JSONValue::parse(encoded());
}

std::string GuestTrimState::encoded() const {
    JSONArray list;
    for (const Entry& entry : entries) {
        list.push_back(entry.toJSON());
    }
    std::string text = "{\"version\":" + JSONValue(version).encoded() +
                       ",\"avd\":" + JSONValue(avd).encoded() +
                       ",\"entries\":" + JSONValue(std::move(list)).encoded();
    if (restored) {
        text += ",\"restored\":" + JSONValue(*restored).encoded();
    }
    if (options) {
        text += ",\"options\":" + options->toJSON().encoded();
    }
    return text + "}";
}

std::optional<std::string> GuestTrimState::value(std::string_view listing, std::string_view key) {
    const std::string prefix = std::string(key) + "=";
    for (const std::string& line : EmulatorGuest::lineBreakPieces(listing)) {
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<std::string> GuestTrimState::packageState(std::string_view dump, std::string_view package) {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : EmulatorGuest::lineBreakPieces(dump)) {
        lines.push_back(guestFields(line, ','));
    }
    if (lines.empty() || lines.front() != std::vector<std::string>{"vers", "1"}) {
        return std::nullopt;
    }
    const std::vector<std::string>* pkg = nullptr;
    const std::vector<std::string>* owner = nullptr;
    int pkgLines = 0, ownerLines = 0;
    for (const auto& fields : lines) {
        if (fields[0] == "pkg") {
            ++pkgLines;
            pkg = &fields;
        } else if (fields.size() >= 2 && fields[0] == "pkg-usr" && fields[1] == "0") {
            ++ownerLines;
            owner = &fields;
        }
    }
    if (pkgLines != 1 || pkg->size() < 2 || (*pkg)[1] != package || ownerLines != 1 || owner->size() < 4 ||
        !(*owner)[2].starts_with("I")) {
        return std::nullopt;
    }
    const std::string& state = (*owner)[3];
    if (state.size() != 1 || state[0] < '0' || state[0] > '4') {
        return std::nullopt;
    }
    return state;
}

std::optional<std::string> GuestTrimState::ownerSyncState(std::string_view dump) {
    std::optional<std::string> line;
    int count = 0;
    for (const std::string& piece : EmulatorGuest::lineBreakPieces(dump)) {
        std::string_view trimmed = text::trim(piece, text::blanks);
        if (trimmed.starts_with("Auto sync:")) {
            ++count;
            line = std::string(trimmed.substr(10));
        }
    }
    if (count != 1) {
        return std::nullopt;
    }
    std::optional<std::string> owner;
    int owners = 0;
    std::string piece;
    auto flush = [&] {
        if (piece.starts_with("u0=")) {
            ++owners;
            owner = piece.substr(3);
        }
        piece.clear();
    };
    for (char c : *line) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ',') {
            flush();
        } else {
            piece += c;
        }
    }
    flush();
    if (owners != 1 || (*owner != "true" && *owner != "false")) {
        return std::nullopt;
    }
    return owner;
}

std::optional<std::string> GuestTrimState::bluetoothState(std::string_view dump, std::string_view persisted) {
    std::vector<std::string> lines;
    for (const std::string& piece : EmulatorGuest::lineBreakPieces(dump)) {
        lines.emplace_back(text::trim(piece, text::blanks));
    }
    if (lines.empty() || (lines.front() != "Bluetooth Status:" && lines.front() != "Bluetooth Status")) {
        return std::nullopt;
    }
    std::vector<std::string> states;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        // At most two non-empty pieces around the first ":" that ends a non-empty piece.
        std::string_view line = lines[i];
        std::size_t start = line.find_first_not_of(':');
        if (start == std::string_view::npos) {
            continue;
        }
        std::size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view first = line.substr(start, colon - start);
        std::string_view rest = line.substr(colon + 1);
        if (rest.empty()) {
            continue;
        }
        std::string lower(first);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "state") {
            states.emplace_back(text::trim(rest, text::blanks));
        }
    }
    std::string saved(persisted);
    while (!saved.empty() && std::string_view(" \t\n\r\v\f").find(saved.back()) != std::string_view::npos) {
        saved.pop_back();
    }
    std::size_t lead = saved.find_first_not_of(" \t\n\r\v\f");
    saved = lead == std::string::npos ? std::string() : saved.substr(lead);
    if (states.size() != 1) {
        return std::nullopt;
    }
    const std::string& state = states.front();
    if ((state == "ON" || state == "STATE_ON") && saved == "1") {
        return "true";
    }
    if ((state == "OFF" || state == "STATE_OFF") && saved == "0") {
        return "false";
    }
    return std::nullopt;
}

} // namespace obrisk
