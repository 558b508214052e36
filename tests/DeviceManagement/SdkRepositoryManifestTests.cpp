// Reading the SDK vendor's repository manifest: which platform-tools archive is this computer's and
// what it must hash to, in manifests of both forms the vendor has written.

#include "DeviceManagement/SdkRepositoryManifest.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";

std::string archive(const std::string& os, const std::string& url, const std::string& checksum = "",
                    const std::string& more = "") {
    return "<archive><complete><size>9</size>" +
           (checksum.empty() ? "<checksum type=\"sha1\">" + sha1 + "</checksum>" : checksum) + "<url>" + url +
           "</url></complete><host-os>" + os + "</host-os>" + more + "</archive>";
}

std::string package(const std::string& revision, const std::string& archives, const std::string& extra = "",
                    const std::string& path = "platform-tools") {
    return "<remotePackage path=\"" + path + "\"" + extra + "><revision>" + revision +
           "</revision><channelRef ref=\"channel-0\"/><archives>" + archives + "</archives></remotePackage>";
}

std::string manifest(const std::string& packages) {
    return "<?xml version=\"1.0\"?>\n<sdk:sdk-repository "
           "xmlns:sdk=\"http://schemas.android.com/sdk/android/repo/repository2/03\">"
           "<channel id=\"channel-0\">stable</channel><channel id=\"channel-3\">canary</channel>" +
           packages + "</sdk:sdk-repository>";
}

const std::string r35 = "<major>35</major><minor>0</minor><micro>2</micro>";

TEST(SdkRepositoryManifest, TheNewestStableLinuxArchiveAndItsChecksum) {
    const std::string linux35 = archive("linux", "platform-tools_r35.0.2-linux.zip");
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"one package", manifest(package(r35, archive("macosx", "mac.zip") + linux35)),
         "platform-tools_r35.0.2-linux.zip"},
        {"the highest revision, whatever the order",
         manifest(package("<major>36</major>", archive("linux", "r36.zip")) + package(r35, linux35) +
                  package("<major>35</major><minor>1</minor>", archive("linux", "r35.1.zip"))),
         "r36.zip"},
        {"a preview, another channel and an obsolete package are passed over",
         manifest(package("<major>37</major><preview>1</preview>", archive("linux", "preview.zip")) +
                  "<remotePackage path=\"platform-tools\"><revision><major>38</major></revision>"
                  "<channelRef ref=\"channel-3\"/><archives>" +
                  archive("linux", "canary.zip") + "</archives></remotePackage>" +
                  package("<major>39</major>", archive("linux", "old.zip"), " obsolete=\"true\"") +
                  package(r35, linux35)),
         "platform-tools_r35.0.2-linux.zip"},
        {"another package's archive is not ours",
         manifest(
             package("<major>99</major>", archive("linux", "build-tools.zip"), "", "build-tools;99.0.0") +
             package(r35, linux35)),
         "platform-tools_r35.0.2-linux.zip"},
        {"an archive for another architecture is not ours",
         manifest(package(r35, archive("linux", "arm.zip", "", "<host-arch>riscv</host-arch>") +
                                   archive("linux", "x.zip", "", "<host-arch>x64</host-arch>"))),
         "x.zip"},
        {"no Linux archive",
         manifest(package(r35, archive("macosx", "mac.zip") + archive("windows", "w.zip"))), std::nullopt},
        {"a checksum that is no SHA-1",
         manifest(package(r35, archive("linux", "a.zip", "<checksum type=\"sha1\">abc</checksum>"))),
         std::nullopt},
        {"a digest of an unknown kind",
         manifest(package(r35, archive("linux", "a.zip", "<checksum type=\"md5\">" + sha1 + "</checksum>"))),
         std::nullopt},
        {"no checksum", manifest(package(r35, archive("linux", "a.zip", "<size>9</size>"))), std::nullopt},
        {"no URL", manifest(package(r35, archive("linux", ""))), std::nullopt},
        {"no platform-tools", manifest(""), std::nullopt},
        {"not XML", "platform-tools_r35.0.2-linux.zip", std::nullopt},
        {"an empty document", "", std::nullopt},
        // An external entity is never fetched: its text never becomes the address.
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>" +
             manifest(package(r35, archive("linux", "&ext;"))).substr(21),
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<SdkArchive> found =
            SdkRepositoryManifest::newestArchive(c.xml, "platform-tools", "x64");
        EXPECT_EQ(found ? std::optional(found->url) : std::nullopt, c.url) << c.name;
    }
}

TEST(SdkRepositoryManifest, TheDigestAndSizeAreTheArchivesOwn) {
    // The older form: a checksum without a type is the SHA-1, and no channels means channel-0.
    const std::string older = "<sdk:sdk-repository xmlns:sdk=\"x\"><remotePackage path=\"platform-tools\">"
                              "<revision><major>30</major></revision><archives><archive><complete>"
                              "<size>123</size><checksum>" +
                              std::string("0123456789ABCDEF0123456789ABCDEF01234567") +
                              "</checksum><url>old.zip</url></complete><host-os>linux</host-os></archive>"
                              "</archives></remotePackage></sdk:sdk-repository>";
    EXPECT_EQ(SdkRepositoryManifest::newestArchive(older, "platform-tools", "x64"),
              (SdkArchive{"old.zip", SdkArchive::Digest::sha1, sha1, 123}));
    const std::string sha256 = std::string(64, 'A');
    const std::string newer =
        manifest(package(r35, archive("linux", "https://dl.example/p.zip",
                                      "<checksum type=\"sha-256\">" + sha256 + "</checksum>")));
    EXPECT_EQ(SdkRepositoryManifest::newestArchive(newer, "platform-tools", "x64"),
              (SdkArchive{"https://dl.example/p.zip", SdkArchive::Digest::sha256, std::string(64, 'a'), 9}));
}

} // namespace
} // namespace obrisk
