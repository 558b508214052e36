#pragma once

// The iOS and Android pair as the app model keeps it: the stored pair record (which simulator and
// which emulator make the pair, whether it is up, whether Lean still has to be taken back from the
// simulator's services), the phase of a pair run, the running pair's members, and how the pair
// follows the device list.
//
//   PairTool pair(settings);               // loads the stored record
//   pair.refresh(rows); pair.reconcile(rows);
//   if (pair.shouldAnnounceReturn(rows)) { ... once per launch ... }
//
// Lives on the main thread. Light header: the model's device rows and observable values.

#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Observable.h"
#include "Runtime/Settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

struct PairRecord {
    std::string iOSID;
    std::string androidID;
    bool restoresIOSServices = false; // Lean turned services of the simulator off; a stop puts them back
    bool isActive = false; // the pair is up

    // The pair's other member for one of its ids, none for any other id.
    std::optional<std::string> other(const std::optional<std::string>& id) const;

    bool operator==(const PairRecord&) const = default;
};

// The record kept in the settings under "devicePair" as compact JSON; a value that does not read as
// a whole record is no record.
class PairStore {
public:
    static constexpr std::string_view key = "devicePair";

    explicit PairStore(Settings& settings) : settings_(settings) { }
    std::optional<PairRecord> load() const;
    void save(const PairRecord& record);
    Settings& settings() const noexcept { return settings_; }

private:
    Settings& settings_;
};

enum class PairPlatform { iOS, android };

// The steps of a pair start, in order, with the labels the start command shows.
enum class PairStep { choosing, creating, applyingLean, admitting, booting, showing };
std::string_view pairStepLabel(PairStep step);

// Whether a member runs Lean: applied by the start, already Lean, or stock (with the reason).
struct PairLean {
    enum class Kind { applied, alreadyLean, stock };
    Kind kind = Kind::stock;
    std::string reason;
    bool runsLean() const noexcept { return kind != Kind::stock; }
    bool operator==(const PairLean&) const = default;
};

struct PairMember {
    PairPlatform platform = PairPlatform::iOS;
    DeviceTarget target;
    PairLean lean;
    bool operator==(const PairMember&) const = default;
};

struct PairOutcome {
    PairRecord record;
    PairMember iOS;
    PairMember android;
    std::optional<std::string> warning;
    bool operator==(const PairOutcome&) const = default;
};

class PairTool {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Running {
        bool operator==(const Running&) const = default;
    };
    struct Stopping {
        bool operator==(const Stopping&) const = default;
    };
    using Phase = std::variant<Idle, PairStep, Running, Stopping>; // a step: a start runs

    static constexpr std::string_view startHelp =
        "Boots one iPhone simulator and one Android emulator in Lean and shows both. Lean turns off optional "
        "background services, such as push and search, until you stop the pair.";
    static constexpr std::string_view reserveKey = "devicePoolReserveBytes";
    static constexpr std::uint64_t defaultReserveBytes = 2'500'000'000;

    // `hasDeveloperTools`: a simulator tool or an Android SDK is installed, so the pair is offered
    // outside developer mode too.
    explicit PairTool(Settings& settings, bool hasDeveloperTools = false);

    const bool hasDeveloperTools;

    Observable<Phase> phase{Idle{}};
    Observable<std::optional<PairRecord>> record;
    Observable<std::optional<PairOutcome>> outcome;
    Observable<std::optional<std::string>> error;

    std::string startLabel() const;
    bool canStop() const;
    std::vector<PairMember> members() const; // iOS first, only while running
    std::string profileLabel() const;
    std::set<PairPlatform> leanPlatforms() const;
    // Host memory a pair start leaves free: the stored reserve (a negative value read as 0), else 2.5 GB.
    std::uint64_t poolReserveBytes() const;

    // Keeps the record and stores it.
    void save(PairRecord stored);

    void finishStart(PairOutcome started);
    void finishStop(PairRecord stopped, std::optional<std::string> failure);
    // Keeps the shown members' rows current.
    void refresh(const std::vector<DeviceTarget>& rows);
    // A running pair with neither recorded device ready is taken as gone.
    void reconcile(const std::vector<DeviceTarget>& rows);
    // True once per launch: idle with an active stored record whose two devices are both listed.
    bool shouldAnnounceReturn(const std::vector<DeviceTarget>& rows);

private:
    PairStore store_;
    bool announcedReturn_ = false;
};

} // namespace obrisk
