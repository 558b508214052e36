// What the fuzz targets share: a check that stops the run with a message (a crash to libFuzzer,
// a failure to the corpus replay), bytes as the readers take them, the choice of a reader for a
// target that drives several, and the check that a record read writes back as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

namespace obrisk::fuzz {

// Stops the process when a property of the reader does not hold.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A target of several readers of one kind: the input's first byte picks the reader, which reads
// the rest.
inline void pick(const std::uint8_t* data, std::size_t size,
                 std::initializer_list<void (*)(std::string_view)> readers) {
    if (size == 0) {
        return;
    }
    readers.begin()[data[0] % readers.size()](text(data + 1, size - 1));
}

// A record read from a file, written again with its encoded(), reads back (with `read`) the same
// and writes the same bytes.
template <class Record, class Read>
void writesBack(const Record& record, Read read) {
    const std::string written = record.encoded();
    const Record again = read(written);
    check(again == record, "a record written reads back the same");
    check(again.encoded() == written, "and writes the same");
}

// The input as a stream socket holds it: written whole and shut for writing, so that a reader of
// the read end sees the bytes and then the end of the stream. Inputs over maxBytes (more than the
// socket buffers are made to hold) are not taken: valid() is false.
class Stream {
public:
    static constexpr std::size_t maxBytes = 256 * 1024;

    Stream(const std::uint8_t* data, std::size_t size) {
        if (size > maxBytes) {
            return;
        }
        check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0, "socket pair");
        int buffer = 1 << 20;
        ::setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        check(::write(ends_[1], data, size) == static_cast<ssize_t>(size), "whole input written");
        ::shutdown(ends_[1], SHUT_WR);
    }
    ~Stream() {
        for (int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool valid() const noexcept { return ends_[0] >= 0; }
    int readEnd() const noexcept { return ends_[0]; }

private:
    int ends_[2] = {-1, -1};
};

} // namespace obrisk::fuzz
