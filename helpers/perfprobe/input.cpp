/*
 * Fetches the bounded request text, from the lone argument or standard input, and words errno
 * values for the messages of Failure.
 */
#include "input.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace obrisk::perfprobe {

std::string osError(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string requestText(const Arguments& rest, std::size_t limit) {
    std::string text;
    if (!rest.empty()) {
        if (rest.size() > 1) {
            throw Failure("Expected one JSON request");
        }
        text = rest[0];
    } else {
        // Read at most one byte past the limit, so an oversized request is never buffered whole.
        std::size_t cap = limit + 1;
        // The buffer starts at 64 KiB and doubles up to cap. With a limit of 131072 it grows
        // 65536, 131072, 131073, and a request of exactly 131072 bytes still passes.
        text.resize(std::min<std::size_t>(cap, 65536));
        std::size_t used = 0;
        for (;;) {
            if (used == text.size()) {
                if (used >= cap) {
                    break;
                }
                text.resize(std::min(cap, text.size() * 2));
            }
            ssize_t n = ::read(STDIN_FILENO, text.data() + used, text.size() - used);
            if (n < 0) {
                // A signal can interrupt the read before any byte arrives, so it is tried again
                // with `used` unchanged.
                if (errno == EINTR) {
                    continue;
                }
                throw Failure(osError(errno));
            }
            if (n == 0) {
                break;
            }
            used += std::size_t(n);
        }
        text.resize(used);
    }
    if (!json::validUtf8(text)) {
        throw Failure("stream did not contain valid UTF-8");
    }
    if (text.size() > limit) {
        throw Failure("The JSON request is too large");
    }
    return text;
}

} // namespace obrisk::perfprobe
