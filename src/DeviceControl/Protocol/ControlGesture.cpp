#include "DeviceControl/Protocol/ControlGesture.h"

#include "Runtime/JSONCoding.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace obrisk {

ControlGesture ControlGesture::tap(UnitPoint point) {
    return {{{point, std::nullopt, 0}, {point, std::nullopt, 1}}};
}

ControlGesture ControlGesture::longPress(UnitPoint point, std::int64_t milliseconds) {
    return {{{point, std::nullopt, 0}, {point, std::nullopt, milliseconds}}};
}

namespace {

// The step count a builder uses, after refusing counts whose sample times would overflow.
std::int64_t checkedSteps(std::int64_t milliseconds, std::int64_t steps, const char* refusal) {
    std::int64_t n = steps < 1 ? 1 : steps;
    constexpr std::int64_t maxSamples = 1'000'000;
    std::int64_t product = 0;
    if (n >= maxSamples || __builtin_mul_overflow(milliseconds, n, &product)) {
        throw std::invalid_argument(refusal);
    }
    return n;
}

} // namespace

ControlGesture ControlGesture::swipe(UnitPoint from, UnitPoint to, std::int64_t milliseconds,
                                     std::int64_t steps) {
    std::int64_t n = checkedSteps(milliseconds, steps, "A swipe's duration and step count are too large.");
    ControlGesture gesture;
    gesture.samples.reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i <= n; ++i) {
        double fraction = static_cast<double>(i) / static_cast<double>(n);
        UnitPoint point{from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
        gesture.samples.push_back({point, std::nullopt, milliseconds * i / n});
    }
    return gesture;
}

ControlGesture ControlGesture::pinch(UnitPoint center, double scale, double spread, std::int64_t milliseconds,
                                     std::int64_t steps) {
    std::int64_t n =
        checkedSteps(milliseconds, steps < 2 ? 1 : steps, "A pinch's duration and step count are too large.");
    ControlGesture gesture;
    gesture.samples.reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i <= n; ++i) {
        double d = spread * ((scale - 1) * static_cast<double>(i) / static_cast<double>(n) + 1);
        UnitPoint first{std::clamp(center.x - d, 0.0, 1.0), center.y};
        UnitPoint second{std::clamp(center.x + d, 0.0, 1.0), center.y};
        gesture.samples.push_back({first, second, milliseconds * i / n});
    }
    return gesture;
}

JSONValue ControlGesture::Sample::toJSON() const {
    JSONObject out{{"point", point.toJSON()}, {"atMilliseconds", atMilliseconds}};
    if (second) {
        out.emplace("second", second->toJSON());
    }
    return JSONValue(std::move(out));
}

ControlGesture::Sample ControlGesture::Sample::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.decode<UnitPoint>("point"), reader.decodeOptional<UnitPoint>("second"),
            reader.integer("atMilliseconds")};
}

JSONValue ControlGesture::toJSON() const {
    JSONArray list;
    list.reserve(samples.size());
    for (const auto& sample : samples) {
        list.push_back(sample.toJSON());
    }
    return JSONValue(JSONObject{{"samples", std::move(list)}});
}

ControlGesture ControlGesture::fromJSON(const JSONValue& value) {
    return {JSONObjectReader(value).decodeArray<Sample>("samples")};
}

} // namespace obrisk

std::size_t std::hash<obrisk::ControlGesture::Sample>::operator()(
    const obrisk::ControlGesture::Sample& sample) const noexcept {
    return obrisk::hashFields(sample.point, sample.second, sample.atMilliseconds);
}

std::size_t
std::hash<obrisk::ControlGesture>::operator()(const obrisk::ControlGesture& gesture) const noexcept {
    std::size_t seed = 0;
    obrisk::hashCombine(seed, gesture.samples.size());
    for (const auto& sample : gesture.samples) {
        obrisk::hashField(seed, sample);
    }
    return seed;
}
