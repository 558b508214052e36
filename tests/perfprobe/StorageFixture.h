// A simulator device set built on disk for the storage tests, removed afterwards
// (mounts inside it are unmounted first).
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace obrisk::testing {

class StorageFixture {
public:
    StorageFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "obrisk-storage-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~StorageFixture() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    void dir(const std::string& relative) { std::filesystem::create_directories(path(relative)); }
    void file(const std::string& relative, const std::string& content = "x") {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    void link(const std::string& existing, const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::filesystem::create_hard_link(path(existing), path(relative));
    }
    void symlink(const std::string& target, const std::string& relative) {
        std::filesystem::create_symlink(target, path(relative));
    }
    void fifo(const std::string& relative) { ::mkfifo(path(relative).c_str(), 0600); }
    // Moves the entry's modification time a second on: a change its times show however soon it
    // follows the last one (the file system's clock may not have moved since).
    void touchLater(const std::string& relative) {
        struct stat st { };
        ::lstat(path(relative).c_str(), &st);
        timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        times[1].tv_sec += 1;
        ::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    // A tmpfs mounted at the directory; false when this process may not mount.
    bool mountTmpfs(const std::string& relative) {
        dir(relative);
        if (::mount("tmpfs", path(relative).c_str(), "tmpfs", 0, "size=1m") != 0) {
            return false;
        }
        mounts_.push_back(path(relative));
        return true;
    }
    std::uint64_t allocated(const std::string& relative) const {
        struct stat st { };
        ::lstat(path(relative).c_str(), &st);
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    }

private:
    std::string root_;
    std::vector<std::string> mounts_;
};

} // namespace obrisk::testing
