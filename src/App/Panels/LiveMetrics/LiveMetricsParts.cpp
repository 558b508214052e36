/*
 * Binds each reference member to what the model's accessor returns, so later changes in those
 * parts show through the bundle.
 */
#include "App/Panels/LiveMetrics/LiveMetricsParts.h"

#include "App/Model/Coordinator/DevicesModel.h"

namespace obrisk {

LiveMetricsParts LiveMetricsParts::of(DevicesModel& model) {
    return {.main = model.main(),
            .shown = model.shown(),
            .inventory = model.inventory(),
            .status = model.liveStatus(),
            .pair = model.pair()};
}

} // namespace obrisk
