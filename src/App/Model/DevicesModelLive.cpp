/*
 * Feeds the live status with a snapshot of the selected device and a way to run adb commands. The
 * snapshot is built afresh on each call from the model's selection, phase, target rows and
 * sessions, so nothing here has to be kept in step.
 */
#include "App/Model/DevicesModel.h"
#include "Devices/Common/Tools.h"

namespace obrisk {

void DevicesModel::attachLiveStatus() {
    const Tools* tools = tools_;
    liveStatus_->attach(LiveStatus::Source{
        .shown = [this] { return liveShown(); },
        .bridge = [tools](std::vector<std::string> arguments,
                          Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
            co_return co_await tools->run(tools->adb(), std::move(arguments), timeout);
        },
        .log = errorLog_,
    });
}

LiveShown DevicesModel::liveShown() const {
    LiveShown shown;
    shown.selectedID = selectedID.get();
    shown.isTerminating = isTerminating.get();
    shown.live = phase.get().is(ConnectionPhase::Kind::live);
    // With nothing selected, only the terminating and live flags are filled in.
    if (!shown.selectedID) {
        return shown;
    }
    for (const DeviceTarget& row : targets.get()) {
        if (row.id == *shown.selectedID) {
            shown.kind = row.kind;
            shown.deviceID = row.deviceID;
            break;
        }
    }
    // The device may be selected without a session, for instance while it connects; session then
    // stays unset.
    auto found = sessions_.find(*shown.selectedID);
    if (found != sessions_.end() && found->second.backend) {
        const DeviceBackend& backend = *found->second.backend;
        shown.session =
            LiveShown::Session{&backend, found->second.started, backend.streamStatus(), backend.linkName(),
                               dynamic_cast<const AndroidLinkReporting*>(&backend) != nullptr};
    }
    return shown;
}

} // namespace obrisk
