#pragma once

// Motion that runs (instead of jumping, as in the other window tests) on a clock the test sets, so
// that a test sees where each motion is part of the way through and where it comes to rest.
//
//   MotionFixture f;
//   value.setClock(f.clock());
//   f.now += 0.1;
//   value.step();

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "QtTestApp.h"

#include <optional>

namespace obrisk::test {

struct MotionFixture {
    MotionFixture() {
        qtApplication();
        MotionValue::setInstant(false);
        ReducedMotion::force(false);
    }
    ~MotionFixture() {
        MotionValue::setInstant(true);
        ReducedMotion::force(std::nullopt);
    }
    MotionValue::Clock clock() {
        return [this] { return now; };
    }
    double now = 100;
};

} // namespace obrisk::test
