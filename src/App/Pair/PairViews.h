#pragma once

// What the pair's panel pieces show, without a toolkit: the live section's member rows, their sum,
// notes and stop; the switch's follow buttons. Widgets draw these as they are.
//
//   PairLiveSection section = PairLiveSection::of(pair, metrics.usage.get());
//   std::vector<PairFollowButton> buttons = PairFollowButton::of(pair, model.shown().selectedID.get());
//
// Light header.

#include "App/Model/PairTool.h"
#include "App/Pair/PairUsage.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct PairLiveSection {
    struct Row {
        std::string title; // an emulator's name with spaces for underscores
        std::optional<std::string> tag; // "Lean" or "Stock"; none for the sum
        std::string value; // "512 MB · 12%", "1.5 GB", "Reading…"
        bool measured = false; // drawn in the primary colour
        std::optional<std::string> note; // a stock member's reason
        bool operator==(const Row&) const = default;
    };

    static constexpr std::string_view title = "iOS + Android";
    static constexpr std::string_view footprintNote =
        "Physical footprint and CPU of each device's processes on this computer. 100% CPU is one core.";
    static constexpr std::string_view stopTitle = "Stop iOS + Android";
    static constexpr std::string_view stopHelp = "Shuts both devices down and puts back what Lean changed";

    std::vector<Row> members; // iOS first
    Row both;
    std::optional<std::string> savings;
    bool canStop = false;

    static PairLiveSection of(const PairTool& pair, const PairUsage& usage);
    // "Reading…" without memory; else the memory, then " · " and the CPU when known.
    static std::string value(std::optional<std::uint64_t> memoryBytes, std::optional<double> cpuPercent);
};

// One button of the switch that chooses which pair member the stage shows.
struct PairFollowButton {
    std::string id;
    std::string title; // "Follow " and the member's name
    std::string symbol;
    bool active = false;
    bool operator==(const PairFollowButton&) const = default;

    // None unless the pair runs and the shown device is one of its members.
    static std::vector<PairFollowButton> of(const PairTool& pair,
                                            const std::optional<std::string>& selectedID);
};

} // namespace obrisk
