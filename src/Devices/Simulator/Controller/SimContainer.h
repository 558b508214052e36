#pragma once

// Files inside one app's data container (or a simulator's data folder), reached so that nothing an
// agent names leaves it: a path is first resolved as text against the root, then walked one
// component at a time from the root's descriptor without following any link, so a link the app
// made inside its container never leads outside it.
//
//   std::filesystem::path at = SimContainer::contained("Documents/a.txt", root);   // or ControlError
//   SimContainer container(root);
//   auto entries = container.list("Documents");
//   container.push(localFileOrFolder, "Documents/b.txt");
//   container.pull("Documents/a.txt", "/home/me/a.txt");   // a file, or a folder with its contents
//
// Blocking file work. Failures: ControlError failed "<path> is outside the place it can be reached
// from." (also for a link on the way), notFound "<path> doesn't exist there.", and the file
// system's errors. Light header: standard library only.

#include "DeviceControl/Protocol/ControlConditions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class SimContainer {
public:
    explicit SimContainer(std::filesystem::path root) : root_(std::move(root)) { }

    // The standardized path of `path` (leading slashes dropped) inside `root`, "." and ".."
    // resolved as text; ControlError failed when it leaves the root.
    static std::filesystem::path contained(const std::string& path, const std::filesystem::path& root);

    // The immediate contents of a folder, paths relative to the root, sorted.
    std::vector<ControlFileEntry> list(const std::string& path) const;
    // Copies a local file, or a local folder with everything below it, to `path`, making missing
    // folders; a link given as `local` is followed, links inside a folder are copied as links. An
    // existing file or link there is replaced (a link's target is never touched); a folder, and
    // the root itself, are refused.
    void push(const std::filesystem::path& local, const std::string& path) const;
    // Copies the regular file or the folder at `path` (the empty path: the whole root) to `local`,
    // making its missing parent folders. It is made beside `local` and renamed into place, so an
    // existing file or link there is replaced whole and never written through; a folder there is
    // refused. A folder comes with everything below it, links copied as links and never followed.
    void pull(const std::string& path, const std::filesystem::path& local) const;

    // The bytes of the regular file at `path`, at most `limit` of them; nothing when it is missing.
    std::optional<std::string> read(const std::string& path, std::size_t limit) const;

private:
    // The components of `path` below the root; empty for the root itself.
    std::vector<std::string> components(const std::string& path) const;

    std::filesystem::path root_;
};

} // namespace obrisk
