#include "DeviceControl/Session/ControlSessionReading.h"

#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlDeviceTime.h"
#include "DeviceControl/Session/ControlLogFilter.h"
#include "DeviceControl/Session/ControlScreenshot.h"
#include "DeviceControl/Session/ControlSessionCalls.h"
#include "DeviceControl/Session/ControlSessionState.h"
#include "DeviceControl/Session/ControlSessionText.h"
#include "DeviceControl/Session/ControlSessionTrees.h"
#include "DeviceControl/Session/ControlSnapshot.h"
#include "DeviceControl/Session/ControlTextQuery.h"
#include "DeviceControl/Session/DeviceController.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// How long a picture read waits for a picture newer than the last input.
constexpr Clock::Duration pictureBound = 250ms;
// Pace of the frame checks of a screenshot that waits for the frame after the last input: well
// inside a 60 Hz display's interval.
constexpr Clock::Duration framePoll = 5ms;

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

boost::asio::awaitable<ControlReply> ControlSessionReading::call(std::string tool, ControlArgs args,
                                                                 ControlMeter& meter, CallContext context) {
    if (tool == "device_screenshot") {
        co_return co_await screenshot(std::move(args), meter, context);
    }
    if (tool == "device_snapshot") {
        co_return co_await snapshot(std::move(args), meter, context);
    }
    if (tool == "device_find") {
        co_return co_await find(std::move(args), meter, context);
    }
    if (tool == "device_wait") {
        co_return co_await waitCall(std::move(args), meter, context);
    }
    if (tool == "device_logs") {
        co_return co_await logs(std::move(args), meter, context);
    }
    if (tool == "device_clipboard_get") {
        std::string text = co_await timedOnDevice(clock_, meter, controller_->clipboard(context.stopToken()));
        co_return objectReply({{"text", std::move(text)}});
    }
    if (tool == "device_apps") {
        std::vector<ControlApp> apps =
            co_await timedOnDevice(clock_, meter, controller_->listApps(context.stopToken()));
        JSONArray list;
        list.reserve(apps.size());
        for (const ControlApp& app : apps) {
            list.push_back(appJSON(app));
        }
        co_return objectReply({{"apps", std::move(list)}});
    }
    if (tool == "device_foreground") {
        std::optional<std::string> app =
            co_await timedOnDevice(clock_, meter, controller_->foregroundApp(context.stopToken()));
        co_return objectReply({{"app", app ? JSONValue(*app) : JSONValue()}});
    }
    if (tool == "device_record_start") {
        std::filesystem::path movie = args.path("path");
        co_await timedOnDevice(clock_, meter, controller_->startRecording(movie));
        state_.isRecording = true;
        co_return objectReply({{"recording", true}, {"path", movie.string()}});
    }
    if (tool == "device_record_stop") {
        // Whatever the stop's end, the recording is over: a device gives its recording up as the stop
        // begins, and a stop tried again at close would only be refused and keep the lease.
        state_.isRecording = false;
        std::filesystem::path movie = co_await timedOnDevice(clock_, meter, controller_->stopRecording());
        co_return objectReply({{"recording", false}, {"path", movie.string()}});
    }
    throw ControlInvalid(ControlInvalid::Kind::unknownMethod, tool + " is not a tool.");
}

boost::asio::awaitable<ControlReply> ControlSessionReading::find(ControlArgs args, ControlMeter& meter,
                                                                 CallContext context) {
    std::optional<ControlSelector> selector = args.selector("selector");
    if (!selector) {
        throw ControlInvalid("device_find needs a selector.");
    }
    std::int64_t limit = args.integer("limit", 50, 1, 1000);
    ControlTree tree = co_await trees_.capture(meter, false, context);
    trees_.publish(tree);
    std::vector<ControlNode> matches = tree.matches(*selector);
    JSONArray shown;
    for (std::size_t i = 0; i < matches.size() && std::int64_t(i) < limit; ++i) {
        shown.push_back(matches[i].json(false));
    }
    co_return objectReply({{"snapshot", tree.generation()},
                           {"count", static_cast<std::int64_t>(matches.size())},
                           {"matches", std::move(shown)}});
}

boost::asio::awaitable<ControlReply> ControlSessionReading::waitCall(ControlArgs args, ControlMeter& meter,
                                                                     CallContext context) {
    const JSONObject& values = args.values();
    if (!values.contains("selector") && (values.contains("text") || values.contains("query"))) {
        co_return co_await text_.wait(std::move(args), meter, context);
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

boost::asio::awaitable<ControlReply> ControlSessionReading::logs(ControlArgs args, ControlMeter& meter,
                                                                 CallContext context) {
    std::optional<DeviceController::Date> since;
    if (args.given("sinceMs")) {
        since = dateAfterEpoch(args.integer("sinceMs", 0, 0, std::numeric_limits<std::int64_t>::max()));
    }
    std::optional<std::string> app = args.optionalString("app");
    std::int64_t limit = args.integer("limit", 200, 1, 5000);
    ControlLogFilter filter(args);

    if (!filter.isActive()) {
        std::vector<ControlLogLine> lines =
            co_await timedOnDevice(clock_, meter, controller_->logs(since, app, limit, context.stopToken()));
        JSONArray out;
        out.reserve(lines.size());
        for (const ControlLogLine& line : lines) {
            out.push_back(logLineJSON(line));
        }
        co_return objectReply({{"lines", std::move(out)}});
    }
    // A filter may keep few lines of many, so a fixed window is read and filtered here.
    std::vector<ControlLogLine> lines = co_await timedOnDevice(
        clock_, meter, controller_->logs(since, app, ControlLogFilter::window, context.stopToken()));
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

boost::asio::awaitable<ControlReply> ControlSessionReading::snapshot(ControlArgs args, ControlMeter& meter,
                                                                     CallContext context) {
    ControlSnapshotRequest request = ControlSnapshotRequest::read(args);
    // Read even when the picture is never needed, so a bad option always fails the call.
    ControlOCROptions options = ControlTextQuery::ocrOptions(args);

    // When the element reader has nothing or does not answer, the text read from the picture stands
    // in. A status-bar-only tree is answered from the picture; a picture read that then fails the
    // way the tree read may is tried once more. The picture read that stands in ends the call with
    // its own failure: what it says (a missing feature, a closing device) is what can be done next.
    bool statusBarOnly = false;
    std::optional<ControlError::Kind> caught;
    try {
        ControlTree tree = co_await trees_.capture(meter, false, context);
        if (!isStatusBarOnly(tree)) {
            trees_.publish(tree);
            co_return objectReply(snapshotReplyJSON(tree, false, request, state_.screenWarning));
        }
        statusBarOnly = true;
    } catch (const ControlError& error) {
        if (!answeredFromPicture(error.kind())) {
            throw;
        }
        caught = error.kind();
    }
    std::optional<ControlOCRResult> picture;
    if (statusBarOnly) {
        try {
            picture = co_await text_.capture(options, meter, pictureBound, context);
        } catch (const ControlError& error) {
            if (!answeredFromPicture(error.kind())) {
                throw;
            }
            caught = error.kind();
        }
    }
    if (!picture) {
        picture = co_await text_.capture(options, meter, pictureBound, context);
    }

    ControlTree tree = trees_.next(picture->treeRoot());
    trees_.publish(tree);
    std::string sentence = snapshotFallbackSentence(caught == ControlError::Kind::timedOut
                                                        ? ControlSnapshotFallback::treeTimedOut
                                                        : ControlSnapshotFallback::emptyTree);
    std::string warning = state_.screenWarning ? *state_.screenWarning + " " + sentence : sentence;
    co_return objectReply(snapshotReplyJSON(tree, true, request, warning));
}

boost::asio::awaitable<void> ControlSessionReading::awaitFrameAfterInput(ControlMeter& meter,
                                                                         const CallContext& context) {
    // The barrier is read afresh after every wait: another call may have acted meanwhile.
    auto& barrier = state_.barrier;
    while (barrier.screenshotOwedSince) {
        auto frame = co_await timedOnDevice(clock_, meter, controller_->frameIdentity());
        if (!frame || *frame != barrier.deliveredFrameID ||
            clock_.now() - *barrier.screenshotOwedSince >= pictureBound) {
            barrier.screenshotOwedSince.reset();
            break;
        }
        co_await clock_.sleep(framePoll, context.stopToken());
    }
}

boost::asio::awaitable<ControlReply> ControlSessionReading::screenshot(ControlArgs args, ControlMeter& meter,
                                                                       CallContext context) {
    ControlScreenshotRequest request = ControlScreenshotRequest::read(args);
    // Right after input, the picture must show all of it; with none owed this costs nothing.
    co_await awaitFrameAfterInput(meter, context);
    if (request.path) {
        ControlImage full = co_await timedOnDevice(
            clock_, meter,
            controller_->screenshot(request.format, std::nullopt, request.quality, context.stopToken()));
        throwIfCancelled(context);
        // Writing and flushing a large picture blocks: off the strand, which stays free meanwhile.
        std::function<bool()> save = [path = *request.path, bytes = std::move(full.data)] {
            saveScreenshotCopy(path, bytes);
            return true;
        };
        co_await calls_.offStrand(std::move(save));
    }
    ControlImage image = co_await timedOnDevice(
        clock_, meter,
        controller_->screenshot(request.format, request.maxEdge, request.quality, context.stopToken()));
    JSONObject reply = screenshotReplyJSON(image, request.path, state_.screenWarning);
    co_return ControlReply{JSONValue(std::move(reply)), std::move(image.data)};
}

boost::asio::awaitable<ControlReply> ControlSessionReading::deviceInformation(ControlDevice device,
                                                                              ControlMeter& meter,
                                                                              std::optional<ControlArgs> args,
                                                                              CallContext context) {
    // The argument is read before the device is asked, so a bad one never reaches it.
    bool includeSettings = args && args->boolean("includeSettings", false);
    JSONObject reply = deviceInfoJSON(device);
    JSONObject added = co_await timedOnDevice(clock_, meter, controller_->deviceInfo(context.stopToken()));
    for (auto& [name, value] : added) {
        reply.insert_or_assign(name, std::move(value));
    }
    if (includeSettings) {
        JSONObject settings;
        for (const auto& [name, value] : state_.appliedSettings) {
            settings.insert_or_assign(name, value);
        }
        reply.insert_or_assign("settings", JSONValue(std::move(settings)));
        reply.insert_or_assign("settingsSource", "session");
        reply.insert_or_assign("settingsNote", "Settings this session applied. The device is not read back.");
    }
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

boost::asio::awaitable<JSONValue> ControlSessionReading::wait(ControlSelector selector,
                                                              ControlWaitState state, Clock::Duration timeout,
                                                              Clock::Duration poll, ControlMeter& meter,
                                                              CallContext context) {
    const auto start = clock_.now();
    for (;;) {
        ControlTree tree = co_await trees_.capture(meter, false, context);
        std::vector<ControlNode> matches = tree.matches(selector);
        std::int64_t elapsed = wholeMilliseconds(clock_.now() - start);
        if (state == ControlWaitState::absent && matches.empty()) {
            co_return JSONValue(JSONObject{{"matched", JSONValue(true)}, {"elapsedMs", JSONValue(elapsed)}});
        }
        if (state == ControlWaitState::present && !matches.empty()) {
            JSONObject reply{{"matched", JSONValue(true)},
                             {"node", matches.front().json(false)},
                             {"snapshot", JSONValue(tree.generation())},
                             {"elapsedMs", JSONValue(elapsed)}};
            trees_.publish(std::move(tree));
            co_return JSONValue(std::move(reply));
        }
        // At least one reading always happens, even with no time to wait.
        if (clock_.now() - start >= timeout) {
            break;
        }
        co_await clock_.sleep(poll, context.stopToken());
    }
    throw ControlError::timedOut(fmt::format("{} was not {} within {} ms.", selector.summary(),
                                             rawValue(state), wholeMilliseconds(timeout)));
}

} // namespace obrisk
