/*
 * Keeps the saved items in memory and mirrors them to one file. Each method that changes the items
 * calls load() first, then updates the observable, then calls save(), which writes the whole list
 * again. load() and save() share `fileUnreadable_`, through which a failed read makes a later save
 * move the old file away before writing. Failures while sending or saving end up as text in
 * `message` instead of leaving the method as exceptions.
 */
#include "App/Panels/Saved/SavedTool.h"

#include "App/Model/ControlFeature.h"
#include "App/Model/OpenURLText.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Shared/ToolError.h"
#include "Runtime/Log.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <boost/url/parse.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace obrisk {

SavedTool::SavedTool(std::filesystem::path file, Clock& clock) : file_(std::move(file)), clock_(clock) { }

SavedTool::SavedTool() : SavedTool(defaultFile(Paths::process())) { }

std::filesystem::path SavedTool::defaultFile(const Paths& paths) {
    return paths.applicationSupport() / "Devices" / "saved.json";
}

// Every change to the items starts here, because save() replaces the file with what is in memory:
// a link added before the first read would otherwise wipe out what the file held.
void SavedTool::load() {
    if (hasLoaded_) {
        return;
    }
    // Never tried again in this run, whatever happens below.
    hasLoaded_ = true;
    try {
        std::optional<std::string> bytes = readWholeFile(file_);
        if (!bytes) {
            return;
        }
        // decode() throws before `items` is touched, so a damaged file leaves the list as it was
        // and only sets the flag below.
        items.set(SavedItems::decode(*bytes));
    } catch (const std::exception& error) {
        fileUnreadable_ = true;
        Logger("saved").error("could not read {}: {}", file_.string(), error.what());
    }
}

std::string SavedTool::linkTitle(std::string_view url, std::string_view typed) {
    auto parsed = boost::urls::parse_uri_reference(url);
    if (parsed) {
        if (parsed->has_authority() && !parsed->encoded_host().empty()) {
            return std::string(parsed->encoded_host());
        }
        if (parsed->has_scheme() && !parsed->scheme().empty()) {
            return std::string(parsed->scheme());
        }
    }
    return std::string(typed);
}

void SavedTool::addLink() {
    load();
    std::string typed(text::trim(linkDraft.get()));
    std::optional<std::string> url = OpenURLText::parse(typed);
    if (!url) {
        // The draft stays in its field here, so the text can be corrected.
        message.set(std::string(notAURL));
        return;
    }
    message.set(std::nullopt);
    linkDraft.set("");
    std::vector<SavedLink> links = items.get().links;
    // Compares the parsed address, not the typed text, so two spellings that parse to the same url
    // count as one. A duplicate still clears the field but writes nothing.
    if (std::any_of(links.begin(), links.end(), [&](const SavedLink& link) { return link.url == *url; })) {
        return;
    }
    SavedLink link{UUID::random(), linkTitle(*url, typed), *url};
    items.update([&](SavedItems& all) { all.links.insert(all.links.begin(), std::move(link)); });
    save();
}

void SavedTool::addNotification() {
    load();
    std::string app(text::trim(notificationApp.get(), text::blanks));
    std::string title = notificationTitle.get();
    if (app.empty() || title.empty()) {
        message.set(std::string(needsAppAndTitle));
        return;
    }
    message.set(std::nullopt);
    SavedNotification notification{UUID::random(), std::move(app), std::move(title), notificationBody.get()};
    items.update([&](SavedItems& all) {
        all.notifications.insert(all.notifications.begin(), std::move(notification));
    });
    notificationTitle.set("");
    notificationBody.set("");
    save();
}

// Matches by id alone, so another link with the same title stays. An id that is not in the list
// removes nothing, and the file is written all the same.
void SavedTool::remove(const SavedLink& link) {
    load();
    items.update([&](SavedItems& all) {
        std::erase_if(all.links, [&](const SavedLink& item) { return item.id == link.id; });
    });
    save();
}

void SavedTool::remove(const SavedNotification& notification) {
    load();
    items.update([&](SavedItems& all) {
        std::erase_if(all.notifications,
                      [&](const SavedNotification& item) { return item.id == notification.id; });
    });
    save();
}

// The notification is taken by value, so the coroutine keeps its own copy and the saved item may
// be removed while the send is pending. `gate` is a reference and must outlive the coroutine, as
// must the tool itself.
boost::asio::awaitable<void> SavedTool::send(SavedNotification notification, DeviceGate& gate) {
    ControlNotification request{notification.app, notification.title, notification.body, {}};
    try {
        co_await gate.environment(ControlFeature::notification,
                                  [request](std::shared_ptr<DeviceEnvironmentController> device) {
                                      return device->sendNotification(request);
                                  });
        message.set("Sent " + notification.title);
    } catch (...) {
        message.set(ToolError::describe(std::current_exception()));
    }
}

std::filesystem::path SavedTool::setAsideUnreadable() {
    // Rounded down to whole seconds, since fmt would otherwise print a fraction after them.
    std::string stamp =
        fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(clock_.wallNow()));
    std::filesystem::path base = file_;
    base += ".unreadable-" + stamp;
    std::filesystem::path aside = base;
    // Two files set aside within one second would share a stamp: the first keeps the plain name,
    // the next gets "-2", then "-3". This matters because a rename can replace an existing file.
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = base;
        aside += "-" + std::to_string(n);
    }
    std::filesystem::rename(file_, aside);
    return aside;
}

void SavedTool::save() {
    try {
        ensureFolder(file_.parent_path());
        std::optional<std::filesystem::path> setAside;
        // The flag is cleared only once the move has succeeded. If the rename throws, the write
        // below is skipped and the flag stays set, so the next save tries the move again first.
        if (fileUnreadable_) {
            std::error_code missing;
            if (std::filesystem::exists(file_, missing)) {
                setAside = setAsideUnreadable();
            }
            fileUnreadable_ = false;
        }
        writeFileAtomically(file_, items.get().encoded());
        if (setAside) {
            Logger("saved").notice("kept the unreadable {} as {}", file_.string(), setAside->string());
            // addLink() and addNotification() clear the message before they save, so this notice
            // is still there when they return.
            message.set(
                fmt::format("The saved items file couldn't be read, so it was kept as {} and a new one "
                            "was started.",
                            setAside->filename().string()));
        }
    } catch (...) {
        message.set("Couldn't save: " + ToolError::describe(std::current_exception()));
    }
}

} // namespace obrisk
