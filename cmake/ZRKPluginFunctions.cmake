# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The build rules of a plugin DLL and of its tests, one copy for this tree and for the plugin
# kit (installed beside ZRKPluginKitConfig.cmake): the flags, the Windows programs' runtimes,
# zrk_add_plugin, zrk_plugin_windows, zrk_plugin_image_base, zrk_add_plugin_test and
# zrk_add_googletest.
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
# The plugins' post-link step (tools/pe-stamp.py): a link time stamp taken from the DLL's own
# bytes, then the checksum over them, whichever linker made the file. Plain Python, so Debian's
# own interpreter is taken before another one on PATH.
find_program(ZRK_PYTHON3 python3 HINTS /usr/bin REQUIRED)
set(ZRK_PE_STAMP ${ZRK_TOOLS_DIR}/pe-stamp.py)

# Symbols of each plugin DLL: the unstripped link output, kept as <DLL>.debug here before the
# DLL is stripped, with a build id (a CodeView record in the DLL's debug directory, written by
# GNU ld and lld alike) that ties the two.
set(ZRK_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)
file(MAKE_DIRECTORY ${ZRK_SYMBOLS_DIR})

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

# zrk_version_resource(<rc file> <name> <file name> <VFT_DLL|VFT_APP> <description>)
# Writes a version resource script for one binary from ZRK_VERSION_RC: ZRK_VERSION (three or
# four numbers), shown as ZRK_VERSION_TEXT (default ZRK_VERSION), the pre-release flag when
# ZRK_RC_PRERELEASE is on, ZRK_RC_COMPANY, ZRK_RC_PRODUCT and ZRK_RELEASE_COPYRIGHT.
function(zrk_version_resource rc name file_name type description)
  set(ZRK_RC_NAME ${name})
  set(ZRK_RC_FILE_NAME ${file_name})
  set(ZRK_RC_FILETYPE ${type})
  set(ZRK_RC_DESCRIPTION ${description})
  string(REPLACE "." ";" numbers "${ZRK_VERSION}.0.0.0")
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," ZRK_RC_VERSION_COMMAS)
  set(ZRK_RC_VERSION_TEXT "${ZRK_VERSION}")
  if(ZRK_VERSION_TEXT)
    set(ZRK_RC_VERSION_TEXT "${ZRK_VERSION_TEXT}")
  endif()
  set(ZRK_RC_FILEFLAGS 0)
  if(ZRK_RC_PRERELEASE)
    set(ZRK_RC_FILEFLAGS VS_FF_PRERELEASE)
  endif()
  configure_file(${ZRK_VERSION_RC} ${rc} @ONLY)
endfunction()

# zrk_add_plugin(<target> OUTPUT_NAME <deliverable> [DESCRIPTION <text>] [COMPANY <text>]
#                [COPYRIGHT <text>] SOURCES <files...>)
# A plugin DLL: framework included, runtimes linked statically, REALPluginMain its only
# export, a link time stamp and a checksum from its own bytes, a version resource with the
# release's version, the description, the company and the copyright (by default ZRK_RC_COMPANY
# and ZRK_RELEASE_COPYRIGHT, else a text that says they were not given); the DLL lands in dist/
# of the build folder, stripped, its symbols in symbols/ and the link map (what the link took
# from each library) beside the target's objects. Its oldest Windows comes with
# zrk_plugin_windows.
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
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  zrk_version_resource(${rc} ${PLUGIN_OUTPUT_NAME} ${PLUGIN_OUTPUT_NAME}.dll VFT_DLL
    "${PLUGIN_DESCRIPTION}")
  add_library(${target} SHARED ${PLUGIN_SOURCES} ${ZRK_PLUGIN_DEF} ${rc})
  target_link_libraries(${target} PRIVATE ZRKPluginKit::framework)
  zrk_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${ZRK_WARNINGS} ${ZRK_REPRODUCIBLE}
    "$<${ZRK_GNU_DRIVER}:-O2;-g;-fno-exceptions;-fno-rtti;-fno-asynchronous-unwind-tables>"
    "$<${ZRK_MSVC}:/O2;/EHs-c-;/GR->"
    # The compiler's folder as "." in the symbols, so that their file names stay source paths:
    # the build folder (where Ninja compiles) or the target's (Makefiles; the last map wins).
    "$<${ZRK_GNU_DRIVER}:-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.>"
    "$<${ZRK_GNU_DRIVER}:-fdebug-prefix-map=${CMAKE_CURRENT_BINARY_DIR}=.>")
  # GNU ld and lld take the same options here.
  target_link_options(${target} PRIVATE ${ZRK_STATIC_RUNTIMES} ${ZRK_PE_CHECKSUM}
    "$<${ZRK_GNU_DRIVER}:-Wl,--no-insert-timestamp;-Wl,--exclude-all-symbols;-Wl,--enable-stdcall-fixup>"
    "$<${ZRK_MSVC}:/BREPRO>")
  # Hardening as Windows' binary checkers read it: ASLR and DEP stated, the stack protector on
  # functions with local arrays or addresses of locals, and the exception handling: the code
  # registers no SEH handler, so the DLL says NO_SEH (MSVC's linker writes a SafeSEH table).
  # The protector's guard and failure come with the framework (framework/src/stack_guard.cpp),
  # not from GCC's libssp.
  target_compile_options(${target} PRIVATE "$<${ZRK_GNU_DRIVER}:-fstack-protector-strong>"
    "$<${ZRK_MSVC}:/GS>")
  target_link_options(${target} PRIVATE
    "$<${ZRK_GNU_DRIVER}:-Wl,--dynamicbase;-Wl,--nxcompat;-Wl,--no-seh>"
    "$<${ZRK_MSVC}:/DYNAMICBASE;/NXCOMPAT;/SAFESEH>")
  # lld writes CodeView beside the DWARF, into a PDB that the DLL's debug directory names by its
  # file name alone (no build-folder path), for Windows debuggers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT MSVC)
    target_compile_options(${target} PRIVATE -gdwarf -gcodeview)
    target_link_options(${target} PRIVATE
      -Wl,--pdb=${ZRK_SYMBOLS_DIR}/${PLUGIN_OUTPUT_NAME}.pdb -Xlinker /pdbaltpath:%_PDB%)
    set_property(TARGET ${target} PROPERTY ZRK_PDB ${ZRK_SYMBOLS_DIR}/${PLUGIN_OUTPUT_NAME}.pdb)
  endif()
  if(NOT MSVC)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    target_link_options(${target} PRIVATE -Wl,-Map=${map} -Wl,--build-id)
    set_property(TARGET ${target} PROPERTY ZRK_LINK_MAP ${map})
    # objcopy takes the file's time stamp from SOURCE_DATE_EPOCH (0, as the link wrote it) and,
    # without symbols, keeps section names to the 8 characters a PE header has.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}>
        ${ZRK_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
        ${CMAKE_OBJCOPY} --strip-all --long-section-names disable $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${PLUGIN_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${ZRK_DIST_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
  # Last, after the link: a changed byte of any build then shows as a checksum mismatch.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZRK_PYTHON3} ${ZRK_PE_STAMP} $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ZRK_PLUGINS ${target})
endfunction()

# zrk_plugin_windows(<target> <major>.<minor>)
# The oldest Windows a plugin DLL runs on, stated once beside the plugin's sources. The build
# derives from it the PE header's OS and subsystem versions (the linkers' defaults are 4.0 for
# GNU ld and 6.0 for lld, neither of them a fact about the DLL) and _WIN32_WINNT and WINVER for
# every source compiled into the DLL, the framework's included, so that the Windows headers
# declare nothing newer. The dist test checks each deliverable's header and imports against it.
function(zrk_plugin_windows target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "zrk_plugin_windows: '${version}' is not <major>.<minor>")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(header_options -Wl,--major-os-version,${major} -Wl,--minor-os-version,${minor}
    -Wl,--major-subsystem-version,${major} -Wl,--minor-subsystem-version,${minor})
  target_link_options(${target} PRIVATE "$<${ZRK_GNU_DRIVER}:${header_options}>")
  math(EXPR windows_hex "${major} * 256 + ${minor}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" windows_hex ${windows_hex})
  string(LENGTH ${windows_hex} digits)
  while(digits LESS 4)
    string(PREPEND windows_hex 0)
    math(EXPR digits "${digits} + 1")
  endwhile()
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x${windows_hex}
    WINVER=0x${windows_hex})
  set_property(TARGET ${target} PROPERTY ZRK_WINDOWS_VERSION ${version})
endfunction()

# zrk_plugin_image_base(<target> <address>)
# The address a plugin DLL asks to be loaded at, stated once beside its plugin: a multiple of
# 64 KiB in 0x10000000-0x7FFF0000 (the range of DLLs, below the system's own), distinct for each
# plugin of a project. Without it GNU ld derives one from the output path as given on its
# command line, so the bytes would depend on the build folder and the generator. ASLR still
# moves the DLL; a fixed base only keeps the bytes from the sources alone.
function(zrk_plugin_image_base target address)
  if(NOT address MATCHES "^0x[0-9A-Fa-f]+$")
    message(FATAL_ERROR "zrk_plugin_image_base: '${address}' is not a hexadecimal 0x... address")
  endif()
  math(EXPR value "${address}")
  math(EXPR low "${value} % 65536")
  if(NOT low EQUAL 0 OR value LESS 268435456 OR value GREATER 2147418112)
    message(FATAL_ERROR "zrk_plugin_image_base: ${address} is not a multiple of 0x10000 in "
      "0x10000000-0x7FFF0000")
  endif()
  get_property(taken GLOBAL PROPERTY ZRK_IMAGE_BASES)
  foreach(entry ${taken})
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 other_value)
    list(GET entry 1 other)
    if(other_value EQUAL value)
      message(FATAL_ERROR "zrk_plugin_image_base: ${target} asks for ${address}, which ${other} "
        "has already")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZRK_IMAGE_BASES "${value}=${target}")
  target_link_options(${target} PRIVATE "$<${ZRK_GNU_DRIVER}:-Wl,--image-base,${address}>"
    "$<${ZRK_MSVC}:/BASE:${address}>")
  set_property(TARGET ${target} PROPERTY ZRK_IMAGE_BASE ${address})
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

# zrk_add_plugin_test(<target> SOURCES <files...> [LIBS <libs...>] [PLUGINS <plugin targets...>]
#                     [ENVIRONMENT <VAR=value...>] [BOTH_HOST_LOCKS])
# A GoogleTest program run under Wine; it finds plugin DLLs in ZRK_DIST (dist/). LIBS may name
# ZRKPluginKit::sweep, the fault sweep. BOTH_HOST_LOCKS (for tests with threads): run it a second
# time, as <target>_locking_host, with the host stand-in playing a host that holds one lock
# across every call into a plugin.
function(zrk_add_plugin_test target)
  cmake_parse_arguments(TEST "BOTH_HOST_LOCKS" "" "SOURCES;LIBS;PLUGINS;ENVIRONMENT" ${ARGN})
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
  set(runs ${target})
  if(TEST_BOTH_HOST_LOCKS)
    list(APPEND runs ${target}_locking_host)
  endif()
  foreach(run ${runs})
    set(environment "ZRK_DIST=Z:${ZRK_DIST_DIR};${TEST_ENVIRONMENT}")
    if(run STREQUAL "${target}_locking_host")
      list(APPEND environment STANDIN_HOST_LOCK=held)
    endif()
    add_test(NAME ${run} COMMAND ${ZRK_WINE_RUN} $<TARGET_FILE:${target}>)
    set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
  endforeach()
endfunction()

# zrk_add_hosttool_check(<plugin target>)
# A test that runs `hosttool check` on the plugin's DLL: what a host relies on, the PE file
# included. Named <plugin target>_hosttool_check.
function(zrk_add_hosttool_check plugin)
  add_test(NAME ${plugin}_hosttool_check
    COMMAND ${ZRK_WINE_RUN} $<TARGET_FILE:ZRKPluginKit::hosttool>
      check Z:$<TARGET_FILE:${plugin}>)
endfunction()
