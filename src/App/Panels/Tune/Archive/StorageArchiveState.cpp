/*
 * Carries an external recovery from a button to its outcome: open() records what the chooser is
 * for, picked() turns the chosen folder into a step handed to run_, and the reply becomes either a
 * message or a review that confirmReview() turns into the next step. Picker and review are cleared
 * before their step starts, so one answer starts one step at most. Replies arrive through
 * completion(), which ends in notify(). open(), picked() and confirmReview() do not notify by
 * themselves, so their caller redraws. Loads of the recoveries run beside this and are matched by
 * loadID_.
 */
#include "App/Panels/Tune/Archive/StorageArchiveState.h"

#include "App/Panels/Tune/TuneReply.h"
#include "App/Panes/PaneSummary.h"

#include <algorithm>
#include <limits>

namespace obrisk {

StorageArchiveState::StorageArchiveState(Run run) : run_(std::move(run)) { }

StorageArchiveState::ArchiveReport StorageArchiveState::archiveReport(std::string_view reply) {
    TuneReply read(reply);
    return {read.text("archive_directory"), read.integer("archived_entries")};
}

StorageArchiveState::ReclaimPreview StorageArchiveState::reclaimPreview(std::string_view reply) {
    TuneReply read(reply);
    return {read.text("expect"), read.text("archive_directory"), read.unsignedCount("allocated_bytes"),
            read.flag("resuming")};
}

std::uint64_t StorageArchiveState::removedBytes(std::string_view reply) {
    return TuneReply(reply).unsignedCount("removed_allocated_bytes");
}

std::string StorageArchiveState::size(std::uint64_t bytes) {
    // The cap is 2^63 - 1, so a count of 2^63 or more is shown as that largest size.
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return PaneSummary::caches(std::min(bytes, limit));
}

std::optional<StorageArchiveState::Buttons> StorageArchiveState::buttons() const {
    if (review) {
        return std::nullopt;
    }
    // A list not loaded yet, a failed load and an empty list all count as nothing pending, and the
    // first button then offers the import.
    const bool pending = recoveries && !recoveries->empty();
    return Buttons{pending ? Selection::archive : Selection::importArchive,
                   std::string(pending ? archiveTitle : importTitle), !choosing};
}

std::optional<StorageArchiveState::Confirmation> StorageArchiveState::confirmation() const {
    if (!review) {
        return std::nullopt;
    }
    if (const auto* preview = std::get_if<ReclaimPreview>(&review->record)) {
        return Confirmation{
            preview->archiveDirectory,
            std::string(preview->resuming ? "Finish reclaiming" : "Reclaim") + " " +
                size(preview->allocatedBytes) +
                " of local recovery allocation. The verified archive stays on the other volume.",
            "Reclaim Storage"};
    }
    // The record has only two alternatives, so std::get cannot throw once the reclaim preview is
    // ruled out.
    const auto& report = std::get<ArchiveReport>(review->record);
    return Confirmation{report.archiveDirectory,
                        "Copy " + std::to_string(report.archivedEntries) +
                            " archived entries into local recovery.",
                        "Import Archive"};
}

void StorageArchiveState::open(Selection selection) {
    Picker chosen{selection, {}};
    if (selection == Selection::archive) {
        // Only the first pending recovery is archived; without one there is nothing to archive.
        if (!recoveries || recoveries->empty()) {
            return;
        }
        // Copied now, so the step names the recovery that was first at the click even if a load
        // replaces the list while the chooser is open.
        chosen.stage = recoveries->front().expect;
    }
    picker = std::move(chosen);
    message.reset();
    error.reset();
    choosing = true;
}

std::function<void(const std::string&)>
StorageArchiveState::completion(std::function<void(StorageArchiveState&, const std::string&)> use) {
    // Held weakly: a reply that comes after the state is gone is dropped instead of keeping the
    // state alive.
    std::weak_ptr<StorageArchiveState> weak = weak_from_this();
    return [weak, use = std::move(use)](const std::string& reply) {
        std::shared_ptr<StorageArchiveState> self = weak.lock();
        if (!self) {
            return;
        }
        // Each use decodes before it assigns, so a reply that fails to decode leaves message and
        // review as they were and only sets the error.
        try {
            use(*self, reply);
        } catch (const TuneReplyError& failure) {
            self->error = failure.what();
        }
        self->notify();
    };
}

void StorageArchiveState::picked(Choice choice) {
    // Cleared on every path, also when no picker is left, because buttons() stays disabled while
    // this is true.
    choosing = false;
    if (!picker) {
        return;
    }
    const Picker selection = *picker;
    picker.reset();
    if (!choice.folder) {
        // A dismissed chooser is no failure: nothing is shown.
        if (choice.failure) {
            error = *choice.failure;
        }
        return;
    }
    const std::filesystem::path folder = *choice.folder;
    switch (selection.selection) {
    case Selection::archive:
        run_(StorageArchiveOperation::archive, folder, selection.stage, std::nullopt,
             completion([](StorageArchiveState& state, const std::string& reply) {
                 state.message = "Verified archive saved at " + archiveReport(reply).archiveDirectory + ".";
             }));
        break;
    case Selection::importArchive:
        run_(StorageArchiveOperation::verify, folder, std::nullopt, std::nullopt,
             completion([folder](StorageArchiveState& state, const std::string& reply) {
                 state.review = Review{folder, archiveReport(reply)};
             }));
        break;
    // Only the preview runs here. Nothing is removed until confirmReview() sends the reclaim for
    // the folder kept in the review.
    case Selection::reclaim:
        run_(StorageArchiveOperation::previewReclaim, folder, std::nullopt, std::nullopt,
             completion([folder](StorageArchiveState& state, const std::string& reply) {
                 state.review = Review{folder, reclaimPreview(reply)};
             }));
        break;
    }
}

void StorageArchiveState::confirmReview() {
    if (!review) {
        return;
    }
    // Taken out before the step runs, so a second confirmation finds no review and starts nothing.
    const Review reviewed = *review;
    review.reset();
    if (const auto* preview = std::get_if<ReclaimPreview>(&reviewed.record)) {
        // The preview's expect text goes back as the confirm argument, which ties the removal to
        // the preview the person saw.
        run_(StorageArchiveOperation::reclaim, reviewed.folder, std::nullopt, preview->expect,
             completion([](StorageArchiveState& state, const std::string& reply) {
                 state.message = "Removed " + size(removedBytes(reply)) + " of local recovery allocation.";
             }));
        return;
    }
    // The import's reply says nothing the section shows.
    run_(StorageArchiveOperation::importArchive, reviewed.folder, std::nullopt, std::nullopt,
         completion(
             [](StorageArchiveState& state, const std::string&) { state.message = std::string(imported); }));
}

bool StorageArchiveState::follow(const std::string& key) {
    // key_ starts without a value, so the first call starts a load whatever the key. If the key
    // then moves while load 1 is running, the id becomes 2 and the answer carrying 1 is dropped.
    if (key_ == key) {
        return false;
    }
    key_ = key;
    ++loadID_;
    return true;
}

void StorageArchiveState::loaded(std::uint64_t id, std::vector<StorageRecovery> list) {
    if (id != loadID_) {
        return;
    }
    recoveries = std::move(list);
    loadError.reset();
    notify();
}

void StorageArchiveState::loadFailed(std::uint64_t id, std::string text) {
    if (id != loadID_) {
        return;
    }
    // The old list goes too, so open() cannot archive a recovery from before the failure.
    recoveries.reset();
    loadError = std::move(text);
    notify();
}

void StorageArchiveState::notify() {
    if (changed) {
        changed();
    }
}

} // namespace obrisk
