#pragma once

// Puts the Android SDK's platform-tools package (the debug bridge) in place when it is missing.
// The vendor's SDK repository manifest is read over HTTPS from the vendor's host; it names the
// newest stable Linux archive and its checksum. The archive is downloaded over HTTPS from the same
// host and held to that checksum (or to the SHA-256 the settings pin, which wins), its table of
// contents checked (one "platform-tools" folder of plain files and folders with safe names),
// unpacked into a private staging folder inside the SDK folder, its adb run once to prove it works,
// and only then moved into place by a rename that never replaces an existing folder. An existing
// platform-tools folder is never repaired or overwritten.
//
//   AndroidPlatformTools::Options options{.sdk = tools.androidHome(), .run = runTool,
//                                          .expectedSHA256 = settings.string(...).value_or("")};
//   co_await AndroidPlatformTools::install(options);   // then <sdk>/platform-tools/adb runs
//
// Failures the person reads are BackendFailure unavailable; the runner's, the download's and the
// file system's own failures pass through unchanged. Staging folder and download never outlive the
// call. Two installs may race: one rename wins, and the other finds the working adb and succeeds.

#include "DeviceManagement/HttpsDownload.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct AndroidPlatformTools {
    // Runs a program and gives its standard output; throws when it is missing, exits with a status
    // other than 0 or outlives the time-out (the app's tool runner).
    using Run = std::function<boost::asio::awaitable<std::string>(
        std::filesystem::path executable, std::vector<std::string> arguments, Clock::Duration timeout)>;
    using Download = std::function<boost::asio::awaitable<HttpsDownload::Response>(
        std::string address, std::filesystem::path destination)>;

    // The vendor's licence terms, shown beside the button that agrees to them.
    static constexpr std::string_view terms = "https://developer.android.com/studio/terms";
    // The vendor's SDK repository manifest; the archives it names lie beside it.
    static constexpr std::string_view defaultManifest =
        "https://dl.google.com/android/repository/repository2-3.xml";
    // A manifest is a few megabytes; more is no manifest.
    static constexpr std::uint64_t manifestLimit = 32 << 20;

    static constexpr std::string_view existsMessage =
        "A Platform Tools folder already exists without a working adb. Repair it using Google’s Platform "
        "Tools download.";
    static constexpr std::string_view downloadFailedMessage =
        "Google’s Platform Tools download failed. Try again.";
    static constexpr std::string_view invalidPackageMessage =
        "The Platform Tools download did not contain a valid Android SDK package.";
    static constexpr std::string_view unverifiedMessage = "The downloaded adb could not be verified.";
    static constexpr std::string_view manifestMessage =
        "Google’s SDK repository listing did not name a Platform Tools download for Linux. Try again later.";
    static constexpr std::string_view checksumMismatchMessage =
        "The Platform Tools download does not match the checksum Google publishes for it.";
    static constexpr std::string_view digestMismatchMessage =
        "The Platform Tools download does not match its expected SHA-256.";

    static constexpr auto listTimeout = std::chrono::seconds(30);
    static constexpr auto versionTimeout = std::chrono::seconds(5);

    struct Options {
        // The Android SDK folder.
        std::filesystem::path sdk;
        Run run;
        // HttpsDownload::fetch when empty.
        Download download;
        // The manifest's address; its host is the vendor's, the only one a download may come from.
        std::string manifest = std::string(defaultManifest);
        // Hexadecimal, either case. When given, a download is held to it instead of the manifest's
        // checksum, and a local archive is checked against it.
        std::string expectedSHA256;
        std::filesystem::path unzip = "/usr/bin/unzip";
        std::stop_token stop;
    };

    static boost::asio::awaitable<void> install(Options options);
    // Installs from a zip archive on local disk, which is left where it is.
    static boost::asio::awaitable<void> installArchive(std::filesystem::path archive, Options options);

    // Whether <sdk>/platform-tools/adb is an executable file; throws BackendFailure when something
    // else is at <sdk>/platform-tools.
    static bool isInstalled(const std::filesystem::path& sdk);
    // Checks the archive's name listing and detail listing (zipinfo's "-1" and "-l" forms).
    static void validateArchive(std::string_view names, std::string_view details);
};

} // namespace obrisk
