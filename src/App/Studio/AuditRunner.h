#pragma once

// Runs the Studio's accessibility audit of the shown screen: reads the element tree, takes a
// picture (an audit without one skips only the contrast rule), works out the screen metrics,
// runs the rules and the reading order off the main thread, and stores the results in an
// AuditState, which drops them when the shown device changed meanwhile.
//
//   AuditRunner runner(state, sources);
//   runner.run(main.executor());   // nothing while an audit runs; results arrive in `state`
//
// Main thread only; the runner outlives its audits (the Studio model keeps it for the whole run).
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Studio/Overlay/AuditState.h"
#include "App/Studio/Overlay/ReadingStop.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "App/Studio/Overlay/StudioAudit.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class AuditRunner {
public:
    static constexpr std::string_view noTreeText = "This device doesn't offer a UI tree yet.";
    // The picture size assumed when neither a picture nor a located screen tells it.
    static constexpr double fallbackWidth = 1080;
    static constexpr double fallbackHeight = 2400;

    struct Sources {
        // The shown device's element tree; nothing when the device has no controller to ask.
        std::function<std::optional<boost::asio::awaitable<ControlNode>>()> tree;
        // The shown device's current picture; may throw.
        std::function<boost::asio::awaitable<RasterImage>()> still;
        // The located screen's video size, when one is shown.
        std::function<std::optional<std::pair<double, double>>()> screenSize;
        std::function<boost::asio::awaitable<studio::ScreenMetrics>(double width, double height)> metrics;
        std::function<ControlDeviceKind()> kind;
    };

    AuditRunner(studio::AuditState& state, Sources sources,
                std::shared_ptr<const studio::AccessibilityAuditing> auditor =
                    std::make_shared<studio::StudioAudit>());

    // The audit's task; an empty one when an audit was already running.
    MainTask run(const Executor& main);

private:
    struct Results {
        std::vector<studio::AuditFinding> findings;
        std::vector<studio::ReadingStop> stops;
    };
    boost::asio::awaitable<void> audit(studio::AuditState::Ticket ticket);
    // Picture, metrics, then the rules and the reading order off the main thread.
    boost::asio::awaitable<Results> judge(ControlNode tree);

    studio::AuditState& state_;
    Sources sources_;
    std::shared_ptr<const studio::AccessibilityAuditing> auditor_;
};

} // namespace obrisk
