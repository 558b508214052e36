#pragma once

// The one spring everything on screen moves with: a unit mass drawn to its target by a spring and
// slowed by damping. It is given by its response (seconds: the period of its swing without damping,
// 2π/ω) and its damping fraction ζ (under 1 it overshoots a little, 1 is critical, over 1 it creeps),
// or by the stiffness and damping of the mass. Two ways to move on it:
//
//   Spring gentle{0.38, 0.84};                          // response, damping fraction
//   Spring snappy = Spring::withConstants(320, 30);      // stiffness, damping (mass 1)
//   double shown = gentle.progress(elapsed);             // from rest: 0 at the start, then toward 1
//   double settle = snappy.settlingDuration(0.001);      // when it stays within a thousandth
//
//   SpringState x = SpringState::resting(0);             // for targets that move while it runs
//   x.target = 120;
//   x.advance(gentle, 1.0 / 60);                         // integrated in small steps
//
// Pure and Qt-free; light header.

namespace obrisk {

struct Spring {
    double response = 0.38; // seconds
    double dampingFraction = 0.84;

    // A mass `mass` on a spring of `stiffness`, slowed by `damping`.
    static Spring withConstants(double stiffness, double damping, double mass = 1);

    // ω, radians per second.
    double angularFrequency() const;
    // Of a unit mass.
    double stiffness() const { return angularFrequency() * angularFrequency(); }
    double damping() const { return 2 * dampingFraction * angularFrequency(); }
    // How fast the swing's envelope, e^(-rate·t), dies down.
    double decayRate() const { return dampingFraction * angularFrequency(); }

    // How far from the target the mass is `t` seconds after its release from rest: 1 at the start.
    double displacement(double t) const;
    // The step response: 0 until `t` is past 0, then on toward 1 (a little past it when under-damped).
    double progress(double t) const;
    // Seconds until the envelope has come down by `factor` (1000: to a thousandth of the start).
    double envelopeDecayed(double factor) const;
    // Seconds until the response comes within `tolerance` of the target and stays there, found in
    // steps of a millisecond over at most ten seconds.
    double settlingDuration(double tolerance) const;

    bool operator==(const Spring&) const = default;
};

// One value moving on a spring toward a target that may change while it moves.
struct SpringState {
    // Once this close to the target and this slow, the value snaps to it and rests.
    static constexpr double snapDistance = 0.25;
    static constexpr double snapSpeed = 2;
    static constexpr double longestStep = 0.1; // seconds of time one advance may take
    static constexpr double subStep = 1.0 / 240;

    double value = 0;
    double velocity = 0;
    double target = 0;

    static SpringState resting(double at) { return {at, 0, at}; }

    // Integrates over min(dt, 0.1) s in sub-steps of at most 1/240 s, then snaps to the target once
    // close enough. A dt of 0 or less only snaps.
    void advance(const Spring& spring, double dt);
    bool settled() const;

    bool operator==(const SpringState&) const = default;
};

} // namespace obrisk
