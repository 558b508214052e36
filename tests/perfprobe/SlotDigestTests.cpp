// The slot tree digest: what it covers, what it leaves out, and the entries it refuses.
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "StorageFixture.h"
#include "ios_storage.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace slot_digest_tests {

namespace storage = obrisk::perfprobe::ios_storage;
namespace slot = obrisk::perfprobe::ios_storage::slot;
using obrisk::testing::StorageFixture;

storage::Fd openDir(const std::string& path) {
    return storage::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY));
}

std::string digestOf(const std::string& path) {
    auto fd = openDir(path);
    return slot::digest(fd.get());
}

std::string failureOf(const std::string& path) {
    try {
        digestOf(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

void setTimes(const std::string& path, long sec) {
    struct timespec t[2] = {{sec, 5}, {sec, 7}};
    ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Two equal trees "a" and "b" with fixed times.
void twin(StorageFixture& set) {
    for (const char* side : {"a", "b"}) {
        std::string s = side;
        set.file(s + "/dir/file", "content");
        set.file(s + "/top", "top");
        setTimes(set.path(s + "/dir/file"), 1000);
        setTimes(set.path(s + "/top"), 1000);
        setTimes(set.path(s + "/dir"), 1000);
    }
}

TEST(SlotDigest, EmptyDirectoryFeedsOnlyItsCount) {
    StorageFixture set;
    set.dir("empty");
    unsigned char zero[8] = {};
    storage::Sha256 expected;
    expected.update(zero, 8);
    EXPECT_EQ(digestOf(set.path("empty")), expected.hex());
}

TEST(SlotDigest, NamesSortByteWiseShorterFirst) {
    StorageFixture set;
    for (const char* n : {"ab", "a", "b", "a\xff", "B"}) {
        set.file(n);
    }
    auto fd = openDir(set.root());
    EXPECT_EQ(slot::names(fd.get()), (std::vector<std::string>{"B", "a", "ab", "a\xff", "b"}));
}

TEST(SlotDigest, CoversContentMetadataAndUserAttributesOnly) {
    struct Change {
        const char* name;
        bool differs;
        std::function<void(StorageFixture&)> apply;
    };
    std::vector<Change> changes = {
        {"modification time", true, [](StorageFixture& s) { setTimes(s.path("b/top"), 1001); }},
        {"mode", true, [](StorageFixture& s) { ::chmod(s.path("b/top").c_str(), 0600); }},
        {"owner", true, [](StorageFixture& s) { ::lchown(s.path("b/top").c_str(), 12345, -1); }},
        {"one content byte", true,
         [](StorageFixture& s) {
             s.file("b/dir/file", "contenT");
             setTimes(s.path("b/dir/file"), 1000);
         }},
        {"user attribute", true,
         [](StorageFixture& s) { ::setxattr(s.path("b/top").c_str(), "user.tag", "1", 1, 0); }},
        {"status-change time only", false,
         [](StorageFixture& s) {
             ::chmod(s.path("b/top").c_str(), 0600);
             ::chmod(s.path("b/top").c_str(), 0644);
         }},
        {"access control list", false,
         [](StorageFixture& s) {
             acl_t acl = acl_from_text("u::rw-,u:12345:r--,g::r--,m::r--,o::r--");
             acl_set_file(s.path("b/top").c_str(), ACL_TYPE_ACCESS, acl);
             acl_free(acl);
             ::chmod(s.path("b/top").c_str(), 0644); // the mask entry follows the group bits
         }},
    };
    for (auto& c : changes) {
        SCOPED_TRACE(c.name);
        StorageFixture set;
        twin(set);
        ::chmod(set.path("a/top").c_str(), 0644);
        ::chmod(set.path("b/top").c_str(), 0644);
        ASSERT_EQ(digestOf(set.path("a")), digestOf(set.path("b")));
        c.apply(set);
        if (c.differs) {
            EXPECT_NE(digestOf(set.path("a")), digestOf(set.path("b")));
        } else {
            EXPECT_EQ(digestOf(set.path("a")), digestOf(set.path("b")));
        }
    }
}

TEST(SlotDigest, CopyOnTmpfsDigestsTheSame) {
    StorageFixture set;
    twin(set);
    if (!set.mountTmpfs("m")) {
        GTEST_SKIP() << "cannot mount tmpfs here";
    }
    std::filesystem::copy(set.path("a"), set.path("m"), std::filesystem::copy_options::recursive);
    for (const char* p : {"m/dir/file", "m/top", "m/dir", "m"}) {
        setTimes(set.path(p), 1000);
    }
    for (const char* p : {"top", "dir", "dir/file"}) {
        struct stat st { };
        ::lstat(set.path(std::string("a/") + p).c_str(), &st);
        ::chmod(set.path(std::string("m/") + p).c_str(), st.st_mode & 07777);
    }
    EXPECT_EQ(digestOf(set.path("a")), digestOf(set.path("m")));
}

TEST(SlotDigest, RefusesLinkedSpecialAndForeignEntries) {
    struct Case {
        const char* name;
        std::function<bool(StorageFixture&)> build; // false: cannot be built here
        std::string message;
    };
    const std::string special = "Archive contains a linked or special entry";
    std::vector<Case> cases = {
        {"hard link",
         [](StorageFixture& s) {
             s.file("t/d/f");
             s.link("t/d/f", "t/g");
             return true;
         },
         special},
        {"symbolic link",
         [](StorageFixture& s) {
             s.dir("t/d");
             s.symlink("/etc", "t/d/l");
             return true;
         },
         special},
        {"fifo",
         [](StorageFixture& s) {
             s.dir("t");
             s.fifo("t/p");
             return true;
         },
         special},
        {"mount point", [](StorageFixture& s) { return s.mountTmpfs("t/m"); },
         "Archive entry changed or crosses a filesystem"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageFixture set;
        if (!c.build(set)) {
            continue;
        }
        EXPECT_EQ(failureOf(set.path("t")), c.message);
    }
    StorageFixture set;
    set.file("f");
    auto fd = openDir(set.root());
    try {
        slot::directoryChild(fd.get(), "f");
        ADD_FAILURE() << "a file was accepted as a directory";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Expected an archive directory");
    }
}

} // namespace slot_digest_tests
