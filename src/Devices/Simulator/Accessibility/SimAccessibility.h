#pragma once

// The accessibility reader of one simulator: asks the simulator's accessibility service which app
// is in front, for single attributes and for whole element subtrees, each exchange bounded by a
// deadline after which a late answer is dropped.
//
//   auto reader = std::make_shared<SimAccessibility>(channel, executor, clock);  // throws unsupported
//   SimAXHandle app = co_await reader->frontmost(5s, SimAccessibility::FrontmostContext::direct);
//   std::vector<SimAX::Reading> list = co_await reader->readings(app, 8s);
//
// Every answer of the service arrives on the reader's strand; a walk keeps its state there. Several
// operations may run at once. Hold the reader in a shared_ptr: late answers may still reach it.
// Time-outs are logged at error level in the category "simulator-ax".

#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Platform/Simulator/SimAccessibilityService.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace obrisk {

class SimAccessibility : public std::enable_shared_from_this<SimAccessibility> {
public:
    enum class FrontmostContext : std::uint8_t { direct, readiness };
    enum class RequestStage : std::uint8_t {
        readinessFrontmost,
        directFrontmost,
        enable,
        attribute,
        application
    };

    static constexpr Clock::Duration attributeLimit = std::chrono::seconds(5);

    // Throws ControlError unsupported "This Xcode has no simulator accessibility channel." when there
    // is no channel to the simulator's service.
    SimAccessibility(std::shared_ptr<SimAccessibilityChannel> channel, const Executor& executor,
                     Clock& clock = Clock::live());
    ~SimAccessibility();
    SimAccessibility(const SimAccessibility&) = delete;
    SimAccessibility& operator=(const SimAccessibility&) = delete;

    // The application in front. Fails unavailable "The simulator has no app in front yet." when the
    // answer names none, timedOut when there is no answer in time.
    boost::asio::awaitable<SimAXHandle> frontmost(Clock::Duration within, FrontmostContext context);
    // The application with this pid; null when there is none. Bounded by attributeLimit.
    boost::asio::awaitable<SimAXHandle> application(std::int32_t pid);
    // The raw value, absent when the element has none. Bounded by attributeLimit.
    boost::asio::awaitable<std::optional<SimAXValue>> attribute(std::int64_t number, SimAXHandle element);
    boost::asio::awaitable<void> enableAppAccessibility(Clock::Duration within);
    // The whole subtree under `element`, element first; one deadline for the walk. Fails timedOut
    // "The UI tree took too long to read." when it does not end in time.
    boost::asio::awaitable<std::vector<SimAX::Reading>> readings(SimAXHandle element, Clock::Duration within);
    // The application in front, turning on app accessibility once and polling while the service
    // says nothing is in front, within one budget.
    boost::asio::awaitable<SimAXHandle> frontmostWaking(Clock::Duration within, CallContext context = {});

    // Building blocks of the operations above.
    static SimAXRequest request(std::int64_t type, SimAXHandle translation, std::int64_t attribute,
                                std::optional<SimAXParameters> parameters);
    // Sends `request`; `reply` runs on the strand with the answer (absent when the service gave none).
    void dispatch(SimAXRequest request, SimAXCompletion reply);
    // Sends `request` and waits at most `within` (a negative duration counts as none).
    boost::asio::awaitable<std::optional<SimAXResponse>> ask(SimAXRequest request, RequestStage stage,
                                                             Clock::Duration within);

    static std::string_view stageLabel(RequestStage stage) noexcept;
    // The most readings a walk gathers through child lists.
    static constexpr std::size_t maxReadings = 4000;

    Clock& clock() const noexcept { return clock_; }

private:
    struct Impl;
    struct Walk;
    // Appends a blank reading for `element`, asks for its attributes and gives the reading's index.
    std::size_t visit(const SimAXHandle& element, const std::shared_ptr<Walk>& walk);
    // Asks `asking` about the element of the reading at `index`: its attributes, or (`second`) its
    // second child list. An answer the service gives at once waits for drain(); any other is sent
    // as a copy of `asking`.
    void ask(const std::shared_ptr<Walk>& walk, std::size_t index, const SimAXHandle& element,
             const SimAXRequest& asking, bool second);
    // Takes the answers the service gave at once, in the order they were asked, and those their
    // children's requests get, until none is left.
    void drain(const std::shared_ptr<Walk>& walk);
    void answered(const std::shared_ptr<Walk>& walk, std::size_t index, const SimAXHandle& element,
                  std::optional<SimAXResponse> response);
    void secondChildrenAnswered(const std::shared_ptr<Walk>& walk, std::size_t index,
                                std::optional<SimAXResponse> response);
    // Visits as many of `children` as the reading limit leaves room for.
    std::vector<std::int64_t> visitChildren(const std::shared_ptr<Walk>& walk, const SimAXList& children,
                                            bool wholeOrNone);
    // One answer fewer outstanding; the walk ends when none is left.
    void settle(const std::shared_ptr<Walk>& walk);

    std::shared_ptr<SimAccessibilityChannel> channel_;
    Clock& clock_;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
