#pragma once

// One captured HTTP exchange, read from the payload of a "request" frame. Every text in it has been
// cleaned and bounded (NetworkText): identifiers and URLs to one line, bodies to 262,144 bytes.
// Bodies stay in memory; nothing here writes them anywhere.
//
//   if (auto record = NetworkRecord::fromPayload(payload, identity.bundleID)) store.add(*record);

#include "NetworkHeader.h"
#include "NetworkRow.h"
#include "NetworkTiming.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct NetworkRecord {
    static constexpr std::size_t bodyLimit = 262144;
    static constexpr std::int64_t bodySizeLimit = 1'000'000'000'000'000;
    static constexpr std::size_t headerLimit = 256;

    // The runtime's id of the exchange: the store's key, never empty.
    std::string id;
    // As reported, never empty.
    std::string url;
    // An RFC 9110 token of 1 to 32 bytes, exactly as reported (no change of case).
    std::string method;
    // 0 to 999.
    std::optional<int> status;
    // Carried as reported, not interpreted.
    double startTime = 0;
    std::optional<double> durationMs;
    std::vector<NetworkHeader> requestHeaders;
    std::vector<NetworkHeader> responseHeaders;
    std::optional<std::string> requestBody;
    std::optional<std::string> responseBody;
    // The sizes the runtime reported (not those of the kept text), at most 10^15.
    std::optional<std::int64_t> requestBodySize;
    std::optional<std::int64_t> responseBodySize;
    // A body was cut at bodyLimit.
    bool bodyTruncated = false;
    std::optional<std::string> error;
    NetworkTiming timing;
    std::optional<std::string> networkProtocol;
    std::optional<std::string> source;
    bool mocked = false;
    // The bundle id of the app whose connection carried the frame; given by the caller.
    std::optional<std::string> appID;

    // Nothing when "id", "url", "method" or "startTime" is missing or unusable; other values of
    // the wrong type read as absent.
    static std::optional<NetworkRecord> fromPayload(const JSONObject& payload,
                                                    std::optional<std::string> appID);

    // The row the network list shows.
    NetworkRow row() const;
    // What the record is counted as against the store's byte limit: 512, twice the URL, every
    // header's name and value, and the bodies.
    std::int64_t cost() const noexcept;

    friend bool operator==(const NetworkRecord&, const NetworkRecord&) = default;
};

} // namespace obrisk
