/*
 * Moves a window toward a target frame by advancing four springs on every refresh tick. move()
 * sets the targets and turns ticks on, tick() steps the springs and writes the frame, and stop()
 * ends the run and discards the springs. Between ticks the window's frame is compared with the
 * last one set, which tells a person's drag or resize from the animation.
 */
#include "App/Stage/WindowSpring.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

constexpr double springFirstTickStep = 1.0 / 120;

} // namespace

// Shifting value and target alike keeps the remaining travel. With value 100, target 160 and a
// drag of 30, the spring goes on from 130 to 190, still 60 away.
void shiftSprings(FrameSprings& springs, double dx, double dy) {
    springs[0].value += dx;
    springs[0].target += dx;
    springs[1].value += dy;
    springs[1].target += dy;
}

void advanceSprings(FrameSprings& springs, double& lastTick, double timestamp) {
    double dt = lastTick == 0 ? springFirstTickStep : timestamp - lastTick;
    lastTick = timestamp;
    for (SpringState& spring : springs) {
        spring.advance(windowSpring, dt);
    }
}

FrameSprings restingSprings(const ShellRect& frame) {
    return {SpringState::resting(frame.midX()), SpringState::resting(frame.midY()),
            SpringState::resting(frame.width), SpringState::resting(frame.height)};
}

void aimSprings(FrameSprings& springs, const ShellRect& target) {
    springs[0].target = target.midX();
    springs[1].target = target.midY();
    springs[2].target = target.width;
    springs[3].target = target.height;
}

ShellRect springFrame(const FrameSprings& springs) {
    return ShellRect::around({springs[0].value, springs[1].value}, {springs[2].value, springs[3].value});
}

bool springsSettled(const FrameSprings& springs) {
    return std::all_of(springs.begin(), springs.end(), [](const SpringState& s) { return s.settled(); });
}

WindowSpring::WindowSpring(FramedWindow& window, std::function<bool()> reduceMotion)
    : window_(window), reduceMotion_(std::move(reduceMotion)) { }

WindowSpring::~WindowSpring() {
    if (ticking_) {
        window_.stopTicks();
    }
}

void WindowSpring::move(const ShellRect& target) {
    if (!window_.exists()) {
        return;
    }
    if ((reduceMotion_ && reduceMotion_()) || !window_.isVisible()) {
        stop();
        window_.setFrame(target);
        return;
    }
    // A move during a running animation keeps the springs' present state and only changes their
    // targets, so the window turns toward the new frame without restarting.
    if (!springs_) {
        springs_ = restingSprings(window_.frame());
        lastSet_ = window_.frame();
    }
    aimSprings(*springs_, target);
    if (!ticking_) {
        lastTick_ = 0;
        ticking_ = true;
        window_.startTicks();
    }
}

void WindowSpring::stop() {
    ticking_ = false;
    window_.stopTicks();
    springs_.reset();
}

void WindowSpring::tick(double timestamp) {
    if (!window_.exists() || !springs_) {
        stop();
        return;
    }
    ShellRect now = window_.frame();
    if (lastSet_ && now != *lastSet_) {
        // The person is resizing: leave the window to them.
        if (now.size() != lastSet_->size()) {
            stop();
            return;
        }
        // The person moved it: carry on from where they put it.
        shiftSprings(*springs_, now.x - lastSet_->x, now.y - lastSet_->y);
    }
    advanceSprings(*springs_, lastTick_, timestamp);
    window_.setFrame(springFrame(*springs_));
    // The frame is read back instead of reusing the computed one. If the window adjusted what it
    // was given, the next tick would otherwise take the difference for a drag.
    lastSet_ = window_.frame();
    if (springsSettled(*springs_)) {
        stop();
    }
}

} // namespace obrisk
