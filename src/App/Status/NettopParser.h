#pragma once

// Reads the per-process byte log of the network helper: a header line before every sample
// (",bytes_in,bytes_out,") and one line per process ("name.pid,bytes_in,bytes_out,"), each count
// what that process received and sent since the sample before.
//
//   NettopParser parser;
//   for (NetworkBlock& block : parser.feed(bytesJustRead)) { ... }   // the samples completed now
//   NetworkBytes device = NettopParser::total(block, {4242, 4243});
//
// The first sample (counted from nothing, not from a sample before) is never delivered, and each
// sample is delivered when the header of the next one arrives. Memory stays bounded whatever the
// helper writes: a line longer than `longestLine` is dropped whole, and only the unfinished line
// and the sample being collected are kept. One parser per stream; not thread-safe. Light header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace obrisk {

struct NetworkBytes {
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    bool operator==(const NetworkBytes&) const = default;
};

// One sample: what each process received and sent during one interval, by pid.
using NetworkBlock = std::unordered_map<std::int32_t, NetworkBytes>;

class NettopParser {
public:
    // A real line is a process name, a pid and two counts; anything much longer is not one.
    static constexpr std::size_t longestLine = 4096;

    // The samples completed by this piece of output, oldest first. Carriage returns are ignored
    // (a terminal ends lines with them), and a line may arrive split over several pieces.
    std::vector<NetworkBlock> feed(std::string_view piece);

    // One process line: its pid and counts, or nothing when it is not one.
    static std::optional<std::pair<std::int32_t, NetworkBytes>> row(std::string_view line);

    // The sums over the processes of `pids` that the sample has; (0, 0) for none.
    static NetworkBytes total(const NetworkBlock& block, const std::set<std::int32_t>& pids);

private:
    void line(std::string_view text, std::vector<NetworkBlock>& done);
    // Adds text without a newline to the unfinished line, giving it up once it grows too long.
    void keep(std::string_view text);

    std::string pending_; // the unfinished line, carriage returns removed
    std::string scratch_; // a complete line with its carriage returns removed
    NetworkBlock rows_;
    bool started_ = false; // a header has been seen
    bool skippedFirst_ = false; // the first sample has been dropped
    bool discarding_ = false; // the unfinished line was too long: drop up to its newline
};

} // namespace obrisk
