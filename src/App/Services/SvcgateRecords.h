#pragma once

// The records of simulator service profiles in the forms they travel in: the helper's JSON (snake
// case keys), the app's journal of each simulator (what an apply changed, what it will leave, and an
// unfinished change), the launchd override store (a property list of label -> Boolean), and the
// text launchd prints about overrides and its own process. Pure: nothing here runs or reads files.
//
//   ServicePreview preview = svcgatePreview(JSONValue::parse(helperOutput));
//   SvcgateRecovery now = journal.recovery(observed);       // the receipt in force
//
// Refusals are SvcgateRefusal (the text is the person's); a record of the wrong shape is
// SvcgateDecodeError.

#include "App/Services/PerformanceToken.h"
#include "App/Services/SimulatorServices.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace obrisk {

using OverrideStates = std::map<std::string, ServiceOverride>;

// A refusal with the person's text; `cleanupUnconfirmed` when something may have been changed.
class SvcgateRefusal : public std::runtime_error {
public:
    explicit SvcgateRefusal(const std::string& text, bool cleanupUnconfirmed = false)
        : std::runtime_error(text), cleanupUnconfirmed_(cleanupUnconfirmed) { }
    bool cleanupUnconfirmed() const noexcept { return cleanupUnconfirmed_; }

private:
    bool cleanupUnconfirmed_;
};

class SvcgateDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- The helper's JSON -------------------------------------------------------------------------
JSONValue svcgateOverridesJSON(const OverrideStates& overrides);
OverrideStates svcgateOverrides(const JSONValue& value);
// {"disabled": [...], "kept": [...]}, each set only when present. Reading takes an object whose two
// members, when there and not null, are arrays of text; other members are ignored.
JSONValue svcgateServiceOverridesJSON(const ServiceOverrides& overrides);
ServiceOverrides svcgateServiceOverrides(const JSONValue& value, std::string_view record);
// Changes are written by serviceChangesJSON, sets by sortedTexts (PerformanceToken.h).
ServiceChanges svcgateChanges(const JSONValue& value);
JSONValue svcgateSelectionJSON(const ServiceSelection& selection);
ServiceSelection svcgateSelection(const JSONValue& value);
JSONValue svcgateReceiptJSON(const ServiceReceipt& receipt);
ServiceReceipt svcgateReceipt(const JSONValue& value);
// The reply of "preview" or "ios-live-plan".
ServicePreview svcgatePreview(const JSONValue& value);
// The planning request: the selection's categories and per-label choices, the observed overrides,
// the previous receipt, the required set (left out when empty) and reconcile (only when true).
JSONValue svcgateRequest(const ServiceSelection& selection, const OverrideStates& observed,
                         const std::optional<ServiceReceipt>& previous, const std::set<std::string>& required,
                         bool reconcile);

// --- The journal ---------------------------------------------------------------------------------
struct SvcgateRecovery {
    std::optional<ServiceReceipt> receipt;
    std::set<std::string> deferredAbsences;
};

struct SvcgateJournal {
    std::optional<ServiceReceipt> receipt;
    std::optional<ServiceReceipt> previous;
    std::optional<ServiceChanges> pending;
    bool originalStoreAbsent = false;
    std::optional<std::int32_t> liveBootPID;
    std::optional<std::vector<std::string>> idleXPCRegistrationsAtLastApply;
    std::optional<ControlSimulatorSet> simulatorSet;
    std::optional<std::set<std::string>> deferredAbsences;
    std::optional<std::set<std::string>> previousDeferredAbsences;

    static constexpr std::string_view outsideChange =
        "An override changed outside Obrisk. The recovery receipt was kept.";
    static constexpr std::string_view unreconciled =
        "Simulator service changes could not be reconciled. The restore receipt was kept.";

    // Fails with SvcgateDecodeError unless the text is an object with a Boolean "originalStoreAbsent".
    static SvcgateJournal decode(std::string_view text);
    std::string encoded() const;

    // Which receipt and deferred absences hold now, given the observed store; an unfinished change
    // is resolved label by label.
    SvcgateRecovery recovery(const OverrideStates& observed) const;
    std::optional<ServiceReceipt> resolved(const OverrideStates& observed) const;

    bool operator==(const SvcgateJournal&) const = default;
};

// --- The override store --------------------------------------------------------------------------
enum class SvcgateStoreFormat { xml, binary };

struct SvcgateStore {
    OverrideStates overrides; // enabled or disabled; never absent
    SvcgateStoreFormat format = SvcgateStoreFormat::xml;
};

// The store's bytes: a dictionary of label -> Boolean (true disables). A store in the old text form is
// read and written back as XML.
SvcgateStore svcgateReadStore(std::string_view bytes);
std::string svcgateWriteStore(const OverrideStates& overrides, SvcgateStoreFormat format);

// --- What launchd prints -------------------------------------------------------------------------
// "print-disabled system": label -> enabled | disabled.
OverrideStates svcgateLiveOverrides(std::string_view text);
// "print <domain>": the pid of the launchd that made the domain, when the text has the usual shape.
std::optional<std::int32_t> svcgateCreatorPID(std::string_view text, std::string_view domain);
// "print <domain>": the labels of its services block; an unfamiliar shape or row is a refusal.
std::set<std::string> svcgateRegistered(std::string_view text, std::string_view domain);
// "print <domain>/<label>" describes an XPC service of the runtime's frameworks, loaded but idle.
bool svcgateIsIdleRuntimeXPC(std::string_view text, std::string_view domain, std::string_view label);

// The companion daemons a simulator runtime enables by itself.
const std::set<std::string>& svcgateNanoDaemons();
// The saved store differs from the expected one only by the runtime's own enables of every companion
// daemon, which launchd reports enabled too.
bool svcgateMatchesWithRuntimeEnables(const OverrideStates& saved, const OverrideStates& expected,
                                      const OverrideStates& live);
// " <label> <expected> → <read>, ..." for the first 8 labels (sorted) whose states differ, with a
// closing "."; empty when none differs.
std::string svcgateMismatchDetail(const OverrideStates& read, const OverrideStates& expected);

} // namespace obrisk
