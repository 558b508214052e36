// netbytes: prints, once per interval and until its output closes, what each of the user's
// processes received and sent over TCP since the interval before:
//
//   ,bytes_in,bytes_out,
//   curl.4242,1048576,312,
//
// The first sample counts from each socket's start. Options: --interval-ms N (default 1000) and
// --samples N (default: no end).
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "sampler.h"

namespace {

void writeError(const std::string& text) {
    std::string line = "netbytes: " + text + "\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Writes all of `text`; false once the reader has gone.
bool writeAll(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool number(const char* text, long long low, long long& value) {
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && value >= low;
}

void addMilliseconds(timespec& at, long long milliseconds) {
    at.tv_sec += static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A reader that went must surface as a write error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    long long interval = 1000;
    long long samples = 0;
    for (int index = 1; index < argc; index += 2) {
        const std::string_view option = argv[index];
        const bool valued = option == "--interval-ms" || option == "--samples";
        if (!valued || index + 1 == argc ||
            !number(argv[index + 1], option == "--interval-ms" ? 1 : 0,
                    option == "--samples" ? samples : interval)) {
            writeError("usage: netbytes [--interval-ms N] [--samples N]");
            return 2;
        }
    }
    try {
        obrisk::netbytes::Sampler sampler(::geteuid());
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (long long taken = 0; samples == 0 || taken < samples; ++taken) {
            if (!writeAll(obrisk::netbytes::render(sampler.sample()))) {
                return 0;
            }
            if (samples != 0 && taken + 1 == samples) {
                break;
            }
            addMilliseconds(next, interval);
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec + 1) {
                // Far behind (the machine slept): start the schedule again rather than catch up.
                next = now;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
        }
    } catch (const std::system_error& failure) {
        writeError(std::string("cannot read this machine's TCP sockets: ") + failure.what());
        return 1;
    } catch (const std::exception& failure) {
        writeError(failure.what());
        return 1;
    }
    return 0;
}
