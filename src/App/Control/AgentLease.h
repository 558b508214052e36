#pragma once

// The lease the control core keeps while an agent holds a device: the device's controller, and
// on release the let-go of a session that the agent's own open started. A shared lease (the
// session was already live) releases nothing. The release moves to the main executor and fails
// with the model's cleanupUnconfirmed when the device could not be confirmed free, so that the
// core keeps the lease.

#include "App/Control/AgentSessions.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "Runtime/Executors.h"

#include <memory>

namespace obrisk {

class AgentLease final : public ControlLease {
public:
    AgentLease(std::shared_ptr<AgentSessions> sessions, Executor main, AgentSessions::Opened opened)
        : sessions_(std::move(sessions)), main_(std::move(main)), opened_(std::move(opened)) { }

    std::shared_ptr<DeviceController> controller() const override { return opened_.controller; }
    boost::asio::awaitable<void> release() override;

    const std::string& deviceID() const noexcept { return opened_.deviceID; }
    const DeviceReservation& reservation() const noexcept { return opened_.reservation; }
    bool shared() const noexcept { return opened_.shared; }

private:
    std::shared_ptr<AgentSessions> sessions_;
    Executor main_;
    AgentSessions::Opened opened_;
};

} // namespace obrisk
