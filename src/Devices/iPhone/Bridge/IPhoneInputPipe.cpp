#include "IPhoneInputPipe.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace obrisk {

IPhoneInputPipe::IPhoneInputPipe(OwnedDescriptor writeEnd) : descriptor_(std::move(writeEnd)) { }

// The queue goes first (declared last): every queued write runs before the descriptor closes.
IPhoneInputPipe::~IPhoneInputPipe() = default;

void IPhoneInputPipe::setReadiness(std::uint64_t generation, bool ready) {
    std::lock_guard lock(readinessMutex_);
    readiness_ = {generation, ready};
}

void IPhoneInputPipe::setReady(bool ready) {
    std::lock_guard lock(readinessMutex_);
    readiness_.ready = ready;
}

bool IPhoneInputPipe::setReadyAt(std::uint64_t generation) {
    std::lock_guard lock(readinessMutex_);
    if (readiness_.generation != generation) {
        return false;
    }
    readiness_.ready = true;
    return true;
}

IPhoneInputPipe::Readiness IPhoneInputPipe::readiness() const {
    std::lock_guard lock(readinessMutex_);
    return readiness_;
}

void IPhoneInputPipe::send(IPhoneBridgeWire::Bytes message, bool requiresReady,
                           std::function<void()> onDispatched) {
    std::optional<std::uint64_t> aimedAt;
    if (requiresReady) {
        const Readiness now = readiness();
        if (!now.ready) {
            return;
        }
        auto framed = IPhoneBridgeWire::scoped(message, now.generation);
        if (!framed) {
            return;
        }
        message = std::move(*framed);
        aimedAt = now.generation;
    }
    writer_.post([this, message = std::move(message), aimedAt, done = std::move(onDispatched)] {
        if (closed_ || failure_) {
            return;
        }
        if (aimedAt) {
            const Readiness now = readiness();
            if (!now.ready || now.generation != *aimedAt) {
                return;
            }
        }
        write(message);
        if (!failure_ && done) {
            done();
        }
    });
}

void IPhoneInputPipe::write(const IPhoneBridgeWire::Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t wrote = ::write(descriptor_.get(), bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            failure_ = errno;
            return;
        }
        if (wrote == 0) {
            failure_ = EIO;
            return;
        }
        at += static_cast<std::size_t>(wrote);
    }
}

void IPhoneInputPipe::press(HardwareButton button) {
    if (auto message = IPhoneBridgeWire::button(button)) {
        send(std::move(*message), true);
    }
}

std::exception_ptr IPhoneInputPipe::flush() {
    return writer_.sync([this]() -> std::exception_ptr {
        if (!readiness().ready) {
            return std::make_exception_ptr(ControlError::unavailable("Waiting for a fresh iPhone frame."));
        }
        if (failure_ == EPIPE) {
            return std::make_exception_ptr(ControlError::unavailable("The iPhone input pipe disconnected."));
        }
        if (failure_) {
            return std::make_exception_ptr(ControlError::unavailable("The iPhone input pipe failed (errno " +
                                                                     std::to_string(*failure_) + ")."));
        }
        if (closed_) {
            return std::make_exception_ptr(ControlError::unavailable("The iPhone input pipe closed."));
        }
        return nullptr;
    });
}

void IPhoneInputPipe::close() {
    writer_.sync([this] {
        if (!closed_) {
            descriptor_.reset();
            closed_ = true;
        }
    });
}

} // namespace obrisk
