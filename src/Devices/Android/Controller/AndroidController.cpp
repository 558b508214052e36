#include "Devices/Android/Controller/AndroidController.h"
#include "Devices/Android/Controller/AndroidWebController.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"

#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Runtime/Text.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/ControlPlatformState.h"
#include "Devices/Android/Controller/AndroidHelperCalls.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Android/Stream/ScreenEncoder.h"
#include "Devices/Common/Screenshots.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/GesturePlayer.h"
#include "Devices/Stream/InputGate.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <charconv>
#include <exception>
#include <stop_token>
#include <vector>

namespace obrisk {

namespace androidcontroller_detail {

constexpr std::uint32_t selectAllKey = 29;
constexpr std::uint32_t controlHeld = 4096;
constexpr std::uint32_t deleteKey = 67;
constexpr std::uint32_t backKey = 4;
constexpr std::string_view fieldOnlyText = "Only an enabled, focused text field can be cleared.";
constexpr std::string_view keyboardUnknownText =
    "Android did not expose a reliable keyboard visibility state.";

// The pieces of `text` between separators, empty ones dropped.
std::vector<std::string_view> piecesOf(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        std::size_t end = text.find(separator);
        std::string_view piece = text.substr(0, end);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return pieces;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One of the device-info reads. Its failure is the one thrown unless an earlier read failed too,
// so it ends the reads after it (their answers would be thrown away) and never one before it.
boost::asio::awaitable<std::string> infoRead(AndroidShell shell, std::string line, std::stop_token stop,
                                             std::vector<std::stop_source> later) {
    try {
        co_return co_await shell.run(std::move(line), AndroidController::shellReadLimit, std::move(stop));
    } catch (...) {
        for (std::stop_source& read : later) {
            read.request_stop();
        }
        throw;
    }
}

} // namespace androidcontroller_detail

namespace acd = androidcontroller_detail;

AndroidController::AndroidController(Parts parts)
    : parts_(std::move(parts)), work_(parts_.clock ? *parts_.clock : Clock::live()) {
    if (!parts_.gate) {
        parts_.gate = std::make_shared<InputGate>();
    }
    if (parts_.web) {
        AndroidWebController::ShellRunner shell = [shell = parts_.shell](std::string line,
                                                                         Clock::Duration limit) {
            return shell.run(std::move(line), limit);
        };
        web_ = std::make_unique<AndroidWebController>(work_, std::move(shell), parts_.web,
                                                      parts_.clock ? *parts_.clock : Clock::live());
    }
}

AndroidController::~AndroidController() = default;

std::shared_ptr<AndroidController> AndroidController::make(Parts parts) {
    return std::make_shared<AndroidController>(std::move(parts));
}

void AndroidController::setRestartMirror(RestartHandler handler) {
    restartBox_->set(std::move(handler));
}

AndroidController::RestartHandler AndroidController::restartMirror() const {
    return restartBox_->get();
}

// ---- screen ----

std::optional<std::pair<std::int64_t, std::int64_t>> AndroidController::screenSize(std::string_view wmSize) {
    std::vector<std::string_view> lines = acd::piecesOf(wmSize, '\n');
    // A line of only a carriage return or spaces is no line either.
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string_view::npos) {
        lines.pop_back();
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts = acd::piecesOf(lines.back(), ':');
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string_view size = parts.back();
    while (!size.empty() && (size.front() == ' ' || size.front() == '\t')) {
        size.remove_prefix(1);
    }
    while (!size.empty() && (size.back() == ' ' || size.back() == '\t' || size.back() == '\r')) {
        size.remove_suffix(1);
    }
    std::vector<std::string_view> sides = acd::piecesOf(size, 'x');
    if (sides.size() != 2) {
        return std::nullopt;
    }
    auto width = acd::decimal(sides[0]);
    auto height = acd::decimal(sides[1]);
    if (!width || !height) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

boost::asio::awaitable<JSONObject> AndroidController::deviceInfo(std::stop_token stop) {
    auto self = shared_from_this();
    auto executor = co_await boost::asio::this_coro::executor;
    throwIfCancelled(stop);
    // The three reads run at once and every one ends before anything is thrown; the first failure in
    // the order asked is the one thrown, and the reads after it are ended rather than waited out.
    // The caller's stop ends them all.
    using Operation = decltype(boost::asio::co_spawn(
        executor, std::declval<boost::asio::awaitable<std::string>>(), boost::asio::deferred));
    const std::array<const char*, 3> lines{"getprop ro.product.model", "getprop ro.build.version.release",
                                           "wm size"};
    std::array<std::stop_source, 3> stops;
    std::vector<Operation> operations;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::vector<std::stop_source> later(stops.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                            stops.end());
        operations.push_back(boost::asio::co_spawn(
            executor, acd::infoRead(parts_.shell, lines[index], stops[index].get_token(), std::move(later)),
            boost::asio::deferred));
    }
    std::stop_callback leaving(stop, [&stops] {
        for (std::stop_source& read : stops) {
            read.request_stop();
        }
    });
    auto [order, failures, outputs] =
        co_await boost::asio::experimental::make_parallel_group(std::move(operations))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    throwIfCancelled(stop);
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    JSONObject info{
        {"model", std::string(text::trim(outputs[0]))},
        {"os", "Android " + std::string(text::trim(outputs[1]))},
        {"engine", parts_.kind == ControlDeviceKind::emulator ? "emulator-grpc" : "android-agent"}};
    if (auto screen = screenSize(outputs[2])) {
        info.insert_or_assign("screen", JSONObject{{"width", screen->first}, {"height", screen->second}});
    }
    co_return info;
}

boost::asio::awaitable<ControlImage> AndroidController::screenshot(ControlImageFormat format,
                                                                   std::optional<std::int64_t> maxEdge) {
    co_return co_await screenshot(format, maxEdge, ScreenEncoder::defaultQuality);
}

boost::asio::awaitable<ControlImage> AndroidController::screenshot(ControlImageFormat format,
                                                                   std::optional<std::int64_t> maxEdge,
                                                                   double quality, std::stop_token stop) {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    std::optional<int> edge;
    if (maxEdge) {
        edge = static_cast<int>(std::clamp<std::int64_t>(*maxEdge, 0, std::numeric_limits<int>::max()));
    }
    RasterImage frame = co_await parts_.lane->frame(edge, std::move(stop));
    if (!frame.isValid()) {
        throw ControlError::failed("Couldn't scale the screenshot.");
    }
    if (frame.format == PixelFormat::bgra8 && frame.colorSpace == ColorSpace::sRGB) {
        BGRAView view{frame.pixels.data(), static_cast<std::size_t>(frame.width),
                      static_cast<std::size_t>(frame.height), frame.bytesPerRow};
        co_return ScreenEncoder::encode(view, format, edge, quality);
    }
    BGRAImage converted = Screenshots::eightBit(frame);
    co_return ScreenEncoder::encode(converted.view(), format, edge, quality);
}

boost::asio::awaitable<void> AndroidController::startRecording(std::filesystem::path movie) {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    co_await parts_.lane->startRecording(std::move(movie));
}

boost::asio::awaitable<std::filesystem::path> AndroidController::stopRecording() {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    co_return co_await parts_.lane->stopRecording();
}

boost::asio::awaitable<std::optional<std::string>> AndroidController::frameIdentity() {
    auto self = shared_from_this();
    co_return co_await parts_.lane->frameIdentity();
}

boost::asio::awaitable<std::optional<std::string>> AndroidController::pictureIdentity() {
    auto self = shared_from_this();
    co_return co_await parts_.lane->pictureIdentity();
}

boost::asio::awaitable<ControlOCRResult> AndroidController::readText(ControlOCROptions options) {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    co_return co_await parts_.lane->readText(std::move(options));
}

boost::asio::awaitable<ControlNode> AndroidController::snapshot(std::stop_token stop) {
    auto self = shared_from_this();
    co_return co_await AndroidHelperCalls{work_, *parts_.helper}.snapshot(std::move(stop));
}

boost::asio::awaitable<ControlNode> AndroidController::alertSnapshot(std::stop_token stop) {
    co_return co_await snapshot(std::move(stop));
}

boost::asio::awaitable<void> AndroidController::restartAccessibilityReader() {
    auto self = shared_from_this();
    co_await AndroidHelperCalls{work_, *parts_.helper}.restartAccessibilityReader();
}

// ---- input and device state through the helper ----

boost::asio::awaitable<void> AndroidController::press(ControlKey key, std::stop_token stop) {
    auto self = shared_from_this();
    co_await AndroidHelperCalls{work_, *parts_.helper}.press(key, std::move(stop));
}

boost::asio::awaitable<void> AndroidController::perform(ControlGesture gesture, std::stop_token stop) {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    std::shared_ptr<TouchSink> fingers = parts_.lane ? parts_.lane->fingers() : nullptr;
    if (!fingers) {
        throw ControlError::unavailable("This device takes no touches right now.");
    }
    std::shared_ptr<InputGate> gate = parts_.gate;
    co_await GesturePlayer::play(std::move(gesture), std::move(fingers), std::move(gate),
                                 parts_.clock ? *parts_.clock : Clock::live(), std::move(stop));
}

void AndroidController::validateText(std::string_view) const { }

boost::asio::awaitable<void> AndroidController::type(std::string text, std::stop_token stop) {
    auto self = shared_from_this();
    co_await AndroidHelperCalls{work_, *parts_.helper}.type(std::move(text), std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> AndroidController::foregroundApp(std::stop_token stop) {
    auto self = shared_from_this();
    co_return co_await AndroidHelperCalls{work_, *parts_.helper}.foregroundApp(std::move(stop));
}

boost::asio::awaitable<std::string> AndroidController::clipboard(std::stop_token stop) {
    auto self = shared_from_this();
    co_return co_await AndroidHelperCalls{work_, *parts_.helper}.clipboard(std::move(stop));
}

boost::asio::awaitable<void> AndroidController::setClipboard(std::string text, std::stop_token stop) {
    auto self = shared_from_this();
    co_await AndroidHelperCalls{work_, *parts_.helper}.setClipboard(std::move(text), std::move(stop));
}

boost::asio::awaitable<void> AndroidController::setOrientation(ControlOrientation orientation,
                                                               std::stop_token stop) {
    auto self = shared_from_this();
    co_await AndroidHelperCalls{work_, *parts_.helper}.setOrientation(orientation, std::move(stop));
}

boost::asio::awaitable<void> AndroidController::clearFocusedField(ControlNode field, std::stop_token stop) {
    if (field.role != "field" || !field.focused || !field.enabled) {
        throw ControlError::failed(std::string(acd::fieldOnlyText));
    }
    auto self = shared_from_this();
    auto admitted = work_.admit();
    AndroidHelperCalls keys{work_, *parts_.helper};
    // A stop during the select-all lets it go and deletes nothing.
    co_await keys.key(acd::selectAllKey, acd::controlHeld, stop);
    co_await keys.key(acd::deleteKey, 0, stop);
}

boost::asio::awaitable<void> AndroidController::goBack(std::stop_token stop) {
    co_await press(ControlKey::back, std::move(stop));
}

boost::asio::awaitable<void> AndroidController::hideKeyboard(std::stop_token stop) {
    auto self = shared_from_this();
    auto admitted = work_.admit();
    std::string dump = co_await parts_.shell.run("dumpsys input_method", shellReadLimit, stop);
    std::optional<bool> shown = ControlPlatformState::keyboardShown(dump);
    if (!shown) {
        throw ControlError::unsupported(std::string(acd::keyboardUnknownText));
    }
    if (*shown) {
        // A stop during the back key still lets it go.
        co_await AndroidHelperCalls{work_, *parts_.helper}.key(acd::backKey, 0, std::move(stop));
    }
}

// ---- teardown ----

boost::asio::awaitable<void> AndroidController::restoreConditionsForTeardown() {
    auto self = shared_from_this();
    co_await work_.drainForTeardown(std::string(AndroidSessionTexts::ending), teardownLimit);
    auto admitted = work_.admitDuringTeardown();
    if (parts_.teardown.restoreConditions) {
        if (auto problem = co_await parts_.teardown.restoreConditions()) {
            throw ControlError::failed(*problem);
        }
    }
}

boost::asio::awaitable<std::filesystem::path> AndroidController::stopRecordingForTeardown() {
    auto self = shared_from_this();
    co_await work_.drainForTeardown(std::string(AndroidSessionTexts::ending), teardownLimit);
    auto admitted = work_.admitDuringTeardown();
    co_return co_await parts_.lane->stopRecording();
}

boost::asio::awaitable<std::optional<std::string>> AndroidController::shutdown(std::stop_token quitting) {
    auto self = shared_from_this();
    std::optional<std::string> problem;
    auto keepFirst = [&problem](std::optional<std::string> found) {
        if (!problem && found) {
            problem = std::move(found);
        }
    };
    // Each step runs whatever became of the ones before it.
    auto restoring = [&keepFirst](const AndroidTeardownSteps::Restore& step) -> boost::asio::awaitable<void> {
        if (!step) {
            co_return;
        }
        try {
            keepFirst(co_await step());
        } catch (const std::exception& error) {
            keepFirst(std::string(error.what()));
        }
    };
    auto stopping = [](const AndroidTeardownSteps::Stop& step) -> boost::asio::awaitable<void> {
        if (!step) {
            co_return;
        }
        try {
            co_await step();
        } catch (...) { }
    };
    if (!co_await work_.close(teardownLimit)) {
        problem = std::string(AndroidSessionTexts::stillRunning);
    }
    if (parts_.lane) {
        if (auto fingers = parts_.lane->fingers()) {
            fingers->cancelAll();
        }
    }
    co_await restoring(parts_.teardown.restoreConditions);
    co_await restoring(parts_.teardown.restoreAppearance);
    if (parts_.lane) {
        keepFirst(co_await parts_.lane->restoreLocation());
    }
    co_await stopping(parts_.teardown.stopLogs);
    co_await stopping(parts_.teardown.closeWeb);
    if (parts_.helper) {
        keepFirst(co_await parts_.helper->stop(std::move(quitting)));
    }
    co_return problem;
}

boost::asio::awaitable<std::filesystem::path> AndroidRecordingCleanup::stopRecording() {
    co_return co_await controller_->stopRecordingForTeardown();
}

} // namespace obrisk
