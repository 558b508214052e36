#pragma once

// The task a pane's view runs while it is on screen: identified by a key the view computes (the live
// key while its pane is engaged, nothing otherwise), started again, the last run cancelled, whenever
// the key changes, and cancelled when the view leaves the screen or goes.
//
//   PaneTask polling([tool] { return tool->startRun(); });
//   polling.follow(onScreen, key);      // after every change of what the key is made of
//
// Main thread only.

#include "Runtime/MainTask.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

class PaneTask {
public:
    // The body runs only for a key that says run; `runs` false ends the task at once.
    struct Key {
        bool runs = false;
        std::optional<std::string> liveKey;
        bool operator==(const Key&) const = default;
    };

    explicit PaneTask(std::function<MainTask()> start) : start_(std::move(start)) { }
    ~PaneTask();
    PaneTask(const PaneTask&) = delete;
    PaneTask& operator=(const PaneTask&) = delete;

    void follow(bool onScreen, Key key);
    bool isRunning() const { return task_ && !task_.isFinished(); }

private:
    std::function<MainTask()> start_;
    std::optional<Key> key_;
    MainTask task_;
};

} // namespace obrisk
