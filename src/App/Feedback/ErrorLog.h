#pragma once

// The app's memory of recent problems, for reports.
//
//   ErrorLog::shared().record(ErrorEntry::Source::agent, "device_tap failed: no element", now);
//   std::vector<ErrorEntry> entries = ErrorLog::shared().orderedEntries();   // oldest first
//   ErrorLog::shared().notePersonalNames(namesFoundInDeviceNames);
//
// Each text is made one line (line feeds become ". "), cleaned of home paths, user folders, URL
// queries, the account's names and secrets, and cut to 600 characters before it is stored. The
// same text from the same source within 10 seconds of that source's newest entry is dropped, and
// only the newest 200 entries stay. Nothing is written to disk.
//
// Any thread may record and read: one mutex guards the state and is held only for the repeat check
// and the store, never while cleaning text. Light header: standard library only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ReportRedaction;

struct ErrorEntry {
    // Which part of the app reported the problem; raw values in this order.
    enum class Source { notice, stage, stream, lease, agent, device, inventory };

    std::chrono::system_clock::time_point time;
    Source source = Source::notice;
    std::string text;

    friend bool operator==(const ErrorEntry&, const ErrorEntry&) = default;

    static std::string_view rawValue(Source source);
    static std::optional<Source> sourceFrom(std::string_view rawValue);
};

class ErrorLog {
public:
    struct State {
        std::vector<ErrorEntry> entries;
        std::size_t start = 0; // once full, the oldest entry, which is overwritten next
        std::set<std::string> names;
    };

    static constexpr std::size_t sharedCapacity = 200;
    static constexpr std::chrono::seconds repeatWindow{10};
    static constexpr std::size_t maximumCharacters = 600;

    // The one log of the app, made on first use.
    static ErrorLog& shared();
    // Builds the account's redaction now (its patterns take milliseconds to compile) so that the
    // first record need not: started beside the window at launch, since the first problems noted
    // (a missing SDK) come while the first picture is on its way. Any thread; once.
    static void prepareAccountRedaction();

    explicit ErrorLog(std::size_t capacity);
    // A log that cleans texts with `redaction` instead of the account's own.
    ErrorLog(std::size_t capacity, const ReportRedaction& redaction);
    ~ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // An absent or blank text records nothing.
    void record(ErrorEntry::Source source, std::optional<std::string_view> text,
                std::chrono::system_clock::time_point at);

    // The entries of `state`, oldest first.
    static std::vector<ErrorEntry> ordered(const State& state);

    std::vector<ErrorEntry> orderedEntries() const;
    std::size_t count() const;

    // Adds every name of 2 characters or more to the names kept for report redaction.
    void notePersonalNames(const std::vector<std::string>& names);
    std::set<std::string> personalNames() const;

    std::size_t capacity() const noexcept { return capacity_; }

private:
    const ReportRedaction& redaction() const;

    mutable std::mutex mutex_;
    State state_;
    const std::size_t capacity_;
    std::unique_ptr<ReportRedaction> ownRedaction_;
};

} // namespace obrisk
