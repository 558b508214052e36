#pragma once

// An accessibility service answered from a model of the screen: the stand-in of the simulator's
// translation service on Linux, fed from the testbed simulator's element tree, and the scriptable
// service of the reader's tests.
//
//   auto service = std::make_shared<SimAccessibilityModelService>(clock, [&] { return model; });
//   service->script().delay = [](const SimAXRequest& r) -> std::optional<Clock::Duration> {
//       return r.requestType == 4 ? std::nullopt : std::optional(10ms);   // the front app never answers
//   };
//
// Requests for the application in front (type 4) or by pid (type 1) take a fresh reading of the
// screen from the source; the handles they return keep their elements alive, so a walk reads one
// consistent screen. A source that blocks (a daemon round trip) is asked on a thread of the
// service's own, so that sending still returns at once.

#include "Platform/Simulator/SimAccessibilityService.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// One element: its attribute values by number (all but the child lists) and its two child lists.
struct SimAXModelElement {
    SimAXDictionary attributes;
    std::vector<std::shared_ptr<const SimAXModelElement>> children; // the ordinary list
    std::vector<std::shared_ptr<const SimAXModelElement>>
        secondChildren; // asked alone when the first is empty

    SimAXModelElement();
    // A copy is an element of its own: its handle names the copy.
    SimAXModelElement(const SimAXModelElement& other);
    SimAXModelElement(SimAXModelElement&& other) noexcept;
    SimAXModelElement& operator=(const SimAXModelElement& other);
    SimAXModelElement& operator=(SimAXModelElement&& other) noexcept;
    ~SimAXModelElement();

    // What the service hands out for this element: a child list gives one per child, and a walk
    // asks for every list of a screen, so it lives in the element instead of costing an allocation
    // each time. Its target names the element without owning it; whoever holds the handle holds
    // the element (SimAccessibilityModelService::handle).
    const SimAXElement& serviceHandle() const noexcept { return handle_; }

    // The plain facts of an element, written as the attribute numbers the reader asks.
    struct Description {
        std::int64_t automation = 0;
        std::uint64_t traits = 0;
        std::optional<std::string> label{};
        std::optional<std::string> value{};
        std::optional<std::string> identifier{};
        std::optional<std::string> className{};
        SimAXRect frame{};
        bool enabled = true;
        bool focused = false;
        std::optional<std::string> bundleIdentifier{}; // applications only
    };
    static SimAXModelElement described(Description description);

private:
    SimAXElement handle_;
};

struct SimAXModelApplication {
    std::int32_t pid = 0;
    std::shared_ptr<const SimAXModelElement> root;
};

struct SimAXModel {
    std::optional<SimAXModelApplication> frontmost;
    std::vector<SimAXModelApplication> applications; // found by pid
};

class SerialQueue;

class SimAccessibilityModelService final : public SimAccessibilityChannel,
                                           public std::enable_shared_from_this<SimAccessibilityModelService> {
public:
    // Where the screen comes from.
    struct Source {
        std::function<std::optional<SimAXModelApplication>()> frontmost;
        std::function<std::optional<SimAXModelApplication>(std::int32_t pid)> application;
        // Turns on accessibility in the simulator's apps; may be empty.
        std::function<void()> enable;
        // The calls above block: answer on a thread of the service's own.
        bool blocking = false;
        // Keep every request for requests(); a reader of a live screen keeps none (a snapshot
        // asks about a thousand times, and the reader lives as long as its worker).
        bool keepsRequests = true;

        // A screen given whole by `model` at each request: the front application and every
        // application by pid.
        static Source of(std::function<SimAXModel()> model);
    };

    struct Script {
        // How long a request takes before it is answered; none: it is never answered.
        std::function<std::optional<Clock::Duration>(const SimAXRequest&)> delay;
        // Answered without a response object.
        std::function<bool(const SimAXRequest&)> noResponse;
    };

    // Hold it in a shared_ptr: late answers keep it alive until they are given.
    SimAccessibilityModelService(Clock& clock, Source source);
    // A screen given whole by `model` at each request.
    SimAccessibilityModelService(Clock& clock, std::function<SimAXModel()> model);
    ~SimAccessibilityModelService() override;

    void sendAccessibilityRequestAsync(SimAXRequest request, SimAXQueue completionQueue,
                                       SimAXCompletion completion) override;
    // An element's attributes, while no script delays requests.
    bool answerAtOnce(const SimAXRequest& request, std::optional<SimAXResponse>& response) override;

    // Set before requests are sent; read on every request.
    Script& script() { return script_; }

    // Requests of each type received so far.
    std::int64_t requestCount(std::int64_t requestType) const;
    // Every request received so far, in order; none unless the source keeps them.
    std::vector<SimAXRequest> requests() const;

    // The response the source gives `request` (answered at once, with no script).
    SimAXResponse answer(const SimAXRequest& request) const;

    static SimAXHandle handle(std::shared_ptr<const SimAXModelElement> element);

private:
    void count(const SimAXRequest& request);

    Clock& clock_;
    Source source_;
    Script script_;
    std::unique_ptr<SerialQueue> blockingQueue_;
    mutable std::mutex mutex_;
    std::vector<SimAXRequest> requests_;
    std::map<std::int64_t, std::int64_t> requestCounts_;
};

} // namespace obrisk
