#pragma once

// What the reader's source files share and nobody else includes.

#include "Devices/Simulator/Accessibility/SimAccessibility.h"
#include "Runtime/Actor.h"
#include "Runtime/Log.h"

namespace obrisk {

struct SimAccessibility::Impl {
    explicit Impl(const Executor& executor) : strand(boost::asio::make_strand(executor)) { }
    // Every answer of the service runs here, and so does every walk.
    Strand strand;
    // How many readings the last whole walk gathered: the next walk of the same screen sizes its
    // list once instead of growing it. Touched only on the strand.
    std::size_t lastWalkReadings = 0;
};

// The log of the simulator accessibility reader, category "simulator-ax".
const Logger& simAXLogger();

} // namespace obrisk
