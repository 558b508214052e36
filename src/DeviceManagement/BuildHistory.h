#pragma once

// The finished builds, kept in one JSON file (an array of records, oldest first) bounded to the
// newest `limit` records.
//
//   BuildHistory history(BuildHistory::defaultFile(Paths::process()), BuildHistory::defaultLimit);
//   std::vector<BuildRecord> all = history.all();      // reads the file once, on first use
//   history.append(record);                             // trims, then rewrites the file atomically
//
// A file that cannot be read or decoded counts as an empty history, but it is not lost: it is
// moved aside (to "builds.json.bad", "builds.json.bad-2", ...) before anything is written. When it
// cannot be moved, an append fails with the reason and nothing is written over it; the next append
// tries to move it again. Calls are serialised; file work blocks, so
// callers keep it off the main thread and the control pool.

#include "DeviceManagement/BuildRecord.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace obrisk {

class Paths;

class BuildHistory {
public:
    static constexpr std::size_t defaultLimit = 500;
    // $XDG_DATA_HOME/Obrisk/Devices/builds.json
    static std::filesystem::path defaultFile(const Paths& paths);

    BuildHistory(std::filesystem::path file, std::size_t limit);

    std::vector<BuildRecord> all();
    // The records after appending and trimming. Throws the file system's errors (or
    // std::invalid_argument for a duration JSON cannot hold); the record stays in memory either way.
    std::vector<BuildRecord> append(BuildRecord record);

    // Where an unreadable file was moved, when one was.
    std::optional<std::filesystem::path> setAside() const;

private:
    void loadLocked();
    // Throws std::system_error when the unreadable file is still in the way.
    void setAsideLocked();

    std::filesystem::path file_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::optional<std::vector<BuildRecord>> records_;
    std::optional<std::filesystem::path> setAside_;
    bool unreadable_ = false; // an unreadable file is still in the way: never write over it
};

} // namespace obrisk
