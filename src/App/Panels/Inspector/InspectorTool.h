#pragma once

// The inspector's model: the element tree last read from the shown device, the rows the tree
// panel lists (with its search and folded rows), live re-reading, pointer inspection over the
// device picture with the element under the pointer, the pinned element that follows the screen
// across reads, and copies of selectors and frames for agent calls.
//
// Reads go through the source (the central model) and the accessibility reader's recovery. Each
// read carries a generation: only the latest one started may change the tree, so overlapping reads
// (the panel's run, a screen change, the reload button) never put an older tree back. The panel
// keeps one run going while it shows: it reads once, retries a failed read five times 1.5 s apart,
// re-reads every 1.5 s in live mode, and otherwise re-reads 0.6 s after the person used the device.
//
//   auto tool = std::make_shared<InspectorTool>(main, clock, input, copyText);
//   tool->bind(std::make_shared<ModelInspectorSource>(model.shownParts(), model.windows()));
//   MainTask run = MainTask::start(main.executor(), [tool](std::stop_token s) { return tool->run(s); },
//   "inspector"); tool->startInspecting(); tool->hover(UnitPoint{0.4, 0.2});  tool->pin(UnitPoint{0.4, 0.2});
//
// Main thread only; every task it starts runs there and holds the tool weakly.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/ModelPanels.h"
#include "App/Panels/Inspector/InspectInput.h"
#include "App/Panels/Inspector/InspectorSource.h"
#include "App/Panels/Inspector/InspectorTree.h"
#include "DeviceControl/Session/ControlAccessibilityRecovery.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class MainExecutor;

class InspectorTool final : public InspectorHooks, public std::enable_shared_from_this<InspectorTool> {
public:
    // Which element was copied last, and whether its frame or its selector.
    struct Copied {
        std::string ref;
        bool isFrame = false;
        bool operator==(const Copied&) const = default;
    };

    using CopyText = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds readPeriod{1500};
    static constexpr std::chrono::milliseconds settleDelay{600};
    static constexpr std::chrono::milliseconds recoveryShown{900};
    static constexpr std::chrono::milliseconds copiedShown{1200};
    static constexpr std::chrono::seconds staleTree{2};
    static constexpr int retriesAfterNoTree = 5;

    // `input`: none pauses and watches nothing. `copyText`: puts plain text on the pasteboard.
    explicit InspectorTool(MainExecutor& main, Clock& clock = Clock::live(),
                           std::shared_ptr<InspectInput> input = {}, CopyText copyText = {});
    ~InspectorTool() override;
    InspectorTool(const InspectorTool&) = delete;
    InspectorTool& operator=(const InspectorTool&) = delete;

    void bind(std::shared_ptr<InspectorSource> source) { source_ = std::move(source); }
    const std::shared_ptr<InspectorSource>& source() const { return source_; }
    // The windowed app's input pause and pasteboard, given once its toolkit runs.
    void setInput(std::shared_ptr<InspectInput> input);
    void setCopyText(CopyText copyText) { copyText_ = std::move(copyText); }
    // Starts run() as a main-thread task.
    MainTask startRun();

    // --- Observed state -------------------------------------------------------------------------
    Observable<std::vector<InspectorRow>> rows;
    Observable<bool> isLoading{false};
    // Why no tree is shown: the device offers no inspector, or the last read failed.
    Observable<std::optional<std::string>> message;
    Observable<std::optional<Copied>> copied;
    Observable<bool> isRecovering{false};
    Observable<std::string> search; // change through setSearch
    Observable<std::set<std::string>> collapsed; // refs of folded rows; change through setCollapsed
    Observable<bool> isLive{false};
    // The element under the pointer or a tree row the pointer is over; without children.
    Observable<std::optional<ControlNode>> highlight;
    Observable<std::optional<ControlNode>> pinned; // without children
    Observable<std::uint64_t> reveals{0}; // grows with every pin: the panel scrolls to the pinned row

    void setSearch(std::string text);
    void setCollapsed(std::set<std::string> refs);
    void setFolded(const std::string& ref, bool folded);

    const std::optional<ControlNode>& root() const { return root_; }
    std::optional<UnitPoint> pointer() const { return pointer_; }
    std::uint64_t generation() const { return generation_; }
    // A run is going (a panel, or the overlay where no panel shows, keeps the tree current).
    bool isRunning() const { return isRunning_; }

    // --- Reading --------------------------------------------------------------------------------
    // Reads the tree once; a read that a newer one overtook, or whose task was cancelled, changes
    // nothing but the loading flag it still owns.
    boost::asio::awaitable<void> load(std::stop_token stop = {});
    // The panel's task: resets, reads, then keeps the tree current until `stop` or until a newer run
    // starts.
    boost::asio::awaitable<void> run(std::stop_token stop);
    // Re-reads 0.6 s after the last of a burst of changes, while a run goes and live mode is off.
    void screenChanged() override;
    // Starts a read now, not tied to any run (the reload button and menu item).
    void reload() override;
    void startInspecting() override;
    void stopInspecting() override;
    // Reads the tree of the model's shown device (a tool made with a source of its own keeps it).
    void attach(const ShownDeviceParts& shown, DeviceWindowsModel& windows) override;

    // --- Pointer, pin and copy ------------------------------------------------------------------
    void hover(std::optional<UnitPoint> point);
    // A click: pins the element under the point, or drops the pin on empty space or a second click.
    void pin(UnitPoint point);
    void pin(const ControlNode& node);
    void unpin();
    void copySelector(const ControlNode& node);
    void copyFrame(const ControlNode& node);
    void copy(const std::string& text, Copied what);

    void beginRecovering();
    void endRecovering();

private:
    void rebuildRows();
    void background(const MainTask::Body& body, std::string what);
    static boost::asio::awaitable<ControlNode> readTree(ControlAccessibilityRecovery* recovery,
                                                        std::shared_ptr<DeviceController> controller,
                                                        std::weak_ptr<InspectorTool> tool);
    static boost::asio::awaitable<void> settleThenLoad(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                       std::stop_token stop);
    static boost::asio::awaitable<void> runIfThere(std::weak_ptr<InspectorTool> tool, std::stop_token stop);
    static boost::asio::awaitable<void> loadIfThere(std::weak_ptr<InspectorTool> tool, std::stop_token stop);
    static boost::asio::awaitable<void> hideRecoveryLater(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                          Clock::Duration left, Clock::TimePoint since,
                                                          std::stop_token stop);
    static boost::asio::awaitable<void> clearCopiedLater(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                         Copied what, std::stop_token stop);

    MainExecutor& main_;
    Clock& clock_;
    std::shared_ptr<InspectInput> input_;
    CopyText copyText_;
    std::shared_ptr<InspectorSource> source_;
    ControlAccessibilityRecovery recovery_;

    std::optional<ControlNode> root_;
    std::uint64_t generation_ = 0;
    std::optional<ControlSelector> pinnedSelector_;
    std::optional<UnitPoint> pointer_;
    std::optional<Clock::TimePoint> loadedAt_;
    std::optional<Clock::TimePoint> recoveringSince_;
    std::optional<std::string> inspectedKey_;
    MainTask settle_;
    std::uint64_t runs_ = 0;
    bool isRunning_ = false;
    // Timers and reads started without waiting for them; cancelled when the tool goes.
    std::vector<MainTask> background_;
};

} // namespace obrisk
