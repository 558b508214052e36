#include "Devices/Android/Controller/AndroidWebController.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlWeb.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Android/Stream/ScreenEncoder.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Web/CDPEvents.h"
#include "Devices/Web/WebText.h"
#include "Platform/Image/ImageDecoder.h"
#include "Runtime/Text.h"

namespace obrisk {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace androidWebControllerDetail {
constexpr auto metricsLimit = 10s;
constexpr auto captureLimit = 15s;
constexpr const char* backgroundText =
    "The page didn't draw in time. A page in a background tab doesn't draw: bring it to the front.";
} // namespace androidWebControllerDetail

AndroidWebController::AndroidWebController(ControllerWork& work, ShellRunner shell,
                                           std::shared_ptr<AndroidWebInspector> inspector, Clock& clock)
    : work_(work), shell_(std::move(shell)), inspector_(std::move(inspector)), clock_(clock) { }

const std::set<std::string, std::less<>>& AndroidWebController::supportedTools() {
    // Android serves all six.
    return ControlWeb::tools();
}

std::string AndroidWebController::openLine(std::string_view url) {
    return "am start -a android.intent.action.VIEW -d " + AndroidShell::quote(url) + " -p " +
           std::string(browserPackage);
}

std::string AndroidWebController::fallbackLine(std::string_view url) {
    return "am start -a android.intent.action.VIEW -c android.intent.category.BROWSABLE -d " +
           AndroidShell::quote(url);
}

asio::awaitable<std::vector<ControlWebPage>> AndroidWebController::pages() {
    const auto admitted = work_.admit();
    co_return co_await inspector_->pages(0s);
}

asio::awaitable<void> AndroidWebController::open(std::string url, CallContext context) {
    const auto admitted = work_.admit();
    const auto first = co_await shell_(openLine(url), startLimit);
    const auto lines = webText::lines(first);
    if (std::any_of(lines.begin(), lines.end(),
                    [](std::string_view line) { return line.starts_with("Error"); })) {
        // No such browser on the device: any browser that takes web addresses.
        AndroidAppCalls::checkStart(co_await shell_(fallbackLine(url), startLimit), url);
    }
    for (int read = 0; read < openReads; ++read) {
        bool listed = false;
        try {
            listed = !(co_await inspector_->pages(0s)).empty();
        } catch (...) {
            // Not an error while the browser comes up.
        }
        if (listed) {
            co_return;
        }
        co_await clock_.sleep(openPause, context.stopToken());
    }
}

asio::awaitable<ControlWebRead<ControlWebConsoleEntry>>
AndroidWebController::console(std::optional<std::string> page, std::optional<std::int64_t> after,
                              std::int64_t limit) {
    const auto admitted = work_.admit();
    const auto resolved = co_await inspector_->resolve(std::move(page));
    const auto attached = co_await inspector_->attachment(resolved);
    const auto journal = co_await attached.recorder->consoleCopy();
    auto read = journal.read(after, limit);
    co_return ControlWebRead<ControlWebConsoleEntry>{
        resolved, std::move(read.entries), read.cursor, read.missed, read.more, {}};
}

asio::awaitable<ControlWebRead<ControlWebRequest>>
AndroidWebController::network(std::optional<std::string> page, std::optional<std::int64_t> after,
                              std::int64_t limit) {
    const auto admitted = work_.admit();
    const auto resolved = co_await inspector_->resolve(std::move(page));
    const auto attached = co_await inspector_->attachment(resolved);
    const auto journal = co_await attached.recorder->requestsCopy();
    auto read = journal.read(after, limit);
    co_return ControlWebRead<ControlWebRequest>{
        resolved, std::move(read.entries), read.cursor, read.missed, read.more, journal.all()};
}

asio::awaitable<ControlWebValue> AndroidWebController::evaluate(std::optional<std::string> page,
                                                                std::string expression,
                                                                Clock::Duration timeout,
                                                                CallContext context) {
    const auto admitted = work_.admit();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    JSONValue params = JSONObject{{"expression", std::move(expression)},
                                  {"returnByValue", true},
                                  {"awaitPromise", true},
                                  {"timeout", static_cast<std::int64_t>(milliseconds)}};
    const auto resolved = co_await inspector_->resolve(std::move(page));
    const auto attached = co_await inspector_->attachment(resolved);
    const auto reply =
        co_await attached.connection->call("Runtime.evaluate", std::move(params), timeout + 2s, context);
    co_return CDPEvents::evaluation(reply);
}

asio::awaitable<ControlImage> AndroidWebController::screenshot(std::optional<std::string> page,
                                                               ControlImageFormat format,
                                                               std::optional<int> maxEdge, double quality,
                                                               bool fullPage, CallContext context) {
    const auto admitted = work_.admit();
    const auto id = (co_await inspector_->resolve(std::move(page))).id;
    // The page is always captured as PNG; the asked format is the encoder's.
    JSONObject params{{"format", "png"}};
    if (fullPage) {
        const auto attached = co_await inspector_->attachment(co_await inspector_->resolve(id));
        const auto metrics = co_await attached.connection->call(
            "Page.getLayoutMetrics", JSONObject{}, androidWebControllerDetail::metricsLimit, context);
        const auto clip = CDPEvents::fullPageClip(metrics);
        if (!clip) {
            throw ControlError::failed("The page didn't report its size.");
        }
        params.insert_or_assign("captureBeyondViewport", true);
        params.insert_or_assign("clip", *clip);
    }
    JSONValue reply;
    bool drew = true;
    try {
        const auto attached = co_await inspector_->attachment(co_await inspector_->resolve(id));
        reply = co_await attached.connection->call("Page.captureScreenshot", JSONValue(std::move(params)),
                                                   androidWebControllerDetail::captureLimit, context);
    } catch (const ControlError& error) {
        if (error.kind() != ControlError::Kind::timedOut) {
            throw;
        }
        drew = false;
    }
    if (!drew) {
        throw ControlError::timedOut(androidWebControllerDetail::backgroundText);
    }
    const JSONValue* data = reply["data"];
    const auto bytes = data && data->asString() ? text::fromBase64(*data->asString()) : std::nullopt;
    const auto image = bytes ? ImageDecoder::decode(std::string_view(
                                   reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                             : std::nullopt;
    if (!image) {
        throw ControlError::failed("The page sent an unreadable screenshot.");
    }
    co_return ScreenEncoder::encode(image->view(), format, maxEdge, quality);
}

} // namespace obrisk
