// The reading tools: looking at the device and its apps without acting on the screen. None of them
// takes the gate, so they may run while an acting call of the same session waits for the device.

#include "DeviceControl/Session/ControlLogFilter.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/ControlSnapshot.h"
#include "DeviceControl/Session/ControlTextQuery.h"
#include "DeviceControl/Session/ControlWaitState.h"
#include "DeviceControl/Session/DeviceController.h"

#include <chrono>
#include <limits>
#include <utility>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// How long a picture read waits for a picture newer than the last input.
constexpr Clock::Duration pictureBound = 250ms;

// {"id"}, with "name" and "version" when known and "isSystem": true only for system apps.
JSONValue appJSON(const ControlApp& app) {
    JSONObject out{{"id", app.id}};
    if (app.name) {
        out.emplace("name", *app.name);
    }
    if (app.version) {
        out.emplace("version", *app.version);
    }
    if (app.isSystem) {
        out.emplace("isSystem", true);
    }
    return JSONValue(std::move(out));
}

// Milliseconds since 1970 as a date; beyond what the clock's date can hold, its latest date.
DeviceController::Date dateAfterEpoch(std::int64_t milliseconds) {
    using Date = DeviceController::Date;
    constexpr auto latest = std::chrono::duration_cast<std::chrono::milliseconds>(Date::duration::max());
    std::chrono::milliseconds since(milliseconds);
    if (since >= latest) {
        return Date::max();
    }
    return Date(std::chrono::duration_cast<Date::duration>(since));
}

// The failures of an element-tree read that a snapshot answers from the picture instead.
bool answeredFromPicture(ControlError::Kind kind) {
    return kind == ControlError::Kind::unsupported || kind == ControlError::Kind::unavailable ||
           kind == ControlError::Kind::timedOut;
}

ControlReply objectReply(JSONObject object) {
    return ControlReply{JSONValue(std::move(object)), {}};
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::read(std::string tool, ControlArgs args,
                                                          ControlMeter& meter, CallContext context) {
    if (tool == "device_screenshot") {
        co_return co_await screenshotCall(std::move(args), meter, context);
    }
    if (tool == "device_snapshot") {
        co_return co_await snapshotCall(std::move(args), meter, context);
    }
    if (tool == "device_find") {
        co_return co_await findCall(std::move(args), meter, context);
    }
    if (tool == "device_wait") {
        co_return co_await waitCall(std::move(args), meter, context);
    }
    if (tool == "device_logs") {
        co_return co_await logsCall(std::move(args), meter, context);
    }
    if (tool == "device_clipboard_get") {
        std::string text = co_await timed(meter, controller_->clipboard());
        co_return objectReply({{"text", std::move(text)}});
    }
    if (tool == "device_apps") {
        std::vector<ControlApp> apps = co_await timed(meter, controller_->listApps());
        JSONArray list;
        list.reserve(apps.size());
        for (const ControlApp& app : apps) {
            list.push_back(appJSON(app));
        }
        co_return objectReply({{"apps", std::move(list)}});
    }
    if (tool == "device_foreground") {
        std::optional<std::string> app = co_await timed(meter, controller_->foregroundApp());
        co_return objectReply({{"app", app ? JSONValue(*app) : JSONValue()}});
    }
    if (tool == "device_record_start") {
        std::filesystem::path movie = args.path("path");
        co_await timed(meter, controller_->startRecording(movie));
        strandState_.isRecording = true;
        co_return objectReply({{"recording", true}, {"path", movie.string()}});
    }
    if (tool == "device_record_stop") {
        std::filesystem::path movie = co_await timed(meter, controller_->stopRecording());
        strandState_.isRecording = false;
        co_return objectReply({{"recording", false}, {"path", movie.string()}});
    }
    throw ControlInvalid(ControlInvalid::Kind::unknownMethod, tool + " is not a tool.");
}

boost::asio::awaitable<ControlReply> ControlSession::findCall(ControlArgs args, ControlMeter& meter,
                                                              CallContext context) {
    std::optional<ControlSelector> selector = args.selector("selector");
    if (!selector) {
        throw ControlInvalid("device_find needs a selector.");
    }
    std::int64_t limit = args.integer("limit", 50, 1, 1000);
    ControlTree tree = co_await capture(meter, false, context);
    publish(tree);
    std::vector<ControlNode> matches = tree.matches(*selector);
    JSONArray shown;
    for (std::size_t i = 0; i < matches.size() && std::int64_t(i) < limit; ++i) {
        shown.push_back(matches[i].json(false));
    }
    co_return objectReply({{"snapshot", tree.generation()},
                           {"count", static_cast<std::int64_t>(matches.size())},
                           {"matches", std::move(shown)}});
}

boost::asio::awaitable<ControlReply> ControlSession::waitCall(ControlArgs args, ControlMeter& meter,
                                                              CallContext context) {
    const JSONObject& values = args.values();
    if (!values.contains("selector") && (values.contains("text") || values.contains("query"))) {
        co_return co_await waitText(std::move(args), meter, context);
    }
    std::optional<ControlSelector> selector = args.selector("selector");
    if (std::optional<std::string> text = args.optionalString("text")) {
        if (!selector) {
            selector.emplace();
        }
        selector->text = std::move(text);
    }
    if (!selector || selector->isEmpty()) {
        throw ControlInvalid("device_wait needs a selector or text.");
    }
    ControlWaitState state =
        args.optionalChoice<ControlWaitState>("state").value_or(ControlWaitState::present);
    std::chrono::milliseconds timeout(args.integer("timeoutMs", 5000, 0, 120000));
    std::chrono::milliseconds poll(args.integer("pollMs", 100, 10, 10000));
    JSONValue reply = co_await wait(std::move(*selector), state, timeout, poll, meter, context);
    co_return ControlReply{std::move(reply), {}};
}

boost::asio::awaitable<ControlReply> ControlSession::logsCall(ControlArgs args, ControlMeter& meter,
                                                              CallContext) {
    std::optional<DeviceController::Date> since;
    if (args.given("sinceMs")) {
        since = dateAfterEpoch(args.integer("sinceMs", 0, 0, std::numeric_limits<std::int64_t>::max()));
    }
    std::optional<std::string> app = args.optionalString("app");
    std::int64_t limit = args.integer("limit", 200, 1, 5000);
    ControlLogFilter filter(args);

    if (!filter.isActive()) {
        std::vector<ControlLogLine> lines = co_await timed(meter, controller_->logs(since, app, limit));
        JSONArray out;
        out.reserve(lines.size());
        for (const ControlLogLine& line : lines) {
            out.push_back(logLineJSON(line));
        }
        co_return objectReply({{"lines", std::move(out)}});
    }
    // A filter may keep few lines of many, so a fixed window is read and filtered here.
    std::vector<ControlLogLine> lines =
        co_await timed(meter, controller_->logs(since, app, ControlLogFilter::window));
    JSONArray out;
    for (const ControlLogLine& line : filter.lastAccepted(lines, limit)) {
        out.push_back(logLineJSON(line));
    }
    JSONObject reply{{"lines", std::move(out)}, {"scanned", static_cast<std::int64_t>(lines.size())}};
    if (std::int64_t(lines.size()) >= ControlLogFilter::window) {
        reply.emplace("truncated", true);
    }
    co_return objectReply(std::move(reply));
}

boost::asio::awaitable<ControlReply> ControlSession::snapshotCall(ControlArgs args, ControlMeter& meter,
                                                                  CallContext context) {
    ControlSnapshotRequest request = ControlSnapshotRequest::read(args);
    // Read even when the picture is never needed, so a bad option always fails the call.
    ControlOCROptions options = ControlTextQuery::ocrOptions(args);

    // When the element reader has nothing or does not answer, the text read from the picture stands
    // in. A status-bar-only tree is answered from the picture; a picture read that then fails the
    // way the tree read may is tried once more, and only that second failure ends the call.
    bool statusBarOnly = false;
    std::optional<ControlError::Kind> caught;
    std::optional<ControlError> treeLate;
    try {
        ControlTree tree = co_await capture(meter, false, context);
        if (!isStatusBarOnly(tree)) {
            publish(tree);
            co_return objectReply(snapshotReplyJSON(tree, false, request, strandState_.screenWarning));
        }
        statusBarOnly = true;
    } catch (const ControlError& error) {
        if (!answeredFromPicture(error.kind())) {
            throw;
        }
        caught = error.kind();
        if (error.kind() == ControlError::Kind::timedOut) {
            treeLate = error;
        }
    }
    std::optional<ControlOCRResult> picture;
    if (statusBarOnly) {
        try {
            picture = co_await captureText(options, meter, pictureBound, context);
        } catch (const ControlError& error) {
            if (!answeredFromPicture(error.kind())) {
                throw;
            }
            caught = error.kind();
        }
    }
    if (!picture) {
        std::optional<ControlError> pictureRefused;
        try {
            picture = co_await captureText(options, meter, pictureBound, context);
        } catch (const ControlError& error) {
            if (!treeLate) {
                throw;
            }
            pictureRefused = error;
        }
        if (pictureRefused) {
            // What went wrong first was the tree's lateness: a picture that cannot stand in does
            // not make it a missing feature.
            throw ControlError::timedOut(
                treeLate->reason() + " The screen's text could not stand in: " + pictureRefused->reason());
        }
    }

    ControlTree tree(picture->treeRoot(), ++generation_);
    publish(tree);
    std::string sentence = snapshotFallbackSentence(caught == ControlError::Kind::timedOut
                                                        ? ControlSnapshotFallback::treeTimedOut
                                                        : ControlSnapshotFallback::emptyTree);
    std::string warning =
        strandState_.screenWarning ? *strandState_.screenWarning + " " + sentence : sentence;
    co_return objectReply(snapshotReplyJSON(tree, true, request, warning));
}

} // namespace obrisk
