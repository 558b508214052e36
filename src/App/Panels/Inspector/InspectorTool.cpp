/*
 * Keeps the element tree last read from a source and derives the rows, highlight and pin from it.
 * run() clears the old tree, loads a new one and then loops over clock sleeps; that loop,
 * screenChanged() and reload() all end in load(), which replaces or drops the tree and refreshes
 * what depends on it. hover() sets the highlight, a click pins what hover() found, and changes of
 * search, folds or pin end in rebuildRows(). Delayed work runs in static coroutines that hold the
 * tool weakly and lock it only after their sleep. Without a source, run() and load() return at
 * once.
 */
#include "App/Panels/Inspector/InspectorTool.h"

#include "App/Panels/Inspector/InspectGeometry.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"

#include <algorithm>

namespace obrisk {

namespace inspectortool_detail {

ControlNode withoutChildren(ControlNode node) {
    node.children.clear();
    return node;
}

// The text panels show for a failure: a control error's message, else the error's own text.
std::string describe(const std::exception_ptr& error) {
    // Rethrowing is how the type behind the pointer is told apart. `error` must not be null;
    // load() calls this only when its read threw.
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return failure.reason();
    } catch (...) {
        return errorText(error);
    }
}

// Runs a body when it goes out of scope, however a coroutine ends.
struct AtEnd {
    std::function<void()> body;
    ~AtEnd() {
        if (body) {
            body();
        }
    }
};

} // namespace inspectortool_detail

using namespace inspectortool_detail;

InspectorTool::InspectorTool(MainExecutor& main, Clock& clock, std::shared_ptr<InspectInput> input,
                             CopyText copyText)
    : main_(main), clock_(clock), input_(input ? std::move(input) : std::make_shared<InspectInput>()),
      copyText_(std::move(copyText)), recovery_(clock) {
    main.checkMainThread();
}

// A read waiting for its answer holds the tool itself, so the tasks left to cancel here are
// sleeping timers, reads not yet begun and finished ones.
InspectorTool::~InspectorTool() {
    settle_.cancel();
    for (const MainTask& task : background_) {
        task.cancel();
    }
}

void InspectorTool::setInput(std::shared_ptr<InspectInput> input) {
    // The old input is resumed before it is let go, so a pause it made does not outlast its use
    // here.
    input_->resume();
    input_ = input ? std::move(input) : std::make_shared<InspectInput>();
}

MainTask InspectorTool::startRun() {
    // Needs the tool to be owned by a shared_ptr; otherwise the weak pointer is empty and the task
    // does nothing.
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    return MainTask::start(
        main_.executor(), [weak](std::stop_token stop) { return runIfThere(weak, stop); },
        "inspector reading");
}

// A static coroutine with by-value parameters, because those live in the coroutine's frame, while
// the captures of a lambda coroutine die with the lambda object. Once started, run() holds the
// tool until it ends, so dropping the last outside pointer does not end a run; its stop token
// does.
boost::asio::awaitable<void> InspectorTool::runIfThere(std::weak_ptr<InspectorTool> tool,
                                                       std::stop_token stop) {
    if (auto shown = tool.lock()) {
        co_await shown->run(stop);
    }
}

void InspectorTool::background(const MainTask::Body& body, std::string what) {
    // Finished tasks are dropped at each new start, so the list does not grow with every copy or
    // reload.
    std::erase_if(background_, [](const MainTask& task) { return task.isFinished(); });
    background_.push_back(MainTask::start(main_.executor(), body, std::move(what)));
}

// --- Rows -----------------------------------------------------------------------------------------

void InspectorTool::rebuildRows() {
    if (!root_) {
        rows.set({});
        return;
    }
    // The pinned element's ref goes along as the row to reveal, so `pinned` must be set before the
    // rows are rebuilt.
    std::optional<std::string> revealing;
    if (const std::optional<ControlNode>& shown = pinned.get()) {
        revealing = shown->ref;
    }
    // Only the filter gets the trimmed text; `search` keeps what was typed, blanks included.
    rows.set(InspectorTree::rows(*root_, collapsed.get(), std::string(text::trim(search.get(), text::blanks)),
                                 revealing));
}

void InspectorTool::setSearch(std::string text) {
    search.set(std::move(text));
    rebuildRows();
}

void InspectorTool::setCollapsed(std::set<std::string> refs) {
    collapsed.set(std::move(refs));
    rebuildRows();
}

void InspectorTool::setFolded(const std::string& ref, bool folded) {
    std::set<std::string> refs = collapsed.get();
    if (folded) {
        refs.insert(ref);
    } else {
        refs.erase(ref);
    }
    setCollapsed(std::move(refs));
}

// --- Reading --------------------------------------------------------------------------------------

boost::asio::awaitable<ControlNode> InspectorTool::readTree(ControlAccessibilityRecovery* recovery,
                                                            std::shared_ptr<DeviceController> controller,
                                                            std::weak_ptr<InspectorTool> tool) {
    ControlAccessibilityRecovery::ReadOnce<ControlNode> once = [](DeviceController& device) {
        return device.snapshot();
    };
    // This lambda is itself a coroutine and reads its capture from the lambda object, which stays
    // in readTree's frame until the read returns.
    ControlAccessibilityRecovery::Hook recovering = [tool]() -> boost::asio::awaitable<void> {
        if (auto shown = tool.lock()) {
            if (shown->main_.isMainThread()) {
                shown->beginRecovering();
            } else {
                // The hook may run off the main thread, where the tool's state must not be
                // touched. The tool is locked again in the posted call because it may go in
                // between.
                shown->main_.post([tool] {
                    if (auto later = tool.lock()) {
                        later->beginRecovering();
                    }
                });
            }
        }
        co_return;
    };
    auto read = co_await recovery->read<ControlNode>(std::move(controller), once, recovering);
    co_return std::move(read.value);
}

boost::asio::awaitable<void> InspectorTool::load(std::stop_token stop) {
    // Holds the tool across the await below; the read uses a bare pointer to `recovery_`, which
    // would otherwise dangle if the last owner let go.
    std::shared_ptr<InspectorTool> self = shared_from_this();
    std::shared_ptr<InspectorSource> source = source_;
    if (!source) {
        co_return;
    }
    if (std::optional<std::string> reason = source->unsupportedReason()) {
        message.set(std::move(reason));
        co_return;
    }
    // With read 4 waiting, a reload makes the generation 5. When 4 returns it finds 5, leaves the
    // tree alone and also leaves the loading flag on, since that now belongs to 5.
    std::uint64_t mine = ++generation_;
    isLoading.set(true);
    std::weak_ptr<InspectorTool> weak = self;
    ControlAccessibilityRecovery* recovery = &recovery_;
    InspectorSource::Read read = [recovery, weak](std::shared_ptr<DeviceController> controller) {
        return readTree(recovery, std::move(controller), weak);
    };
    std::optional<ControlNode> tree;
    std::exception_ptr failure;
    try {
        tree = co_await source->read(read);
    } catch (...) {
        failure = std::current_exception();
    }
    auto finish = [this, mine] {
        if (generation_ == mine) {
            isLoading.set(false);
        }
        endRecovering();
    };
    // Checked before the result is looked at, so the error of a cancelled or overtaken read does
    // not wipe the tree or show a message.
    if (generation_ != mine || stop.stop_requested()) {
        finish();
        co_return;
    }
    if (tree) {
        root_ = std::move(tree);
        loadedAt_ = clock_.now();
        message.set(std::nullopt);
        std::optional<ControlNode> found;
        // The pin is looked up again by its selector, not its ref, and takes the frame the element
        // has in the new tree. If it is not found, the selector goes too, so the pin does not come
        // back when the element reappears.
        if (pinnedSelector_) {
            found = InspectorTree::find(*pinnedSelector_, *root_);
        }
        pinned.set(found ? std::optional(withoutChildren(std::move(*found))) : std::nullopt);
        if (!pinned.get()) {
            pinnedSelector_.reset();
        }
        if (isInspecting.get()) {
            // The pointer may rest while the screen changes under it, so the same point is tested
            // against the new tree.
            hover(pointer_);
        }
        rebuildRows();
    } else {
        // The tree goes before unpin(), which rebuilds the rows and would list the old tree again.
        // The rows are also cleared directly because unpin() returns early when nothing is pinned.
        root_.reset();
        rows.set({});
        highlight.set(std::nullopt);
        unpin();
        message.set(describe(failure));
    }
    finish();
}

boost::asio::awaitable<void> InspectorTool::run(std::stop_token stop) {
    std::shared_ptr<InspectorTool> self = shared_from_this();
    std::shared_ptr<InspectorSource> source = source_;
    if (!source) {
        co_return;
    }
    // Inspecting survives a new run only while the live key is still the one noted when it
    // started.
    if (isInspecting.get() && inspectedKey_ != source->liveKey()) {
        stopInspecting();
    }
    root_.reset();
    rows.set({});
    message.set(std::nullopt);
    loadedAt_.reset();
    highlight.set(std::nullopt);
    unpin();

    std::weak_ptr<InspectorTool> weak = self;
    std::weak_ptr<InspectorSource> weakSource = source;
    // The watch holds source and tool weakly, so an installed watch keeps neither alive. While
    // inspecting, input schedules no re-read.
    std::int64_t token = input_->watch(
        [weakSource]() -> std::shared_ptr<DeviceSurface> {
            auto shown = weakSource.lock();
            return shown ? shown->currentSurface() : nullptr;
        },
        [weak] {
            if (auto tool = weak.lock(); tool && !tool->isInspecting.get()) {
                tool->screenChanged();
            }
        });
    std::uint64_t mine = ++runs_;
    isRunning_ = true;
    // Declared after `self`, so it is destroyed first, while the tool is still held. It runs on a
    // normal end, an exception or the destruction of the coroutine. A run that was replaced
    // removes just its own watch; the settle timer and running flag belong to the newer run.
    AtEnd cleanUp{[this, token, mine] {
        input_->unwatch(token);
        if (runs_ == mine) {
            settle_.cancel();
            isRunning_ = false;
        }
    }};

    co_await load(stop);
    // A failed first read leaves 5 retries, and further failures count down 4, 3, 2, 1, 0, after
    // which only live mode reads here. Rounds in which the picture is not visible skip the read
    // and use up no retry.
    int retries = root_ ? 0 : retriesAfterNoTree;
    while (!stop.stop_requested() && runs_ == mine && !source->unsupportedReason()) {
        try {
            co_await clock_.sleep(readPeriod, stop);
        } catch (...) { }
        if (stop.stop_requested() || runs_ != mine) {
            break;
        }
        if ((source->isStageVisible() || source->selectedIsPoppedOut()) && (isLive.get() || retries > 0)) {
            co_await load(stop);
            retries = root_ ? 0 : std::max(retries - 1, 0);
        }
    }
}

// The clock comes as a bare pointer so that sleeping does not hold the tool; it must therefore
// outlive these tasks.
boost::asio::awaitable<void> InspectorTool::settleThenLoad(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                           std::stop_token stop) {
    try {
        co_await clock->sleep(settleDelay, stop);
    } catch (...) { }
    // Whether a cancelled sleep throws or simply returns, the stop token decides here.
    if (stop.stop_requested()) {
        co_return;
    }
    if (auto shown = tool.lock()) {
        co_await shown->load(stop);
    }
}

boost::asio::awaitable<void> InspectorTool::loadIfThere(std::weak_ptr<InspectorTool> tool,
                                                        std::stop_token stop) {
    if (auto shown = tool.lock()) {
        co_await shown->load(stop);
    }
}

boost::asio::awaitable<void> InspectorTool::hideRecoveryLater(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                              Clock::Duration left, Clock::TimePoint since,
                                                              std::stop_token stop) {
    try {
        co_await clock->sleep(left, stop);
    } catch (...) { }
    // A recovery that began meanwhile keeps its own banner time.
    if (auto shown = tool.lock(); shown && shown->recoveringSince_ == since) {
        shown->recoveringSince_.reset();
        shown->isRecovering.set(false);
    }
}

boost::asio::awaitable<void> InspectorTool::clearCopiedLater(std::weak_ptr<InspectorTool> tool, Clock* clock,
                                                             Copied what, std::stop_token stop) {
    try {
        co_await clock->sleep(copiedShown, stop);
    } catch (...) { }
    // Compared, not cancelled: a later copy of something else keeps its mark.
    if (auto shown = tool.lock(); shown && shown->copied.get() == what) {
        shown->copied.set(std::nullopt);
    }
}

void InspectorTool::screenChanged() {
    if (!isRunning_ || isLive.get()) {
        return;
    }
    // Each change restarts the wait: changes at 0, 0.3 and 0.5 s lead to one read at 1.1 s. If the
    // earlier task is already reading, cancelling makes load() discard that answer, which may
    // predate this change.
    settle_.cancel();
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    Clock* clock = &clock_;
    settle_ = MainTask::start(
        main_.executor(), [weak, clock](std::stop_token stop) { return settleThenLoad(weak, clock, stop); },
        "inspector settle");
}

void InspectorTool::reload() {
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    background([weak](std::stop_token stop) { return loadIfThere(weak, stop); }, "inspector read");
}

void InspectorTool::startInspecting() {
    if (isInspecting.get() || !source_ || source_->unsupportedReason() || source_->selectedIsPoppedOut()) {
        return;
    }
    isInspecting.set(true);
    // run() compares this key later to see whether the picture being inspected is still shown.
    inspectedKey_ = source_->liveKey();
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    input_->pause(source_->currentSurface(), [weak] {
        if (auto tool = weak.lock()) {
            tool->stopInspecting();
        }
    });
    // A tree read 3 s ago is read again, one read exactly 2 s ago is kept. With no tree read yet
    // or a read under way, nothing extra is started.
    if (loadedAt_ && !isLoading.get() && clock_.now() - *loadedAt_ > staleTree) {
        reload();
    }
}

void InspectorTool::stopInspecting() {
    if (!isInspecting.get()) {
        return;
    }
    isInspecting.set(false);
    input_->resume();
    pointer_.reset();
    highlight.set(std::nullopt);
    unpin();
}

void InspectorTool::attach(const ShownDeviceParts& shown, DeviceWindowsModel& windows) {
    if (!source_) {
        source_ = std::make_shared<ModelInspectorSource>(shown, windows);
    }
}

// --- Recovery banner ------------------------------------------------------------------------------

void InspectorTool::beginRecovering() {
    recoveringSince_ = clock_.now();
    isRecovering.set(true);
}

void InspectorTool::endRecovering() {
    if (!recoveringSince_) {
        return;
    }
    Clock::TimePoint since = *recoveringSince_;
    // Keeps the banner up for at least 0.9 s: a recovery that began 0.3 s ago leaves 0.6 s to
    // wait, one that began 2 s ago is hidden at once.
    Clock::Duration left =
        std::chrono::duration_cast<Clock::Duration>(recoveryShown) - (clock_.now() - since);
    if (left <= Clock::Duration::zero()) {
        recoveringSince_.reset();
        isRecovering.set(false);
        return;
    }
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    Clock* clock = &clock_;
    background([weak, clock, left,
                since](std::stop_token stop) { return hideRecoveryLater(weak, clock, left, since, stop); },
               "inspector recovery banner");
}

// --- Pointer, pin and copy ------------------------------------------------------------------------

void InspectorTool::hover(std::optional<UnitPoint> point) {
    // Stored even when there is no tree, so that load() can test the point once one arrives.
    pointer_ = point;
    std::optional<ControlNode> hit;
    if (point && root_) {
        if (std::optional<InspectorHit> found = InspectorTree::hit(*point, *root_)) {
            hit = std::move(found->node);
        }
    }
    const std::optional<ControlNode>& shown = highlight.get();
    if (!hit && !shown) {
        return;
    }
    // The same ref at the same frame leaves the highlight unset again, so moving the pointer
    // within one element does not replace it.
    if (hit && shown && hit->ref == shown->ref && hit->frame == shown->frame) {
        return;
    }
    highlight.set(hit ? std::optional(withoutChildren(std::move(*hit))) : std::nullopt);
}

void InspectorTool::pin(UnitPoint point) {
    // Brings the highlight up to date with the clicked point first, as the pin is taken from the
    // highlight.
    hover(point);
    std::optional<ControlNode> under = highlight.get();
    if (!under) {
        unpin();
        return;
    }
    if (const std::optional<ControlNode>& current = pinned.get(); current && current->ref == under->ref) {
        unpin();
        return;
    }
    pin(*under);
}

void InspectorTool::pin(const ControlNode& node) {
    if (!root_) {
        return;
    }
    pinned.set(withoutChildren(node));
    pinnedSelector_ = InspectorTree::selector(node, *root_);
    // A search could filter the pinned row out of the list, so it is cleared. Search and folds are
    // set directly here, not through their setters, so the rows are rebuilt once at the end.
    if (!search.get().empty()) {
        search.set({});
    }
    std::vector<std::string> above =
        InspectorTree::ancestors(node.ref, *root_).value_or(std::vector<std::string>{});
    std::set<std::string> folded = collapsed.get();
    // Every folded ancestor is opened, otherwise the row would stay hidden inside it. An element
    // whose ancestors are not found leaves the folds as they are.
    for (const std::string& ref : above) {
        folded.erase(ref);
    }
    collapsed.set(std::move(folded));
    rebuildRows();
    // Raised last, so whoever scrolls in response finds the row already in the rebuilt list.
    reveals.set(reveals.get() + 1);
}

void InspectorTool::unpin() {
    if (!pinned.get() && !pinnedSelector_) {
        return;
    }
    pinned.set(std::nullopt);
    pinnedSelector_.reset();
    rebuildRows();
}

void InspectorTool::copySelector(const ControlNode& node) {
    // A selector is worked out against the whole tree, so without one there is nothing to copy;
    // copyFrame() needs only the node.
    if (!root_) {
        return;
    }
    copy(InspectorTree::selectorJSON(node, *root_), Copied{node.ref, false});
}

void InspectorTool::copyFrame(const ControlNode& node) {
    copy(InspectGeometry::frameJSON(node.frame), Copied{node.ref, true});
}

void InspectorTool::copy(const std::string& text, Copied what) {
    if (copyText_) {
        copyText_(text);
    }
    copied.set(what);
    std::weak_ptr<InspectorTool> weak = weak_from_this();
    Clock* clock = &clock_;
    background(
        [weak, clock, what](std::stop_token stop) { return clearCopiedLater(weak, clock, what, stop); },
        "inspector copied mark");
}

} // namespace obrisk
