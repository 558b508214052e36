#include "App/Services/SvcgateRecords.h"

#include "DeviceManagement/TextRules.h"
#include "Platform/PropertyList.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace obrisk {
namespace svcrec {

[[noreturn]] void badRecord(std::string_view what) {
    throw SvcgateDecodeError("The helper answered an unfamiliar " + std::string(what) + ".");
}

const JSONValue* member(const JSONValue& object, std::string_view key) {
    const JSONValue* found = object[key];
    return found && !found->isNull() ? found : nullptr;
}

const JSONObject& objectOf(const JSONValue& value, std::string_view what) {
    const JSONObject* object = value.asObject();
    if (!object) {
        badRecord(what);
    }
    return *object;
}

const JSONValue& required(const JSONValue& object, std::string_view key, std::string_view what) {
    const JSONValue* found = member(object, key);
    if (!found) {
        badRecord(what);
    }
    return *found;
}

std::string textOf(const JSONValue& value, std::string_view what) {
    const std::string* text = value.asString();
    if (!text) {
        badRecord(what);
    }
    return *text;
}

std::vector<std::string> textList(const JSONValue& value, std::string_view what) {
    const JSONArray* array = value.asArray();
    if (!array) {
        badRecord(what);
    }
    std::vector<std::string> texts;
    for (const JSONValue& item : *array) {
        texts.push_back(textOf(item, what));
    }
    return texts;
}

std::set<std::string> textSet(const JSONValue& value, std::string_view what) {
    std::vector<std::string> list = textList(value, what);
    return {list.begin(), list.end()};
}

JSONValue textListJSON(const std::vector<std::string>& texts) {
    JSONArray array;
    for (const std::string& text : texts) {
        array.push_back(JSONValue(text));
    }
    return JSONValue(std::move(array));
}

ServiceOverride overrideOf(const JSONValue& value) {
    const std::string* text = value.asString();
    std::optional<ServiceOverride> state = text ? choiceFromRaw<ServiceOverride>(*text) : std::nullopt;
    if (!state) {
        badRecord("override");
    }
    return *state;
}

bool allAt(const ServiceChanges& pending, const OverrideStates& observed, bool after) {
    for (const auto& [label, change] : pending) {
        auto found = observed.find(label);
        ServiceOverride now = found == observed.end() ? ServiceOverride::absent : found->second;
        if (now != (after ? change.after : change.before)) {
            return false;
        }
    }
    return true;
}

ServiceOverride observedOf(const OverrideStates& observed, const std::string& label) {
    auto found = observed.find(label);
    return found == observed.end() ? ServiceOverride::absent : found->second;
}

} // namespace svcrec

JSONValue svcgateOverridesJSON(const OverrideStates& overrides) {
    JSONObject object;
    for (const auto& [label, state] : overrides) {
        object[label] = JSONValue(std::string(rawValue(state)));
    }
    return JSONValue(std::move(object));
}

OverrideStates svcgateOverrides(const JSONValue& value) {
    OverrideStates overrides;
    for (const auto& [label, state] : svcrec::objectOf(value, "override map")) {
        overrides[label] = svcrec::overrideOf(state);
    }
    return overrides;
}

ServiceChanges svcgateChanges(const JSONValue& value) {
    ServiceChanges changes;
    for (const auto& [label, change] : svcrec::objectOf(value, "change map")) {
        svcrec::objectOf(change, "change");
        changes[label] = ServiceChange{svcrec::overrideOf(svcrec::required(change, "before", "change")),
                                       svcrec::overrideOf(svcrec::required(change, "after", "change"))};
    }
    return changes;
}

JSONValue svcgateServiceOverridesJSON(const ServiceOverrides& overrides) {
    JSONObject object;
    if (overrides.disabled) {
        object["disabled"] = sortedTexts(*overrides.disabled);
    }
    if (overrides.kept) {
        object["kept"] = sortedTexts(*overrides.kept);
    }
    return JSONValue(std::move(object));
}

ServiceOverrides svcgateServiceOverrides(const JSONValue& value, std::string_view record) {
    svcrec::objectOf(value, record);
    ServiceOverrides overrides;
    if (const JSONValue* disabled = svcrec::member(value, "disabled")) {
        overrides.disabled = svcrec::textSet(*disabled, record);
    }
    if (const JSONValue* kept = svcrec::member(value, "kept")) {
        overrides.kept = svcrec::textSet(*kept, record);
    }
    return overrides;
}

JSONValue svcgateSelectionJSON(const ServiceSelection& selection) {
    JSONObject object{{"categories", sortedTexts(selection.categories)}};
    if (selection.serviceOverrides) {
        object["service_overrides"] = svcgateServiceOverridesJSON(*selection.serviceOverrides);
    }
    return JSONValue(std::move(object));
}

ServiceSelection svcgateSelection(const JSONValue& value) {
    svcrec::objectOf(value, "selection");
    ServiceSelection selection{
        svcrec::textSet(svcrec::required(value, "categories", "selection"), "selection")};
    if (const JSONValue* overrides = svcrec::member(value, "service_overrides")) {
        selection.serviceOverrides = svcgateServiceOverrides(*overrides, "selection");
    }
    return selection;
}

JSONValue svcgateReceiptJSON(const ServiceReceipt& receipt) {
    JSONObject object{{"categories", sortedTexts(receipt.categories)},
                      {"originals", svcgateOverridesJSON(receipt.originals)}};
    if (receipt.serviceOverrides) {
        object["service_overrides"] = svcgateServiceOverridesJSON(*receipt.serviceOverrides);
    }
    return JSONValue(std::move(object));
}

ServiceReceipt svcgateReceipt(const JSONValue& value) {
    svcrec::objectOf(value, "receipt");
    ServiceReceipt receipt{svcrec::textSet(svcrec::required(value, "categories", "receipt"), "receipt"),
                           svcgateOverrides(svcrec::required(value, "originals", "receipt"))};
    if (const JSONValue* overrides = svcrec::member(value, "service_overrides")) {
        receipt.serviceOverrides = svcgateServiceOverrides(*overrides, "receipt");
    }
    return receipt;
}

ServicePreview svcgatePreview(const JSONValue& value) {
    svcrec::objectOf(value, "preview");
    const JSONValue& plan = svcrec::required(value, "plan", "preview");
    svcrec::objectOf(plan, "plan");
    ServicePreview preview;
    preview.plan.changes = svcgateChanges(svcrec::required(plan, "changes", "plan"));
    if (const JSONValue* receipt = svcrec::member(plan, "receipt")) {
        preview.plan.receipt = svcgateReceipt(*receipt);
    }
    const JSONArray* impacts = svcrec::required(value, "affected_features", "preview").asArray();
    if (!impacts) {
        svcrec::badRecord("preview");
    }
    for (const JSONValue& impact : *impacts) {
        svcrec::objectOf(impact, "feature impact");
        preview.affectedFeatures.push_back(ServiceImpact{
            svcrec::textOf(svcrec::required(impact, "id", "feature impact"), "feature impact"),
            svcrec::textOf(svcrec::required(impact, "name", "feature impact"), "feature impact"),
            svcrec::textList(svcrec::required(impact, "disabling", "feature impact"), "feature impact"),
            svcrec::textList(svcrec::required(impact, "restoring", "feature impact"), "feature impact")});
    }
    if (const JSONValue* live = svcrec::member(value, "launchd_changes")) {
        preview.launchdChanges = svcgateChanges(*live);
    }
    if (const JSONValue* deferred = svcrec::member(value, "deferred_absences")) {
        preview.deferredAbsences = svcrec::textSet(*deferred, "preview");
    }
    return preview;
}

JSONValue svcgateRequest(const ServiceSelection& selection, const OverrideStates& observed,
                         const std::optional<ServiceReceipt>& previous, const std::set<std::string>& required,
                         bool reconcile) {
    JSONObject request{{"categories", sortedTexts(selection.categories)},
                       {"observed", svcgateOverridesJSON(observed)}};
    if (previous) {
        request["receipt"] = svcgateReceiptJSON(*previous);
    }
    if (selection.serviceOverrides) {
        request["service_overrides"] = svcgateServiceOverridesJSON(*selection.serviceOverrides);
    }
    if (!required.empty()) {
        request["required"] = sortedTexts(required);
    }
    if (reconcile) {
        request["reconcile"] = JSONValue(true);
    }
    return JSONValue(std::move(request));
}

// --- Journal ---------------------------------------------------------------------------------------

SvcgateJournal SvcgateJournal::decode(std::string_view text) {
    JSONValue value;
    try {
        value = JSONValue::parse(text);
    } catch (const JSONParseError&) {
        throw SvcgateDecodeError("The simulator service journal is not JSON.");
    }
    if (!value.asObject()) {
        throw SvcgateDecodeError("The simulator service journal is not an object.");
    }
    const JSONValue* absent = value["originalStoreAbsent"];
    if (!absent || !absent->asBool()) {
        throw SvcgateDecodeError("The simulator service journal lacks originalStoreAbsent.");
    }
    SvcgateJournal journal;
    journal.originalStoreAbsent = *absent->asBool();
    try {
        if (const JSONValue* receipt = svcrec::member(value, "receipt")) {
            journal.receipt = svcgateReceipt(*receipt);
        }
        if (const JSONValue* previous = svcrec::member(value, "previous")) {
            journal.previous = svcgateReceipt(*previous);
        }
        if (const JSONValue* pending = svcrec::member(value, "pending")) {
            journal.pending = svcgateChanges(*pending);
        }
        if (const JSONValue* pid = svcrec::member(value, "liveBootPID")) {
            std::optional<std::int64_t> number = pid->asInt();
            if (!number || *number < INT32_MIN || *number > INT32_MAX) {
                svcrec::badRecord("journal");
            }
            journal.liveBootPID = static_cast<std::int32_t>(*number);
        }
        if (const JSONValue* idle = svcrec::member(value, "idleXPCRegistrationsAtLastApply")) {
            journal.idleXPCRegistrationsAtLastApply = svcrec::textList(*idle, "journal");
        }
        if (const JSONValue* set = svcrec::member(value, "simulatorSet")) {
            journal.simulatorSet = ControlSimulatorSet::fromJSON(*set);
        }
        if (const JSONValue* deferred = svcrec::member(value, "deferredAbsences")) {
            journal.deferredAbsences = svcrec::textSet(*deferred, "journal");
        }
        if (const JSONValue* deferred = svcrec::member(value, "previousDeferredAbsences")) {
            journal.previousDeferredAbsences = svcrec::textSet(*deferred, "journal");
        }
    } catch (const SvcgateDecodeError&) {
        throw;
    } catch (const std::exception&) {
        throw SvcgateDecodeError("The simulator service journal has an unfamiliar field.");
    }
    return journal;
}

std::string SvcgateJournal::encoded() const {
    JSONObject object{{"originalStoreAbsent", JSONValue(originalStoreAbsent)}};
    if (receipt) {
        object["receipt"] = svcgateReceiptJSON(*receipt);
    }
    if (previous) {
        object["previous"] = svcgateReceiptJSON(*previous);
    }
    if (pending) {
        object["pending"] = serviceChangesJSON(*pending);
    }
    if (liveBootPID) {
        object["liveBootPID"] = JSONValue(*liveBootPID);
    }
    if (idleXPCRegistrationsAtLastApply) {
        object["idleXPCRegistrationsAtLastApply"] = svcrec::textListJSON(*idleXPCRegistrationsAtLastApply);
    }
    if (simulatorSet) {
        object["simulatorSet"] = simulatorSet->toJSON();
    }
    if (deferredAbsences) {
        object["deferredAbsences"] = sortedTexts(*deferredAbsences);
    }
    if (previousDeferredAbsences) {
        object["previousDeferredAbsences"] = sortedTexts(*previousDeferredAbsences);
    }
    return JSONValue(std::move(object)).encoded();
}

std::optional<ServiceReceipt> SvcgateJournal::resolved(const OverrideStates& observed) const {
    if (!pending || svcrec::allAt(*pending, observed, true)) {
        return receipt;
    }
    if (svcrec::allAt(*pending, observed, false)) {
        return previous;
    }
    // A mixed outcome is only explained by a live disabling that stopped part way.
    bool liveDisabling = liveBootPID && receipt;
    for (const auto& [label, change] : *pending) {
        ServiceOverride now = svcrec::observedOf(observed, label);
        liveDisabling = liveDisabling && change.after == ServiceOverride::disabled &&
                        (now == change.before || now == ServiceOverride::disabled);
    }
    if (!liveDisabling) {
        throw SvcgateRefusal(std::string(unreconciled));
    }
    ServiceReceipt kept = *receipt;
    for (const auto& [label, change] : *pending) {
        if (svcrec::observedOf(observed, label) == change.before) {
            kept.originals.erase(label);
        }
    }
    return kept;
}

SvcgateRecovery SvcgateJournal::recovery(const OverrideStates& observed) const {
    if (!pending || !previousDeferredAbsences) {
        return {resolved(observed), deferredAbsences.value_or(std::set<std::string>{})};
    }
    if (svcrec::allAt(*pending, observed, true)) {
        return {receipt, deferredAbsences.value_or(std::set<std::string>{})};
    }
    if (svcrec::allAt(*pending, observed, false)) {
        return {previous, *previousDeferredAbsences};
    }
    std::map<std::string, ServiceOverride> originals =
        previous ? previous->originals : std::map<std::string, ServiceOverride>{};
    std::set<std::string> deferred = *previousDeferredAbsences;
    for (const auto& [label, change] : *pending) {
        ServiceOverride now = svcrec::observedOf(observed, label);
        if (now == change.before) {
            continue;
        }
        if (now != change.after) {
            throw SvcgateRefusal(std::string(outsideChange));
        }
        auto original = receipt ? receipt->originals.find(label) : originals.end();
        if (receipt && original != receipt->originals.end()) {
            originals[label] = original->second;
        } else {
            originals.erase(label);
        }
        deferred.erase(label);
        if (deferredAbsences && deferredAbsences->contains(label)) {
            deferred.insert(label);
        }
    }
    if (originals.empty()) {
        return {std::nullopt, deferred};
    }
    std::set<std::string> disabled;
    for (const auto& entry : originals) {
        disabled.insert(entry.first);
    }
    ServiceReceipt merged{{}, originals, ServiceOverrides{std::move(disabled), std::nullopt}};
    return {merged, deferred};
}

// --- Store -----------------------------------------------------------------------------------------

SvcgateStore svcgateReadStore(std::string_view bytes) {
    SvcgateStore store;
    std::optional<PropertyList> list;
    if (bytes.starts_with("bplist")) {
        store.format = SvcgateStoreFormat::binary;
        list = parsePropertyList(bytes);
    } else {
        std::string_view head = text::trim(bytes, " \t\r\n");
        list = head.starts_with("<") ? parsePropertyList(bytes) : parseOpenStepPropertyList(bytes);
    }
    if (!list) {
        throw SvcgateDecodeError("The simulator service store is not a readable property list.");
    }
    if (!list->isDictionary()) {
        throw SvcgateRefusal("The simulator service store has an unfamiliar format.");
    }
    for (const auto& [label, value] : list->entries()) {
        // A change writes the store back: a label the writer cannot keep whole (bytes that are no
        // UTF-8 text, or a NUL) is refused here, before anything is changed.
        if (!isValidUtf8(label) || label.find('\0') != std::string::npos) {
            throw SvcgateRefusal("The simulator service store has an unfamiliar format.");
        }
        if (value.type() != PropertyList::Type::boolean) {
            throw SvcgateRefusal("The simulator service store contains an unfamiliar value.");
        }
        store.overrides[label] = value.booleanValue() ? ServiceOverride::disabled : ServiceOverride::enabled;
    }
    return store;
}

std::string svcgateWriteStore(const OverrideStates& overrides, SvcgateStoreFormat format) {
    std::vector<std::pair<std::string, PropertyList>> entries;
    for (const auto& [label, state] : overrides) {
        if (state != ServiceOverride::absent) {
            entries.emplace_back(label, PropertyList::boolean(state == ServiceOverride::disabled));
        }
    }
    PropertyList list = PropertyList::dictionary(std::move(entries));
    return format == SvcgateStoreFormat::binary ? writeBinaryPropertyList(list) : writeXMLPropertyList(list);
}

// --- launchd's text --------------------------------------------------------------------------------

OverrideStates svcgateLiveOverrides(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : nonEmptyLines(text)) {
        line = text::trim(line, text::blanks);
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.size() == 1 && lines[0] == "disabled services = (no disabled services)") {
        return {};
    }
    if (lines.size() < 2 || lines.front() != "disabled services = {" || lines.back() != "}") {
        throw SvcgateRefusal("The simulator returned an unfamiliar service status.");
    }
    const std::string unfamiliar = "The simulator returned an unfamiliar service override.";
    OverrideStates overrides;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t open = line.find('"');
        std::size_t close = open == 0 ? line.find('"', 1) : std::string_view::npos;
        if (close == std::string_view::npos || close == 1 ||
            line.find('"', close + 1) != std::string_view::npos) {
            throw SvcgateRefusal(unfamiliar);
        }
        std::string label(line.substr(1, close - 1));
        std::string_view rest = line.substr(close + 1);
        std::size_t arrow = rest.find("=>");
        if (arrow == std::string_view::npos || overrides.contains(label)) {
            throw SvcgateRefusal(unfamiliar);
        }
        std::string_view value = text::trim(rest.substr(arrow + 2), " \t\r\n");
        if (value == "disabled" || value == "true") {
            overrides[label] = ServiceOverride::disabled;
        } else if (value == "enabled" || value == "false") {
            overrides[label] = ServiceOverride::enabled;
        } else {
            throw SvcgateRefusal(unfamiliar);
        }
    }
    return overrides;
}

std::optional<std::int32_t> svcgateCreatorPID(std::string_view text, std::string_view domain) {
    std::vector<std::string_view> lines = nonEmptyLines(text);
    if (lines.size() < 2 || lines.front() != std::string(domain) + " = {" || lines.back() != "}") {
        return std::nullopt;
    }
    std::optional<std::string_view> creator;
    for (std::string_view line : lines) {
        if (line.starts_with("\tcreator = ")) {
            if (creator) {
                return std::nullopt;
            }
            creator = line;
        }
    }
    constexpr std::string_view prefix = "\tcreator = launchd_sim[";
    if (!creator || !creator->starts_with(prefix) || !creator->ends_with("]") ||
        creator->size() == prefix.size() + 1) {
        return std::nullopt;
    }
    std::string_view digits = creator->substr(prefix.size(), creator->size() - prefix.size() - 1);
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::set<std::string> svcgateRegistered(std::string_view text, std::string_view domain) {
    const std::string inventory =
        "Launchd returned an unfamiliar " + std::string(domain) + " service inventory.";
    const std::string row = "Launchd returned an unfamiliar " + std::string(domain) + " service row.";
    std::vector<std::string_view> lines;
    for (std::string_view line : nonEmptyLines(text)) {
        lines.push_back(text::trim(line, text::blanks));
    }
    if (lines.size() < 2 || lines.front() != std::string(domain) + " = {" || lines.back() != "}") {
        throw SvcgateRefusal(inventory);
    }
    auto open = std::find(lines.begin(), lines.end(), "services = {");
    auto close = open == lines.end() ? lines.end() : std::find(open + 1, lines.end(), "}");
    if (close == lines.end()) {
        throw SvcgateRefusal(inventory);
    }
    auto number = [](std::string_view field) {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        return !field.empty() && error == std::errc() && end == field.data() + field.size();
    };
    std::set<std::string> labels;
    for (auto line = open + 1; line != close; ++line) {
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line->size()) {
            std::size_t start = line->find_first_not_of(" \t", at);
            if (start == std::string_view::npos) {
                break;
            }
            std::size_t end = std::min(line->find_first_of(" \t", start), line->size());
            fields.push_back(line->substr(start, end - start));
            at = end;
        }
        if (fields.size() != 3 || !number(fields[0]) ||
            !(fields[1] == "-" || fields[1] == "(pe)" || number(fields[1])) ||
            !labels.insert(std::string(fields[2])).second) {
            throw SvcgateRefusal(row);
        }
    }
    return labels;
}

bool svcgateIsIdleRuntimeXPC(std::string_view text, std::string_view domain, std::string_view label) {
    std::vector<std::string_view> lines = nonEmptyLines(text);
    if (lines.size() < 2 || lines.front() != std::string(domain) + "/" + std::string(label) + " = {" ||
        lines.back() != "}") {
        return false;
    }
    auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        const std::string prefix = "\t" + std::string(name) + " = ";
        std::optional<std::string_view> value;
        for (std::string_view line : lines) {
            if (line.starts_with(prefix)) {
                if (value) {
                    return std::nullopt;
                }
                value = line.substr(prefix.size());
            }
        }
        return value;
    };
    for (std::string_view line : lines) {
        if (line.starts_with("\tpid = ")) {
            return false;
        }
    }
    std::optional<std::string_view> path = field("path");
    return field("type") == "XPCService" && field("state") == "not running" && field("active count") == "0" &&
           field("bundle id") == label && path && path->starts_with("/") && path->ends_with(".xpc") &&
           path->find("/RuntimeRoot/System/Library/") != std::string_view::npos &&
           path->find(".framework/XPCServices/") != std::string_view::npos;
}

const std::set<std::string>& svcgateNanoDaemons() {
    static const std::set<std::string> daemons{
        "com.apple.NPKCompanionAgent",     "com.apple.addressbooksyncd",     "com.apple.appconduitd",
        "com.apple.brook.brookcompaniond", "com.apple.bulletindistributord", "com.apple.companionappd",
        "com.apple.companionfindlocallyd", "com.apple.companionmessagesd",   "com.apple.eventkitsyncd",
        "com.apple.nanoappregistryd",      "com.apple.nanomapscd",           "com.apple.nanonewscd",
        "com.apple.nanosystemsettingsd",   "com.apple.pairedsyncd",          "com.apple.pairedunlockd",
        "com.apple.schooltimed",           "com.apple.security.otpaird"};
    return daemons;
}

bool svcgateMatchesWithRuntimeEnables(const OverrideStates& saved, const OverrideStates& expected,
                                      const OverrideStates& live) {
    for (const auto& [label, state] : expected) {
        auto found = saved.find(label);
        if (found == saved.end() || found->second != state) {
            return false;
        }
    }
    bool extra = false;
    for (const auto& [label, state] : saved) {
        if (!expected.contains(label)) {
            if (!svcgateNanoDaemons().contains(label)) {
                return false;
            }
            extra = true;
        }
    }
    if (!extra) {
        return true;
    }
    for (const std::string& daemon : svcgateNanoDaemons()) {
        auto kept = saved.find(daemon);
        auto reported = live.find(daemon);
        if (kept == saved.end() || kept->second != ServiceOverride::enabled || reported == live.end() ||
            reported->second != ServiceOverride::enabled) {
            return false;
        }
    }
    return true;
}

std::string svcgateMismatchDetail(const OverrideStates& read, const OverrideStates& expected) {
    std::set<std::string> labels;
    for (const auto& each : {&read, &expected}) {
        for (const auto& [label, state] : *each) {
            labels.insert(label);
        }
    }
    std::string listed;
    int count = 0;
    for (const std::string& label : labels) {
        ServiceOverride want = svcrec::observedOf(expected, label);
        ServiceOverride got = svcrec::observedOf(read, label);
        if (want == got || count == 8) {
            continue;
        }
        listed += std::string(count++ ? ", " : "") + label + " " + std::string(rawValue(want)) + " \u2192 " +
                  std::string(rawValue(got));
    }
    return listed.empty() ? std::string() : " " + listed + ".";
}

} // namespace obrisk
