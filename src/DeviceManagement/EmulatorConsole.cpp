#include "DeviceManagement/EmulatorConsole.h"

#include "Runtime/Text.h"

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
    std::vector<std::string> lines = consoleLines(output);
    if (lines.empty() || lines.front() != "boot_completed=1") {
        return BootReadiness::notBooted;
    }
    if (lines.size() == 3 && lines[1] == "Service package: found" && lines[2] == "Service activity: found") {
        return BootReadiness::ready;
    }
    return BootReadiness::servicesMissing;
}

} // namespace obrisk
