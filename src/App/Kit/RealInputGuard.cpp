#include "App/Kit/RealInputGuard.h"

#include "Runtime/Log.h"

#include <QEvent>
#include <QInputEvent>

#include <cstdlib>

namespace obrisk::RealInputGuard {

bool scripted() {
    return std::getenv("OBRISK_DEVICES_SELFTEST") != nullptr;
}

bool blocks(const QEvent& event, bool scripted) {
    if (!scripted) {
        return false;
    }
    switch (event.type()) {
    case QEvent::Wheel:
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NativeGesture:
        if (!event.spontaneous()) {
            return false;
        }
        break;
    default:
        return false;
    }
    const auto* input = dynamic_cast<const QInputEvent*>(&event);
    logMessage(LogLevel::notice, "input",
               fmt::format("Blocked real input type={} sourcePID=0 source=unknown window=0 at={}",
                           static_cast<int>(event.type()),
                           input ? double(input->timestamp()) / 1000.0 : 0.0));
    return true;
}

} // namespace obrisk::RealInputGuard
