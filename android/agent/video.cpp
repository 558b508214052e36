/*
 * Turns the display into a stream of encoded packets on one socket. An outer loop builds an
 * encoder for the display's present size and sends a hello; an inner loop then moves encoder
 * output to the socket. A change of geometry or size limit ends the inner loop without an error,
 * and the outer loop builds the next encoder on the same connection. The sequence number and hello
 * state outlive each encoder, so numbering runs on across rebuilds. Requests such as a new bitrate
 * or a keyframe arrive through the shared Session and are picked up between outputs.
 */
#include "run.h"

#include "AgentWire/AgentWire.h"
#include "codec.h"
#include "sockets.h"
#include "wire.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace obrisk::agent::android {

namespace W = obrisk::AgentWire;

namespace {

constexpr auto geometryCheckEvery = std::chrono::milliseconds(100);
constexpr std::uint32_t configFlagOfCodec = 2;

struct Stream {
    Session& session;
    int fd;
    std::uint32_t sequence = 0;
    bool helloSent = false;

    // Sends one framed packet as two slices, header and payload, so the payload is not copied. The
    // size check comes first because the header holds the length in 32 bits.
    Status packet(codec::Encoder& encoder, std::uint64_t pts, std::uint64_t sentAt, std::uint8_t flags,
                  std::span<const std::uint8_t> payload) {
        if (payload.size() > W::maxPacketSize) {
            return Error::make(ErrorKind::other, "oversized encoder output");
        }
        W::Bytes header;
        W::appendPacketHeader(header, W::PacketHeader{pts, sentAt, static_cast<std::uint32_t>(payload.size()),
                                                      sequence, flags});
        const std::span<const std::uint8_t> slices[] = {header, payload};
        if (auto e = sockets::send_video(fd, slices, session.stopping, encoder)) {
            return e;
        }
        // Advances only after the whole packet is out. Pictures, codec configuration and repeated
        // hellos share this one count, so the first packet after the opening hello carries 0.
        ++sequence;
        return std::nullopt;
    }

    // The first hello goes out bare, with no packet header. Once it is out the stream consists of
    // packets, so a later hello must travel inside one, marked with flagHello, or its bytes would
    // be read as a packet header.
    Status hello(codec::Encoder& encoder, const wire::Hello& h) {
        W::Bytes bytes;
        if (auto e = h.write(bytes)) {
            return e;
        }
        if (helloSent) {
            return packet(encoder, 0, agentTime(), W::flagHello, bytes);
        }
        const std::span<const std::uint8_t> slices[] = {bytes};
        if (auto e = sockets::send_video(fd, slices, session.stopping, encoder)) {
            return e;
        }
        helloSent = true;
        return std::nullopt;
    }
};

bool startsWithStartCode(const std::uint8_t* p, std::int32_t size) {
    if (size >= 4) {
        return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
    }
    return size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// The outer result tells whether the local frame worked, the inner one whether the query did. The
// frame frees the query's JNI references on each call; without it they could pile up, since the
// encoder loop repeats this without returning to Java.
Result<bridge::Geometry> displayOf(const bridge::Bridge& bridge, JNIEnv* env) {
    auto r = jni::withLocalFrame(env, 16, [&] { return bridge.display(env); });
    if (!r) {
        return r.error();
    }
    return std::move(r.value());
}

// How one encoder session ended: with an error, for a rebuild, or because the session stops.
Status encoderSession(Session& session, Stream& stream, codec::Encoder& encoder, wire::Hello& hello,
                      const bridge::Geometry& geometry, std::uint32_t maxSizeUsed,
                      const bridge::Bridge& bridge, JNIEnv* env) {
    // True until this encoder's first format change. The caller has just sent a hello, so that
    // first change repeats it only if the size differs; every later change sends one regardless.
    bool freshFormat = true;
    auto lastCheck = std::chrono::steady_clock::now();
    if (session.stopping.load()) {
        return std::nullopt;
    }
    for (;;) {
        // The flag is cleared before the value is read. A bitrate stored in between is either read
        // here or raises the flag again for the next round, so the latest one is not lost.
        if (session.bitrateChanged.exchange(false)) {
            const std::uint32_t b = session.bitrate.load();
            if (b != 0) {
                // The parameter is a signed 32-bit number, so a request of 3000000000 is capped at
                // 2147483647 instead of turning negative. Zero leaves the encoder's bitrate as it
                // is.
                if (auto e = encoder.parameter(
                        "video-bitrate",
                        static_cast<std::int32_t>(std::min<std::uint32_t>(b, 2147483647u)))) {
                    return e;
                }
            }
        }
        if (session.keyframeRequested.exchange(false)) {
            if (auto e = encoder.parameter("request-sync", 0)) {
                return e;
            }
        }
        if (std::chrono::steady_clock::now() - lastCheck >= geometryCheckEvery) {
            lastCheck = std::chrono::steady_clock::now();
            auto now = displayOf(bridge, env);
            if (!now) {
                return now.error();
            }
            // An empty Status stands for both a rebuild and a stop; the caller tells them apart by
            // reading session.stopping.
            if (!(now.value() == geometry) || session.maxSize.load() != maxSizeUsed) {
                return std::nullopt; // rebuild
            }
        }

        auto polled = encoder.output();
        if (!polled) {
            return polled.error();
        }
        codec::Output& out = polled.value();

        if (std::holds_alternative<codec::Idle>(out)) {
            if (session.stopping.load()) {
                return std::nullopt;
            }
            continue;
        }

        if (auto* changed = std::get_if<codec::FormatChanged>(&out)) {
            // Seeded from the hello, so a key that leaves its variable untouched counts as an
            // unchanged dimension.
            std::int32_t width = static_cast<std::int32_t>(hello.width),
                         height = static_cast<std::int32_t>(hello.height);
            changed->format->getInt32("width", &width);
            changed->format->getInt32("height", &height);
            if (width <= 0 || height <= 0) {
                return Error::make(ErrorKind::other, "invalid output format dimensions");
            }
            if (static_cast<std::uint32_t>(width) != hello.width || !freshFormat ||
                static_cast<std::uint32_t>(height) != hello.height) {
                hello.width = static_cast<std::uint32_t>(width);
                hello.height = static_cast<std::uint32_t>(height);
                if (auto e = stream.hello(encoder, hello)) {
                    return e;
                }
            }
            // Both buffers are joined into one configuration packet, csd-0 first. Each is checked
            // against the packet limit here, and their sum again in Stream::packet.
            W::Bytes config;
            for (const char* key : {"csd-0", "csd-1"}) {
                const void* data = nullptr;
                std::size_t size = 0;
                if (!changed->format->getBuffer(key, &data, &size)) {
                    continue;
                }
                if (size != 0 && (data == nullptr || size > W::maxPacketSize)) {
                    return Error::make(ErrorKind::other, "invalid codec config buffer");
                }
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                config.insert(config.end(), bytes, bytes + size);
            }
            if (!config.empty()) {
                if (auto e = stream.packet(encoder, 0, agentTime(), W::flagConfig, config)) {
                    return e;
                }
            }
            freshFormat = false;
            if (session.stopping.load()) {
                return std::nullopt;
            }
            continue;
        }

        auto& buffer = std::get<codec::Buffer>(out);
        // Taken before the write, so time spent waiting on a full socket does not move the
        // packet's send stamp.
        const std::uint64_t now = agentTime();
        const bool endOfStream = buffer.flags & device::bufferFlagEndOfStream;
        if (buffer.size == 0) {
            encoder.release(buffer.index);
            if (endOfStream) {
                return Error::make(ErrorKind::other, "unexpected encoder end-of-stream");
            }
            continue;
        }
        const std::uint8_t* payload = buffer.data + buffer.offset;
        // Failures are held rather than returned at once, because the codec's buffer has to be
        // released on each path. The release must also wait until the packet is written, as
        // payload points into that buffer.
        Status failure;
        if (!startsWithStartCode(payload, buffer.size)) {
            failure = Error::make(ErrorKind::other, "encoder did not produce Annex B");
        } else {
            std::uint8_t flags = 0;
            if (buffer.flags & configFlagOfCodec) {
                flags |= W::flagConfig;
            }
            if (buffer.flags & device::bufferFlagKeyFrame) {
                flags |= W::flagKeyFrame;
            }
            // A negative timestamp becomes 0; cast directly, -1 would turn into
            // 18446744073709551615.
            const std::uint64_t pts = buffer.ptsMicros < 0 ? 0 : static_cast<std::uint64_t>(buffer.ptsMicros);
            failure =
                stream.packet(encoder, pts, now, flags, {payload, static_cast<std::size_t>(buffer.size)});
            if (!failure && endOfStream) {
                failure = Error::make(ErrorKind::other, "unexpected encoder end-of-stream");
            }
        }
        encoder.release(buffer.index);
        if (failure) {
            return failure;
        }
        // Needed besides the check on Idle: while the screen keeps changing, the loop may not see
        // an idle turn for a long time.
        if (session.stopping.load()) {
            return std::nullopt;
        }
    }
}

Status stream(Session& session, const bridge::Bridge& bridge, JNIEnv* env, int fd, std::int32_t fps) {
    const int flags = ::fcntl(fd, F_GETFL);
    // send_video expects a non-blocking socket. The flags already set on the descriptor are kept.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return Error::lastOs();
    }
    if (session.stopping.load()) {
        return std::nullopt;
    }

    Stream out{session, fd};
    for (;;) {
        auto geometry = displayOf(bridge, env);
        if (!geometry) {
            return geometry.error();
        }
        // Read once and used both for sizing and for the later comparison, so a limit changed
        // while the encoder is being created still triggers a rebuild.
        const std::uint32_t maxSizeUsed = session.maxSize.load();
        const auto [width, height] =
            codec::encodeSize(geometry.value().width, geometry.value().height, maxSizeUsed);
        wire::Hello hello{width, height, static_cast<std::uint16_t>(geometry.value().rotation),
                          static_cast<std::uint16_t>(fps), 1};

        auto created = jni::withLocalFrame(env, 32, [&, width = width, height = height] {
            return codec::Encoder::create(bridge, env, width, height, fps, session.bitrate.load());
        });
        if (!created) {
            return created.error();
        }
        if (!created.value()) {
            return created.value().error();
        }
        std::unique_ptr<codec::Encoder> encoder = std::move(created.value().value());

        Status ended = out.hello(*encoder, hello);
        // A failed hello skips the session but not the clean-up below, since the capture already
        // exists by then.
        if (!ended) {
            ended = encoderSession(session, out, *encoder, hello, geometry.value(), maxSizeUsed, bridge, env);
        }

        // The capture goes before the encoder it feeds; its failure outranks whatever ended the session.
        auto released = jni::withLocalFrame(env, 16, [&] { return bridge.callVoid(env, "releaseCapture"); });
        if (!released) {
            ended = released.error();
        } else if (released.value()) {
            ended = released.value();
        }
        encoder.reset();
        if (ended) {
            return ended;
        }
        if (session.stopping.load()) {
            return std::nullopt;
        }
    }
}

} // namespace

// Takes over the socket: it is closed here on success and failure alike, so the caller must not
// use or close the descriptor afterwards.
Status video(Session& session, const bridge::Bridge& bridge, JNIEnv* env, int videoSocket, std::int32_t fps) {
    Status result = stream(session, bridge, env, videoSocket, fps);
    ::close(videoSocket);
    return result;
}

} // namespace obrisk::agent::android
