/*
 * Lists the snapshots of a managed emulator, plans a cold start from one of them, and checks that
 * the started emulator resumed the planned state. Receipts in the AVD folder name the known
 * snapshots, while the running console or the folders on disk tell which are present. For a start,
 * prepareBoot sends both to perfprobe with a fresh fingerprint and returns a BootPlan; once the
 * emulator runs with its arguments, resumed compares process, guest boot and fingerprint with that
 * plan. ownedFolder comes before any read of an AVD's files, and regularData does those reads.
 */
#include "Devices/Android/Guest/EmulatorSnapshots.h"

#include "DeviceControl/Protocol/ControlDigest.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "DeviceManagement/FleetService.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Guest/EmulatorGuest.h"
#include "Devices/Android/Guest/EmulatorSnapshotsImpl.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"
#include "Runtime/ProcStat.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A snapshot id the app made itself: "obrisk_", then a lower-case letter or digit, then up to 47 of
// those, dots, underscores and hyphens; never "..", so it names one folder.
bool isTrustedSnapshotID(std::string_view id) {
    constexpr std::string_view prefix = "obrisk_";
    auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The prefix has 7 characters, so ids of 8 to 55 pass. The length test must come before the
    // index, because an id that is only the prefix has no character there.
    if (!id.starts_with(prefix) || id.size() <= prefix.size() || id.size() > prefix.size() + 48 ||
        !plain(id[prefix.size()]) || id.find("..") != std::string_view::npos) {
        return false;
    }
    // Upper-case letters, spaces and slashes fail here, which keeps an accepted id a single path
    // component.
    return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(),
                       [&](char c) { return plain(c) || c == '.' || c == '_' || c == '-'; });
}

// Never returns, so code after a failed check can go on to use the optional or pointer it tested.
[[noreturn]] void refuse(std::string_view text) {
    throw BackendFailure::unavailable(std::string(text));
}

// The first `count` characters of UTF-8 text (a cut never splits a character).
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        // Bytes of the form 10xxxxxx continue a character and are taken along uncounted: with a
        // count of 1, a two-byte letter comes back as both its bytes.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return std::string(text.substr(0, at));
}

// Text of nothing but spaces and tabs gives an empty string. Other white space, such as a carriage
// return, stays.
std::string trimmedSpacesAndTabs(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Changes ASCII letters only, independent of the locale; the bytes of other UTF-8 characters pass
// unchanged.
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Case-insensitive order in which runs of digits compare by their value.
bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Digit runs are compared only when both texts have one at this point; a digit against a
        // letter falls through to the character comparison.
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
            // Leading zeros don't change the value. For a run of zeros alone the search gives
            // npos, which min turns into the run's length, so "000" and "0" both become empty and
            // equal.
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            // Without leading zeros the longer run is the larger number, so "9" (1 digit) sorts
            // before "10" (2 digits). Nothing is converted to an integer, so long runs can't
            // overflow.
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size();
            }
            if (runA != runB) {
                return runA < runB;
            }
            i = endA;
            j = endB;
            continue;
        }
        char x = lowered(a[i]), y = lowered(b[j]);
        if (x != y) {
            // Compared as unsigned, so that bytes above 127 sort after ASCII even where char is
            // signed.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        ++i;
        ++j;
    }
    // What remains is compared, not the full lengths: "a01" and "a1b" are both 3 long, but after
    // the equal runs 0 and 1 characters are left, so "a01" comes first. "a01" and "a1" tie.
    return a.size() - i < b.size() - j;
}

// The item's status without following a final link: of `type`, and this user's.
bool ownedItem(const fs::path& path, mode_t type) {
    struct stat info { };
    // Any lstat failure, a missing item included, gives false.
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

} // namespace

std::string_view EmulatorSnapshots::rawValue(Action action) {
    switch (action) {
    case Action::save:
        return "save";
    case Action::load:
        return "load";
    case Action::remove:
        return "delete";
    }
    return "save";
}

JSONValue EmulatorSnapshots::Identity::toJSON() const {
    JSONObject object{{"avd", avd},
                      {"emulator_revision", emulatorRevision},
                      {"image", image},
                      {"image_revision", imageRevision},
                      {"configuration_sha256", configurationSHA256}};
    // Without a guest receipt the member is left out, not written as null.
    if (guestReceiptSHA256) {
        object.insert_or_assign("guest_receipt_sha256", *guestReceiptSHA256);
    }
    return object;
}

EmulatorSnapshots::Identity EmulatorSnapshots::Identity::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    // The braces fill the struct in field order, and the fields are all strings or optional
    // strings, so a swapped pair would still compile.
    return {reader.string("avd"),
            reader.string("emulator_revision"),
            reader.string("image"),
            reader.string("image_revision"),
            reader.string("configuration_sha256"),
            reader.optionalString("guest_receipt_sha256")};
}

JSONValue EmulatorSnapshots::Receipt::toJSON() const {
    JSONObject object{{"version", version}, {"name", name}, {"identity", identity.toJSON()}};
    if (bootID) {
        object.insert_or_assign("boot_id", *bootID);
    }
    return object;
}

EmulatorSnapshots::Receipt EmulatorSnapshots::Receipt::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    // The version is read but not judged here; bootable picks out version 2.
    return {reader.integer("version"), reader.string("name"), reader.decode<Identity>("identity"),
            reader.optionalString("boot_id")};
}

EmulatorSnapshots EmulatorSnapshots::standard() {
    FleetService::Setup fleet = FleetService::processSetup();
    // Positional as well, in the order of Setup. The two lookups create a FleetService on each
    // call, so they keep no reference to the local fleet.
    return EmulatorSnapshots(Setup{
        GuestTools(fleet.runner, fleet.tools.adb, fleet.performanceHelper.value_or("perfprobe")),
        fleet.tools.sdk(),
        [](const std::string& avd) { return FleetService().ownedSlimAVDDirectory(avd); },
        [](const std::string& avd) { return FleetService().emulatorProfile(avd); },
        fleet.runner,
        "/bin/ps",
        &Clock::live(),
    });
}

// Names that differ only in ASCII case share one id: "Demo" and "DEMO" both give "obrisk_demo".
// Nothing is rejected here; "My Demo" gives "obrisk_my demo", which hasSnapshot later turns down
// for its space.
std::string EmulatorSnapshots::snapshotID(std::string_view name) {
    std::string id = "obrisk_";
    std::transform(name.begin(), name.end(), std::back_inserter(id), lowered);
    return id;
}

std::set<std::string> EmulatorSnapshots::snapshotIDs(const std::vector<std::string>& lines) {
    // An empty reply is not taken as "no snapshots"; only the console's own sentence below means
    // that.
    if (lines.empty()) {
        refuse(unfamiliar);
    }
    if (lines.size() == 1 && lines.front() == "There is no snapshot available.") {
        return {};
    }
    // Lines before the header are passed over, but a reply without the header is refused, since
    // its columns would be unknown.
    auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        std::vector<std::string_view> words = text::words(line);
        return words.size() >= 2 && words[0] == "ID" && words[1] == "TAG";
    });
    if (header == lines.end()) {
        refuse(unfamiliar);
    }
    std::set<std::string> ids;
    for (auto row = header + 1; row != lines.end(); ++row) {
        std::vector<std::string_view> words = text::words(*row);
        // One short row, even a blank one, refuses the whole inventory, so a cut-off reply can't
        // make a snapshot look deleted.
        if (words.size() < 3) {
            refuse(incomplete);
        }
        // The second column is the tag, which carries the app's id; the first is the console's
        // own.
        ids.emplace(words[1]);
    }
    return ids;
}

std::optional<std::string> EmulatorSnapshots::regularData(const fs::path& file) {
    struct stat info { };
    const std::string unreadable = "Could not verify " + file.filename().string() + ".";
    // lstat describes a link itself, so a link fails the regular-file test below.
    if (::lstat(file.c_str(), &info) != 0) {
        // Only a file that doesn't exist gives none. Other errors refuse, so callers can read none
        // as "absent".
        if (errno == ENOENT) {
            return std::nullopt;
        }
        refuse(unreadable);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        static_cast<std::uintmax_t>(info.st_size) > fileLimit) {
        refuse(unreadable);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that couldn't be opened has failed without reaching its end and throws here. An empty
    // file marks only the output stream as failed, so it still returns an empty string.
    if (!in && !in.eof()) {
        throw std::system_error(errno ? errno : EIO, std::generic_category(), file.string());
    }
    return bytes.str();
}

std::map<std::string, EmulatorSnapshots::Receipt> EmulatorSnapshots::readReceipts(const fs::path& folder) {
    std::optional<std::string> data = regularData(folder / storeName);
    std::map<std::string, Receipt> receipts;
    // A missing store means no receipts yet, but a damaged one throws: read as empty, it could be
    // overwritten by the next save and its receipts lost.
    if (!data) {
        return receipts;
    }
    JSONValue store = JSONValue::parse(*data);
    const JSONObject* object = store.asObject();
    if (!object) {
        throw JSONDecodeError("The snapshot receipt store is not a JSON object.");
    }
    for (const auto& [id, receipt] : *object) {
        try {
            receipts.emplace(id, Receipt::fromJSON(receipt));
        } catch (const JSONDecodeError& error) {
            // One bad receipt fails the whole read, with its id added to the error.
            throw error.within(id);
        }
    }
    return receipts;
}

void EmulatorSnapshots::saveReceipts(const std::map<std::string, Receipt>& receipts, const fs::path& folder) {
    // Called only for its refusals: an existing store that is a link, another user's or too large
    // stops the save, while a missing one passes.
    regularData(folder / storeName);
    JSONObject store;
    for (const auto& [id, receipt] : receipts) {
        store.insert_or_assign(id, receipt.toJSON());
    }
    std::string bytes = JSONValue(std::move(store)).encoded();
    // regularData refuses larger files, so a store over the limit could be written but not read
    // again. Exactly 262144 bytes still fits.
    if (bytes.size() > fileLimit) {
        refuse(storeFull);
    }
    writeFileAtomically(folder / storeName, bytes, 0600);
}

bool EmulatorSnapshots::allowsSnapshotBoot(const fs::path& folder) {
    std::optional<std::string> data = regularData(folder / "config.ini");
    if (!data) {
        return false;
    }
    std::vector<std::string> values;
    for (const std::string& line : EmulatorGuest::lineBreakPieces(decodeUtf8Lossy(*data))) {
        std::size_t equals = line.find('=');
        // The line splits at its first "="; with nothing on either side, as in
        // "fastboot.forceColdBoot=", it counts as no setting.
        if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) {
            continue; // one piece only
        }
        if (trimmedSpacesAndTabs(std::string_view(line).substr(0, equals)) == "fastboot.forceColdBoot") {
            values.push_back(trimmedSpacesAndTabs(std::string_view(line).substr(equals + 1)));
        }
    }
    // A missing key, another value such as "No", or the key given twice, even as "no" both times,
    // gives false.
    return values == std::vector<std::string>{"no"};
}

bool EmulatorSnapshots::hasSnapshot(std::string_view id, const fs::path& folder) {
    // Must come before the id is joined to a path.
    if (!isTrustedSnapshotID(id)) {
        return false;
    }
    const fs::path snapshots = folder / "snapshots";
    // Each level is checked by itself, because lstat refuses to follow only the last component; a
    // linked "snapshots" folder would otherwise be passed through.
    return ownedItem(snapshots, S_IFDIR) && ownedItem(snapshots / id, S_IFDIR) &&
           ownedItem(snapshots / id / "snapshot.pb", S_IFREG);
}

void EmulatorSnapshots::sortByName(std::vector<Item>& items) {
    // Names that tie, such as "demo 1" and "Demo 01", keep the order they came in, which for rows
    // built from receipts is by id.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return naturalLess(a.name, b.name); });
}

fs::path EmulatorSnapshots::ownedFolder(const std::string& avd) const {
    fs::path folder = setup_.ownedFolder(avd);
    // The lookup also accepts Headless AVDs, which are refused here.
    if (setup_.profile(avd) != EmulatorProfile::slim) {
        refuse(notLean);
    }
    return folder;
}

boost::asio::awaitable<std::vector<std::string>>
EmulatorSnapshots::console(std::vector<std::string> words, std::string serial,
                           std::chrono::milliseconds timeout) const {
    // "adb emu" passes the remaining words to the emulator's console.
    words.insert(words.begin(), "emu");
    std::string output = co_await setup_.tools.adb(serial, std::move(words), timeout);
    std::vector<std::string> lines = consoleLines(output);
    bool refused = std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.starts_with("KO"); });
    // A reply counts only if it ends in "OK" and no line starts with "KO". The empty test comes
    // first because back() needs a line.
    if (lines.empty() || lines.back() != "OK" || refused) {
        refuse(std::string(rejected) + firstCharacters(output, 240));
    }
    // Callers get the payload alone; snapshotIDs would otherwise take "OK" for a short row and
    // refuse.
    lines.pop_back();
    co_return lines;
}

boost::asio::awaitable<void> EmulatorSnapshots::verifyConsole(std::string avd, std::string serial) const {
    if (!EmulatorGuest::isEmulatorSerial(serial)) {
        refuse(otherAVD);
    }
    std::vector<std::string> lines = co_await console({"avd", "name"}, serial, 5s);
    // The name is the last line left after "OK" is removed; a reply of "OK" alone leaves none and
    // is refused.
    if (lines.empty() || lines.back() != avd) {
        refuse(otherAVD);
    }
}

boost::asio::awaitable<std::set<std::string>> EmulatorSnapshots::inventory(std::string serial) const {
    co_return snapshotIDs(co_await console({"avd", "snapshot", "list"}, std::move(serial), 5s));
}

boost::asio::awaitable<std::vector<EmulatorSnapshots::Item>>
EmulatorSnapshots::list(std::string avd, std::string serial) const {
    fs::path folder = ownedFolder(avd);
    // Done before the inventory is asked for, so that another AVD's emulator on this serial can't
    // supply the list.
    co_await verifyConsole(avd, serial);
    std::set<std::string> listed = co_await inventory(serial);
    std::vector<Item> items;
    // Receipts decide the rows: one whose snapshot is gone stays listed as unavailable, and a
    // snapshot without a receipt doesn't appear.
    for (const auto& [id, receipt] : readReceipts(folder)) {
        items.push_back({id, receipt.name, listed.contains(id)});
    }
    sortByName(items);
    co_return items;
}

// The request is taken by reference, so it must outlive the wait; prepareBoot awaits the call
// while its own request is still in scope.
boost::asio::awaitable<EmulatorSnapshots::Plan> EmulatorSnapshots::planned(const Request& request) const {
    std::string reply = co_await setup_.tools.perfprobe({"android-snapshot-plan", request.encoded()}, 5s);
    co_return Plan::fromJSON(JSONValue::parse(reply));
}

boost::asio::awaitable<EmulatorSnapshots::Identity> EmulatorSnapshots::compatibility(std::string avd,
                                                                                     fs::path folder) const {
    // Absolute paths keep their meaning whatever folder perfprobe runs in.
    const std::string request =
        JSONValue::object({{"sdk", fs::absolute(setup_.sdk).string()},
                           {"avd_config", fs::absolute(folder / "config.ini").string()}})
            .encoded();
    // A doctor that finds the emulator not ready says so in its report and exits 1: that report is
    // read like any other, so the person learns that compatibility could not be checked.
    ProcessOutput run = co_await setup_.tools.perfprobeAnswering({"android-doctor", request}, 5s);
    std::optional<EmulatorDoctor> doctor;
    try {
        doctor = EmulatorDoctor::fromJSON(JSONValue::parse(run.standardOutput));
    } catch (const std::exception&) {
        // After a successful run an unreadable report is itself the failure and passes on. After a
        // failed run the exit status and error output say more, so they are thrown below.
        if (run.status == 0) {
            throw;
        }
    }
    if (!doctor) {
        throw DeviceManagementError::commandFailed(setup_.tools.perfprobePath().string(), run.status,
                                                   run.standardError);
    }
    // Points into the doctor's own list, which must stay unchanged while this is used. It stays
    // null when no image was requested or the requested one isn't installed.
    const EmulatorDoctor::Image* image = nullptr;
    if (doctor->requestedImage) {
        auto found =
            std::find_if(doctor->installedImages.begin(), doctor->installedImages.end(),
                         [&](const EmulatorDoctor::Image& i) { return i.id == *doctor->requestedImage; });
        image = found == doctor->installedImages.end() ? nullptr : &*found;
    }
    // Every value dereferenced for the fingerprint is tested here or just below.
    if (!doctor->ready || !doctor->emulatorRevision || !image || !image->revision) {
        refuse(unchecked);
    }
    std::optional<std::string> configuration = regularData(folder / "config.ini");
    std::optional<std::string> hardware = regularData(folder / "hardware-qemu.ini");
    if (!configuration || !hardware) {
        refuse(unchecked);
    }
    // Optional, unlike the two files above, yet part of the comparison: a receipt that appears,
    // vanishes or changes gives a different identity.
    std::optional<std::string> guestReceipt = regularData(folder / "obrisk-guest-trim.json");
    // Each file is hashed before the two are joined, so the fixed-length halves mark where one
    // ends; bytes moved from one file to the other still change the result.
    co_return Identity{avd,
                       *doctor->emulatorRevision,
                       image->id,
                       *image->revision,
                       sha256Hex(sha256Hex(*configuration) + sha256Hex(*hardware)),
                       guestReceipt ? std::optional<std::string>(sha256Hex(*guestReceipt)) : std::nullopt};
}

// The kernel creates this id at boot and holds it in memory, so a restored snapshot shows the
// saved id and a cold boot a new one.
boost::asio::awaitable<std::string> EmulatorSnapshots::guestBootID(std::string serial) const {
    std::string id =
        co_await setup_.tools.adb(serial, {"shell", "cat", "/proc/sys/kernel/random/boot_id"}, 2s);
    // cat's output ends in a line break, which would spoil the comparison with the recorded id.
    co_return std::string(text::trimUnicode(id, text::UnicodeSpace::whiteSpace));
}

boost::asio::awaitable<std::int32_t> EmulatorSnapshots::processID(std::string serial) const {
    // "-ww" keeps long command lines whole, and the empty titles after "=" leave out the header
    // row.
    ProcessOutput listing = co_await setup_.runner->run(
        ProcessRequest(setup_.ps.string(), {"-ww", "-axo", "pid=,command="}, 3.0, 16 << 20), {},
        setup_.tools.stopToken());
    std::optional<std::int32_t> pid = emulatorProcessID(serial, listing.standardOutput, sharesThisNetwork);
    if (!pid) {
        refuse(noProcess);
    }
    co_return *pid;
}

boost::asio::awaitable<std::vector<EmulatorSnapshots::Item>>
EmulatorSnapshots::bootable(std::string avd) const {
    fs::path folder = ownedFolder(avd);
    std::vector<Item> items;
    // Gives an empty list where prepareBoot refuses.
    if (!allowsSnapshotBoot(folder)) {
        co_return items;
    }
    for (const auto& [id, receipt] : readReceipts(folder)) {
        // Availability is judged from disk, so no running emulator is needed. Compatibility isn't
        // checked, so a row listed here may still fail in prepareBoot.
        if (receipt.version == 2 && hasSnapshot(id, folder)) {
            items.push_back({id, receipt.name, true});
        }
    }
    sortByName(items);
    co_return items;
}

boost::asio::awaitable<EmulatorSnapshots::BootPlan>
EmulatorSnapshots::prepareBoot(std::string avd, std::string serial, std::string name) const {
    fs::path folder = ownedFolder(avd);
    if (!allowsSnapshotBoot(folder)) {
        refuse(coldBootOnly);
    }
    const std::string id = snapshotID(name);
    std::map<std::string, Receipt> receipts = readReceipts(folder);
    Identity identity = co_await compatibility(avd, folder);
    Request request{"boot", serial, avd, name, std::move(identity), {}, std::nullopt, std::nullopt};
    // A missing receipt or snapshot isn't refused here: the request simply goes without it, and
    // the plan that comes back is checked below.
    if (auto stored = receipts.find(id); stored != receipts.end()) {
        request.receipt = stored->second;
    }
    if (hasSnapshot(id, folder)) {
        request.available.insert(id);
    }
    Plan plan = co_await planned(request);
    // perfprobe's arguments must match these word for word and in order. For "Demo" the id is
    // "obrisk_demo"; "-no-snapshot-save" keeps the emulator from saving its state on exit.
    const std::vector<std::string> expected{"-snapshot", id, "-force-snapshot-load", "-no-snapshot-save"};
    if (plan.snapshotID != id || !plan.nextReceipt || plan.arguments != expected) {
        refuse(unsafePlan);
    }
    co_return BootPlan{std::move(plan.arguments), std::move(*plan.nextReceipt)};
}

boost::asio::awaitable<bool> EmulatorSnapshots::resumed(std::string avd, std::string serial, std::int32_t pid,
                                                        BootPlan plan) const {
    co_await verifyConsole(avd, serial);
    // The serial may meanwhile belong to another emulator process, so it must still lead to the
    // one launched.
    if (co_await processID(serial) != pid) {
        co_return false;
    }
    // A receipt without a boot id can't prove a resume, and the guest is then not asked.
    if (!plan.receipt.bootID || co_await guestBootID(serial) != *plan.receipt.bootID) {
        co_return false;
    }
    fs::path folder = ownedFolder(avd);
    // The fingerprint is taken anew and compared in all fields. A difference gives false, while a
    // check that can't be made throws.
    co_return co_await compatibility(avd, folder) == plan.receipt.identity;
}

} // namespace obrisk
