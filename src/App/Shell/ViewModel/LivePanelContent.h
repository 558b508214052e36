#pragma once

// What the live panel (the status pill's pop-over) says about the shown device: whether it is
// live, reconnecting or disconnected, since when, its name and, for iPhones and simulators, its
// detail line.
//
//   LivePanelContent head = LivePanelContent::of(model);
//   label->setText(head.stateText);      // "Live", "Reconnecting" or "Disconnected"
//   timer->setText(LivePanelContent::elapsed(now - *head.since));
//
// Below the head: the device's model and Android version once read, and the advice shown while
// the link struggles. The device information dialog's rows come from here too (DeviceInfoContent).
//
// Qt-free; main thread only, as the model is.

#include "App/ShellAreas/ShellModel.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct LivePanelContent {
    enum class State : std::uint8_t { live, reconnecting, disconnected };

    State state = State::disconnected;
    std::string stateText = "Disconnected";
    bool greenDot = false; // live, reconnecting or not; else the secondary colour
    std::optional<std::chrono::system_clock::time_point> since;
    std::string name = "Device"; // without a selected device
    std::optional<std::string> detail;
    std::optional<std::string> vitalsModel; // "Pixel 9"
    std::optional<std::string> vitalsOS; // "Android 15"
    std::optional<std::string> advice; // while the link struggles

    static LivePanelContent of(const ShellInventory& inventory, const ShellStage& stage,
                               ShellLivePanel& live);
    // The time counted up since the session began: "0:07", "12:34", and "1:02:03" once an hour is
    // reached; never below zero.
    static std::string elapsed(std::chrono::system_clock::duration time);
};

// The device information dialog: the shown device's facts, in order. Without a shown device it
// has no rows.
struct DeviceInfoContent {
    struct Row {
        std::string label; // empty: a plain line in the secondary colour
        std::string value;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;

    static DeviceInfoContent of(const ShellInventory& inventory, ShellLivePanel& live);
};

} // namespace obrisk
