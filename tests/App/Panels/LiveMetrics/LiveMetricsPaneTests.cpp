/*
 * Checks the static decisions behind the live metrics pane: which device row is followed, which
 * key sampling runs under, which part is displayed and how the note reads. The target picked by
 * shownVirtualTarget is passed on to device and samplingKey, so a missing target must carry
 * through as noVirtualDevice and as no key. The tests share one constant table of device rows.
 */
#include "App/Panels/LiveMetrics/LiveMetricsPane.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

DeviceTarget row(std::string id, DeviceKind kind, std::string deviceID, std::string name) {
    return DeviceTarget::make(std::move(id), kind, std::move(deviceID), std::move(name), "",
                              DeviceAvailability::ready());
}

// Order matters, because later tests take rows[0] as the simulator and rows[1] as the emulator.
// The emulator's device ID differs from the tail of its row id, so a sampling key shows which of
// the two went into it.
const std::vector<DeviceTarget> rows{
    row("sim:UDID", DeviceKind::simulator, "UDID", "My_Phone"),
    row("avd:Pixel_8_API_35", DeviceKind::emulator, "emulator-5554", "Pixel_8_API_35"),
    row("android:R5", DeviceKind::androidPhone, "R5", "Pixel 9"),
    row("iphone:ABC", DeviceKind::iPhone, "ABC", "Phone"),
};

TEST(LiveMetricsPane, OnlyALiveSimulatorOrEmulatorIsFollowedAndOnlyWhileEngagedAndExpanded) {
    struct Case {
        ConnectionPhase phase;
        std::optional<std::string> selected;
        std::optional<std::string> followed;
    };
    // The selection is matched by row id, so "sim:GONE" finds nothing. The last three cases select
    // a valid simulator, which leaves the phase as the only reason for following nothing.
    const std::vector<Case> cases{
        {ConnectionPhase::live(), "sim:UDID", "sim:UDID"},
        {ConnectionPhase::live(), "avd:Pixel_8_API_35", "avd:Pixel_8_API_35"},
        {ConnectionPhase::live(), "android:R5", std::nullopt},
        {ConnectionPhase::live(), "iphone:ABC", std::nullopt},
        {ConnectionPhase::live(), "sim:GONE", std::nullopt},
        {ConnectionPhase::live(), std::nullopt, std::nullopt},
        {ConnectionPhase{ConnectionPhase::Kind::connecting, {}}, "sim:UDID", std::nullopt},
        {ConnectionPhase{ConnectionPhase::Kind::idle, {}}, "sim:UDID", std::nullopt},
        {ConnectionPhase{ConnectionPhase::Kind::failed, {}}, "sim:UDID", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.value_or("(none)") + " " + std::to_string(static_cast<int>(c.phase.kind)));
        std::optional<DeviceTarget> shown = LiveMetricsPane::shownVirtualTarget(c.phase, rows, c.selected);
        EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, c.followed);
        // With an empty history a followed target gives reading, so noVirtualDevice must appear
        // exactly when there is no target.
        EXPECT_EQ(LiveMetricsPane::device(shown, {}) == LiveMetricsPane::Device::noVirtualDevice,
                  !c.followed);
    }
    std::optional<DeviceTarget> emulator =
        LiveMetricsPane::shownVirtualTarget(ConnectionPhase::live(), rows, std::string("avd:Pixel_8_API_35"));
    // The key joins row id and device ID with '#', so a change in either one yields a different
    // key.
    EXPECT_EQ(LiveMetricsPane::samplingKey(true, true, emulator), "avd:Pixel_8_API_35#emulator-5554");
    EXPECT_EQ(LiveMetricsPane::samplingKey(false, true, emulator), std::nullopt) << "another pane is engaged";
    EXPECT_EQ(LiveMetricsPane::samplingKey(true, false, emulator), std::nullopt) << "the card is collapsed";
    EXPECT_EQ(LiveMetricsPane::samplingKey(true, true, std::nullopt), std::nullopt);
}

TEST(LiveMetricsPane, OnlyTheNewestPointDecidesBetweenTilesAndTheEmptyStates) {
    const DeviceTarget shown = rows[0];
    struct Case {
        std::vector<MetricsSnapshot> points;
        LiveMetricsPane::Device part;
    };
    // Network counts only when both rates are present: 10 in with 0 out gives readings, 10 in
    // alone gives noProcess. The newest point is the last one, so 12% CPU at time 1 followed by a
    // bare point at time 2 also gives noProcess.
    const std::vector<Case> cases{
        {{}, LiveMetricsPane::Device::reading},
        {{{.time = 1}}, LiveMetricsPane::Device::noProcess},
        {{{.time = 1, .cpuPercent = 12}}, LiveMetricsPane::Device::readings},
        {{{.time = 1, .memoryBytes = 1 << 20}}, LiveMetricsPane::Device::readings},
        {{{.time = 1, .bytesInPerSecond = 10, .bytesOutPerSecond = 0}}, LiveMetricsPane::Device::readings},
        {{{.time = 1, .bytesInPerSecond = 10}}, LiveMetricsPane::Device::noProcess},
        {{{.time = 1, .cpuPercent = 12}, {.time = 2}}, LiveMetricsPane::Device::noProcess},
        {{{.time = 1}, {.time = 2, .memoryBytes = 5}}, LiveMetricsPane::Device::readings},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(LiveMetricsPane::device(shown, MetricsHistory{cases[i].points}), cases[i].part);
    }
}

TEST(LiveMetricsPane, TheNoteNamesAnEmulatorWithSpacesAndASimulatorAsItIs) {
    // Underscores become spaces for the emulator only; the simulator below keeps the one in
    // My_Phone.
    EXPECT_EQ(LiveMetricsPane::note(rows[1]), "The CPU, memory and network of this computer used by Pixel 8 "
                                              "API 35, over the last minute. 100% CPU is one "
                                              "core.");
    EXPECT_EQ(LiveMetricsPane::note(rows[0]), "The CPU, memory and network of this computer used by "
                                              "My_Phone, over the last minute. 100% CPU is one "
                                              "core.");
}

} // namespace
} // namespace obrisk
