#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// Readers of two device shell outputs: a `stat -c '%F|%s|%n'` directory listing and the
// `cmd shortcut get-shortcuts` dump.
struct AndroidListing {
    struct Entry {
        std::string path;
        bool isDirectory = false;
        std::optional<std::int64_t> size;
        bool operator==(const Entry&) const = default;
    };

    struct Shortcut {
        std::string id;
        // "-a" action, "-d" data, "-n" component for `am start`; none when the intent gave none.
        std::optional<std::vector<std::string>> startArguments;
        bool operator==(const Shortcut&) const = default;
    };

    static std::vector<Entry> entries(std::string_view output, std::string_view folder);
    static std::vector<Shortcut> shortcuts(std::string_view output);
};

} // namespace obrisk
