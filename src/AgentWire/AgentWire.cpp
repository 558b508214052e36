#include "AgentWire.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace obrisk::AgentWire {

namespace {

Bytes message(Type type, const Bytes& body) {
    // Every builder keeps its body within one frame; a longer one would desynchronise the agent.
    Bytes frame;
    frame.reserve(frameHeaderSize + body.size());
    frame.push_back(static_cast<std::uint8_t>(type));
    putU16(frame, static_cast<std::uint16_t>(std::min(body.size(), maxBody)));
    frame.insert(frame.end(), body.begin(),
                 body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), maxBody)));
    return frame;
}

// Length of the well-formed UTF-8 sequence at `p` (at most `n` bytes available), or 0.
std::size_t sequenceLength(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) {
        return 1;
    }
    std::size_t len;
    std::uint32_t min;
    std::uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (n < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Calls `each` with the UTF-8 bytes of every scalar of `text`. A malformed byte stands for U+FFFD,
// so whatever the caller hands in, the agent never receives text it would have to reject.
template <class F>
void forEachScalar(std::string_view text, F&& each) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = sequenceLength(p + i, text.size() - i);
        if (len == 0) {
            if (!each(std::string_view(replacement, 3))) {
                return;
            }
            ++i;
        } else {
            if (!each(text.substr(i, len))) {
                return;
            }
            i += len;
        }
    }
}

std::string limited(std::string_view text) {
    std::string out;
    forEachScalar(text, [&](std::string_view scalar) {
        if (out.size() + scalar.size() > maxBody) {
            return false;
        }
        out.append(scalar);
        return true;
    });
    return out;
}

} // namespace

const char* Failure::what() const noexcept {
    switch (which_) {
    case Case::badVersion:
        return "unsupported agent video version";
    case Case::badCodec:
        return "unsupported agent video codec";
    case Case::oversized:
        return "agent video packet too large";
    case Case::badTimestamp:
        return "agent video packet has a negative timestamp";
    case Case::badMagic:
        return "agent video stream has a bad magic";
    case Case::truncated:
        return "agent video data truncated";
    }
    return "agent video failure";
}

void putU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
void putU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}
std::uint64_t getU64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::uint16_t scaleCoordinate(double fraction) {
    if (!(fraction > 0)) {
        return 0;
    }
    if (fraction >= 1) {
        return coordinateScale;
    }
    return static_cast<std::uint16_t>(std::round(fraction * coordinateScale)); // halves away from zero
}

const Bytes& requestKeyframe() {
    static const Bytes frame = message(Type::keyframe, {});
    return frame;
}

const Bytes& shutdown() {
    static const Bytes frame = message(Type::shutdown, {});
    return frame;
}

Bytes keyBody(KeyAction action, std::uint32_t keycode, std::uint32_t meta) {
    Bytes body{static_cast<std::uint8_t>(action)};
    putU32(body, keycode);
    putU32(body, meta);
    return body;
}

Bytes key(KeyAction action, std::uint32_t keycode, std::uint32_t meta) {
    return message(Type::key, keyBody(action, keycode, meta));
}

Bytes touch(TouchAction action, std::uint8_t pointer, double x, double y) {
    Bytes body{static_cast<std::uint8_t>(action), pointer};
    putU16(body, scaleCoordinate(x));
    putU16(body, scaleCoordinate(y));
    putU16(body, 0xFFFF);
    return message(Type::touch, body);
}

Bytes scroll(double x, double y, std::int16_t dx, std::int16_t dy) {
    Bytes body;
    putU16(body, scaleCoordinate(x));
    putU16(body, scaleCoordinate(y));
    putU16(body, static_cast<std::uint16_t>(dx));
    putU16(body, static_cast<std::uint16_t>(dy));
    return message(Type::scroll, body);
}

Bytes text(std::string_view value) {
    const std::string body = limited(value);
    return message(Type::text, Bytes(body.begin(), body.end()));
}

Bytes ping(std::uint64_t stamp) {
    Bytes body;
    putU64(body, stamp);
    return message(Type::ping, body);
}

Bytes bitrate(std::uint32_t bitsPerSecond) {
    Bytes body;
    putU32(body, bitsPerSecond);
    return message(Type::bitrate, body);
}

Bytes maxSize(std::uint32_t longerEdge) {
    Bytes body;
    putU32(body, longerEdge);
    return message(Type::maxSize, body);
}

std::vector<std::string> textPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    forEachScalar(text, [&](std::string_view scalar) {
        if (current.size() + scalar.size() > maxBody) {
            pieces.push_back(std::exchange(current, {}));
        }
        current.append(scalar);
        return true;
    });
    if (!current.empty()) {
        pieces.push_back(std::move(current));
    }
    return pieces;
}

Hello parseHello(std::span<const std::uint8_t> b) {
    if (b.size() < helloSize) {
        throw Failure(Failure::Case::truncated);
    }
    if (!std::equal(b.begin(), b.begin() + 4, helloMagic)) {
        throw Failure(Failure::Case::badMagic);
    }
    const std::uint16_t v = getU16(&b[4]);
    if (v != version) {
        throw Failure(Failure::Case::badVersion, v);
    }
    Hello hello;
    if (b[6] == 1) {
        hello.codec = Codec::h264;
    } else if (b[6] == 2) {
        hello.codec = Codec::hevc;
    } else {
        throw Failure(Failure::Case::badCodec, b[6]);
    }
    hello.width = getU32(&b[8]);
    hello.height = getU32(&b[12]);
    hello.rotation = getU16(&b[16]);
    hello.maxFPS = getU16(&b[18]);
    return hello;
}

PacketHeader parsePacketHeader(std::span<const std::uint8_t> b) {
    if (b.size() < packetHeaderSize) {
        throw Failure(Failure::Case::truncated);
    }
    PacketHeader h;
    h.size = getU32(&b[16]);
    if (h.size > maxPacketSize) {
        throw Failure(Failure::Case::oversized, h.size);
    }
    h.ptsMicros = getU64(&b[0]);
    if (static_cast<std::int64_t>(h.ptsMicros) < 0) {
        throw Failure(Failure::Case::badTimestamp);
    }
    h.sentNanos = getU64(&b[8]);
    h.sequence = getU32(&b[20]);
    h.flags = b[24];
    return h;
}

void appendHello(Bytes& out, const Hello& hello) {
    out.insert(out.end(), helloMagic, helloMagic + 4);
    putU16(out, version);
    out.push_back(static_cast<std::uint8_t>(hello.codec));
    out.push_back(0);
    putU32(out, hello.width);
    putU32(out, hello.height);
    putU16(out, hello.rotation);
    putU16(out, hello.maxFPS);
    putU32(out, 0);
}

void appendPacketHeader(Bytes& out, const PacketHeader& h) {
    putU64(out, h.ptsMicros);
    putU64(out, h.sentNanos);
    putU32(out, h.size);
    putU32(out, h.sequence);
    out.push_back(h.flags);
    out.insert(out.end(), 3, 0);
}

bool validUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = sequenceLength(bytes.data() + i, bytes.size() - i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

} // namespace obrisk::AgentWire
