#pragma once

// What a guest section holds while it reads an emulator's guest on request: the token of the last
// request, whether a read runs, the last decoded report and the last failure. Nothing reads until the
// person asks; each request takes a fresh token, which cancels the read in progress (a cancelled read
// writes nothing, not even that it stopped) and starts another. A refresh first drops the old report,
// so a failed refresh leaves none.
//
//   EmulatorGuestCPUState state(main.executor(), services.emulators, target);
//   auto watch = state.revision.observe([&](auto) { redraw(); });
//   state.read();                     // reading() now; report() or error() once it ends
//
// Main thread only; the read runs there too. Moderately heavy: pulls the task handle.

#include "App/Performance/PerformanceServices.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"
#include "Runtime/UUID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace obrisk {

template <class Summary>
class GuestReadState {
public:
    // The reading of the emulator's service a section asks for (its guest CPU or its guest memory).
    using Reading =
        boost::asio::awaitable<EmulatorPerformance::GuestReading> (EmulatorPerformance::*)(AgentTarget row);

    // Without a service every read fails with this.
    static constexpr std::string_view noService = "Guest readings are not available in this build.";

    GuestReadState(Executor main, std::shared_ptr<EmulatorPerformance> service, DeviceTarget target,
                   Reading reading);
    ~GuestReadState();
    GuestReadState(const GuestReadState&) = delete;
    GuestReadState& operator=(const GuestReadState&) = delete;

    // Grows with every change of what the section shows.
    Observable<std::uint64_t> revision{0};

    const DeviceTarget& target() const noexcept { return target_; }
    // The same device as the inventory reads it now: the next read takes it as it is.
    void setTarget(DeviceTarget target) { target_ = std::move(target); }

    const std::optional<UUID>& request() const noexcept { return request_; }
    bool reading() const noexcept { return reading_; }
    const std::optional<Summary>& report() const noexcept { return report_; }
    const std::optional<std::string>& error() const noexcept { return error_; }

    // The read button: marks the section reading and takes a fresh token, which starts a read (and
    // cancels one in progress).
    void read();

private:
    // The read keyed by one token. It takes what it needs as parameters, so that it holds them itself;
    // `self` is touched only while the token is current, and the state cancels the read as it goes.
    static boost::asio::awaitable<void> run(GuestReadState* self,
                                            std::shared_ptr<EmulatorPerformance> service, Reading reading,
                                            AgentTarget row, std::stop_token stop);
    void changed() { revision.set(revision.get() + 1); }

    Executor main_;
    std::shared_ptr<EmulatorPerformance> service_;
    DeviceTarget target_;
    Reading which_;
    std::optional<UUID> request_;
    bool reading_ = false;
    std::optional<Summary> report_;
    std::optional<std::string> error_;
    MainTask task_;
};

} // namespace obrisk
