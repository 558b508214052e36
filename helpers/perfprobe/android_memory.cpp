/*
 * Turns the text of Android's memory summary into process groups with their PSS, plus the RAM
 * totals, and writes that result as JSON. Parsing starts after the OOM adjustment heading and
 * makes one pass, in which each process row joins the group row most recently read, so row order
 * matters. Sizes become bytes through one strict helper. Malformed, duplicate or incomplete input
 * throws a Failure, so a caller gets a complete report or none.
 */
#include "android_memory.h"

#include <algorithm>
#include <map>
#include <set>

#include "android_doctor.h"
#include "guest_text.h"

namespace obrisk::perfprobe::android_memory {

using android_doctor::endsWith;
using guest_text::trim;
using json::Out;
using json::OutArray;
using json::OutObject;

namespace {

// A size such as "1,024K" in bytes.
std::int64_t bytes(std::string_view text) {
    const Failure invalid("Invalid Android memory size");
    // Only the first word counts, so text after the size, such as a bracketed breakdown, is
    // ignored.
    std::size_t cursor = 0;
    std::string_view word = guest_text::word(text, cursor);
    if (word.empty() || word.back() != 'K') {
        throw invalid;
    }
    std::string number;
    for (char c : word.substr(0, word.size() - 1)) {
        // Commas are dropped wherever they stand; their spacing is not checked.
        if (c != ',') {
            number += c;
        }
    }
    std::string_view body = number;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) {
        throw invalid;
    }
    unsigned __int128 value = 0;
    for (char c : body) {
        if (c < '0' || c > '9') {
            throw invalid;
        }
        value = value * 10 + unsigned(c - '0');
        // The limit admits 2^63, one above INT64_MAX, because that is the magnitude of INT64_MIN.
        // Checking after each digit also keeps the 128-bit value from overflowing on a long
        // number.
        if (value > (unsigned __int128)INT64_MAX + 1) {
            throw invalid;
        }
    }
    __int128 signedValue = negative ? -(__int128)value : (__int128)value;
    if (signedValue > INT64_MAX || signedValue < INT64_MIN) {
        throw invalid;
    }
    // The product is formed in 128 bits and range-checked before narrowing: "1,024K" gives 1024 *
    // 1024 = 1048576.
    __int128 result = signedValue * 1024;
    if (result > INT64_MAX || result < INT64_MIN) {
        throw invalid;
    }
    return std::int64_t(result);
}

} // namespace

Report parse(std::string_view meminfo) {
    const auto lines = guest_text::trimmedLines(meminfo);
    std::size_t k = 0;
    while (k < lines.size() && lines[k] != "Total PSS by OOM adjustment:") {
        ++k;
    }
    if (k == lines.size()) {
        throw Failure("Android did not report PSS by OOM adjustment");
    }

    static const char* const totalKeys[] = {"Total RAM", "Free RAM", "Used RAM", "Lost RAM", "ZRAM"};
    std::map<std::string, std::int64_t> totals;
    std::set<std::string> groupNames;
    std::set<std::uint32_t> pids;
    Report report;
    for (++k; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            throw Failure("Incomplete Android memory row");
        }
        std::string key(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        if (std::find(std::begin(totalKeys), std::end(totalKeys), key) != std::end(totalKeys)) {
            std::int64_t size = bytes(rest);
            // Lost RAM is the one total that may be negative, which is why its report field is
            // signed.
            if (size < 0 && key != "Lost RAM") {
                throw Failure("Unexpected negative Android memory size");
            }
            if (!totals.emplace(key, size).second) {
                throw Failure("Duplicate Android memory total");
            }
            continue;
        }
        // Once the total RAM row has been seen, the group section is over. Later rows that are not
        // known totals are skipped, though they still need a colon.
        if (totals.count("Total RAM")) {
            continue;
        }
        // In group and process rows the size stands before the colon, and the name after it.
        std::int64_t pss = bytes(key);
        if (pss < 0) {
            throw Failure("Unexpected negative Android memory size");
        }
        std::string_view text = trim(rest);
        // The last marker is used, so a process name that itself contains " (pid " stays whole.
        auto marker = text.rfind(" (pid ");
        if (marker != std::string_view::npos) {
            std::string_view after = text.substr(marker + 6);
            if (after.empty() || text.back() != ')') {
                throw Failure("Invalid Android process row");
            }
            std::string_view id = after.substr(0, after.size() - 1);
            // The suffix is 14 characters long: "1234 / activities)" has 18, which leaves the four
            // of "1234".
            if (after.size() >= 14 && endsWith(text, " / activities)")) {
                id = after.substr(0, after.size() - 14);
            }
            std::string_view digits = id;
            if (!digits.empty() && digits.front() == '+') {
                digits.remove_prefix(1);
            }
            std::uint64_t pid = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                // Testing the previous value before multiplying bounds the 64-bit accumulator, so
                // a long digit string cannot wrap round to a valid ID.
                if (c < '0' || c > '9' || pid > UINT32_MAX) {
                    valid = false;
                    break;
                }
                pid = pid * 10 + std::uint64_t(c - '0');
            }
            // The set spans all groups, so a process ID listed under two groups is refused as
            // well.
            if (!valid || pid == 0 || pid > UINT32_MAX || !pids.insert(std::uint32_t(pid)).second) {
                throw Failure("Invalid or duplicate Android process ID");
            }
            if (report.groups.empty()) {
                throw Failure("Android process has no OOM group");
            }
            std::string name(text.substr(0, marker));
            if (name.empty()) {
                throw Failure("Android process has no name");
            }
            report.groups.back().processes.push_back(
                Process{std::move(name), std::uint32_t(pid), std::uint64_t(pss)});
        } else {
            std::string name(text);
            if (name.empty() || !groupNames.insert(name).second) {
                throw Failure("Invalid or duplicate Android OOM group");
            }
            report.groups.push_back(Group{std::move(name), std::uint64_t(pss), {}});
        }
    }
    // A group without processes is taken as truncated output, even if its own PSS is present.
    if (report.groups.empty() || std::any_of(report.groups.begin(), report.groups.end(),
                                             [](const Group& g) { return g.processes.empty(); })) {
        throw Failure("Android did not report complete PSS groups");
    }
    auto total = totals.find("Total RAM");
    // A zero total is refused like a missing one.
    if (total == totals.end() || total->second == 0) {
        throw Failure("Missing Android total RAM");
    }
    if (!totals.count("Free RAM")) {
        throw Failure("Missing Android free RAM");
    }
    if (!totals.count("Used RAM")) {
        throw Failure("Missing Android used RAM");
    }
    if (!totals.count("Lost RAM")) {
        throw Failure("Missing Android lost RAM");
    }
    report.totalBytes = std::uint64_t(total->second);
    report.freeBytes = std::uint64_t(totals["Free RAM"]);
    report.usedBytes = std::uint64_t(totals["Used RAM"]);
    report.lostBytes = totals["Lost RAM"];
    // ZRAM is the only optional total; without its row the field stays unset rather than zero.
    if (totals.count("ZRAM")) {
        report.zramBytes = std::uint64_t(totals["ZRAM"]);
    }
    return report;
}

Out reportJson(const Report& r) {
    OutArray groups;
    for (const auto& g : r.groups) {
        OutArray processes;
        for (const auto& p : g.processes) {
            processes.push_back(OutObject{{"name", p.name}, {"pid", p.pid}, {"pss_bytes", p.pssBytes}});
        }
        groups.push_back(
            OutObject{{"name", g.name}, {"pss_bytes", g.pssBytes}, {"processes", std::move(processes)}});
    }
    return OutObject{{"total_bytes", r.totalBytes},
                     {"free_bytes", r.freeBytes},
                     {"used_bytes", r.usedBytes},
                     {"lost_bytes", r.lostBytes},
                     {"zram_bytes", Out::optional(r.zramBytes)},
                     {"groups", std::move(groups)}};
}

} // namespace obrisk::perfprobe::android_memory
