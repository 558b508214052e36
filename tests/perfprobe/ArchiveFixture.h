// A simulator whose staged storage is archived to a tmpfs mounted inside the test's device
// set, with entries that carry owners, modes, nanosecond times, attributes and ACLs.
#pragma once

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "StorageRun.h"

namespace obrisk::testing {

// Gives an ACL as one comparable line. Numeric IDs keep it independent of the user database, and a
// path whose ACL can't be read yields "error" instead of failing the test.
inline std::string aclOf(const std::string& path, acl_type_t type) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl) {
        return "error";
    }
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return out;
}

// A failed ASSERT leaves this function but not its caller, which carries on with the failure
// recorded.
inline void setAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path;
    acl_free(acl);
}

// Everything a copy must keep, for every entry below `root`, without inode numbers.
inline std::map<std::string, std::string> metadata(const std::string& root) {
    auto snap = obrisk::testing::snapshot(root, false);
    for (auto& [relative, value] : snap) {
        std::string path = root + "/" + relative;
        char buffer[256] = {};
        // lgetxattr adds no terminating zero, so the string is built from the returned length. A
        // failed call, as for an entry without the tag, is recorded as "-".
        ssize_t n = ::lgetxattr(path.c_str(), "user.tag", buffer, sizeof buffer);
        value += "|tag=" + (n >= 0 ? std::string(buffer, std::size_t(n)) : std::string("-"));
        value += "|acl=" + aclOf(path, ACL_TYPE_ACCESS);
        // Default ACLs exist on directories alone.
        if (std::filesystem::is_directory(path)) {
            value += "|default=" + aclOf(path, ACL_TYPE_DEFAULT);
        }
    }
    return snap;
}

// SetUp must run before populate, because it finds out whether the tmpfs takes user attributes.
class ArchiveFixture : public ::testing::Test, protected StorageSimulator {
protected:
    void SetUp() override {
        // The skip returns from SetUp, and the test body then does not run.
        if (!set.mountTmpfs("archives")) {
            GTEST_SKIP() << "cannot mount tmpfs here";
        }
        destination = set.path("archives/one");
        set.dir("archives/one");
        // Older kernels keep no user attributes on tmpfs; the copies then carry none.
        userAttributes = ::setxattr(destination.c_str(), "user.probe", "1", 1, 0) == 0;
        ::removexattr(destination.c_str(), "user.probe");
    }
    // Two targets whose entries carry owners, modes, nanosecond times, attributes and ACLs.
    void populate() {
        set.file(d("Library/Caches/a"), "alpha");
        set.file(d("Library/Caches/dir/b"), std::string(5000, 'b'));
        set.file(d("Library/Caches/dir/sub/c"), "deep");
        set.file(d("tmp/t"), "tee");
        std::string a = set.path(d("Library/Caches/a"));
        // Giving a file to another owner needs root or CAP_CHOWN.
        ASSERT_EQ(::chown(a.c_str(), 1234, 5678), 0);
        if (userAttributes) {
            ASSERT_EQ(::setxattr(a.c_str(), "user.tag", "alpha-tag", 9, 0), 0);
        }
        // An ACL that names a user, here 4321, is valid only with a mask entry, hence the m::
        // part.
        setAcl(a, "u::rw-,u:4321:r--,g::r--,m::r--,o::---");
        // Set after the files below the directory exist, so they don't inherit it.
        setAcl(set.path(d("Library/Caches/dir")), "u::rwx,u:4321:r-x,g::r-x,m::r-x,o::---", ACL_TYPE_DEFAULT);
        ::chmod(set.path(d("tmp/t")).c_str(), 0604);
        for (const char* p : {"Library/Caches/a", "Library/Caches/dir/b", "Library/Caches/dir", "tmp/t"}) {
            // The first pair is the access time, the second the modification time. They are set
            // after the files are created, since adding an entry would move its directory's
            // modification time.
            struct timespec t[2] = {{1600000000, 123456789}, {1600000001, 987654321}};
            ::utimensat(AT_FDCWD, set.path(d(p)).c_str(), t, AT_SYMLINK_NOFOLLOW);
        }
    }
    std::string stage() {
        // this-> is needed because the local variable hides the member function of the same name.
        std::string token = this->token(request());
        auto r = change("ios-storage-stage", token);
        EXPECT_EQ(r.status, 0) << r.err;
        return token;
    }
    StorageRun command(const std::string& name, const std::string& token, const std::string& dest,
                       const std::string& udid = kStorageUdid, const std::string& dataDir = "") const {
        // An empty dataDir stands for the simulator's own data directory.
        nlohmann::json target{{"udid", udid}, {"data_directory", dataDir.empty() ? data : dataDir}};
        return storageCommand(name, {{"target", target}, {"expect", token}, {"destination", dest}});
    }
    // Drops the token's first seven characters. A shorter token makes substr throw.
    std::string archivePath(const std::string& token, const std::string& dest) const {
        return dest + "/storage-archive-" + token.substr(7);
    }

    std::string destination;
    bool userAttributes = false;
};

} // namespace obrisk::testing
