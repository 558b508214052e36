#pragma once

// The writing side of the bridge's standard input: every message of a person or an agent, stamped
// with the stream generation it was aimed at, written in order on a serial queue of its own so a
// slow bridge never blocks a caller. Input flows only while the stream is ready; readiness is
// tested when a message is queued and again when its turn comes, so a message queued just before
// a reconnecting event is never written after it. The first failed write ends all writing; the
// failure surfaces at the next flush. The process ignores SIGPIPE, so a bridge that has gone
// shows as EPIPE.
//
//   IPhoneInputPipe pipe(std::move(writeEnd));
//   pipe.setReadiness(3, true);                       // a fresh picture of generation 3 arrived
//   pipe.send(AgentWire::touch(...), true);           // written as a scoped frame of generation 3
//   if (auto failure = pipe.flush()) std::rethrow_exception(failure);
//   pipe.send(AgentWire::shutdown(), false);          // unwrapped, ready or not
//   pipe.close();

#include "Devices/Contract/DeviceTarget.h"
#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/SerialQueue.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace obrisk {

class IPhoneInputPipe {
public:
    struct Readiness {
        std::uint64_t generation = 0;
        bool ready = false;
    };

    explicit IPhoneInputPipe(OwnedDescriptor writeEnd);
    ~IPhoneInputPipe();
    IPhoneInputPipe(const IPhoneInputPipe&) = delete;
    IPhoneInputPipe& operator=(const IPhoneInputPipe&) = delete;

    void setReadiness(std::uint64_t generation, bool ready);
    void setReady(bool ready);
    // Marks input ready when the stream is still at `generation`: false when a newer event has
    // moved it on (checked and set under one lock, so a reconnect in between cannot be lost).
    bool setReadyAt(std::uint64_t generation);
    Readiness readiness() const;

    // Fire and forget, from any thread. With `requiresReady` the message goes inside a scoped frame
    // of the current generation, and is dropped (its completion never called) while not ready or
    // when it is no single agent-wire message. `onDispatched` runs on the writer once it is out.
    void send(IPhoneBridgeWire::Bytes message, bool requiresReady, std::function<void()> onDispatched = {});
    // One key message per hardware button the phone has; nothing for the others.
    void press(HardwareButton button);
    // Waits until everything queued before it was handled: null when input is fine, else a
    // ControlError unavailable that says why it is not.
    std::exception_ptr flush();
    // Closes the pipe after what was queued before; later messages are skipped. Twice only waits.
    void close();

private:
    void write(const IPhoneBridgeWire::Bytes& bytes);

    mutable std::mutex readinessMutex_;
    Readiness readiness_;
    OwnedDescriptor descriptor_; // writer only
    bool closed_ = false; // writer only
    std::optional<int> failure_; // writer only: the errno of the first failed write
    SerialQueue writer_{"iphone-input"};
};

} // namespace obrisk
