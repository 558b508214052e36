#pragma once

// Touches into a mirrored emulator. Two senders share the same rules:
//   - EmulatorFingers, the touch sink of agents' gestures: each finger action becomes a touch on the
//     emulator's gRPC input stream, or, without that stream, a touch of the on-device UI helper;
//   - EmulatorViewInput, what the person's input view sends: single touches and pinches on the input
//     stream (the helper once the stream was refused), scrolls always through the helper, typed text
//     and keyboard keys through the key shell.
// Points arrive as fractions (0 to 1) of the upright picture and become panel pixels with the
// rotation the guest reports.
//
//   EmulatorFingers fingers(connection, helper, {1080, 2400}, [&] { return frames->turns().guest; });
//   fingers.setStream(inputStream);
//   fingers.dispatch(TouchAction::down, 0, 0.5, 0.5);
//   fingers.flush();                          // once every touch so far is written

#include "AgentWire/AgentWire.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace obrisk {

class EmulatorKeys;

// The on-device UI helper as touch input uses it.
class TouchHelper {
public:
    static constexpr std::uint8_t touchOperation = 1;
    static constexpr std::uint8_t scrollOperation = 2;
    static constexpr std::uint8_t flushOperation = 37;

    virtual ~TouchHelper() = default;
    // Sends one request without waiting for its answer (starting the helper when needed).
    virtual void post(std::uint8_t operation, AgentWire::Bytes body) = 0;
    // Sends one request and waits up to `limit` for its answer; throws the helper's failure or its
    // time-out. Blocks: never on an executor's thread.
    virtual void call(std::uint8_t operation, AgentWire::Bytes body, std::chrono::nanoseconds limit) = 0;
};

using TouchAction = AgentWire::TouchAction;

// The helper's bodies: a touch (action, pointer, x and y scaled to 0-65535, 0xFFFF) and a scroll
// (x and y scaled, horizontal and vertical delta), little-endian.
AgentWire::Bytes helperTouchBody(TouchAction action, std::uint8_t pointer, double x, double y);
AgentWire::Bytes helperScrollBody(double x, double y, std::int16_t dx, std::int16_t dy);

class EmulatorFingers {
public:
    static constexpr std::int32_t pressed = 1024;
    static constexpr auto helperFlushLimit = std::chrono::seconds(10);

    EmulatorFingers(std::shared_ptr<GRPCConnection> connection, std::shared_ptr<TouchHelper> helper,
                    std::pair<int, int> panel, std::function<int()> rotation);

    // A reconnection's new connection; the input stream follows with setStream.
    void setConnection(std::shared_ptr<GRPCConnection> connection);
    // The open input stream, or none: touches then go through the helper.
    void setStream(std::optional<std::uint32_t> stream);

    // One finger's action; `afterDispatch` runs at once on the calling thread.
    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch = {});
    // Lifts every finger that is down (one event), or cancels through the helper.
    void cancelAll();
    // Returns once every touch sent so far is written (input stream), or once the helper has
    // answered its flush (up to 10 s; its failure is thrown). Blocks: never on an executor's thread.
    void flush();

    // Pointers down and their last panel points.
    std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> held() const;

private:
    std::shared_ptr<GRPCConnection> currentConnection() const;

    std::shared_ptr<TouchHelper> helper_;
    const std::pair<int, int> panel_;
    const std::function<int()> rotation_;

    mutable std::mutex connectionMutex_;
    std::shared_ptr<GRPCConnection> connection_;

    mutable std::mutex stateMutex_;
    std::optional<std::uint32_t> stream_;
    std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> held_;
};

// The sending half of the emulator's input view (main thread): the view hands it the person's
// touches, pinches, scrolls, text and keyboard usages.
class EmulatorViewInput {
public:
    using Sender = std::function<void(WireBytes message)>;
    // A person touched (true) or let go (false): agents' input waits while a person touches.
    using OnPerson = std::function<void(bool touching)>;

    // Set by the backend: the input stream's sender while it is open (empty: none), the keys once
    // live, the panel, the guest's rotation, and the helper.
    Sender touches;
    std::shared_ptr<EmulatorKeys> keys;
    std::pair<int, int> panel{0, 0};
    std::function<int()> rotation = [] { return 0; };
    std::shared_ptr<TouchHelper> helper;
    // The input stream ended or was refused: touches go through the helper from now on.
    bool touchesRefused = false;
    OnPerson onPerson;

    void touch(TouchAction action, double x, double y);
    // Two fingers: the first is identifier 0 as a single touch, the second identifier 3.
    void pinch(TouchAction action, std::pair<double, double> first, std::pair<double, double> second);
    // A mouse wheel over the picture at (x, y) fractions: deltas in lines, 120 units a line.
    void wheel(double x, double y, double deltaX, double deltaY);
    // Scrolls always go through the helper.
    void scroll(double x, double y, std::int16_t dx, std::int16_t dy);
    void text(std::string_view text);
    // A keyboard usage (USB HID keyboard page); only those of keycode() are sent.
    void usage(std::uint32_t usage);

    // The Android key code of a keyboard usage: Return, Escape, Delete, Tab, forward delete, arrows.
    static std::optional<int> keycode(std::uint32_t usage);

    std::pair<std::int32_t, std::int32_t> last() const { return last_; }

private:
    std::pair<std::int32_t, std::int32_t> last_{0, 0};
    std::optional<std::pair<EmulatorMessages::Finger, EmulatorMessages::Finger>> lastPair_;
};

} // namespace obrisk
