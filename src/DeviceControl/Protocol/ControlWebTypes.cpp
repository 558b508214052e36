#include "DeviceControl/Protocol/ControlWebTypes.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace obrisk {

JSONValue ControlWebPage::json() const {
    JSONObject out{{"pageId", id}, {"title", title}, {"url", url}, {"browser", browser}, {"kind", kind}};
    if (engine) {
        out.insert_or_assign("engine", *engine);
    }
    if (visible) {
        out.insert_or_assign("visible", *visible);
    }
    return out;
}

JSONValue ControlWebConsoleEntry::json() const {
    JSONObject out{{"seq", sequence}, {"level", std::string(rawValue(level))}, {"text", text}};
    if (source && !source->empty()) {
        out.insert_or_assign("source", line ? *source + ":" + std::to_string(*line) : *source);
    }
    if (atMilliseconds) {
        out.insert_or_assign("atMs", *atMilliseconds);
    }
    return out;
}

std::int64_t controlWebMilliseconds(double milliseconds) noexcept {
    if (!std::isfinite(milliseconds)) {
        return 0;
    }
    // Beyond ±2^63 the cast would be undefined; no real duration comes near it.
    const double rounded = std::round(milliseconds);
    if (rounded >= 9.2e18 || rounded <= -9.2e18) {
        return 0;
    }
    return static_cast<std::int64_t>(rounded);
}

JSONValue ControlWebRequest::json() const {
    JSONObject out{{"seq", sequence}, {"method", method}, {"url", url}};
    if (status) {
        out.insert_or_assign("status", *status);
    }
    if (type) {
        out.insert_or_assign("type", *type);
    }
    if (mimeType) {
        out.insert_or_assign("mimeType", *mimeType);
    }
    if (bytes) {
        out.insert_or_assign("bytes", *bytes);
    }
    if (milliseconds) {
        out.insert_or_assign("ms", controlWebMilliseconds(*milliseconds));
    }
    if (failure) {
        out.insert_or_assign("failure", *failure);
    }
    if (!isFinished()) {
        out.insert_or_assign("pending", true);
    }
    return out;
}

JSONValue ControlWebSummary::network(const std::vector<ControlWebRequest>& requests, std::int64_t slowest) {
    std::map<std::string, std::int64_t> byStatus;
    std::map<std::string, std::int64_t> byType;
    std::int64_t bytes = 0;
    std::int64_t failed = 0;
    std::int64_t pending = 0;
    std::vector<const ControlWebRequest*> timed;
    for (const auto& request : requests) {
        if (request.status) {
            ++byStatus[std::to_string(*request.status / 100) + "xx"];
        }
        ++byType[request.type.value_or("other")];
        bytes += request.bytes.value_or(0);
        failed += request.isFailed() ? 1 : 0;
        pending += request.isFinished() ? 0 : 1;
        if (request.milliseconds) {
            timed.push_back(&request);
        }
    }
    std::stable_sort(timed.begin(), timed.end(), [](const ControlWebRequest* a, const ControlWebRequest* b) {
        return *a->milliseconds > *b->milliseconds;
    });
    JSONArray slow;
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(slowest, 0));
    for (std::size_t index = 0; index < timed.size() && index < keep; ++index) {
        slow.push_back(JSONObject{{"url", timed[index]->url},
                                  {"ms", controlWebMilliseconds(*timed[index]->milliseconds)}});
    }
    JSONObject statusCounts;
    for (const auto& [key, count] : byStatus) {
        statusCounts.insert_or_assign(key, count);
    }
    JSONObject typeCounts;
    for (const auto& [key, count] : byType) {
        typeCounts.insert_or_assign(key, count);
    }
    return JSONObject{{"requests", static_cast<std::int64_t>(requests.size())},
                      {"failed", failed},
                      {"pending", pending},
                      {"bytes", bytes},
                      {"byStatus", std::move(statusCounts)},
                      {"byType", std::move(typeCounts)},
                      {"slowest", std::move(slow)}};
}

} // namespace obrisk
