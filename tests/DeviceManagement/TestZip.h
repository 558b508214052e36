#pragma once

// Writes small stored (uncompressed) zip archives with any entry names and Unix modes, so tests
// can build the hostile archives that ordinary tools refuse to make.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace obrisk {

struct ZipEntry {
    std::string name;
    std::string content;
    std::uint32_t mode = 0100644; // a regular file; 040755 a folder, 0120777 a symbolic link
};

inline std::uint32_t crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void writeStoredZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
    std::string local, central;
    auto put16 = [](std::string& out, std::uint32_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    auto put32 = [&](std::string& out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    for (const auto& entry : entries) {
        std::uint32_t offset = static_cast<std::uint32_t>(local.size());
        std::uint32_t crc = crc32Of(entry.content), size = static_cast<std::uint32_t>(entry.content.size());
        put32(local, 0x04034b50);
        put16(local, 10);
        put16(local, 0);
        put16(local, 0);
        put16(local, 0);
        put16(local, 0x21);
        put32(local, crc);
        put32(local, size);
        put32(local, size);
        put16(local, static_cast<std::uint32_t>(entry.name.size()));
        put16(local, 0);
        local += entry.name;
        local += entry.content;
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 30);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, entry.mode << 16);
        put32(central, offset);
        central += entry.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(local.size()));
    put16(end, 0);
    std::ofstream(file, std::ios::binary) << local << central << end;
}

} // namespace obrisk
