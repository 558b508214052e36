/*
 * Turns the last of two samples of the guest's thread listing into a checked, sorted report. The
 * parser finds both "Threads:" headings, takes its figures from the second block alone and reads
 * that block by position: heading, summary lines, column titles, then the thread rows. Small
 * number readers decide which words count as numbers. A mismatch throws Failure, so a caller gets
 * a whole report or none, and the JSON writer keeps the order the parser chose.
 */
#include "android_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "android_doctor.h"
#include "guest_text.h"

namespace obrisk::perfprobe::android_cpu {

using android_doctor::endsWith;
using json::Out;
using json::OutArray;
using json::OutObject;

namespace {

using guest_text::word;

// A decimal number as the standard reader takes one: an optional sign, digits with an
// optional fraction (".5" and "5." included), an optional exponent. No hexadecimal.
bool decimalNumber(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        // The count lets the caller tell "no digits here" from a number, since i alone moves on
        // either way.
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // One side of the point may be empty, not both: "5." and ".5" go on, while "." and "+" stop
    // here.
    if (whole + fraction == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

// Takes one optional plus sign and then digits only; `out` is written only on success.
bool unsigned32(std::string_view text, std::uint32_t& out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + std::uint64_t(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum can't wrap. 4294967295 passes, 4294967296 doesn't.
        if (value > UINT32_MAX) {
            return false;
        }
    }
    out = std::uint32_t(value);
    return true;
}

// For numbers where zero makes no sense; an empty word fails the same way as a malformed one.
std::uint32_t positive(std::string_view text) {
    std::uint32_t value = 0;
    if (!unsigned32(text, value) || value == 0) {
        throw Failure("Invalid Android CPU count or ID");
    }
    return value;
}

} // namespace

Report parse(std::string_view top) {
    const auto lines = guest_text::trimmedLines(top);
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].substr(0, 8) == "Threads:") {
            starts.push_back(k);
        }
    }
    // Anything before the first heading is refused too, not skipped.
    if (starts.size() != 2 || starts[0] != 0) {
        throw Failure("Expected two Android CPU samples");
    }
    const std::size_t s = starts[1];
    // The fixed lines s to s + 4 are indexed below without further checks, and the subtraction of
    // s + 5 relies on this as well.
    if (lines.size() - s < 5) {
        throw Failure("Incomplete Android CPU sample");
    }
    {
        std::size_t cursor = 0;
        auto a = word(lines[s + 4], cursor);
        auto b = word(lines[s + 4], cursor);
        auto c = word(lines[s + 4], cursor);
        if (a != "PID" || b != "TID[%CPU]CMD" || !c.empty()) {
            throw Failure("Unexpected Android CPU columns");
        }
    }
    std::size_t cursor = 0;
    word(lines[s], cursor);
    std::uint32_t count = positive(word(lines[s], cursor));
    // At most 16 rows are expected: a heading that counts 900 threads needs exactly 16, one that
    // counts 9 needs exactly 9. A cut or overlong listing fails here.
    if (lines.size() - (s + 5) != std::min<std::uint32_t>(count, 16)) {
        throw Failure("Incomplete Android CPU thread rows");
    }

    Report report;
    cursor = 0;
    std::string_view first = word(lines[s + 3], cursor);
    if (!endsWith(first, "%cpu")) {
        throw Failure("Invalid Android CPU count or ID");
    }
    // "400%cpu" loses its 4-character suffix and gives 400; a bare "%cpu" leaves an empty word,
    // which positive refuses.
    report.capacityPercent = positive(first.substr(0, first.size() - 4));
    bool idleFound = false;
    cursor = 0;
    for (auto w = word(lines[s + 3], cursor); !w.empty(); w = word(lines[s + 3], cursor)) {
        if (!endsWith(w, "%idle")) {
            continue;
        }
        // Zero idle is valid, hence unsigned32 and not positive. Idle above the capacity would be
        // a contradiction.
        if (!unsigned32(w.substr(0, w.size() - 5), report.idlePercent) ||
            report.idlePercent > report.capacityPercent) {
            throw Failure("Invalid Android CPU idle total");
        }
        idleFound = true;
        break;
    }
    if (!idleFound) {
        throw Failure("Invalid Android CPU idle total");
    }

    std::set<std::uint32_t> tids;
    for (std::size_t k = s + 5; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        std::size_t at = 0;
        Thread t;
        t.pid = positive(word(line, at));
        t.tid = positive(word(line, at));
        std::string share(word(line, at));
        // strtod alone would also take "nan", "inf" and hexadecimal, so the text is screened
        // first. A huge exponent such as "1e999" passes the screen but becomes infinite and is
        // refused next.
        double value = decimalNumber(share) ? std::strtod(share.c_str(), nullptr) : NAN;
        if (!std::isfinite(value) || value < 0) {
            throw Failure("Invalid Android thread CPU percentage");
        }
        // "-0" passes the sign check because it equals zero; this turns it into plain 0.
        t.cpuPercent = value == 0 ? 0.0 : value;
        // The rest of the row is the name, so spaces inside it survive.
        t.name = std::string(guest_text::trim(line.substr(at)));
        if (t.name.empty() || !tids.insert(t.tid).second) {
            throw Failure("Missing name or duplicate Android thread ID");
        }
        report.threads.push_back(std::move(t));
    }
    // Busiest first. Thread IDs are unique by now, so the tie-break settles every pair, and no NaN
    // can upset the comparison.
    std::stable_sort(report.threads.begin(), report.threads.end(), [](const Thread& a, const Thread& b) {
        if (a.cpuPercent != b.cpuPercent) {
            return a.cpuPercent > b.cpuPercent;
        }
        return a.tid < b.tid;
    });
    return report;
}

Out reportJson(const Report& r) {
    OutArray threads;
    for (const auto& t : r.threads) {
        threads.push_back(
            OutObject{{"pid", t.pid}, {"tid", t.tid}, {"name", t.name}, {"cpu_percent", t.cpuPercent}});
    }
    return OutObject{{"capacity_percent", r.capacityPercent},
                     {"idle_percent", r.idlePercent},
                     {"threads", std::move(threads)}};
}

} // namespace obrisk::perfprobe::android_cpu
