#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

// One message on the control socket: an 8-byte header (JSON length, binary length, both 32-bit
// big-endian), the JSON part, then the binary part. Frames follow each other with no delimiter.
struct ControlFrame {
    std::string json;
    std::string binary;

    // The largest part sizes a reader accepts, inclusive.
    struct Limits {
        std::uint32_t json;
        std::uint32_t binary;

        static const Limits request; // what the server accepts from a client: 1 MiB JSON, no binary
        static const Limits response; // what a client accepts from the server: 64 MiB JSON, 512 MiB binary
    };

    struct ReadFailure {
        enum class Kind { oversized, closed, truncated };
        Kind kind;
        // The announced lengths, for `oversized`.
        std::uint32_t json = 0;
        std::uint32_t binary = 0;

        friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
    };

    using ReadResult = std::variant<ControlFrame, ReadFailure>;

    // Reads one frame, blocking until it is complete or the stream ends. The limits are checked
    // against the header before anything of the payload is allocated or read.
    static ReadResult read(int descriptor, Limits limits);

    // Reads the frames of one stream through a buffer of its own, so a frame that arrives whole is
    // taken in one read, and whatever came in beyond it is kept for the next call. Results and
    // failures are those of `read`, save that bytes after an oversized header may already be
    // buffered (they stay there, untaken). A frame larger than the buffer is finished by reading
    // exactly its remainder, straight into its parts. One per stream, for as long as it is read.
    class Reader {
    public:
        explicit Reader(int descriptor = -1) : descriptor_(descriptor) { }
        // Reads another stream from now on; anything buffered from the last one is dropped.
        void reset(int descriptor);
        ReadResult read(Limits limits);

        static constexpr std::size_t bufferSize = 64 * 1024;

    private:
        int descriptor_;
        std::unique_ptr<char[]> buffer_; // made on the first read
        std::size_t start_ = 0; // the untaken bytes are [start_, end_)
        std::size_t end_ = 0;
    };

    // A frame's two parts where they lie in the bytes received, valid as long as those are.
    struct Parts {
        std::string_view json;
        std::string_view binary;
    };

    // Takes the first frame off the front of bytes received so far (which then begin after it), for
    // a reader that does not block: nothing while the frame is incomplete, `oversized` as soon as its
    // header is over the limits (nothing of the payload is awaited then).
    static std::optional<std::variant<Parts, ReadFailure>> take(std::string_view& received, Limits limits);

    // Writes the header and JSON part in one buffer, then the binary part straight from the caller's
    // memory. False when the peer is gone or a send timed out; the stream state is then unknown.
    static bool write(int descriptor, std::string_view json, std::string_view binary);
    bool write(int descriptor) const { return write(descriptor, json, binary); }

    static constexpr std::size_t headerSize = 8;

    // The header followed by the JSON part; nothing for a part the 32-bit lengths cannot describe.
    static std::optional<std::string> head(std::string_view json, std::size_t binarySize);
    // The same in place, for a writer that left `headerSize` bytes of room before the JSON part it
    // wrote into `framed`; false (and `framed` as it was) for a part the lengths cannot describe.
    static bool putHead(std::string& framed, std::size_t binarySize);

    // A frame being sent in steps, for a writer that must not block: it sends what the socket
    // takes now and can finish the rest later, waiting.
    struct Outgoing {
        enum class Progress { done, blocked, failed };
        std::string head; // from ControlFrame::head
        std::string binary;
        std::size_t headSent = 0;
        std::size_t binarySent = 0;

        // Without `wait`, stops with `blocked` once the socket would block; with it, waits for room
        // for at most the socket's send time-out each time, whether the descriptor blocks or not.
        Progress send(int descriptor, bool wait);
    };

    friend bool operator==(const ControlFrame&, const ControlFrame&) = default;
};

} // namespace obrisk
