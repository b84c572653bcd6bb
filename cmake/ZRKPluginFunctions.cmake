# The build rules of a plugin DLL and of its tests, one copy for this tree and for the plugin
# kit (installed beside ZRKPluginKitConfig.cmake): the flags, the Windows programs' runtimes,
# zrk_add_plugin, zrk_plugin_windows, zrk_add_test, zrk_add_plugin_test and zrk_add_googletest.
# The includer has the targets ZRKPluginKit::framework (the framework's headers and sources),
# ZRKPluginKit::host (the host stand-in) and ZRKPluginKit::hosttool, and sets ZRK_PLUGIN_DEF,
# ZRK_VERSION_RC, ZRK_VERSION, ZRK_SWEEP_SOURCE and ZRK_TEST_MAIN_SOURCE. It sets no CMAKE_*
# variable: what the targets need (C++20, static runtimes) goes on the targets it makes.
include_guard(DIRECTORY)

# The tools folder beside this file's folder: tools/ of the tree, share/ZRKPluginKit/tools of
# the kit.
get_filename_component(ZRK_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools ABSOLUTE)

# Every Windows program of the build runs under Wine in the prefix ZRK_WINEPREFIX names (set it
# before: one prefix for several builds); by default the user's cache folder holds one.
if(NOT ZRK_WINEPREFIX)
  if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(ZRK_WINEPREFIX $ENV{XDG_CACHE_HOME}/zrk-plugin-kit/wineprefix)
  else()
    set(ZRK_WINEPREFIX $ENV{HOME}/.cache/zrk-plugin-kit/wineprefix)
  endif()
endif()
set(ZRK_WINE_RUN /usr/bin/env;ZRK_WINEPREFIX=${ZRK_WINEPREFIX};${ZRK_TOOLS_DIR}/wine-run)

# The folder a user copies into the host.
set(ZRK_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${ZRK_DIST_DIR})

# The supported compilers: GCC with GNU ld and Clang with lld (cmake/*-toolchain.cmake). Clang
# with GNU ld builds DLLs whose constructor list is misplaced (the LLVM assembler's odd-sized
# sections), so that pair is refused here.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_SHARED_LINKER_FLAGS MATCHES "-fuse-ld=lld")
  message(FATAL_ERROR "Clang links with lld only: configure with cmake/clang-mingw32-toolchain.cmake")
endif()

# Flags are keyed on the compiler that takes them: the GNU-style drivers (GCC and Clang) here,
# MSVC's counterparts where it has one.
set(ZRK_GNU_DRIVER "$<CXX_COMPILER_ID:GNU,Clang>")
set(ZRK_MSVC "$<CXX_COMPILER_ID:MSVC>")
set(ZRK_WARNINGS "$<${ZRK_GNU_DRIVER}:-Wall;-Wextra;-Werror>" "$<${ZRK_MSVC}:/W4;/WX>")
# No build-folder paths in the binaries, so two builds give the same bytes.
set(ZRK_REPRODUCIBLE
    "$<${ZRK_GNU_DRIVER}:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=;-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
# Static runtimes: C and C++ runtimes linked into each binary.
set(ZRK_STATIC_RUNTIMES "$<${ZRK_GNU_DRIVER}:-static;-static-libgcc;-static-libstdc++>")
# A PE checksum in every DLL, so that the host tool can tell a damaged copy: GNU ld writes one
# for a DLL by itself, MSVC's linker when told; lld writes none (a checksum of 0 means "none").
set(ZRK_PE_CHECKSUM "$<${ZRK_MSVC}:/RELEASE>")

# Windows programs of the project (tests, tools, benchmarks): static runtimes, so they run
# in a bare Wine prefix without the mingw runtime DLLs.
function(zrk_windows_program target)
  zrk_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${ZRK_WARNINGS})
  target_link_options(${target} PRIVATE ${ZRK_STATIC_RUNTIMES})
endfunction()

# zrk_target_defaults(<target>)
# C++20 without extensions and the static C runtime (MSVC's counterpart of the flags above), on
# one target: what the functions here give their own targets, for a target of the project's.
function(zrk_target_defaults target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    MSVC_RUNTIME_LIBRARY MultiThreaded)
endfunction()

# zrk_add_plugin(<target> OUTPUT_NAME <deliverable> [DESCRIPTION <text>] [COMPANY <text>]
#                [COPYRIGHT <text>] SOURCES <files...>)
# A plugin DLL: framework included, runtimes linked statically, REALPluginMain its only
# export, no link timestamp, a version resource with the release's version, the description,
# the company and the copyright (by default ZRK_RC_COMPANY and ZRK_RELEASE_COPYRIGHT, else a
# text that says they were not given); the DLL lands in dist/ of the build folder.
function(zrk_add_plugin target)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_NAME;DESCRIPTION;COMPANY;COPYRIGHT" "SOURCES" ${ARGN})
  if(NOT PLUGIN_DESCRIPTION)
    set(PLUGIN_DESCRIPTION "${PLUGIN_OUTPUT_NAME} plugin")
  endif()
  foreach(field COMPANY:ZRK_RC_COMPANY COPYRIGHT:ZRK_RELEASE_COPYRIGHT)
    string(REPLACE ":" ";" field ${field})
    list(GET field 0 argument)
    list(GET field 1 variable)
    if(DEFINED PLUGIN_${argument})
      set(${variable} "${PLUGIN_${argument}}")
    elseif(NOT ${variable})
      string(TOLOWER ${argument} word)
      set(${variable} "(no ${word} given: zrk_add_plugin ${argument})")
    endif()
  endforeach()
  set(ZRK_RC_NAME ${PLUGIN_OUTPUT_NAME})
  set(ZRK_RC_DESCRIPTION ${PLUGIN_DESCRIPTION})
  string(REPLACE "." "," ZRK_RC_VERSION_COMMAS "${ZRK_VERSION}.0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${ZRK_VERSION_RC} ${rc} @ONLY)
  add_library(${target} SHARED ${PLUGIN_SOURCES} ${ZRK_PLUGIN_DEF} ${rc})
  target_link_libraries(${target} PRIVATE ZRKPluginKit::framework)
  zrk_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${ZRK_WARNINGS} ${ZRK_REPRODUCIBLE}
    "$<${ZRK_GNU_DRIVER}:-O2;-fno-exceptions;-fno-rtti;-fno-asynchronous-unwind-tables>"
    "$<${ZRK_MSVC}:/O2;/EHs-c-;/GR->")
  # GNU ld and lld take the same options here.
  target_link_options(${target} PRIVATE ${ZRK_STATIC_RUNTIMES} ${ZRK_PE_CHECKSUM}
    "$<${ZRK_GNU_DRIVER}:-s;-Wl,--no-insert-timestamp;-Wl,--exclude-all-symbols;-Wl,--enable-stdcall-fixup>"
    "$<${ZRK_MSVC}:/BREPRO>")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${PLUGIN_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${ZRK_DIST_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
  set_property(GLOBAL APPEND PROPERTY ZRK_PLUGINS ${target})
endfunction()

# zrk_plugin_windows(<target> <major>.<minor>)
# The oldest Windows a plugin DLL runs on, written into its PE header as the OS version and the
# subsystem version (the linkers' defaults are 4.0 for GNU ld and 6.0 for lld, neither of them
# a fact about the DLL). The dist test checks each deliverable's header against this.
function(zrk_plugin_windows target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "zrk_plugin_windows: '${version}' is not <major>.<minor>")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(header_options -Wl,--major-os-version,${major} -Wl,--minor-os-version,${minor}
    -Wl,--major-subsystem-version,${major} -Wl,--minor-subsystem-version,${minor})
  target_link_options(${target} PRIVATE "$<${ZRK_GNU_DRIVER}:${header_options}>")
  set_property(TARGET ${target} PROPERTY ZRK_WINDOWS_VERSION ${version})
endfunction()

# The GoogleTest the tests link: GTest::gtest of the project (made by find_package(GTest), by
# GoogleTest's own CMakeLists or by zrk_add_googletest, before or after find_package of the
# kit), else one find_package(GTest) finds. A project without GTest::gtest_main gets the kit's
# main(), as a library so that a test with a main() of its own keeps it.
function(_zrk_gtest_libraries out)
  if(NOT TARGET GTest::gtest)
    find_package(GTest QUIET)
  endif()
  if(NOT TARGET GTest::gtest)
    message(FATAL_ERROR "the tests need GoogleTest built for this target: before the first "
      "test, find_package(GTest), add GoogleTest's sources with add_subdirectory, or call "
      "zrk_add_googletest() to build them from /usr/src/googletest")
  endif()
  if(TARGET GTest::gtest_main)
    set(${out} GTest::gtest_main GTest::gtest PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ZRKPluginKit_test_main)
    add_library(ZRKPluginKit_test_main STATIC ${ZRK_TEST_MAIN_SOURCE})
    target_link_libraries(ZRKPluginKit_test_main PUBLIC GTest::gtest)
    zrk_target_defaults(ZRKPluginKit_test_main)
  endif()
  set(${out} ZRKPluginKit_test_main GTest::gtest PARENT_SCOPE)
endfunction()

# The fault sweep (standin/sweep.h) as ZRKPluginKit::sweep, built once with the project's own
# GoogleTest.
function(_zrk_sweep_library)
  if(TARGET ZRKPluginKit::sweep)
    return()
  endif()
  _zrk_gtest_libraries(gtest)
  add_library(ZRKPluginKit_sweep STATIC ${ZRK_SWEEP_SOURCE})
  target_link_libraries(ZRKPluginKit_sweep PUBLIC ZRKPluginKit::host ${gtest})
  zrk_target_defaults(ZRKPluginKit_sweep)
  target_compile_options(ZRKPluginKit_sweep PRIVATE ${ZRK_WARNINGS} ${ZRK_REPRODUCIBLE})
  add_library(ZRKPluginKit::sweep ALIAS ZRKPluginKit_sweep)
endfunction()

# zrk_add_googletest([SOURCE_DIR <dir>])
# GoogleTest built from its sources (default: Debian's /usr/src/googletest) with this build's
# compiler, as the tests of a plugin need it: no threads (the mingw-w64 posix compiler's are
# not needed), no GoogleMock, nothing installed. Gives GTest::gtest and GTest::gtest_main.
function(zrk_add_googletest)
  cmake_parse_arguments(GOOGLETEST "" "SOURCE_DIR" "" ${ARGN})
  if(TARGET GTest::gtest)
    return()  # made already, here or by the project
  endif()
  if(NOT GOOGLETEST_SOURCE_DIR)
    set(GOOGLETEST_SOURCE_DIR /usr/src/googletest)
  endif()
  if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "zrk_add_googletest: no GoogleTest sources in ${GOOGLETEST_SOURCE_DIR} "
      "(Debian: apt-get install googletest)")
  endif()
  # Plain variables for GoogleTest's options, in this function's scope only.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(gtest_disable_pthreads ON)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# zrk_add_test(<target> SOURCES <files...> [LIBS <libs...>] [PLUGINS <plugin targets...>]
#              [ENVIRONMENT <VAR=value...>])
# A GoogleTest program run under Wine; it finds plugin DLLs in ZRK_DIST (dist/). LIBS may name
# ZRKPluginKit::sweep, the fault sweep.
function(zrk_add_test target)
  cmake_parse_arguments(TEST "" "" "SOURCES;LIBS;PLUGINS;ENVIRONMENT" ${ARGN})
  if("ZRKPluginKit::sweep" IN_LIST TEST_LIBS)
    _zrk_sweep_library()
  endif()
  _zrk_gtest_libraries(gtest)
  add_executable(${target} ${TEST_SOURCES})
  target_link_libraries(${target} PRIVATE ZRKPluginKit::host ${gtest} ${TEST_LIBS})
  zrk_windows_program(${target})
  if(TEST_PLUGINS)
    add_dependencies(${target} ${TEST_PLUGINS})
  endif()
  add_test(NAME ${target} COMMAND ${ZRK_WINE_RUN} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "ZRK_DIST=Z:${ZRK_DIST_DIR};${TEST_ENVIRONMENT}"
    TIMEOUT 600)
endfunction()

# zrk_add_plugin_test(<target> SOURCES <files...> [LIBS ...] [PLUGINS ...] [ENVIRONMENT ...])
# The kit's name for zrk_add_test.
function(zrk_add_plugin_test)
  zrk_add_test(${ARGV})
endfunction()

# zrk_add_hosttool_check(<plugin target>)
# A test that runs `hosttool check` on the plugin's DLL: what a host relies on, the PE file
# included. Named <plugin target>_hosttool_check.
function(zrk_add_hosttool_check plugin)
  add_test(NAME ${plugin}_hosttool_check
    COMMAND ${ZRK_WINE_RUN} $<TARGET_FILE:ZRKPluginKit::hosttool>
      check Z:$<TARGET_FILE:${plugin}>)
endfunction()
