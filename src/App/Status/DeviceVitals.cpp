/*
 * Reads a device's battery, storage, model and release by running shell commands one after another
 * and parsing their text. read() drives the sequence and checks for a stop before each command,
 * while the two parsers work on text alone. A failed command or unusable output leaves its field
 * empty and the sequence goes on.
 */
#include "App/Status/DeviceVitals.h"

#include "Runtime/Text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Accepts a number only when it fills the whole text, so "85%" or "85 " gives nothing instead of
// 85. std::from_chars skips no leading blanks, which is why callers pass trimmed text or single
// words.
template <class Number>
std::optional<Number> whole(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Trimmed output, or nothing when only blanks are left.
std::optional<std::string> known(std::string_view text) {
    std::string_view kept = text::trim(text);
    return kept.empty() ? std::nullopt : std::optional(std::string(kept));
}

} // namespace

std::optional<BatteryValue> DeviceVitals::parseBattery(std::string_view text) {
    std::map<std::string, std::string, std::less<>> keys;
    for (std::string_view line : text::nonEmptyPieces(text, '\n')) {
        std::size_t colon = line.find(':');
        // A pair needs text on both sides of its first colon. Later colons stay part of the value.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) {
            continue; // a heading ("Current Battery Service state:") or no pair at all
        }
        // When a key occurs twice, the later line replaces the earlier one.
        keys[std::string(text::trim(line.substr(0, colon), text::blanks))] =
            std::string(text::trim(line.substr(colon + 1), text::blanks));
    }
    if (keys.empty()) {
        return std::nullopt;
    }
    // Only an explicit "false" rules the battery out. Output without this key is still judged by
    // its level and scale.
    if (auto present = keys.find("present"); present != keys.end() && present->second == "false") {
        return std::nullopt;
    }
    auto number = [&keys](std::string_view key) -> std::optional<double> {
        auto found = keys.find(key);
        return found == keys.end() ? std::nullopt : whole<double>(found->second);
    };
    std::optional<double> level = number("level");
    std::optional<double> scale = number("scale");
    // std::from_chars reads "inf" and "nan" as doubles, hence the finite checks. A positive scale
    // rules out division by zero, and a level between 0 and scale keeps the percentage within 0 to
    // 100.
    if (!level || !scale || !std::isfinite(*level) || !std::isfinite(*scale) || *scale <= 0 || *level < 0 ||
        *level > *scale) {
        return std::nullopt;
    }
    BatteryValue value;
    // The level counts in units of the scale: level 43 with scale 50 gives 86 percent.
    value.percent = static_cast<int>(std::round(*level / *scale * 100));
    // Charging has three states: code 2 sets true, 3 to 5 set false, and a missing, unreadable or
    // other code leaves it unset. None of these discards the percentage already found.
    if (auto status = keys.find("status"); status != keys.end()) {
        if (std::optional<int> code = whole<int>(status->second)) {
            if (*code == 2) {
                value.charging = true;
            } else if (*code >= 3 && *code <= 5) {
                value.charging = false;
            }
        }
    }
    if (auto health = keys.find("health"); health != keys.end()) {
        static const std::map<std::string, std::string, std::less<>> names{
            {"2", "Good"},         {"3", "Overheating"},   {"4", "Needs service"},
            {"5", "Over voltage"}, {"6", "Needs service"}, {"7", "Cold"}};
        // A code outside the table leaves health absent, so the raw number is never passed on.
        if (auto name = names.find(health->second); name != names.end()) {
            value.health = name->second;
        }
    }
    return value;
}

std::optional<StorageValue> DeviceVitals::parseStorage(std::string_view text) {
    // The limit also keeps the multiplication below in range: 9007199254740991 * 1024 is 2^63 -
    // 1024, which still fits a signed 64-bit integer.
    constexpr std::int64_t largest = 9007199254740991; // 2^53 - 1: exact once counted in bytes
    for (std::string_view line : text::nonEmptyPieces(text, '\n')) {
        const std::vector<std::string_view> fields = text::words(line);
        // The mount point is the last word, so the heading line and other file systems drop out
        // here. Six words is the least a full row has, and it makes the fixed positions 1 and 3
        // valid to read.
        if (fields.size() < 6 || fields.back() != "/data") {
            continue;
        }
        std::optional<std::int64_t> size = whole<std::int64_t>(fields[1]);
        std::optional<std::int64_t> available = whole<std::int64_t>(fields[3]);
        if (!size || !available || *size <= 0 || *available < 0 || *size > largest || *available > *size) {
            continue;
        }
        // The command counts in blocks of 1024 bytes. A row with size 112000000 and 64000000
        // available gives 114688000000 bytes in total and 65536000000 free. The first acceptable
        // row wins.
        return StorageValue{*available * 1024, *size * 1024};
    }
    return std::nullopt;
}

boost::asio::awaitable<DeviceVitals> DeviceVitals::read(DeviceKind kind, std::string serial, Bridge bridge,
                                                        std::stop_token stop) {
    DeviceVitals vitals;
    if (kind == DeviceKind::iPhone || kind == DeviceKind::simulator) {
        co_return vitals;
    }
    // One command's output, or nothing when it failed.
    auto run = [&](std::vector<std::string> command,
                   Clock::Duration timeout) -> boost::asio::awaitable<std::optional<std::string>> {
        std::vector<std::string> arguments{"-s", serial, "shell"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        // Turning exceptions into an empty answer here is what lets one failing command leave the
        // later ones unaffected.
        try {
            co_return co_await bridge(std::move(arguments), timeout);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    };
    // Emulators have no battery; every other step runs for both, each answering what was read so far
    // once a stop is asked for. Commands are named first: GCC 12 cannot take a braced list inside a
    // co_await.
    if (stop.stop_requested()) {
        co_return vitals;
    }
    if (kind == DeviceKind::androidPhone) {
        std::vector<std::string> batteryCommand{"dumpsys", "battery"};
        if (auto out = co_await run(std::move(batteryCommand), 4s)) {
            vitals.battery = parseBattery(*out);
        }
        // The bridge is given no stop token, so a stop asked for during a command takes effect
        // only here, after that command has returned or failed.
        if (stop.stop_requested()) {
            co_return vitals;
        }
    }
    std::vector<std::string> storageCommand{"df", "-k", "/data"};
    if (auto out = co_await run(std::move(storageCommand), 4s)) {
        vitals.storage = parseStorage(*out);
    }
    if (stop.stop_requested()) {
        co_return vitals;
    }
    std::vector<std::string> modelCommand{"getprop", "ro.product.model"};
    if (auto out = co_await run(std::move(modelCommand), 3s)) {
        vitals.model = known(*out);
    }
    if (stop.stop_requested()) {
        co_return vitals;
    }
    // The release as the device gives it: "12" at API 32 stays "12", "8.1.0" stays "8.1.0".
    std::vector<std::string> releaseCommand{"getprop", "ro.build.version.release"};
    if (auto out = co_await run(std::move(releaseCommand), 3s)) {
        // A blank answer leaves the field absent instead of showing "Android " with nothing after
        // it.
        if (std::optional<std::string> release = known(*out)) {
            vitals.os = "Android " + *release;
        }
    }
    co_return vitals;
}

} // namespace obrisk
