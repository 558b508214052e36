/*
 * Fills the bundle with references taken from the model, which must outlive it.
 */
#include "App/Model/Shown/ShownDeviceParts.h"

#include "App/Model/DevicesModel.h"

namespace obrisk {

ShownDeviceParts ShownDeviceParts::of(DevicesModel& model) {
    return {.main = model.main(), .shown = model.shown(), .gate = model.gate()};
}

} // namespace obrisk
