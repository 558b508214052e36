// The performance helper's replies as the app reads them: the first byte picks the guest CPU or
// memory summary, the host plan, the simulator storage report, cleanup preview or recovery list,
// or the clone repair preview, the rest is the reply. Each is refused with its own error or read;
// the five largest processes come largest first, and a plan applied to a config.ini (the text
// after a NUL in the host plan's input) gives a config the plan finds applied.
#include "App/Panels/Tune/Clone/SimulatorCloneState.h"
#include "App/Panels/Tune/TuneReply.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorHostPlan.h"
#include "DeviceManagement/SimulatorStorage.h"
#include "Devices/Android/Guest/EmulatorGuestReports.h"
#include "FuzzCheck.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Text.h"

namespace {

using namespace obrisk;
using fuzz::check;

void guestCPU(std::string_view reply) {
    try {
        (void)EmulatorGuestCPU::Summary::decode(reply);
    } catch (const JSONParseError&) {
    } catch (const JSONDecodeError&) { }
}

void guestMemory(std::string_view reply) {
    EmulatorGuestMemory::Summary summary;
    try {
        summary = EmulatorGuestMemory::Summary::decode(reply);
    } catch (const JSONParseError&) {
        return;
    } catch (const JSONDecodeError&) {
        return;
    }
    const auto largest = summary.largestProcesses();
    check(largest.size() <= 5, "at most five processes");
    for (std::size_t i = 1; i < largest.size(); ++i) {
        const auto& before = largest[i - 1];
        check(before.pssBytes > largest[i].pssBytes ||
                  (before.pssBytes == largest[i].pssBytes && before.pid <= largest[i].pid),
              "largest first, equal ones by pid");
    }
}

// A key or value as the helper writes them: one line, no blanks around it, a key without "=".
bool plain(std::string_view text, bool key) {
    if (text.find_first_of("\r\n\v\f") != std::string_view::npos ||
        (key && text.find('=') != std::string_view::npos)) {
        return false;
    }
    if (text::trimUnicode(text, text::UnicodeSpace::whiteSpace) != text || (key && text.empty())) {
        return false;
    }
    // Line breaks beyond ASCII (U+0085, U+2028, U+2029) split a config.ini line too.
    return text.find("\xC2\x85") == std::string_view::npos &&
           text.find("\xE2\x80\xA8") == std::string_view::npos &&
           text.find("\xE2\x80\xA9") == std::string_view::npos;
}

void hostPlan(std::string_view input) {
    const auto split = input.find('\0');
    const std::string_view reply = input.substr(0, split);
    const std::string_view config =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    EmulatorHostPlan plan;
    try {
        plan = EmulatorHostPlan::decode(reply);
    } catch (const DeviceManagementError&) {
        return;
    }
    for (const auto& [key, value] : plan.configChanges) {
        bool removed = plan.removeKeys.contains(key);
        for (const auto& prefix : plan.removePrefixes) {
            removed = removed || key.starts_with(prefix);
        }
        if (!plain(key, true) || !plain(value, false) || removed) {
            return; // a plan the helper never makes: it contradicts itself or breaks a line
        }
    }
    const std::string tuned = plan.applying(config);
    check(plan.matches(tuned), "an applied plan matches the config it wrote");
    check(plan.applying(tuned) == tuned, "applying a plan twice changes nothing more");
}

void storageReport(std::string_view reply) {
    try {
        (void)StorageReport::decode(reply);
    } catch (const SimulatorStorageDecodeError&) { }
}

void cleanupPreview(std::string_view reply) {
    try {
        (void)CleanupPreview::decode(reply);
    } catch (const SimulatorStorageDecodeError&) { }
}

void recoveryList(std::string_view reply) {
    try {
        (void)StorageRecovery::decodeList(reply);
    } catch (const SimulatorStorageDecodeError&) { }
}

void clonePreview(std::string_view reply) {
    SimulatorCloneState::Preview preview;
    try {
        preview = SimulatorCloneState::decode(reply);
    } catch (const TuneReplyError&) {
        return;
    }
    (void)SimulatorCloneState::lead(preview);
    (void)SimulatorCloneState::registryHeading(preview);
    (void)SimulatorCloneState::restoreTitle(preview);
    (void)SimulatorCloneState::repairConfirmation(preview);
    for (const auto& finding : preview.findings) {
        (void)SimulatorCloneState::findingLines(finding);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(
        data, size,
        {guestCPU, guestMemory, hostPlan, storageReport, cleanupPreview, recoveryList, clonePreview});
    return 0;
}
