/*
 * Fills a device's data folder from a fixed table of relative paths and sizes, generating each
 * file's contents from its own path, so seeding gives the same bytes every time.
 */
#include "TestbedData.h"

#include "Runtime/Paths.h"

#include <fstream>

namespace obrisk::testbed {

namespace testbeddata_detail {

// Text that reads like the file it stands for, repeated to its size: the bytes are written, so the
// folder allocates what a real one would.
std::string filled(const std::string& path, std::size_t bytes) {
    // The fixed prefix keeps the line from being empty, so the loop below always ends.
    const std::string line = "obrisk testbed " + path + "\n";
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        text += line;
    }
    // The loop stops at or past the size, and this cuts the excess. For "tmp/a" a line is 21
    // bytes, so a request for 50 builds three lines, 63 bytes, and trims them to 50.
    text.resize(bytes);
    return text;
}

} // namespace testbeddata_detail

// Built on the first call and shared afterwards, so the returned reference stays valid. Paths must
// stay relative: joining an absolute one to the data folder would discard that folder.
const std::vector<TestbedData::File>& TestbedData::files() {
    static const std::vector<File> fresh{
        {"Library/Caches/com.apple.mobilesafari/Cache.db", 196608},
        {"Library/Caches/com.apple.Maps/Tiles/tiles-0001.bin", 131072},
        {"Library/Caches/com.apple.keyboards/dynamic-text.dat", 65536},
        {"Library/Caches/com.apple.springboard/snapshots.plist", 24576},
        {"Library/Logs/CrashReporter/SpringBoard-2026-12-01-0930.ips", 49152},
        {"Library/Logs/mobileactivationd/activation.log", 16384},
        {"private/var/log/install.log", 32768},
        {"tmp/com.apple.mobilesafari/download.partial", 40960},
        {"tmp/WebKit/MediaCache/segment-01", 24576},
        {"private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData/"
         "4c1d2a0e9b7f.asset/AssetData/en-lexicon.dat",
         98304},
        {"private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData/"
         "4c1d2a0e9b7f.asset/Info.plist",
         4096},
        {"Documents/Welcome.txt", 8192},
    };
    return fresh;
}

// Existing files at these paths are truncated and rewritten, while other files in the folder are
// left alone.
void TestbedData::seed(const TestbedDevice& device) {
    for (const File& file : files()) {
        const std::filesystem::path path = device.data() / file.relativePath;
        // An output stream does not create missing folders, so the parent has to exist before the
        // file is opened.
        ensureFolder(path.parent_path(), 0700);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << testbeddata_detail::filled(file.relativePath, file.bytes);
    }
}

} // namespace obrisk::testbed
