#pragma once

// One on-or-off setting of the desktop, as GSettings keeps it (GNOME's "enable-animations" of
// "org.gnome.desktop.interface", say): its value, whether the person set it or it stands at the
// schema's default, and a call whenever it changes, also while the app runs.
//
//   auto animations = DesktopSwitch::open("org.gnome.desktop.interface", "enable-animations");
//   if (animations && animations->userValue() == false) { reduce(); }
//   animations->onChange([] { readAgain(); });
//
// None where the schema is not installed or lacks the key. Changes are told on the thread that runs
// GLib's default main context (the app's main loop), once it runs. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DesktopSwitch {
public:
    // The desktop's store (dconf on GNOME, whatever GSettings picks elsewhere).
    static std::unique_ptr<DesktopSwitch> open(const std::string& schema, const std::string& key);
    // A store of this process alone, starting at the schema's defaults; set() writes it, and its
    // changes are told as the desktop's are. For tests and the self-test.
    static std::unique_ptr<DesktopSwitch> inMemory(const std::string& schema, const std::string& key);

    ~DesktopSwitch();
    DesktopSwitch(const DesktopSwitch&) = delete;
    DesktopSwitch& operator=(const DesktopSwitch&) = delete;

    // The value in force: the person's, else the schema's default.
    bool value() const;
    // The person's own value; none while the key stands at its default.
    std::optional<bool> userValue() const;
    void set(bool value);
    // Back to the schema's default: no value of the person's.
    void reset();
    // `changed` runs on every change of the value from now on (a new call replaces the last).
    void onChange(std::function<void()> changed);

    struct Handle; // the GSettings object behind it

private:
    explicit DesktopSwitch(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

} // namespace obrisk
