#include "Devices/Simulator/Accessibility/SimAccessibilityModelService.h"

#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Runtime/SerialQueue.h"

#include <utility>

namespace obrisk {

namespace {

SimAXList simAXModelHandles(const std::vector<std::shared_ptr<const SimAXModelElement>>& elements) {
    SimAXList list;
    list.reserve(elements.size());
    for (const auto& element : elements) {
        list.emplace_back(SimAccessibilityModelService::handle(element));
    }
    return list;
}

// The value of one attribute of `element`, the child lists included.
std::optional<SimAXValue> simAXModelValue(const SimAXModelElement& element, std::int64_t number) {
    if (number == 8) {
        return SimAXValue(simAXModelHandles(element.children));
    }
    if (number == 58) {
        return SimAXValue(simAXModelHandles(element.secondChildren));
    }
    if (const SimAXValue* value = SimAX::attributeValue(element.attributes, number)) {
        return *value;
    }
    if (number == 29) {
        return SimAXValue(SimAXNumber::boolean(!element.secondChildren.empty()));
    }
    return std::nullopt;
}

const SimAXModelElement* simAXModelTarget(const SimAXRequest& request) {
    if (!request.translation || !request.translation->target) {
        return nullptr;
    }
    return static_cast<const SimAXModelElement*>(request.translation->target.get());
}

} // namespace

namespace {

// A target that names `element` and owns nothing: the handle that carries it shares the element's
// ownership instead.
std::shared_ptr<const void> simAXModelSelf(const SimAXModelElement* element) {
    return std::shared_ptr<const void>(std::shared_ptr<const void>(), element);
}

} // namespace

SimAXModelElement::SimAXModelElement() : handle_{{}, simAXModelSelf(this)} { }

SimAXModelElement::SimAXModelElement(const SimAXModelElement& other)
    : attributes(other.attributes), children(other.children), secondChildren(other.secondChildren),
      handle_{{}, simAXModelSelf(this)} { }

SimAXModelElement::SimAXModelElement(SimAXModelElement&& other) noexcept
    : attributes(std::move(other.attributes)), children(std::move(other.children)),
      secondChildren(std::move(other.secondChildren)), handle_{{}, simAXModelSelf(this)} { }

SimAXModelElement& SimAXModelElement::operator=(const SimAXModelElement& other) {
    attributes = other.attributes;
    children = other.children;
    secondChildren = other.secondChildren;
    return *this;
}

SimAXModelElement& SimAXModelElement::operator=(SimAXModelElement&& other) noexcept {
    attributes = std::move(other.attributes);
    children = std::move(other.children);
    secondChildren = std::move(other.secondChildren);
    return *this;
}

SimAXModelElement::~SimAXModelElement() = default;

SimAXModelElement SimAXModelElement::described(Description description) {
    SimAXModelElement element;
    auto& out = element.attributes;
    out.reserve(6 + description.bundleIdentifier.has_value() + description.className.has_value() +
                description.identifier.has_value() + description.label.has_value() +
                description.value.has_value());
    auto putText = [&out](std::int64_t number, std::optional<std::string>& text) {
        if (text) {
            out.emplace_back(number, SimAXValue(std::move(*text)));
        }
    };
    putText(6, description.bundleIdentifier);
    putText(7, description.className);
    out.emplace_back(21, SimAXValue(description.frame));
    putText(25, description.identifier);
    out.emplace_back(27, SimAXValue(SimAXNumber::boolean(description.enabled)));
    out.emplace_back(28, SimAXValue(SimAXNumber::boolean(description.focused)));
    putText(33, description.label);
    putText(53, description.value);
    out.emplace_back(61, SimAXValue(SimAXNumber::integer(description.automation)));
    out.emplace_back(77, SimAXValue(SimAXNumber::unsignedInteger(description.traits)));
    return element;
}

SimAccessibilityModelService::SimAccessibilityModelService(Clock& clock, Source source)
    : clock_(clock), source_(std::move(source)),
      blockingQueue_(source_.blocking ? std::make_unique<SerialQueue>("sim-ax-blocking") : nullptr) { }

SimAccessibilityModelService::Source
SimAccessibilityModelService::Source::of(std::function<SimAXModel()> model) {
    Source source;
    source.frontmost = [model] { return model().frontmost; };
    source.application = [model](std::int32_t pid) -> std::optional<SimAXModelApplication> {
        for (SimAXModelApplication& application : model().applications) {
            if (application.pid == pid) {
                return application;
            }
        }
        return std::nullopt;
    };
    return source;
}

SimAccessibilityModelService::SimAccessibilityModelService(Clock& clock, std::function<SimAXModel()> model)
    : SimAccessibilityModelService(clock, Source::of(std::move(model))) { }

SimAccessibilityModelService::~SimAccessibilityModelService() = default;

SimAXHandle SimAccessibilityModelService::handle(std::shared_ptr<const SimAXModelElement> element) {
    if (!element) {
        return std::make_shared<SimAXElement>(); // names nothing: answered with nothing
    }
    const SimAXElement* self = &element->serviceHandle();
    return SimAXHandle(std::move(element), self);
}

SimAXResponse SimAccessibilityModelService::answer(const SimAXRequest& request) const {
    SimAXResponse response;
    auto applicationResponse = [&response](const std::optional<SimAXModelApplication>& application) {
        if (application && application->root) {
            response.translationResponse = SimAXValue(handle(application->root));
        }
    };
    switch (request.requestType) {
    case 1: {
        const SimAXValue* pid = request.parameter("pid");
        if (pid && pid->number() && source_.application) {
            applicationResponse(source_.application(static_cast<std::int32_t>(pid->number()->signedValue)));
        }
        break;
    }
    case 4:
        if (source_.frontmost) {
            applicationResponse(source_.frontmost());
        }
        break;
    case 11:
        if (source_.enable) {
            source_.enable();
        }
        break;
    case 2:
        if (const SimAXModelElement* element = simAXModelTarget(request)) {
            response.resultData = simAXModelValue(*element, request.attributeType);
        }
        break;
    case 5: {
        const SimAXModelElement* element = simAXModelTarget(request);
        const SimAXValue* wanted = request.parameter("attributes");
        if (!element || !wanted || !wanted->list()) {
            break;
        }
        SimAXDictionary values;
        values.reserve(wanted->list()->size());
        for (const SimAXValue& number : *wanted->list()) {
            if (!number.number()) {
                continue;
            }
            if (auto value = simAXModelValue(*element, number.number()->signedValue)) {
                values.emplace_back(number.number()->signedValue, std::move(*value));
            }
        }
        response.resultData = SimAXValue(std::move(values));
        break;
    }
    default:
        break;
    }
    return response;
}

void SimAccessibilityModelService::count(const SimAXRequest& request) {
    std::lock_guard lock(mutex_);
    ++requestCounts_[request.requestType];
    if (source_.keepsRequests) {
        requests_.push_back(request);
    }
}

bool SimAccessibilityModelService::answerAtOnce(const SimAXRequest& request,
                                                std::optional<SimAXResponse>& response) {
    // The elements a request may name were taken from the source with the application: reading
    // their attributes never waits.
    if ((request.requestType != 2 && request.requestType != 5) || script_.delay) {
        return false;
    }
    count(request);
    response.reset();
    if (!script_.noResponse || !script_.noResponse(request)) {
        response = answer(request);
    }
    return true;
}

void SimAccessibilityModelService::sendAccessibilityRequestAsync(SimAXRequest request,
                                                                 SimAXQueue completionQueue,
                                                                 SimAXCompletion completion) {
    count(request);
    std::optional<Clock::Duration> delay = Clock::Duration::zero();
    if (script_.delay) {
        delay = script_.delay(request);
    }
    if (!delay) {
        return;
    }
    bool bare = script_.noResponse && script_.noResponse(request);
    // Only these ask the source; every other request reads an element already taken from it.
    const bool asksSource = request.requestType == 1 || request.requestType == 4 || request.requestType == 11;
    // The screen is read when the answer is given, as a slow service would.
    std::function<void(bool)> respond = [self = shared_from_this(), request = std::move(request),
                                         completionQueue = std::move(completionQueue),
                                         completion = std::move(completion), bare](bool) mutable {
        std::optional<SimAXResponse> response;
        if (!bare) {
            response = self->answer(request);
        }
        completionQueue([completion = std::move(completion), response = std::move(response)]() mutable {
            completion(std::move(response));
        });
    };
    if (blockingQueue_ && asksSource) {
        // A source that blocks is never asked on the caller's thread; an element's attributes
        // are answered at once (a walk asks for a thousand, each a hop to that thread and back).
        std::function<void(bool)> inner = std::move(respond);
        respond = [self = shared_from_this(), inner](bool elapsed) {
            self->blockingQueue_->post([inner, elapsed] { inner(elapsed); });
        };
    }
    if (*delay <= Clock::Duration::zero()) {
        respond(true);
    } else {
        clock_.sleepAsync(*delay, {}, std::move(respond));
    }
}

std::int64_t SimAccessibilityModelService::requestCount(std::int64_t requestType) const {
    std::lock_guard lock(mutex_);
    auto found = requestCounts_.find(requestType);
    return found == requestCounts_.end() ? 0 : found->second;
}

std::vector<SimAXRequest> SimAccessibilityModelService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace obrisk
