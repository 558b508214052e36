#pragma once

// The inside of the testbed Android device, shared by its transport and its shell.

#include "AdbDevice.h"
#include "AdbWire.h"
#include "ApkManifest.h"
#include "TestbedChromium.h"
#include "netdemo/NetDemoProcess.h"
#include "phone/Phone.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace obrisk {
class TestbedScreenWriter;
}

namespace obrisk::testbed {

class AdbConnection;

// One stream of a connection: the device's end of a service the host opened.
class AdbStream {
public:
    AdbStream(std::shared_ptr<AdbConnection> connection, std::uint32_t localID, std::uint32_t remoteID);

    // Tells the host the service is open.
    void accept();
    // Sends bytes, one packet at a time, each after the host acknowledged the last (a stream this
    // device opened waits for the host's answer first); false once closed.
    bool write(std::string_view data);
    // The next bytes from the host; nothing once the host closed the stream.
    std::optional<std::string> read();
    // Closes the device's end (once).
    void close();
    bool closed() const;

    // From the connection's reader; the first answer to a stream this device opened names the
    // host's end.
    void acknowledged(std::uint32_t remoteID);
    void delivered(std::string data);
    void closedByHost();

    std::uint32_t localID() const { return localID_; }
    const std::shared_ptr<AdbConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<AdbConnection> connection_;
    std::uint32_t localID_;
    mutable std::mutex mutex_;
    std::uint32_t remoteID_; // 0 until the host answers a stream this device opened
    std::condition_variable changed_;
    bool acknowledged_;
    bool refusable_; // opened by the host and not accepted yet
    bool closed_ = false;
    bool closeSent_ = false;
    std::deque<std::string> incoming_;
};

// Where a shell command writes.
struct AdbShellIO {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    // Whether the host went away (long-running commands stop then).
    std::function<bool()> gone;
    // The next bytes of standard input (raw streams only); nothing at its end.
    std::function<std::optional<std::string>()> in;
    // Standard input as a descriptor for programs run as processes of this machine (v2 streams
    // only): it ends when the host closes its input. -1 when there is none.
    int inFd = -1;
    // The working folder relative paths are taken in.
    std::string cwd = "/";
    // The app whose identity the command runs as (run-as); empty for the shell's own.
    std::string user;
    // What a shell started inside the line (sh, run-as) reads as its standard input.
    std::string stdinText;
    // "timeout -k <kill> <limit>": a program run as a process of this machine is sent SIGTERM after
    // `limitSeconds` and SIGKILL `killSeconds` later; 0 is no limit.
    double limitSeconds = 0;
    double killSeconds = 0;
};

struct AdbLogLine {
    std::chrono::system_clock::time_point at;
    int pid = 0;
    char priority = 'I';
    std::string tag;
    std::string message;
};

// Whether `text` holds only ASCII letters, digits, "." and "_" and the characters of `extra`: what a
// package name ("") or a package file's path ("/-=+~") may hold before a command takes it.
bool adbSafeWord(std::string_view text, std::string_view extra);

// Sends all of `bytes` to a socket; false once the peer is gone.
bool adbdSendAll(int fd, std::string_view bytes);
// Reads exactly `count` bytes of a socket into `into`; false when it ends first.
bool adbdReadExactly(int fd, std::string& into, std::size_t count);

// The display rotation n (0..3) turns the picture n quarter turns counter-clockwise.
inline PhoneOrientation adbOrientationOf(int rotation) {
    const PhoneOrientation turns[] = {PhoneOrientation::portrait, PhoneOrientation::landscapeLeft,
                                      PhoneOrientation::portraitUpsideDown, PhoneOrientation::landscapeRight};
    return turns[rotation & 3];
}

inline int adbRotationOf(PhoneOrientation orientation) {
    switch (orientation) {
    case PhoneOrientation::landscapeLeft:
        return 1;
    case PhoneOrientation::portraitUpsideDown:
        return 2;
    case PhoneOrientation::landscapeRight:
        return 3;
    default:
        return 0;
    }
}

// The process of the home screen, which holds everything on screen.
constexpr int adbLauncherPID = 1000;

// Presses (or releases) an Android key on the phone: the buttons, back as the edge swipe, letters,
// digits and editing keys as keyboard usages; other codes do nothing.
void adbPressKey(Phone& shown, int code, bool down);

struct AdbDevice::State : PhoneHost {
    Options options;
    int listenFd = -1;
    std::uint16_t boundPort = 0;

    // ---- the phone's thread ----
    std::unique_ptr<Phone> phone;
    // While work handed to the phone runs: when it reached the phone's thread; while the phone's
    // timers run: when the loop took its work (work handed over later reached it later). The phone
    // times presses by it, so a frame drawn between a touch's down and up (the framework's touches,
    // `input tap`, two presses of the home key) never changes what they were.
    std::optional<Phone::Clock::time_point> phoneTime;
    std::unique_ptr<TestbedScreenWriter> screen;
    std::vector<std::uint8_t> pixels;
    std::chrono::steady_clock::time_point lastPublish{};
    std::mutex tasksMutex;
    std::condition_variable tasksChanged;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    // ---- threads that outlive a call: the transports, their streams and the framework's peers ----
    // Each holds a ticket while it runs, and its socket is known here: at the end the sockets are shut
    // down (their readers return, their streams end) and the device waits for every ticket before it
    // tears down the state those threads use.
    class Workers {
    public:
        class Ticket {
        public:
            explicit Ticket(Workers* owner) : owner_(owner) { }
            Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) { }
            Ticket& operator=(Ticket&&) = delete;
            ~Ticket() {
                if (owner_) {
                    owner_->leave();
                }
            }

        private:
            Workers* owner_;
        };
        Ticket enter();
        // A socket a worker reads, shut down by drain; forget it before closing it.
        void watch(int fd);
        void forget(int fd);
        // Shuts the watched sockets down and waits up to `limit` for every ticket; false when some
        // worker is still busy then.
        bool drain(std::chrono::milliseconds limit);

    private:
        void leave();
        std::mutex mutex_;
        std::condition_variable idle_;
        int running_ = 0;
        bool draining_ = false;
        std::set<int> sockets_;
    };
    Workers workers;

    // ---- shared, under `mutex` ----
    std::mutex mutex;
    std::map<std::string, int> pids; // package -> pid
    int nextPID = 10'000;
    // The device's log buffer: the newest lines, as many as a burst or two of an app brings.
    static constexpr std::size_t logKept = 10000;
    std::deque<AdbLogLine> logLines;
    std::uint64_t logFirst = 0; // how many lines came before the buffer's first
    std::condition_variable logged;
    std::map<std::string, std::string> properties;
    std::map<std::string, std::map<std::string, std::string>> settings; // namespace -> key -> value
    // Runtime permissions granted or revoked through pm: package -> permission -> granted.
    std::map<std::string, std::map<std::string, bool>> runtimePermissions;
    // The guest's system side: device-config flags and their local overrides, the enabled state of
    // its system packages for the owner user, the location, account-sync and Bluetooth switches and
    // the current user. Kept across restarts with the settings (keepGuestState).
    std::map<std::string, std::map<std::string, std::string>> deviceConfig; // namespace -> key -> value
    std::map<std::string, std::map<std::string, std::string>> configOverrides;
    std::map<std::string, int> systemPackages; // package -> enabled state (0 default ... 4)
    bool locationEnabled = true, masterSync = true, bluetoothOn = true;
    int currentUser = 0;
    std::string keptGuestState; // what the kept-state file holds now

    explicit State(Options given);
    ~State() override;

    // Hands `work` to the phone's thread, which runs what it is handed in order. The phone times it
    // from now, however long the thread takes to get to it, so input that must keep its own timing
    // (a tap's up 30 ms after its down) is handed over without waiting for what came before.
    template <class Work>
    auto toPhone(Work work) -> std::future<decltype(work(*phone))> {
        using Result = decltype(work(*phone));
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(tasksMutex);
            if (stopping) {
                return future; // the phone's thread has ended: the waiter gets a broken promise
            }
            tasks.push_back([this, promise, work = std::move(work), arrived = Phone::Clock::now()]() mutable {
                phoneTime = arrived;
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work(*phone);
                        promise->set_value();
                    } else {
                        promise->set_value(work(*phone));
                    }
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
                phoneTime.reset();
            });
        }
        tasksChanged.notify_all();
        return future;
    }

    // Runs `work` on the phone's thread and waits for its result.
    template <class Work>
    auto onPhone(Work work) -> decltype(work(*phone)) {
        return toPhone(std::move(work)).get();
    }

    // ---- PhoneHost (phone's thread) ----
    int startApp(const std::string& bundleID) override;
    void stopApp(const std::string& bundleID) override;
    void log(const std::string& bundleID, const std::string& message) override;
    void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& lines) override;
    void appAction(const std::string& bundleID, const std::string& action) override;

    // The network demo (AdbNetDemo.cpp): its process while the app runs (under `mutex`), started with
    // the device's identity and its framework socket, through which it finds the device's port 8989.
    // Its package file lies where a phone puts an installed app's, in folders with the random names a
    // phone gives them.
    static constexpr std::string_view netDemoPackagePath =
        "/data/app/~~bmV0ZGVtbw==/local.obrisk.testbed.network-T2JyaXNr==/base.apk";
    std::optional<NetDemoProcess> netDemo;
    void startNetDemo();
    void stopNetDemo();
    // Copies the built package file to its place in the device's folder (at every start).
    void placeNetDemoPackage();
    // Where "pm path" says a package's file is.
    static std::string packagePath(const std::string& package);
    // unzip -l <path>.
    int listZip(const std::vector<std::string>& args, AdbShellIO& io);

    void addLog(int pid, char priority, std::string tag, std::string message);
    // The app's package as its log tag and its process id (the system's while it does not run).
    std::pair<std::string, int> logWriter(const std::string& bundleID);

    // Package names: the phone's apps as this device names them, and back.
    static std::string packageOf(const std::string& bundleID);
    static std::string bundleOf(const std::string& package);

    // A device path as a host path inside the root; nothing when it leaves the root or is not
    // for `user` to reach: an app's data folder is its own (/data/data/<package> names the same
    // folder as /data/user/0/<package>), and an app reaches nothing else under /data.
    std::optional<std::filesystem::path> hostPath(const std::string& devicePath,
                                                  const std::string& user = {}) const;
    // A path of a command line: relative ones are taken in the command's working folder.
    std::optional<std::filesystem::path> hostPath(const AdbShellIO& io, const std::string& path) const;
    // A path of a command line as an absolute, normalised device path.
    static std::string devicePath(const AdbShellIO& io, const std::string& path);
    static std::string appDataFolder(const std::string& package) { return "/data/user/0/" + package; }

    // The services.
    void serve(std::shared_ptr<AdbStream> stream, std::string service);
    void serveShell(AdbStream& stream, std::string_view arguments, std::string command);
    void serveSync(AdbStream& stream);
    void serveSocket(AdbStream& stream, std::string_view service);
    // Runs one command line; its exit status. An empty line is the shell without a terminal, which
    // runs each line of its input.
    int shell(const std::string& commandLine, AdbShellIO& io);
    int interactiveShell(AdbShellIO& io);
    // Runs tokens [at, end) of a command line: statements, pipelines, for loops and if blocks.
    using Tokens = std::vector<std::pair<std::string, bool>>; // (text, is operator)
    // One shell's variables and where a builtin (exit, continue, break) sends it next.
    struct ShellRun {
        std::map<std::string, std::string> variables;
        enum class Jump { none, exit, next, stop } jump = Jump::none;
    };
    int script(const Tokens& tokens, std::size_t at, std::size_t end, ShellRun& run, AdbShellIO& io);
    // A word of a command line with its variables and command substitutions expanded; a word with
    // an unquoted "*" or "?" is the paths it matches (or itself when none does).
    std::vector<std::string> expand(const std::string& word, ShellRun& run, AdbShellIO& io);
    // A device path with "*" or "?" in its last part: the matching paths, sorted; the word itself
    // when nothing matches.
    std::vector<std::string> glob(const std::string& word, const AdbShellIO& io) const;
    // The shell's builtins that change the shell itself (cd, exit, continue, break, assignments);
    // nothing when `args` is none of them.
    std::optional<int> builtin(const std::vector<std::string>& args, ShellRun& run, AdbShellIO& io);
    // Files and text (AdbFiles.cpp): base64, stat, dirname, basename, sh and run-as; nothing when
    // the command is none of theirs.
    std::optional<int> fileCommand(const std::vector<std::string>& args, const std::string& input,
                                   AdbShellIO& io);
    // The manifest of an installed (not built-in) package.
    std::optional<ApkManifest> installedManifest(const std::string& package) const;
    // Each shell line served, appended to the record file (when the device keeps one).
    void record(const std::string& commandLine);
    std::mutex recordMutex;
    int command(const std::vector<std::string>& args, const std::string& input, AdbShellIO& io);
    // Programs run as processes of this machine (app_process), shown among the device's processes.
    struct HostProcess {
        int pid = 0;
        std::string arguments; // as the device shows them
    };
    std::map<int, HostProcess> hostProcesses; // under `mutex`
    std::vector<HostProcess> hostProcessList();
    // app_process <folder> <main class> [arguments]: the agent host with the mapped class path,
    // until it ends or the shell's connection goes; its exit status.
    int appProcess(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment, AdbShellIO& io);
    // The device's browser and its web-view app (AdbBrowser.cpp): each a headless Chromium of this
    // machine behind its package, its DevTools server offered as one of the device's abstract
    // sockets: the browser's `browserSocket`, the web view's `webViewSocket` and the app's process id.
    static constexpr std::string_view browserPackage = "com.android.chrome";
    static constexpr std::string_view browserSocket = "chrome_devtools_remote";
    static constexpr std::string_view webViewPackage = "local.obrisk.testbed.webview";
    static constexpr std::string_view webViewSocket = "webview_devtools_remote_";
    struct Browser : TestbedChromium {
        int devicePID = 0; // the package's process on the device
    };
    // One start or stop of either at a time; `browserMutex` guards the two briefly.
    std::mutex browserStarting;
    std::mutex browserMutex;
    std::optional<Browser> browser; // under `browserMutex`
    std::optional<Browser> webView; // under `browserMutex`
    // Starts the browser with `url` (about:blank when empty) or opens `url` in a new tab of the
    // running one; false when it could not.
    bool openInBrowser(const std::string& url);
    // Starts the web-view app showing `url` (its own page when empty); a running one stays as it is.
    bool openWebView(const std::string& url);
    void stopBrowser();
    void stopWebView();
    // Ends `running` (the browser or the web view), once no start is under way.
    void stopChromium(std::optional<Browser>& running);
    // A connection to the device socket `name` when it is the browser's or the web view's (-1 while
    // none of that name runs); nothing for any other name.
    std::optional<int> connectBrowserSocket(std::string_view name);
    // A readable file of the device as text (its /proc/net/unix too); nothing when there is none.
    std::optional<std::string> deviceFileText(const AdbShellIO& io, const std::string& path);
    // /proc/net/unix as the device shows it, with the browser's and the web view's sockets while
    // they run.
    std::string unixSocketTable();
    // Reverse forwards: a listener on this machine's loopback port (the device's "tcp:N") whose
    // connections the device opens to the host's end through the connection that asked.
    struct Reverse {
        std::string remote;
        int listenFd = -1;
        std::uint16_t port = 0;
        std::thread accepter;
    };
    std::map<std::string, std::shared_ptr<Reverse>> reverses; // "tcp:N" -> rule, under `mutex`
    // The loopback port where the device's `devicePort` is reached: a reverse's own listening port,
    // else the same number.
    int hostPortOf(int devicePort);
    // The loopback port of the reverse of `devicePort`; nothing while the device has none, when an
    // app's connection to that port of the device is refused.
    std::optional<int> reversedPort(int devicePort);
    void serveReverse(AdbStream& stream, std::string request);
    static void endReverse(const std::shared_ptr<Reverse>& reverse);
    // Installed packages: data/app/<package>/base.apk of the device's folder, shown by the phone.
    void loadInstalledPackages();
    // pm install [-r] [-t] [-d] [-g] (<device path> | -S <size> with the package on standard input).
    int installPackage(const std::vector<std::string>& args, AdbShellIO& io);
    // pm uninstall [-k] <package>.
    int uninstallPackage(const std::vector<std::string>& args, AdbShellIO& io);
    // The framework socket (data of the device's folder: dev/socket/obrisk-framework) through
    // which the agent's framework reaches the phone: display, input, rotation and clipboard.
    std::filesystem::path frameworkSocketPath() const;
    int frameworkFd = -1;
    std::thread frameworkAccepter;
    void startFramework();
    void stopFramework();
    void serveFramework(int fd);
    // One request of the framework: the answer's status (0 done) and body.
    std::pair<int, std::string> frameworkRequest(std::uint8_t type, const std::string& body);
    // The UI helper's requests through the framework (one connection is one helper): an op of the
    // helper's pipe and its payload; the answer's helper status (0 ok, 1 failed, 2 unsupported) and
    // body. What the helper changed is remembered per connection and put back on request.
    struct HelperSession {
        std::optional<int> rotationBefore; // quarter turns, before the helper first turned the phone
    };
    std::pair<int, std::string> helperRequest(std::uint8_t op, const std::string& payload,
                                              HelperSession& session);
    void helperPutBack(HelperSession& session);
    // The shown screen as the helper's binary window dump: sizes in pixels of the turned screen.
    std::string helperTree();
    // A PNG (or raw RGBA with a 16-byte header) of the screen as shown.
    std::string screenshot(bool png);
    // The system services a device's conditions go through (AdbServices.cpp): the command's status,
    // or nothing when it is none of theirs. Their state, under `mutex`:
    std::optional<int> serviceCommand(const std::vector<std::string>& args, AdbShellIO& io);
    // The display as the window system reports it ("dumpsys display": logical display 0 with its
    // sizes and rounded corners) and the runtime overlays ("cmd overlay list|enable|disable"); an
    // emulator's guest has its emulation overlays, on.
    std::optional<int> displayCommand(const std::vector<std::string>& args, AdbShellIO& io);
    std::map<std::string, bool> overlays; // package -> enabled, under `mutex`
    bool overlaysSeeded = false;
    // The guest's system commands: service checks, top and the memory dump of the device's real
    // processes, device_config, the owner user, location, Bluetooth, account sync and system packages.
    std::optional<int> guestCommand(const std::vector<std::string>& args, AdbShellIO& io);
    int guestTop(const std::vector<std::string>& args, AdbShellIO& io);
    int guestMemory(AdbShellIO& io);
    int guestConfig(const std::vector<std::string>& args, AdbShellIO& io);
    // A fresh boot id, ro.kernel.qemu for an emulator's guest, and the kept guest state read back.
    void bootGuest();
    // Writes the settings and guest state to the device's kept-state file when they changed.
    void keepGuestState();
    // The phone's running state (open apps, typed text, device state) as the device's memory holds
    // it: written to the device's folder only when the emulator saves a snapshot, read back only by
    // a device resumed from one (a cold boot forgets it). Phone's thread.
    std::filesystem::path phoneStateFile() const { return options.root / "data/system/obrisk-phone-state"; }
    bool savePhoneState(Phone& shown);
    void bootPhoneState(Phone& shown);
    // The cached-process limit the activity manager uses: it follows the configured value (a local
    // override before the flag, 32 without either) when a flag changes and at boot, but a local
    // override set or cleared since then reaches it only when it is refreshed (the agent's cache
    // program). None while it follows. Under `mutex`.
    std::optional<int> cachedLimitInUse;
    int configuredCachedLimit() const;
    // The framework's guest requests of the agent's guest programs: the owner's account auto-sync
    // switch (read, or set to "true" or "false") and the activity manager's refresh.
    std::pair<int, std::string> guestFrameworkRequest(std::uint8_t type, const std::string& body);
    std::map<std::string, std::string> appOps; // "<package> <OP>" -> mode other than default
    struct TestProvider {
        bool enabled = false;
        std::optional<std::string> location; // "<latitude>,<longitude>" as set
    };
    std::map<std::string, TestProvider> testProviders;
    std::string statusPanel; // the status bar's expanded panel, none when collapsed
    std::optional<int> densityOverride;
    // The status bar's demo mode while it is on: "<command>.<key>" -> value of what it was told.
    std::optional<std::map<std::string, std::string>> demoMode;
    // Notifications posted from the shell (cmd notification post), by tag, in posting order.
    struct PostedNotification {
        std::string tag, title, text, style;
    };
    std::vector<PostedNotification> notifications;
    // Apps' system services (AdbAppServices.cpp): notifications posted from the shell, broadcasts
    // to an app, and apps' launcher shortcuts; nothing when the command is none of theirs.
    std::optional<int> appServiceCommand(const std::vector<std::string>& args, AdbShellIO& io);
    void removeShellNotification(const std::string& tag);
    // Each package's user id: the system's 1000 for the framework and settings, 10100 on for the others.
    std::map<std::string, int> packageUIDs();
    // One log line as "threadtime,epoch,uid" prints it: seconds since 1970, user, pid, tid, level.
    std::string epochLogText(const AdbLogLine& line, const std::map<std::string, int>& uids);
};

} // namespace obrisk::testbed
