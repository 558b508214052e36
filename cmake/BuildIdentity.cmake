# obrisk_build_identity(<variable> <source-dir>): the checkout's revision, or empty outside a
# checkout. A build without a known identity has none, so its clients take any server instead of
# every such build sharing one made-up identity.
function(obrisk_build_identity variable source)
  execute_process(COMMAND git -C ${source} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
    set(revision "")
  endif()
  set(${variable} "${revision}" PARENT_SCOPE)
endfunction()

# Script mode, for the test: cmake -DSOURCE=<dir> -P BuildIdentity.cmake prints "identity=[...]".
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  obrisk_build_identity(identity "${SOURCE}")
  message("identity=[${identity}]")
endif()
