#include "App/Status/LiveReadings.h"

#include "App/Status/LiveStatus.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> sampleHost(LiveStatus* status, DeviceKind kind, std::string deviceID,
                                        std::stop_token stop) {
    co_await status->metrics().run(kind, std::move(deviceID), 1s, stop);
}

boost::asio::awaitable<void> readVitalsEvery(LiveStatus* status, std::stop_token stop) {
    try {
        while (!stop.stop_requested() && status->showsLive.get()) {
            co_await status->readVitals(stop);
            co_await status->clock().sleep(
                std::chrono::duration_cast<Clock::Duration>(
                    std::chrono::duration<double>(LiveReadings::vitalsPeriodSeconds)),
                stop);
        }
    } catch (const Cancelled&) { }
}

} // namespace

LiveReadings::LiveReadings(LiveStatus& status, Executor main) : status_(status), main_(std::move(main)) { }

LiveReadings::~LiveReadings() {
    stop();
}

void LiveReadings::stop() {
    for (auto* source : {&samplingStop_, &vitalsStop_}) {
        if (*source) {
            (*source)->request_stop();
            source->reset();
        }
    }
    sampling_.reset();
    vitals_.reset();
}

void LiveReadings::follow(bool open) {
    if (!open) {
        stop();
        return;
    }
    const LiveShown shown = status_.shown();
    const SamplingKey key{shown.selectedID, shown.live};
    if (sampling_ != key) {
        if (samplingStop_) {
            samplingStop_->request_stop();
        }
        sampling_ = key;
        samplingStop_ = std::make_unique<std::stop_source>();
        if (shown.live && shown.kind) {
            boost::asio::co_spawn(
                main_, sampleHost(&status_, *shown.kind, shown.deviceID, samplingStop_->get_token()),
                boost::asio::detached);
        }
    }
    if (!vitals_ || *vitals_ != shown.selectedID) {
        if (vitalsStop_) {
            vitalsStop_->request_stop();
        }
        vitals_ = shown.selectedID;
        vitalsStop_ = std::make_unique<std::stop_source>();
        boost::asio::co_spawn(main_, readVitalsEvery(&status_, vitalsStop_->get_token()),
                              boost::asio::detached);
    }
}

} // namespace obrisk
