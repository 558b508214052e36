/*
 * Builds and parses the byte formats of the bridge's pipes. The free functions make complete
 * messages or frames, while RouteHeaderReader, InputReader and FrameReader take chunks cut at any
 * point and keep unfinished bytes between calls. On standard input the route reader reports how
 * many bytes it used, so the rest of a chunk can go to InputReader. On standard output, frames
 * from FrameReader go through FrameEvent::parse, and EventGate then drops stale events. Once a
 * reader has failed it stays failed.
 */
#include "IPhoneBridgeWire.h"

#include <algorithm>
#include <charconv>

namespace obrisk::IPhoneBridgeWire {

using AgentWire::getU16;
using AgentWire::getU32;
using AgentWire::getU64;
using AgentWire::putU16;
using AgentWire::putU32;
using AgentWire::putU64;

namespace {

// The size test comes first because getU16 reads bytes 1 and 2. An 11-byte touch message must
// state 8, its size without the 3-byte header. The scoped writer and InputReader share this rule.
bool wrappedMessageValid(std::span<const std::uint8_t> message) {
    return message.size() >= AgentWire::frameHeaderSize && message.size() <= maxWrapped &&
           getU16(message.data() + 1) == message.size() - AgentWire::frameHeaderSize;
}

} // namespace

std::optional<Bytes> scoped(std::span<const std::uint8_t> message, std::uint64_t generation) {
    if (!wrappedMessageValid(message)) {
        return std::nullopt;
    }
    Bytes frame;
    frame.reserve(scopedPrefix + message.size());
    frame.push_back(scopedType);
    // The body is the 8-byte generation plus the whole message, header included. An 11-byte touch
    // gives a length of 19 and a frame of 22 bytes. The largest message, 8195 bytes, gives 8203,
    // which still fits 16 bits.
    putU16(frame, static_cast<std::uint16_t>(message.size() + 8));
    putU64(frame, generation);
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

std::optional<Bytes> button(HardwareButton which) {
    std::uint32_t code = 0;
    switch (which) {
    case HardwareButton::home:
        code = homeCode;
        break;
    case HardwareButton::lock:
        code = lockCode;
        break;
    case HardwareButton::volumeUp:
        code = volumeUpCode;
        break;
    case HardwareButton::volumeDown:
        code = volumeDownCode;
        break;
    case HardwareButton::sideButton:
        code = sideButtonCode;
        break;
    case HardwareButton::crownUp:
    case HardwareButton::crownDown:
    case HardwareButton::back:
    case HardwareButton::recents:
        return std::nullopt;
    }
    return AgentWire::key(AgentWire::KeyAction::down, code, 0);
}

Bytes keyboardUsage(std::uint32_t usage) {
    // Meta 1 marks the code as a keyboard usage. Usage 0x40 and the home button share a code, so
    // meta alone tells them apart.
    return AgentWire::key(AgentWire::KeyAction::down, usage, 1);
}

Bytes cancelAll() {
    return AgentWire::touch(AgentWire::TouchAction::cancel, 0, 0, 0);
}

// --- Route header -------------------------------------------------------------------------------

bool routeFieldValid(std::string_view field) {
    if (field.empty() || field.size() > maxRouteField) {
        return false;
    }
    const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
        // Compared as unsigned, since a signed char above 0x7F would be negative and count as a
        // control character. Those bytes pass here and are left to the UTF-8 check.
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
    return plain && AgentWire::validUtf8({reinterpret_cast<const std::uint8_t*>(field.data()), field.size()});
}

std::optional<Bytes> routeHeader(const RouteHeader& route) {
    if (!routeFieldValid(route.host) || !routeFieldValid(route.hostName) ||
        route.record.size() > maxRouteRecord) {
        return std::nullopt;
    }
    // The size stands in the line because the record is raw bytes and may hold line feeds itself.
    // Host "a", port 7000, host name "b" and a 3-byte record give "direct a 7000 b 3", a line feed
    // and the 3 bytes.
    const std::string line = "direct " + route.host + " " + std::to_string(route.port) + " " +
                             route.hostName + " " + std::to_string(route.record.size()) + "\n";
    Bytes out(line.begin(), line.end());
    out.insert(out.end(), route.record.begin(), route.record.end());
    return out;
}

namespace {

template <typename Number>
bool decimal(std::string_view text, Number& out) {
    // Refusing leading zeros leaves one spelling for each number, the one std::to_string writes. A
    // value too big for the target type, such as port 70000, fails in from_chars below.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

} // namespace

bool RouteHeaderReader::parseLine() {
    std::vector<std::string_view> fields;
    std::string_view rest = line_;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        // A trailing space counts as one more, empty field. Otherwise "direct a 1 b 5 " would pass
        // as five fields; this way it has six and is refused.
        if (space != std::string_view::npos && rest.empty()) {
            fields.emplace_back();
        }
    }
    if (fields.size() != 5 || fields[0] != "direct") {
        error_ = "The route header is not \"direct <host> <port> <host name> <record size>\".";
        return false;
    }
    if (!routeFieldValid(fields[1]) || !routeFieldValid(fields[3])) {
        error_ = "The route header's host or host name is not a single printable word.";
        return false;
    }
    // Parsed into locals so that route_ stays empty until the whole line has passed. feed takes a
    // non-empty host as the sign that the line was read, and routeFieldValid guarantees that an
    // accepted host isn't empty.
    std::uint16_t port = 0;
    std::size_t size = 0;
    if (!decimal(fields[2], port) || !decimal(fields[4], size) || size > maxRouteRecord) {
        error_ = "The route header's port or record size is out of range.";
        return false;
    }
    route_.host = std::string(fields[1]);
    route_.port = port;
    route_.hostName = std::string(fields[3]);
    recordSize_ = size;
    return true;
}

std::size_t RouteHeaderReader::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    // The line: "direct", three single words, a decimal size; never longer than its bounded fields.
    constexpr std::size_t maxLine = 7 + maxRouteField + 1 + 5 + 1 + maxRouteField + 1 + 7;
    // An empty host and a zero record size mean the line is still being read. After it has been
    // parsed the loop stops, so record bytes are never taken for text.
    while (state_ == State::incomplete && recordSize_ == 0 && route_.host.empty() && used < bytes.size()) {
        const char c = static_cast<char>(bytes[used++]);
        if (c != '\n') {
            line_.push_back(c);
            if (line_.size() > maxLine) {
                error_ = "The route header line is too long.";
                state_ = State::invalid;
            }
            continue;
        }
        if (!parseLine()) {
            state_ = State::invalid;
        } else if (recordSize_ == 0) {
            state_ = State::done;
        }
    }
    if (state_ == State::incomplete && !route_.host.empty()) {
        // Takes no more than the record still lacks, leaving later bytes to the caller. With a
        // 5-byte record and 2 bytes left in this chunk, it takes 2 now and 3 on the next call.
        const std::size_t take = std::min(recordSize_ - route_.record.size(), bytes.size() - used);
        route_.record.insert(route_.record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                             bytes.begin() + static_cast<std::ptrdiff_t>(used + take));
        used += take;
        if (route_.record.size() == recordSize_) {
            state_ = State::done;
        }
    }
    return used;
}

// --- Input messages -------------------------------------------------------------------------------

std::vector<Input> InputReader::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Input> out;
    if (failed_) {
        return out;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (pending_.size() - at >= AgentWire::frameHeaderSize) {
        // Stays valid for this pass because pending_ isn't changed inside the loop.
        const std::uint8_t* p = pending_.data() + at;
        const std::size_t length = getU16(p + 1);
        if (pending_.size() - at < AgentWire::frameHeaderSize + length) {
            break;
        }
        std::span<const std::uint8_t> body(p + AgentWire::frameHeaderSize, length);
        if (p[0] == scopedType) {
            // The length test must come first: subspan(8) is undefined on a shorter body.
            if (length < 8 || !wrappedMessageValid(body.subspan(8))) {
                failed_ = true;
                error_ = "A scoped input frame holds a malformed message.";
                // Messages cut before the bad frame are still returned, so the caller has to look
                // at failed() as well as the result.
                break;
            }
            out.push_back(ScopedInput{getU64(body.data()), Bytes(body.begin() + 8, body.end())});
        } else if (p[0] == static_cast<std::uint8_t>(AgentWire::Type::shutdown) && length == 0) {
            out.push_back(ShutdownInput{});
        } else {
            // A shutdown type that carries a body also lands here, since a shutdown must be empty.
            out.push_back(OtherInput{p[0], Bytes(body.begin(), body.end())});
        }
        at += AgentWire::frameHeaderSize + length;
    }
    // Erased once for all complete messages; a partial one moves to the front and waits for more
    // bytes.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

std::optional<TouchMessage> parseTouch(std::span<const std::uint8_t> message) {
    // The action is checked before it is cast to the enum. Bytes 9 and 10 belong to the required
    // size but aren't read.
    if (message.size() != 11 || message[0] != static_cast<std::uint8_t>(AgentWire::Type::touch) ||
        getU16(message.data() + 1) != 8 || message[3] > 3) {
        return std::nullopt;
    }
    return TouchMessage{static_cast<AgentWire::TouchAction>(message[3]), message[4],
                        getU16(message.data() + 5), getU16(message.data() + 7)};
}

std::optional<KeyMessage> parseKey(std::span<const std::uint8_t> message) {
    if (message.size() != 12 || message[0] != static_cast<std::uint8_t>(AgentWire::Type::key) ||
        getU16(message.data() + 1) != 9) {
        return std::nullopt;
    }
    // The action in byte 3 isn't looked at or reported.
    return KeyMessage{getU32(message.data() + 4), getU32(message.data() + 8)};
}

// --- Bridge frames ----------------------------------------------------------------------------------

void appendFrame(Bytes& out, std::uint8_t kind, std::span<const std::uint8_t> payload) {
    // The payload must not point into `out`, whose bytes may move as it grows. The size isn't
    // checked here, but FrameReader fails on more than maxPayload.
    out.push_back(kind);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes linkEvent(std::uint64_t generation, std::string_view link) {
    Bytes payload;
    // FrameEvent::parse expects the generation first and the name in all remaining bytes. For
    // "usb" the payload is 11 bytes and the frame 16.
    putU64(payload, generation);
    payload.insert(payload.end(), link.begin(), link.end());
    Bytes out;
    appendFrame(out, static_cast<std::uint8_t>(FrameKind::link), payload);
    return out;
}

Bytes reconnectingEvent(std::uint64_t generation) {
    Bytes payload;
    putU64(payload, generation);
    Bytes out;
    appendFrame(out, static_cast<std::uint8_t>(FrameKind::reconnecting), payload);
    return out;
}

std::vector<Frame> FrameReader::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Frame> out;
    while (!failed_ && !bytes.empty()) {
        if (!inPayload_) {
            // This frameHeaderSize is the bridge's 5 bytes, not the agent wire's. The header may
            // arrive in pieces, so only the bytes it lacks are taken.
            const std::size_t take = std::min(frameHeaderSize - header_.size(), bytes.size());
            header_.insert(header_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (header_.size() < frameHeaderSize) {
                break;
            }
            kind_ = header_[0];
            length_ = getU32(header_.data() + 1);
            header_.clear();
            // Checked before the reserve below, so a bad length never causes a huge allocation.
            if (length_ > maxPayload) {
                failed_ = true;
                break;
            }
            inPayload_ = true;
            payload_.reserve(length_);
        }
        // Reached in the same pass as the header, even with no bytes left. A frame with an empty
        // payload is therefore delivered at once instead of waiting for the next chunk.
        const std::size_t take = std::min<std::size_t>(length_ - payload_.size(), bytes.size());
        payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (payload_.size() == length_) {
            out.push_back(Frame{kind_, std::move(payload_)});
            // Makes the moved-from buffer empty for certain, as the next frame and pending() both
            // count on its size.
            payload_ = {};
            inPayload_ = false;
        }
    }
    return out;
}

std::optional<FrameEvent> FrameEvent::parse(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    if (payload.size() < 8) {
        return std::nullopt;
    }
    const std::uint64_t generation = getU64(payload.data());
    // Zero is what EventGate starts from, so no real event may carry it.
    if (generation == 0) {
        return std::nullopt;
    }
    if (kind == static_cast<std::uint8_t>(FrameKind::reconnecting)) {
        if (payload.size() != 8) {
            return std::nullopt;
        }
        return FrameEvent{Kind::reconnecting, generation, {}};
    }
    if (kind != static_cast<std::uint8_t>(FrameKind::link)) {
        return std::nullopt;
    }
    // Invalid UTF-8 would be replaced on decoding and never match a name, so the bytes are compared.
    std::string_view name(reinterpret_cast<const char*>(payload.data() + 8), payload.size() - 8);
    // The match is exact: "USB" or an empty name is refused.
    if (name != "usb" && name != "network") {
        return std::nullopt;
    }
    return FrameEvent{Kind::link, generation, std::string(name)};
}

bool EventGate::accept(const FrameEvent& event) {
    // Link and reconnecting events share one counter, and an equal generation is refused too. Of
    // 3, 5, 4, 5 the gate accepts the first two; gaps are allowed, and a refused event leaves the
    // counter alone.
    if (event.generation <= generation_) {
        return false;
    }
    generation_ = event.generation;
    return true;
}

} // namespace obrisk::IPhoneBridgeWire
