#pragma once

// What the "External Recovery" section of a shut-down simulator holds and how it reads, without a
// toolkit: the pending recoveries as last loaded, what the open folder chooser was opened for, the
// archive or reclaim result waiting for a confirmation, and the last outcome or failure line. A
// recovery set is archived into a folder the person chooses on another volume, an archive is
// verified before it is imported back, and a reclaim preview says what removing the local copy
// frees before it is removed.
//
//   auto state = std::make_shared<StorageArchiveState>(run);     // run: the fleet tool's archive step
//   state->open(StorageArchiveState::Selection::archive);          // then show the chooser
//   state->picked({.folder = "/media/usb"});                       // archives the first recovery
//
// Main thread only. Light header.

#include "App/Model/StorageArchive.h"
#include "DeviceManagement/SimulatorStorage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

class StorageArchiveState : public std::enable_shared_from_this<StorageArchiveState> {
public:
    static constexpr std::string_view title = "External Recovery";
    static constexpr std::string_view explanation =
        "Keep a verified copy on another volume before reclaiming local recovery storage.";
    static constexpr std::string_view archiveTitle = "Archive\u2026";
    static constexpr std::string_view importTitle = "Import Archive\u2026";
    static constexpr std::string_view reclaimTitle = "Preview Reclaim\u2026";
    static constexpr std::string_view imported =
        "Archive imported. Choose Restore Storage to return the files.";

    enum class Selection { archive, reclaim, importArchive };

    struct ArchiveReport {
        std::string archiveDirectory;
        std::int64_t archivedEntries = 0;
        bool operator==(const ArchiveReport&) const = default;
    };
    struct ReclaimPreview {
        std::string expect;
        std::string archiveDirectory;
        std::uint64_t allocatedBytes = 0;
        bool resuming = false;
        bool operator==(const ReclaimPreview&) const = default;
    };
    // A reclaim preview waits for "Reclaim Storage", a verified archive for "Import Archive".
    struct Review {
        std::filesystem::path folder;
        std::variant<ReclaimPreview, ArchiveReport> record;
        bool operator==(const Review&) const = default;
    };
    // The chooser's outcome: a folder, a failure's text, or neither when the person dismissed it.
    struct Choice {
        std::optional<std::filesystem::path> folder;
        std::optional<std::string> failure;
    };
    // One archive step through the fleet tool; `completed` only after a success, on the main thread.
    using Run = std::function<void(StorageArchiveOperation operation, std::filesystem::path folder,
                                   std::optional<std::string> stage, std::optional<std::string> confirm,
                                   std::function<void(const std::string& reply)> completed)>;

    // The row's two buttons; none while a review takes its place.
    struct Buttons {
        Selection first = Selection::importArchive;
        std::string firstTitle;
        bool enabled = true;
        bool operator==(const Buttons&) const = default;
    };
    struct Confirmation {
        std::string directory;
        std::string message;
        std::string action;
        bool operator==(const Confirmation&) const = default;
    };

    explicit StorageArchiveState(Run run);

    // The replies, with their keys required and typed; a TuneReplyError otherwise.
    static ArchiveReport archiveReport(std::string_view reply);
    static ReclaimPreview reclaimPreview(std::string_view reply);
    static std::uint64_t removedBytes(std::string_view reply);
    // A byte count as a file size reads, past the signed range read as its end.
    static std::string size(std::uint64_t bytes);

    std::optional<Buttons> buttons() const;
    std::optional<Confirmation> confirmation() const;

    // A button of the row: remembers what the chooser is for, clears the last lines, opens it.
    void open(Selection selection);
    void picked(Choice choice);
    void cancelReview() { review.reset(); }
    void confirmReview();

    // The recoveries load again whenever `key` moves (the view's key: the simulator, its state and
    // the fleet's work on it); true says to start a load, whose answer comes with `id`. An answer of
    // an earlier load is dropped.
    bool follow(const std::string& key);
    std::uint64_t loadID() const { return loadID_; }
    void loaded(std::uint64_t id, std::vector<StorageRecovery> list);
    void loadFailed(std::uint64_t id, std::string text);

    // Called after any change that comes from outside a button (a completion, a load).
    std::function<void()> changed;

    std::optional<std::vector<StorageRecovery>> recoveries;
    std::optional<std::string> loadError;
    struct Picker {
        Selection selection = Selection::archive;
        std::string stage;
    };
    std::optional<Picker> picker;
    bool choosing = false;
    std::optional<Review> review;
    std::optional<std::string> message;
    std::optional<std::string> error;

private:
    // A completion that decodes on the main thread into this state, while it lives.
    std::function<void(const std::string&)>
    completion(std::function<void(StorageArchiveState&, const std::string&)> use);
    void notify();

    Run run_;
    std::optional<std::string> key_;
    std::uint64_t loadID_ = 0;
};

} // namespace obrisk
