#include "Runtime/PlatformWords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

TEST(PlatformWords, AShortcutReadsAsTheDesktopNamesItsKeys) {
    using PlatformWords::Modifiers;
    EXPECT_EQ(PlatformWords::shortcut({.ctrl = true, .shift = true}, "H"), "Ctrl+Shift+H");
    EXPECT_EQ(PlatformWords::shortcut({.ctrl = true, .alt = true}, "1"), "Ctrl+Alt+1");
    EXPECT_EQ(PlatformWords::shortcut({.ctrl = true, .alt = true, .shift = true, .super = true}, "P"),
              "Ctrl+Alt+Shift+Super+P");
    EXPECT_EQ(PlatformWords::shortcut({}, "F11"), "F11");
}

// The string literals of one source file, with the pieces the compiler joins (adjacent literals)
// joined, and comments, character literals and include lines skipped.
std::vector<std::string> literals(const std::string& source) {
    std::vector<std::string> found;
    std::string joined;
    bool open = false; // a literal was read and only blanks followed since
    auto flush = [&] {
        if (open) {
            found.push_back(joined);
        }
        joined.clear();
        open = false;
    };
    for (std::size_t at = 0; at < source.size();) {
        char c = source[at];
        if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at);
            at = at == std::string::npos ? source.size() : at;
            continue;
        }
        if (source.compare(at, 2, "/*") == 0) {
            at = source.find("*/", at + 2);
            at = at == std::string::npos ? source.size() : at + 2;
            continue;
        }
        if (c == '#' && source.compare(at, 8, "#include") == 0) {
            at = source.find('\n', at);
            at = at == std::string::npos ? source.size() : at;
            continue;
        }
        if (c == '\'') {
            // A character literal, or a digit separator (1'000).
            if (at > 0 && std::isalnum(static_cast<unsigned char>(source[at - 1])) != 0) {
                ++at;
                continue;
            }
            for (++at; at < source.size() && source[at] != '\''; ++at) {
                at += source[at] == '\\' ? 1 : 0;
            }
            ++at;
            flush();
            continue;
        }
        if (c == 'R' && source.compare(at, 2, "R\"") == 0) {
            std::size_t paren = source.find('(', at);
            std::string close = ")" + source.substr(at + 2, paren - at - 2) + "\"";
            std::size_t end = source.find(close, paren);
            joined += source.substr(paren + 1, end - paren - 1);
            open = true;
            at = end + close.size();
            continue;
        }
        if (c == '"') {
            for (++at; at < source.size() && source[at] != '"'; ++at) {
                if (source[at] == '\\' && at + 1 < source.size()) {
                    joined += source[at + 1] == 'n' ? '\n' : source[at + 1];
                    ++at;
                    continue;
                }
                joined += source[at];
            }
            ++at;
            open = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            flush();
        }
        ++at;
    }
    flush();
    return found;
}

// The app runs on Linux: no text it shows or writes may name a Mac, macOS, its Keychain or its key
// glyphs, since the person has none of them. The texts that really speak of an Apple device or of
// the simulator runtime are listed here, each with its reason.
TEST(PlatformWords, NoShippedTextNamesAMachineThePersonDoesNotHave) {
    const std::regex foreign(R"((^|[^A-Za-z])(Mac|Macs|macOS|MacOS|Keychain|keychain|Finder)([^A-Za-z]|$))");
    const auto names = [&](const std::string& literal) {
        for (std::string_view glyph : {"⌘", "⌥", "⌃"}) {
            if (literal.find(glyph) != std::string::npos) {
                return true;
            }
        }
        const bool likely = literal.find("ac") != std::string::npos ||
                            literal.find("eychain") != std::string::npos ||
                            literal.find("Finder") != std::string::npos;
        return likely && std::regex_search(literal, foreign);
    };
    const std::set<std::string> allowed{
        // A key of the feedback report's wire format, which its receiver reads; the person reads the
        // sheet's own list of what is sent.
        "macOS",
    };
    std::vector<std::string> faults;
    const fs::path root = fs::path(OBRISK_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& literal : literals(text.str())) {
            if (names(literal) && !allowed.contains(literal)) {
                faults.push_back(fs::relative(entry.path(), root).string() + ": \"" + literal + "\"");
            }
        }
    }
    std::string listed;
    for (const std::string& fault : faults) {
        listed += fault + "\n";
    }
    EXPECT_TRUE(faults.empty()) << listed;
}

} // namespace
} // namespace obrisk
