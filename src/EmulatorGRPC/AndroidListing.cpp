/*
 * Reads two kinds of shell output leniently: listing lines and shortcut entries that lack a needed
 * field are skipped, and the rest are returned in their original order. Both readers cut string
 * views out of the output and copy the parts they return, so the results do not depend on the
 * caller's buffer.
 */
#include "EmulatorGRPC/AndroidListing.h"

#include "EmulatorGRPC/TextScan.h"

namespace obrisk {

namespace {

// The text after the first occurrence of key up to the first stop character (or the end).
std::optional<std::string_view> valueAfter(std::string_view key, std::string_view text,
                                           std::string_view stops) {
    auto at = text.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    auto rest = text.substr(at + key.size());
    // Without a stop character the search gives npos and the rest of the text is taken. A key with
    // nothing after it gives an empty value, not none.
    return rest.substr(0, rest.find_first_of(stops));
}

} // namespace

std::vector<AndroidListing::Entry> AndroidListing::entries(std::string_view output, std::string_view folder) {
    std::string prefix;
    if (!folder.empty()) {
        // "/sdcard" and "/sdcard/" both give "/sdcard/"; an empty folder leaves the names bare.
        prefix = folder;
        if (!folder.ends_with('/')) {
            prefix.push_back('/');
        }
    }
    std::vector<Entry> result;
    for (auto line : textscan::splitLines(output)) {
        auto firstBar = line.find('|');
        if (firstBar == std::string_view::npos) {
            continue;
        }
        // Only the first two bars split the line, so a name may contain bars: "regular
        // file|12|a|b.txt" gives the name "a|b.txt".
        auto secondBar = line.find('|', firstBar + 1);
        if (secondBar == std::string_view::npos) {
            continue;
        }
        auto type = line.substr(0, firstBar);
        auto size = line.substr(firstBar + 1, secondBar - firstBar - 1);
        auto name = line.substr(secondBar + 1);
        // A shell passes on a pattern that matches nothing as it stands, so "*" and ".*" are
        // dropped along with the two dot entries.
        if (name.empty() || name == "." || name == ".." || name == "*" || name == ".*") {
            continue;
        }
        Entry entry;
        entry.path = prefix + std::string(name);
        entry.isDirectory = type.find("directory") != std::string_view::npos;
        if (!entry.isDirectory) {
            entry.size = textscan::parseDecimal(size);
        }
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<AndroidListing::Shortcut> AndroidListing::shortcuts(std::string_view output) {
    constexpr std::string_view marker = "ShortcutInfo {";
    std::vector<Shortcut> result;
    auto at = output.find(marker);
    while (at != std::string_view::npos) {
        auto start = at + marker.size();
        auto nextAt = output.find(marker, start);
        // Ends at the next marker, so a field missing here is not taken from the following
        // shortcut.
        auto piece =
            output.substr(start, nextAt == std::string_view::npos ? std::string_view::npos : nextAt - start);
        // Moved on before the `continue` below, which would otherwise repeat the same entry for
        // ever.
        at = nextAt;
        auto id = valueAfter("id=", piece, ",\n ");
        if (!id) {
            continue;
        }
        Shortcut shortcut;
        shortcut.id = std::string(*id);
        std::vector<std::string> arguments;
        if (auto intent = piece.find("Intent {"); intent != std::string_view::npos) {
            // Skips the 8 characters of "Intent {" but keeps the space after it, which the first
            // key needs. " act=VIEW cmp=a/.B }" gives "-a", "VIEW", "-n", "a/.B".
            auto rest = piece.substr(intent + 8);
            for (auto [key, flag] :
                 {std::pair{" act=", "-a"}, std::pair{" dat=", "-d"}, std::pair{" cmp=", "-n"}}) {
                if (auto value = valueAfter(key, rest, " }")) {
                    arguments.emplace_back(flag);
                    arguments.emplace_back(*value);
                }
            }
        }
        // An intent with none of the three keys leaves the arguments unset rather than an empty
        // list.
        if (!arguments.empty()) {
            shortcut.startArguments = std::move(arguments);
        }
        result.push_back(std::move(shortcut));
    }
    return result;
}

} // namespace obrisk
