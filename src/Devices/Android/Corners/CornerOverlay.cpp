/*
 * Re-enables the emulation overlays named in one AVD's record and drops the record once the device
 * lists them as on. restore() drives the sequence: decode and check the whole record, enable
 * package by package, read the overlay list back, then delete the file. An exception at any step
 * before the deletion leaves the record in place, so a later call starts again from the first
 * package.
 */
#include "Devices/Android/Corners/CornerOverlay.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Corners/CornerJournal.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"

#include <algorithm>

namespace obrisk {

namespace corneroverlay_detail {

// Passed to each shell command separately, so a restore of several packages may take longer than
// this in total.
constexpr auto overlayLimit = std::chrono::seconds(30);

} // namespace corneroverlay_detail

CornerOverlay::CornerOverlay(AndroidShell shell, std::string avd, const std::filesystem::path& root)
    : shell_(std::move(shell)), avd_(std::move(avd)),
      file_(CornerJournal::folder(root) / (CornerJournal::key(avd_) + ".overlay.json")) { }

// Used both for names from the record and for names from the device's list. The character check
// refuses spaces, quotes and other shell punctuation, and the prefix keeps other overlays out.
bool CornerOverlay::validPackage(std::string_view name) {
    return name.starts_with(prefix) && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_';
           });
}

std::vector<std::string> CornerOverlay::recoveryPackages(std::string_view bytes, std::string_view avd) {
    JSONValue json = JSONValue::parse(bytes);
    JSONObjectReader reader(json);
    std::string recorded = reader.string("avd");
    const JSONArray* list = reader.required("packages").asArray();
    if (!list) {
        throw JSONObjectReader::wrongType("packages", "an array");
    }
    std::vector<std::string> packages;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string* name = (*list)[i].asString();
        if (!name) {
            throw JSONObjectReader::wrongType("packages[" + std::to_string(i) + "]", "a string");
        }
        packages.push_back(*name);
    }
    // The checks run on the complete list, so one bad name rejects the record before any package
    // is enabled. An empty list passes all_of and is returned empty.
    if (recorded != avd || !std::all_of(packages.begin(), packages.end(), validPackage)) {
        throw ControlError::failed(std::string(mismatchText));
    }
    return packages;
}

std::vector<std::string> CornerOverlay::enabled(std::string_view overlayList) {
    std::vector<std::string> names;
    for (std::string_view line : CornerSetting::lines(overlayList, false)) {
        line = CornerSetting::trimSpaces(line);
        if (line.starts_with("[x] ")) {
            // The four characters skipped are the "[x] " marker; a line without that marker never
            // gets here.
            std::string_view name = line.substr(4);
            if (validPackage(name)) {
                names.emplace_back(name);
            }
        }
    }
    return names;
}

boost::asio::awaitable<void> CornerOverlay::requireIdentity() const {
    // An empty optional compares unequal to any string, so a console that gives no usable name
    // fails here just like one that gives another name.
    if (co_await CornerJournal::reportedAVD(shell_) != avd_) {
        throw ControlError::failed(std::string(identityText));
    }
}

boost::asio::awaitable<void> CornerOverlay::restore() const {
    std::optional<std::string> bytes = readWholeFile(file_);
    if (!bytes) {
        co_return;
    }
    std::vector<std::string> packages = recoveryPackages(*bytes, avd_);
    // With no packages listed nothing is sent to the device, and the record file is left where it
    // is.
    if (packages.empty()) {
        co_return;
    }
    for (const std::string& package : packages) {
        co_await requireIdentity();
        co_await shell_.run("cmd overlay enable --user 0 " + AndroidShell::quote(package),
                            corneroverlay_detail::overlayLimit);
    }
    std::vector<std::string> on =
        enabled(co_await shell_.run("cmd overlay list", corneroverlay_detail::overlayLimit));
    // Every recorded package must be on; further enabled overlays in the list don't matter.
    const bool allOn = std::all_of(packages.begin(), packages.end(), [&on](const std::string& package) {
        return std::find(on.begin(), on.end(), package) != on.end();
    });
    if (!allOn) {
        throw ControlError::failed(std::string(unconfirmedText));
    }
    // Checked again after the list was read, since another emulator could have answered that
    // command and its list would prove nothing about this AVD.
    co_await requireIdentity();
    std::filesystem::remove(file_);
}

} // namespace obrisk
