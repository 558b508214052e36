/*
 * Reads the state of an emulator guest over adb, runs confirmed writes in it, and stores the trim
 * receipt as a file in the AVD's folder on the host. Capturing starts from perfprobe's catalog,
 * which names the keys and packages, and pairs each with the guest's present value; a single entry
 * can later be read again through the same parsers. Replies that do not have the expected form end
 * in a failure instead of a guessed value. Apart from taking the busy flag, nothing here checks
 * it, so a caller that needs exclusion must keep its hold for the whole operation.
 */
#include "Devices/Android/Guest/EmulatorGuestTrim.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Being noreturn lets value-returning callers end on this call, as the sync read does after its
// last attempt.
[[noreturn]] void trimUnavailable(std::string_view message) {
    throw BackendFailure::unavailable(std::string(message));
}

// The listing's lines at line feeds and the other breaks, empty ones dropped.
std::vector<std::string> trimOutputLines(std::string_view output) {
    return EmulatorGuest::lineBreakPieces(output);
}

} // namespace

// The function-local static is built once, on first use, even when several threads arrive
// together; a later call gets the same object and so the same busy flag.
EmulatorGuestTrim& EmulatorGuestTrim::shared() {
    static EmulatorGuestTrim instance([] {
        FleetService::Setup fleet = FleetService::processSetup();
        // The guest programs ship in the agent's dex, in the resource folder beside the executable.
        std::error_code error;
        // A failed link read does not stop the setup: the dex path stays empty, and the failure
        // surfaces later in guestDEX, when a helper is first needed.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        std::optional<std::filesystem::path> dex;
        if (!error) {
            dex = self.parent_path() / "resources/agent/obrisk-agent.dex";
        }
        // Without a configured helper path the bare name "perfprobe" is used. The folder lookup
        // builds a new FleetService on each call, so it keeps no reference to this initializer's
        // locals.
        return Setup{GuestTools(fleet.runner, fleet.tools.adb, fleet.performanceHelper.value_or("perfprobe")),
                     [](const std::string& avd) { return FleetService().ownedSlimAVDDirectory(avd); }, dex,
                     &Clock::live()};
    }());
    return instance;
}

// The returned hold must be kept in a named variable; a discarded one is destroyed at once and
// frees the flag before the work starts.
EmulatorGuestTrim::Hold EmulatorGuestTrim::begin() {
    bool idle = false;
    // Test and set are one atomic step, so of two simultaneous callers one wins. The loser throws
    // before a Hold exists, which leaves the winner's flag untouched.
    if (!busy_.compare_exchange_strong(idle, true)) {
        trimUnavailable(alreadyRunning);
    }
    return Hold(busy_);
}

boost::asio::awaitable<std::string> EmulatorGuestTrim::adb(std::string serial,
                                                           std::vector<std::string> arguments) const {
    return setup_.tools.adb(std::move(serial), std::move(arguments), 30s);
}

// For the words settings, list, global and the marker m:, the script runs the quoted words, then
// prints a line such as "m:0" and exits with 0. Because each word is quoted by itself, spaces or
// shell signs in a value stay part of that word.
std::string EmulatorGuestTrim::writeScript(const std::vector<std::string>& command, std::string_view marker) {
    std::string script;
    for (const std::string& word : command) {
        script += (script.empty() ? "" : " ") + text::shellQuoted(word);
    }
    // The status is saved directly after the command, since printf would overwrite $?. The leading
    // line feed puts the marker at the start of a line even when the command's output did not end
    // with one.
    return script + "; status=$?; printf '\\n%s%s\\n' " + text::shellQuoted(marker) +
           " \"$status\"; exit \"$status\"";
}

// With marker "m:", the line "m:0" gives 0 and "m:255" gives 255, while "m:256", "m:-1", "m:12x"
// and a bare "m:" give none.
std::optional<int> EmulatorGuestTrim::writeStatus(std::string_view output, std::string_view marker) {
    std::optional<std::string> rest;
    int found = 0;
    for (const std::string& line : trimOutputLines(output)) {
        if (line.starts_with(marker)) {
            ++found;
            rest = line.substr(marker.size());
        }
    }
    // No marker line means the script was not seen to reach its end, and two leave open which one
    // counts. Testing the count first also makes the dereference valid, as one match has set the
    // rest.
    if (found != 1 || rest->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *rest;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int32_t value = 0;
    // Parsing must use up the whole text, so trailing characters reject the line. A lone plus sign
    // leaves no digits and fails here too.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || value < 0 ||
        value > 255) {
        return std::nullopt;
    }
    return value;
}

// Success needs a marker line with status 0. adb's own exit status is not consulted; the one
// printed by the guest script decides.
boost::asio::awaitable<void> EmulatorGuestTrim::write(std::string serial,
                                                      std::vector<std::string> command) const {
    // A fresh id for each write keeps text printed by the command itself from being taken for the
    // completion line.
    const std::string marker = "obrisk-guest-write-" + UUID::random().lowerText() + ":";
    ProcessOutput run;
    try {
        run = co_await setup_.tools.adbAnswering(serial, {"shell", writeScript(command, marker)}, 30s);
    } catch (const DeviceManagementError& error) {
        // A time-out leaves the guest's side unknown; nothing else says more than the runner did.
        if (error.kind() != DeviceManagementError::Kind::timeout) {
            throw;
        }
        throw BackendFailure::cleanupUnconfirmed(std::string(unconfirmedWrite));
    }
    std::optional<int> status = writeStatus(run.standardOutput, marker);
    // Even when adb returned, a missing or malformed marker leaves open whether the change took
    // place, so this ends like a time-out and not as a failed command.
    if (!status) {
        throw BackendFailure::cleanupUnconfirmed(std::string(unconfirmedWrite));
    }
    // Here the command is known to have finished and failed. Its output goes into the error
    // without the marker line, which would mean nothing to a reader.
    if (*status != 0) {
        std::string lines;
        for (const std::string& line : trimOutputLines(run.standardOutput)) {
            if (!line.starts_with(marker)) {
                lines += (lines.empty() ? "" : "\n") + line;
            }
        }
        throw DeviceManagementError::commandFailed("adb shell", *status, lines);
    }
}

// The checks run from cheap to costly: the form of the serial, then the owned folder on the host,
// then two questions to the emulator. The folder is returned after all have passed, so a caller
// can use it as proof that name and serial belong together.
boost::asio::awaitable<std::filesystem::path> EmulatorGuestTrim::verifiedFolder(std::string avd,
                                                                                std::string serial) const {
    if (!EmulatorGuest::isEmulatorSerial(serial)) {
        trimUnavailable(notOwned);
    }
    std::filesystem::path folder = setup_.ownedFolder(avd);
    const std::string console = co_await adb(serial, {"emu", "avd", "name"});
    // The console is asked because a serial tells nothing about which AVD runs behind it. On a
    // mismatch its lines are joined into the message, so "Other" and "OK" appear as "Other | OK".
    if (!namesAVD(console, avd)) {
        std::string joined;
        for (const std::string& line : consoleLines(console)) {
            joined += (joined.empty() ? "" : " | ") + line;
        }
        trimUnavailable("Emulator AVD identity does not match " + avd + ": " + joined + ".");
    }
    if (text::trim(co_await adb(serial, {"shell", "getprop", "ro.kernel.qemu"})) != "1") {
        trimUnavailable(notGuest);
    }
    co_return folder;
}

// Tells "no receipt" (none) from "receipt cannot be read" (an exception), so that an unreadable
// receipt is not treated as an untrimmed guest. An existing but empty file gives an empty string,
// not none.
std::optional<std::string> EmulatorGuestTrim::readReceiptData(const std::filesystem::path& file) {
    struct stat target { };
    // This call follows symbolic links, so a link whose target is missing also counts as no
    // receipt. The lstat below looks at the name itself and refuses a link even if it leads to a
    // regular file.
    if (::stat(file.c_str(), &target) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    struct stat item { };
    if (::lstat(file.c_str(), &item) != 0) {
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    if (!S_ISREG(item.st_mode)) {
        trimUnavailable(receiptNotFile);
    }
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the lstat.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), file.string());
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved before the close, which may change errno.
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), file.string());
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// None comes from a missing file alone; bytes that are present go to the decoder, whatever their
// length.
std::optional<GuestTrimState> EmulatorGuestTrim::readReceipt(const std::filesystem::path& file) {
    std::optional<std::string> bytes = readReceiptData(file);
    if (!bytes) {
        return std::nullopt;
    }
    return GuestTrimState::decode(*bytes);
}

// The text goes to a partial file in the same folder, which keeps the rename within one file
// system, and takes the receipt's name once complete. A failure on the way removes the partial
// file and leaves an earlier receipt as it was.
void EmulatorGuestTrim::writeReceipt(const std::filesystem::path& folder, const GuestTrimState& receipt) {
    // Encoding comes before the file is created, so a failure in it leaves nothing to remove.
    const std::string text = receipt.encoded();
    std::filesystem::path partial = folder / (std::string(receiptName) + "." + UUID::random().lowerText());
    // O_EXCL refuses an existing name, so two writers cannot share one partial file.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), partial.string());
    }
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            error = errno;
            break;
        }
        // A write may take fewer bytes than offered; the loop goes on from the first byte not yet
        // written.
        written += static_cast<std::size_t>(wrote);
    }
    // The content is flushed before the rename, so that the final name is not given to data still
    // waiting to be written. The first error is kept, and later steps are skipped.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error == 0 && ::rename(partial.c_str(), (folder / receiptName).c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(partial.c_str());
        throw std::system_error(error, std::generic_category(), (folder / receiptName).string());
    }
}

boost::asio::awaitable<GuestTrimState::Catalog> EmulatorGuestTrim::catalog() const {
    std::string reply = co_await setup_.tools.perfprobe({"android-guest-catalog"}, 5s);
    co_return GuestTrimState::Catalog::fromJSON(JSONValue::parse(reply));
}

// Reads the receipt and the catalog without any adb call. A receipt without a restored member
// still counts as an active trim; restored set to true, or no receipt at all, counts as none.
boost::asio::awaitable<GuestTrimState::Status> EmulatorGuestTrim::status(std::string avd) const {
    std::filesystem::path folder = setup_.ownedFolder(avd);
    std::optional<GuestTrimState> receipt = readReceipt(folder / receiptName);
    GuestTrimState::Catalog found = co_await catalog();
    co_return GuestTrimState::Status{std::move(found.packages),
                                     receipt && !receipt->restored.value_or(false)};
}

// Parsing and printing the id again gives one spelling, so two boots can be compared as plain
// strings.
boost::asio::awaitable<std::string> EmulatorGuestTrim::bootID(std::string serial) const {
    std::string reply =
        co_await setup_.tools.adb(serial, {"shell", "cat", "/proc/sys/kernel/random/boot_id"}, 3s);
    std::optional<UUID> boot = UUID::parse(text::trim(reply));
    if (!boot) {
        trimUnavailable(unverifiedBoot);
    }
    co_return boot->lowerText();
}

boost::asio::awaitable<void> EmulatorGuestTrim::requireOwner(std::string serial) const {
    if (text::trim(co_await adb(serial, {"shell", "am", "get-current-user"})) != "0") {
        trimUnavailable(notOwner);
    }
}

// The owner check comes first because the query names user 0. Any reply other than exactly "true"
// or "false" is refused, so error text cannot end up stored as a value.
boost::asio::awaitable<std::string> EmulatorGuestTrim::location(std::string serial) const {
    co_await requireOwner(serial);
    const std::string reply =
        co_await adb(serial, {"shell", "cmd", "location", "is-location-enabled", "--user", "0"});
    std::string state(text::trim(reply));
    if (state != "true" && state != "false") {
        trimUnavailable(noLocation);
    }
    co_return state;
}

// Needs two sources, the manager's dump and the saved global setting, which bluetoothState weighs
// together; the saved value alone is not accepted.
boost::asio::awaitable<std::string> EmulatorGuestTrim::bluetooth(std::string serial) const {
    co_await requireOwner(serial);
    std::string dump = co_await adb(serial, {"shell", "dumpsys", "-t", "3", "bluetooth_manager"});
    std::string persisted = co_await adb(serial, {"shell", "settings", "get", "global", "bluetooth_on"});
    std::optional<std::string> state = GuestTrimState::bluetoothState(dump, persisted);
    if (!state) {
        trimUnavailable(noBluetooth);
    }
    co_return *state;
}

// Both helpers come from the same dex, so the argument affects just the failure text. Readability
// is tested on each call, not once at start.
std::filesystem::path EmulatorGuestTrim::guestDEX(GuestHelper helper) const {
    if (!setup_.agentDEX || ::access(setup_.agentDEX->c_str(), R_OK) != 0) {
        trimUnavailable(helper == GuestHelper::sync
                            ? "This build is missing the Android account-sync helper."
                            : "This build is missing the Android cache-refresh helper.");
    }
    return *setup_.agentDEX;
}

boost::asio::awaitable<std::string> EmulatorGuestTrim::sync(std::string serial) const {
    // Called for its exception: without a readable dex the read stops before anything is sent to
    // the guest.
    guestDEX(GuestHelper::sync);
    co_await requireOwner(serial);
    // Two attempts, 200 ms apart, cover a dump that is momentarily unreadable. Exit statuses other
    // than 0, 1 and 255 throw at once without a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            co_await setup_.clock->sleep(200ms, setup_.tools.stopToken());
        }
        ProcessOutput run = co_await setup_.tools.adbAnswering(
            serial, {"shell", "dumpsys -t 3 content | grep -m 2 -E '^[[:space:]]*Auto sync:'"}, 5s);
        // No matching line (the filter's 1, or the shell's 255) reads as unreadable, like a bad line.
        if (run.status != 0 && run.status != 1 && run.status != 255) {
            throw DeviceManagementError::commandFailed(setup_.tools.adbPath().string(), run.status,
                                                       run.standardError);
        }
        if (std::optional<std::string> state =
                run.status == 0 ? GuestTrimState::ownerSyncState(run.standardOutput) : std::nullopt) {
            co_return *state;
        }
    }
    trimUnavailable(noSync);
}

// For key k, the line "activity_manager/k=a=b" gives "a=b", as the split is at the first equals
// sign. "activity_manager/k=" gives an empty value, which differs from none, the answer when the
// key is not listed.
std::optional<std::string> EmulatorGuestTrim::cacheOverrideValue(std::string_view listing,
                                                                 std::string_view key) {
    const std::string wanted = "activity_manager/" + std::string(key);
    std::vector<std::string> values;
    // A shell that ends its lines with CR LF must not leave a carriage return in the value.
    for (const std::string& piece : trimOutputLines(listing)) {
        std::string_view line = piece;
        std::size_t equals = line.find('=');
        // Without an equals sign this takes the whole line, which is harmless because the check
        // below rejects such a line.
        std::string_view name = line.substr(0, equals);
        std::size_t slash = name.find('/');
        const bool blank = name.find_first_of(" \t\r\v\f") != std::string_view::npos;
        // One malformed line fails the whole listing, even if it concerns another namespace: with
        // text of unknown form in it, the absence of the wanted key would prove nothing.
        if (equals == std::string_view::npos || name.empty() || slash == std::string_view::npos ||
            slash == 0 || slash + 1 == name.size() || blank) {
            trimUnavailable(ambiguousOverrides);
        }
        if (name == wanted) {
            values.emplace_back(line.substr(equals + 1));
        }
    }
    // Two entries are refused even when their values are equal.
    if (values.size() > 1) {
        trimUnavailable(repeatedOverride);
    }
    return values.empty() ? std::nullopt : std::optional(values.front());
}

// For global, config and override entries, none means that the guest has no value for the key. The
// other kinds answer with a value or throw. Location, Bluetooth and sync are single switches, so
// their entry's key is not used.
boost::asio::awaitable<std::optional<std::string>> EmulatorGuestTrim::read(GuestTrimState::Entry entry,
                                                                           std::string serial) const {
    using Kind = GuestTrimState::Kind;
    switch (entry.kind) {
    case Kind::global:
        co_return GuestTrimState::value(co_await adb(serial, {"shell", "settings", "list", "global"}),
                                        entry.key);
    case Kind::config:
        co_return GuestTrimState::value(
            co_await adb(serial, {"shell", "device_config", "list", "activity_manager"}), entry.key);
    case Kind::package: {
        std::string dump =
            co_await adb(serial, {"shell", "dumpsys", "-t", "5", "package", "--checkin", entry.key});
        std::optional<std::string> state = GuestTrimState::packageState(dump, entry.key);
        if (!state) {
            trimUnavailable("Cannot read exact package enabled state for " + entry.key + ".");
        }
        co_return state;
    }
    case Kind::location:
        co_return co_await location(serial);
    case Kind::bluetooth:
        co_return co_await bluetooth(serial);
    case Kind::sync:
        co_return co_await sync(serial);
    // Reads the local override list and not the namespace's values as the config case does, so a
    // value set by other means is not mistaken for an override.
    case Kind::configOverride:
        co_return cacheOverrideValue(co_await adb(serial, {"shell", "device_config", "list_local_overrides"}),
                                     entry.key);
    }
    co_return std::nullopt;
}

// Changes nothing in the guest. Keys without a value are kept as entries holding none, which
// records that they were unset, while packages that are not installed get no entry.
boost::asio::awaitable<std::vector<GuestTrimState::Entry>>
EmulatorGuestTrim::capture(std::string serial, GuestTrimState::Options options) const {
    using Kind = GuestTrimState::Kind;
    GuestTrimState::Catalog found = co_await catalog();
    // Per-flag overrides must be there: a help that exits 1 or 255 still counts when it lists them.
    ProcessOutput help = co_await setup_.tools.adbAnswering(serial, {"shell", "device_config", "help"}, 30s);
    std::vector<std::string> lines = consoleLines(help.standardOutput);
    std::set<std::string> offered(lines.begin(), lines.end());
    const bool overrides = offered.count("override NAMESPACE KEY VALUE") &&
                           offered.count("clear_override NAMESPACE KEY") &&
                           offered.count("list_local_overrides");
    // Status 0 passes here whatever was listed. Status 1 passes if all three lines were found and
    // otherwise reports the failed command; status 2 fails in either case.
    if (help.status != 0 && (!overrides || (help.status != 1 && help.status != 255))) {
        throw DeviceManagementError::commandFailed(setup_.tools.adbPath().string(), help.status,
                                                   help.standardError);
    }
    // Reached with status 0 and an incomplete list: the help worked, but the image lacks the
    // feature.
    if (!overrides) {
        trimUnavailable(noOverrides);
    }
    std::vector<GuestTrimState::Entry> entries;
    // One listing serves all global keys, which saves a guest command per key; the overrides below
    // are read the same way.
    std::string global = co_await adb(serial, {"shell", "settings", "list", "global"});
    for (const std::string& key : found.global) {
        entries.push_back({Kind::global, key, GuestTrimState::value(global, key)});
    }
    std::string local = co_await adb(serial, {"shell", "device_config", "list_local_overrides"});
    for (const std::string& key : found.config) {
        entries.push_back({Kind::configOverride, key, cacheOverrideValue(local, key)});
    }
    std::set<std::string> installed;
    const std::string listing = co_await adb(serial, {"shell", "pm", "list", "packages", "--user", "0"});
    for (const std::string& line : EmulatorGuest::lineBreakPieces(listing)) {
        if (std::string_view trimmed = text::trim(line); !trimmed.empty()) {
            installed.emplace(trimmed);
        }
    }
    std::vector<std::string> packages = found.packages;
    // An option that is absent counts as off. The owner check precedes the extra packages, so
    // another current user stops the capture before any package state is read.
    if (options.disableSearchAndAssistant.value_or(false)) {
        co_await requireOwner(serial);
        packages.insert(packages.end(), found.searchAndAssistantPackages.begin(),
                        found.searchAndAssistantPackages.end());
    }
    for (const std::string& package : packages) {
        // Each listing line has the form "package:name", so the prefix is added for an exact
        // match; a name that merely begins another one does not count as installed.
        if (installed.count("package:" + package)) {
            GuestTrimState::Entry entry{Kind::package, package, std::nullopt};
            entry.value = co_await read(entry, serial);
            entries.push_back(std::move(entry));
        }
    }
    if (options.disableLocation.value_or(false)) {
        entries.push_back({Kind::location, "location_enabled", co_await location(serial)});
    }
    if (options.disableSync.value_or(false)) {
        entries.push_back({Kind::sync, "master_sync_enabled", co_await sync(serial)});
    }
    if (options.disableBluetooth.value_or(false)) {
        entries.push_back({Kind::bluetooth, "bluetooth_enabled", co_await bluetooth(serial)});
    }
    co_return entries;
}

} // namespace obrisk
