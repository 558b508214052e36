#include "TestPaths.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace obrisk::testpaths {

namespace {

const char* below(const char* root, const char* relative) {
    // A path once made keeps its text: callers hold the pointer like a string literal's.
    static std::mutex mutex;
    static std::set<std::string> made;
    std::string path = root;
    if (*relative != '\0') {
        path += '/';
        path += relative;
    }
    std::lock_guard lock(mutex);
    return made.insert(std::move(path)).first->c_str();
}

} // namespace

const char* buildPath(const char* relative) {
    return below(OBRISK_TEST_BUILD_ROOT, relative);
}

const char* sourcePath(const char* relative) {
    return below(OBRISK_TEST_SOURCE_ROOT, relative);
}

} // namespace obrisk::testpaths
