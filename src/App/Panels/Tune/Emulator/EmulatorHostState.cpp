/*
 * Turns the tuned-emulator form into a request for a host plan and keeps the answer for review.
 * Typed numbers stay raw text until prepare() calls requestOptions(), so a bad one shows up as
 * that request's error and not while typing. loadImages() and prepare() are coroutines over the
 * same members: each looks at its stop token after its await, before it writes again, and calls
 * `changed` once a view has something new to draw. A plan ends up in `preview`, which locks the
 * form until the review is cancelled, confirmed or closed.
 */
#include "App/Panels/Tune/Emulator/EmulatorHostState.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/WholeNumberText.h"
#include "App/Shared/ToolError.h"
#include "Runtime/Offload.h"
#include "Runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace obrisk {

namespace {

// The service stays alive in the coroutine's own frame for as long as the plan is being made.
boost::asio::awaitable<EmulatorHostPreview> previewWith(std::shared_ptr<FleetService> service,
                                                        std::string name, EmulatorProfile profile,
                                                        EmulatorHostOptions options,
                                                        std::optional<std::string> image) {
    co_return co_await service->previewTunedAVD(std::move(name), profile, std::move(options),
                                                std::move(image));
}

} // namespace

EmulatorHostState::Services EmulatorHostState::Services::standard(FleetTool& fleet) {
    // Both closures share this one service. When the fleet tool has none, a new one is made and
    // lives as long as a closure or a running plan holds it.
    std::shared_ptr<FleetService> service =
        fleet.services().service ? fleet.services().service : std::make_shared<FleetService>();
    Services services;
    services.images = [service] { return service->androidImages(); };
    services.preview = [service](std::string name, EmulatorProfile profile, EmulatorHostOptions options,
                                 std::optional<std::string> image) {
        return previewWith(service, std::move(name), profile, std::move(options), std::move(image));
    };
    return services;
}

void EmulatorHostState::setProfile(EmulatorProfile chosen) {
    // Choosing the current profile again must not lose the chosen image, so only a real change
    // resets it.
    if (chosen != profile) {
        profile = chosen;
        image.reset();
    }
}

std::vector<std::pair<std::optional<std::string>, std::string>> EmulatorHostState::imageChoices() const {
    // The first entry has no id: it stands for an unset `image`, and the list is never empty.
    std::vector<std::pair<std::optional<std::string>, std::string>> choices{
        {std::nullopt, std::string(automatic)}};
    for (const AndroidImageChoice& choice : compatibleImages(profile, installedImages)) {
        choices.emplace_back(choice.id, choice.name);
    }
    return choices;
}

bool EmulatorHostState::canPreview(bool busy) const {
    // Only the name is checked: one of blanks alone trims to nothing and keeps the button off. A
    // bad number leaves it on and fails in requestOptions().
    return formEnabled(busy) && !text::trimUnicode(name, text::UnicodeSpace::whiteSpace).empty();
}

std::optional<std::int64_t> EmulatorHostState::number(std::string_view text, const NumberField& field) {
    return WholeNumberText::parse(text, field.label, {field.lowest, field.highest});
}

EmulatorHostOptions EmulatorHostState::requestOptions() const {
    EmulatorHostOptions request = options;
    // With "0" typed for RAM and "9" for cores, RAM is parsed first and its range of 1 to 8192
    // gives the error; the cores are not reached.
    request.ramMiB = number(ram, ramField);
    request.heapMiB = number(heap, heapField);
    request.cores = number(cores, coresField);
    // The host plan's directional pad follows the profile when unset; the form means off.
    request.dpad = options.dpad.value_or(false);
    return request;
}

std::vector<std::pair<std::string, std::string>> EmulatorHostState::configRows(const EmulatorHostPlan& plan) {
    // A map already holds its keys in ascending order.
    return {plan.configChanges.begin(), plan.configChanges.end()};
}

std::optional<std::string> EmulatorHostState::omittedKeys(const EmulatorHostPlan& plan) {
    // Keys "a" and "b" with the prefix "c." read as "a, b, c.*".
    std::vector<std::string> omitted(plan.removeKeys.begin(), plan.removeKeys.end());
    for (const std::string& prefix : plan.removePrefixes) {
        omitted.push_back(prefix + "*");
    }
    if (omitted.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(omitted, ", "));
}

std::string EmulatorHostState::launchFlags(const EmulatorHostPlan& plan) {
    return fmt::format("{}", fmt::join(plan.launchArguments, " "));
}

std::string EmulatorHostState::confirmationMessage(const EmulatorHostPreview& reviewed) {
    return "Create " + reviewed.name + " with these settings?";
}

void EmulatorHostState::setExpanded(bool open) {
    expanded = open;
    if (!open) {
        // This also unlocks the form, which formEnabled() keeps off while a plan is held. A
        // request still running is left alone; prepare() looks at `expanded` when its plan
        // arrives.
        preview.reset();
    }
}

void EmulatorHostState::imagesLoaded(std::vector<AndroidImageChoice> images) {
    installedImages = std::move(images);
    // The new list is already in place here. An empty one, as after a failed read, matches nothing
    // and so resets a chosen image too.
    if (image && std::none_of(installedImages.begin(), installedImages.end(),
                              [&](const AndroidImageChoice& choice) { return choice.id == *image; })) {
        image.reset();
    }
}

boost::asio::awaitable<void> EmulatorHostState::loadImages(Services services, std::stop_token stop,
                                                           std::function<void()> changed) {
    std::vector<AndroidImageChoice> images;
    std::function<std::vector<AndroidImageChoice>()> read = services.images;
    try {
        images = co_await offload(std::move(read), "android images");
    } catch (...) {
        // Without a list the picker offers "Automatic" only, and the fleet service picks.
    }
    // The check comes before the first write to the state, because a requested stop can mean that
    // its owner is going away.
    if (stop.stop_requested()) {
        co_return;
    }
    imagesLoaded(std::move(images));
    changed();
}

boost::asio::awaitable<void> EmulatorHostState::prepare(std::function<bool()> busyNow, Services services,
                                                        std::stop_token stop, std::function<void()> changed) {
    // `preparing` is set before the first await, so a second call made while one is waiting
    // returns here.
    if (busyNow() || preparing) {
        co_return;
    }
    error.reset();
    preparing = true;
    changed();

    std::exception_ptr failure;
    std::optional<EmulatorHostPreview> planned;
    // The numbers are parsed inside the try, so a range error takes the same path to `error` as a
    // failure of the service.
    try {
        // The fleet service trims and checks the name itself.
        EmulatorHostOptions request = requestOptions();
        planned = co_await services.preview(name, profile, std::move(request), image);
    } catch (...) {
        // The failure is only kept here, because `error` may not be written until `stop` has been
        // checked.
        failure = std::current_exception();
    }
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        error = ToolError::describe(failure);
    } else if (expanded && !busyNow()) {
        preview = std::move(planned);
    }
    preparing = false;
    changed();
}

} // namespace obrisk
