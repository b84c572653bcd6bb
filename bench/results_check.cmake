# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Fails when bench/RESULTS.md was measured on other trees of framework/ and plugins/ than the
# checkout's last commit holds, so that the results are made again with every change there.
#   cmake -DSOURCE=<checkout> -P bench/results_check.cmake
# Outside a git checkout there is nothing to compare with: says so (the test counts as skipped).
execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD:framework HEAD:plugins
  OUTPUT_VARIABLE trees RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message("bench results: not a git checkout, nothing to compare")
  return()
endif()
string(REPLACE "\n" ";" trees "${trees}")
list(GET trees 0 framework_tree)
list(GET trees 1 plugins_tree)

file(READ ${SOURCE}/bench/RESULTS.md results)
string(REGEX MATCH "framework/ tree `([0-9a-f]+)`" found "${results}")
set(measured_framework "${CMAKE_MATCH_1}")
string(REGEX MATCH "plugins/ tree `([0-9a-f]+)`" found "${results}")
set(measured_plugins "${CMAKE_MATCH_1}")

foreach(name measured_framework measured_plugins)
  if(NOT ${name})
    set(${name} "(none named)")
  endif()
endforeach()
set(stale "")
if(NOT measured_framework STREQUAL framework_tree)
  string(APPEND stale "\n  framework/: measured ${measured_framework}, now ${framework_tree}")
endif()
if(NOT measured_plugins STREQUAL plugins_tree)
  string(APPEND stale "\n  plugins/: measured ${measured_plugins}, now ${plugins_tree}")
endif()
if(stale)
  message(FATAL_ERROR "bench/RESULTS.md does not describe the committed framework and plugins:"
    "${stale}\nRun bench/run.sh (from a checkout without uncommitted changes there) and commit "
    "bench/RESULTS.md with its charts.")
endif()
message("bench results: RESULTS.md measured the committed framework/ and plugins/")
