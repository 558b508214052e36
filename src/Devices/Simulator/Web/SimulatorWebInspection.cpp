// The second half of the simulator's web inspector: one inspection per page read, its console
// switched on through the page's current target, and the page's messages turned into console lines.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Web/SimulatorWebInspector.h"
#include "Runtime/UUID.h"

#include <algorithm>
#include <charconv>

namespace obrisk {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace simWebInspectionDetail {
// Longest wait for a page to name its target before the console is switched on without one.
constexpr auto targetWait = 700ms;
// Longest wait for the page to answer Console.enable; running out is no error, the recorder is
// handed over all the same.
constexpr auto answerWait = 1500ms;

// "app#page", empty pieces ignored; nothing unless exactly two pieces and a decimal page.
std::optional<std::pair<std::string, std::int64_t>> split(std::string_view id) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The test allows start == size, and min turns npos into the size, so end + 1 ends the loop.
    // "a#12" gives "a" with start 2, then "12" with start 5, past size 4. "#a##12" gives the same
    // two pieces, while "a#1#2" gives three and is refused.
    while (start <= id.size()) {
        const std::size_t end = std::min(id.find('#', start), id.size());
        if (end > start) {
            pieces.push_back(id.substr(start, end - start));
        }
        start = end + 1;
    }
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    std::string_view digits = pieces[1];
    // from_chars takes a minus sign but no plus, so "+7" would fail without this.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::int64_t page = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
    // The number must use up the whole piece: "12x" stops at the x and is refused, and a page too
    // large for 64 bits comes back as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(pieces[0]), page};
}

// Follows the keys inward one object at a time and gives nullptr as soon as one is missing. The
// result is a pointer, not a copy, so callers keep the parsed message while they use it.
const std::string* stringAt(const JSONValue& value, std::initializer_list<std::string_view> path) {
    const JSONValue* at = &value;
    for (auto key : path) {
        at = (*at)[key];
        if (!at) {
            return nullptr;
        }
    }
    return at->asString();
}
} // namespace simWebInspectionDetail

// The keys shared by the messages about one inspection. The sender matters most: ingest finds the
// inspection for incoming data by comparing it with the data's destination.
WebInspectorWire::Argument SimulatorWebInspector::address(const Inspection& inspection) {
    return {{"WIRApplicationIdentifierKey", PropertyList::string(inspection.app)},
            {"WIRPageIdentifierKey", PropertyList::integer(inspection.page)},
            {"WIRSenderKey", PropertyList::string(inspection.sender)}};
}

void SimulatorWebInspector::touch(const std::string& pageID) {
    // Removing first keeps an id in the list at most once, with the latest used at the back and
    // the next to be evicted at the front.
    recency_.remove(pageID);
    recency_.push_back(pageID);
}

asio::awaitable<std::shared_ptr<WebPageRecorder>>
SimulatorWebInspector::inspectionOnStrand(ControlWebPage page, CallContext context) {
    const auto self = shared_from_this();
    const std::string key = page.id;
    if (const auto found = inspections_.find(key); found != inspections_.end()) {
        touch(key);
        co_return found->second.recorder;
    }
    const auto parts = simWebInspectionDetail::split(key);
    if (!parts) {
        throw ControlError::notFound(std::string(pageIDText));
    }
    // Only pages already in listings_ can be opened. Nothing here connects or asks for a listing,
    // so pages or resolve has to come first.
    const auto listing = listings_.find(parts->first);
    if (listing == listings_.end()) {
        throw ControlError::notFound(std::string(pageIDText));
    }
    const auto entry =
        std::find_if(listing->second.begin(), listing->second.end(),
                     [&](const WebInspectorListing& item) { return item.page == parts->second; });
    if (entry == listing->second.end()) {
        throw ControlError::notFound(std::string(pageIDText));
    }
    // Another client's connection on the page means it is taken; our own connection ID does not
    // count as busy.
    if (entry->connection && *entry->connection != connectionID_) {
        throw ControlError::busy(std::string(busyText));
    }
    Inspection created{.app = parts->first,
                       .page = parts->second,
                       .sender = UUID::random().upperText(),
                       .recorder = std::make_shared<WebPageRecorder>(executor_)};
    // The address is built before created is moved away. The inspection is stored before the send,
    // because the page's first messages can arrive while the send is suspended and are matched
    // against inspections_.
    auto setup = address(created);
    inspections_.emplace(key, std::move(created));
    touch(key);

    setup.emplace_back("WIRAutomaticallyPause", PropertyList::boolean(false));
    try {
        co_await send("_rpc_forwardSocketSetup:", std::move(setup));
    } catch (...) {
        // Not inspected after all: the next read opens the page afresh instead of finding an
        // inspection the page never heard of.
        inspections_.erase(key);
        // A failed send may already have cleared both containers through dropped; removing by key
        // then does nothing.
        recency_.remove(key);
        throw;
    }

    // Looks the page up afresh each time: the entry can be erased during a wait, which would leave
    // a kept iterator dangling.
    const auto hasTarget = [&] {
        const auto found = inspections_.find(key);
        return found != inspections_.end() && found->second.target;
    };
    co_await poll(hasTarget, simWebInspectionDetail::targetWait, context);
    // When a target did arrive, adopt has already seen to the console. If the inspection itself is
    // gone, enableConsole returns without sending.
    if (!hasTarget()) {
        co_await enableConsole(key);
    }
    // An inspection that vanished ends the wait too, since no answer can be recorded for it any
    // more.
    co_await poll(
        [&] {
            const auto found = inspections_.find(key);
            return found == inspections_.end() || found->second.awaiting.empty();
        },
        simWebInspectionDetail::answerWait, std::move(context));
    // Ends the least recently used inspections. endInspection takes its id by value, as it removes
    // that very string from recency_, and does so before it suspends, so each round shortens the
    // list.
    while (recency_.size() > inspectionLimit) {
        co_await endInspection(recency_.front());
    }
    // The link may have dropped during the waits above, taking the inspection with it.
    const auto found = inspections_.find(key);
    if (found == inspections_.end()) {
        throw ControlError::unavailable(std::string(vanishedText));
    }
    co_return found->second.recorder;
}

asio::awaitable<void> SimulatorWebInspector::enableConsole(std::string pageID) {
    const auto found = inspections_.find(pageID);
    if (found == inspections_.end()) {
        co_return;
    }
    // The counter is shared by all pages, so ids do not repeat between them. The id is stored
    // before the send, or a quick answer would find nothing to clear.
    const std::int64_t id = ++nextCommand_;
    found->second.awaiting.insert(id);
    // Lets adopt see that this target has been dealt with and skip a second command.
    found->second.enabledTarget = found->second.target;
    auto argument = address(found->second);
    argument.emplace_back("WIRSocketDataKey", PropertyList::data(WebInspectorWire::command(
                                                  id, "Console.enable", found->second.target)));
    co_await send("_rpc_forwardSocketData:", std::move(argument));
}

asio::awaitable<void> SimulatorWebInspector::endInspection(std::string pageID) {
    recency_.remove(pageID);
    const auto found = inspections_.find(pageID);
    if (found == inspections_.end()) {
        co_return;
    }
    // The address is copied out before the erase, and the erase comes before the send, so data
    // arriving meanwhile no longer reaches this inspection.
    auto argument = address(found->second);
    inspections_.erase(found);
    try {
        co_await send("_rpc_forwardDidClose:", std::move(argument));
    } catch (...) {
        // The daemon forgets a page whose client went away.
    }
}

asio::awaitable<void> SimulatorWebInspector::ingestPageData(std::string payload, std::string pageID) {
    std::optional<JSONValue> message;
    try {
        message = JSONValue::parse(payload);
    } catch (...) {
        co_return;
    }
    const std::string* method = simWebInspectionDetail::stringAt(*message, {"method"});
    const std::string none;
    // A message without a method, such as an answer with only an id, falls through to the last
    // branch.
    const std::string& name = method ? *method : none;
    if (name == "Target.targetCreated") {
        const std::string* target =
            simWebInspectionDetail::stringAt(*message, {"params", "targetInfo", "targetId"});
        if (!target) {
            co_return;
        }
        if (const auto found = inspections_.find(pageID); found != inspections_.end()) {
            found->second.usesTargets = true;
        }
        const JSONValue* info = (*(*message)["params"])["targetInfo"];
        const JSONValue* provisional = info ? (*info)["isProvisional"] : nullptr;
        // A provisional target is left alone until Target.didCommitProvisionalTarget names it. A
        // missing flag counts as not provisional.
        if (!(provisional && provisional->asBool() == true)) {
            co_await adopt(*target, pageID);
        }
    } else if (name == "Target.didCommitProvisionalTarget") {
        if (const std::string* target =
                simWebInspectionDetail::stringAt(*message, {"params", "newTargetId"})) {
            co_await adopt(*target, pageID);
        }
    } else if (name == "Target.targetDestroyed") {
        const std::string* target = simWebInspectionDetail::stringAt(*message, {"params", "targetId"});
        if (const auto found = inspections_.find(pageID); found != inspections_.end()) {
            const std::optional<std::string> destroyed = target ? std::optional(*target) : std::nullopt;
            // Only the current target is cleared. If "b" was adopted and "a" is destroyed
            // afterwards, "b" stays.
            if (destroyed == found->second.target) {
                found->second.target.reset();
            }
        }
    } else if (name == "Target.dispatchMessageFromTarget") {
        if (const std::string* inner = simWebInspectionDetail::stringAt(*message, {"params", "message"})) {
            std::optional<JSONValue> parsed;
            try {
                // The inner message is JSON held in a string, so it needs a parse of its own.
                parsed = JSONValue::parse(*inner);
            } catch (...) {
                co_return;
            }
            co_await ingestPageMessage(std::move(*parsed), pageID);
        }
    } else {
        co_await ingestPageMessage(std::move(*message), pageID);
    }
}

asio::awaitable<void> SimulatorWebInspector::adopt(std::string target, std::string pageID) {
    const auto found = inspections_.find(pageID);
    if (found != inspections_.end()) {
        found->second.target = target;
        // A console first enabled without a target has no enabledTarget, so the first real target
        // still gets its own command.
        if (found->second.enabledTarget == target) {
            co_return;
        }
    }
    try {
        // This runs within the reader's loop, where an escaping error would end the loop and drop
        // the link.
        co_await enableConsole(pageID);
    } catch (...) {
        // The console is switched on again at the next target or read.
    }
}

asio::awaitable<void> SimulatorWebInspector::ingestPageMessage(JSONValue message, std::string pageID) {
    auto found = inspections_.find(pageID);
    // An answer clears its id whether it reports a result or an error, and inspectionOnStrand
    // waits for that set to become empty.
    if (const JSONValue* id = message["id"]; id && id->asInt() && found != inspections_.end()) {
        found->second.awaiting.erase(*id->asInt());
    }
    const std::string* method = simWebInspectionDetail::stringAt(message, {"method"});
    if (!method || *method != "Console.messageAdded") {
        co_return;
    }
    const JSONValue* params = message["params"];
    const JSONValue* console = params ? (*params)["message"] : nullptr;
    auto entry = console ? WebInspectorWire::console(*console) : std::nullopt;
    if (!entry || found == inspections_.end()) {
        co_return;
    }
    // Holding the recorder itself keeps it alive if the inspection ends while the line is being
    // appended.
    auto recorder = found->second.recorder;
    co_await recorder->appendConsole(std::move(*entry));
}

} // namespace obrisk
