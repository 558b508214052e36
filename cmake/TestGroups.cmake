# Read by CTest (script mode) for each GoogleTest executable: lists its tests and adds one CTest entry
# per test suite, a long suite split into parts of at most OBRISK_TEST_GROUP_SIZE tests.
#
# Why: starting a sanitised test executable costs most of a second of CPU (relocations, registering
# globals, the leak scan at exit), which is far more than most tests take. One process per suite keeps
# ctest -j spreading the slow suites while paying that cost about a quarter as often.
#
# Input variables: OBRISK_TEST_EXECUTABLE, OBRISK_TEST_NAME (the target), OBRISK_TEST_TIMEOUT (seconds per
# test), OBRISK_TEST_GROUP_SIZE, OBRISK_TEST_LIST (where the listing is kept between runs),
# OBRISK_TEST_SERIAL (its entries run alone, labelled "serial"), OBRISK_TEST_APART (its entries take a desktop),
# OBRISK_TEST_LOCK (a name its entries hold while they run: no two of them run at once),
# OBRISK_TEST_SUITE_TIMEOUTS ("Suite=seconds" for a suite whose test waits out a long rule of the
# product, in place of the executable's limit per test; mostly asleep, it takes no desktop).

if(NOT EXISTS "${OBRISK_TEST_EXECUTABLE}")
  add_test("${OBRISK_TEST_NAME}_NOT_BUILT" "${OBRISK_TEST_EXECUTABLE}")
  return()
endif()

# The listing is read again only when the executable changed.
if(NOT EXISTS "${OBRISK_TEST_LIST}" OR "${OBRISK_TEST_EXECUTABLE}" IS_NEWER_THAN "${OBRISK_TEST_LIST}")
  execute_process(COMMAND "${OBRISK_TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    add_test("${OBRISK_TEST_NAME}_NOT_LISTED" "${OBRISK_TEST_EXECUTABLE}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${OBRISK_TEST_LIST}" "${listing}")
else()
  file(READ "${OBRISK_TEST_LIST}" listing)
endif()

# "Suite.  # TypeParam = ..." opens a suite; "  Test  # GetParam() = ..." is one of its tests.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" name)
  if(name STREQUAL "" OR name MATCHES "^DISABLED_")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\.$" "" suite "${name}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    else()
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND suites "${suite}")
      set(tests_${key} "")
    endif()
  elseif(NOT suite STREQUAL "")
    list(APPEND tests_${key} "${suite}.${name}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH tests_${key} count)
  if(count EQUAL 0)
    continue()
  endif()
  # Two executables of one folder may share a suite name; the later one is named by its target.
  set(base "${suite}")
  list(FIND OBRISK_TEST_GROUPS_ADDED "${base}" taken_at)
  if(NOT taken_at EQUAL -1)
    set(base "${OBRISK_TEST_NAME}:${suite}")
  endif()
  list(APPEND OBRISK_TEST_GROUPS_ADDED "${base}")
  math(EXPR parts "(${count} + ${OBRISK_TEST_GROUP_SIZE} - 1) / ${OBRISK_TEST_GROUP_SIZE}")
  set(index 0)
  set(part 1)
  while(index LESS count)
    set(filter "")
    set(taken 0)
    while(index LESS count AND taken LESS OBRISK_TEST_GROUP_SIZE)
      list(GET tests_${key} ${index} test)
      set(named "${test}")
      # A filter is cut at its first "-" (the excluded patterns follow); "?" matches the character.
      string(REPLACE "-" "?" test "${test}")
      string(APPEND filter ":${test}")
      math(EXPR index "${index} + 1")
      math(EXPR taken "${taken} + 1")
    endwhile()
    string(SUBSTRING "${filter}" 1 -1 filter)
    if(parts EQUAL 1)
      set(entry "${base}")
      set(filter "${suite}.*")
    elseif(OBRISK_TEST_GROUP_SIZE EQUAL 1)
      string(REPLACE "${suite}" "${base}" entry "${named}")
    else()
      set(entry "${base} (${part}/${parts})")
    endif()
    math(EXPR timeout "${OBRISK_TEST_TIMEOUT} * ${taken}")
    if(timeout GREATER 1200)
      set(timeout 1200)
    endif()
    set(cost ${OBRISK_TEST_TIMEOUT})
    set(waits FALSE)
    foreach(long IN LISTS OBRISK_TEST_SUITE_TIMEOUTS)
      if(long MATCHES "^${suite}=([0-9]+)$")
        set(timeout ${CMAKE_MATCH_1})
        set(cost ${CMAKE_MATCH_1})
        set(waits TRUE)
      endif()
    endforeach()
    foreach(slow IN LISTS OBRISK_TEST_SUITE_COSTS)
      if(slow MATCHES "^${suite}=([0-9]+)$")
        set(cost ${CMAKE_MATCH_1})
      endif()
      # An entry of its own ("Suite.Test=cost") may be named alone.
      string(FIND "${slow}" "=" at)
      if(at GREATER 0)
        string(SUBSTRING "${slow}" 0 ${at} named_cost)
        if(named_cost STREQUAL entry)
          math(EXPR after "${at} + 1")
          string(SUBSTRING "${slow}" ${after} -1 cost)
        endif()
      endif()
    endforeach()
    if(OBRISK_TEST_APART AND NOT waits)
      # An end-to-end entry runs once more when it failed on an overloaded machine (see the script).
      add_test("${entry}" "${CMAKE_CURRENT_LIST_DIR}/again-under-load.sh" ${timeout} "${OBRISK_TEST_EXECUTABLE}"
               "--gtest_filter=${filter}")
    else()
      add_test("${entry}" "${OBRISK_TEST_EXECUTABLE}" "--gtest_filter=${filter}")
    endif()
    # A clean checkout has no measured costs yet: the executable's time limit per test stands in for
    # them, so that the end-to-end and other long suites start first instead of running alone at the end
    # of a run on few cores.
    set_tests_properties("${entry}" PROPERTIES TIMEOUT ${timeout} COST ${cost})
    if(OBRISK_TEST_APART AND NOT waits)
      set_tests_properties("${entry}" PROPERTIES RESOURCE_GROUPS "desktops:1")
    endif()
    if(OBRISK_TEST_SERIAL)
      set_tests_properties("${entry}" PROPERTIES RUN_SERIAL TRUE LABELS serial)
    endif()
    if(OBRISK_TEST_LOCK)
      set_tests_properties("${entry}" PROPERTIES RESOURCE_LOCK "${OBRISK_TEST_LOCK}")
    endif()
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()
