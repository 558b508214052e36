/*
 * Builds the JSON text of the network demo's bridge messages from plain structs: a hello that
 * introduces the app, then one request frame for each exchange. The functions only return strings;
 * sending them is up to the caller. The one state kept between calls is the random session part of
 * the exchange identifiers.
 */
#include "NetDemoFrames.h"

#include "Runtime/JSONValue.h"

#include <cstdio>
#include <random>

namespace obrisk::testbed {

namespace {

// A name that occurs twice keeps only its last value, because the headers become the keys of an
// object.
JSONValue netDemoHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    JSONObject object;
    for (const auto& [name, value] : headers) {
        object[name] = value;
    }
    return object;
}

std::string netDemoExchangeID(int number) {
    // Drawn once per process, so exchanges numbered alike in two runs get different identifiers.
    // The ull factor widens the first 32-bit draw before it moves to the upper half.
    static const std::uint64_t session = std::random_device{}() * 0x100000000ull + std::random_device{}();
    char text[32];
    // Sixteen hex digits, a dash, at most eleven characters of int and the terminator make 29,
    // which fits the 32.
    std::snprintf(text, sizeof text, "%016llx-%d", static_cast<unsigned long long>(session), number);
    return text;
}

} // namespace

std::string netDemoHelloFrame(const NetDemoIdentity& identity) {
    JSONObject app{{"name", identity.appName},
                   {"bundleId", identity.bundleID},
                   {"platform", identity.platform},
                   {"version", "1.0"},
                   {"isSimulator", identity.isSimulator}};
    if (!identity.deviceModel.empty()) {
        app["deviceModel"] = identity.deviceModel;
    }
    return JSONValue::object({{"type", "runtime.hello"},
                              {"payload", JSONValue::object({{"role", "runtime"},
                                                             {"runtime", identity.platform},
                                                             {"protocolVersion", 1},
                                                             {"app", std::move(app)}})}})
        .encoded();
}

std::string netDemoRequestFrame(const NetDemoIdentity& identity, const NetDemoExchange& exchange) {
    JSONObject payload{{"id", netDemoExchangeID(exchange.number)},
                       {"url", exchange.url},
                       {"method", "GET"},
                       {"startTime", exchange.startTime},
                       {"duration", exchange.durationMs},
                       {"requestHeaders", netDemoHeaders(exchange.requestHeaders)},
                       {"responseHeaders", netDemoHeaders(exchange.responseHeaders)},
                       {"requestBodySize", 0},
                       {"networkProtocol", "http/1.1"},
                       {"source", identity.platform == "android" ? "okhttp" : "urlsession"}};
    // An exchange without a status got no response, so the body and its size are left out too, not
    // sent as empty.
    if (exchange.status) {
        payload["status"] = *exchange.status;
        payload["responseBody"] = exchange.responseBody;
        payload["responseBodySize"] = exchange.responseBody.size();
    }
    for (const auto& [key, value] :
         {std::pair{"connectMs", exchange.connectMs}, std::pair{"ttfbMs", exchange.ttfbMs},
          std::pair{"downloadMs", exchange.downloadMs}}) {
        // This tests for presence, not for zero: a phase measured as 0 ms is still sent, and an
        // unmeasured one has no key.
        if (value) {
            payload[key] = *value;
        }
    }
    if (exchange.error) {
        payload["error"] = *exchange.error;
    }
    return JSONValue::object({{"type", "request"}, {"payload", std::move(payload)}}).encoded();
}

std::string netDemoResponseBody(const std::string& target) {
    return JSONValue::object({{"message", "Hello from the network demo"}, {"path", target}}).encoded();
}

} // namespace obrisk::testbed
