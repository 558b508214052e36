#include "Devices/Simulator/Accessibility/SimAccessibility.h"

#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityImpl.h"
#include "Runtime/Await.h"
#include "Runtime/Log.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <variant>

namespace obrisk {

namespace {

const char* const simAXNoChannel = "This Xcode has no simulator accessibility channel.";
const char* const simAXServiceSilent = "The simulator's accessibility service didn't answer.";
const char* const simAXNoFrontApp = "The simulator has no app in front yet.";

// A fresh random UUID in its standard upper-case text form.
std::string simAXBridgeToken() {
    std::string token = newControlUUID();
    std::transform(token.begin(), token.end(), token.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return token;
}

} // namespace

const Logger& simAXLogger() {
    static const Logger logger("simulator-ax");
    return logger;
}

SimAccessibility::SimAccessibility(std::shared_ptr<SimAccessibilityChannel> channel, const Executor& executor,
                                   Clock& clock)
    : channel_(std::move(channel)), clock_(clock), impl_(std::make_unique<Impl>(executor)) {
    if (!channel_) {
        throw ControlError::unsupported(simAXNoChannel);
    }
}

SimAccessibility::~SimAccessibility() = default;

std::string_view SimAccessibility::stageLabel(RequestStage stage) noexcept {
    switch (stage) {
    case RequestStage::readinessFrontmost:
        return "readiness-frontmost";
    case RequestStage::directFrontmost:
        return "direct-frontmost";
    case RequestStage::enable:
        return "enable";
    case RequestStage::attribute:
        return "attribute";
    case RequestStage::application:
        return "application";
    }
    return "unknown";
}

SimAXRequest SimAccessibility::request(std::int64_t type, SimAXHandle translation, std::int64_t attribute,
                                       std::optional<SimAXParameters> parameters) {
    SimAXRequest out;
    out.requestType = type;
    out.attributeType = attribute;
    if (translation) {
        out.translation = std::move(translation);
    } else if (type == 4) {
        // Asking for the front application needs a new handle whose bridge token is fresh.
        auto fresh = std::make_shared<SimAXElement>();
        fresh->bridgeDelegateToken = simAXBridgeToken();
        out.translation = std::move(fresh);
    }
    out.parameters = std::move(parameters);
    out.clientType = 2;
    return out;
}

void SimAccessibility::dispatch(SimAXRequest request, SimAXCompletion reply) {
    Strand strand = impl_->strand;
    SimAXQueue queue = [strand](std::function<void()> job) { boost::asio::post(strand, std::move(job)); };
    channel_->sendAccessibilityRequestAsync(std::move(request), std::move(queue), std::move(reply));
}

boost::asio::awaitable<std::optional<SimAXResponse>>
SimAccessibility::ask(SimAXRequest request, RequestStage stage, Clock::Duration within) {
    using Outcome = std::variant<std::optional<SimAXResponse>, ControlError>;
    const std::int64_t type = request.requestType;
    const std::int64_t attribute = request.attributeType;
    const Clock::TimePoint deadline = clock_.now() + std::max(within, Clock::Duration::zero());

    struct Race {
        std::atomic<bool> fired{false};
        std::stop_source timerStop;
        Resolver<Outcome> resume;
        bool fire() { return !fired.exchange(true); }
    };
    auto self = shared_from_this();
    auto start = [self, request = std::move(request), stage, type, attribute,
                  deadline](Resolver<Outcome> resolve) mutable {
        auto race = std::make_shared<Race>();
        race->resume = std::move(resolve);
        auto timeout = [race, stage, type, attribute] {
            if (!race->fire()) {
                return;
            }
            simAXLogger().error("Simulator AX timeout stage={} requestType={} attribute={}",
                                stageLabel(stage), type, attribute);
            race->resume(ControlError::timedOut(simAXServiceSilent));
        };
        Clock& clock = self->clock_;
        boost::asio::post(
            self->impl_->strand, [self, race, timeout, deadline, request = std::move(request)]() mutable {
                if (self->clock_.now() >= deadline) {
                    timeout();
                    return;
                }
                self->dispatch(std::move(request),
                               [self, race, timeout, deadline](std::optional<SimAXResponse> response) {
                                   if (self->clock_.now() >= deadline) {
                                       timeout();
                                       return;
                                   }
                                   if (race->fire()) {
                                       race->timerStop.request_stop();
                                       race->resume(std::move(response));
                                   }
                               });
            });
        clock.sleepAsync(deadline - clock.now(), race->timerStop.get_token(), [timeout](bool elapsed) {
            if (elapsed) {
                timeout();
            }
        });
    };
    Outcome outcome = co_await awaitCallback<Outcome>(std::move(start));
    if (auto* error = std::get_if<ControlError>(&outcome)) {
        throw *error;
    }
    co_return std::move(std::get<std::optional<SimAXResponse>>(outcome));
}

boost::asio::awaitable<SimAXHandle> SimAccessibility::frontmost(Clock::Duration within,
                                                                FrontmostContext context) {
    SimAXParameters parameters{{"displayId", SimAXValue(SimAXNumber::integer(0))}};
    SimAXRequest asking = request(4, nullptr, 0, std::move(parameters));
    RequestStage stage = context == FrontmostContext::readiness ? RequestStage::readinessFrontmost
                                                                : RequestStage::directFrontmost;
    std::optional<SimAXResponse> response = co_await ask(std::move(asking), stage, within);
    if (response && response->translationResponse) {
        if (const SimAXHandle* element = response->translationResponse->element(); element && *element) {
            co_return *element;
        }
    }
    throw ControlError::unavailable(simAXNoFrontApp);
}

boost::asio::awaitable<SimAXHandle> SimAccessibility::application(std::int32_t pid) {
    SimAXParameters parameters{{"pid", SimAXValue(SimAXNumber::integer(pid))}};
    SimAXRequest asking = request(1, nullptr, 0, std::move(parameters));
    std::optional<SimAXResponse> response =
        co_await ask(std::move(asking), RequestStage::application, attributeLimit);
    if (response && response->translationResponse) {
        if (const SimAXHandle* element = response->translationResponse->element(); element && *element) {
            co_return *element;
        }
    }
    co_return nullptr;
}

boost::asio::awaitable<std::optional<SimAXValue>> SimAccessibility::attribute(std::int64_t number,
                                                                              SimAXHandle element) {
    SimAXRequest asking = request(2, std::move(element), number, std::nullopt);
    std::optional<SimAXResponse> response =
        co_await ask(std::move(asking), RequestStage::attribute, attributeLimit);
    if (!response) {
        co_return std::nullopt;
    }
    co_return std::move(response->resultData);
}

boost::asio::awaitable<void> SimAccessibility::enableAppAccessibility(Clock::Duration within) {
    SimAXRequest asking = request(11, nullptr, 0, std::nullopt);
    co_await ask(std::move(asking), RequestStage::enable, within);
}

} // namespace obrisk
