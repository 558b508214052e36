#include "DeviceManagement/EmulatorConsole.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <charconv>

namespace obrisk {

namespace {

// The byte length of the line break starting at `at`, 0 when none starts there.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
    unsigned char first = static_cast<unsigned char>(text[at]);
    if (first == '\n') {
        return 1;
    }
    if (first == '\r') {
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) {
        return 2; // next line
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3; // line and paragraph separators
    }
    return 0;
}

} // namespace

std::vector<std::string> consoleLines(std::string_view text) {
    std::vector<std::string> lines;
    auto keep = [&](std::string_view piece) {
        std::string_view trimmed = text::trimUnicode(piece, text::UnicodeSpace::whiteSpace);
        if (!trimmed.empty()) {
            lines.emplace_back(trimmed);
        }
    };
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (std::size_t length = lineBreakAt(text, at)) {
            keep(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    keep(text.substr(start));
    return lines;
}

bool namesAVD(std::string_view reply, std::string_view avd) {
    std::vector<std::string> lines = consoleLines(reply);
    return lines.size() >= 2 && lines[lines.size() - 2] == avd && lines.back() == "OK";
}

BootReadiness bootReadiness(std::string_view output) {
    std::vector<std::string_view> lines;
    for (std::string_view line : nonEmptyLines(output)) {
        // A line of blanks stays, as an empty line: the guest printed something after its services.
        lines.push_back(text::trimUnicode(line, text::UnicodeSpace::horizontal));
    }
    if (lines.empty() || lines.front() != "boot_completed=1") {
        return BootReadiness::booting;
    }
    if (lines.size() == 3 && lines[1] == "Service package: found" && lines[2] == "Service activity: found") {
        return BootReadiness::ready;
    }
    return BootReadiness::servicesPending;
}

std::optional<std::int32_t> emulatorProcessID(std::string_view serial, std::string_view listing,
                                              const std::function<bool(std::int32_t pid)>& onThisNetwork) {
    constexpr std::string_view prefix = "emulator-";
    if (!serial.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = serial.substr(prefix.size());
    long long port = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || port < 1) {
        return std::nullopt;
    }
    const std::string portText = std::to_string(port);
    std::optional<std::int32_t> found;
    int matches = 0;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t stop = listing.find('\n', start);
        std::string_view line =
            listing.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        start = stop == std::string_view::npos ? listing.size() : stop + 1;
        std::vector<std::string_view> words = text::words(line);
        if (words.size() < 4) {
            continue;
        }
        std::string_view number = words[0];
        if (number.starts_with('+')) {
            number.remove_prefix(1);
        }
        std::int32_t pid = 0;
        auto [pidEnd, pidError] = std::from_chars(number.data(), number.data() + number.size(), pid);
        if (number.empty() || pidError != std::errc() || pidEnd != number.data() + number.size()) {
            continue;
        }
        std::string_view executable = words[1];
        std::size_t slash = executable.rfind('/');
        std::string_view last = slash == std::string_view::npos ? executable : executable.substr(slash + 1);
        if (executable.find("qemu-system-") == std::string_view::npos && last != "emulator") {
            continue;
        }
        auto flag = std::find(words.begin() + 2, words.end(), std::string_view("-port"));
        // Judged last: the namespace is read only for the few processes on the port.
        if (flag != words.end() && flag + 1 != words.end() && *(flag + 1) == portText && onThisNetwork(pid)) {
            found = pid;
            ++matches;
        }
    }
    return matches == 1 ? found : std::nullopt;
}

} // namespace obrisk
