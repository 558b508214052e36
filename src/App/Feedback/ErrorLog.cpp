#include "App/Feedback/ErrorLog.h"

#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/ReportRedaction.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <array>

namespace obrisk {

namespace {

constexpr std::array<std::string_view, 7> errorSourceNames{"notice", "stage",  "stream",   "lease",
                                                           "agent",  "device", "inventory"};

// The account's own redaction: home folder and account names, built once, whichever thread
// records first.
const ReportRedaction& accountRedaction() {
    static const ReportRedaction redaction(std::vector<std::string>{}, Paths::process().home().string(),
                                           ReportRedaction::accountNames());
    return redaction;
}

} // namespace

std::string_view ErrorEntry::rawValue(Source source) {
    return errorSourceNames[static_cast<std::size_t>(source)];
}

std::optional<ErrorEntry::Source> ErrorEntry::sourceFrom(std::string_view rawValue) {
    for (std::size_t index = 0; index < errorSourceNames.size(); ++index) {
        if (errorSourceNames[index] == rawValue) {
            return static_cast<Source>(index);
        }
    }
    return std::nullopt;
}

void ErrorLog::prepareAccountRedaction() {
    accountRedaction();
}

ErrorLog& ErrorLog::shared() {
    static ErrorLog log(sharedCapacity);
    return log;
}

ErrorLog::ErrorLog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) { }

ErrorLog::ErrorLog(std::size_t capacity, const ReportRedaction& redaction)
    : capacity_(capacity == 0 ? 1 : capacity), ownRedaction_(std::make_unique<ReportRedaction>(redaction)) { }

ErrorLog::~ErrorLog() = default;

const ReportRedaction& ErrorLog::redaction() const {
    return ownRedaction_ ? *ownRedaction_ : accountRedaction();
}

void ErrorLog::record(ErrorEntry::Source source, std::optional<std::string_view> text,
                      std::chrono::system_clock::time_point at) {
    if (!text) {
        return;
    }
    std::string_view trimmed = text::trim(*text);
    if (trimmed.empty()) {
        return;
    }
    std::string oneLine;
    oneLine.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c == '\n') {
            oneLine += ". ";
        } else {
            oneLine += c;
        }
    }
    std::string cleaned = firstCharacters(redaction().apply(oneLine), maximumCharacters);

    std::lock_guard lock(mutex_);
    auto& entries = state_.entries;
    // Only the newest entry of the same source counts as the one a repeat would repeat.
    for (std::size_t step = 0; step < entries.size(); ++step) {
        const ErrorEntry& entry = entries[(state_.start + entries.size() - 1 - step) % entries.size()];
        if (entry.source != source) {
            continue;
        }
        if (entry.text == cleaned && at - entry.time < repeatWindow) {
            return;
        }
        break;
    }
    ErrorEntry entry{at, source, std::move(cleaned)};
    if (entries.size() >= capacity_) {
        entries[state_.start] = std::move(entry);
        state_.start = (state_.start + 1) % capacity_;
    } else {
        entries.push_back(std::move(entry));
    }
}

std::vector<ErrorEntry> ErrorLog::ordered(const State& state) {
    std::vector<ErrorEntry> entries;
    entries.reserve(state.entries.size());
    entries.insert(entries.end(), state.entries.begin() + static_cast<std::ptrdiff_t>(state.start),
                   state.entries.end());
    entries.insert(entries.end(), state.entries.begin(),
                   state.entries.begin() + static_cast<std::ptrdiff_t>(state.start));
    return entries;
}

std::vector<ErrorEntry> ErrorLog::orderedEntries() const {
    std::lock_guard lock(mutex_);
    return ordered(state_);
}

std::size_t ErrorLog::count() const {
    std::lock_guard lock(mutex_);
    return state_.entries.size();
}

void ErrorLog::notePersonalNames(const std::vector<std::string>& names) {
    std::vector<const std::string*> kept;
    for (const auto& name : names) {
        if (screentext::graphemeCount(name) >= 2) {
            kept.push_back(&name);
        }
    }
    std::lock_guard lock(mutex_);
    for (const auto* name : kept) {
        state_.names.insert(*name);
    }
}

std::set<std::string> ErrorLog::personalNames() const {
    std::lock_guard lock(mutex_);
    return state_.names;
}

} // namespace obrisk
