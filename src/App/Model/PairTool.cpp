#include "App/Model/PairTool.h"

#include "Runtime/JSONValue.h"

#include <algorithm>

namespace obrisk {

std::optional<std::string> PairRecord::other(const std::optional<std::string>& id) const {
    if (id == iOSID) {
        return androidID;
    }
    if (id == androidID) {
        return iOSID;
    }
    return std::nullopt;
}

std::optional<PairRecord> PairStore::load() const {
    std::optional<std::string> text = settings_.string(key);
    if (!text) {
        return std::nullopt;
    }
    try {
        JSONValue stored = JSONValue::parse(*text);
        const JSONValue* iOS = stored["iOSID"];
        const JSONValue* android = stored["androidID"];
        const JSONValue* restores = stored["restoresIOSServices"];
        const JSONValue* active = stored["isActive"];
        if (!iOS || !iOS->asString() || !android || !android->asString() || !restores ||
            !restores->asBool() || !active || !active->asBool()) {
            return std::nullopt;
        }
        return PairRecord{*iOS->asString(), *android->asString(), *restores->asBool(), *active->asBool()};
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

void PairStore::save(const PairRecord& record) {
    JSONValue stored = JSONValue::object({{"iOSID", record.iOSID},
                                          {"androidID", record.androidID},
                                          {"restoresIOSServices", record.restoresIOSServices},
                                          {"isActive", record.isActive}});
    settings_.setValue(key, stored.encoded());
}

std::string_view pairStepLabel(PairStep step) {
    static constexpr std::array<std::string_view, 6> labels{"Choosing devices", "Creating a device",
                                                            "Applying Lean",    "Checking memory",
                                                            "Booting both",     "Opening both screens"};
    return labels[static_cast<std::size_t>(step)];
}

PairTool::PairTool(Settings& settings, bool hasDeveloperTools)
    : hasDeveloperTools(hasDeveloperTools), store_(settings) {
    record.set(store_.load());
}

std::string PairTool::startLabel() const {
    Phase now = phase.get();
    if (const PairStep* step = std::get_if<PairStep>(&now)) {
        return std::string(pairStepLabel(*step)) + "\u2026";
    }
    if (std::holds_alternative<Stopping>(now)) {
        return "Stopping both\u2026";
    }
    std::optional<PairRecord> stored = record.get();
    if (std::holds_alternative<Idle>(now) && stored && stored->isActive) {
        return "Bring Back iOS + Android";
    }
    return "Start iOS + Android";
}

bool PairTool::canStop() const {
    Phase now = phase.get();
    if (std::holds_alternative<Running>(now)) {
        return true;
    }
    std::optional<PairRecord> stored = record.get();
    return std::holds_alternative<Idle>(now) && stored && stored->restoresIOSServices;
}

std::vector<PairMember> PairTool::members() const {
    std::optional<PairOutcome> running = outcome.get();
    if (!std::holds_alternative<Running>(phase.get()) || !running) {
        return {};
    }
    return {running->iOS, running->android};
}

std::string PairTool::profileLabel() const {
    std::vector<PairMember> shown = members();
    if (shown.empty()) {
        return "";
    }
    if (std::all_of(shown.begin(), shown.end(), [](const PairMember& m) { return m.lean.runsLean(); })) {
        return "Lean";
    }
    std::string label;
    for (const PairMember& member : shown) {
        label += label.empty() ? "" : ", ";
        label += member.platform == PairPlatform::iOS ? "iOS " : "Android ";
        label += member.lean.runsLean() ? "lean" : "stock";
    }
    return label;
}

std::set<PairPlatform> PairTool::leanPlatforms() const {
    std::set<PairPlatform> lean;
    for (const PairMember& member : members()) {
        if (member.lean.runsLean()) {
            lean.insert(member.platform);
        }
    }
    return lean;
}

std::uint64_t PairTool::poolReserveBytes() const {
    std::optional<double> stored = store_.settings().number(reserveKey);
    if (!stored) {
        return defaultReserveBytes;
    }
    return *stored < 0 ? 0 : static_cast<std::uint64_t>(*stored);
}

void PairTool::save(PairRecord stored) {
    record.set(stored);
    store_.save(stored);
}

void PairTool::finishStart(PairOutcome started) {
    outcome.set(started);
    save(started.record);
    phase.set(Running{});
}

void PairTool::finishStop(PairRecord stopped, std::optional<std::string> failure) {
    save(stopped);
    error.set(std::move(failure));
    bool stillUp = stopped.isActive && outcome.get().has_value();
    phase.set(stillUp ? Phase(Running{}) : Phase(Idle{}));
    if (!stillUp) {
        outcome.set(std::nullopt);
    }
}

void PairTool::refresh(const std::vector<DeviceTarget>& rows) {
    std::optional<PairOutcome> current = outcome.get();
    if (!current) {
        return;
    }
    PairOutcome updated = *current;
    const std::string iOSRow = current->iOS.target.id;
    const std::string androidRow = current->android.target.id;
    for (const DeviceTarget& row : rows) {
        if (row.id == iOSRow) {
            updated.iOS.target = row;
        }
        if (row.id == androidRow) {
            updated.android.target = row;
        }
    }
    outcome.set(std::move(updated)); // an equal outcome tells no observer
}

void PairTool::reconcile(const std::vector<DeviceTarget>& rows) {
    std::optional<PairRecord> stored = record.get();
    if (!std::holds_alternative<Running>(phase.get()) || !stored) {
        return;
    }
    bool oneReady = std::any_of(rows.begin(), rows.end(), [&](const DeviceTarget& row) {
        return (row.id == stored->iOSID || row.id == stored->androidID) && row.availability.isReady();
    });
    if (oneReady) {
        return;
    }
    PairRecord gone = *stored;
    gone.isActive = false;
    save(gone);
    outcome.set(std::nullopt);
    phase.set(Idle{});
}

bool PairTool::shouldAnnounceReturn(const std::vector<DeviceTarget>& rows) {
    std::optional<PairRecord> stored = record.get();
    if (announcedReturn_ || !std::holds_alternative<Idle>(phase.get()) || !stored || !stored->isActive) {
        return false;
    }
    auto listed = [&](const std::string& id) {
        return std::any_of(rows.begin(), rows.end(), [&](const DeviceTarget& row) { return row.id == id; });
    };
    if (!listed(stored->iOSID) || !listed(stored->androidID)) {
        return false;
    }
    announcedReturn_ = true;
    return true;
}

} // namespace obrisk
