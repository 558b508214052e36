/*
 * Turns a hello's payload into an identity, reading the runtime from the payload itself and the
 * rest from its app object. The text fields share one helper that cleans and bounds first and
 * trims second.
 */
#include "NetworkPeerIdentity.h"

#include "NetworkText.h"
#include "PayloadValues.h"
#include "Runtime/Text.h"

namespace obrisk {

namespace {

using PayloadValues::member;

std::optional<std::string> clean(const JSONValue* value) {
    const std::string* text = PayloadValues::string(value);
    if (!text) {
        return std::nullopt;
    }
    std::string line = NetworkText::line(*text, 128);
    // Trimming follows cleaning, so text that is blank once cleaned counts as absent, not as an
    // empty string.
    std::string_view trimmed = text::trimUnicode(line, text::UnicodeSpace::horizontal);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

} // namespace

NetworkPeerIdentity NetworkPeerIdentity::fromHello(const JSONObject& payload) {
    static const JSONObject noApp;
    const JSONValue* appValue = member(payload, "app");
    // Both branches name existing objects, so the reference binds without a copy and the lookups
    // below need no null check.
    const JSONObject& app = appValue && appValue->asObject() ? *appValue->asObject() : noApp;
    NetworkPeerIdentity identity;
    identity.runtime = clean(member(payload, "runtime"));
    identity.appName = clean(member(app, "name"));
    identity.bundleID = clean(member(app, "bundleId"));
    identity.platform = clean(member(app, "platform"));
    identity.version = clean(member(app, "version"));
    identity.deviceModel = clean(member(app, "deviceModel"));
    identity.isSimulator = PayloadValues::flag(member(app, "isSimulator"));
    return identity;
}

} // namespace obrisk
