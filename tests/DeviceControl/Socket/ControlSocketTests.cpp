#include "DeviceControl/Socket/ControlBind.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Paths.h"
#include "TempFolder.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk {
namespace {

using testing::modeOf;
using testing::TempFolder;
using SocketFailure = ControlServerStartFailure;

Paths variables(std::map<std::string, std::string> values) {
    return Paths([values](std::string_view name) -> std::optional<std::string> {
        if (auto found = values.find(std::string(name)); found != values.end()) {
            return found->second;
        }
        return std::nullopt;
    });
}

TEST(ControlSocketPath, ResolvesOverrideThenDataFolder) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    std::vector<Case> cases = {
        {{{"OBRISK_DEVICES_SOCKET", "~/relative/s.sock"}, {"HOME", "/home/a"}}, "~/relative/s.sock"},
        {{{"OBRISK_DEVICES_SOCKET", ""}, {"HOME", "/home/a"}}, "/home/a/.local/share/Obrisk/devices.sock"},
        {{{"XDG_DATA_HOME", "/data/"}, {"HOME", "/home/a"}}, "/data/Obrisk/devices.sock"},
        {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/a"}}, "/home/a/.local/share/Obrisk/devices.sock"},
        {{{"HOME", "/home/a/"}}, "/home/a/.local/share/Obrisk/devices.sock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlSocketPath::resolve(variables(c.environment)), c.expected);
    }
}

// A path of exactly `length` bytes inside `folder`.
std::string pathOfLength(const TempFolder& folder, std::size_t length) {
    std::string path = folder.path() + "/";
    path += std::string(length - path.size() - 5, 'p') + ".sock";
    EXPECT_EQ(path.size(), length);
    return path;
}

TEST(ControlSocket, ConnectsUpTo103BytesAndRefusesLongerOrEmpty) {
    TempFolder folder;
    std::string longest = pathOfLength(folder, 103);
    auto listening = ControlBind::listen(longest);
    ASSERT_TRUE(std::holds_alternative<int>(listening)) << std::get<SocketFailure>(listening).message;
    int client = ControlSocket::connect(longest);
    EXPECT_GE(client, 0);
    ::close(client);
    ::close(std::get<int>(listening));

    EXPECT_EQ(ControlSocket::connect(pathOfLength(folder, 104)), -1);
    EXPECT_EQ(ControlSocket::connect(""), -1);
    EXPECT_EQ(ControlSocket::connect(folder / "missing.sock"), -1);

    auto tooLong = ControlBind::listen(pathOfLength(folder, 104));
    ASSERT_TRUE(std::holds_alternative<SocketFailure>(tooLong));
    EXPECT_EQ(std::get<SocketFailure>(tooLong).kind, SocketFailure::Kind::system);
    EXPECT_TRUE(
        std::get<SocketFailure>(tooLong).message.starts_with("bind " + pathOfLength(folder, 104) + ": "));
}

TEST(ControlBind, CreatesPrivateFolderAndSocket) {
    TempFolder folder;
    std::string path = folder / "a/b/devices.sock";
    mode_t previous = ::umask(0); // even with nothing masked, nothing may come out looser
    auto listening = ControlBind::listen(path);
    ::umask(previous);
    ASSERT_TRUE(std::holds_alternative<int>(listening));
    EXPECT_EQ(modeOf(folder / "a"), 0700u);
    EXPECT_EQ(modeOf(folder / "a/b"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    ::close(std::get<int>(listening));

    // A folder that exists is used as it is.
    std::filesystem::create_directory(folder / "open");
    ::chmod((folder / "open").c_str(), 0755);
    auto second = ControlBind::listen(folder / "open/devices.sock");
    ASSERT_TRUE(std::holds_alternative<int>(second));
    EXPECT_EQ(modeOf(folder / "open"), 0755u);
    ::close(std::get<int>(second));
}

TEST(ControlBind, RefusesAnythingButASocketAndLeavesItInPlace) {
    TempFolder folder;
    std::ofstream(folder / "file") << "precious";
    std::filesystem::create_directory(folder / "folder");
    std::filesystem::create_symlink(folder / "file", folder / "link");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    for (std::string name : {"file", "folder", "link", "dangling"}) {
        std::string path = folder / name;
        auto result = ControlBind::listen(path);
        ASSERT_TRUE(std::holds_alternative<SocketFailure>(result)) << name;
        EXPECT_EQ(std::get<SocketFailure>(result),
                  (SocketFailure{SocketFailure::Kind::unsafePath, path + " exists and isn't a socket."}));
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << name << " must be left in place";
    }
    std::ifstream kept(folder / "file");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "precious");
}

TEST(ControlBind, ReplacesAStaleSocketButNotALiveOne) {
    TempFolder folder;
    std::string path = folder / "devices.sock";

    auto live = ControlBind::listen(path);
    ASSERT_TRUE(std::holds_alternative<int>(live));
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(std::get<SocketFailure>(ControlBind::listen(path)).kind, SocketFailure::Kind::alreadyRunning);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the live server's socket stays";
    int client = ControlSocket::connect(path);
    EXPECT_GE(client, 0) << "and it still serves";
    ::close(client);

    ::close(std::get<int>(live)); // dies without removing its file
    auto fresh = ControlBind::listen(path);
    ASSERT_TRUE(std::holds_alternative<int>(fresh));
    client = ControlSocket::connect(path);
    EXPECT_GE(client, 0);
    ::close(client);
    ::close(std::get<int>(fresh));
}

TEST(ControlBind, ReportsAFolderItCannotCreate) {
    TempFolder folder;
    std::ofstream(folder / "plain") << "x";
    auto result = ControlBind::listen(folder / "plain/sub/devices.sock");
    ASSERT_TRUE(std::holds_alternative<SocketFailure>(result));
    EXPECT_EQ(std::get<SocketFailure>(result),
              (SocketFailure{SocketFailure::Kind::system,
                             "Couldn't create " + (folder / "plain/sub") + ": Not a directory"}));
}

} // namespace
} // namespace obrisk
