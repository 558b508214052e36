# Shared build settings and the helpers every area uses to declare its targets.

find_program(OBRISK_CCACHE ccache)
if(OBRISK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${OBRISK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OBRISK_CCACHE})
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)

add_compile_options(-Wall -Wextra)
if(OBRISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Boost.Asio is header-only here; keep its defines identical in every target.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)

# The build identity compiled into every executable.
include(${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.cmake)
obrisk_build_identity(OBRISK_GIT_REVISION ${CMAKE_SOURCE_DIR})

# obrisk_library(name SOURCES a.cpp ... DEPS lib ...)
function(obrisk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# obrisk_executable(name SOURCES ... DEPS ...)
function(obrisk_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# obrisk_test(name SOURCES ... DEPS ... [TIMEOUT s])
# One GoogleTest executable; every test case becomes its own CTest entry so ctest -j spreads them.
function(obrisk_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    OBRISK_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    OBRISK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OBRISK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# obrisk_bench(name SOURCES ... DEPS ...)
function(obrisk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE OBRISK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # Helpers every benchmark may share (BenchTiming.h).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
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
