#include "IPhoneController.h"

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Stream/GesturePlayer.h"
#include "Devices/Stream/InputGate.h"
#include "Devices/Stream/Screenshot.h"
#include "Devices/iPhone/Controller/IPhoneFingers.h"
#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"

#include "Runtime/Offload.h"

namespace obrisk {

using namespace std::chrono_literals;

const std::set<std::string, std::less<>>& IPhoneManagement::methods() {
    static const std::set<std::string, std::less<>> names{"device_apps", "device_install", "device_uninstall",
                                                          "device_launch", "device_terminate"};
    return names;
}

namespace {

// The tools the bridge serves, whatever the phone's apps.
const std::set<std::string, std::less<>>& bridgeTools() {
    static const std::set<std::string, std::less<>> names{
        "device_list",       "device_capabilities", "device_open",         "device_close",
        "device_info",       "device_select",       "device_wait_seconds", "device_request_person",
        "device_double_tap", "device_drag",         "device_batch",        "device_pair_call",
        "device_ocr",        "device_find_text",    "device_tap_text",     "device_tap",
        "device_long_press", "device_swipe",        "device_screenshot",   "device_snapshot",
        "device_wait",       "device_record_start", "device_record_stop"};
    return names;
}

} // namespace

IPhoneController::IPhoneController(Parts parts)
    : parts_(std::move(parts)), clock_(parts_.clock ? *parts_.clock : Clock::live()), work_(clock_),
      recording_(clock_) {
    work_.suspend(std::string(waitingText));
    ocr_ = std::make_unique<FrameOCR>(parts_.recognizer ? parts_.recognizer()
                                                        : std::make_unique<TesseractRecognizer>());
}

IPhoneController::~IPhoneController() = default;

boost::asio::awaitable<bool> IPhoneController::finish() {
    const bool drained = co_await work_.close(5s);
    if (parts_.fingers) {
        parts_.fingers->cancelAll();
    }
    if (parts_.gate && parts_.gate->touchFeedback()) {
        parts_.gate->touchFeedback()->clear();
    }
    const bool recorded = co_await recording_.finish();
    if (parts_.fingers) {
        try {
            co_await parts_.fingers->flush();
        } catch (...) { }
    }
    co_return drained&& recorded;
}

DeviceController::Reasons IPhoneController::declaredUnsupported() const {
    Reasons reasons;
    for (const std::string& name : ControlTools::names()) {
        const bool served =
            bridgeTools().contains(name) || (parts_.management && IPhoneManagement::methods().contains(name));
        if (!served) {
            reasons.emplace(name, std::string(unsupportedText));
        }
    }
    return reasons;
}

boost::asio::awaitable<JSONObject> IPhoneController::deviceInfo(std::stop_token) {
    JSONObject info;
    info["engine"] = JSONValue("iPhone-bridge");
    if (auto latest = parts_.decoder ? parts_.decoder->latest() : std::nullopt) {
        info["screen"] = (JSONValue::object({{"width", std::int64_t(latest->visible.width)},
                                             {"height", std::int64_t(latest->visible.height)}}));
    }
    co_return info;
}

boost::asio::awaitable<ControlImage> IPhoneController::screenshot(ControlImageFormat format,
                                                                  std::optional<std::int64_t> maxEdge) {
    co_return co_await screenshot(format, maxEdge, 0.6);
}

boost::asio::awaitable<ControlImage> IPhoneController::screenshot(ControlImageFormat format,
                                                                  std::optional<std::int64_t> maxEdge,
                                                                  double quality, std::stop_token) {
    auto admitted = work_.admit();
    std::function<ControlImage()> encode = [decoder = parts_.decoder, format, maxEdge, quality] {
        std::optional<RasterImage> image = decoder ? decoder->screenshot() : std::nullopt;
        if (!image) {
            throw ControlError::unavailable(std::string(noFrameText));
        }
        BGRAView view{image->pixels.data(), std::size_t(image->width), std::size_t(image->height),
                      image->bytesPerRow};
        std::optional<int> edge;
        if (maxEdge) {
            edge = static_cast<int>(std::clamp<std::int64_t>(*maxEdge, 0, 1 << 20));
        }
        return Screenshot::encode(view, format, edge, quality);
    };
    co_return co_await offload(std::move(encode));
}

boost::asio::awaitable<void> IPhoneController::startRecording(std::filesystem::path movie) {
    auto admitted = work_.admit();
    if (!parts_.frames) {
        throw ControlError::unavailable(IPhoneFrameDecoder::noFrameText);
    }
    recording_.start(movie, parts_.frames);
    co_return;
}

boost::asio::awaitable<std::filesystem::path> IPhoneController::stopRecording() {
    auto admitted = work_.admit();
    co_return co_await recording_.stop();
}

// None before the first picture: there is nothing on screen yet that an identity could name.
boost::asio::awaitable<std::optional<std::string>> IPhoneController::frameIdentity() {
    auto latest = parts_.decoder ? parts_.decoder->latest() : std::nullopt;
    if (!latest) {
        co_return std::nullopt;
    }
    co_return std::to_string(latest->count);
}

boost::asio::awaitable<void> IPhoneController::perform(ControlGesture gesture, std::stop_token stop) {
    for (const auto& sample : gesture.samples) {
        if (sample.second) {
            throw ControlError::unsupported(std::string(oneFingerText));
        }
    }
    auto admitted = work_.admit();
    // A call whose agent has gone ends its gesture at once, the finger lifted.
    co_await GesturePlayer::play(std::move(gesture), parts_.fingers, parts_.gate, clock_, std::move(stop));
}

boost::asio::awaitable<ControlOCRResult> IPhoneController::readText(ControlOCROptions options) {
    auto admitted = work_.admit();
    auto decoder = parts_.decoder;
    auto newest = [decoder] {
        auto latest = decoder ? decoder->latest() : std::nullopt;
        return std::to_string(latest ? latest->count : 0);
    };
    // The picture the feed shows now, already cut to the phone's screen.
    auto snapshot = [decoder, frames = parts_.frames] {
        auto latest = decoder ? decoder->latest() : std::nullopt;
        std::optional<DeviceFrame> shown = frames ? frames->current() : std::nullopt;
        const DecodedFrame* picture = shown ? shown->decoded() : nullptr;
        RasterImage image = picture ? picture->image() : RasterImage{};
        if (!latest || !image.isValid()) {
            throw ControlError::unavailable(IPhoneFrameDecoder::noFrameText);
        }
        return FrameOCR::Snapshot{std::to_string(latest->count), std::move(image)};
    };
    co_return co_await ocr_->read(std::move(options), newest, snapshot);
}

const IPhoneManagement& IPhoneController::management() const {
    if (!parts_.management || !parts_.management->service) {
        throw ControlError::unsupported(std::string(IPhoneManagement::missingText));
    }
    return *parts_.management;
}

boost::asio::awaitable<std::vector<ControlApp>> IPhoneController::listApps(std::stop_token stop) {
    auto admitted = work_.admit();
    const IPhoneManagement& apps = management();
    std::vector<InstalledApp> installed = co_await apps.service->list(apps.platform, std::move(stop));
    std::vector<ControlApp> out;
    out.reserve(installed.size());
    for (InstalledApp& app : installed) {
        out.push_back(ControlApp{.id = std::move(app.id),
                                 .name = std::move(app.name),
                                 .version = std::move(app.version),
                                 .isSystem = app.isSystem});
    }
    co_return out;
}

boost::asio::awaitable<void> IPhoneController::install(std::filesystem::path package, std::stop_token stop) {
    auto admitted = work_.admit();
    const IPhoneManagement& apps = management();
    co_await apps.service->install(fileURL(package), apps.platform, std::move(stop));
}

boost::asio::awaitable<void> IPhoneController::uninstall(std::string app, std::stop_token stop) {
    auto admitted = work_.admit();
    const IPhoneManagement& apps = management();
    co_await apps.service->uninstall(std::move(app), apps.platform, std::move(stop));
}

boost::asio::awaitable<void> IPhoneController::launch(std::string app, ControlLaunchOptions options,
                                                      std::stop_token stop) {
    auto admitted = work_.admit();
    const IPhoneManagement& apps = management();
    if (!options.arguments.empty() || !options.environment.empty() || options.language || options.locale) {
        throw ControlError::unsupported(std::string(IPhoneManagement::launchOptionsText));
    }
    co_await apps.service->launch(std::move(app), apps.platform, std::move(stop));
}

boost::asio::awaitable<void> IPhoneController::launch(std::string app, std::vector<std::string> arguments,
                                                      std::stop_token stop) {
    co_await launch(std::move(app), ControlLaunchOptions{.arguments = std::move(arguments)}, std::move(stop));
}

boost::asio::awaitable<void> IPhoneController::terminate(std::string app, std::stop_token stop) {
    auto admitted = work_.admit();
    const IPhoneManagement& apps = management();
    co_await apps.service->terminate(std::move(app), apps.platform, std::move(stop));
}

std::set<std::string, std::less<>> IPhoneController::supportedUtilities() const {
    return {"device_request_person"};
}

boost::asio::awaitable<JSONValue> IPhoneController::utility(std::string name, JSONObject arguments,
                                                            std::stop_token stop) {
    if (name != "device_request_person") {
        throw ControlError::unsupported("Wired iPhone has no verified " + name + " implementation.");
    }
    if (!parts_.requestPerson) {
        throw ControlError::unavailable("The person can't be asked right now.");
    }
    co_return co_await parts_.requestPerson(std::move(arguments), std::move(stop));
}

} // namespace obrisk
