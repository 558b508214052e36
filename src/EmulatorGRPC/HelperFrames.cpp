/*
 * Builds requests for a byte pipe and cuts replies out of a buffer that the caller fills as bytes
 * arrive. Both directions share a nine-byte header: payload length, id, then one byte of op or
 * status. The ready line has to be taken off the buffer before replies are read, since its text
 * would otherwise be parsed as a header. Reply bodies then go to the display or app-list reader;
 * the header and display numbers are little-endian, the app count big-endian.
 */
#include "EmulatorGRPC/HelperFrames.h"

#include "EmulatorGRPC/ByteCursor.h"

#include <algorithm>

namespace obrisk {

namespace {

void appendLittleEndian(WireBytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

WireBytes HelperFrames::request(std::uint32_t id, std::uint8_t op, std::span<const std::uint8_t> payload) {
    WireBytes frame;
    frame.reserve(headerSize + payload.size());
    // Three payload bytes with id 7 and op 2 give 03 00 00 00, 07 00 00 00, 02 and then the
    // payload: twelve bytes in all.
    appendLittleEndian(frame, static_cast<std::uint32_t>(payload.size()));
    appendLittleEndian(frame, id);
    frame.push_back(op);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

WireBytes HelperFrames::request(std::uint32_t id, std::uint8_t op, std::string_view payload) {
    return request(id, op, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

std::optional<bool> HelperFrames::takeReady(WireBytes& buffer) {
    // The search covers the whole buffer, so output ahead of the line does no harm, and a line
    // that has arrived only in part is found by a later call.
    auto found = std::search(buffer.begin(), buffer.end(), readyLine.begin(), readyLine.end(),
                             [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (found == buffer.end()) {
        return std::nullopt;
    }
    buffer.erase(buffer.begin(), found + static_cast<std::ptrdiff_t>(readyLine.size()));
    return true;
}

std::optional<std::vector<HelperFrames::Reply>> HelperFrames::take(WireBytes& buffer) {
    std::vector<Reply> replies;
    std::size_t position = 0;
    while (buffer.size() - position >= headerSize) {
        ByteCursor header(std::span<const std::uint8_t>(buffer).subspan(position, headerSize));
        std::size_t length = *header.u32le();
        // Tested before the wait for the body, so an oversized announcement fails at once instead
        // of letting the buffer grow towards it.
        if (length > maxReply) {
            return std::nullopt;
        }
        // An incomplete reply stays for the next call. With 20 bytes buffered and a length of 5,
        // the first 14 are consumed and the loop stops at the 6 left, too few for a header.
        if (buffer.size() - position < headerSize + length) {
            break;
        }
        Reply reply;
        reply.id = *header.u32le();
        reply.status = *header.u8();
        auto body = buffer.begin() + static_cast<std::ptrdiff_t>(position + headerSize);
        reply.body.assign(body, body + static_cast<std::ptrdiff_t>(length));
        replies.push_back(std::move(reply));
        position += headerSize + length;
    }
    // Erasing once, after the loop, is what leaves the buffer untouched on the early return above.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(position));
    return replies;
}

std::optional<HelperFrames::Display> HelperFrames::display(std::span<const std::uint8_t> body) {
    if (body.size() != 12) {
        return std::nullopt;
    }
    ByteCursor cursor(body);
    // Braced initialisers run left to right, so the three reads land in width, height and degrees
    // in that order.
    return Display{*cursor.u32le(), *cursor.u32le(), *cursor.u32le()};
}

std::optional<std::vector<HelperFrames::App>> HelperFrames::apps(std::span<const std::uint8_t> body) {
    ByteCursor cursor(body);
    auto count = cursor.u32be();
    // The count is bounded by the body before anything is reserved or read.
    if (!count || *count > body.size()) {
        return std::nullopt;
    }
    std::vector<App> apps;
    apps.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto id = cursor.text16be();
        auto name = cursor.text16be();
        auto version = cursor.text16be();
        auto system = cursor.u8();
        // One unreadable entry rejects the whole list; no partial list is returned.
        if (!id || !name || !version || !system) {
            return std::nullopt;
        }
        App app;
        app.id = std::move(*id);
        if (!name->empty()) {
            app.name = std::move(*name);
        }
        if (!version->empty()) {
            app.version = std::move(*version);
        }
        app.isSystem = *system != 0;
        apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace obrisk
