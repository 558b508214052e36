/*
 * Turns the choices held in the observables (app id, tab, folder) into device calls and puts the
 * answers back into observables. Listing goes through the gate's environment call in reload;
 * copies, preference changes, shortcuts and permission resets go through report, which ends each
 * in one result text instead of an exception. start and reload share generation_: start and each
 * reload that has an app take a new number, and a reload whose number is no longer the latest
 * drops its answer. Actions read the app id before their first wait, so a choice changed meanwhile
 * does not redirect them.
 */
#include "App/Model/AppData/AppDataTool.h"

#include "App/Model/ControlFeature.h"

#include "App/Model/DesktopServices.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/UserApps.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/DeviceController.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

namespace appDataDetail {

// An id of nothing but blanks becomes empty here, which reload takes as no app chosen.
std::string trimmedID(const std::string& id) {
    return std::string(text::trimUnicode(id, text::UnicodeSpace::horizontal));
}

// The last component of a device path, made into a name that stays inside the folder it is
// saved to and is not hidden.
std::string safeName(std::string_view devicePath) {
    // A folder path may end in slashes: "/Documents/Inbox/" has to give "Inbox", not an empty
    // name. The size check leaves "/" itself alone; it yields an empty name below and so "file".
    while (devicePath.size() > 1 && devicePath.ends_with('/')) {
        devicePath.remove_suffix(1);
    }
    std::size_t slash = devicePath.rfind('/');
    std::string name(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
    std::replace(name.begin(), name.end(), ':', '-');
    // open() reads the name as a C string and would stop at a NUL, creating another file than the
    // path returned. Erasing comes before the dot check, so a dot that followed a NUL is still
    // caught.
    std::erase(name, '\0');
    if (name.starts_with('.')) {
        name[0] = '-';
    }
    // "." has become "-" by now, so it ends as "file" too, and so does ":".
    if (name.empty() || name == "-") {
        name = "file";
    }
    return name;
}

// Preference, shortcut and permission calls exist only on the environment interface, while report
// hands its work a plain DeviceController. A device without that interface throws `refusal` from
// inside the work, where report turns it into the message.
template <class Controller>
std::shared_ptr<DeviceEnvironmentController> environmentOf(const std::shared_ptr<Controller>& device,
                                                           std::string_view refusal) {
    auto environment = std::dynamic_pointer_cast<DeviceEnvironmentController>(device);
    if (!environment) {
        throw ControlError::unsupported(std::string(refusal));
    }
    return environment;
}

} // namespace appDataDetail

// tabNamed finds a tab by comparing against these names, so a new tab needs a case here and an
// entry in the list there.
std::string_view AppDataTool::rawValue(Tab tab) {
    switch (tab) {
    case Tab::files:
        return "Files";
    case Tab::preferences:
        return "Preferences";
    case Tab::shortcuts:
        return "Shortcuts";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new tab lacks its case.
    return "Files";
}

std::optional<AppDataTool::Tab> AppDataTool::tabNamed(std::string_view raw) {
    for (Tab tab : {Tab::files, Tab::preferences, Tab::shortcuts}) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

AppDataTool::AppDataTool(std::optional<std::filesystem::path> downloads)
    : downloads_(downloads ? *downloads : Paths::process().userFolder(UserFolder::downloads)) { }

// Filters a copy, so the full list in `preferences` stays and clearing the search brings
// everything back. Typing "LANG" keeps a key such as "AppleLanguages", since both sides are case
// folded.
std::vector<ControlPreference> AppDataTool::visiblePreferences() const {
    std::vector<ControlPreference> all = preferences.get();
    std::string typed = search.get();
    if (typed.empty()) {
        return all;
    }
    std::string folded = screentext::caseFolded(typed);
    std::erase_if(all, [&](const ControlPreference& preference) {
        return screentext::caseFolded(preference.key).find(folded) == std::string::npos &&
               screentext::caseFolded(preference.value).find(folded) == std::string::npos;
    });
    return all;
}

// "/Documents/a" gives "/Documents", and "/Documents" and "/" both give "/". A trailing slash
// counts as a level: "/Documents/" gives "/Documents".
std::string AppDataTool::parentPath(std::string_view path) {
    std::string parent = std::filesystem::path(std::string(path)).parent_path().string();
    return parent.empty() ? "/" : parent;
}

// "/" with "a" gives "/a", and "/Documents" with "//a" gives "/Documents/a". An empty folder adds
// no slash, so the name stays relative.
std::string AppDataTool::joined(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (!result.empty() && !result.ends_with('/')) {
        result += '/';
    }
    while (name.starts_with('/')) {
        name.remove_prefix(1);
    }
    return result + std::string(name);
}

std::filesystem::path AppDataTool::claimFreeName(std::string_view devicePath,
                                                 const std::filesystem::path& folder) {
    std::string name = appDataDetail::safeName(devicePath);
    std::filesystem::path plain(name);
    // Only the last extension is split off: "report.tar.gz" is followed by "report.tar 2.gz". A
    // name without one, such as "-env", is followed by "-env 2".
    std::string base = plain.stem().string();
    std::string extension = plain.extension().string(); // with its dot, or empty
    for (std::uint64_t number = 1;; ++number) {
        std::filesystem::path candidate =
            folder / (number == 1 ? name : base + " " + std::to_string(number) + extension);
        // Created here, exclusively: a second copy of the same name finds this one taken.
        int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor >= 0) {
            ::close(descriptor);
            return candidate;
        }
        // Only a taken name is worth another number. Any other error, such as a missing folder,
        // would repeat for every number and loop forever.
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "create " + candidate.string());
        }
    }
}

boost::asio::awaitable<void> AppDataTool::start(DeviceGate& gate, std::stop_token stop) {
    apps.set({});
    entries.set({});
    preferences.set({});
    shortcuts.set({});
    path.set("/");
    message.set(std::nullopt);
    // A reload still waiting on the last device must not fill this one's lists.
    ++generation_;
    // The outrun reload returns without touching isLoading, so the flag it raised has to be
    // lowered here.
    isLoading.set(false);
    // Without a listing the apps stay empty, as set above. The app id, tab and search text are not
    // reset by start.
    if (auto listed = co_await listUserApps(gate, ControlFeature::appData, stop)) {
        apps.set(std::move(*listed));
    }
}

boost::asio::awaitable<void> AppDataTool::reload(DeviceGate& gate) {
    // Without an app it returns before taking a number, so a reload already waiting still counts
    // as the latest.
    std::string app = appDataDetail::trimmedID(appID.get());
    if (app.empty()) {
        co_return;
    }
    std::uint64_t number = ++generation_;
    isLoading.set(true);
    // Tab and folder are fixed before the wait: if the person switches tabs meanwhile, the answer
    // still goes to the list it was asked for.
    Tab shown = tab.get();
    std::string folder = path.get();
    std::vector<ControlFileEntry> files;
    std::vector<ControlPreference> prefs;
    std::vector<std::string> titles;
    // A failure is kept rather than shown at once, because an outdated reload must not show its
    // error either.
    std::exception_ptr failure;
    try {
        co_await gate.environment(
            ControlFeature::appData,
            [&](std::shared_ptr<DeviceEnvironmentController> device) -> boost::asio::awaitable<void> {
                switch (shown) {
                case Tab::files:
                    files = co_await device->listFiles(app, folder);
                    break;
                case Tab::preferences:
                    prefs = co_await device->preferences(app);
                    break;
                case Tab::shortcuts:
                    titles = co_await device->shortcuts(app);
                    break;
                }
            });
    } catch (...) {
        failure = std::current_exception();
    }
    // If reload 5 waits while reload 6 starts, 5 ends here. It leaves isLoading alone, since the
    // flag now belongs to 6.
    if (number != generation_) {
        co_return;
    }
    if (failure) {
        // The lists keep their previous contents when a listing fails.
        message.set(ToolError::describe(failure));
    } else {
        switch (shown) {
        case Tab::files:
            std::stable_sort(files.begin(), files.end(),
                             [](const ControlFileEntry& a, const ControlFileEntry& b) {
                                 // Paths are compared only between two entries of the same kind,
                                 // so a folder "/z" comes before a file "/a".
                                 return a.isDirectory != b.isDirectory ? a.isDirectory : a.path < b.path;
                             });
            entries.set(std::move(files));
            break;
        case Tab::preferences:
            std::stable_sort(
                prefs.begin(), prefs.end(),
                [](const ControlPreference& a, const ControlPreference& b) { return a.key < b.key; });
            preferences.set(std::move(prefs));
            break;
        case Tab::shortcuts:
            shortcuts.set(std::move(titles));
            break;
        }
        message.set(std::nullopt);
    }
    isLoading.set(false);
}

// The path changes before the listing is asked for, and stays at the parent even if that listing
// fails. At "/" this just lists the root again.
boost::asio::awaitable<void> AppDataTool::goUp(DeviceGate& gate) {
    path.set(parentPath(path.get()));
    co_await reload(gate);
}

// Failures of the gate and of the work both end in `message`, so callers carry on after it either
// way. One that must know the outcome, like download, needs a flag of its own.
boost::asio::awaitable<void> AppDataTool::report(std::string success, DeviceGate& gate, Work work) {
    try {
        co_await gate.control(ControlFeature::appData, std::move(work));
        message.set(std::move(success));
    } catch (...) {
        message.set(ToolError::describe(std::current_exception()));
    }
}

boost::asio::awaitable<void> AppDataTool::chooseAndUpload(DeviceGate& gate) {
    // Read before the dialog opens: the file goes to the app and folder shown when the person
    // asked, even if they browse on while choosing.
    std::string app = appID.get();
    std::string folder = path.get();
    if (!picker) {
        co_return;
    }
    std::optional<std::filesystem::path> chosen = co_await picker->chooseToOpen(
        FileOpenRequest{.title = "Copy Into App", .message = std::string(chooseMessage), .files = true});
    if (!chosen || chosen->empty()) {
        co_return;
    }
    std::string name = chosen->filename().string();
    std::string destination = joined(folder, name);
    co_await report("Copied " + name, gate,
                    [file = *chosen, app, destination](std::shared_ptr<DeviceController> device) {
                        return device->pushFile(file, app, destination);
                    });
    co_await reload(gate);
}

boost::asio::awaitable<void> AppDataTool::download(ControlFileEntry entry, DeviceGate& gate) {
    std::string app = appID.get();
    std::filesystem::path destination;
    // The name is claimed before the device is asked, so a folder that cannot be written ends the
    // download without a device call.
    try {
        ensureFolder(downloads_, 0755);
        destination = claimFreeName(entry.path, downloads_);
    } catch (...) {
        message.set(ToolError::describe(std::current_exception()));
        co_return;
    }
    std::string saved = destination.filename().string();
    // A device copies only to a path that is free, and the claimed name is not: the copy lands
    // under a hidden name of its own beside it and then takes the claimed name's place.
    std::random_device random;
    // The random part keeps a partial file left by an interrupted copy from blocking this one.
    std::string word(4, '\0');
    for (char& byte : word) {
        byte = static_cast<char>(random());
    }
    std::filesystem::path partial = downloads_ / ("." + saved + "." + text::hex(word) + ".partial");
    bool copied = false;
    co_await report("Saved " + saved, gate,
                    [app, entry, partial,
                     &copied](std::shared_ptr<DeviceController> device) -> boost::asio::awaitable<void> {
                        co_await device->pullFile(app, entry.path, partial);
                        // Reached only when pullFile did not throw; report swallows the exception,
                        // so this flag tells the code below.
                        copied = true;
                    });
    std::error_code failure;
    if (copied) {
        // Both names lie in the same folder, so the rename replaces the empty claimed file in one
        // step and no half-written file appears under the final name.
        std::filesystem::rename(partial, destination, failure);
        if (failure) {
            // Overwrites the "Saved ..." text that report has already set.
            message.set("Couldn't save " + saved + ": " + failure.message() + ".");
        }
    }
    if (!copied || failure) {
        // The name was claimed for this copy only; a failed copy leaves nothing behind.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        // Only a file that is still empty is taken for the claim and removed; one that has gained
        // content stays. If the size cannot be read, file_size returns its maximum value, not 0,
        // and the file stays too.
        if (std::filesystem::is_regular_file(destination, ignored) &&
            std::filesystem::file_size(destination, ignored) == 0) {
            std::filesystem::remove(destination, ignored);
        }
    }
}

boost::asio::awaitable<void> AppDataTool::set(ControlPreference preference, std::string value,
                                              DeviceGate& gate) {
    // The given preference is sent back whole with only its value replaced, so its other fields
    // reach the device unchanged.
    preference.value = std::move(value);
    std::string app = appID.get();
    std::string key = preference.key;
    co_await report(
        "Set " + key, gate,
        [preference, app](std::shared_ptr<DeviceController> device) -> boost::asio::awaitable<void> {
            // The temporary shared pointer lives until the whole co_await expression ends, which
            // keeps the device alive during the call.
            co_await appDataDetail::environmentOf(device, "This device can't change preferences.")
                ->setPreference(preference, app);
        });
    // Runs after a failed change as well, so the list shows what the device really holds.
    co_await reload(gate);
}

// Nothing is reloaded afterwards; the outcome shows only in `message`.
boost::asio::awaitable<void> AppDataTool::run(std::string shortcut, DeviceGate& gate) {
    std::string app = appID.get();
    co_await report(
        "Ran " + shortcut, gate,
        [shortcut, app](std::shared_ptr<DeviceController> device) -> boost::asio::awaitable<void> {
            co_await appDataDetail::environmentOf(device, "This device can't run shortcuts.")
                ->runShortcut(shortcut, app);
        });
}

boost::asio::awaitable<void> AppDataTool::resetPermissions(DeviceGate& gate) {
    std::string app = appID.get();
    co_await report("Permissions reset for " + app, gate,
                    [app](std::shared_ptr<DeviceController> device) -> boost::asio::awaitable<void> {
                        co_await appDataDetail::environmentOf(device, "This device can't reset permissions.")
                            ->resetPermissions(app);
                    });
}

} // namespace obrisk
