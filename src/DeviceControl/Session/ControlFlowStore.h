#pragma once

// Saved flows on disk: one private JSON file per app and flow name.
//
//   auto store = ControlFlowStore::shared();           // <application support>/flows
//   store->save("com.example.app", "login", flow);     // atomic replace
//   ControlFlow again = store->load("com.example.app", "login");   // read, bounded, validated again
//
// Layout: <root>/<app>/<name>.json, folders 0700, files 0600, a save in progress as
// <root>/<app>/.<UUID>.tmp. Symbolic links anywhere on a path (the root and its ancestors
// included) refuse the operation; a file larger than 1 MiB or one that no longer holds a valid flow
// is reported and left as it is. Both operations block on the file system and serialise against
// each other within the process; call them off the executors' threads.

#include "DeviceControl/Session/ControlFlow.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace obrisk {

class ControlFlowStore {
public:
    static constexpr std::size_t maxFileBytes = 1024 * 1024;

    // A store over `root`, kept in absolute form without dot segments. Touches no file.
    explicit ControlFlowStore(const std::filesystem::path& root);
    ControlFlowStore(const ControlFlowStore&) = delete;
    ControlFlowStore& operator=(const ControlFlowStore&) = delete;

    // The process's store, under the application-support folder; made on first use.
    static const std::shared_ptr<ControlFlowStore>& shared();

    const std::filesystem::path& root() const noexcept { return root_; }

    // Stores `flow` under (app, name), replacing an earlier one. Throws ControlInvalid (bad
    // identifier, symbolic link), ControlError failed (no private file, no atomic rename) or the
    // file system's std::system_error; a failed save leaves the earlier file untouched.
    void save(std::string_view app, std::string_view name, const ControlFlow& flow);
    // Throws ControlInvalid (identifier, link, over 1 MiB, not a valid flow), ControlError
    // notFound (nothing saved), JSONParseError or std::system_error.
    ControlFlow load(std::string_view app, std::string_view name);

private:
    std::filesystem::path file(std::string_view app, std::string_view name, bool create) const;

    std::filesystem::path root_;
    std::mutex lock_; // held for each whole save and load
};

} // namespace obrisk
