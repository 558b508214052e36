# Shared build settings and the helpers every area uses to declare its targets.

find_program(OBRISK_CCACHE ccache)
if(OBRISK_CCACHE)
  # The cache is shared between checkouts at different paths: paths below the checkout are hashed
  # relative to it (base folder), the compile's own folder is left out of the hash, and a use of a
  # precompiled header hashes the checksum written beside it (cmake/pch-checksum) instead of its
  # bytes, which hold the checkout's paths. Precompiled headers are cached only when ccache may ignore
  # their time stamps and defines.
  set(obrisk_ccache_environment CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_PCH_EXTSUM=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  set(obrisk_launcher ${CMAKE_COMMAND} -E env ${obrisk_ccache_environment} ${OBRISK_CCACHE})
  set(obrisk_pch_launcher ${CMAKE_COMMAND} -E env ${obrisk_ccache_environment}
    ${CMAKE_CURRENT_LIST_DIR}/pch-checksum ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${OBRISK_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${obrisk_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${obrisk_launcher})
endif()

# Build budget: a cold build must fit a two-core machine. Most of a translation unit's time is code
# generation for the same Asio, GoogleTest and standard-library templates in every file, so each target
# compiles its sources in batches (unity build), and the heavy, stable headers are precompiled once per
# kind of target and shared (see obrisk_use_pch). OBRISK_UNITY=OFF compiles file by file. Batches of 32
# spend about a sixth less CPU on the large sanitised libraries than batches of 8 (a template
# instantiated once per batch instead of four times), at about 1 GB and two minutes for the largest.
option(OBRISK_UNITY "Compile each target's sources in batches" ON)
set(OBRISK_UNITY_BATCH_SIZE 32 CACHE STRING "Most sources one unity batch holds (0: all of a target's)")
set(CMAKE_UNITY_BUILD ${OBRISK_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${OBRISK_UNITY_BATCH_SIZE})
# The batches are ours, made once every folder is read (cmake/UnityBatches.cmake), so that they read the
# same in every checkout.
include(${CMAKE_CURRENT_LIST_DIR}/UnityBatches.cmake)
cmake_language(DEFER CALL obrisk_unity_directory ${CMAKE_SOURCE_DIR})
option(OBRISK_PCH "Precompile the heavy, stable headers" ON)
set(OBRISK_TEST_GROUP_SIZE 10 CACHE STRING "Most tests one CTest entry runs in one process (1: one per test)")
set(OBRISK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)

add_compile_options(-Wall -Wextra)
# Every preset builds with one compiler and no warning: a new warning in our own code fails the build.
# Third-party headers come in as system headers, whose warnings the compiler keeps to itself.
option(OBRISK_WERROR "Fail the build on a compiler warning in our own code" ON)
if(OBRISK_WERROR)
  add_compile_options(-Werror)
endif()
# The LLVM linker links the large sanitised test executables in about half the CPU time of the default.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld OBRISK_HAS_LLD)
if(OBRISK_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# A process loads only the shared libraries it calls into: a stand-in or helper that the app and the
# tests start many times a second does not map, relocate and scan every library of its dependencies'
# dependencies (FFmpeg's codecs, Qt's) at each start.
add_link_options(LINKER:--as-needed)
# The hundred-odd sanitised test executables link the libraries they test statically, so their build
# folder is mostly debug sections: compressed, they take about a quarter less disk, and the debugger
# and the sanitisers' symbolizer read them as they are. The optimized build keeps them plain: it is
# small, and it is what profilers read.
if(OBRISK_SANITIZE)
  check_linker_flag(CXX LINKER:--compress-debug-sections=zlib OBRISK_HAS_COMPRESSED_DEBUG)
  if(OBRISK_HAS_COMPRESSED_DEBUG)
    add_link_options(LINKER:--compress-debug-sections=zlib)
  endif()
endif()
# Every function and datum in its own section, so that a small program linked from the big libraries
# keeps only the code it can reach (see obrisk_small_executable).
add_compile_options(-ffunction-sections -fdata-sections)
if(OBRISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot emit the function-type check beside coroutines.
    add_compile_options(-fno-sanitize=function)
    add_link_options(-fno-sanitize=function)
  endif()
endif()
# Coverage for libFuzzer in every object a fuzz target links; the targets add the fuzzer's main.
# (clang 14 cannot emit the function-type check of UBSan beside coroutines; it is left out.)
if(OBRISK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=function)
endif()

# Boost.Asio is header-only here; keep its defines identical in every target.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)

# The build identity compiled into every executable.
include(${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.cmake)
obrisk_build_identity(OBRISK_GIT_REVISION ${CMAKE_SOURCE_DIR})

# The precompiled headers: the standard library and the Asio coroutine headers for every C++ target,
# GoogleTest and GoogleMock as well for tests. A precompiled header is taken only by a compile with the
# same code model (GCC quietly compiles without it, clang refuses), and Qt asks every target that uses it
# for position-independent code, executables included: so every target compiles as position-independent
# code (executables still link as position-independent executables), and libraries and executables share
# one donor. The donors define no macros of their own (no {fmt}, whose import macro only some targets
# carry), so every target can take them.
set(OBRISK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring> <deque>
  <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <stop_token> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)
set(CMAKE_C_COMPILE_OPTIONS_PIE ${CMAKE_C_COMPILE_OPTIONS_PIC})
set(CMAKE_CXX_COMPILE_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
# A compile takes the precompiled header by itself alone: CMake would also name the header it was made
# of (-include of its absolute path, which the compiler cache cannot rewrite), and the header holds only
# headers that guard themselves. The header records no time stamps of its inputs, so one the cache
# gives back in a new build folder still matches its freshly written source.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  foreach(language C CXX)
    set(CMAKE_${language}_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
    list(PREPEND CMAKE_${language}_COMPILE_OPTIONS_CREATE_PCH -Xclang -fno-pch-timestamp)
  endforeach()
endif()
if(OBRISK_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/obrisk_pch.cpp
    CONTENT "// Donor of the shared precompiled headers.\nint main() { return 0; }\n")
  add_library(obrisk_pch_library STATIC ${CMAKE_BINARY_DIR}/obrisk_pch.cpp)
  target_link_libraries(obrisk_pch_library PRIVATE Boost::headers)
  target_precompile_headers(obrisk_pch_library PRIVATE ${OBRISK_PCH_HEADERS})
  set_target_properties(obrisk_pch_library PROPERTIES UNITY_BUILD OFF)
  if(OBRISK_CCACHE)
    set_target_properties(obrisk_pch_library PROPERTIES CXX_COMPILER_LAUNCHER "${obrisk_pch_launcher}")
  endif()
endif()

# obrisk_use_pch(target library|executable|test): reuse the donor's precompiled headers. A target with no
# C++ source keeps none.
function(obrisk_use_pch target kind)
  if(NOT OBRISK_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc)$")
  if(NOT sources)
    return()
  endif()
  if(kind STREQUAL "test")
    target_precompile_headers(${target} REUSE_FROM obrisk_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM obrisk_pch_library)
  endif()
endfunction()

# obrisk_library(name SOURCES a.cpp ... DEPS lib ...)
function(obrisk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  obrisk_use_pch(${name} library)
endfunction()

# obrisk_leak_check_options(target): a sanitised executable links the leak check's options
# (cmake/LeakCheckOptions.cpp), one object made once.
if(OBRISK_SANITIZE OR OBRISK_FUZZ)
  add_library(obrisk_leak_check OBJECT ${CMAKE_CURRENT_LIST_DIR}/LeakCheckOptions.cpp)
  set_target_properties(obrisk_leak_check PROPERTIES UNITY_BUILD OFF)
endif()
function(obrisk_leak_check_options target)
  if(OBRISK_SANITIZE OR OBRISK_FUZZ)
    target_link_libraries(${target} PRIVATE obrisk_leak_check)
  endif()
endfunction()

# obrisk_executable(name SOURCES ... DEPS ...)
function(obrisk_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  obrisk_leak_check_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  obrisk_use_pch(${name} executable)
endfunction()

# obrisk_small_executable(name): a program started so often that its start is what it costs (the
# command-line client, a worker child): only the code its main reaches (sections nothing reaches are
# dropped, and with them the shared libraries only they called), the C++ runtime inside, and no
# position-independent relocation, so a start maps and relocates little more than the C library.
function(obrisk_small_executable name)
  target_link_options(${name} PRIVATE LINKER:--gc-sections -static-libstdc++ -static-libgcc -no-pie)
endfunction()

# obrisk_archive_closure(<variable> target ...): the project's own static libraries the targets link,
# themselves and everything they link in turn (private links of a static library and links through
# the project's interface libraries included), each once. Imported and shared libraries and plain
# library names are left out.
function(obrisk_archive_closure variable)
  set(pending ${ARGN})
  set(found)
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported OR NOT type MATCHES "^(STATIC|INTERFACE)_LIBRARY$")
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${item})
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# obrisk_static_executable(name SOURCES ... DEPS ...): a small program (see obrisk_small_executable)
# that needs no shared library at all, the C library included: its start maps the program alone, with
# no loader, no library to find and map and no symbol to look up. It links the archives of the
# project's libraries in its DEPS' closure and nothing the libraries name beside them, so code that
# would reach ICU, OpenSSL or another shared library fails to link instead of loading it. Its sources
# compile one by one with the DEPS' usage requirements, each its own object ahead of the archives on
# the link line (so a definition of its own takes the place of a library's). The sanitizers need their
# shared runtime: a sanitised build links the program as obrisk_small_executable does.
# The linker writes the program with plain writes rather than through a memory map of the file: the
# same bytes written through a map started slower every time, the whole start and call about a tenth
# longer (with as many page faults), than written plainly, as a copy or an install writes them.
function(obrisk_static_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(OBRISK_SANITIZE OR OBRISK_FUZZ)
    obrisk_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    obrisk_small_executable(${name})
    return()
  endif()
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_objects PRIVATE ${ARG_DEPS})
  set_target_properties(${name}_objects PROPERTIES UNITY_BUILD OFF)
  obrisk_use_pch(${name}_objects executable)
  add_executable(${name} $<TARGET_OBJECTS:${name}_objects>)
  obrisk_archive_closure(archives ${ARG_DEPS})
  set(files)
  foreach(archive IN LISTS archives)
    list(APPEND files $<TARGET_FILE:${archive}>)
  endforeach()
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${files} -Wl,--end-group)
  add_dependencies(${name} ${archives})
  target_link_options(${name} PRIVATE LINKER:--gc-sections -static LINKER:--no-mmap-output-file)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# obrisk_test(name SOURCES ... DEPS ... [TIMEOUT s] [APART] [LOCK name] [SUITE_TIMEOUTS Suite=s ...]
#             [SUITE_COSTS Suite=s ...] [ENTRY_LOCKS Suite.Test=name ...] [WINDOW_ROADS regex])
# One GoogleTest executable. Each test suite becomes a CTest entry (see TestGroups.cmake), one of at most
# OBRISK_TEST_GROUP_SIZE tests; with a size of 1 every test case is its own entry, named as it is.
# LOCK: its entries hold the named lock while they run, so no two of them run at once (tests that share
# something of the machine's with each other but with no other test).
# APART: every test case is its own entry, named as it is (long tests that each start whole apps: a
# suite of them in one entry would be the last to end on a machine with cores to spare). Each takes one
# of the few "desktops" of cmake/TestResources.json, so that no more of them run at once than a
# machine busy with the other tests carries within their limits; the test presets pass the file.
# SUITE_TIMEOUTS: the whole limit of a suite's entry (and its cost, so it starts early) when one of its
# tests waits out a long time rule of the product; only grouped entries (a group size above 1) take it.
# SUITE_COSTS: the cost of a suite's entries, above its executable's time limit, for a suite that mostly
# waits on the product's own timing and would end a run alone if it started with the short ones;
# "Suite.Test=s" names one entry of an APART executable (its longest roads start first).
# ENTRY_LOCKS: the named lock held by one entry ("Suite.Test=name") or a suite's entries ("Suite=name"),
# for tests of different executables that need the same fixed thing of the machine's (a well-known port).
# WINDOW_ROADS: the tests ("Suite.Test", a regular expression) that drive the window app on a screen as a
# person does: they run against the optimized app a person runs, once, and not in the sanitised build,
# where the unit, integration and headless agent tests keep the memory checks. They carry the label
# "window" (ctest -L window runs just them).
# Every test links the shared test support (tests/Support: child processes).
function(obrisk_test name)
  cmake_parse_arguments(ARG "APART" "TIMEOUT;LOCK;WINDOW_ROADS" "SOURCES;DEPS;SUITE_TIMEOUTS;SUITE_COSTS;ENTRY_LOCKS"
                        ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  obrisk_leak_check_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} obrisk_test_support GTest::gmock GTest::gtest_main)
  # Where the test finds the built executables and the checkout's files: calls into the test support
  # (tests/Support/TestPaths.h), so that its objects do not change with the place of the checkout.
  file(RELATIVE_PATH data_dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/data)
  target_compile_definitions(${name} PRIVATE
    "OBRISK_BIN_DIR=::obrisk::testpaths::buildPath(\"bin\")"
    "OBRISK_SOURCE_DIR=::obrisk::testpaths::sourcePath(\"\")"
    "OBRISK_TESTS_DIR=::obrisk::testpaths::sourcePath(\"tests\")"
    "OBRISK_TEST_DATA_DIR=::obrisk::testpaths::sourcePath(\"${data_dir}\")")
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/tests/Support/TestPaths.h>")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Started once per test, a sanitised executable costs more CPU in relocations than most tests take;
  # a fixed-address executable has none to apply.
  target_link_options(${name} PRIVATE -no-pie)
  target_compile_options(${name} PRIVATE ${OBRISK_TEST_CODE_OPTIONS})
  obrisk_use_pch(${name} test)
  set(group_size ${OBRISK_TEST_GROUP_SIZE})
  if(ARG_APART)
    set(group_size 1)
  endif()
  if(OBRISK_TEST_GROUP_SIZE GREATER 1)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(OBRISK_TEST_EXECUTABLE \"$<TARGET_FILE:${name}>\")
set(OBRISK_TEST_NAME \"${name}\")
set(OBRISK_TEST_TIMEOUT ${ARG_TIMEOUT})
set(OBRISK_TEST_GROUP_SIZE ${group_size})
set(OBRISK_TEST_APART ${ARG_APART})
set(OBRISK_TEST_LOCK \"${ARG_LOCK}\")
set(OBRISK_TEST_SUITE_TIMEOUTS \"${ARG_SUITE_TIMEOUTS}\")
set(OBRISK_TEST_SUITE_COSTS \"${ARG_SUITE_COSTS}\")
set(OBRISK_TEST_ENTRY_LOCKS \"${ARG_ENTRY_LOCKS}\")
set(OBRISK_TEST_WINDOW_ROADS \"${ARG_WINDOW_ROADS}\")
set(OBRISK_TEST_SANITIZED ${OBRISK_SANITIZE})
set(OBRISK_TEST_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${name}_list.txt\")
set(OBRISK_TEST_RUNTIME_DIR \"${CMAKE_BINARY_DIR}/test-runtime\")
include(\"${OBRISK_CMAKE_DIR}/TestGroups.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  else()
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/test-runtime")
    file(CHMOD "${CMAKE_BINARY_DIR}/test-runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime")
    if(ARG_LOCK)
      list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# obrisk_bench(name [WIDGETS] SOURCES ... DEPS ...)
function(obrisk_bench name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_WIDGETS)
    # A benchmark that shows widgets takes the main that owns the offscreen application for the run.
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/bench/WidgetBenchMain.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} Qt6::Widgets benchmark::benchmark)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  endif()
  target_compile_definitions(${name} PRIVATE OBRISK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # Helpers every benchmark may share (BenchTiming.h).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  obrisk_use_pch(${name} executable)
endfunction()

# obrisk_add_area_folders(): adds every direct sub-folder of the current folder that has a
# CMakeLists.txt, so a new area folder joins without editing its parent.
function(obrisk_add_area_folders)
  file(GLOB areas LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(area IN LISTS areas)
    if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
