#pragma once

// The DevTools forwards this app made with adb, remembered in a file per device so that a later run
// (after a crash, or an adb that outlived a quit) removes its own leftovers and never a forward the
// person made for their own tools. Each entry names the process that made it: only entries of a
// process that is gone are leftovers; a running one (this process, another instance) removes its own.
//
//   InspectorForwards& forwards = InspectorForwards::shared();   // in the app's data folder
//   forwards.add("emulator-5554", {::getpid(), 40411, "chrome_devtools_remote"});
//   for (auto& left : forwards.leftovers("emulator-5554")) ...   // of processes that are gone
//   forwards.remove("emulator-5554", 40411, ::getpid());
//
// Every member blocks on a small file (await it off the caller's executor) and may be called from
// any thread of any process: a change holds a lock on the folder's lock file, which every app
// process takes, so a window app and a headless one never lose each other's entries. A file that
// cannot be read or written counts as empty and loses nothing else. Light header.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace obrisk {

class InspectorForwards {
public:
    struct Entry {
        pid_t process = 0; // the app process that made the forward
        std::uint16_t port = 0; // the loopback port
        std::string socket; // the device's DevTools socket ("chrome_devtools_remote")
        bool operator==(const Entry&) const = default;
    };

    // Files under `folder` (made when first written, owner only).
    explicit InspectorForwards(std::filesystem::path folder);
    // The app's one record, in its data folder.
    static InspectorForwards& shared();

    void add(const std::string& serial, const Entry& entry);
    // Forgets the forward of `serial` at `port` that `process` made.
    void remove(const std::string& serial, std::uint16_t port, pid_t process);
    std::vector<Entry> entries(const std::string& serial) const;
    // The entries of `serial` whose process no longer runs.
    std::vector<Entry> leftovers(const std::string& serial) const;

private:
    std::filesystem::path file(const std::string& serial) const;
    // Reads the record of `serial` under the lock and writes it again when `edit` says it changed.
    void change(const std::string& serial, const std::function<bool(std::vector<Entry>&)>& edit) const;
    void write(const std::string& serial, const std::vector<Entry>& entries) const;

    std::filesystem::path folder_;
};

} // namespace obrisk
