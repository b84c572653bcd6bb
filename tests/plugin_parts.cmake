# Every deliverable plugin is one unit: besides its folder plugins/<p>/ it has its tests in
# tests/<p>/ (the case table <p>_cases.h, the fault sweep <p>_sweep.cpp run as
# robustness_<p>, the benchmark part <p>_bench.cpp added with zrk_add_bench), its reference
# page docs/reference/<DLL>.md and its row in README.md. Names each part a plugin lacks.
#   cmake -DROOT=<tree> -DPLUGINS=<p>=<DLL name>;... -DMISSING_TESTS=<test>;... -P plugin_parts.cmake
cmake_minimum_required(VERSION 3.20)
set(lacking "")
foreach(entry ${PLUGINS})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 folder)
  list(GET pair 1 dll)
  set(parts
    "case table" tests/${folder}/${folder}_cases.h
    "fault sweep" tests/${folder}/${folder}_sweep.cpp
    "benchmark part" tests/${folder}/${folder}_bench.cpp
    "reference page" docs/reference/${dll}.md)
  while(parts)
    list(POP_FRONT parts what path)
    if(NOT EXISTS ${ROOT}/${path})
      string(APPEND lacking "plugins/${folder} (${dll}.dll) lacks its ${what}: ${path}\n")
    endif()
  endwhile()
  file(READ ${ROOT}/README.md readme)
  string(FIND "${readme}" "| `${dll}.dll` |" row)
  if(row EQUAL -1)
    string(APPEND lacking "plugins/${folder} (${dll}.dll) lacks its row in README.md\n")
  endif()
  if("robustness_${folder}" IN_LIST MISSING_TESTS)
    string(APPEND lacking
      "plugins/${folder} (${dll}.dll) lacks its sweep test robustness_${folder} (zrk_add_sweep)\n")
  endif()
  if("bench_${folder}" IN_LIST MISSING_TESTS)
    string(APPEND lacking
      "plugins/${folder} (${dll}.dll) lacks its benchmark part in the benchmark (zrk_add_bench)\n")
  endif()
endforeach()
if(lacking)
  message(FATAL_ERROR "${lacking}")
endif()
list(LENGTH PLUGINS count)
message("plugin_parts: each of the ${count} plugins has all its parts")
