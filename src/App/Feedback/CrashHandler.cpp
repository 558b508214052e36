#include "App/Feedback/CrashHandler.h"

#include "Runtime/Paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

namespace {

// Everything the handler needs is prepared here before any signal arrives: it may not allocate.
struct CrashTarget {
    char prefix[PATH_MAX] = {}; // "<folder>/<process>-"
    std::size_t prefixLength = 0;
    char process[256] = {};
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

    // The first backtrace loads the unwinder; do it now, not inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // An alternate stack, so that a stack overflow still gets its report.
    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action { };
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace obrisk
