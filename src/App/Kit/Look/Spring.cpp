/*
 * Computes spring motion in two ways. Spring uses the exact solution for a mass released from
 * rest, so any moment can be asked for directly, while SpringState steps value and velocity
 * forward and so copes with a target that moves midway.
 */
#include "App/Kit/Look/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace obrisk {

// For 320 and 30 with mass 1, ω is about 17.9, giving a response of about 0.35 s and a damping
// fraction of about 0.84. Stiffness and mass must be above 0, since both end up under a division.
Spring Spring::withConstants(double stiffness, double damping, double mass) {
    double omega = std::sqrt(stiffness / mass);
    return {2 * std::numbers::pi / omega, damping / (2 * std::sqrt(stiffness * mass))};
}

// Kept out of the header: moc cannot parse <numbers>, and the header reaches widget headers.
double Spring::angularFrequency() const {
    return 2 * std::numbers::pi / response;
}

double Spring::displacement(double t) const {
    double omega = angularFrequency();
    double zeta = dampingFraction;
    if (zeta < 1) {
        double decay = zeta * omega;
        double damped = omega * std::sqrt(1 - zeta * zeta);
        return std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
    }
    // Critical damping needs its own formula: in the one below both roots would be equal and the
    // division would be 0/0.
    if (zeta == 1) {
        return std::exp(-omega * t) * (1 + omega * t);
    }
    double root = std::sqrt(zeta * zeta - 1);
    double r1 = -omega * (zeta - root);
    double r2 = -omega * (zeta + root);
    return (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double Spring::progress(double t) const {
    return t > 0 ? 1 - displacement(t) : 0;
}

// Solves e^(-rate·t) = 1/factor for t. With response 0.38 and damping 0.84 the rate is about 13.9,
// so a factor of 1000 takes about 0.5 s.
double Spring::envelopeDecayed(double factor) const {
    return std::log(factor) / decayRate();
}

double Spring::settlingDuration(double tolerance) const {
    constexpr double step = 0.001;
    constexpr double limit = 10;
    // The scan runs to the limit instead of stopping at the first close sample, because an
    // overshooting spring passes through the tolerance and leaves it again.
    double last = 0;
    for (double t = 0; t <= limit; t += step) {
        if (std::abs(displacement(t)) >= tolerance) {
            last = t;
        }
    }
    return last + step;
}

void SpringState::advance(const Spring& spring, double dt) {
    if (dt > 0) {
        double stiffness = spring.stiffness();
        double damping = spring.damping();
        double remaining = std::min(dt, longestStep);
        while (remaining > 0) {
            double h = std::min(remaining, subStep);
            // The velocity is updated first and the value then moves with the new velocity; using
            // the old one would feed energy into the swing.
            velocity += h * (stiffness * (target - value) - damping * velocity);
            value += h * velocity;
            remaining -= h;
        }
    }
    if (settled()) {
        value = target;
        velocity = 0;
    }
}

bool SpringState::settled() const {
    // Both tests are needed: a value crossing its target is near but fast, and one at the peak of
    // an overshoot is slow but may still be far.
    return std::abs(target - value) < snapDistance && std::abs(velocity) < snapSpeed;
}

} // namespace obrisk
