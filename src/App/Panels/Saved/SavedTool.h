#pragma once

// The saved links and notifications of the Saved panel: the texts of its link field and of its
// notification form, checking and storing new items, removing them, sending a saved notification
// to the shown device, and one status line. The items live in memory and every change rewrites the
// whole file (atomically); the file is read once, the first time the panel shows.
//
//   SavedTool saved;                                   // $XDG_DATA_HOME/Obrisk/Devices/saved.json
//   saved.load();                                      // once; later calls do nothing
//   saved.linkDraft.set("example.com"); saved.addLink();
//   co_await saved.send(saved.items.get().notifications.front(), gate);
//
// A file that exists but cannot be read back is never overwritten: the first write moves it aside
// to "saved.json.unreadable-<UTC time>" and says so in `message`.
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Panels/Saved/SavedItems.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class DeviceGate;
class Paths;

class SavedTool {
public:
    static constexpr std::string_view notAURL = "That doesn't look like a URL.";
    static constexpr std::string_view needsAppAndTitle = "A notification needs an app and a title.";

    // Creating the tool reads and creates nothing.
    explicit SavedTool(std::filesystem::path file, Clock& clock = Clock::live());
    SavedTool();
    // <application support>/Devices/saved.json.
    static std::filesystem::path defaultFile(const Paths& paths);

    Observable<SavedItems> items;
    Observable<std::optional<std::string>> message;
    Observable<std::string> linkDraft;
    Observable<std::string> notificationApp;
    Observable<std::string> notificationTitle;
    Observable<std::string> notificationBody;

    bool hasLoaded() const noexcept { return hasLoaded_; }
    const std::filesystem::path& file() const noexcept { return file_; }

    // Reads the file the first time; a missing or damaged file loads nothing and says nothing.
    void load();
    // Saves the address typed in `linkDraft` (an address saved already is not added twice).
    void addLink();
    // Saves the notification typed in the form; the app stays in its field for the next one.
    void addNotification();
    void remove(const SavedLink& link);
    void remove(const SavedNotification& notification);
    // Delivers the notification to the shown device; the outcome lands in `message`.
    boost::asio::awaitable<void> send(SavedNotification notification, DeviceGate& gate);

    // The title a new link gets: the address's host, else its scheme, else the text as typed.
    static std::string linkTitle(std::string_view url, std::string_view typed);

private:
    void save();
    // Moves a file that load() could not read out of the way; the new name, or a failure.
    std::filesystem::path setAsideUnreadable();

    std::filesystem::path file_;
    Clock& clock_;
    bool hasLoaded_ = false;
    // load() found a file it could not read: it must not be replaced by the next write.
    bool fileUnreadable_ = false;
};

} // namespace obrisk
