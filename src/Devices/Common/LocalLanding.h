#pragma once

// Where a file or folder pulled from a device lands on this computer. It is made in a private
// folder beside the destination (same folder, so the same volume) and then put in place by a
// rename, so that a reader sees the old file or the new one, never a part, and a pull that fails
// leaves what was there untouched.
//
//   LocalLanding landing(local);         // refuses a folder at `local` before anything is pulled
//   ...write the file, or a whole folder, at landing.item()...
//   landing.place();                     // replaces a file or link at `local`, never writes through it
//
// A file, a link (the link itself, its target untouched) or anything else that is not a folder at
// the destination is replaced; a folder there is refused, and nothing is ever copied into it.
// Failures are ControlError failed. The private folder goes, with anything left in it, with the
// landing. Light header: standard library only.

#include <filesystem>

namespace obrisk {

class LocalLanding {
public:
    // Makes the private folder beside `local`, whose parent folder must exist.
    explicit LocalLanding(std::filesystem::path local);
    ~LocalLanding();
    LocalLanding(const LocalLanding&) = delete;
    LocalLanding& operator=(const LocalLanding&) = delete;

    // Where the pulled item is to be made (nothing is there yet).
    std::filesystem::path item() const { return folder_ / "pulled"; }
    // Moves the item made at item() to the destination.
    void place();

    // Throws the refusal when a folder is at `local`; a link, even to a folder, is no folder here.
    static void refuseFolder(const std::filesystem::path& local);

private:
    std::filesystem::path local_;
    std::filesystem::path folder_;
};

} // namespace obrisk
