#include "Devices/Android/Controller/AndroidHelperCalls.h"

#include "AgentWire/AgentWire.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Controller/AndroidTreeMapping.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Stream/ControllerWork.h"
#include "Runtime/Cancellation.h"

namespace obrisk {

namespace androidhelpercalls_detail {

std::string replyText(const WireBytes& body) {
    return decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

WireBytes textBytes(std::string_view text) {
    return WireBytes(text.begin(), text.end());
}

} // namespace androidhelpercalls_detail

namespace ahc = androidhelpercalls_detail;

std::optional<std::uint32_t> AndroidHelperCalls::keyCode(ControlKey key) noexcept {
    switch (key) {
    case ControlKey::home:
        return 3;
    case ControlKey::back:
        return 4;
    case ControlKey::recents:
        return 187;
    case ControlKey::lock:
        return 26;
    case ControlKey::volumeUp:
        return 24;
    case ControlKey::volumeDown:
        return 25;
    case ControlKey::enter:
        return 66;
    case ControlKey::deleteKey:
        return 67;
    case ControlKey::tab:
        return 61;
    case ControlKey::escape:
        return 111;
    case ControlKey::up:
        return 19;
    case ControlKey::down:
        return 20;
    case ControlKey::left:
        return 21;
    case ControlKey::right:
        return 22;
    default:
        return std::nullopt;
    }
}

std::uint16_t AndroidHelperCalls::degrees(ControlOrientation orientation) noexcept {
    return static_cast<std::uint16_t>(static_cast<unsigned>(orientation) * 90);
}

boost::asio::awaitable<void> AndroidHelperCalls::press(ControlKey key, std::stop_token stop) {
    std::optional<std::uint32_t> code = keyCode(key);
    if (!code) {
        throw ControlError::unsupported("Only an Apple Watch has the " + std::string(rawValue(key)) +
                                        " control.");
    }
    auto admitted = work.admit();
    throwIfCancelled(stop);
    WireBytes down = AgentWire::keyBody(AgentWire::KeyAction::down, *code, 0);
    WireBytes up = AgentWire::keyBody(AgentWire::KeyAction::up, *code, 0);
    try {
        co_await helper.call(AndroidHelper::Op::keyEvent, down, requestLimit, stop);
    } catch (const Cancelled&) {
        helper.post(AndroidHelper::Op::keyEvent, up);
        throw;
    }
    co_await release(std::move(up), std::move(stop));
}

boost::asio::awaitable<void> AndroidHelperCalls::key(std::uint32_t code, std::uint32_t meta,
                                                     std::stop_token stop) {
    throwIfCancelled(stop);
    WireBytes down = AgentWire::keyBody(AgentWire::KeyAction::down, code, meta);
    std::exception_ptr downFailure;
    try {
        co_await helper.call(AndroidHelper::Op::keyEvent, down, requestLimit, stop);
    } catch (...) {
        downFailure = std::current_exception();
    }
    std::exception_ptr upFailure;
    try {
        co_await release(AgentWire::keyBody(AgentWire::KeyAction::up, code, meta), stop);
    } catch (...) {
        upFailure = std::current_exception();
    }
    if (downFailure) {
        std::rethrow_exception(downFailure);
    }
    if (upFailure) {
        std::rethrow_exception(upFailure);
    }
}

boost::asio::awaitable<void> AndroidHelperCalls::release(WireBytes up, std::stop_token stop) {
    // Given up before it went, or while its answer was awaited: it goes (again) unanswered, as a key
    // left down on the device would repeat until the next key.
    if (stop.stop_requested()) {
        helper.post(AndroidHelper::Op::keyEvent, up);
        throw Cancelled();
    }
    try {
        co_await helper.call(AndroidHelper::Op::keyEvent, up, requestLimit, stop);
    } catch (const Cancelled&) {
        helper.post(AndroidHelper::Op::keyEvent, up);
        throw;
    }
}

boost::asio::awaitable<void> AndroidHelperCalls::type(std::string text, std::stop_token stop) {
    auto admitted = work.admit();
    for (const std::string& piece : AgentWire::textPieces(text)) {
        WireBytes bytes = ahc::textBytes(piece);
        co_await helper.call(AndroidHelper::Op::textInput, bytes, textLimit, stop);
    }
}

boost::asio::awaitable<void> AndroidHelperCalls::setOrientation(ControlOrientation orientation,
                                                                std::stop_token stop) {
    auto admitted = work.admit();
    std::uint16_t turn = degrees(orientation);
    WireBytes payload{static_cast<std::uint8_t>(turn & 0xFF), static_cast<std::uint8_t>(turn >> 8)};
    co_await helper.call(AndroidHelper::Op::rotationWrite, payload, requestLimit, std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> AndroidHelperCalls::foregroundApp(std::stop_token stop) {
    auto admitted = work.admit();
    WireBytes reply =
        co_await helper.call(AndroidHelper::Op::foregroundAppRead, {}, requestLimit, std::move(stop));
    std::string package = ahc::replyText(reply);
    if (package.empty()) {
        co_return std::nullopt;
    }
    co_return package;
}

boost::asio::awaitable<std::string> AndroidHelperCalls::clipboard(std::stop_token stop) {
    auto admitted = work.admit();
    WireBytes reply =
        co_await helper.call(AndroidHelper::Op::clipboardRead, {}, requestLimit, std::move(stop));
    co_return ahc::replyText(reply);
}

boost::asio::awaitable<void> AndroidHelperCalls::setClipboard(std::string text, std::stop_token stop) {
    auto admitted = work.admit();
    if (text.size() > clipboardLimit) {
        throw ControlError::failed("The clipboard takes at most 1 MB through this device.");
    }
    WireBytes bytes = ahc::textBytes(text);
    co_await helper.call(AndroidHelper::Op::clipboardWrite, bytes, requestLimit, std::move(stop));
}

boost::asio::awaitable<ControlNode> AndroidHelperCalls::snapshot(std::stop_token stop) {
    auto admitted = work.admit();
    WireBytes reply = co_await helper.call(AndroidHelper::Op::treeRead, {}, requestLimit, std::move(stop));
    co_return AndroidTreeMapping::fromReply(reply);
}

boost::asio::awaitable<void> AndroidHelperCalls::restartAccessibilityReader() {
    auto admitted = work.admit();
    co_await helper.restartTreeReader();
}

} // namespace obrisk
