#include "App/Status/NettopParser.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>

namespace obrisk {

namespace {

constexpr std::string_view nettopHeader = ",bytes_in";

bool nettopDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits only after an optional sign (a minus only where the type has one); no spaces, no
// overflow.
template <class Integer>
std::optional<Integer> nettopDecimal(std::string_view text) {
    const bool negative = std::is_signed_v<Integer> && !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) {
        text.remove_prefix(1);
    }
    if (text.empty() || !nettopDigit(text.front())) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if constexpr (std::is_signed_v<Integer>) {
        const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
        if (magnitude > largest + (negative ? 1 : 0)) {
            return std::nullopt;
        }
        const auto value = static_cast<std::int64_t>(magnitude);
        return static_cast<Integer>(negative ? -value : value);
    } else {
        return static_cast<Integer>(magnitude);
    }
}

} // namespace

std::optional<std::pair<std::int32_t, NetworkBytes>> NettopParser::row(std::string_view line) {
    if (!line.empty() && line.back() == ',') {
        line.remove_suffix(1);
    }
    const std::size_t outComma = line.rfind(',');
    if (outComma == std::string_view::npos || outComma == 0) {
        return std::nullopt;
    }
    const std::size_t inComma = line.rfind(',', outComma - 1);
    if (inComma == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> bytesOut = nettopDecimal<std::uint64_t>(line.substr(outComma + 1));
    std::optional<std::uint64_t> bytesIn =
        nettopDecimal<std::uint64_t>(line.substr(inComma + 1, outComma - inComma - 1));
    if (!bytesIn || !bytesOut) {
        return std::nullopt;
    }
    // The label is the process name and its pid; a name may itself hold commas and full stops.
    const std::string_view label = line.substr(0, inComma);
    const std::size_t stop = label.rfind('.');
    if (stop == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::int32_t> id = nettopDecimal<std::int32_t>(label.substr(stop + 1));
    if (!id) {
        return std::nullopt;
    }
    return std::pair{*id, NetworkBytes{*bytesIn, *bytesOut}};
}

NetworkBytes NettopParser::total(const NetworkBlock& block, const std::set<std::int32_t>& pids) {
    NetworkBytes sum;
    for (std::int32_t id : pids) {
        if (auto found = block.find(id); found != block.end()) {
            sum.bytesIn += found->second.bytesIn;
            sum.bytesOut += found->second.bytesOut;
        }
    }
    return sum;
}

void NettopParser::keep(std::string_view text) {
    if (discarding_) {
        return;
    }
    for (char c : text) {
        if (c != '\r') {
            pending_.push_back(c);
        }
    }
    if (pending_.size() > longestLine) {
        pending_.clear();
        discarding_ = true;
    }
}

std::vector<NetworkBlock> NettopParser::feed(std::string_view piece) {
    std::vector<NetworkBlock> done;
    while (!piece.empty()) {
        const std::size_t newline = piece.find('\n');
        if (newline == std::string_view::npos) {
            keep(piece);
            break;
        }
        const std::string_view head = piece.substr(0, newline);
        piece.remove_prefix(newline + 1);
        if (pending_.empty() && !discarding_) {
            // Most lines arrive whole, ending in a terminal's carriage return at the most: read
            // them in place.
            std::string_view whole = head;
            if (!whole.empty() && whole.back() == '\r') {
                whole.remove_suffix(1);
            }
            if (whole.find('\r') == std::string_view::npos) {
                if (whole.size() <= longestLine) {
                    line(whole, done);
                }
                continue;
            }
        }
        keep(head);
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        scratch_.swap(pending_);
        pending_.clear();
        line(scratch_, done);
    }
    return done;
}

void NettopParser::line(std::string_view text, std::vector<NetworkBlock>& done) {
    if (text.substr(0, nettopHeader.size()) == nettopHeader) {
        if (started_) {
            if (skippedFirst_) {
                const std::size_t size = rows_.size();
                done.push_back(std::move(rows_));
                rows_ = NetworkBlock();
                rows_.reserve(size);
            }
            skippedFirst_ = true;
        }
        started_ = true;
        rows_.clear();
        return;
    }
    if (!started_) {
        return;
    }
    if (auto read = row(text)) {
        rows_[read->first] = read->second;
    }
}

} // namespace obrisk
