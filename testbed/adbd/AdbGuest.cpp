// The testbed Android device's system side, as an emulator guest shows it to the host's guest
// readings and guest trim: service checks, a boot id that changes with every start, `top` and the
// memory dump of the device's real processes (this daemon as the system server, and the programs
// its shell started), device_config with local overrides, the owner user, the location, Bluetooth
// and account-sync switches, and the enabled state of its system packages. What these commands
// change is kept in the device's folder, so it outlives a restart as a guest's data partition does.

#include "AdbGuest.h"

#include "AdbCommandTable.h"
#include "AdbLog.h"
#include "AdbProcesses.h"
#include "AdbSettings.h"
#include "phone/Phone.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// The framework services a booted guest answers service checks for.
const std::set<std::string>& guestServices() {
    // Built on first use and shared by later calls. serviceCheck() subtracts the place's missing
    // services from this set, so a name left out here is reported as not found.
    static const std::set<std::string> names{"activity", "package",       "window",   "input",
                                             "settings", "device_config", "location", "bluetooth_manager",
                                             "meminfo",  "content",       "user"};
    return names;
}

// The system packages guest trim may turn off, each enabled in its default state at first boot.
const char* const guestSystemPackages[] = {"com.android.traceur", "com.android.printspooler",
                                           "com.android.providers.partnerbookmarks"};

// pm's verbs for the enabled states 0 to 4, and the names it reports them by.
const std::string_view packageStateVerbs[] = {"default-state", "enable", "disable", "disable-user",
                                              "disable-until-used"};
// Indexed by the stored state number, like the verbs above: "disable-user" sits at 3 and is
// reported as "disabled-user". The order of both arrays must stay in step, and since keep() writes
// the bare number to the state file, a reordering would also change what kept files mean.
const char* const packageStateNames[] = {"default", "enabled", "disabled", "disabled-user",
                                         "disabled-until-used"};

// Thirty-two random hex digits with dashes before digits 8, 12, 16 and 20 give the 36 characters
// of a UUID, grouped 8-4-4-4-12. boot() relies on that length to tell a complete id from a missing
// or cut one.
std::string freshBootID() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            id += '-';
        }
        id += "0123456789abcdef"[digit(device)];
    }
    // Position 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash),
    // where a random UUID carries its version number, 4.
    id[14] = '4';
    return id;
}

// A file that is missing or cannot be read comes back as an empty string, with no error raised.
// The callers build on that: a process that has ended, a first start without kept state and an
// absent boot id all show up as empty text. Reading to the end of the stream also suits /proc,
// whose files report a size of zero.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "1,234,567" for 1234567.
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right so that the positions still to come do not shift: 1234567 gets a comma
    // at 4, then at 1. Stopping at 0 keeps 123456 from becoming ",123,456". The index is signed
    // because it drops below zero for short numbers.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// One thread of a device process as /proc shows it.
struct GuestThread {
    int pid = 0;
    int tid = 0;
    std::string name;
    std::uint64_t ticks = 0; // user and system time
    std::uint64_t started = 0; // clock ticks after boot
};

// Reads each thread's stat file under /proc/<pid>/task. Processes and threads may end while this
// runs; the error code turns a vanished process into an empty listing, and a vanished thread
// yields empty text that is skipped below.
std::vector<GuestThread> guestThreads(const std::vector<int>& pids) {
    std::vector<GuestThread> threads;
    for (int pid : pids) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::string stat = fileText(task.path() / "stat");
            // The thread name stands in parentheses and may itself hold spaces or parentheses, so
            // it runs from the first "(" to the last ")": "12 (a) b) S ..." gives "a) b".
            // Splitting the whole line at spaces would shift the fields behind such a name.
            auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                continue;
            }
            GuestThread thread;
            thread.pid = pid;
            thread.tid = std::atoi(task.path().filename().c_str());
            thread.name = stat.substr(open + 1, close - open - 1);
            std::istringstream fields(stat.substr(close + 2));
            std::vector<std::string> words;
            for (std::string word; fields >> word;) {
                words.push_back(word);
            }
            // After the name: state is field 3, utime 14, stime 15, starttime 22.
            if (words.size() < 20 || thread.tid <= 0) {
                continue;
            }
            thread.ticks = std::stoull(words[11]) + std::stoull(words[12]);
            thread.started = std::stoull(words[19]);
            threads.push_back(std::move(thread));
        }
    }
    return threads;
}

// The machine's CPU time: busy and idle ticks over all CPUs, and how many CPUs there are.
struct GuestCPUTime {
    std::uint64_t user = 0, system = 0, idle = 0, total = 0;
    int cpus = 1;
};

// Sums the counters of /proc/stat since the machine's start; top() subtracts two such readings to
// cover an interval. If the file cannot be read, the times stay 0 and one CPU is assumed.
GuestCPUTime guestCPUTime() {
    GuestCPUTime time;
    std::istringstream lines(fileText("/proc/stat"));
    int cpus = 0;
    for (std::string line; std::getline(lines, line);) {
        // The space matters: "cpu " is the line summed over all processors, while "cpu0", "cpu1"
        // and so on fall to the branch below and are merely counted.
        if (line.starts_with("cpu ")) {
            std::istringstream fields(line.substr(4));
            std::vector<std::uint64_t> values;
            for (std::uint64_t value; fields >> value;) {
                values.push_back(value);
            }
            // Only the first eight columns add to the total. The guest columns after them are
            // already contained in user and nice time and would be counted twice.
            for (std::size_t i = 0; i < values.size() && i < 8; ++i) {
                time.total += values[i];
            }
            // Nice time is folded into user time, which is why top() prints a fixed "0%nice". Idle
            // below likewise takes in the time spent waiting for input and output, matching the
            // fixed "0%iow".
            time.user = values.size() > 1 ? values[0] + values[1] : 0;
            time.system = values.size() > 2 ? values[2] : 0;
            time.idle = values.size() > 4 ? values[3] + values[4] : 0;
        } else if (line.starts_with("cpu")) {
            ++cpus;
        }
    }
    time.cpus = std::max(1, cpus);
    return time;
}

// The first of the two numbers in /proc/uptime; atof stops at the space after it. Unreadable text
// gives 0.
double uptimeSeconds() {
    return std::atof(fileText("/proc/uptime").c_str());
}

// The process's proportional share of memory, from the kernel's summed map. The colon in the
// prefix keeps lines such as "Pss_Anon:" from matching. A process that has ended, or whose map may
// not be read, counts as 0.
std::uint64_t pssKilobytes(int pid) {
    std::istringstream lines(fileText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Pss:")) {
            return std::strtoull(line.c_str() + 4, nullptr, 10);
        }
    }
    return 0;
}

// Finds "key:" and parses the number after it, skipping the padding and stopping before the unit:
// "MemTotal:   16384 kB" gives 16384. The search is not tied to the start of a line, so a key that
// is also the end of a longer name could match that one instead. An absent key gives 0.
std::uint64_t memInfoKilobytes(const std::string& text, std::string_view key) {
    auto at = text.find(std::string(key) + ":");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size() + 1, nullptr, 10);
}

} // namespace

AdbGuest::AdbGuest(AdbSettings& settings, const AdbProcessTable& processes, AdbLogBuffer& log,
                   const AdbCommandTable& commands, Place place)
    : settings_(settings), processes_(processes), log_(log), commands_(commands), place_(std::move(place)) {
    // Booting belongs to construction, so the properties, the default switches and the kept values
    // are in place before addTo() can register a command that reads them.
    boot();
}

// Handlers wrapped by adbAsk return an empty optional for a call they do not handle. top() and
// config() return a plain status and are wrapped here, since they answer every call, config() with
// an error if need be. Two pairs of names share a handler, "am" with "activity" and "pm" with
// "package", which then finds its verb by the first argument.
void AdbGuest::addTo(AdbCommandTable& commands) {
    commands.add("service", adbAsk(this, &AdbGuest::serviceCheck));
    commands.add("top", [this](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(top(args, io));
    });
    commands.add("dumpsys", adbAsk(this, &AdbGuest::dump));
    commands.add("device_config", [this](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(config(args, io));
    });
    commands.add("am", adbAsk(this, &AdbGuest::currentUser));
    commands.addService("activity", adbAsk(this, &AdbGuest::currentUser));
    commands.addService("location", adbAsk(this, &AdbGuest::location));
    commands.addService("bluetooth_manager", adbAsk(this, &AdbGuest::bluetooth));
    commands.add("pm", adbAsk(this, &AdbGuest::packageStates));
    commands.addService("package", adbAsk(this, &AdbGuest::packageStates));
}

// Order matters here: first the defaults, then the kept state over them, so that a package or
// switch changed before a restart keeps its value. Without a root folder the device has the
// defaults and nothing is read from or written to disk.
void AdbGuest::boot() {
    std::lock_guard lock(mutex_);
    if (place_.serial.starts_with("emulator-")) {
        settings_.setProperty("ro.kernel.qemu", "1");
        settings_.setProperty("ro.boot.qemu", "1");
        if (!place_.avdName.empty()) {
            settings_.setProperty("ro.boot.qemu.avd_name", place_.avdName);
        }
    }
    // State 0 is the default state. Entering the packages before the kept lines are read means
    // that a package without a kept line is still known to packageStates() and dump().
    for (const char* package : guestSystemPackages) {
        systemPackages_[package] = 0;
    }
    settings_.put("global", "bluetooth_on", "1");
    if (place_.root.empty()) {
        return;
    }
    std::error_code error;
    fs::create_directories(place_.root / "proc/sys/kernel/random", error);
    const fs::path bootIDFile = place_.root / "proc/sys/kernel/random/boot_id";
    // A resumed device keeps its boot id, as if it had not been restarted, provided the file holds
    // at least the 36 characters of a full one. A normal start draws a new id each time.
    if (!place_.resume || fileText(bootIDFile).size() < 36) {
        std::ofstream(bootIDFile) << freshBootID() << "\n";
    }

    // The kept state: one line per value, tab-separated: table, namespace, key, value.
    std::istringstream lines(fileText(place_.root / "data/system/obrisk-guest-state"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.push_back(field);
        }
        // Every line needs all four fields, even where a table has no namespace: "switch", "",
        // "sync", "true" is a valid line with an empty second field. Lines of another shape are
        // skipped.
        if (fields.size() != 4) {
            continue;
        }
        const std::string &table = fields[0], &space = fields[1], &key = fields[2], &value = fields[3];
        if (table == "settings") {
            settings_.put(space, key, value);
        } else if (table == "config") {
            deviceConfig_[space][key] = value;
        } else if (table == "override") {
            configOverrides_[space][key] = value;
        } else if (table == "package") {
            // The number later indexes packageStateNames, so a value outside 0 to 4 in the file is
            // pulled into range; text that is no number becomes 0.
            systemPackages_[key] = std::clamp(std::atoi(value.c_str()), 0, 4);
        } else if (table == "switch") {
            (key == "location" ? locationEnabled_
             : key == "sync"   ? masterSync_
                               : bluetoothOn_) = value == "true";
        }
    }
    // Remembers what is on disk, so that the first keep() after a start writes only if its text
    // differs.
    kept_ = fileText(place_.root / "data/system/obrisk-guest-state");
}

// Writes the whole state in the form boot() reads. The command handlers here change only memory,
// so their changes outlast a restart only once this has run. It takes mutex_ itself and must be
// called without it.
void AdbGuest::keep() {
    if (place_.root.empty()) {
        return;
    }
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // The settings, flags and overrides share one shape, namespace to key to value, so one
        // generic writer serves all three. Tabs and line ends separate the fields and lines and
        // are not escaped.
        auto table = [&text](const char* name, const auto& spaces) {
            for (const auto& [space, values] : spaces) {
                for (const auto& [key, value] : values) {
                    text += std::string(name) + "\t" + space + "\t" + key + "\t" + value + "\n";
                }
            }
        };
        table("settings", settings_.settings());
        table("config", deviceConfig_);
        table("override", configOverrides_);
        for (const auto& [package, state] : systemPackages_) {
            text += "package\t\t" + package + "\t" + std::to_string(state) + "\n";
        }
        text += std::string("switch\t\tlocation\t") + (locationEnabled_ ? "true" : "false") + "\n";
        text += std::string("switch\t\tsync\t") + (masterSync_ ? "true" : "false") + "\n";
        text += std::string("switch\t\tbluetooth\t") + (bluetoothOn_ ? "true" : "false") + "\n";
        // Comparing with the last text makes a call without changes cheap: no file is touched.
        if (text == kept_) {
            return;
        }
        kept_ = text;
    }
    std::error_code error;
    fs::path folder = place_.root / "data/system";
    fs::create_directories(folder, error);
    // The text goes to a file of its own in the same folder and is then renamed over the old one.
    // The rename replaces the file in one step, so a reader or an interrupted write does not leave
    // a half-written state under the real name. It must stay in that folder, as a rename cannot
    // cross file systems.
    fs::path partial = folder / ("obrisk-guest-state." + std::to_string(::getpid()));
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << text;
    fs::rename(partial, folder / "obrisk-guest-state", error);
}

// With an empty root this would be a path outside the device's folder, so both savePhone() and
// bootPhone() check the root before they use it.
std::filesystem::path AdbGuest::phoneStateFile() const {
    return place_.root / "data/system/obrisk-phone-state";
}

// Returns true only once the state lies under its final name; a device without a folder has
// nowhere to save and returns false. The state is picked up by bootPhone() on the next resumed
// start.
bool AdbGuest::savePhone(Phone& shown) {
    if (place_.root.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path file = phoneStateFile();
    fs::create_directories(file.parent_path(), error);
    const fs::path partial = file.string() + "." + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << shown.savedState();
        // Flushing brings out write errors, such as a full disk, while the partial file can still
        // be dropped. Without it the rename below could replace a good state with a cut one.
        if (!out.flush()) {
            fs::remove(partial, error);
            return false;
        }
    }
    fs::rename(partial, file, error);
    return !error;
}

// The saved phone serves one start. It is restored only on resume, and an unreadable state costs
// no more than a warning in the log.
void AdbGuest::bootPhone(Phone& shown) {
    if (place_.root.empty()) {
        return;
    }
    std::error_code error;
    if (place_.resume) {
        if (std::string saved = fileText(phoneStateFile()); !saved.empty() && !shown.restoreState(saved)) {
            log_.add(1000, 'W', "SystemServer",
                     "The saved phone state could not be read; the phone starts afresh.");
        }
    }
    // Removed whether or not it was used. Otherwise a normal start would leave the old state
    // lying, and a later resume would bring back a phone from before it.
    fs::remove(phoneStateFile(), error);
}

// Answers exactly "service check <name>". The status is 0 for a missing service too; the text
// alone tells the two apart.
std::optional<int> AdbGuest::serviceCheck(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(1) != "check" || args.size() != 3) {
        return std::nullopt;
    }
    const bool found = guestServices().count(args[2]) && !place_.missingServices.count(args[2]);
    io.out("Service " + args[2] + (found ? ": found\n" : ": not found\n"));
    return 0;
}

std::optional<int> AdbGuest::dump(const AdbArgs& given, AdbShellIO& io) {
    AdbArgs args = given;
    // "dumpsys -t <seconds> <service>": the dump's own time limit changes nothing here.
    if (args.size() > 2 && args[1] == "-t") {
        // Drops the option and its value so that the service lands at index 1 again: "dumpsys -t 5
        // meminfo" becomes "dumpsys meminfo". This is why the arguments are copied first.
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(1) == "meminfo") {
        return memory(io);
    }
    if (arg(1) == "activity" && arg(2) == "settings") {
        // The cached-process limit the activity manager uses (cachedLimitInUse_). No developer option
        // overrides it here, so that line is left out.
        std::lock_guard lock(mutex_);
        // An empty cachedLimitInUse_ means that the limit follows the configuration; a set one is
        // the value held while a local override waits for its refresh. See config().
        int effective = cachedLimitInUse_.value_or(configuredCachedLimit());
        io.out("ACTIVITY MANAGER SETTINGS (dumpsys activity settings) activity_manager_constants:\n"
               "  max_cached_processes=" +
               std::to_string(effective) + "\n  CUR_MAX_CACHED_PROCESSES=" + std::to_string(effective) +
               "\n  mCustomizedMaxCachedProcesses=32\n");
        return 0;
    }
    if (arg(1) == "bluetooth_manager") {
        std::lock_guard lock(mutex_);
        io.out(std::string("Bluetooth Status\n  enabled: ") + (bluetoothOn_ ? "true" : "false") +
               "\n  state: " + (bluetoothOn_ ? "ON" : "OFF") +
               "\n  address: 00:00:5E:00:53:01\n  name: Testbed\n");
        return 0;
    }
    if (arg(1) == "content") {
        std::lock_guard lock(mutex_);
        io.out(std::string("Observer tree:\n  Auto sync: u0=") + (masterSync_ ? "true" : "false") +
               "\n  Sync Status\n");
        return 0;
    }
    if (arg(1) == "package" && arg(2) == "--checkin" && args.size() == 4) {
        std::lock_guard lock(mutex_);
        // The package is looked up before anything is printed, so an unknown one is declined
        // without output. In the answer only the name and the enabled state, in the "pkg-usr"
        // line, come from the device; the other columns are fixed.
        auto found = systemPackages_.find(args[3]);
        if (found == systemPackages_.end()) {
            return std::nullopt;
        }
        io.out("vers,1\nvrfy,0,0\npkg," + args[3] +
               ",34,14,1700000000000,1700000000000,com.android.vending\n" + "pkg-usr,0,IbsSv," +
               std::to_string(found->second) + ",com.android.shell\n");
        return 0;
    }
    return std::nullopt;
}

std::optional<int> AdbGuest::currentUser(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    // "am get-current-user" has the verb right after the command, while the service form has the
    // service name in between, so the verb sits one place later.
    if (arg(args[0] == "am" ? 1 : 2) != "get-current-user") {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    io.out(std::to_string(currentUser_) + "\n");
    return 0;
}

std::optional<int> AdbGuest::location(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(2) == "is-location-enabled") {
        std::lock_guard lock(mutex_);
        io.out(locationEnabled_ ? "true\n" : "false\n");
        return 0;
    }
    // Only the exact words "true" and "false" are accepted; anything else leaves the switch alone
    // and is declined.
    if (arg(2) == "set-location-enabled" && (arg(3) == "true" || arg(3) == "false")) {
        std::lock_guard lock(mutex_);
        locationEnabled_ = arg(3) == "true";
        return 0;
    }
    return std::nullopt;
}

std::optional<int> AdbGuest::bluetooth(const AdbArgs& args, AdbShellIO&) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    if (arg(2) != "enable" && arg(2) != "disable") {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    bluetoothOn_ = arg(2) == "enable";
    // The setting mirrors the switch, so a reader of the global settings and a reader of the
    // Bluetooth dump see the same state. Both are changed under the one lock.
    settings_.put("global", "bluetooth_on", bluetoothOn_ ? "1" : "0");
    return 0;
}

// Handles "pm <verb>" and the service form alike by cutting off one or two leading words. It
// covers the enabled states and the package list for user 0 and declines the rest.
std::optional<int> AdbGuest::packageStates(const AdbArgs& args, AdbShellIO& io) {
    const std::string& name = args[0];
    Words words(args.begin() + (name == "pm" ? 1 : 2), args.end());
    std::optional<std::string> user;
    // "--user <id>" may stand anywhere, so it is taken out before the verb is read: "disable-user
    // --user 0 <package>" leaves two words. A trailing "--user" without a value stays in and makes
    // the word count fail below.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--user") {
            user = words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    const std::string verb = words.empty() ? std::string() : words[0];
    const auto state = std::find(std::begin(packageStateVerbs), std::end(packageStateVerbs), verb);
    const bool stateVerb = state != std::end(packageStateVerbs);
    // A missing user counts as user 0 here, whereas the list below wants "--user 0" spelled out.
    if (stateVerb && words.size() == 2 && user.value_or("0") == "0") {
        std::lock_guard lock(mutex_);
        auto found = systemPackages_.find(words[1]);
        if (found == systemPackages_.end()) {
            return std::nullopt;
        }
        // The verb's position in the array is the state itself, so "enable" stores 1 and
        // "disable-until-used" stores 4.
        found->second = static_cast<int>(state - std::begin(packageStateVerbs));
        io.out("Package " + words[1] + " new state: " + packageStateNames[found->second] + "\n");
        return 0;
    }
    if (verb == "list" && words.size() >= 2 && words[1] == "packages" && user == "0") {
        // The phone's own listing, then the system packages that do not show on its screen.
        Words rest{"pm"};
        rest.insert(rest.end(), words.begin(), words.end());
        // This goes through the command table again and may come back to this very method. It does
        // not loop, because "--user" has been removed and the condition above then fails. The lock
        // is taken only afterwards, so the other handlers run without it held.
        int status = commands_.run(rest, "", io);
        std::lock_guard lock(mutex_);
        for (const auto& [package, enabled] : systemPackages_) {
            io.out("package:" + package + "\n");
        }
        return status;
    }
    return std::nullopt;
}

// Prints one block per sample, of the daemon's own threads and those of the programs the shell
// started. It holds no lock, so other commands go on while it sleeps between samples.
int AdbGuest::top(const AdbArgs& args, AdbShellIO& io) {
    int samples = 1, rows = 16;
    double delay = 3;
    // An option counts only with a value after it. The limits bound how long a call can block: ten
    // samples ten seconds apart sleep for 90 seconds in all. Text that is no number reads as 0 and
    // is clamped like any other value.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-n") {
            samples = std::clamp(std::atoi(args[i + 1].c_str()), 1, 10);
        } else if (args[i] == "-m") {
            rows = std::clamp(std::atoi(args[i + 1].c_str()), 1, 1000);
        } else if (args[i] == "-d") {
            delay = std::clamp(std::atof(args[i + 1].c_str()), 0.0, 10.0);
        }
    }
    // The processes are collected once for all samples. One that ends in between simply
    // contributes no more threads, and one started later is not shown.
    std::vector<int> pids{::getpid()};
    for (const auto& process : processes_.hostProcesses()) {
        pids.push_back(process.pid);
    }
    const double hertz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<int, std::uint64_t> before; // tid -> ticks at the previous sample
    GuestCPUTime previous;
    double previousUptime = 0;
    for (int sample = 0; sample < samples; ++sample) {
        if (sample > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        }
        std::vector<GuestThread> threads = guestThreads(pids);
        GuestCPUTime now = guestCPUTime();
        double uptime = uptimeSeconds();
        // Each CPU counts as 100%, so four CPUs make 400%. With 50 of 400 ticks spent in user
        // mode, share() gives 50 * 400 / 400 = 50.
        const int capacity = now.cpus * 100;
        // The first sample covers the time since boot, each later one the time since the one before.
        auto share = [&](std::uint64_t part, std::uint64_t whole) {
            return whole == 0
                       ? 0
                       : static_cast<int>(static_cast<double>(part) * capacity / static_cast<double>(whole));
        };
        // On the first round the previous reading is all zeros, so the difference is the whole
        // time since boot.
        const std::uint64_t total = now.total - previous.total;
        std::vector<std::pair<double, const GuestThread*>> shares;
        for (const GuestThread& thread : threads) {
            // For the first sample the span is the thread's age: uptime less its start time, which
            // is counted in ticks. With 100 ticks a second, 50 ticks used over 2 seconds give 0.5
            // / 2 * 100 = 25%.
            double seconds =
                sample == 0 ? uptime - static_cast<double>(thread.started) / hertz : uptime - previousUptime;
            // The count is unsigned, and a thread id reused by a new thread may show fewer ticks
            // than before; the minimum makes that 0 instead of a huge number. An id not seen
            // before starts from 0.
            std::uint64_t ticks =
                thread.ticks - (sample == 0 ? 0 : std::min(thread.ticks, before[thread.tid]));
            double percent = seconds > 0 ? static_cast<double>(ticks) / hertz / seconds * 100 : 0;
            // The pairs point into the threads vector, which must therefore not grow or be
            // reordered until the rows are printed.
            shares.emplace_back(std::max(0.0, percent), &thread);
        }
        std::stable_sort(shares.begin(), shares.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::ostringstream text;
        text << "Threads: " << threads.size() << " total,   0 running, " << threads.size()
             << " sleeping,   0 stopped,   0 zombie\n"
             << "  Mem:  2000000K total,  1000000K used,  1000000K free,     4096K buffers\n"
             << " Swap:        0K total,        0K used,        0K free,   500000K cached\n"
             << capacity << "%cpu " << share(now.user - previous.user, total) << "%user   0%nice "
             << share(now.system - previous.system, total) << "%sys "
             << std::min(capacity, share(now.idle - previous.idle, total))
             << "%idle   0%iow   0%irq   0%sirq   0%host\n"
             << "  PID   TID[%CPU]CMD\n";
        for (std::size_t i = 0; i < shares.size() && i < static_cast<std::size_t>(rows); ++i) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.1f", shares[i].first);
            // Pads the process id to five places. The minimum keeps the unsigned subtraction from
            // wrapping for ids of six digits or more, which are printed in full.
            text << std::string(5 - std::min<std::size_t>(5, std::to_string(shares[i].second->pid).size()),
                                ' ')
                 << shares[i].second->pid << " " << shares[i].second->tid << " " << percent << " "
                 << shares[i].second->name << "\n";
        }
        io.out(text.str());
        // Stored after printing, since the shares above need the readings of the sample before.
        for (const GuestThread& thread : threads) {
            before[thread.tid] = thread.ticks;
        }
        previous = now;
        previousUptime = uptime;
    }
    return 0;
}

// The daemon itself stands in as the system server, and the programs its shell started form the
// foreground group. The memory figures are read from /proc on each call.
int AdbGuest::memory(AdbShellIO& io) {
    struct Row {
        std::string name;
        int pid;
        std::uint64_t pss;
    };
    std::vector<Row> system{{"system_server", ::getpid(), pssKilobytes(::getpid())}};
    std::vector<Row> foreground;
    for (const auto& process : processes_.hostProcesses()) {
        // The first word of the command line is the name; without a space the whole line is taken,
        // and an empty one falls back to a fixed name.
        std::string name = process.arguments.substr(0, process.arguments.find(' '));
        foreground.push_back({name.empty() ? "app_process" : name, process.pid, pssKilobytes(process.pid)});
    }
    std::ostringstream text;
    text << "Applications Memory Usage (in Kilobytes):\nUptime: " << static_cast<long>(uptimeSeconds() * 1000)
         << " Realtime: " << static_cast<long>(uptimeSeconds() * 1000)
         << "\n\nTotal PSS by OOM adjustment:\n";
    auto group = [&text](const char* label, const std::vector<Row>& rows) {
        // A group without processes gets no heading, so with no programs running only "System"
        // appears.
        if (rows.empty()) {
            return;
        }
        std::uint64_t sum = 0;
        for (const Row& row : rows) {
            sum += row.pss;
        }
        text << "    " << grouped(sum) << "K: " << label << "\n";
        for (const Row& row : rows) {
            text << "        " << grouped(row.pss) << "K: " << row.name << " (pid " << row.pid << ")\n";
        }
    };
    group("System", system);
    group("Foreground", foreground);
    std::string meminfo = fileText("/proc/meminfo");
    std::uint64_t total = memInfoKilobytes(meminfo, "MemTotal"),
                  free = memInfoKilobytes(meminfo, "MemAvailable");
    // Available memory is printed both as free and as cached. Used memory is the total less the
    // available, with the minimum guarding the unsigned subtraction from wrapping.
    text << "\n Total RAM: " << grouped(total) << "K (status normal)\n Free RAM: " << grouped(free) << "K ("
         << grouped(free) << "K cached pss)\n Used RAM: " << grouped(total - std::min(total, free))
         << "K\n Lost RAM: 0K\n";
    io.out(text.str());
    return 0;
}

// A local override wins over the flag, and the flag over the default of 32: with a flag of 16 and
// an override of 64 the result is 64, and 16 again once the override is cleared. It takes no lock,
// so the caller must hold mutex_.
int AdbGuest::configuredCachedLimit() const {
    auto configured = [](const auto& spaces) -> std::optional<int> {
        auto space = spaces.find("activity_manager");
        if (space == spaces.end()) {
            return std::nullopt;
        }
        auto found = space->second.find("max_cached_processes");
        return found == space->second.end() ? std::nullopt : std::optional(std::atoi(found->second.c_str()));
    };
    return configured(configOverrides_).value_or(configured(deviceConfig_).value_or(32));
}

// Returns a status, 0 for done, and a text. For the sync switch an empty body only reads it and
// "true" or "false" sets it; either way the current value is the answer.
std::pair<int, std::string> AdbGuest::frameworkRequest(std::uint8_t type, const std::string& body) {
    constexpr std::uint8_t masterSyncRequest = 205;
    if (type == masterSyncRequest) {
        if (!body.empty() && body != "true" && body != "false") {
            return {1, "the account sync switch is true or false"};
        }
        {
            std::lock_guard lock(mutex_);
            if (!body.empty()) {
                masterSync_ = body == "true";
            }
        }
        // keep() locks mutex_ itself, which is why the change above has its own block and the lock
        // is taken anew for the answer.
        keep();
        std::lock_guard lock(mutex_);
        return {0, masterSync_ ? "true" : "false"};
    }
    std::lock_guard lock(mutex_);
    // Every other request type ends here and acts as the refresh: the held limit is dropped, so
    // waiting overrides take effect, and the limit now valid is returned.
    cachedLimitInUse_.reset();
    return {0, std::to_string(configuredCachedLimit())};
}

int AdbGuest::config(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return at < args.size() ? args[at] : std::string(); };
    const std::string verb = arg(1), space = arg(2), key = arg(3);
    std::lock_guard lock(mutex_);
    // A flag change reaches the activity manager at once; a local override waits for a refresh.
    if ((verb == "put" || verb == "delete") && space == "activity_manager") {
        // Emptying the held value lets the limit follow the configuration again, including any
        // override that was still waiting.
        cachedLimitInUse_.reset();
    } else if ((verb == "override" || verb == "clear_override") && !cachedLimitInUse_) {
        // The value in use is held before the override is stored further down. With a limit of 32
        // and an override to 64, the activity dump goes on showing 32 until the refresh in
        // frameworkRequest(), then 64. An already held value is kept, so a second override does
        // not let the first one through.
        cachedLimitInUse_ = configuredCachedLimit();
    }
    if (verb == "help" || verb.empty()) {
        io.out("Device Config (device_config) commands:\n  help\n      Print this help text.\n"
               "  get NAMESPACE KEY\n  put NAMESPACE KEY VALUE [default]\n  delete NAMESPACE KEY\n"
               "  list [NAMESPACE]\n  override NAMESPACE KEY VALUE\n  clear_override NAMESPACE KEY\n"
               "  list_local_overrides\n");
        return 0;
    }
    if (verb == "get" && args.size() == 4) {
        // Looking up an unknown namespace creates an empty one. That leaves no trace, as both the
        // listing and keep() print keys only.
        auto& values = deviceConfig_[space];
        auto found = values.find(key);
        io.out((found == values.end() ? "null" : found->second) + "\n");
        return 0;
    }
    // The optional sixth word is accepted, as the help text shows it, but changes nothing.
    if (verb == "put" && (args.size() == 5 || args.size() == 6)) {
        deviceConfig_[space][key] = args[4];
        return 0;
    }
    if (verb == "delete" && args.size() == 4) {
        io.out(deviceConfig_[space].erase(key) ? "Successfully deleted " + key + " from " + space + "\n"
                                               : "Failed to delete " + key + " from " + space + "\n");
        return 0;
    }
    if (verb == "list") {
        for (const auto& [name, values] : deviceConfig_) {
            if (!space.empty() && name != space) {
                continue;
            }
            for (const auto& [k, v] : values) {
                // Without a namespace each line names its own, as in
                // "activity_manager/max_cached_processes=16"; with one given, the prefix is left
                // out.
                io.out((space.empty() ? name + "/" : std::string()) + k + "=" + v + "\n");
            }
        }
        return 0;
    }
    if (verb == "override" && args.size() == 5) {
        configOverrides_[space][key] = args[4];
        return 0;
    }
    if (verb == "clear_override" && args.size() == 4) {
        configOverrides_[space].erase(key);
        return 0;
    }
    if (verb == "list_local_overrides") {
        for (const auto& [name, values] : configOverrides_) {
            for (const auto& [k, v] : values) {
                io.out(name + "/" + k + "=" + v + "\n");
            }
        }
        return 0;
    }
    // Known verbs with the wrong number of arguments also fall through to here, so they fail with
    // status 1 like unknown ones.
    io.err("Invalid command: " + verb + "\n");
    return 1;
}
} // namespace obrisk::testbed
