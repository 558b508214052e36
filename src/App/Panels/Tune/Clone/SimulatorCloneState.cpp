/*
 * Decides what can be done with a simulator clone whose links or registries need repair, and
 * starts the steps through the functions in Fleet. update() takes in the inventory and works out
 * which simulators can be the source, and choose() picks one. startPreview() claims the read, and
 * only if it returns true should readPreview() run, which releases the claim at its end. The
 * decoded preview drives lead(), the texts and recoveryControls(), and change() sends its expect
 * text back with the step. A new source or a changed clone availability goes through reset(),
 * which drops the preview and the lines.
 */
#include "App/Panels/Tune/Clone/SimulatorCloneState.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Tune/TuneReply.h"

#include <algorithm>

namespace obrisk {

namespace simulatorclonestate_detail {

bool stopped(const DeviceTarget& target) {
    return target.availability.kind == DeviceAvailability::Kind::stopped;
}

std::vector<std::string> ids(const std::vector<DeviceTarget>& targets) {
    std::vector<std::string> list;
    for (const DeviceTarget& target : targets) {
        list.push_back(target.id);
    }
    return list;
}

} // namespace simulatorclonestate_detail

using simulatorclonestate_detail::stopped;

SimulatorCloneState::Fleet SimulatorCloneState::Fleet::standard(FleetTool& fleet) {
    // The functions keep this plain pointer, so the fleet tool must outlive every state that uses
    // them.
    FleetTool* tool = &fleet;
    // preview gives its reply to the coroutine that awaits it, while change reports its two counts
    // later through completed.
    return {.preview =
                [tool](DeviceTarget source, DeviceTarget clone, ControlPerformanceAction action,
                       std::optional<std::string> expect) {
                    return tool->cloneRepair(std::move(source), std::move(clone), action, std::move(expect));
                },
            .change =
                [tool](DeviceTarget source, DeviceTarget clone, ControlPerformanceAction action,
                       std::optional<std::string> expect, std::function<void(int, int)> completed) {
                    tool->changeSimulatorClone(source, clone, action, std::move(expect),
                                               std::move(completed));
                },
            .describe = [tool](const std::exception_ptr& failure) { return tool->describe(failure); }};
}

SimulatorCloneState::SimulatorCloneState(Fleet fleet) : fleet_(std::move(fleet)) { }

SimulatorCloneState::Preview SimulatorCloneState::decode(std::string_view reply) {
    TuneReply read(reply);
    // Filled locally and returned whole, so a TuneReplyError on the way leaves the caller without
    // a half-read preview.
    Preview preview;
    for (const TuneReply& finding : read.object("audit").objects("findings")) {
        preview.findings.push_back({finding.text("path"), finding.text("kind"),
                                    finding.optionalText("target"), finding.optionalText("replacement"),
                                    finding.optionalText("source_path")});
    }
    preview.expect = read.optionalText("expect");
    preview.recoveryPending = read.flag("recovery_pending");
    preview.recoverySourceMatches = read.flag("recovery_source_matches");
    preview.registryFiles = read.texts("registry_files");
    preview.finalizeExpect = read.optionalText("finalize_expect");
    preview.finalizationPending = read.flag("finalization_pending");
    return preview;
}

bool SimulatorCloneState::inspectable(const std::optional<DeviceTarget>& clone) {
    // The detail text must equal the supported runtime exactly; a shut-down clone on another
    // runtime is not inspectable.
    return clone && stopped(*clone) && clone->detail == supportedRuntime;
}

std::vector<DeviceTarget> SimulatorCloneState::sources(const std::optional<DeviceTarget>& clone,
                                                       const std::vector<DeviceTarget>& candidates) {
    std::vector<DeviceTarget> list;
    if (!clone) {
        return list;
    }
    for (const DeviceTarget& candidate : candidates) {
        // A source must be another simulator with the same detail text as the clone, and shut
        // down. Of two siblings on the clone's runtime, one booted and one stopped, only the
        // stopped one is listed.
        if (candidate.kind == DeviceKind::simulator && candidate.id != clone->id &&
            candidate.detail == clone->detail && stopped(candidate)) {
            list.push_back(candidate);
        }
    }
    return list;
}

std::string SimulatorCloneState::label(const DeviceTarget& target) {
    const std::string& udid = target.deviceID;
    // The last eight characters tell simulators of the same name apart: an id ending in
    // 0123456789AB shows 456789AB, and one of eight characters or fewer shows whole.
    return target.name + " \u00B7 " + (udid.size() > 8 ? udid.substr(udid.size() - 8) : udid);
}

SimulatorCloneState::Lead SimulatorCloneState::lead(const Preview& preview) {
    // A pending recovery comes before any findings, so no new repair is offered on top of it. It
    // can be handled only with the source it was made from.
    if (preview.recoveryPending) {
        return preview.recoverySourceMatches ? Lead::recovery : Lead::otherSource;
    }
    // Generated registries alone are enough for a repair, even without a single finding.
    if (preview.findings.empty() && preview.registryFiles.empty()) {
        return Lead::nothing;
    }
    // Without an expect text there is nothing to confirm a repair with, so the findings are left
    // to the person.
    return preview.expect ? Lead::repair : Lead::manualReview;
}

SimulatorCloneState::Confirmation SimulatorCloneState::repairConfirmation(const Preview& preview) {
    if (preview.registryFiles.empty()) {
        return {"Redirect the listed links into this clone and keep their originals in recovery.",
                "Repair Links"};
    }
    return {"Keep the listed originals in recovery. iOS rebuilds the generated registries on boot.",
            "Repair Clone"};
}

std::string SimulatorCloneState::restoreTitle(const Preview& preview) {
    return preview.registryFiles.empty() ? "Restore Original Links" : "Restore Originals";
}

std::string SimulatorCloneState::registryHeading(const Preview& preview) {
    return preview.recoveryPending ? "Generated registries in recovery" : "Generated registries to rebuild";
}

std::vector<std::string> SimulatorCloneState::findingLines(const Finding& finding) {
    std::vector<std::string> lines{finding.path};
    // Only the parts present add a line: a finding with a target and a replacement but no source
    // path gives its path, the current target and the proposed one.
    if (finding.target) {
        lines.push_back("Current target " + *finding.target);
    }
    if (finding.replacement) {
        lines.push_back("Proposed target " + *finding.replacement);
    }
    if (finding.sourcePath) {
        lines.push_back("Shared with source file " + *finding.sourcePath);
    }
    if (finding.kind == "filesystem-boundary") {
        lines.emplace_back("Separate filesystem");
    }
    return lines;
}

std::string SimulatorCloneState::outcome(ControlPerformanceAction action, int links, int files) {
    if (action == ControlPerformanceAction::cloneFinalize) {
        return "Kept the repair and released its recovery copies.";
    }
    if (action == ControlPerformanceAction::cloneRepair) {
        // With 3 links and 2 files this reads "Repaired 3 links and moved 2 generated files to
        // recovery", and asks for a boot. With 0 files it points to another preview instead.
        if (files > 0) {
            return "Repaired " + std::to_string(links) + " links and moved " + std::to_string(files) +
                   " generated files to recovery. Boot to rebuild them.";
        }
        return "Repaired " + std::to_string(links) + " links. Preview again to restore.";
    }
    // Every action other than finalize and repair ends here, so a new action needs its own branch
    // above.
    return "Restored the original clone files. Keep this clone shut down until it is repaired again.";
}

SimulatorCloneState::RecoveryControls SimulatorCloneState::recoveryControls() const {
    RecoveryControls controls;
    if (!preview) {
        return controls;
    }
    const std::string restore = restoreTitle(*preview);
    // A waiting confirmation takes the place of the buttons, so the method returns before any is
    // set.
    if (confirmation == ControlPerformanceAction::cloneRestore) {
        controls.confirmation = Confirmation{
            "Restore the previous source references. Keep this clone shut down until it is repaired again.",
            restore};
        return controls;
    }
    // Without a finalize text there is nothing to confirm, and the buttons are worked out as if no
    // confirmation were open.
    if (confirmation == ControlPerformanceAction::cloneFinalize && preview->finalizeExpect) {
        controls.confirmation = Confirmation{
            "Keep the repaired clone and permanently remove its recovery copies.", "Keep Repair"};
        return controls;
    }
    const bool registries = !preview->registryFiles.empty();
    // Restore goes away once cleanup has begun, or once registries can be finalized. With links
    // only and a finalize text, both Restore and Keep Repair show; with registries and that text,
    // only Keep Repair; with registries and no text, Restore and the hint.
    if (!preview->finalizationPending && !(registries && preview->finalizeExpect)) {
        controls.restoreButton = restore + "\u2026";
    }
    if (preview->finalizeExpect) {
        controls.keepButton = preview->finalizationPending ? "Finish Cleanup\u2026" : "Keep Repair\u2026";
    } else if (registries) {
        controls.hint = true;
    }
    return controls;
}

void SimulatorCloneState::update(std::optional<DeviceTarget> clone, std::vector<DeviceTarget> candidates,
                                 std::map<std::string, std::string> busy) {
    // The first call only fills in the fields. Going from no clone to a clone would otherwise
    // count as a change of availability and reset the state.
    const bool first = !updated_;
    updated_ = true;
    const std::optional<DeviceAvailability::Kind> before =
        clone_ ? std::optional(clone_->availability.kind) : std::nullopt;
    const std::optional<DeviceAvailability::Kind> after =
        clone ? std::optional(clone->availability.kind) : std::nullopt;
    // Read before the new values move in, as are the two availabilities, because sources_ is
    // rebuilt below.
    const std::vector<std::string> sourcesBefore = simulatorclonestate_detail::ids(sources_);
    clone_ = std::move(clone);
    candidates_ = std::move(candidates);
    busy_ = std::move(busy);
    sources_ = sources(clone_, candidates_);
    if (first) {
        return;
    }
    // The choice is dropped only if the chosen simulator itself has left the list. With A and B
    // listed and B chosen, losing A keeps the preview, while losing B clears the choice and
    // everything read for it.
    if (simulatorclonestate_detail::ids(sources_) != sourcesBefore && !source() && sourceID) {
        choose(std::nullopt);
    }
    // A clone that appears or disappears counts as a change too, since a missing one compares as
    // no value.
    if (before != after) {
        reset();
    }
}

void SimulatorCloneState::choose(std::optional<std::string> id) {
    // Choosing the same source again keeps its preview and confirmation.
    if (id == sourceID) {
        return;
    }
    sourceID = std::move(id);
    reset();
}

void SimulatorCloneState::reset() {
    // reading is left alone: a read under way keeps its claim until readPreview() ends.
    preview.reset();
    confirmation.reset();
    error.reset();
    message.reset();
}

std::optional<DeviceTarget> SimulatorCloneState::source() const {
    if (!sourceID) {
        return std::nullopt;
    }
    // Looked up among the current sources, so a chosen simulator that has booted gives none even
    // while sourceID still names it.
    auto found = std::find_if(sources_.begin(), sources_.end(),
                              [&](const DeviceTarget& target) { return target.id == *sourceID; });
    return found == sources_.end() ? std::nullopt : std::optional(*found);
}

bool SimulatorCloneState::working() const {
    if (reading || (clone_ && busy_.contains(clone_->id))) {
        return true;
    }
    // The source counts as well as the clone, because a step involves both.
    std::optional<DeviceTarget> chosen = source();
    return chosen && busy_.contains(chosen->id);
}

bool SimulatorCloneState::startPreview() {
    if (!source() || !clone_ || working()) {
        return false;
    }
    // Set here and not in the coroutine, so a second click is refused by working() before the
    // first read has begun.
    reading = true;
    return true;
}

boost::asio::awaitable<void> SimulatorCloneState::readPreview(std::shared_ptr<SimulatorCloneState> state) {
    // Copies, because update() or choose() may replace the state's own during the wait; the answer
    // is checked against them afterwards. The shared pointer keeps the state alive until then.
    const std::optional<DeviceTarget> source = state->source();
    const std::optional<DeviceTarget> clone = state->clone_;
    // The source or clone may have gone since startPreview(), and the claim must be released here
    // as well.
    if (!source || !clone) {
        state->reading = false;
        state->notify();
        co_return;
    }
    state->reset();
    // Any exception is held until after the wait instead of leaving the coroutine, which would
    // skip the release of reading and leave working() true for good.
    std::exception_ptr failure;
    std::string reply;
    try {
        reply = co_await state->fleet_.preview(*source, *clone, ControlPerformanceAction::clonePreview,
                                               std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state->error = state->fleet_.describe ? state->fleet_.describe(failure) : std::string("Failed.");
    } else if (state->sourceID == source->id && state->clone_ && state->clone_->id == clone->id &&
               stopped(*state->clone_)) {
        // An answer to an earlier question (another source, or a clone no longer shut down) is dropped.
        try {
            state->preview = decode(reply);
        } catch (const TuneReplyError& decoding) {
            state->error = decoding.what();
        }
    }
    // Released before notify(), so the redraw no longer sees the state as working.
    state->reading = false;
    state->notify();
}

void SimulatorCloneState::change(ControlPerformanceAction action) {
    const std::optional<DeviceTarget> chosen = source();
    if (!chosen || !clone_) {
        return;
    }
    // Repair and finalize each send their own text from the preview; a restore sends none.
    std::optional<std::string> expect;
    if (action == ControlPerformanceAction::cloneRepair && preview) {
        expect = preview->expect;
    } else if (action == ControlPerformanceAction::cloneFinalize && preview) {
        expect = preview->finalizeExpect;
    }
    // Comes after expect is copied, since it destroys the preview, and before the step starts, so
    // it cannot wipe the message of one that completes at once.
    reset();
    // A step may finish after the state is gone; its result is then dropped.
    std::weak_ptr<SimulatorCloneState> weak = weak_from_this();
    fleet_.change(*chosen, *clone_, action, std::move(expect), [weak, action](int links, int files) {
        if (std::shared_ptr<SimulatorCloneState> self = weak.lock()) {
            self->message = outcome(action, links, files);
            self->notify();
        }
    });
}

void SimulatorCloneState::notify() {
    if (changed) {
        changed();
    }
}

} // namespace obrisk
