// The Codex registration: one table in Codex's TOML configuration, edited line by line so that
// everything else in the file (comments, layout, other servers) stays as the person wrote it.

#include "CLI/Installer.h"
#include "Runtime/Text.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Paths.h"

#include <sys/stat.h>

#include <cstdio>

namespace obrisk {

namespace fs = std::filesystem;

// Just enough TOML to find table headers and single-line string values the way Codex reads them.
namespace codextoml {

using Path = std::vector<std::string>;

void skipBlanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
}

// Only blanks, a comment or a carriage return may follow a header or a value.
bool onlyTrailer(std::string_view text, std::size_t at) {
    skipBlanks(text, at);
    return at == text.size() || text[at] == '#' || text::trim(text.substr(at), " \t\r").empty();
}

void appendUTF8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out += char(scalar);
    } else if (scalar < 0x800) {
        out += char(0xC0 | (scalar >> 6));
        out += char(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += char(0xE0 | (scalar >> 12));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    } else {
        out += char(0xF0 | (scalar >> 18));
        out += char(0x80 | ((scalar >> 12) & 0x3F));
        out += char(0x80 | ((scalar >> 6) & 0x3F));
        out += char(0x80 | (scalar & 0x3F));
    }
}

// A basic string starting at the opening quote; `at` ends after the closing one.
std::optional<std::string> basicString(std::string_view text, std::size_t& at) {
    std::string value;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++at == text.size()) {
            return std::nullopt;
        }
        switch (text[at]) {
        case 'b':
            value += '\b';
            break;
        case 't':
            value += '\t';
            break;
        case 'n':
            value += '\n';
            break;
        case 'f':
            value += '\f';
            break;
        case 'r':
            value += '\r';
            break;
        case 'e':
            value += '\x1B';
            break;
        case '"':
            value += '"';
            break;
        case '\\':
            value += '\\';
            break;
        case 'u':
        case 'U': {
            const std::size_t digits = text[at] == 'u' ? 4 : 8;
            if (at + digits >= text.size()) {
                return std::nullopt;
            }
            std::uint32_t scalar = 0;
            for (std::size_t k = 1; k <= digits; ++k) {
                const char h = text[at + k];
                const int nibble = h >= '0' && h <= '9'   ? h - '0'
                                   : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                   : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                          : -1;
                if (nibble < 0) {
                    return std::nullopt;
                }
                scalar = scalar * 16 + std::uint32_t(nibble);
            }
            if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                return std::nullopt;
            }
            appendUTF8(value, scalar);
            at += digits;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> literalString(std::string_view text, std::size_t& at) {
    const std::size_t close = text.find('\'', at + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string value(text.substr(at + 1, close - at - 1));
    at = close + 1;
    return value;
}

bool isBareKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A dotted key: bare or quoted parts with blanks around the dots.
std::optional<Path> dottedKey(std::string_view text, std::size_t& at) {
    Path path;
    for (;;) {
        skipBlanks(text, at);
        if (at == text.size()) {
            return std::nullopt;
        }
        std::optional<std::string> part;
        if (text[at] == '"') {
            part = basicString(text, at);
        } else if (text[at] == '\'') {
            part = literalString(text, at);
        } else {
            const std::size_t start = at;
            while (at < text.size() && isBareKeyCharacter(text[at])) {
                ++at;
            }
            if (at > start) {
                part = std::string(text.substr(start, at - start));
            }
        }
        if (!part) {
            return std::nullopt;
        }
        path.push_back(std::move(*part));
        skipBlanks(text, at);
        if (at == text.size() || text[at] != '.') {
            return path;
        }
        ++at;
    }
}

struct Header {
    Path path;
    bool isArray = false; // [[array.of.tables]]
};

// The table a header line opens; nothing for a line that is not a header (comments included).
std::optional<Header> header(std::string_view line) {
    std::size_t at = 0;
    skipBlanks(line, at);
    if (at == line.size() || line[at] != '[') {
        return std::nullopt;
    }
    Header result;
    result.isArray = line.substr(at, 2) == "[[";
    at += result.isArray ? 2 : 1;
    auto path = dottedKey(line, at);
    if (!path) {
        return std::nullopt;
    }
    const std::string_view close = result.isArray ? "]]" : "]";
    if (line.substr(at, close.size()) != close || !onlyTrailer(line, at + close.size())) {
        return std::nullopt;
    }
    result.path = std::move(*path);
    return result;
}

// `key = "string"` on one line: the key and the string; nothing for other lines and values.
std::optional<std::pair<Path, std::string>> stringEntry(std::string_view line) {
    std::size_t at = 0;
    auto key = dottedKey(line, at);
    if (!key || at == line.size() || line[at] != '=') {
        return std::nullopt;
    }
    ++at;
    skipBlanks(line, at);
    std::optional<std::string> value;
    if (line.substr(at, 3) == "\"\"\"" || line.substr(at, 3) == "'''") {
        return std::nullopt; // multi-line strings are never ours
    }
    if (at < line.size() && line[at] == '"') {
        value = basicString(line, at);
    } else if (at < line.size() && line[at] == '\'') {
        value = literalString(line, at);
    }
    if (!value || !onlyTrailer(line, at)) {
        return std::nullopt;
    }
    return std::pair(std::move(*key), std::move(*value));
}

// A TOML basic string holding exactly `text`: quotes, backslashes and every control character
// escaped, so no path can end the string early or break the line.
std::string basicStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        result.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return result;
        }
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i ? "\n" : "") + lines[i];
    }
    return text;
}

const Path legacyTable{"mcp_servers", "obrisk-devices"};
const Path ownTable{"mcp_servers", "obrisk"};

bool startsWithPath(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace codextoml

std::optional<std::string> Installer::removingLegacyCodexTable(std::string_view text) {
    using namespace codextoml;
    std::vector<std::string> kept;
    std::vector<std::string> block;
    std::optional<std::string> command;
    bool open = false;
    bool dropped = false;
    auto close = [&] {
        if (command && isLegacyCommand(command, {})) {
            dropped = true;
        } else {
            kept.insert(kept.end(), block.begin(), block.end());
        }
        block.clear();
        command.reset();
        open = false;
    };
    for (std::string& line : lines(text)) {
        const auto opened = header(line);
        if (opened && !opened->isArray && opened->path == legacyTable) {
            if (open) {
                close();
            }
            open = true;
            block.push_back(std::move(line));
            continue;
        }
        if (!open) {
            kept.push_back(std::move(line));
            continue;
        }
        if (opened) {
            // Sub-tables of the older server (its environment and the like) go with it.
            if (opened->path.size() > legacyTable.size() && startsWithPath(opened->path, legacyTable)) {
                block.push_back(std::move(line));
                continue;
            }
            close();
            kept.push_back(std::move(line));
            continue;
        }
        if (auto entry = stringEntry(line); entry && entry->first == Path{"command"}) {
            command = entry->second;
        }
        block.push_back(std::move(line));
    }
    if (open) {
        close();
    }
    if (!dropped) {
        return std::nullopt;
    }
    return joined(kept);
}

namespace {

// The file a path names once its links are followed (a chain of them, relative ones read from their
// own folder); the path itself when it is no link. A loop is refused.
fs::path linkedFile(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            return current;
        }
        const fs::path target = fs::read_symlink(current);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw InstallFailure("Codex: " + path.string() + " is a loop of symbolic links, so it was left alone.");
}

} // namespace

std::string Installer::registerCodex() const {
    using namespace codextoml;
    if (!find("codex")) {
        return "Codex: not found, skipped.";
    }
    const fs::path file = codexConfig();
    // A config linked from a dotfiles checkout is edited where it lives: replacing the link with a
    // file would leave the checkout stale and the person's links broken.
    const fs::path written = linkedFile(file);
    const std::string text = readWholeFile(written).value_or("");
    if (!isValidUtf8(text)) {
        throw InstallFailure("Codex: " + file.string() + " isn't UTF-8 text, so it was left alone.");
    }
    const std::optional<std::string> withoutLegacy = removingLegacyCodexTable(text);
    const bool legacy = withoutLegacy.has_value();
    std::vector<std::string> working = lines(withoutLegacy.value_or(text));
    const std::string commandLine = "command = " + basicStringLiteral(toolServer().string());

    // A table of ours is the person's to point where they like (their own wrapper, another build,
    // a server over HTTP): it counts as registered and is never rewritten.
    bool table = false;
    for (const std::string& line : working) {
        if (const auto opened = header(line); opened && !opened->isArray && opened->path == ownTable) {
            table = true;
            break;
        }
    }
    if (table && !legacy) {
        return "Codex: already registered in " + file.string();
    }
    if (isDryRun) {
        return (legacy ? "Codex: would replace obrisk-devices with obrisk in "
                       : "Codex: would add obrisk in ") +
               file.string();
    }

    std::string result = joined(working);
    if (!table) {
        if (!result.empty() && result.back() != '\n') {
            result += '\n';
        }
        result += "\n[mcp_servers.obrisk]\n" + commandLine + "\n";
    }

    mode_t mode = 0644;
    if (struct stat info; ::stat(file.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    fs::create_directories(written.parent_path());
    writeFileAtomically(written, result, mode);
    return "Codex: registered in " + file.string() + (legacy ? ", replaced obrisk-devices" : "");
}

} // namespace obrisk
