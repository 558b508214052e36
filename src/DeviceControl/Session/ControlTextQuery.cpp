#include "DeviceControl/Session/ControlTextQuery.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ControlAlert.h"

#include <fmt/format.h>

#include <cmath>

namespace obrisk::ControlTextQuery {

ControlOCROptions ocrOptions(const ControlArgs& args) {
    const bool fast = args.boolean("fast", false);
    const bool accurate = args.boolean("accurate", true);
    const bool detectLanguage = args.boolean("detectLanguage", false);
    ControlOCROptions options;
    options.accurate = accurate && !fast;
    options.detectLanguage = detectLanguage;
    options.maxEdge = args.optionalInteger("maxEdge", 16, 16384);
    return options;
}

std::string query(const ControlArgs& args) {
    // A "query" key wins even when it holds null, so a broken query is never silently replaced by
    // "text".
    if (args.values().find("query") != args.values().end()) {
        return args.string("query");
    }
    return args.string("text");
}

ControlTextMatch match(const ControlArgs& args) {
    if (!args.given("match")) {
        return ControlTextMatch::contains;
    }
    const std::string raw = args.string("match");
    if (auto mode = controlTextMatch(raw)) {
        return *mode;
    }
    throw ControlInvalid(fmt::format("{} is not a valid match.", raw));
}

std::optional<std::string> alertWarning(const ControlOCRResult& result) {
    return ControlAlert::warning(result.treeRoot());
}

std::optional<UnitPoint> tapPoint(const ControlTextBlock& block) {
    const UnitPoint centre{block.box.x + block.box.width / 2, block.box.y + block.box.height / 2};
    // Written so that NaN fails both tests.
    const auto within = [](double v) { return v >= 0 && v <= 1; };
    if (!within(centre.x) || !within(centre.y)) {
        return std::nullopt;
    }
    return centre;
}

std::string noMatchMessage(std::string_view query, std::int64_t index) {
    return fmt::format("No OCR text matches \"{}\" at index {}.", query, index);
}

std::string keptMovingMessage(std::string_view query) {
    return fmt::format("The text \"{}\" kept moving for 1000.0 ms, so it was not tapped.", query);
}

std::string waitTimedOutMessage(std::string_view query, std::string_view state, std::int64_t timeoutMs) {
    return fmt::format("OCR text \"{}\" was not {} within {} ms.", query, state, timeoutMs);
}

} // namespace obrisk::ControlTextQuery
