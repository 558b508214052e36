/*
 * Hands the command line to `run` and exits with its result; a standard exception instead becomes
 * text on standard error and status 1.
 */
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "json.h"
#include "run.h"

namespace {

void writeError(const std::string& text) {
    std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) {
            return;
        }
        // A write may be partial: if 4 of 10 bytes go out, the next pass sends 6 from offset 4.
        done += std::size_t(n);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A closed reader must surface as a write error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv, argv + argc);
    try {
        return obrisk::perfprobe::run(arguments);
    } catch (const obrisk::perfprobe::Failure& failure) {
        writeError(failure.what());
    } catch (const std::bad_alloc&) {
        // Must be caught before std::exception, its base, or this fixed text would never be used.
        writeError("memory allocation failed");
    } catch (const std::exception& e) {
        writeError(e.what());
    }
    return 1;
}
