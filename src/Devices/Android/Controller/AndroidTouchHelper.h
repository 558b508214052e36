#pragma once

// The UI helper's client as an emulator's touch input reaches it: requests named by their op bytes.
//
//   auto touches = std::make_shared<AndroidTouchHelper>(helper, executor);
//   EmulatorFingers fingers(connection, touches, {1080, 2400}, turns);
//
// `call` blocks its thread until the answer (never call it on an executor's thread); the request
// itself runs on `executor`. An op byte the pipe does not know is refused (ControlError failed) or,
// posted, dropped.

#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "Devices/Android/Link/AndroidHelper.h"

#include <optional>

namespace obrisk {

class AndroidTouchHelper final : public TouchHelper {
public:
    AndroidTouchHelper(AndroidHelper& helper, boost::asio::any_io_executor executor);

    void post(std::uint8_t operation, AgentWire::Bytes body) override;
    void call(std::uint8_t operation, AgentWire::Bytes body, std::chrono::nanoseconds limit) override;

    // The operation sent as this byte; nothing for a byte the pipe does not know.
    static std::optional<AndroidHelper::Op> operationOf(std::uint8_t wireByte) noexcept;

private:
    AndroidHelper& helper_;
    boost::asio::any_io_executor executor_;
};

} // namespace obrisk
