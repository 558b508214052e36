#include "EmulatorGRPC/EmulatorEndpoint.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace obrisk {
namespace {

class EmulatorEndpointFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "obrisk-avd-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Written as an emulator writes it, whatever this process's umask: the user's own, 0644.
    void write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::ofstream(folder / name, std::ios::binary) << text;
        ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
    }

    std::filesystem::path folder;
};

TEST_F(EmulatorEndpointFolder, FindsSerialPortAndToken) {
    write("pid_100.ini", "avd.name=Pixel\nport.serial=5554\ngrpc.port=8554\ngrpc.token=s3cr3t\n");
    write("pid_100.lock", "port.serial=5556\ngrpc.port=8556\n");
    EXPECT_EQ(EmulatorEndpoint::discoveredSerials(folder), std::set<std::string>{"emulator-5554"});
    EXPECT_EQ(EmulatorEndpoint::find("emulator-5554", folder), (EmulatorEndpoint{8554, "s3cr3t"}));
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5556", folder));
}

TEST_F(EmulatorEndpointFolder, JwksFilesAreListedButNotUsed) {
    write("pid_7.ini", "port.serial=5554\r\ngrpc.port=8554\r\ngrpc.jwks=/path\r\n");
    EXPECT_EQ(EmulatorEndpoint::discoveredSerials(folder), std::set<std::string>{"emulator-5554"});
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", folder));
}

TEST_F(EmulatorEndpointFolder, OnlyOneWellFormedConsolePortListsAFile) {
    write("odd.ini", "port.serial=5555\ngrpc.port=8555\n");
    write("two.ini", "port.serial=5558\nport.serial=5560\ngrpc.port=8560\n");
    write("indented.ini", " port.serial=5562\ngrpc.port=8562\n");
    write("notutf8.ini", "port.serial=5564\ngrpc.port=8564\n\xFF\n");
    EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(folder).empty());
    EXPECT_EQ(EmulatorEndpoint::find("emulator-5555", folder), (EmulatorEndpoint{8555, std::nullopt}));
    EXPECT_EQ(EmulatorEndpoint::find("emulator-5560", folder), (EmulatorEndpoint{8560, std::nullopt}));
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5564", folder));
}

// Only what the user alone can have written counts: a file another account could write or swap, or
// a folder it could add to, is passed over even when it is the only one naming the serial.
TEST_F(EmulatorEndpointFolder, OnlyTheUsersOwnFilesInAFolderOnlyTheUserWritesAreRead) {
    const std::string planted = "port.serial=5554\ngrpc.port=9999\ngrpc.token=theirs\n";
    write("a_open.ini", planted, 0666);
    write("b_group.ini", planted, 0664);
    std::filesystem::create_directory(folder / "elsewhere");
    std::ofstream(folder / "elsewhere" / "target.ini") << planted;
    std::filesystem::create_symlink(folder / "elsewhere" / "target.ini", folder / "c_link.ini");
    ASSERT_EQ(::mkfifo((folder / "d_pipe.ini").c_str(), 0600), 0) << "a pipe never holds the read up";
    EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(folder).empty());
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", folder));

    write("e_own.ini", "port.serial=5554\ngrpc.port=8554\ngrpc.token=mine\n");
    EXPECT_EQ(EmulatorEndpoint::discoveredSerials(folder), std::set<std::string>{"emulator-5554"});
    EXPECT_EQ(EmulatorEndpoint::find("emulator-5554", folder), (EmulatorEndpoint{8554, "mine"}));

    // The folder itself: one others can write to, or a link to a good one, holds nothing.
    for (mode_t shared : {0777, 0775}) {
        ASSERT_EQ(::chmod(folder.c_str(), shared), 0);
        EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(folder).empty()) << std::oct << shared;
        EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", folder)) << std::oct << shared;
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::filesystem::path linked = folder.string() + "-link";
    std::filesystem::create_directory_symlink(folder, linked);
    EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(linked).empty());
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", linked));
    std::filesystem::remove(linked);
    EXPECT_TRUE(EmulatorEndpoint::find("emulator-5554", folder));
}

// Another account's files, as root can make them: owned by someone else, so passed over.
TEST_F(EmulatorEndpointFolder, AFileOfAnotherAccountIsPassedOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another account";
    }
    write("planted.ini", "port.serial=5554\ngrpc.port=9999\n");
    ASSERT_EQ(::chown((folder / "planted.ini").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(folder).empty());
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", folder));
    ASSERT_EQ(::chown((folder / "planted.ini").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", folder)) << "nor in another account's folder";
}

TEST(EmulatorEndpoint, ParseChecksThePort) {
    struct Case {
        std::string text;
        std::optional<EmulatorEndpoint> expected;
    } cases[] = {
        {"port.serial=5554\ngrpc.port=8554", EmulatorEndpoint{8554, std::nullopt}},
        {"port.serial=5554\ngrpc.port=8554\ngrpc.token=", EmulatorEndpoint{8554, ""}},
        {"port.serial=5554\rgrpc.port=1\fgrpc.token=a=b", EmulatorEndpoint{1, "a=b"}},
        {"port.serial=5554\ngrpc.port=65535", EmulatorEndpoint{65535, std::nullopt}},
        {"port.serial=5554\ngrpc.port=0", std::nullopt},
        {"port.serial=5554\ngrpc.port=65536", std::nullopt},
        {"port.serial=5554\ngrpc.port=", std::nullopt},
        {"port.serial=5554\ngrpc.port=8554 ", std::nullopt},
        {"grpc.port=8554", std::nullopt},
        {"port.serial=5554", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorEndpoint::parse(c.text, "emulator-5554"), c.expected) << c.text;
    }
}

TEST(EmulatorEndpoint, MissingFolderHoldsNothing) {
    std::filesystem::path missing = "/nonexistent/obrisk/avd/running";
    EXPECT_TRUE(EmulatorEndpoint::discoveredSerials(missing).empty());
    EXPECT_FALSE(EmulatorEndpoint::find("emulator-5554", missing));
    EXPECT_TRUE(EmulatorEndpoint::discoveryDirectory().is_absolute());
}

} // namespace
} // namespace obrisk
