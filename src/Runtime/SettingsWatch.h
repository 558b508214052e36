#pragma once

// Follows the settings file while the app runs: when another program (an editor, a script, the
// command-line tool) replaces or rewrites it, the settings take in the new values and `changed`
// runs on `executor`, as the desktop's own preferences would behave. Values read on demand see the
// change at once; `changed` is for what was set up from them.
//
//   SettingsWatch watch(main.executor(), settings, [&] { plane.settingsChanged(); });
//
// Settings without a backing file are not watched. Made, used and destroyed on `executor`'s thread;
// destroying it ends the watch and nothing runs afterwards.

#include "Runtime/Executors.h"

#include <functional>
#include <memory>

namespace obrisk {

class Settings;

class SettingsWatch {
public:
    SettingsWatch(const Executor& executor, Settings& settings, std::function<void()> changed);
    ~SettingsWatch();
    SettingsWatch(const SettingsWatch&) = delete;
    SettingsWatch& operator=(const SettingsWatch&) = delete;

    // Whether the file is being followed (false without a backing file or when its folder cannot
    // be watched; the reason is logged).
    bool watching() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
