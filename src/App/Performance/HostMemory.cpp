/*
 * Picks memory figures out of /proc texts and a process list, and keeps the largest footprint seen
 * for each emulator profile. A call to snapshot leads from the process list through emulatorPID to
 * the footprint reader, and the result is folded into measured_. That sampling runs at most once
 * per sampleInterval, while the available memory is read on each call. The parsers work on text
 * alone, so they give the same answers whether the text comes from the live system or a scripted
 * one.
 */
#include "App/Performance/HostMemory.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace obrisk {

namespace hostmemory_detail {

// The views point into the caller's text, which must outlive them. A run of blanks separates like
// a single one, so "VmRSS:   2048 kB" gives three fields and a blank line gives none.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t\r\n\v\f", at);
        if (at == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r\n\v\f", at);
        end = end == std::string_view::npos ? line.size() : end;
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The kilobytes of "<key>: <n> kB" in a /proc text.
std::optional<std::uint64_t> kilobytes(std::string_view text, std::string_view key) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string_view> words = fields(line);
        // The key is compared as a whole word, so callers pass it with its colon.
        if (words.size() >= 2 && words[0] == key) {
            std::uint64_t value = 0;
            auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), value);
            // The number must fill its word: "12x" is passed over and the search goes on with
            // later lines.
            if (error == std::errc() && end == words[1].data() + words[1].size()) {
                // 2048 kB comes back as 2097152 bytes.
                return value * 1024;
            }
        }
    }
    return std::nullopt;
}

// A file that cannot be opened gives empty text, in which the parsers find no key, so a process
// that has just ended reads as nothing.
std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace hostmemory_detail

HostMemory::HostMemory(Clock& clock, System system) : clock_(clock), system_(std::move(system)) {
    System live = liveSystem(nullptr);
    // Only missing readers are filled in, so a test may script one and keep the other live. A
    // missing process list stays missing, and snapshot then measures no emulator.
    if (!system_.footprint) {
        system_.footprint = live.footprint;
    }
    if (!system_.availableBytes) {
        system_.availableBytes = live.availableBytes;
    }
}

HostMemory::System HostMemory::liveSystem(std::function<boost::asio::awaitable<std::string>()> processList) {
    System system;
    system.processList = std::move(processList);
    system.footprint = [](std::int32_t pid) -> std::optional<std::uint64_t> {
        return footprintFrom(hostmemory_detail::readWhole("/proc/" + std::to_string(pid) + "/status"));
    };
    system.availableBytes = [] {
        return availableFrom(hostmemory_detail::readWhole("/proc/meminfo")).value_or(0);
    };
    return system;
}

std::optional<std::int32_t> HostMemory::emulatorPID(std::string_view line, std::string_view avd) {
    std::vector<std::string_view> words = hostmemory_detail::fields(line);
    // The shortest line that can match has four words: pid, executable, "-avd" and the name. "4242
    // /opt/qemu-system-x86_64 -avd Pixel" gives 4242 for "Pixel" and nothing for "Pix".
    if (words.size() <= 3 || words[1].find("qemu-system") == std::string_view::npos) {
        return std::nullopt;
    }
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] != "-avd") {
            continue;
        }
        // Only the first "-avd" counts.
        if (i + 1 >= words.size() || words[i + 1] != avd) {
            return std::nullopt;
        }
        std::int32_t pid = 0;
        auto [end, error] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), pid);
        if (error != std::errc() || end != words[0].data() + words[0].size()) {
            return std::nullopt;
        }
        return pid;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HostMemory::availableFrom(std::string_view meminfo) {
    return hostmemory_detail::kilobytes(meminfo, "MemAvailable:");
}

std::optional<std::uint64_t> HostMemory::footprintFrom(std::string_view status) {
    auto anonymous = hostmemory_detail::kilobytes(status, "RssAnon:");
    auto shared = hostmemory_detail::kilobytes(status, "RssShmem:");
    // File-backed pages stay out of the sum. With 300 kB anonymous, 20 kB shared and 5 kB swapped
    // the result is 325 kB; a text without VmSwap counts no swap.
    if (!anonymous || !shared) {
        return hostmemory_detail::kilobytes(status, "VmRSS:");
    }
    return *anonymous + *shared + hostmemory_detail::kilobytes(status, "VmSwap:").value_or(0);
}

boost::asio::awaitable<DevicePoolMemory> HostMemory::snapshot(std::vector<Emulator> emulators,
                                                              std::map<std::string, std::string> profiles) {
    Clock::TimePoint now = clock_.now();
    // The first call is always due, as no sample has been noted yet.
    bool due = !lastSample_ || now - *lastSample_ >= sampleInterval;
    if (due && system_.processList) {
        // Noted before sampling, so a failing list is not asked again for 15 s.
        lastSample_ = now;
        std::optional<std::string> listed;
        try {
            listed = co_await system_.processList();
        } catch (...) { }
        if (listed) {
            std::vector<std::string> lines;
            std::istringstream split(*listed);
            for (std::string line; std::getline(split, line);) {
                if (!line.empty()) {
                    lines.push_back(std::move(line));
                }
            }
            for (const Emulator& emulator : emulators) {
                if (!emulator.running || !emulator.id.starts_with("avd:")) {
                    continue;
                }
                std::string avd = emulator.id.substr(4);
                std::vector<std::int32_t> pids;
                for (const std::string& line : lines) {
                    if (auto pid = emulatorPID(line, avd)) {
                        pids.push_back(*pid);
                    }
                }
                // Two emulators of one AVD cannot be told apart: neither is measured.
                if (pids.size() != 1) {
                    continue;
                }
                std::optional<std::uint64_t> bytes = system_.footprint(pids[0]);
                // Skipped before measured_ is touched, so that a profile without a usable reading
                // gets no entry of zero.
                if (!bytes || *bytes == 0) {
                    continue;
                }
                auto profile = profiles.find(emulator.id);
                std::string key = "android:" + (profile != profiles.end() ? profile->second : "standard");
                // A new key starts at zero, so its first reading is taken. Emulators of one
                // profile share the key: after 900 MB, a reading of 700 MB changes nothing.
                measured_[key] = std::max(measured_[key], *bytes);
            }
        }
    }
    co_return DevicePoolMemory{system_.availableBytes(), critical, measured_};
}

} // namespace obrisk
