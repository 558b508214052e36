#pragma once

// How the show-touches overlay draws a contact over time: a 28-point ring that shrinks a little
// while pressed, swells toward 1.18 and fades when lifted, with a short trail of the finger's recent
// path; and when the overlay must refresh itself again.
//
//   std::optional<TouchMarks::Mark> mark = TouchMarks::mark(contact, now, reducedMotion);
//   std::vector<TouchMarks::Segment> trail = TouchMarks::trail(contact, now);
//   bool again = TouchMarks::needsFollowUp(contacts, now, reducedMotion);
//
// Light header.

#include "App/Kit/Look/Spring.h"
#include "Devices/Contract/TouchFeedbackChannel.h"

#include <optional>
#include <vector>

namespace obrisk {

namespace TouchMarks {

inline constexpr double diameter = 28;
inline constexpr double pressDepth = 0.14;
inline constexpr double liftedScale = 1.18;
inline constexpr double shownAfterEnd = 0.42; // seconds
inline constexpr double trailAge = 0.24;
inline constexpr double pressTime = 0.3;
inline constexpr double followUpInterval = 1.0 / 60;

// The ring's springs, each from rest at 0 toward 1.
inline constexpr Spring pressSpring{0.22, 0.72};
inline constexpr Spring liftSpring{0.3, 0.8};
inline constexpr Spring fadeSpring{0.26, 1.0};
double press(double t);
double lift(double t);
double fade(double t);

// The ring at the contact's newest point: its scale and opacity; none when it is not drawn.
struct Mark {
    TouchFeedbackChannel::Point at;
    double scale = 1;
    double opacity = 1;
};
std::optional<Mark> mark(const TouchFeedbackChannel::Contact& contact, double now, bool reducedMotion);

// One stroke of the trail: from the older point to the newer, its width and its strength (0 to 1,
// to be multiplied by the ring's opacity and 0.35).
struct Segment {
    TouchFeedbackChannel::Point from;
    TouchFeedbackChannel::Point to;
    double width = 2;
    double strength = 0;
};
std::vector<Segment> trail(const TouchFeedbackChannel::Contact& contact, double now);

// Whether something still moves or fades, so the overlay refreshes again in 1/60 s.
bool needsFollowUp(const std::vector<TouchFeedbackChannel::Contact>& contacts, double now,
                   bool reducedMotion);

} // namespace TouchMarks

} // namespace obrisk
