#pragma once

// A panel's loading task keyed by the shown device: it runs when made, and again (the last run
// cancelled) whenever the key changes, where the key is the shown device and surface while the
// panel's pane is engaged and nothing otherwise. A run does its work only while the pane is
// engaged. So a panel reloads when its pane is engaged, another device or surface is shown, or the
// device goes away, and nothing polls.
//
//   EngagedDeviceTask loading(model.shownParts(), engagement,
//                             [&](std::stop_token stop) { return tool.load(model.gate(), stop); },
//                             "load device state");
//
// Main executor only.

#include "App/Model/Shown/Engagement.h"
#include "App/Model/Shown/ShownDeviceParts.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class EngagedDeviceTask {
public:
    EngagedDeviceTask(ShownDeviceParts device, Engagement engagement, MainTask::Body body, std::string what);
    ~EngagedDeviceTask();
    EngagedDeviceTask(const EngagedDeviceTask&) = delete;
    EngagedDeviceTask& operator=(const EngagedDeviceTask&) = delete;

private:
    void follow();

    ShownDeviceParts device_;
    Engagement engagement_;
    MainTask::Body body_;
    std::string what_;
    std::optional<std::string> key_;
    MainTask task_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
