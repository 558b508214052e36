#include "App/Studio/TouchTrack.h"

#include "App/Kit/Look/Spring.h"
#include "Runtime/JSONCoding.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace obrisk {

namespace {

const char* phaseText(TouchEvent::Phase phase) {
    switch (phase) {
    case TouchEvent::Phase::down:
        return "down";
    case TouchEvent::Phase::move:
        return "move";
    case TouchEvent::Phase::up:
        return "up";
    }
    return "down";
}

// A finger comes in on a critically damped spring, and fades on one as long as it lingers.
constexpr Spring fingerDown{0.25, 1};

struct Contact {
    double down = 0;
    UnitPoint point;
    std::optional<double> lifted;
};

std::optional<FingerState> evaluate(const Contact& contact, double at, double linger) {
    double shown = fingerDown.progress(at - contact.down);
    if (!contact.lifted) {
        return FingerState{contact.point, 0.72 + 0.28 * shown, shown};
    }
    double since = at - *contact.lifted;
    double progress = since / linger;
    // A zero linger gives infinity or NaN here: the finger is gone.
    if (!(progress < 1)) {
        return std::nullopt;
    }
    double fade = Spring{linger, 1}.progress(since);
    return FingerState{contact.point, 0.72 + 0.28 * shown + 0.3 * fade, shown * (1 - fade)};
}

} // namespace

JSONValue TouchEvent::toJSON() const {
    return JSONValue(JSONObject{
        {"time", time}, {"finger", finger}, {"phase", phaseText(phase)}, {"point", point.toJSON()}});
}

TouchEvent TouchEvent::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    TouchEvent event;
    event.time = reader.number("time");
    event.finger = reader.integer("finger");
    std::string phase = reader.string("phase");
    if (phase == "down") {
        event.phase = Phase::down;
    } else if (phase == "move") {
        event.phase = Phase::move;
    } else if (phase == "up") {
        event.phase = Phase::up;
    } else {
        throw JSONDecodeError("phase: \"" + phase + "\" is not a touch phase");
    }
    event.point = reader.decode<UnitPoint>("point");
    return event;
}

JSONValue TouchTrack::toJSON() const {
    JSONArray list;
    list.reserve(events.size());
    for (const TouchEvent& event : events) {
        list.push_back(event.toJSON());
    }
    return JSONValue(JSONObject{{"events", JSONValue(std::move(list))}});
}

TouchTrack TouchTrack::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    const JSONValue& list = reader.required("events");
    if (!list.asArray()) {
        throw JSONDecodeError("events: not an array");
    }
    TouchTrack track;
    std::size_t index = 0;
    for (const JSONValue& item : *list.asArray()) {
        try {
            track.events.push_back(TouchEvent::fromJSON(item));
        } catch (const JSONDecodeError& error) {
            throw error.within("events[" + std::to_string(index) + "]");
        }
        ++index;
    }
    return track;
}

std::vector<FingerState> TouchTrack::fingers(double at, double linger) const {
    std::map<std::int64_t, Contact> contacts;
    std::vector<FingerState> displaced;
    for (const TouchEvent& event : events) {
        if (event.time > at) {
            break;
        }
        auto found = contacts.find(event.finger);
        switch (event.phase) {
        case TouchEvent::Phase::down:
            if (found != contacts.end()) {
                if (auto previous = evaluate(found->second, at, linger)) {
                    displaced.push_back(*previous);
                }
            }
            contacts[event.finger] = Contact{event.time, event.point, std::nullopt};
            break;
        case TouchEvent::Phase::move:
            if (found != contacts.end()) {
                found->second.point = event.point;
            }
            break;
        case TouchEvent::Phase::up:
            if (found != contacts.end()) {
                found->second.point = event.point;
                found->second.lifted = event.time;
            }
            break;
        }
    }
    std::vector<FingerState> shown = std::move(displaced);
    for (const auto& [finger, contact] : contacts) {
        if (auto state = evaluate(contact, at, linger)) {
            shown.push_back(*state);
        }
    }
    return shown;
}

} // namespace obrisk
