#pragma once

// The Android controller's operations that go through the UI helper: keys, typing, rotation, the
// clipboard both ways, the app in front and the element tree. Each runs as one admitted call of the
// controller's work, so a closed or suspended session refuses it before the device is touched.
//
//   AndroidHelperCalls device{work, helper};
//   co_await device.press(ControlKey::home);                // key down, then key up
//   co_await device.type("hello");                          // pieces of at most 4096 bytes, in order
//   ControlNode root = co_await device.snapshot();
//
// Errors are the helper's (ControlError), the work's refusals, and the refusals these operations
// decide from their arguments (watch-only keys, a clipboard text over 1 MB). A stop asked for while
// an operation waits for the helper gives its request up: the operation ends with Cancelled at once.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "EmulatorGRPC/WireBytes.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class AndroidHelper;
class ControllerWork;

struct AndroidHelperCalls {
    static constexpr auto requestLimit = std::chrono::seconds(10);
    static constexpr auto textLimit = std::chrono::seconds(60);
    static constexpr std::size_t clipboardLimit = 1'048'576;

    ControllerWork& work;
    AndroidHelper& helper;

    // The Android key-event code of a key; nothing for the watch-only keys.
    static std::optional<std::uint32_t> keyCode(ControlKey key) noexcept;
    // The rotation in degrees that turns the display to the orientation.
    static std::uint16_t degrees(ControlOrientation orientation) noexcept;

    // Watch-only keys: ControlError unsupported "Only an Apple Watch has the <key> control.", before
    // admission. A failed key-down sends no key-up; one given up by a stop still sends it, unanswered,
    // so that no key is left held on the device.
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token stop = {});
    // Nothing is sent for an empty text; the first failing piece ends the typing (pieces already
    // sent stay typed). A stop ends the typing with Cancelled at the piece it waits on.
    boost::asio::awaitable<void> type(std::string text, std::stop_token stop = {});
    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation, std::stop_token stop = {});
    // The package of the app in front; nothing when the helper names none.
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token stop = {});
    boost::asio::awaitable<std::string> clipboard(std::stop_token stop = {});
    // ControlError failed "The clipboard takes at most 1 MB through this device." past 1,048,576 bytes.
    boost::asio::awaitable<void> setClipboard(std::string text, std::stop_token stop = {});
    // Sends one key's down and up with a meta state. The key-up goes whatever became of the key-down
    // (failed, or given up by a stop: then unanswered), so that no key is left held on the device; the
    // key-down's error comes first.
    boost::asio::awaitable<void> key(std::uint32_t code, std::uint32_t meta, std::stop_token stop = {});
    // The element tree; ControlError failed "The device helper sent an unreadable tree." when the
    // reply is no tree. The alert snapshot is the same tree.
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {});
    boost::asio::awaitable<void> restartAccessibilityReader();

private:
    // The key-up after a key-down that went out, or may have.
    boost::asio::awaitable<void> release(WireBytes up, std::stop_token stop);
};

} // namespace obrisk
