#include "App/Status/LiveStatusFollower.h"

#include "App/Status/LiveStatus.h"

namespace obrisk {

LiveStatusFollower::LiveStatusFollower(LiveStatus& status, Executor main)
    : status_(status), main_(std::move(main)) {
    restart();
}

LiveStatusFollower::~LiveStatusFollower() {
    sampling_.cancel();
}

void LiveStatusFollower::restart() {
    sampling_.cancel();
    LiveStatus* status = &status_;
    sampling_ = MainTask::start(
        main_, [status](std::stop_token stop) { return status->observe(std::move(stop)); }, "live status");
}

} // namespace obrisk
