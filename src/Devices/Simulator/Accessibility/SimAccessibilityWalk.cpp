// The tree walk: one request per element for all its attributes, all children of an element asked
// at once as soon as its answer arrives, and a single deadline for the whole subtree. Answers a
// service gives at once are taken in the order they were asked, as its answers through the strand
// would come, so the readings stand in the same order either way.

#include "Devices/Simulator/Accessibility/SimAccessibility.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityImpl.h"
#include "Runtime/Await.h"

#include <boost/asio/post.hpp>

#include <cmath>
#include <deque>
#include <variant>

namespace obrisk {

namespace {

using SimAXWalkOutcome = std::variant<std::vector<SimAX::Reading>, ControlError>;

// A list made only of element handles; anything else counts as no list.
const SimAXList* simAXWalkHandles(const SimAXValue* value) {
    if (!value || !value->list()) {
        return nullptr;
    }
    for (const SimAXValue& entry : *value->list()) {
        if (!entry.element() || !*entry.element()) {
            return nullptr;
        }
    }
    return value->list();
}

// Takes the texts out of `values`, which the walk owns and reads once.
void simAXWalkRead(SimAX::Reading& reading, SimAXDictionary& values) {
    if (const SimAXValue* frame = SimAX::attributeValue(values, 21); frame && frame->rect()) {
        const SimAXRect& rect = *frame->rect();
        // A frame that is not finite has no place on the screen (nor on the worker's line).
        if (std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
            std::isfinite(rect.height)) {
            reading.frame = rect;
        }
    }
    std::optional<std::string> description = SimAX::takeText(SimAX::attributeValue(values, 42));
    reading.label = SimAX::takeText(SimAX::attributeValue(values, 33));
    if (!reading.label) {
        reading.label = description;
    }
    reading.value = SimAX::takeText(SimAX::attributeValue(values, 53));
    if (description && reading.value == description) {
        reading.value.reset();
    }
    reading.identifier = SimAX::takeText(SimAX::attributeValue(values, 25));
    reading.className = SimAX::takeText(SimAX::attributeValue(values, 7));
    if (const SimAXValue* enabled = SimAX::attributeValue(values, 27); enabled && enabled->number()) {
        reading.enabled = enabled->number()->boolValue();
    }
    if (const SimAXValue* focused = SimAX::attributeValue(values, 28); focused && focused->number()) {
        reading.focused = focused->number()->boolValue();
    }
    if (const SimAXValue* automation = SimAX::attributeValue(values, 61);
        automation && automation->number()) {
        reading.automation = automation->number()->signedValue;
    }
    if (const SimAXValue* traits = SimAX::attributeValue(values, 77); traits && traits->number()) {
        reading.traits = traits->number()->unsignedValue;
    }
}

} // namespace

struct SimAccessibility::Walk {
    struct Answered {
        std::size_t index = 0;
        SimAXHandle element;
        bool second = false;
        std::optional<SimAXResponse> response;
    };

    std::vector<SimAX::Reading> readings;
    // The attribute request of every element, built once: only the element changes from one to the
    // next, and a service that answers at once reads it where it stands.
    SimAXRequest batchRequest =
        request(5, nullptr, 0, SimAXParameters{{"attributes", SimAXValue(SimAX::batch())}});
    std::int64_t pending = 0;
    bool finished = false;
    // Answers given at once and not taken yet, oldest first.
    std::deque<Answered> answeredAtOnce;
    Clock::TimePoint deadline;
    Resolver<SimAXWalkOutcome> resume;
    std::stop_source timerStop;

    void timeUp() {
        if (finished) {
            return;
        }
        simAXLogger().error("Simulator AX timeout stage=tree requestType=5 attribute=0");
        finish(ControlError::timedOut("The UI tree took too long to read."));
    }

    void finish(SimAXWalkOutcome outcome) {
        finished = true;
        timerStop.request_stop();
        auto resumeOnce = std::move(resume);
        resumeOnce(std::move(outcome));
    }
};

boost::asio::awaitable<std::vector<SimAX::Reading>> SimAccessibility::readings(SimAXHandle element,
                                                                               Clock::Duration within) {
    const Clock::TimePoint deadline = clock_.now() + within;
    auto self = shared_from_this();
    auto start = [self, element = std::move(element), deadline](Resolver<SimAXWalkOutcome> resolve) mutable {
        boost::asio::post(self->impl_->strand, [self, element = std::move(element), deadline,
                                                resolve = std::move(resolve)]() mutable {
            auto walk = std::make_shared<Walk>();
            walk->resume = std::move(resolve);
            walk->deadline = deadline;
            walk->readings.reserve(self->impl_->lastWalkReadings);
            auto timeUp = [self, walk](bool elapsed) {
                if (!elapsed) {
                    return;
                }
                boost::asio::post(self->impl_->strand, [walk] { walk->timeUp(); });
            };
            self->clock_.sleepAsync(deadline - self->clock_.now(), walk->timerStop.get_token(),
                                    std::move(timeUp));
            self->visit(element, walk);
            self->drain(walk);
        });
    };
    SimAXWalkOutcome outcome = co_await awaitCallback<SimAXWalkOutcome>(std::move(start));
    if (auto* error = std::get_if<ControlError>(&outcome)) {
        throw *error;
    }
    co_return std::move(std::get<std::vector<SimAX::Reading>>(outcome));
}

std::size_t SimAccessibility::visit(const SimAXHandle& element, const std::shared_ptr<Walk>& walk) {
    std::size_t index = walk->readings.size();
    walk->readings.emplace_back();
    walk->batchRequest.translation = element;
    ask(walk, index, element, walk->batchRequest, false);
    walk->batchRequest.translation = nullptr;
    return index;
}

void SimAccessibility::ask(const std::shared_ptr<Walk>& walk, std::size_t index, const SimAXHandle& element,
                           const SimAXRequest& asking, bool second) {
    ++walk->pending;
    std::optional<SimAXResponse> response;
    if (channel_->answerAtOnce(asking, response)) {
        walk->answeredAtOnce.push_back({index, element, second, std::move(response)});
        return;
    }
    auto self = shared_from_this();
    dispatch(SimAXRequest(asking),
             [self, walk, index, element, second](std::optional<SimAXResponse> response) {
                 if (second) {
                     self->secondChildrenAnswered(walk, index, std::move(response));
                 } else {
                     self->answered(walk, index, element, std::move(response));
                 }
                 self->drain(walk);
             });
}

void SimAccessibility::drain(const std::shared_ptr<Walk>& walk) {
    while (!walk->answeredAtOnce.empty()) {
        // The timer cannot fire on the strand while this runs, so the deadline is looked at here.
        if (!walk->finished && clock_.now() >= walk->deadline) {
            walk->timeUp();
        }
        Walk::Answered next = std::move(walk->answeredAtOnce.front());
        walk->answeredAtOnce.pop_front();
        if (next.second) {
            secondChildrenAnswered(walk, next.index, std::move(next.response));
        } else {
            answered(walk, next.index, next.element, std::move(next.response));
        }
    }
}

std::vector<std::int64_t> SimAccessibility::visitChildren(const std::shared_ptr<Walk>& walk,
                                                          const SimAXList& children, bool wholeOrNone) {
    // Neither list goes past the reading limit, which is what the app accepts from its worker. The
    // ordinary list is read whole or not at all: an element whose children would not all fit keeps
    // none, so no element shows some of its children as if they were all. The second list is read
    // as far as the limit allows.
    std::size_t room = walk->readings.size() < maxReadings ? maxReadings - walk->readings.size() : 0;
    if (wholeOrNone && children.size() > room) {
        return {};
    }
    std::size_t count = std::min(children.size(), room);
    std::vector<std::int64_t> indices;
    indices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        indices.push_back(static_cast<std::int64_t>(visit(*children[i].element(), walk)));
    }
    return indices;
}

void SimAccessibility::answered(const std::shared_ptr<Walk>& walk, std::size_t index,
                                const SimAXHandle& element, std::optional<SimAXResponse> response) {
    if (walk->finished) {
        --walk->pending;
        return;
    }
    SimAXDictionary* values = response && response->resultData
                                  ? std::get_if<SimAXDictionary>(&response->resultData->storage())
                                  : nullptr;
    if (values) {
        // The reading is still blank: its one batch answer fills it where it stands (visiting the
        // children below may move the list, so it is looked up again there).
        simAXWalkRead(walk->readings[index], *values);
        const SimAXList* children = simAXWalkHandles(SimAX::attributeValue(*values, 8));
        if (children && !children->empty()) {
            std::vector<std::int64_t> indices = visitChildren(walk, *children, true);
            walk->readings[index].children = std::move(indices);
        } else {
            const SimAXValue* hasSecond = SimAX::attributeValue(*values, 29);
            if (hasSecond && hasSecond->number() && hasSecond->number()->boolValue()) {
                ask(walk, index, element, request(2, element, 58, std::nullopt), true);
            }
        }
    }
    settle(walk);
}

void SimAccessibility::secondChildrenAnswered(const std::shared_ptr<Walk>& walk, std::size_t index,
                                              std::optional<SimAXResponse> response) {
    if (!walk->finished && response && response->resultData) {
        if (const SimAXList* children = simAXWalkHandles(&*response->resultData)) {
            walk->readings[index].children = visitChildren(walk, *children, false);
        }
    }
    settle(walk);
}

void SimAccessibility::settle(const std::shared_ptr<Walk>& walk) {
    --walk->pending;
    if (walk->pending == 0 && !walk->finished) {
        impl_->lastWalkReadings = walk->readings.size();
        walk->finish(std::move(walk->readings));
    }
}

} // namespace obrisk
