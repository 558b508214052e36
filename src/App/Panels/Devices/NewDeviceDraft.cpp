/*
 * Checks the form's choices against the fleet's current lists and starts the matching creation.
 * types() and images() work out the offers afresh on each call, and pickDefaults(), pickImage()
 * and runtimeChanged() use them to replace ids that no longer fit. Choices depend on one another:
 * the device type on the runtime, the image on the performance profile, so the earlier one must be
 * settled first. ready() gates Create, and create() sends a simulator, a standard emulator or a
 * managed one down its own fleet call. The label functions at the end turn ids into readable text.
 */
#include "App/Panels/Devices/NewDeviceDraft.h"

#include "App/Model/WholeNumberText.h"

#include "DeviceManagement/AppleDeviceInventory.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace obrisk {

namespace newDeviceDraftDetail {

std::string trimmed(std::string_view typed) {
    return std::string(text::trimUnicode(typed, text::UnicodeSpace::whiteSpace));
}

} // namespace newDeviceDraftDetail

// An empty runtime or one the fleet no longer lists matches nothing and gives no types, which in
// turn keeps ready() false for a simulator.
std::vector<SimulatorDeviceTypeChoice> NewDeviceDraft::types(const FleetTool& fleet) const {
    for (const SimulatorRuntimeChoice& choice : fleet.runtimes.get()) {
        if (choice.id == runtime) {
            return choice.deviceTypes;
        }
    }
    return {};
}

std::vector<AndroidImageChoice> NewDeviceDraft::images(const FleetTool& fleet) const {
    return emulatorProfile == EmulatorProfile::standard
               ? fleet.images.get()
               : compatibleImages(emulatorProfile, fleet.images.get());
}

std::optional<std::string> NewDeviceDraft::simulatorSupportNote(const FleetTool& fleet) const {
    auto offered = types(fleet);
    // A device type left over from another runtime gets no note; it must be among those offered
    // now.
    bool listed = std::any_of(offered.begin(), offered.end(),
                              [&](const SimulatorDeviceTypeChoice& type) { return type.id == deviceType; });
    if (listed && identifySimulatorFamily(deviceType) == AppleDeviceFamily::iPhoneDuo) {
        return std::string(duoNote);
    }
    return std::nullopt;
}

void NewDeviceDraft::pickDefaults(const FleetTool& fleet) {
    const auto& runtimes = fleet.runtimes.get();
    // The runtime comes first because types() below reads it; in the other order the device type
    // would be checked against the old runtime's list.
    if (std::none_of(runtimes.begin(), runtimes.end(),
                     [&](const SimulatorRuntimeChoice& choice) { return choice.id == runtime; })) {
        runtime = runtimes.empty() ? std::string() : runtimes.front().id;
    }
    auto offered = types(fleet);
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const SimulatorDeviceTypeChoice& type) { return type.id == deviceType; })) {
        deviceType = offered.empty() ? std::string() : offered.front().id;
    }
    pickImage(fleet);
    // A hardware profile already set is kept without checking it against the list. Otherwise the
    // order is "medium_phone", the first name starting with "pixel", the first of all, then empty
    // when there are none.
    if (!profile.empty()) {
        return;
    }
    const auto& profiles = fleet.profiles.get();
    if (std::find(profiles.begin(), profiles.end(), "medium_phone") != profiles.end()) {
        profile = "medium_phone";
    } else if (auto pixel = std::find_if(profiles.begin(), profiles.end(),
                                         [](const std::string& name) { return name.starts_with("pixel"); });
               pixel != profiles.end()) {
        profile = *pixel;
    } else {
        profile = profiles.empty() ? std::string() : profiles.front();
    }
}

void NewDeviceDraft::pickImage(const FleetTool& fleet) {
    auto offered = images(fleet);
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const AndroidImageChoice& choice) { return choice.id == image; })) {
        image = offered.empty() ? std::string() : offered.front().id;
    }
}

void NewDeviceDraft::runtimeChanged(const FleetTool& fleet) {
    // Unlike pickDefaults(), this resets the device type even when the new runtime offers the old
    // one too.
    auto offered = types(fleet);
    deviceType = offered.empty() ? std::string() : offered.front().id;
}

void NewDeviceDraft::profileChanged(const FleetTool& fleet) {
    pickImage(fleet);
}

bool NewDeviceDraft::ready(const FleetTool& fleet) const {
    // A name of nothing but white space counts as empty, and a creation already running holds back
    // a second one.
    if (newDeviceDraftDetail::trimmed(name).empty() || fleet.isCreating.get()) {
        return false;
    }
    if (isAndroid) {
        // A managed emulator needs no hardware profile, since create() does not pass one for it; a
        // standard emulator needs both.
        return !image.empty() && (isManaged(emulatorProfile) || !profile.empty());
    }
    auto offered = types(fleet);
    return std::any_of(offered.begin(), offered.end(),
                       [&](const SimulatorDeviceTypeChoice& type) { return type.id == deviceType; });
}

std::optional<std::int64_t> NewDeviceDraft::number(std::string_view text, std::string_view label,
                                                   std::pair<std::int64_t, std::int64_t> range) {
    return WholeNumberText::parse(text, label, range);
}

EmulatorHostOptions NewDeviceDraft::hardwareOptions() const {
    EmulatorHostOptions folded = options;
    // The lowest RAM depends on the low-RAM option: with it false, 1200 is refused because the
    // floor is 1536; otherwise 1200 is accepted. Both ends of each range count as valid.
    std::int64_t lowestRAM = options.lowRAM == false ? 1536 : 1024;
    // The values are read in this order, so with several bad ones the RAM error is the one
    // reported. Empty text leaves no value in the copy, and `options` itself is not changed.
    folded.ramMiB = number(ram, "RAM", {lowestRAM, 8192});
    folded.heapMiB = number(heap, "Heap", {1, 8192});
    folded.cores = number(cores, "CPU cores", {1, 8});
    return folded;
}

void NewDeviceDraft::restoreHardwareDefaults() {
    ram.clear();
    heap.clear();
    cores.clear();
    options = EmulatorHostOptions{};
}

void NewDeviceDraft::create(FleetTool& fleet) {
    // An error from an earlier attempt is cleared first, so it does not outlive a corrected value.
    inputError.reset();
    if (!isAndroid) {
        fleet.createSimulator(name, deviceType, runtime);
        return;
    }
    // Standard emulators leave the typed hardware values unread, so a bad number there cannot stop
    // the creation.
    if (!isManaged(emulatorProfile)) {
        fleet.createEmulator(name, image, profile, EmulatorProfile::standard, startWhenReady);
        return;
    }
    EmulatorHostOptions folded;
    try {
        folded = hardwareOptions();
    } catch (const DeviceManagementError& failure) {
        // The message stays for the form to show, and returning here means the fleet is not called
        // at all.
        inputError = failure.what();
        return;
    }
    fleet.createManagedEmulator(name, image, emulatorProfile, folded, startWhenReady);
}

std::string NewDeviceDraft::imageLabel(const AndroidImageChoice& image) {
    // The pieces are views into image.id and are copied into strings. An id such as
    // "system-images;android-35;google_apis_ps16k;arm64-v8a" gives "API 35 · Google APIs · 16 KB
    // pages · ARM64". An id without exactly four non-empty pieces falls back to the image's name.
    std::vector<std::string_view> viewed = text::nonEmptyPieces(image.id, ';');
    std::vector<std::string> pieces(viewed.begin(), viewed.end());
    if (pieces.size() != 4) {
        return image.name;
    }
    const std::string& tag = pieces[2];
    // A tag not listed here is shown as it stands.
    std::string tagLabel = tag == "google_apis_playstore" || tag == "google_apis_playstore_ps16k"
                               ? "Google Play"
                           : tag == "google_apis" || tag == "google_apis_ps16k" ? "Google APIs"
                           : tag == "google_atd"                                ? "Google ATD"
                           : tag == "aosp_atd"                                  ? "AOSP ATD"
                           : tag == "default"                                   ? "AOSP"
                                                                                : tag;
    std::string pages = tag.ends_with("_ps16k") ? " · 16 KB pages" : "";
    std::string processor = pieces[3] == "arm64-v8a" ? "ARM64" : pieces[3];
    // Cuts the eight characters of "android-"; the size test keeps substr from throwing on a
    // shorter piece.
    std::string level = pieces[1].size() > 8 ? pieces[1].substr(8) : std::string();
    return "API " + level + " · " + tagLabel + pages + " · " + processor;
}

// Underscores become spaces, each word's first character goes to upper case and the rest to lower,
// so "medium_phone" reads "Medium Phone" and "pixel_9a" reads "Pixel 9a".
std::string NewDeviceDraft::profileLabel(std::string_view hardwareProfile) {
    std::string label(hardwareProfile);
    bool wordStart = true;
    for (char& c : label) {
        if (c == '_') {
            c = ' ';
        }
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        // std::toupper and std::tolower are undefined for negative values, which a plain char can
        // hold for non-ASCII bytes.
        auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return label;
}

std::string NewDeviceDraft::runtimeLabel(const SimulatorRuntimeChoice& runtime) {
    // The emptiness test matters because all_of is true for an empty list, which would mark a
    // runtime without device types. One type of another family is enough to leave the mark off.
    bool duo = !runtime.deviceTypes.empty() &&
               std::all_of(runtime.deviceTypes.begin(), runtime.deviceTypes.end(),
                           [](const SimulatorDeviceTypeChoice& type) {
                               return identifySimulatorFamily(type.id) == AppleDeviceFamily::iPhoneDuo;
                           });
    return duo ? runtime.name + " · iPhone Duo" : runtime.name;
}

std::string_view NewDeviceDraft::profileDescription(EmulatorProfile profile) {
    switch (profile) {
    case EmulatorProfile::slim:
        return "Reduces background services and supports the emulator display.";
    case EmulatorProfile::headless:
        return "For accessibility-tree workflows. Screenshots and OCR do not show the screen.";
    case EmulatorProfile::standard:
        break;
    }
    return "Uses the Android emulator's standard settings.";
}

} // namespace obrisk
