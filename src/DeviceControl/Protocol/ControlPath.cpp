#include "DeviceControl/Protocol/ControlPath.h"

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <optional>
#include <string>

namespace obrisk::ControlPath {

namespace {

constexpr std::size_t minimumPoints = 2;
constexpr std::size_t maximumPoints = 1000;
constexpr std::int64_t resampleStep = 8;

struct Entry {
    UnitPoint point;
    std::optional<std::int64_t> ms;
};

std::string indexed(std::size_t index, const char* rest) {
    return "points[" + std::to_string(index) + "]" + rest;
}

Entry readEntry(const JSONValue& value, std::size_t index) {
    static const JSONObject none;
    const JSONObject* members = value.isNull() ? &none : value.asObject();
    if (!members) {
        throw ControlInvalid(indexed(index, " must be an object with x and y."));
    }
    ControlArgs entry(*members);
    auto coordinate = [&](const char* name) {
        const JSONValue* given = entry.given(name);
        auto number = given ? given->asDouble() : std::nullopt;
        return number && *number >= 0 && *number <= 1 ? number : std::nullopt;
    };
    auto x = coordinate("x");
    auto y = coordinate("y");
    if (!x || !y) {
        throw ControlInvalid(indexed(index, " needs x and y from 0 to 1."));
    }
    return {{*x, *y}, entry.optionalInteger("ms", 0, 60000)};
}

} // namespace

Samples parse(const JSONValue* points, std::int64_t milliseconds) {
    const JSONArray* list = points ? points->asArray() : nullptr;
    if (!list) {
        throw ControlInvalid("points must be a list of {x, y, ms}.");
    }
    if (list->size() < minimumPoints || list->size() > maximumPoints) {
        throw ControlInvalid("points needs 2 to 1000 entries.");
    }

    std::vector<Entry> entries;
    entries.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        entries.push_back(readEntry((*list)[i], i));
    }

    std::size_t timed = 0;
    for (const auto& entry : entries) {
        timed += entry.ms ? 1 : 0;
    }
    if (timed != 0 && timed != entries.size()) {
        throw ControlInvalid("Give ms on every point or on none.");
    }

    Samples samples;
    samples.reserve(entries.size());
    if (timed) {
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (*entries[i].ms < *entries[i - 1].ms) {
                throw ControlInvalid("Each point's ms must not be earlier than the one before.");
            }
        }
        if (*entries.back().ms <= *entries.front().ms) {
            throw ControlInvalid("A path needs time to move; the last ms must be after the first.");
        }
        for (const auto& entry : entries) {
            samples.push_back({entry.point, std::nullopt, *entry.ms - *entries.front().ms});
        }
    } else {
        auto last = static_cast<std::int64_t>(entries.size() - 1);
        for (std::int64_t k = 0; k <= last; ++k) {
            samples.push_back(
                {entries[static_cast<std::size_t>(k)].point, std::nullopt, milliseconds * k / last});
        }
    }
    return samples;
}

Samples sampled(const Samples& samples, std::int64_t step) {
    if (step < 2) {
        step = 1;
    }
    Samples out;
    out.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& current = samples[i];
        if (i > 0) {
            const auto& previous = samples[i - 1];
            std::int64_t diff = current.atMilliseconds - previous.atMilliseconds;
            std::int64_t count = diff / step;
            for (std::int64_t k = 1; k < count; ++k) {
                double fraction = static_cast<double>(k) / static_cast<double>(count);
                UnitPoint point{previous.point.x + (current.point.x - previous.point.x) * fraction,
                                previous.point.y + (current.point.y - previous.point.y) * fraction};
                out.push_back({point, std::nullopt, previous.atMilliseconds + diff * k / count});
            }
        }
        out.push_back({current.point, std::nullopt, current.atMilliseconds});
    }
    return out;
}

Samples held(Samples samples, std::int64_t holdMilliseconds) {
    if (holdMilliseconds <= 0 || samples.empty()) {
        return samples;
    }
    for (auto& sample : samples) {
        sample.atMilliseconds += holdMilliseconds;
    }
    UnitPoint start = samples.front().point;
    samples.insert(samples.begin(), ControlGesture::Sample{start, std::nullopt, 0});
    return samples;
}

ControlGesture gesture(const Samples& samples, std::int64_t holdMilliseconds) {
    return {held(sampled(samples, resampleStep), holdMilliseconds)};
}

} // namespace obrisk::ControlPath
