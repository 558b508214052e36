#include "Devices/Android/Emulator/EmulatorFingers.h"

#include "Devices/Android/Emulator/EmulatorKeys.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "Runtime/OneShot.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace obrisk {

AgentWire::Bytes helperTouchBody(TouchAction action, std::uint8_t pointer, double x, double y) {
    AgentWire::Bytes body{static_cast<std::uint8_t>(action), pointer};
    AgentWire::putU16(body, AgentWire::scaleCoordinate(x));
    AgentWire::putU16(body, AgentWire::scaleCoordinate(y));
    AgentWire::putU16(body, 0xFFFF);
    return body;
}

AgentWire::Bytes helperScrollBody(double x, double y, std::int16_t dx, std::int16_t dy) {
    AgentWire::Bytes body;
    AgentWire::putU16(body, AgentWire::scaleCoordinate(x));
    AgentWire::putU16(body, AgentWire::scaleCoordinate(y));
    AgentWire::putU16(body, static_cast<std::uint16_t>(dx));
    AgentWire::putU16(body, static_cast<std::uint16_t>(dy));
    return body;
}

namespace emulator_fingers_detail {

bool lifts(TouchAction action) {
    return action == TouchAction::up || action == TouchAction::cancel;
}

} // namespace emulator_fingers_detail

EmulatorFingers::EmulatorFingers(std::shared_ptr<GRPCConnection> connection,
                                 std::shared_ptr<TouchHelper> helper, std::pair<int, int> panel,
                                 std::function<int()> rotation)
    : helper_(std::move(helper)), panel_(panel), rotation_(std::move(rotation)),
      connection_(std::move(connection)) { }

void EmulatorFingers::setConnection(std::shared_ptr<GRPCConnection> connection) {
    std::lock_guard lock(connectionMutex_);
    connection_ = std::move(connection);
}

void EmulatorFingers::setStream(std::optional<std::uint32_t> stream) {
    std::lock_guard lock(stateMutex_);
    stream_ = stream;
}

std::shared_ptr<GRPCConnection> EmulatorFingers::currentConnection() const {
    std::lock_guard lock(connectionMutex_);
    return connection_;
}

std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> EmulatorFingers::held() const {
    std::lock_guard lock(stateMutex_);
    return held_;
}

void EmulatorFingers::dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                               const std::function<void()>& afterDispatch) {
    auto point = EmulatorInput::panelPoint(x, y, rotation_ ? rotation_() : 0, panel_);
    std::optional<std::uint32_t> stream;
    {
        std::lock_guard lock(stateMutex_);
        if (emulator_fingers_detail::lifts(action)) {
            held_.erase(pointer);
        } else {
            held_[pointer] = point;
        }
        stream = stream_;
    }
    if (!stream) {
        if (helper_) {
            helper_->post(TouchHelper::touchOperation, helperTouchBody(action, pointer, x, y));
        }
    } else if (auto connection = currentConnection()) {
        std::int32_t pressure = emulator_fingers_detail::lifts(action) ? 0 : pressed;
        connection->send(EmulatorMessages::touches({{pointer + 1, point.first, point.second, pressure}}),
                         *stream, false);
    }
    if (afterDispatch) {
        afterDispatch();
    }
}

void EmulatorFingers::cancelAll() {
    std::map<std::uint8_t, std::pair<std::int32_t, std::int32_t>> taken;
    std::optional<std::uint32_t> stream;
    {
        std::lock_guard lock(stateMutex_);
        taken.swap(held_);
        stream = stream_;
    }
    if (taken.empty()) {
        return;
    }
    if (!stream) {
        if (helper_) {
            helper_->post(TouchHelper::touchOperation, helperTouchBody(TouchAction::cancel, 0, 0, 0));
        }
        return;
    }
    std::vector<EmulatorMessages::Finger> fingers;
    for (const auto& [pointer, point] : taken) {
        fingers.push_back({pointer + 1, point.first, point.second, 0});
    }
    if (auto connection = currentConnection()) {
        connection->send(EmulatorMessages::touches(fingers), *stream, false);
    }
}

void EmulatorFingers::flush() {
    std::optional<std::uint32_t> stream;
    {
        std::lock_guard lock(stateMutex_);
        stream = stream_;
    }
    if (!stream) {
        if (helper_) {
            helper_->call(TouchHelper::flushOperation, {}, helperFlushLimit);
        }
        return;
    }
    auto connection = currentConnection();
    if (!connection) {
        return;
    }
    // Settled when the action runs, and also when a closed connection drops it unrun.
    struct Settler {
        OneShot<> written;
        ~Settler() { written.settle(); }
    };
    auto settler = std::make_shared<Settler>();
    OneShot<> written = settler->written;
    connection->afterWrites([settler = std::move(settler)] { settler->written.settle(); });
    written.wait();
}

void EmulatorViewInput::touch(TouchAction action, double x, double y) {
    bool lifting = emulator_fingers_detail::lifts(action);
    if (onPerson) {
        onPerson(!lifting);
    }
    if (touchesRefused) {
        if (helper) {
            helper->post(TouchHelper::touchOperation, helperTouchBody(action, 0, x, y));
        }
        return;
    }
    if (!touches) {
        return;
    }
    if (lifting) {
        touches(EmulatorMessages::touch(last_.first, last_.second, 0));
        return;
    }
    last_ = EmulatorInput::panelPoint(x, y, rotation ? rotation() : 0, panel);
    touches(EmulatorMessages::touch(last_.first, last_.second, EmulatorFingers::pressed));
}

void EmulatorViewInput::pinch(TouchAction action, std::pair<double, double> first,
                              std::pair<double, double> second) {
    bool lifting = emulator_fingers_detail::lifts(action);
    if (onPerson) {
        onPerson(!lifting);
    }
    if (touchesRefused) {
        if (helper) {
            // The second finger leaves first.
            if (lifting) {
                helper->post(TouchHelper::touchOperation,
                             helperTouchBody(action, 1, second.first, second.second));
                helper->post(TouchHelper::touchOperation,
                             helperTouchBody(action, 0, first.first, first.second));
            } else {
                helper->post(TouchHelper::touchOperation,
                             helperTouchBody(action, 0, first.first, first.second));
                helper->post(TouchHelper::touchOperation,
                             helperTouchBody(action, 1, second.first, second.second));
            }
        }
        return;
    }
    if (!touches) {
        return;
    }
    int turns = rotation ? rotation() : 0;
    auto pairAt = [&](std::int32_t pressure) {
        auto p1 = EmulatorInput::panelPoint(first.first, first.second, turns, panel);
        auto p2 = EmulatorInput::panelPoint(second.first, second.second, turns, panel);
        return std::pair{EmulatorMessages::Finger{0, p1.first, p1.second, pressure},
                         EmulatorMessages::Finger{3, p2.first, p2.second, pressure}};
    };
    std::pair<EmulatorMessages::Finger, EmulatorMessages::Finger> fingers;
    if (lifting) {
        // The points where the fingers were last down, whatever the lifting event reports.
        fingers = lastPair_.value_or(pairAt(EmulatorFingers::pressed));
        lastPair_.reset();
        fingers.first.pressure = 0;
        fingers.second.pressure = 0;
    } else {
        fingers = pairAt(EmulatorFingers::pressed);
        lastPair_ = fingers;
    }
    last_ = {fingers.first.x, fingers.first.y};
    touches(EmulatorMessages::touches({fingers.first, fingers.second}));
}

void EmulatorViewInput::wheel(double x, double y, double deltaX, double deltaY) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) {
        return;
    }
    auto units = [](double lines) {
        double value = std::trunc(lines * 120);
        if (!(value == value)) {
            return std::int16_t{0};
        }
        return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    };
    std::int16_t dx = units(deltaX);
    std::int16_t dy = units(deltaY);
    if (dx == 0 && dy == 0) {
        return;
    }
    scroll(x, y, dx, dy);
}

void EmulatorViewInput::scroll(double x, double y, std::int16_t dx, std::int16_t dy) {
    if (helper) {
        helper->post(TouchHelper::scrollOperation, helperScrollBody(x, y, dx, dy));
    }
}

void EmulatorViewInput::text(std::string_view text) {
    if (keys) {
        keys->type(text);
    }
}

void EmulatorViewInput::usage(std::uint32_t usage) {
    if (auto code = keycode(usage); code && keys) {
        keys->line(EmulatorInput::keyCommand(*code));
    }
}

std::optional<int> EmulatorViewInput::keycode(std::uint32_t usage) {
    switch (usage) {
    case 0x28:
        return 66; // Return
    case 0x29:
        return 111; // Escape
    case 0x2A:
        return 67; // Delete (backspace)
    case 0x2B:
        return 61; // Tab
    case 0x4C:
        return 112; // forward delete
    case 0x4F:
        return 22; // right
    case 0x50:
        return 21; // left
    case 0x51:
        return 20; // down
    case 0x52:
        return 19; // up
    default:
        return std::nullopt;
    }
}

} // namespace obrisk
