#pragma once

// A simulator service profile as a document: the bytes the simulator services exported, written to
// the file the person names, or the bytes of a file as they are. It never reads them: the profile's
// form belongs to the simulator services, which also import it (from the file itself, not from here).
//
//   SimulatorProfileDocument document{co_await services.exportProfile(selection)};
//   document.write(chosen);                       // the bytes, unchanged
//
// Throws std::system_error for what the file system refuses, std::runtime_error for the corrupt-file
// error. Light header.

#include <filesystem>
#include <string>
#include <string_view>

namespace obrisk {

struct SimulatorProfileDocument {
    // The one kind of file it reads and writes.
    static constexpr std::string_view contentType = "application/json";
    static constexpr std::string_view fileExtension = "json";
    static constexpr std::string_view defaultName = "simulator-profile";

    std::string data;

    // The file's contents; a path without regular contents (a folder, a device) fails with the
    // corrupt-file error.
    static SimulatorProfileDocument read(const std::filesystem::path& file);
    // Replaces the file whole, so a failed write leaves what was there.
    void write(const std::filesystem::path& file) const;

    bool operator==(const SimulatorProfileDocument&) const = default;
};

} // namespace obrisk
