/*
 * Computes a touch ring, its trail and the need for another refresh from a contact's timestamps
 * and the current time. Nothing is stored between calls, so the same inputs give the same drawing.
 * The refresh test uses the same age limit as the trail and has to stay in step with it.
 */
#include "App/Stage/TouchMarks.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

constexpr double visibleOpacity = 0.005;

} // namespace

double TouchMarks::press(double t) {
    return pressSpring.progress(t);
}
double TouchMarks::lift(double t) {
    return liftSpring.progress(t);
}
double TouchMarks::fade(double t) {
    return fadeSpring.progress(t);
}

std::optional<TouchMarks::Mark> TouchMarks::mark(const TouchFeedbackChannel::Contact& contact, double now,
                                                 bool reducedMotion) {
    if (contact.points.empty()) {
        return std::nullopt;
    }
    Mark result{contact.points.back(), 1, 1};
    if (reducedMotion) {
        // Reduced motion keeps the scale at 1 and fades in a straight line: 0.21 s after the end
        // the opacity is 0.5.
        if (contact.endedAt) {
            result.opacity = 1 - std::max(now - *contact.endedAt, 0.0) / shownAfterEnd;
        }
        return result.opacity > visibleOpacity ? std::optional<Mark>(result) : std::nullopt;
    }
    if (!contact.endedAt) {
        result.scale = 1 - pressDepth * press(std::max(now - contact.downAt, 0.0));
        return result;
    }
    double sinceLift = std::max(now - *contact.endedAt, 0.0);
    // The swell starts from the scale the press had reached, so a quick tap does not jump: a press
    // at 0.5 starts from 0.93, a complete one from 0.86.
    double atLift = 1 - pressDepth * press(std::max(*contact.endedAt - contact.downAt, 0.0));
    result.scale = atLift + (liftedScale - atLift) * lift(sinceLift);
    double faded = fade(sinceLift);
    if (sinceLift >= shownAfterEnd) {
        return std::nullopt;
    }
    // A negative fade value skips this block and leaves the ring fully opaque.
    if (faded >= 0) {
        if (faded >= 1) {
            return std::nullopt;
        }
        result.opacity = 1 - faded;
        return result.opacity > visibleOpacity ? std::optional<Mark>(result) : std::nullopt;
    }
    return result;
}

std::vector<TouchMarks::Segment> TouchMarks::trail(const TouchFeedbackChannel::Contact& contact, double now) {
    std::vector<TouchFeedbackChannel::Point> kept;
    for (const TouchFeedbackChannel::Point& point : contact.points) {
        if (now - point.time < trailAge) {
            kept.push_back(point);
        }
    }
    std::vector<Segment> segments;
    if (kept.size() < 2) {
        return segments;
    }
    segments.reserve(kept.size() - 1);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        // The older end sets the stroke's age: at 0.06 s the strength is 0.75 and the width 8.
        double strength = std::max(1 - (now - kept[i].time) / trailAge, 0.0);
        segments.push_back({kept[i], kept[i + 1], 8 * strength + 2, strength});
    }
    return segments;
}

bool TouchMarks::needsFollowUp(const std::vector<TouchFeedbackChannel::Contact>& contacts, double now,
                               bool reducedMotion) {
    bool anyEnded =
        std::any_of(contacts.begin(), contacts.end(), [](const auto& c) { return c.endedAt.has_value(); });
    // An ended contact asks for refreshes as long as it is in the list, whatever its age. With
    // reduced motion a held ring stands still, so nothing else counts.
    if (anyEnded || reducedMotion) {
        return anyEnded;
    }
    for (const TouchFeedbackChannel::Contact& contact : contacts) {
        if (contact.points.size() >= 2) {
            // The newest point is left out because a stroke takes its age from its older end.
            for (std::size_t i = 0; i + 1 < contact.points.size(); ++i) {
                if (now - contact.points[i].time < trailAge) {
                    return true;
                }
            }
        }
        if (!contact.endedAt && now - contact.downAt < pressTime) {
            return true;
        }
    }
    return false;
}

} // namespace obrisk
