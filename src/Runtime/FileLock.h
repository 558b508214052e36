#pragma once

// An exclusive lock on a file that several processes share, held while one of them reads, changes
// and replaces what the lock guards. A process's own mutex keeps out only its own threads; this
// lock keeps out every process that takes it, its own threads too (each lock opens the file anew).
//
//   {
//       FileLock held(folder / "settings.json.lock");   // waits while another holder has it
//       ... read, change, write atomically ...
//   }                                                  // let go with `held`
//
// The lock file is made (owner only) when missing and stays. Light header.

#include "Runtime/OwnedDescriptor.h"

#include <filesystem>

namespace obrisk {

class FileLock {
public:
    // Waits until the lock is free; throws std::system_error when the file cannot be opened or
    // locked.
    explicit FileLock(const std::filesystem::path& path);

private:
    OwnedDescriptor file_; // closing it leaves the lock
};

} // namespace obrisk
