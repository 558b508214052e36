#include "App/Pair/PairViews.h"

#include <algorithm>
#include <cstdio>

namespace obrisk {

std::string PairLiveSection::value(std::optional<std::uint64_t> memoryBytes,
                                   std::optional<double> cpuPercent) {
    if (!memoryBytes) {
        return "Reading\u2026";
    }
    std::string text = pairMemoryText(*memoryBytes);
    if (cpuPercent) {
        char cpu[32];
        std::snprintf(cpu, sizeof cpu, "%.0f%%", *cpuPercent);
        text += " \u00b7 " + std::string(cpu);
    }
    return text;
}

PairLiveSection PairLiveSection::of(const PairTool& pair, const PairUsage& usage) {
    PairLiveSection section;
    for (const PairMember& member : pair.members()) {
        Row row;
        row.title = member.target.shownName();
        row.tag = member.lean.runsLean() ? "Lean" : "Stock";
        auto part = std::find_if(usage.parts.begin(), usage.parts.end(),
                                 [&](const PairUsage::Part& p) { return p.platform == member.platform; });
        std::optional<std::uint64_t> memory = part == usage.parts.end() ? std::nullopt : part->memoryBytes;
        std::optional<double> cpu = part == usage.parts.end() ? std::nullopt : part->cpuPercent;
        row.value = value(memory, cpu);
        row.measured = memory.has_value();
        if (!member.lean.runsLean()) {
            row.note = member.lean.reason;
        }
        section.members.push_back(std::move(row));
    }
    section.both = Row{"Both", std::nullopt, value(usage.memoryBytes(), usage.cpuPercent()),
                       usage.memoryBytes().has_value(), std::nullopt};
    section.savings = PairSavings::note(pair.leanPlatforms());
    section.canStop = pair.canStop();
    return section;
}

std::vector<PairFollowButton> PairFollowButton::of(const PairTool& pair,
                                                   const std::optional<std::string>& selectedID) {
    std::optional<PairRecord> record = pair.record.get();
    if (!std::holds_alternative<PairTool::Running>(pair.phase.get()) || !record || !selectedID ||
        (*selectedID != record->iOSID && *selectedID != record->androidID)) {
        return {};
    }
    std::vector<PairFollowButton> buttons;
    for (const PairMember& member : pair.members()) {
        buttons.push_back({member.target.id, "Follow " + member.target.shownName(),
                           member.platform == PairPlatform::iOS ? "iphone.gen3" : "apps.iphone",
                           member.target.id == *selectedID});
    }
    return buttons;
}

} // namespace obrisk
