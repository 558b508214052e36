#include "App/Feedback/CrashHandler.h"

#include "Runtime/Paths.h"
#include "Runtime/SignalStack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {

namespace {

// Everything the handler needs is prepared here before any signal arrives: it may not allocate.
struct CrashTarget {
    char prefix[PATH_MAX] = {}; // "<folder>/<process>-"
    std::size_t prefixLength = 0;
    char process[256] = {};
    // This executable as loaded: where its code lies, and the program that turns its addresses into
    // function, file and line names (empty when the machine has none).
    char executable[PATH_MAX] = {};
    std::uintptr_t loadBias = 0;
    std::uintptr_t codeStart = 0;
    std::uintptr_t codeEnd = 0;
    char symbolizer[PATH_MAX] = {};
    bool symbolizerIsLLVM = false;
};

CrashTarget crashTarget;
constexpr std::array<int, 7> fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char* fatalSignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

// A fixed buffer that signal-safe code appends text and numbers to.
struct SignalText {
    char bytes[PATH_MAX + 512] = {};
    std::size_t length = 0;

    void add(const char* text, std::size_t count) {
        for (std::size_t index = 0; index < count && length + 1 < sizeof bytes; ++index) {
            bytes[length++] = text[index];
        }
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void number(std::uint64_t value, unsigned base = 10, std::size_t minimumDigits = 1) {
        char digits[32];
        std::size_t count = 0;
        while ((value > 0 || count < minimumDigits) && count < sizeof digits) {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        }
        while (count > 0) {
            add(&digits[--count], 1);
        }
    }
    void writeTo(int fd) const {
        std::size_t done = 0;
        while (done < length) {
            ssize_t wrote = ::write(fd, bytes + done, length - done);
            if (wrote <= 0) {
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
    }
};

// UTC calendar fields from seconds since 1970, by arithmetic alone (gmtime is not signal-safe).
void addUTCStamp(SignalText& text, std::int64_t seconds, bool forFileName) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t dayOfEra = days - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    text.number(static_cast<std::uint64_t>(year), 10, 4);
    text.add("-");
    text.number(static_cast<std::uint64_t>(month), 10, 2);
    text.add("-");
    text.number(static_cast<std::uint64_t>(day), 10, 2);
    text.add(forFileName ? "-" : "T");
    text.number(static_cast<std::uint64_t>(rest / 3600), 10, 2);
    text.add(forFileName ? "" : ":");
    text.number(static_cast<std::uint64_t>(rest / 60 % 60), 10, 2);
    text.add(forFileName ? "" : ":");
    text.number(static_cast<std::uint64_t>(rest % 60), 10, 2);
    text.add(forFileName ? "" : "Z");
}

// Runs the symbolizer on the frames that lie in this executable, its output appended to `fd`. Only
// async-signal-safe calls: _Fork (unlike fork, it runs no fork handlers), execve, waitpid and
// nanosleep; a symbolizer that takes longer than ten seconds is killed, the raw frames stay.
void symbolizeFrames(int fd, void* const* frames, int count) {
    if (crashTarget.symbolizer[0] == '\0' || crashTarget.executable[0] == '\0') {
        return;
    }
    constexpr int maximum = 64;
    char offsets[maximum][24];
    char* argv[maximum + 8];
    int argc = 0;
    static char llvmArguments[][16] = {"--inlines", "--demangle", "--pretty-print"};
    static char gnuArguments[][8] = {"-f", "-C", "-i", "-p", "-e"};
    char objectOption[PATH_MAX + 8] = "--obj=";
    argv[argc++] = crashTarget.symbolizer;
    if (crashTarget.symbolizerIsLLVM) {
        for (auto& argument : llvmArguments) {
            argv[argc++] = argument;
        }
        std::size_t length = std::strlen(objectOption);
        std::size_t pathLength = std::strlen(crashTarget.executable);
        std::memcpy(objectOption + length, crashTarget.executable, pathLength + 1);
        argv[argc++] = objectOption;
    } else {
        for (auto& argument : gnuArguments) {
            argv[argc++] = argument;
        }
        argv[argc++] = crashTarget.executable;
    }
    int taken = 0;
    for (int index = 0; index < count && taken < maximum; ++index) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[index]);
        if (address < crashTarget.codeStart || address >= crashTarget.codeEnd) {
            continue;
        }
        // A return address points after its call; one byte back names the calling line. The first
        // frame is where the handler itself stands and is taken as it is.
        std::uintptr_t offset = address - crashTarget.loadBias - (index > 0 ? 1 : 0);
        SignalText text;
        text.add("0x");
        text.number(offset, 16);
        std::memcpy(offsets[taken], text.bytes, text.length + 1);
        argv[argc++] = offsets[taken];
        ++taken;
    }
    argv[argc] = nullptr;
    if (taken == 0) {
        return;
    }
    SignalText heading;
    heading.add("\nSymbolized (");
    heading.add(crashTarget.executable);
    heading.add("):\n");
    heading.writeTo(fd);

    pid_t child = ::_Fork();
    if (child == 0) {
        ::dup2(fd, STDOUT_FILENO);
        int quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            ::dup2(quiet, STDIN_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        char* environment[] = {nullptr};
        ::execve(crashTarget.symbolizer, argv, environment);
        ::_exit(127);
    }
    if (child < 0) {
        return;
    }
    for (int waited = 0; waited < 200; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return;
        }
        timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

void onFatalSignal(int signal, siginfo_t* info, void* /*context*/) {
    int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    pid_t pid = ::getpid();

    SignalText path;
    path.add(crashTarget.prefix, crashTarget.prefixLength);
    addUTCStamp(path, now.tv_sec, true);
    path.add("-");
    path.number(static_cast<std::uint64_t>(pid));
    path.add(".crash");
    int fd = ::open(path.bytes, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        SignalText header;
        header.add("Process: ");
        header.add(crashTarget.process);
        header.add(" [");
        header.number(static_cast<std::uint64_t>(pid));
        header.add("]\nSignal: ");
        header.number(static_cast<std::uint64_t>(signal));
        header.add(" (");
        header.add(fatalSignalName(signal));
        header.add(")\nCode: ");
        header.number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(info ? info->si_code : 0)));
        header.add("\nAddress: 0x");
        header.number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
        header.add("\nTime: ");
        addUTCStamp(header, now.tv_sec, false);
        header.add("\n\nBacktrace:\n");
        header.writeTo(fd);
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        symbolizeFrames(fd, frames, count);
        ::fsync(fd);
        ::close(fd);
    }
    // Let the default action end the process once this handler returns.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    ::raise(signal);
}

// The first object dl_iterate_phdr reports is the executable itself: its load bias and the span of
// its executable segments.
int noteExecutable(dl_phdr_info* info, std::size_t, void*) {
    crashTarget.loadBias = info->dlpi_addr;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
            std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
            std::uintptr_t end = start + header.p_memsz;
            crashTarget.codeStart =
                crashTarget.codeStart == 0 ? start : std::min(crashTarget.codeStart, start);
            crashTarget.codeEnd = std::max(crashTarget.codeEnd, end);
        }
    }
    return 1;
}

// The first symbolizer found on PATH: LLVM's reads every DWARF version the compiler writes; binutils'
// addr2line is the common fallback.
void findSymbolizer() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-14", "addr2line"}) {
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string_view::npos) {
                end = folders.size();
            }
            std::string candidate = std::string(folders.substr(start, end - start)) + "/" + name;
            if (end > start && candidate.size() < sizeof crashTarget.symbolizer &&
                ::access(candidate.c_str(), X_OK) == 0) {
                std::memcpy(crashTarget.symbolizer, candidate.c_str(), candidate.size() + 1);
                crashTarget.symbolizerIsLLVM = std::string_view(name).starts_with("llvm");
                return;
            }
            start = end + 1;
        }
    }
}

} // namespace

void CrashHandler::install(const std::filesystem::path& folder, std::string_view processName) {
    ensureFolder(folder, 0700);
    std::string prefix = (folder / (std::string(processName) + "-")).string();
    if (prefix.size() + 64 >= sizeof crashTarget.prefix) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "crash report folder " + folder.string());
    }
    std::memcpy(crashTarget.prefix, prefix.c_str(), prefix.size() + 1);
    crashTarget.prefixLength = prefix.size();
    std::size_t processLength = std::min(processName.size(), sizeof crashTarget.process - 1);
    std::memcpy(crashTarget.process, processName.data(), processLength);
    crashTarget.process[processLength] = '\0';

    // Where this executable lies, so that the handler can name its frames.
    char executable[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
        std::memcpy(crashTarget.executable, executable, static_cast<std::size_t>(length));
        crashTarget.executable[length] = '\0';
    }
    crashTarget.codeStart = crashTarget.codeEnd = 0;
    ::dl_iterate_phdr(&noteExecutable, nullptr);
    findSymbolizer();

    // The first backtrace loads the unwinder; do it now, not inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // An alternate stack, so that a stack overflow still gets its report; the Runtime's threads
    // take one each as they start.
    SignalStack::useOnThisThread();

    struct sigaction action { };
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace obrisk
