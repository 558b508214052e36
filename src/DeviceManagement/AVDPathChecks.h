#pragma once

// The two checks every item of the AVD home passes before it is read, written or removed, so that
// no operation is led to another place by a link.
//
//   if (AVDGuestWipe::exists(folder / "hardware-qemu.ini.lock")) { ... }   // a dangling link counts
//   AVDProfileStore::validate(folder / "config.ini", false);               // a regular file, no link

#include <filesystem>

namespace obrisk {

namespace AVDGuestWipe {

// Something is there: an item (links followed), or a link even when it leads nowhere.
bool exists(const std::filesystem::path& path) noexcept;

} // namespace AVDGuestWipe

namespace AVDProfileStore {

// Throws unsafePath for a link or an item of the other kind, the file system's error when the
// item cannot be looked at. Changes nothing on disk.
void validate(const std::filesystem::path& path, bool directory);

} // namespace AVDProfileStore

} // namespace obrisk
