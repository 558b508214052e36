/*
 * Runs a guest read on request and keeps its outcome for the section. read() marks the state as
 * reading, cancels the task in progress and starts a coroutine, which drops the old outcome,
 * awaits the service, decodes the answer and stores a report or an error text. The revision is
 * bumped after these changes, so observers redraw.
 */
#include "App/Panels/Tune/Guest/GuestReadState.h"

#include "App/Control/DevicesModelAgents.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"
#include "Devices/Common/ErrorText.h"

namespace obrisk {

template <class Summary>
GuestReadState<Summary>::GuestReadState(Executor main, std::shared_ptr<EmulatorPerformance> service,
                                        DeviceTarget target, Reading reading)
    : main_(std::move(main)), service_(std::move(service)), target_(std::move(target)), which_(reading) { }

template <class Summary>
GuestReadState<Summary>::~GuestReadState() {
    // The coroutine holds a plain pointer to this state, so it must be told to stop before the
    // members go.
    task_.cancel();
}

template <class Summary>
void GuestReadState<Summary>::read() {
    // Set before the revision moves, so observers already find the state reading when they redraw.
    reading_ = true;
    request_ = UUID::random();
    changed();
    task_.cancel();
    // The service takes the row as the agents see it, as the performance tools hand it.
    AgentTarget row{DevicesModelAgents::controlDevice(target_), target_.deviceID};
    task_ = MainTask::start(
        main_,
        [self = this, service = service_, which = which_, row = std::move(row)](std::stop_token stop) {
            return run(self, service, which, row, std::move(stop));
        },
        "guest reading");
}

template <class Summary>
boost::asio::awaitable<void>
GuestReadState<Summary>::run(GuestReadState* self, std::shared_ptr<EmulatorPerformance> service,
                             Reading reading, AgentTarget row, std::stop_token stop) {
    self->report_.reset();
    self->error_.reset();
    self->changed();
    // The outcome waits in locals until the stop check, so a cancelled read can't overwrite a
    // newer one's.
    std::optional<Summary> report;
    std::optional<std::string> error;
    try {
        // Thrown so that a missing service ends as error text through the same catch as a failed
        // call or decode.
        if (!service) {
            throw std::runtime_error(std::string(noService));
        }
        EmulatorPerformance::GuestReading answer = co_await ((*service).*reading)(std::move(row));
        report = Summary::decode(answer.report);
    } catch (...) {
        error = errorText(std::current_exception());
    }
    // A newer request (or the section going away) cancelled this one: its answer belongs to nobody.
    if (stop.stop_requested()) {
        co_return;
    }
    self->report_ = std::move(report);
    self->error_ = std::move(error);
    self->reading_ = false;
    self->changed();
}

// The member bodies live here, not in the header, so each summary type a section uses needs its
// line or it won't link.
template class GuestReadState<EmulatorGuestCPU::Summary>;
template class GuestReadState<EmulatorGuestMemory::Summary>;

} // namespace obrisk
