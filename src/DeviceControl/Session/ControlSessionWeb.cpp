// The six web tools of a session: the controller's web role checked, the arguments read and
// bounded, one controller operation timed into the meter, and the reply built. Open and evaluate
// act on the device and run in the session's acting wrapper; the reads do not take the gate.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Protocol/ControlWeb.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"
#include "DeviceControl/Session/DeviceWebController.h"
#include "Runtime/Paths.h"

#include <functional>
#include <limits>
#include <system_error>

namespace obrisk {

namespace sessionWebDetail {

using Web = std::shared_ptr<DeviceWebController>;

constexpr std::int64_t largestCursor = std::numeric_limits<std::int64_t>::max();

ControlReply replyOf(JSONObject object, std::string binary = {}) {
    ControlReply reply;
    reply.json = JSONValue(std::move(object));
    reply.binary = std::move(binary);
    return reply;
}

JSONArray pagesJSON(const std::vector<ControlWebPage>& pages) {
    JSONArray out;
    for (const auto& page : pages) {
        out.push_back(page.json());
    }
    return out;
}

template <class Entry>
JSONObject journalJSON(const ControlWebRead<Entry>& read, JSONArray rows, std::string_view key) {
    JSONObject reply{
        {"page", read.page.json()}, {std::string(key), JSONValue(std::move(rows))}, {"cursor", read.cursor}};
    if (read.missed > 0) {
        reply.emplace("missed", read.missed);
    }
    if (read.more) {
        reply.emplace("more", true);
    }
    return reply;
}

// The screenshot's file: replaced only when it is a regular file or absent, so an agent's path
// never swaps out a link, a folder or a device node.
void savePageScreenshot(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (!error && status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::not_found) {
        throw ControlError::failed("Could not save the page screenshot: " + file.string() +
                                   " is not a regular file.");
    }
    try {
        writeFileAtomically(file, bytes, 0600);
    } catch (const std::exception& failure) {
        throw ControlError::failed(std::string("Could not save the page screenshot: ") + failure.what());
    }
}

boost::asio::awaitable<ControlReply> acting(ControlSession& session, ControlArgs args, ControlMeter& meter,
                                            std::function<boost::asio::awaitable<JSONObject>()> step,
                                            CallContext context) {
    ControlSession::Body body =
        [step = std::move(step)](std::optional<ControlTree>) -> boost::asio::awaitable<JSONValue> {
        co_return JSONValue(co_await step());
    };
    co_return co_await session.acting().act(std::move(args), meter, std::move(body), std::move(context));
}

boost::asio::awaitable<ControlReply> pagesCall(ControlSession& session, Web web, ControlMeter& meter,
                                               CallContext context) {
    auto pages = co_await session.timed(meter, web->webPages(std::move(context)));
    co_return replyOf(
        JSONObject{{"count", static_cast<std::int64_t>(pages.size())}, {"pages", pagesJSON(pages)}});
}

boost::asio::awaitable<ControlReply> openCall(ControlSession& session, Web web, ControlArgs args,
                                              ControlMeter& meter, CallContext context) {
    std::string url = ControlWeb::pageURL(args.string("url"));
    auto step = [&session, web, url, &meter, context]() -> boost::asio::awaitable<JSONObject> {
        co_await session.timed(meter, web->webOpen(url, context));
        auto pages = co_await session.timed(meter, web->webPages(context));
        JSONObject reply{{"opened", url}, {"pages", pagesJSON(pages)}};
        if (pages.empty()) {
            reply.emplace("note", "No page is listed yet. The browser may be showing a first-run or sign-in "
                                  "screen: read the device's screen, finish it, then read device_web_pages.");
        }
        co_return reply;
    };
    co_return co_await acting(session, std::move(args), meter, std::move(step), std::move(context));
}

boost::asio::awaitable<ControlReply> consoleCall(ControlSession& session, Web web,
                                                 std::optional<std::string> page, const ControlArgs& args,
                                                 ControlMeter& meter, CallContext context) {
    auto cursor = args.optionalInteger("cursor", 0, largestCursor);
    auto limit = args.integer("limit", 100, 1, 500);
    auto level = args.optionalChoice<ControlWebLevel>("level").value_or(ControlWebLevel::debug);
    auto read =
        co_await session.timed(meter, web->webConsole(std::move(page), cursor, limit, std::move(context)));
    JSONArray rows;
    for (const auto& entry : read.entries) {
        if (entry.level >= level) {
            rows.push_back(entry.json());
        }
    }
    co_return replyOf(journalJSON(read, std::move(rows), "entries"));
}

boost::asio::awaitable<ControlReply> networkCall(ControlSession& session, Web web,
                                                 std::optional<std::string> page, const ControlArgs& args,
                                                 ControlMeter& meter, CallContext context) {
    auto cursor = args.optionalInteger("cursor", 0, largestCursor);
    auto limit = args.integer("limit", 50, 0, 500);
    bool failedOnly = args.boolean("failedOnly", false);
    auto read =
        co_await session.timed(meter, web->webNetwork(std::move(page), cursor,
                                                      std::max<std::int64_t>(limit, 1), std::move(context)));
    JSONArray rows;
    if (limit > 0) {
        for (const auto& request : read.entries) {
            if (!failedOnly || request.isFailed()) {
                rows.push_back(request.json());
            }
        }
    }
    JSONObject reply = journalJSON(read, std::move(rows), "requests");
    if (limit == 0) {
        // The summary alone: the caller's position stays where it was.
        reply.insert_or_assign("cursor", cursor.value_or(0));
        reply.erase("more");
        if (!read.entries.empty()) {
            reply.emplace("more", true);
        }
    }
    reply.emplace("summary", ControlWebSummary::network(read.held, 3));
    co_return replyOf(std::move(reply));
}

boost::asio::awaitable<ControlReply> evalCall(ControlSession& session, Web web,
                                              std::optional<std::string> page, ControlArgs args,
                                              ControlMeter& meter, CallContext context) {
    std::string expression = args.string("expression");
    if (static_cast<std::int64_t>(screentext::graphemeCount(expression)) > ControlWeb::maxExpression) {
        throw ControlInvalid("expression is longer than " + std::to_string(ControlWeb::maxExpression) +
                             " characters.");
    }
    auto timeout = std::chrono::milliseconds(args.integer("timeoutMs", 3000, 1, 30000));
    auto maxBytes = args.integer("maxBytes", ControlWeb::defaultResultBytes, 16, ControlWeb::maxResultBytes);
    auto step = [&session, web, page, expression, timeout, maxBytes, &meter,
                 context]() -> boost::asio::awaitable<JSONObject> {
        auto value = co_await session.timed(meter, web->webEvaluate(page, expression, timeout, context));
        JSONValue shown = ControlWeb::bounded(value, maxBytes);
        const JSONObject* object = shown.asObject();
        co_return object ? *object : JSONObject{};
    };
    co_return co_await acting(session, std::move(args), meter, std::move(step), std::move(context));
}

boost::asio::awaitable<ControlReply> screenshotCall(ControlSession& session, Web web,
                                                    std::optional<std::string> page, const ControlArgs& args,
                                                    ControlMeter& meter, CallContext context) {
    auto format = args.optionalChoice<ControlImageFormat>("format").value_or(ControlImageFormat::jpeg);
    bool fullPage = args.boolean("fullPage", false);
    auto maxEdge =
        args.optionalInteger("maxEdge", 16, 16384)
            .value_or(fullPage ? ControlWeb::fullPageScreenshotEdge : ControlWeb::defaultScreenshotEdge);
    double quality = args.values().contains("quality") ? args.number("quality", 0, 1) : 0.5;
    std::optional<std::filesystem::path> path;
    if (args.values().contains("path")) {
        path = args.path("path");
    }
    auto image = co_await session.timed(
        meter, web->webScreenshot(std::move(page), format, maxEdge, quality, fullPage, std::move(context)));
    JSONObject reply{{"format", rawValue(image.format)},
                     {"width", image.width},
                     {"height", image.height},
                     {"bytes", static_cast<std::int64_t>(image.data.size())}};
    if (path) {
        // Writing and flushing blocks: off the session's strand.
        std::function<bool()> save = [file = *path, &bytes = image.data] {
            savePageScreenshot(file, bytes);
            return true;
        };
        co_await session.calls().offStrand(std::move(save));
        reply.emplace("path", path->string());
    }
    co_return replyOf(std::move(reply), std::move(image.data));
}

} // namespace sessionWebDetail

boost::asio::awaitable<ControlReply> ControlSessionDiagnostics::webCall(ControlSession& session,
                                                                        std::string tool, ControlArgs args,
                                                                        ControlMeter& meter,
                                                                        CallContext context) {
    namespace detail = sessionWebDetail;
    auto web = std::dynamic_pointer_cast<DeviceWebController>(session.controller());
    if (!web || !web->supportedWebTools().contains(tool)) {
        throw ControlError::unsupported(ControlWeb::reason(tool, session.kind()));
    }
    // Absent or null: the device's front page.
    std::optional<std::string> page = args.given("pageId") ? args.optionalString("pageId") : std::nullopt;
    if (tool == "device_web_pages") {
        co_return co_await detail::pagesCall(session, web, meter, std::move(context));
    }
    if (tool == "device_web_open") {
        co_return co_await detail::openCall(session, web, std::move(args), meter, std::move(context));
    }
    if (tool == "device_web_console") {
        co_return co_await detail::consoleCall(session, web, std::move(page), args, meter,
                                               std::move(context));
    }
    if (tool == "device_web_network") {
        co_return co_await detail::networkCall(session, web, std::move(page), args, meter,
                                               std::move(context));
    }
    if (tool == "device_web_eval") {
        co_return co_await detail::evalCall(session, web, std::move(page), std::move(args), meter,
                                            std::move(context));
    }
    co_return co_await detail::screenshotCall(session, web, std::move(page), args, meter, std::move(context));
}

ControlSessionDiagnostics::Reasons
ControlSessionDiagnostics::missingWebTools(const DeviceController& controller) const {
    const auto* web = dynamic_cast<const DeviceWebController*>(&controller);
    Reasons reasons;
    for (const auto& tool : webTools()) {
        if (!web || !web->supportedWebTools().contains(tool)) {
            reasons.emplace(tool, ControlWeb::reason(tool, controller.kind()));
        }
    }
    return reasons;
}

} // namespace obrisk
