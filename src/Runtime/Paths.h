#pragma once

// Where the system keeps its files, by the XDG rules, and private work folders.
//
//   const Paths& paths = Paths::process();
//   paths.applicationSupport();   // $XDG_DATA_HOME/Obrisk      (default ~/.local/share/Obrisk)
//   paths.settingsFile();         // $XDG_CONFIG_HOME/Obrisk/settings.json
//   paths.caches();               // $XDG_CACHE_HOME/Obrisk
//   paths.userFolder(UserFolder::pictures);   // from user-dirs.dirs, else ~/Pictures
//
//   PrivateFolder work("unpack");   // mkdtemp, mode 0700, removed with everything in it on scope exit
//   auto file = work.path() / "payload.zip";
//
// Tests build a Paths from their own variables instead of touching the process environment.
// Light header: standard library only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace obrisk {

enum class UserFolder { desktop, documents, downloads, pictures, movies };

class Paths {
public:
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;

    explicit Paths(Environment environment);

    // The process environment, read when first asked (the environment is never changed here).
    static const Paths& process();
    static Environment processEnvironment();

    std::filesystem::path home() const;
    std::filesystem::path dataHome() const;
    std::filesystem::path configHome() const;
    std::filesystem::path cacheHome() const;
    std::filesystem::path stateHome() const;
    std::optional<std::filesystem::path> runtimeDirectory() const;
    std::filesystem::path temporaryRoot() const;

    std::filesystem::path applicationSupport() const;
    // Where the system's crash reporter leaves crash reports: applicationSupport()/DiagnosticReports.
    std::filesystem::path crashReports() const;
    std::filesystem::path configFolder() const;
    std::filesystem::path settingsFile() const;
    std::filesystem::path caches() const;

    std::filesystem::path userFolder(UserFolder folder) const;

    std::optional<std::string> variable(std::string_view name) const;

private:
    // An XDG variable counts only when it holds an absolute path.
    std::filesystem::path xdg(std::string_view name, const std::filesystem::path& fallback) const;

    Environment environment_;
};

// Creates `folder` and missing parents; folders it creates get `mode`. Throws std::system_error.
void ensureFolder(const std::filesystem::path& folder, mode_t mode = 0700);

// A private folder made with mkdtemp (mode 0700) under `parent` (default: the temporary root);
// it and everything in it are removed when the object goes away.
class PrivateFolder {
public:
    explicit PrivateFolder(std::string_view prefix, const std::filesystem::path& parent = {});
    // One named `prefix` and a new random UUID in upper case ("obrisk-ipa-0B8F5C2E-..."), made
    // directly in `parent` (default: the temporary root) with mode 0700, never over anything that
    // is there. Throws std::system_error: a missing parent is not made.
    static PrivateFolder withUUID(std::string_view prefix, const std::filesystem::path& parent = {});
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Removes it now; returns false if something could not be removed.
    bool remove() noexcept;
    // Keeps it on disk; the caller owns it from now on.
    std::filesystem::path release() noexcept;

private:
    struct Made { };
    PrivateFolder(Made, std::filesystem::path path) noexcept : path_(std::move(path)) { }

    std::filesystem::path path_;
};

// Writes `bytes` to `file` so that readers see the old content or the new, never a part: a
// temporary file beside it, fsync, rename over, fsync of the folder. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

// The whole file; std::nullopt when it does not exist. Throws std::system_error on other errors.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

} // namespace obrisk
