// The small programs (obrisk-devices, mcp, the accessibility worker) and the app as they ship: the shared
// libraries the loader maps at each of their starts, read from their dynamic sections, and whether a
// loader runs at all.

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

// What the loader does at the start of a 64-bit ELF program.
struct Loading {
    bool interpreter = false; // a loader (PT_INTERP) runs before the program
    std::vector<std::string> needed; // the shared libraries it maps (DT_NEEDED)
};

Loading loadingOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        ADD_FAILURE() << path << " is no ELF file";
        return {};
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    Loading loading;
    for (std::size_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr entry;
        std::memcpy(&entry, bytes.data() + header.e_phoff + index * header.e_phentsize, sizeof entry);
        loading.interpreter = loading.interpreter || entry.p_type == PT_INTERP;
    }
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof entry);
        return entry;
    };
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
                loading.needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return loading;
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
        // Linked whole: no loader runs and no library is mapped, the C library included.
        bool alone = false;
    };
    const std::vector<std::string> forClients = {"icu", "ssl",   "crypto", "plist", "xml2",
                                                 "fmt", "boost", "stdc++", "Qt"};
    const std::vector<Case> cases = {
        {"obrisk-devices", forClients, true},
        {"mcp", forClients, true},
        // The simulator accessibility worker reads property lists, and logs; nothing else of the app.
        {"sim-ax-worker",
         {"icu", "ssl", "crypto", "avcodec", "avformat", "swscale", "tesseract", "png", "jpeg", "xml2",
          "boost", "stdc++", "Qt"}},
        // The app maps FFmpeg and the text engine at their first use, not before it serves or shows.
        {"ObriskDevices", {"avcodec", "avformat", "avutil", "swscale", "tesseract", "lept"}},
    };
    for (const Case& c : cases) {
        const Loading loading = loadingOf(binary(c.program));
        EXPECT_EQ(loading.interpreter, !c.alone) << c.program;
        EXPECT_EQ(loading.needed.empty(), c.alone) << c.program;
        for (const std::string& library : loading.needed) {
            for (const std::string& name : c.heavy) {
                EXPECT_EQ(library.find(name), std::string::npos) << c.program << " loads " << library;
            }
        }
    }
    // The full program does load them, so the check above sees what it looks for.
    const std::vector<std::string> full = loadingOf(binary("obrisk-devices-full")).needed;
    EXPECT_TRUE(
        std::any_of(full.begin(), full.end(), [](const std::string& l) { return l.starts_with("libicu"); }));
}

} // namespace
} // namespace obrisk::testing
