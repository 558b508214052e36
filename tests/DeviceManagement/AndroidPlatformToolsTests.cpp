// Installing the debug bridge's package: archives made here (hostile ones included), listed and
// unpacked by the real unzip, the unpacked adb really run, a manifest and an archive served by a
// local HTTPS stand-in for the vendor's host whose certificate the test trusts, and two installs
// racing on the no-replace rename.

#include "DeviceManagement/AndroidPlatformTools.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/ProcessRunner.h"
#include "LocalHttpsServer.h"
#include "Runtime/Cancellation.h"
#include "TestZip.h"

#include "StandInTool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using PlatformTools = AndroidPlatformTools;

const std::string adbScript =
    "#!/bin/sh\necho 'WARNING: no udev rules'\necho 'Android Debug Bridge version 1.0.41'\n";

std::vector<ZipEntry> package(std::string adb = adbScript) {
    return {{"platform-tools/", "", 040755},
            {"platform-tools/adb", std::move(adb), 0100755},
            {"platform-tools/lib/", "", 040755},
            {"platform-tools/lib/libc++.so", "not really", 0100644}};
}

std::string sha256Hex(const std::string& bytes, const EVP_MD* kind = EVP_sha256()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += "0123456789ABCDEF"[digest[i] >> 4];
        hex += "0123456789ABCDEF"[digest[i] & 0xF];
    }
    return hex;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlatformToolsTest : testing::Test {
    fs::path root = fs::temp_directory_path() / ("obrisk-platform-tools-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(std::random_device()()));
    fs::path sdk = root / "Android" / "Sdk";
    fs::path archive = root / "platform-tools.zip";
    SystemProcessRunner runner;
    std::mutex ranMutex;
    std::vector<std::string> ran; // every program run: its name and arguments' first word

    void SetUp() override { fs::create_directories(root); }
    void TearDown() override { fs::remove_all(root); }

    PlatformTools::Options options() {
        PlatformTools::Options options;
        options.sdk = sdk;
        options.run = [this](fs::path executable, std::vector<std::string> arguments,
                             Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
            {
                std::lock_guard lock(ranMutex);
                ran.push_back(executable.filename().string() + " " + arguments.front());
            }
            ProcessRequest request(executable.string(), std::move(arguments),
                                   std::chrono::duration<double>(timeout).count(), 64 << 20);
            co_return (co_await runner.run(std::move(request))).standardOutput;
        };
        return options;
    }

    std::string failureOf(boost::asio::awaitable<void> work) {
        try {
            runToEnd(std::move(work));
        } catch (const BackendFailure& failure) {
            return failure.message();
        } catch (const std::exception& other) {
            return std::string("other: ") + other.what();
        }
        return "";
    }

    // What the SDK folder holds besides what was there: never a staging folder.
    std::vector<std::string> sdkEntries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sdk)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool unpacked() {
        std::lock_guard lock(ranMutex);
        return std::ranges::count(ran, "unzip -q") > 0;
    }
};

TEST_F(PlatformToolsTest, InstallsFromAnArchiveThroughStagingAndARename) {
    writeStoredZip(archive, package());
    runToEnd(PlatformTools::installArchive(archive, options()));
    EXPECT_EQ(::access((sdk / "platform-tools" / "adb").c_str(), X_OK), 0);
    EXPECT_EQ(fileBytes(sdk / "platform-tools" / "lib" / "libc++.so"), "not really");
    EXPECT_EQ(sdkEntries(), (std::vector<std::string>{"platform-tools"}));
    EXPECT_TRUE(fs::exists(archive)) << "the given archive stays";
    EXPECT_EQ(ran, (std::vector<std::string>{"unzip -Z", "unzip -Z", "unzip -q", "adb version"}));

    // Installed: nothing runs again.
    ran.clear();
    runToEnd(PlatformTools::installArchive(archive, options()));
    runToEnd(PlatformTools::install(options()));
    EXPECT_TRUE(ran.empty());
}

TEST_F(PlatformToolsTest, ArchivesOutsideOnePackageFolderAreRefusedBeforeUnpacking) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> extra;
        bool withAdb = true;
    };
    const Case cases[] = {
        {"no adb", {{"platform-tools/fastboot", "x", 0100755}}, false},
        {"another folder", {{"other/readme", "x"}}},
        {"absolute", {{"/platform-tools/evil", "x"}}},
        {"parent piece", {{"platform-tools/../evil", "x"}}},
        {"current piece", {{"platform-tools/./evil", "x"}}},
        {"doubled slash", {{"platform-tools//evil", "x"}}},
        {"backslash", {{"platform-tools\\evil", "x"}}},
        {"symbolic link", {{"platform-tools/link", "/etc/passwd", 0120777}}},
        {"names that differ in case", {{"platform-tools/ADB", "x", 0100755}}},
        {"bare folder name", {{"platform-tools", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        std::vector<ZipEntry> entries = c.extra;
        if (c.withAdb) {
            entries.push_back({"platform-tools/adb", adbScript, 0100755});
        }
        writeStoredZip(archive, entries);
        EXPECT_EQ(failureOf(PlatformTools::installArchive(archive, options())),
                  PlatformTools::invalidPackageMessage);
        EXPECT_FALSE(unpacked());
        EXPECT_TRUE(sdkEntries().empty());
    }
}

// Listings the real tool does not produce.
TEST(PlatformToolsListing, NamesAreCheckedScalarByScalar) {
    auto details = [](int entries) {
        std::string text =
            "Archive:  x.zip\nZip file size: 9 bytes, number of entries: " + std::to_string(entries) + "\n";
        for (int i = 0; i < entries; ++i) {
            text += "-rwxr-xr-x  3.0 unx  9 bx stor 24-Jan-01 00:00 name\n";
        }
        return text + std::to_string(entries) + " files, 9 bytes uncompressed\n";
    };
    struct Case {
        std::string names;
        int modes;
        bool valid;
    };
    const Case cases[] = {
        {"platform-tools/adb\nplatform-tools/a\u2028platform-tools/b\r\n", 3, true},
        {"platform-tools/adb\n\n\nplatform-tools/x\n", 2, true},
        {"platform-tools/adb\nplatform-tools/x\n", 3, false},
        {"platform-tools/adb\nplatform-tools/a\x01z\n", 2, false},
        {"platform-tools/adb\nplatform-tools/a\u200Bz\n", 2, false},
        {"platform-tools/adb\nplatform-tools/\xC3\x28\n", 2, false},
        {"platform-tools/adb\nplatform-tools/\u00C9\nplatform-tools/\u00E9\n", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        if (c.valid) {
            EXPECT_NO_THROW(AndroidPlatformTools::validateArchive(c.names, details(c.modes)));
        } else {
            EXPECT_THROW(AndroidPlatformTools::validateArchive(c.names, details(c.modes)), BackendFailure);
        }
    }
}

TEST_F(PlatformToolsTest, AnExistingFolderWithoutAWorkingAdbIsLeftAlone) {
    int downloads = 0;
    PlatformTools::Options counted = options();
    counted.expectedSHA256 = std::string(64, '0');
    counted.download = [&](std::string, fs::path) -> boost::asio::awaitable<HttpsDownload::Response> {
        ++downloads;
        co_return HttpsDownload::Response{404, std::string()};
    };
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"empty folder", [&] { fs::create_directories(sdk / "platform-tools"); }},
        {"adb not executable",
         [&] {
             fs::create_directories(sdk / "platform-tools");
             std::ofstream(sdk / "platform-tools" / "adb") << adbScript;
         }},
        {"dangling link",
         [&] {
             fs::create_directories(sdk);
             fs::create_symlink(root / "gone", sdk / "platform-tools");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sdk);
        c.make();
        EXPECT_EQ(failureOf(PlatformTools::install(counted)), PlatformTools::existsMessage);
        EXPECT_EQ(downloads, 0);
        EXPECT_EQ(sdkEntries(), (std::vector<std::string>{"platform-tools"}));
    }
}

TEST_F(PlatformToolsTest, ThePinnedDigestDecidesBeforeAnythingIsListedOrRun) {
    writeStoredZip(archive, package());
    PlatformTools::Options pinned = options();
    pinned.expectedSHA256 = sha256Hex(fileBytes(archive));
    pinned.expectedSHA256[0] = pinned.expectedSHA256[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(failureOf(PlatformTools::installArchive(archive, pinned)),
              PlatformTools::digestMismatchMessage);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(sdkEntries().empty());

    pinned.expectedSHA256 = sha256Hex(fileBytes(archive)); // upper-case hex is the same digest
    runToEnd(PlatformTools::installArchive(archive, pinned));
    EXPECT_TRUE(PlatformTools::isInstalled(sdk));
}

TEST_F(PlatformToolsTest, AnAdbThatDoesNotProveItselfIsNotMovedIntoPlace) {
    struct Case {
        const char* name;
        std::string adb;
        bool cancelled;
        std::string failure;
    };
    const Case cases[] = {
        {"other output", "#!/bin/sh\necho 'adb: usage'\n", false,
         std::string(PlatformTools::unverifiedMessage)},
        {"marker without its blank", "#!/bin/sh\necho 'Android Debug Bridge version'\n", false,
         std::string(PlatformTools::unverifiedMessage)},
        {"failing", "#!/bin/sh\necho 'Android Debug Bridge version 1'; exit 3\n", false, "other: "},
        {"cancelled once verified", adbScript, true, "other: The call was cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeStoredZip(archive, package(c.adb));
        std::stop_source stop;
        PlatformTools::Options run = options();
        run.stop = stop.get_token();
        if (c.cancelled) {
            stop.request_stop();
        }
        std::string failure = failureOf(PlatformTools::installArchive(archive, run));
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_TRUE(sdkEntries().empty());
    }
}

// Both installs verify their own copy; the one that loses the rename finds the winner's adb.
TEST_F(PlatformToolsTest, TwoInstallsRacingBothSucceedWithOnePackage) {
    writeStoredZip(archive, package());
    std::promise<void> firstDone;
    std::shared_future<void> firstFinished = firstDone.get_future().share();
    PlatformTools::Options waiting = options();
    auto plain = waiting.run;
    // The second install's verification waits until the first has moved its package in.
    waiting.run = [plain, firstFinished](fs::path executable, std::vector<std::string> arguments,
                                         Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        if (executable.filename() == "adb") {
            firstFinished.wait();
        }
        co_return co_await plain(std::move(executable), std::move(arguments), timeout);
    };
    std::exception_ptr secondFailure;
    std::thread second([&] {
        try {
            runToEnd(PlatformTools::installArchive(archive, waiting));
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    // Wait until the second has its own staging folder unpacked before the first starts.
    while (!unpacked()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runToEnd(PlatformTools::installArchive(archive, options()));
    firstDone.set_value();
    second.join();
    EXPECT_EQ(secondFailure, nullptr);
    EXPECT_EQ(sdkEntries(), (std::vector<std::string>{"platform-tools"}));
    EXPECT_TRUE(PlatformTools::isInstalled(sdk));
}

// The vendor's manifest as the SDK manager reads it, naming one Linux archive.
std::string vendorManifest(const std::string& url, const std::string& sha1, std::size_t size) {
    return "<?xml version=\"1.0\"?>\n<sdk:sdk-repository "
           "xmlns:sdk=\"http://schemas.android.com/sdk/android/repo/repository2/03\">"
           "<channel id=\"channel-0\">stable</channel><remotePackage path=\"platform-tools\">"
           "<revision><major>35</major><minor>0</minor><micro>2</micro></revision><channelRef "
           "ref=\"channel-0\"/>"
           "<archives><archive><complete><size>" +
           std::to_string(size) + "</size><checksum type=\"sha1\">" + sha1 + "</checksum><url>" + url +
           "</url></complete><host-os>linux</host-os></archive></archives></remotePackage></"
           "sdk:sdk-repository>";
}

TEST_F(PlatformToolsTest, DownloadsWhatTheVendorsManifestNamesOnlyFromItsHostOverHttps) {
    writeStoredZip(archive, package());
    const std::string bytes = fileBytes(archive);
    const std::string sha1 = sha256Hex(bytes, EVP_sha1());
    const std::string folder = "/android/repository/";
    const std::string zip = "platform-tools_r35.0.2-linux.zip";
    std::string wrongSHA1 = sha1;
    wrongSHA1[0] = wrongSHA1[0] == 'A' ? 'B' : 'A';
    const std::vector<std::pair<std::string, LocalHttpsServer::Answer>> manifests = {
        {"listed.xml", {200, {}, vendorManifest(zip, sha1, bytes.size())}},
        {"redirected.xml", {302, {{"Location", folder + "listed.xml"}}, ""}},
        {"other-host.xml", {302, {{"Location", "https://127.0.0.1:{port}" + folder + "listed.xml"}}, ""}},
        {"plain.xml", {301, {{"Location", "http://localhost:{port}" + folder + "listed.xml"}}, ""}},
        {"fails.xml", {500, {}, "down"}},
        {"wrong-digest.xml", {200, {}, vendorManifest(zip, wrongSHA1, bytes.size())}},
        {"wrong-size.xml", {200, {}, vendorManifest(zip, sha1, bytes.size() + 1)}},
        {"archive-elsewhere.xml", {200, {}, vendorManifest("https://127.0.0.1/" + zip, sha1, bytes.size())}},
        {"archive-plain.xml", {200, {}, vendorManifest("http://localhost/" + zip, sha1, bytes.size())}},
        {"archive-moved.xml", {200, {}, vendorManifest("moved.zip", sha1, bytes.size())}},
        {"no-linux.xml", {200, {}, "<sdk:sdk-repository xmlns:sdk=\"x\"/>"}},
        {"not-xml.xml", {200, {}, bytes}},
    };
    std::map<std::string, LocalHttpsServer::Answer> answers{
        {folder + zip, {200, {}, bytes}},
        {folder + "moved.zip", {302, {{"Location", "https://127.0.0.1:{port}" + folder + zip}}, ""}}};
    for (const auto& [name, answer] : manifests) {
        answers.emplace(folder + name, answer);
    }
    LocalHttpsServer server(std::move(answers));

    const std::string pin = sha256Hex(bytes);
    std::string wrongPin = pin;
    wrongPin[0] = wrongPin[0] == 'A' ? 'B' : 'A';
    struct Case {
        std::string manifest;
        std::string failure;
        std::string pin = "";
        // What was fetched: the manifest, and the archive when it came to that.
        std::size_t downloads = 2;
    };
    const std::string failed(PlatformTools::downloadFailedMessage);
    const std::string unlisted(PlatformTools::manifestMessage);
    const Case cases[] = {
        {"listed.xml", ""},
        {"redirected.xml", ""},
        {"other-host.xml", failed, "", 1},
        {"plain.xml", failed, "", 1},
        {"fails.xml", failed, "", 1},
        {"missing.xml", failed, "", 1},
        {"wrong-digest.xml", std::string(PlatformTools::checksumMismatchMessage)},
        {"wrong-size.xml", std::string(PlatformTools::checksumMismatchMessage)},
        {"archive-elsewhere.xml", unlisted, "", 1},
        {"archive-plain.xml", unlisted, "", 1},
        {"archive-moved.xml", failed},
        {"no-linux.xml", unlisted, "", 1},
        {"not-xml.xml", unlisted, "", 1},
        // A digest the settings pin wins over the manifest's, either way.
        {"wrong-digest.xml", "", pin},
        {"listed.xml", std::string(PlatformTools::digestMismatchMessage), wrongPin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest + " " + c.pin);
        fs::remove_all(sdk);
        ran.clear();
        std::vector<fs::path> downloadedTo;
        std::vector<std::string> fetched;
        PlatformTools::Options fetching = options();
        fetching.manifest = server.address(folder + c.manifest);
        fetching.expectedSHA256 = c.pin;
        fetching.download = [&](std::string address,
                                fs::path file) -> boost::asio::awaitable<HttpsDownload::Response> {
            downloadedTo.push_back(file);
            fetched.push_back(address);
            HttpsDownload::Options trusting; // named: GCC 12 frees a temporary twice across co_await
            trusting.extraTrust = server.certificate();
            co_return co_await HttpsDownload::fetch(address, file, trusting);
        };
        EXPECT_EQ(failureOf(PlatformTools::install(fetching)), c.failure);
        EXPECT_EQ(PlatformTools::isInstalled(sdk), c.failure.empty());
        ASSERT_EQ(fetched.size(), c.downloads);
        if (c.downloads == 2 && c.manifest != "archive-moved.xml") {
            EXPECT_EQ(fetched[1], server.address(folder + zip)) << "the archive lies beside the manifest";
        }
        if (c.failure == PlatformTools::checksumMismatchMessage ||
            c.failure == PlatformTools::digestMismatchMessage) {
            EXPECT_TRUE(ran.empty()) << "nothing is listed or run from an archive that does not match";
        }
        for (const fs::path& file : downloadedTo) {
            EXPECT_FALSE(fs::exists(file)) << "a download never outlives the call";
        }
    }

    // A server this machine does not trust is no download at all.
    fs::remove_all(sdk);
    PlatformTools::Options untrusted = options();
    untrusted.manifest = server.address(folder + "listed.xml");
    EXPECT_EQ(failureOf(PlatformTools::install(untrusted)).substr(0, 7), "other: ");
    EXPECT_FALSE(fs::exists(sdk / "platform-tools"));
}

} // namespace
} // namespace obrisk
