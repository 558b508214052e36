#pragma once

// Software updates. On Linux the app is installed and updated from the system's packages, so it
// carries no updater of its own: there is never a check to start, the "Check for Updates…" item
// stays disabled, and nothing is ever fetched or run from here.
//
//   AppUpdates updates;
//   item.enabled = updates.canCheckForUpdates();   // false
//
// Light header.

namespace obrisk {

class AppUpdates {
public:
    // Whether a person-started check could begin now.
    bool canCheckForUpdates() const { return false; }
    // Starts a person-started check; without an updater there is none, so this does nothing.
    void checkForUpdates() { }
    bool hasUpdater() const { return false; }
};

} // namespace obrisk
