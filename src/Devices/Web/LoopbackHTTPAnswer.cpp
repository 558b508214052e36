/*
 * Decides from all the bytes received so far whether an HTTP answer is whole. Parsing keeps no
 * state and starts over from the first byte, so a caller appends to one buffer and asks again
 * while the answer is incomplete. The head is split into lines, the status and the body length are
 * taken from them, and only then is the body measured.
 */
#include "Devices/Web/LoopbackHTTPAnswer.h"

#include "Devices/Web/WebText.h"
#include "Runtime/Text.h"

#include <cctype>
#include <optional>
#include <vector>

namespace obrisk {

namespace loopbackHTTPDetail {
// A head without any line break comes back as a single piece, so the result is never empty and the
// caller may take its front unchecked.
std::vector<std::string_view> headLines(std::string_view head) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = head.find("\r\n", start);
        out.push_back(
            head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 2;
    }
}

bool isHeaderName(std::string_view name, std::string_view lowered) {
    if (name.size() != lowered.size()) {
        return false;
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        // The cast matters: std::tolower is undefined for a negative char. The second name is
        // compared as given, so it must already be lower case.
        if (std::tolower(static_cast<unsigned char>(name[at])) != lowered[at]) {
            return false;
        }
    }
    return true;
}
} // namespace loopbackHTTPDetail

LoopbackHTTPAnswer LoopbackHTTPAnswer::parse(std::string_view received, bool closed) {
    const auto malformed = LoopbackHTTPAnswer{State::malformed, 0, {}};
    const auto incomplete = LoopbackHTTPAnswer{State::incomplete, 0, {}};
    const auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return closed ? malformed : incomplete;
    }
    const auto lines = loopbackHTTPDetail::headLines(received.substr(0, headEnd));
    const auto statusLine = text::nonEmptyPieces(lines.front(), ' ');
    long long status = 0;
    if (statusLine.size() < 2 || !statusLine[0].starts_with("HTTP/") ||
        !webText::readInteger(statusLine[1], status)) {
        return malformed;
    }
    std::optional<long long> length;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto line = lines[index];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) {
            continue;
        }
        const auto name = text::trim(line.substr(0, colon), " \t");
        if (!loopbackHTTPDetail::isHeaderName(name, "content-length")) {
            continue;
        }
        long long value = 0;
        // When the header is repeated, the last one decides.
        length = webText::readInteger(text::trim(line.substr(colon + 1), " \t"), value) ? std::optional(value)
                                                                                        : std::nullopt;
    }
    const auto body = received.substr(headEnd + 4);
    if (length) {
        // Ruled out before the cast to unsigned below, where a negative length would turn into a
        // huge one.
        if (*length < 0) {
            return malformed;
        }
        if (body.size() < static_cast<unsigned long long>(*length)) {
            return closed ? malformed : incomplete;
        }
        // Bytes beyond the announced length are dropped: with a length of 5 and 7 body bytes
        // received, the first 5 are the body.
        return {State::complete, status, std::string(body.substr(0, static_cast<std::size_t>(*length)))};
    }
    if (!closed) {
        return incomplete;
    }
    return {State::complete, status, std::string(body)};
}

} // namespace obrisk
