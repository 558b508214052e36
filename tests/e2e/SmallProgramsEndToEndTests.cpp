// The small programs (obrisk-devices, mcp, the accessibility worker) and the app as they ship: the shared
// libraries the loader maps at each of their starts, read from their dynamic sections.

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace obrisk::testing {
namespace {

std::string binary(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

// The DT_NEEDED entries of a 64-bit ELF file: the shared libraries the loader maps at its start.
std::vector<std::string> neededLibraries(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header) {
        ADD_FAILURE() << path << " is no ELF file";
        return {};
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof entry);
        return entry;
    };
    std::vector<std::string> needed;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr dynamic = section(index);
        if (dynamic.sh_type != SHT_DYNAMIC) {
            continue;
        }
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED) {
                needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return needed;
}

TEST(SmallProgramsEndToEnd, LoadNoneOfTheHeavyLibraries) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP()
        << "The sanitizers' records of every global keep all code alive; the optimized build checks this.";
#endif
#endif
    struct Case {
        std::string program;
        std::vector<std::string> heavy;
    };
    const std::vector<std::string> forClients = {"icu", "ssl",   "crypto", "plist", "xml2",
                                                 "fmt", "boost", "stdc++", "Qt"};
    const std::vector<Case> cases = {
        {"obrisk-devices", forClients},
        {"mcp", forClients},
        // The simulator accessibility worker reads property lists, and logs; nothing else of the app.
        {"sim-ax-worker",
         {"icu", "ssl", "crypto", "avcodec", "avformat", "swscale", "tesseract", "png", "jpeg", "xml2",
          "boost", "stdc++", "Qt"}},
        // The app maps FFmpeg and the text engine at their first use, not before it serves or shows.
        {"ObriskDevices", {"avcodec", "avformat", "avutil", "swscale", "tesseract", "lept"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> needed = neededLibraries(binary(c.program));
        EXPECT_FALSE(needed.empty()) << c.program;
        for (const std::string& library : needed) {
            for (const std::string& name : c.heavy) {
                EXPECT_EQ(library.find(name), std::string::npos) << c.program << " loads " << library;
            }
        }
    }
    // The full program does load them, so the check above sees what it looks for.
    const std::vector<std::string> full = neededLibraries(binary("obrisk-devices-full"));
    EXPECT_TRUE(
        std::any_of(full.begin(), full.end(), [](const std::string& l) { return l.starts_with("libicu"); }));
}

} // namespace
} // namespace obrisk::testing
