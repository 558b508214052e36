#pragma once

// The system services that reach apps, answering as a phone's do: notifications posted from the
// shell (cmd notification post: shown on the phone under the shell's name, replaced by a later post
// under the same tag, listed by their keys), broadcasts to an app (a running app logs what it
// received), apps' launcher shortcuts (cmd shortcut get-shortcuts lists the shortcuts an app's
// manifest declares; am start with a shortcut's action runs it), and the settings app's pages
// (am start -a android.settings.<page>).

#include "AdbShellIO.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

class AdbCommandTable;
class AdbPhoneThread;
class AdbProcessTable;
class PhoneHost;

class AdbAppServices {
public:
    AdbAppServices(AdbPhoneThread& phone, const AdbProcessTable& processes, PhoneHost& host)
        : phone_(phone), processes_(processes), host_(host) { }

    void addTo(AdbCommandTable& commands);
    // Takes back the shell's notification under `tag`; one already gone is gone.
    void removeShellNotification(const std::string& tag);

private:
    std::optional<int> notification(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> activities(const AdbArgs& args, AdbShellIO& io);
    std::optional<int> shortcuts(const AdbArgs& args, AdbShellIO& io);

    AdbPhoneThread& phone_;
    const AdbProcessTable& processes_;
    PhoneHost& host_;

    // Notifications posted from the shell, by tag, in posting order.
    struct PostedNotification {
        std::string tag, title, text, style;
    };
    std::mutex mutex_;
    std::vector<PostedNotification> notifications_;
};

} // namespace obrisk::testbed
