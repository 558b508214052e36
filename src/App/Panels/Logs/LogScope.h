#pragma once

// Whose lines the log viewer shows: the app in the device's foreground (followed as it changes),
// every app and the system, or one source by the name the viewer lists it under. LogForeground
// remembers which app the device last reported in front.
//
//   LogScope scope = LogScope::app("system");      // != LogScope::all()
//   LogForeground front;
//   front.see("com.vendor.maps");                    // true: a new front app
//   front.label();                                   // "maps"
//   LogForeground::appIn("com.apple.springboard");   // none: the home screen is in front
//
// Values. Light header: standard library only.

#include <optional>
#include <set>
#include <string>

namespace obrisk {

struct LogScope {
    enum class Kind : unsigned char { follow, all, app };

    Kind kind = Kind::follow;
    std::string name; // the source, for app only

    static LogScope follow() { return {}; }
    static LogScope all() { return {Kind::all, {}}; }
    static LogScope app(std::string source) { return {Kind::app, std::move(source)}; }

    bool operator==(const LogScope&) const = default;
};

struct LogForeground {
    std::optional<std::string> app; // bundle identifier or package name, as the device gives it
    std::set<std::string> processes; // emptied whenever the app changes
    bool offered = true; // whether following the front app is offered and asked for

    // The short name for display: the last non-empty piece between dots, or the whole identifier.
    std::optional<std::string> label() const;
    // Records `reported`; true when it differs from the app recorded before.
    bool see(const std::optional<std::string>& reported);
    // The app a device's front-app report names, if any: an iOS device's home screen (SpringBoard,
    // reported as the front app while no app is open) is none, for it has no app of its own whose
    // lines could be followed.
    static std::optional<std::string> appIn(const std::optional<std::string>& reported);

    bool operator==(const LogForeground&) const = default;
};

} // namespace obrisk
