/*
 * Takes a ticket from the shared audit state, then carries it through a task on the main executor
 * until the state is told of a failure or a result under that same ticket. A missing tree ends the
 * audit, while a missing picture only narrows it. The rules and the reading order run last, in an
 * offloaded job that owns its inputs.
 */
#include "App/Studio/AuditRunner.h"

#include "App/Studio/Overlay/ReadingOrder.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/MainTask.h"
#include "Runtime/Offload.h"

namespace obrisk {

AuditRunner::AuditRunner(studio::AuditState& state, Sources sources,
                         std::shared_ptr<const studio::AccessibilityAuditing> auditor)
    : state_(state), sources_(std::move(sources)), auditor_(std::move(auditor)) { }

MainTask AuditRunner::run(const Executor& main) {
    auto ticket = state_.begin();
    if (!ticket) {
        return {};
    }
    studio::AuditState::Ticket started = *ticket;
    return MainTask::start(
        main, [this, started](std::stop_token) { return audit(started); }, "studio-audit");
}

boost::asio::awaitable<void> AuditRunner::audit(studio::AuditState::Ticket ticket) {
    std::optional<ControlNode> tree;
    // The exception is kept so that a source that throws and a source with no tree meet in one
    // check below, which picks the text to show.
    std::exception_ptr failure;
    try {
        auto reading = sources_.tree();
        if (reading) {
            tree = co_await std::move(*reading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!tree) {
        state_.fail(ticket, failure ? oneLine(errorText(failure)) : std::string(noTreeText));
        co_return;
    }

    try {
        Results results = co_await judge(std::move(*tree));
        state_.finish(ticket, std::move(results.findings), std::move(results.stops));
    } catch (...) {
        // Nothing past the tree is expected to fail; if it does, the audit still ends.
        state_.fail(ticket, oneLine(errorText(std::current_exception())));
    }
}

boost::asio::awaitable<AuditRunner::Results> AuditRunner::judge(ControlNode tree) {
    std::optional<RasterImage> picture;
    try {
        auto taking = sources_.still();
        picture = co_await std::move(taking);
    } catch (...) {
        // Without a picture the rules still judge labels and targets.
    }
    // An invalid picture is dropped here so that its sides never reach the metrics and the rules
    // get a null image instead.
    if (picture && !picture->isValid()) {
        picture.reset();
    }
    // The size comes from the picture first, then from the located screen, and stays at 1080 by
    // 2400 when neither is there. The screenSize source may be left unset.
    double width = fallbackWidth;
    double height = fallbackHeight;
    if (picture) {
        width = picture->width;
        height = picture->height;
    } else if (auto size = sources_.screenSize ? sources_.screenSize() : std::nullopt) {
        width = size->first;
        height = size->second;
    }
    auto measuring = sources_.metrics(width, height);
    studio::ScreenMetrics metrics = co_await std::move(measuring);
    ControlDeviceKind kind = sources_.kind();
    ControlPlatform platform = kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone
                                   ? ControlPlatform::android
                                   : ControlPlatform::iOS;

    // The rules read copies only: the job may outlive this frame.
    auto auditor = auditor_;
    // A std::function must be copyable, so tree and picture sit behind one shared pointer. It also
    // keeps alive the image whose address the job hands to the rules.
    auto shared = std::make_shared<const std::pair<ControlNode, std::optional<RasterImage>>>(
        std::move(tree), std::move(picture));
    std::function<Results()> job = [auditor, shared, metrics, platform] {
        const auto& [root, image] = *shared;
        return Results{auditor->audit(root, metrics, image ? &*image : nullptr),
                       studio::ReadingOrder::stops(root, platform)};
    };
    co_return co_await offload(std::move(job), "studio-audit");
}

} // namespace obrisk
