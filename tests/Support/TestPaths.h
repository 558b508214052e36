#pragma once

// Where the tests find the built executables and the checkout's own files (scripts, fixtures, data).
//
// Every test target reads them through the macros OBRISK_BIN_DIR, OBRISK_SOURCE_DIR, OBRISK_TESTS_DIR
// and OBRISK_TEST_DATA_DIR, each a call of one of these with a path below the build or the source
// folder. Only TestPaths.cpp holds the absolute folders, so no other test object changes with the place
// of the checkout: a second checkout takes the compiler cache's objects of the first.

namespace obrisk::testpaths {

// The absolute path of `relative` below the build folder ("" for the folder itself). The text lives as
// long as the process.
const char* buildPath(const char* relative);

// The absolute path of `relative` below the source folder ("" for the folder itself). The text lives
// as long as the process.
const char* sourcePath(const char* relative);

} // namespace obrisk::testpaths
