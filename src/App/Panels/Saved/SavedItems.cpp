/*
 * Turns the saved links and notifications into one JSON text and back. Writing puts the text
 * together piece by piece, which fixes the member order and the slash escapes, and leaves the
 * other string escapes to JSONValue. Reading parses the whole text first and then walks the two
 * arrays into a local result, so an exception at any point leaves the caller with no items.
 */
#include "App/Panels/Saved/SavedItems.h"

#include "Runtime/JSONCoding.h"
#include "Runtime/JSONValue.h"

namespace obrisk {

namespace savedItemsDetail {

// A JSON string as the file has it: the shared writer's escapes, and "/" behind a backslash
// (inside an encoded string a "/" can only be the character itself).
void appendString(std::string& out, std::string_view text) {
    std::string encoded;
    JSONValue(std::string(text)).write(encoded);
    for (char c : encoded) {
        // The text a/b comes out as "a\/b". JSON reads "\/" as a plain slash, so the value
        // survives the round trip.
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
}

// Writes "key":"value" pairs in the order given, as one object.
void appendObject(std::string& out,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(out, key);
        out += ':';
        appendString(out, value);
    }
    out += '}';
}

UUID readID(const JSONObjectReader& reader) {
    std::optional<UUID> id = UUID::parse(reader.string("id"));
    if (!id) {
        throw JSONDecodeError("id: not a UUID");
    }
    return *id;
}

// The result refers into `document`, so the document has to outlive every use of the array.
const JSONArray& readArray(const JSONValue& document, std::string_view key) {
    const JSONValue* member = document[key];
    if (!member || !member->asArray()) {
        throw JSONDecodeError(std::string(key) + ": missing or not an array");
    }
    return *member->asArray();
}

} // namespace savedItemsDetail

// With both lists empty this gives {"links":[],"notifications":[]}; both arrays are written even
// then, because decode() refuses a document that lacks either one.
std::string SavedItems::encoded() const {
    std::string out = "{\"links\":[";
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const SavedLink& link = links[i];
        std::string id = link.id.upperText();
        savedItemsDetail::appendObject(out, {{"id", id}, {"title", link.title}, {"url", link.url}});
    }
    out += "],\"notifications\":[";
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const SavedNotification& item = notifications[i];
        std::string id = item.id.upperText();
        savedItemsDetail::appendObject(
            out, {{"id", id}, {"app", item.app}, {"title", item.title}, {"body", item.body}});
    }
    out += "]}";
    return out;
}

SavedItems SavedItems::decode(std::string_view bytes) {
    JSONValue document = JSONValue::parse(bytes);
    if (!document.asObject()) {
        throw JSONDecodeError("not an object");
    }
    SavedItems items;
    for (const JSONValue& element : savedItemsDetail::readArray(document, "links")) {
        JSONObjectReader reader(element);
        // The braces fill SavedLink by position. Title and url are both strings, so swapping them,
        // here or in the struct, would still compile and mix up the two.
        items.links.push_back(
            {savedItemsDetail::readID(reader), reader.string("title"), reader.string("url")});
    }
    for (const JSONValue& element : savedItemsDetail::readArray(document, "notifications")) {
        JSONObjectReader reader(element);
        items.notifications.push_back({savedItemsDetail::readID(reader), reader.string("app"),
                                       reader.string("title"), reader.string("body")});
    }
    return items;
}

} // namespace obrisk
