#!/usr/bin/env bash
# What lets a second checkout take the compiler cache's objects of the first, on a small project copied
# to two folders at different depths: the unity batches read the same in both and leave out the sources
# CMake leaves out, and the precompiled header's checksum (cmake/pch-checksum) is the same in both but
# changes with the header's text and with a flag.
#   checkout-independence-test.sh <source folder> <C++ compiler>
set -euo pipefail
source_dir=$1 compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_checkout() {
  local root=$1
  mkdir -p "$root/cmake" "$root/lib"
  cp "$source_dir/cmake/UnityBatches.cmake" "$source_dir/cmake/pch-checksum" "$root/cmake/"
  cat >"$root/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(Checkout LANGUAGES C CXX)
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 2)
include(cmake/UnityBatches.cmake)
cmake_language(DEFER CALL obrisk_unity_directory ${CMAKE_SOURCE_DIR})
add_subdirectory(lib)
PROJECT
  cat >"$root/lib/CMakeLists.txt" <<'PROJECT'
add_library(parts STATIC a.cpp b.cpp c.cpp defined.cpp skipped.cpp d.c e.c)
add_library(sharing STATIC c.cpp f.cpp)
set_source_files_properties(defined.cpp PROPERTIES COMPILE_DEFINITIONS "ALONE=1")
add_executable(alone main.cpp)
set_target_properties(alone PROPERTIES UNITY_BUILD OFF)
PROJECT
  for name in a b c f defined skipped main; do
    printf 'int %s() { return 0; }\n' "$name" >"$root/lib/$name.cpp"
  done
  printf 'int d(void) { return 0; }\n' >"$root/lib/d.c"
  printf 'int e(void) { return 0; }\n' >"$root/lib/e.c"
  printf '#include <vector>\n' >"$root/lib/header.hxx"
}

for checkout in "$work/one" "$work/two/deeper"; do
  make_checkout "$checkout"
done
# Set after the copies: a property set later in the configure step (as testbed/ sets one on its targets'
# shared file) still keeps its source out of the batches.
for checkout in "$work/one" "$work/two/deeper"; do
  printf 'set_source_files_properties(skipped.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n' \
    >>"$checkout/lib/CMakeLists.txt"
  cmake -G Ninja -S "$checkout" -B "$checkout/build" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
done

batches=$work/one/build/lib/parts_unity
expected_cxx=$'/* One batch of parts\'s sources (cmake/UnityBatches.cmake). */\n#include "lib/a.cpp"\n#include "lib/b.cpp"'
[[ $(cat "$batches/unity_0_cxx.cxx") == "$expected_cxx" ]] || { echo "first batch:"; cat "$batches/unity_0_cxx.cxx"; exit 1; }
grep -qx '#include "lib/c.cpp"' "$batches/unity_1_cxx.cxx" || { echo "c.cpp is not in the second batch"; exit 1; }
[[ ! -e $batches/unity_2_cxx.cxx ]] || { echo "a third C++ batch"; exit 1; }
grep -qx '#include "lib/d.c"' "$batches/unity_0_c.c" && grep -qx '#include "lib/e.c"' "$batches/unity_0_c.c" ||
  { echo "the C sources are not batched apart"; exit 1; }
if grep -rq 'defined.cpp\|skipped.cpp' "$batches"; then
  echo "a source CMake compiles alone is in a batch"; exit 1
fi
grep -qx '#include "lib/c.cpp"' "$work/one/build/lib/sharing_unity/unity_0_cxx.cxx" ||
  { echo "a source another target of the folder batched first is left out of the second one's batch"; exit 1; }
[[ ! -e $work/one/build/lib/alone_unity ]] || { echo "a target without a unity build got batches"; exit 1; }
diff -r "$batches" "$work/two/deeper/build/lib/parts_unity" || { echo "the batches differ between checkouts"; exit 1; }
# The batched sources are compiled through the batches only, which find them below the source folder.
rules=$work/one/build/build.ninja
grep -q 'parts.dir/parts_unity/unity_0_cxx.cxx.o:' "$rules" || { echo "the batches are not compiled"; exit 1; }
if grep -q 'parts.dir/a.cpp.o:' "$rules"; then
  echo "a batched source is compiled alone"; exit 1
fi
grep -q -- "-iquote $work/one" "$rules" || { echo "the batches do not find their sources below the source folder"; exit 1; }

checksum() { # <checkout> [extra flag]: makes the header's precompiled form there and prints its checksum
  local root=$1
  shift
  "$root/cmake/pch-checksum" "$root" "$root/build" env "$compiler" -std=c++20 "$@" -Xclang -emit-pch -x c++-header \
    -o "$root/build/header.pch" -c "$root/lib/header.hxx"
  cat "$root/build/header.pch.sum"
}
first=$(checksum "$work/one")
[[ $first == $(checksum "$work/two/deeper") ]] || { echo "the checksum differs between checkouts"; exit 1; }
[[ $first != $(checksum "$work/one" -DFLAG=1) ]] || { echo "a flag left the checksum as it was"; exit 1; }
printf '#include <map>\n' >>"$work/one/lib/header.hxx"
[[ $first != $(checksum "$work/one") ]] || { echo "a changed header left the checksum as it was"; exit 1; }
echo "checkout independence: the batches and the checksum read the same in both checkouts and follow changes"
