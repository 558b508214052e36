/*
 * Moves a profile's bytes between memory and a file without parsing them, turning unusable paths
 * into exceptions.
 */
#include "App/Panels/Tune/Services/SimulatorProfileDocument.h"

#include "Runtime/Paths.h"

#include <stdexcept>
#include <system_error>

namespace obrisk {

SimulatorProfileDocument SimulatorProfileDocument::read(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error) {
        throw std::system_error(error, "Could not read " + file.string());
    }
    // Anything but a regular file skips the read and shares the format error below with a read
    // that yields nothing.
    std::optional<std::string> bytes =
        std::filesystem::is_regular_file(status) ? readWholeFile(file) : std::nullopt;
    if (!bytes) {
        throw std::runtime_error(
            "The file \u201c" + file.filename().string() +
            "\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.");
    }
    return SimulatorProfileDocument{std::move(*bytes)};
}

void SimulatorProfileDocument::write(const std::filesystem::path& file) const {
    // Mode 0644 lets the owner write and everyone else only read.
    writeFileAtomically(file, data, 0644);
}

} // namespace obrisk
