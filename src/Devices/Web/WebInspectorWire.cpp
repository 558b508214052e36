/*
 * Translates between raw socket bytes and typed events, and builds the page commands sent the
 * other way. Incoming bytes are cut into frames, each body is parsed as a property list, and its
 * selector picks how the argument becomes an event. The small readers at the top tolerate missing
 * or mistyped members by giving nothing or an empty dictionary, so one odd message does not stop
 * the stream. Nothing is kept between calls: the caller's buffer holds the unfinished frame.
 */
#include "Devices/Web/WebInspectorWire.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Web/CDPEvents.h"
#include "Devices/Web/WebText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace obrisk {

namespace webInspectorWireDetail {

// Null both for a missing key and for a value that is no dictionary, so callers need a single
// check. The pointer refers into the dictionary passed in and must not outlive it.
const PropertyList* member(const PropertyList& dictionary, std::string_view key) {
    return dictionary.isDictionary() ? dictionary.find(key) : nullptr;
}

std::optional<std::string> textAt(const PropertyList& dictionary, std::string_view key) {
    const PropertyList* value = member(dictionary, key);
    return value && value->isString() ? std::optional(value->text()) : std::nullopt;
}

// A member that should be a dictionary; an empty one stands in for anything else.
const PropertyList& dictionaryAt(const PropertyList& dictionary, std::string_view key) {
    // Static because a reference to it is returned and has to stay valid after the call.
    static const PropertyList empty = PropertyList::dictionary({});
    const PropertyList* value = member(dictionary, key);
    return value && value->isDictionary() ? *value : empty;
}

// A page number: an integer, or a real's whole part when it has one a page number can hold.
std::optional<std::int64_t> number(const PropertyList* value) {
    if (!value) {
        return std::nullopt;
    }
    if (value->type() == PropertyList::Type::integer) {
        return value->integerValue();
    }
    if (value->type() == PropertyList::Type::real) {
        const double whole = std::trunc(value->realValue());
        // The bound lies just under 2^63 (about 9.22e18), past which the cast would be undefined;
        // NaN and the infinities are refused too. A real 3.7 gives page 3.
        if (std::isfinite(whole) && std::fabs(whole) < 9.2e18) {
            return static_cast<std::int64_t>(whole);
        }
    }
    return std::nullopt;
}

std::optional<WebInspectorApp> app(const PropertyList& dictionary) {
    auto id = textAt(dictionary, "WIRApplicationIdentifierKey");
    // The identifier is the one member an application cannot do without; the others fall back to
    // defaults.
    if (!id) {
        return std::nullopt;
    }
    WebInspectorApp app;
    app.id = std::move(*id);
    app.bundle = textAt(dictionary, "WIRApplicationBundleIdentifierKey").value_or("");
    // Without a name the bundle is shown instead, and the limit applies to either.
    app.name = webText::cut(textAt(dictionary, "WIRApplicationNameKey").value_or(app.bundle),
                            WebInspectorWire::appNameLimit);
    const PropertyList* proxy = member(dictionary, "WIRIsApplicationProxyKey");
    // Only a true boolean sets the flag; an integer 1 leaves it false.
    app.isProxy = proxy && proxy->type() == PropertyList::Type::boolean && proxy->booleanValue();
    app.host = textAt(dictionary, "WIRHostApplicationIdentifierKey");
    return app;
}

std::optional<WebInspectorListing> listing(const PropertyList& dictionary) {
    // A listing without a usable page number is dropped, while missing texts become empty.
    const auto page = number(member(dictionary, "WIRPageIdentifierKey"));
    if (!page) {
        return std::nullopt;
    }
    WebInspectorListing listing;
    listing.page = *page;
    listing.title =
        webText::cut(textAt(dictionary, "WIRTitleKey").value_or(""), WebInspectorWire::titleLimit);
    listing.url = webText::cut(textAt(dictionary, "WIRURLKey").value_or(""), WebInspectorWire::urlLimit);
    listing.type = textAt(dictionary, "WIRTypeKey").value_or("");
    listing.connection = textAt(dictionary, "WIRConnectionIdentifierKey");
    return listing;
}

// Each value of a dictionary read by `parse` (a value that is no dictionary reads as an empty
// one), the ones it gives nothing for left out.
template <class Record, class Parse>
std::vector<Record> records(const PropertyList& dictionary, Parse parse) {
    static const PropertyList empty = PropertyList::dictionary({});
    std::vector<Record> out;
    for (const auto& [key, value] : dictionary.entries()) {
        // A value that is no dictionary is parsed as an empty one, which lacks the required
        // member, so both parsers used here give nothing and it is left out. The entry's key is
        // not consulted: the identity comes from inside the value.
        if (auto record = parse(value.isDictionary() ? value : empty)) {
            out.push_back(std::move(*record));
        }
    }
    return out;
}

std::uint32_t bigEndian32(const char* bytes) {
    // Read as unsigned so that bytes of 0x80 and above are not sign-extended into the higher bits.
    // The bytes 00 00 01 2C give 256 + 44 = 300.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Whole milliseconds toward zero from seconds; none for what 64 bits cannot hold.
std::optional<std::int64_t> milliseconds(const JSONValue* seconds) {
    const auto value = seconds ? seconds->asDouble() : std::nullopt;
    if (!value) {
        return std::nullopt;
    }
    // Truncated after scaling, so the fraction of a millisecond is what gets lost: 2.0625 seconds
    // is 2062.5 and becomes 2062. The range check below has to come before the cast.
    const double whole = std::trunc(*value * 1000);
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace webInspectorWireDetail

std::string WebInspectorWire::frame(std::string_view selector, Argument argument) {
    PropertyList message = PropertyList::dictionary({
        {"__selector", PropertyList::string(std::string(selector))},
        {"__argument", PropertyList::dictionary(std::move(argument))},
    });
    // Asked before anything is serialized, so the error can name what the value holds.
    if (auto why = whyUnwritable(message)) {
        throw ControlError::failed("The web inspector message " + std::string(selector) +
                                   " cannot be written as a property list: it holds " + *why + ".");
    }
    const std::string body = writeBinaryPropertyList(message);
    // The header has 32 bits for the length, so a longer body could not be announced. The maxFrame
    // limit is not applied to outgoing frames.
    if (body.empty() || body.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw ControlError::failed("The web inspector message " + std::string(selector) +
                                   " does not fit in one frame.");
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    // Most significant byte first, at shifts 24, 16, 8 and 0: a body of 300 bytes is announced as
    // 00 00 01 2C, which bigEndian32 reads back.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    out += body;
    return out;
}

std::vector<WebInspectorEvent> WebInspectorWire::events(std::string& buffer) {
    std::vector<WebInspectorEvent> out;
    // Frames are taken by position and the buffer is shortened once at the end, so a buffer of
    // many small frames costs one move of what is left, not one per frame.
    std::size_t at = 0;
    // The position never passes the end of the buffer, because it advances only over frames found
    // complete, so this unsigned subtraction cannot wrap.
    while (buffer.size() - at >= 4) {
        const std::size_t length = webInspectorWireDetail::bigEndian32(buffer.data() + at);
        // Tested before the body is awaited, so an oversized announcement fails at once instead of
        // making the caller collect that many bytes. Exactly maxFrame is still accepted.
        if (length > maxFrame) {
            buffer.clear();
            throw ControlError::failed(std::string(tooLargeText));
        }
        // The position still points at the header here, so the next call reads the length again
        // once more bytes have arrived.
        if (buffer.size() - at - 4 < length) {
            break;
        }
        const std::string_view body(buffer.data() + at + 4, length);
        // Advanced before the body is examined, so that each `continue` below moves on to the next
        // frame; otherwise a body that is no message would be read forever.
        at += 4 + length;
        const auto message = parsePropertyList(body);
        if (!message || !message->isDictionary()) {
            continue;
        }
        const PropertyList* selector = message->find("__selector");
        if (!selector || !selector->isString()) {
            continue;
        }
        out.push_back(event(selector->text(), webInspectorWireDetail::dictionaryAt(*message, "__argument")));
    }
    // Must stay after the loop: the body views point into this buffer. With two frames of 10 bytes
    // each and 3 bytes of a third, 20 bytes go and 3 remain.
    buffer.erase(0, at);
    return out;
}

// Picks the event by the exact selector, colon included. A known selector whose required members
// are missing or mistyped falls back to Other, as an unknown one does, so the result is never a
// half-filled event.
WebInspectorEvent WebInspectorWire::event(std::string_view selector, const PropertyList& argument) {
    using webInspectorWireDetail::dictionaryAt;
    using webInspectorWireDetail::member;
    using webInspectorWireDetail::records;
    using webInspectorWireDetail::textAt;
    const auto other = [&] { return WebInspectorEvent{WebInspectorEvent::Other{std::string(selector)}}; };
    if (selector == "_rpc_reportSetup:") {
        // The version is optional, so a setup message without it still counts as a setup.
        return {WebInspectorEvent::Setup{textAt(argument, "WIRSimulatorProductVersionKey")}};
    }
    if (selector == "_rpc_reportConnectedApplicationList:") {
        auto apps = records<WebInspectorApp>(dictionaryAt(argument, "WIRApplicationDictionaryKey"),
                                             webInspectorWireDetail::app);
        // Sorted by identifier so the order does not depend on how the dictionary was laid out;
        // this is the order the event type promises.
        std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return {WebInspectorEvent::Applications{std::move(apps)}};
    }
    // Both messages carry one application's dictionary as the argument itself, so they share one
    // event and the client cannot tell a new application from a changed one.
    if (selector == "_rpc_applicationConnected:" || selector == "_rpc_applicationUpdated:") {
        auto changed = webInspectorWireDetail::app(argument);
        return changed ? WebInspectorEvent{WebInspectorEvent::ApplicationChanged{std::move(*changed)}}
                       : other();
    }
    if (selector == "_rpc_applicationDisconnected:") {
        auto id = textAt(argument, "WIRApplicationIdentifierKey");
        return id ? WebInspectorEvent{WebInspectorEvent::ApplicationGone{std::move(*id)}} : other();
    }
    if (selector == "_rpc_applicationSentListing:") {
        auto id = textAt(argument, "WIRApplicationIdentifierKey");
        if (!id) {
            return other();
        }
        // A missing or mistyped listing reads as an empty dictionary, giving a Listing with no
        // pages rather than Other.
        auto pages = records<WebInspectorListing>(dictionaryAt(argument, "WIRListingKey"),
                                                  webInspectorWireDetail::listing);
        std::stable_sort(pages.begin(), pages.end(),
                         [](const auto& a, const auto& b) { return a.page < b.page; });
        return {WebInspectorEvent::Listing{std::move(*id), std::move(pages)}};
    }
    if (selector == "_rpc_applicationSentData:") {
        auto id = textAt(argument, "WIRApplicationIdentifierKey");
        auto destination = textAt(argument, "WIRDestinationKey");
        const PropertyList* payload = member(argument, "WIRMessageDataKey");
        // The payload must be of the data type; a plain string under the same key is not taken.
        if (!id || !destination || !payload || payload->type() != PropertyList::Type::data) {
            return other();
        }
        return {WebInspectorEvent::Data{std::move(*id), std::move(*destination), payload->text()}};
    }
    return other();
}

// The inner command is encoded first and, for a target, placed as a string inside the outer one,
// so its quotes are escaped by the second encoding. With id 7 and a target, both the outer command
// and the text in "message" carry id 7.
std::string WebInspectorWire::command(std::int64_t id, std::string_view method,
                                      const std::optional<std::string>& target) {
    std::string inner = JSONValue::object({{"id", id}, {"method", method}}).encoded();
    if (!target) {
        return inner;
    }
    return JSONValue::object({
                                 {"id", id},
                                 {"method", "Target.sendMessageToTarget"},
                                 {"params", JSONValue::object({
                                                {"targetId", *target},
                                                {"message", decodeUtf8Lossy(inner)},
                                            })},
                             })
        .encoded();
}

std::optional<ControlWebConsoleEntry> WebInspectorWire::console(const JSONValue& message) {
    // Text is required even when parameters will replace it below, though it may be an empty
    // string.
    const JSONValue* said = message["text"];
    if (!said || !said->asString()) {
        return std::nullopt;
    }
    std::string shown = *said->asString();
    if (const JSONValue* parameters = message["parameters"];
        parameters && parameters->asArray() && !parameters->asArray()->empty()) {
        // Parameters, when there are any, replace the text instead of following it. They are
        // described one by one and joined with single spaces, so two described as a and b show as
        // "a b".
        shown.clear();
        bool first = true;
        for (const JSONValue& parameter : *parameters->asArray()) {
            shown += (first ? "" : " ") + CDPEvents::describe(parameter);
            first = false;
        }
    }
    const auto textOf = [&](std::string_view key) -> std::optional<std::string> {
        const JSONValue* value = message[key];
        return value && value->asString() ? std::optional(*value->asString()) : std::nullopt;
    };
    ControlWebConsoleEntry entry;
    entry.level = CDPEvents::level(textOf("level"));
    // Cut after joining, so the limit covers the whole line and not each parameter.
    entry.text = webText::cut(shown, CDPEvents::consoleTextLimit);
    if (const auto url = textOf("url")) {
        entry.source = CDPEvents::shortURL(*url);
    }
    if (const JSONValue* line = message["line"]) {
        entry.line = line->asInt();
    }
    entry.atMilliseconds = webInspectorWireDetail::milliseconds(message["timestamp"]);
    return entry;
}

// Works in two passes, because the file that names the UDID need not be the socket itself: the
// first finds the process, the second looks through that process's files for the socket.
std::optional<std::string> WebInspectorWire::socketPath(std::string_view lsof, std::string_view udid) {
    // (process id, file name) of every line that names a process.
    std::vector<std::pair<std::string_view, std::string_view>> files;
    for (const auto line : webText::lines(lsof)) {
        const auto fields = webText::fields(line);
        long long process = 0;
        // Requiring a number in the second field leaves out lines that name no process, such as
        // column headings. The last field is taken as the file name.
        if (fields.size() >= 3 && webText::readInteger(fields[1], process)) {
            files.emplace_back(fields[1], fields.back());
        }
    }
    // Both sides are lowered before comparing, so the case of the UDID does not matter.
    const std::string wanted = webInspectorWireDetail::lowered(udid);
    const auto serving = std::find_if(files.begin(), files.end(), [&](const auto& file) {
        return webInspectorWireDetail::lowered(file.second).find(wanted) != std::string::npos;
    });
    if (serving == files.end()) {
        return std::nullopt;
    }
    // If process 410 has a file naming the UDID, only files listed under 410 are considered,
    // including those before the matching line. A socket of the right name under another process
    // is passed over.
    for (const auto& [process, name] : files) {
        if (process == serving->first && name.ends_with(socketName)) {
            // Copied into a string, since the views point into the listing the caller passed.
            return std::string(name);
        }
    }
    // The search ends with the first matching process, even if a later one also names the UDID.
    return std::nullopt;
}

} // namespace obrisk
