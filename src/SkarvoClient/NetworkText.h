#pragma once

// The cleaning of text that an app under test reports about its traffic. Such text is untrusted:
// it may hold control and invisible formatting characters, line or paragraph separators, and be
// of any length. Both functions drop every scalar of the general categories Cc, Cf, Zl and Zp and
// keep everything else as it is (no case change, no trimming, no placeholder).
//
//   std::string id = NetworkText::line(reported, 512);              // one line, at most 512 scalars
//   auto [body, truncated] = NetworkText::block(reported, 262144);  // tabs and line feeds stay
//
// Both are pure and look at no more of their input than the limit needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace obrisk::NetworkText {

// The text without the dropped categories, cut after `max` kept scalars. A malformed UTF-8
// sequence is read as U+FFFD.
std::string line(std::string_view text, std::size_t max);

struct Block {
    std::string text;
    // The input was longer than the limit and was cut; dropping characters never sets it.
    bool truncated = false;

    friend bool operator==(const Block&, const Block&) = default;
};

// The first `maxBytes` bytes of the text (a sequence cut at the limit becomes U+FFFD), then
// without the dropped categories, except that tab and line feed stay. Carriage returns go, so
// CR LF line ends become line feeds.
Block block(std::string_view text, std::size_t maxBytes);

} // namespace obrisk::NetworkText
