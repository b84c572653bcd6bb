# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# The build rules of a plugin DLL and of its tests, one copy for this tree and for the plugin
# kit (installed beside ZRKPluginKitConfig.cmake): the toolchain check, the flags, the Windows
# programs' runtimes, zrk_version_resource, zrk_add_plugin, zrk_plugin_windows,
# zrk_plugin_image_base, zrk_add_googletest, zrk_add_plugin_test and zrk_add_hosttool_check.
#
# The functions use the targets ZRKPluginKit::framework (the framework's headers and sources;
# its properties ZRK_PLUGIN_DEF and ZRK_VERSION_RC name the export list and the version
# resource's template), ZRKPluginKit::host (the host stand-in; ZRK_TEST_MAIN_SOURCE names a
# main() for tests), ZRKPluginKit::sweep (the fault sweep; ZRK_SWEEP_SOURCE) and
# ZRKPluginKit::hosttool, made by this tree's folders or by the kit's package. Including this
# file sets no variable, and the functions set none in their caller's scope: what they make
# goes on their own targets and tests. They read, where the caller has them, ZRK_VERSION,
# ZRK_VERSION_TEXT, ZRK_RC_PRERELEASE, ZRK_RC_PRODUCT, ZRK_RC_COMPANY, ZRK_RELEASE_COPYRIGHT
# and ZRK_WINEPREFIX.
include_guard(GLOBAL)

# The flags as generator expressions keyed on the compiler that takes them (the GNU-style
# drivers, GCC and Clang, and MSVC's counterparts where it has one), set in the calling scope:
# the functions below, and the folders of this tree. Targets get them one by one, never
# through a usage requirement.
macro(_zrk_flag_variables)
  set(ZRK_GNU_DRIVER "$<CXX_COMPILER_ID:GNU,Clang>")
  set(ZRK_MSVC "$<CXX_COMPILER_ID:MSVC>")
  # None where the caller's scope says so: this tree's own targets when it is a part of another
  # project, which has its own compiler and its own warnings.
  if(_ZRK_NO_WARNINGS)
    set(ZRK_WARNINGS "")
  else()
    set(ZRK_WARNINGS "$<${ZRK_GNU_DRIVER}:-Wall;-Wextra;-Werror>" "$<${ZRK_MSVC}:/W4;/WX>")
  endif()
  # No build-folder paths in the binaries, so two builds give the same bytes.
  set(ZRK_REPRODUCIBLE "$<${ZRK_GNU_DRIVER}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=;\
-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
  # Static runtimes: C and C++ runtimes linked into each binary.
  set(ZRK_STATIC_RUNTIMES "$<${ZRK_GNU_DRIVER}:-static;-static-libgcc;-static-libstdc++>")
  # A PE checksum in every DLL, so that the host tool can tell a damaged copy: GNU ld writes one
  # for a DLL by itself, MSVC's linker when told; lld writes none (the post-link step does).
  set(ZRK_PE_CHECKSUM "$<${ZRK_MSVC}:/RELEASE>")
  # The Windows headers without their min and max macros, which break std::min and std::max.
  set(ZRK_WINDOWS_DEFINES NOMINMAX)
endmacro()

# _zrk_check_toolchain(<variable> <toolchain file>)
# What the plugins and their tests need of the compiler: a 32-bit Windows target (a cross
# build, or a build on Windows itself), Clang linking with lld, and a C++ library with
# std::mutex (GoogleTest and the host stand-in use it; mingw-w64's win32 thread model, the
# default of Debian's i686-w64-mingw32-g++, has none). Sets <variable> to what is wrong, naming
# the toolchain file to use, or leaves it unset.
function(_zrk_check_toolchain out toolchain)
  unset(${out} PARENT_SCOPE)
  set(use "configure a new build folder with -DCMAKE_TOOLCHAIN_FILE=${toolchain}")
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(CMAKE_SIZEOF_VOID_P)
      math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
      set(target "${CMAKE_SYSTEM_NAME}, ${bits}-bit")
    else()
      set(target "${CMAKE_SYSTEM_NAME}")
    endif()
    set(${out} "the plugins are 32-bit Windows DLLs, but this build is for ${target} (with \
${CMAKE_CXX_COMPILER}): ${use}" PARENT_SCOPE)
    return()
  endif()
  # Clang with GNU ld builds DLLs whose constructor list is misplaced (the LLVM assembler's
  # odd-sized sections), so that pair is refused.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC"
     AND NOT CMAKE_SHARED_LINKER_FLAGS MATCHES "-fuse-ld=lld")
    set(${out} "Clang links the plugins with lld only: ${use}" PARENT_SCOPE)
    return()
  endif()
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/ZRKPluginKit-toolchain)
  file(WRITE ${probe}/mutex.cpp "#include <mutex>\nstd::mutex probe;\n")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # try_compile keeps its result in the cache (before CMake 3.25's NO_CACHE): not left there.
  try_compile(_zrk_has_std_mutex ${probe}/build ${probe}/mutex.cpp CXX_STANDARD 20
    OUTPUT_VARIABLE output)
  set(has_mutex ${_zrk_has_std_mutex})
  unset(_zrk_has_std_mutex CACHE)
  if(NOT has_mutex)
    set(${out} "the C++ library of ${CMAKE_CXX_COMPILER} has no std::mutex (mingw-w64's win32 \
thread model), which GoogleTest and the host stand-in need: ${use}, whose compiler has the posix \
thread model (i686-w64-mingw32-g++-posix)" PARENT_SCOPE)
  endif()
endfunction()

# zrk_windows_program(<target>)
# A Windows program of the project (tests, tools, benchmarks): C++20, warnings, static
# runtimes, so that it runs in a bare Wine prefix without the mingw runtime DLLs.
function(zrk_windows_program target)
  _zrk_flag_variables()
  zrk_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${ZRK_WARNINGS})
  target_link_options(${target} PRIVATE ${ZRK_STATIC_RUNTIMES})
endfunction()

# zrk_target_defaults(<target>)
# C++20 without extensions, the static C runtime (MSVC's counterpart of the flags above) and
# the Windows headers without min and max macros, on one target: what the functions here give
# their own targets, for a target of the project's.
function(zrk_target_defaults target)
  _zrk_flag_variables()
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    MSVC_RUNTIME_LIBRARY MultiThreaded)
  target_compile_definitions(${target} PRIVATE ${ZRK_WINDOWS_DEFINES})
endfunction()

# The plugins' post-link step (tools/pe-stamp.py, in tools/ beside this file's folder: of the
# tree, or share/ZRKPluginKit/tools of the kit) runs in plain Python, so Debian's own interpreter
# is taken before another one on PATH; the cache entry ZRKPluginKit_PYTHON3 names it.
function(_zrk_python out)
  find_program(ZRKPluginKit_PYTHON3 python3 HINTS /usr/bin REQUIRED)
  set(${out} ${ZRKPluginKit_PYTHON3} PARENT_SCOPE)
endfunction()

# zrk_version_resource(<rc file> <name> <file name> <VFT_DLL|VFT_APP> <description>)
# Writes a version resource script for one binary from the framework's template
# (ZRKPluginKit::framework's ZRK_VERSION_RC): ZRK_VERSION (three or four numbers; default the
# project's version, three numbers), shown as ZRK_VERSION_TEXT (default ZRK_VERSION), the
# pre-release flag when ZRK_RC_PRERELEASE is on, ZRK_RC_COMPANY, ZRK_RC_PRODUCT (default the
# project's name) and ZRK_RELEASE_COPYRIGHT.
function(zrk_version_resource rc name file_name type description)
  if(NOT DEFINED ZRK_VERSION)
    set(parts 0 0 0)
    if(PROJECT_VERSION)
      string(REPLACE "." ";" parts "${PROJECT_VERSION}.0.0")
    endif()
    list(SUBLIST parts 0 3 parts)
    list(JOIN parts "." ZRK_VERSION)
  endif()
  if(NOT DEFINED ZRK_RC_PRODUCT)
    set(ZRK_RC_PRODUCT "${PROJECT_NAME}")
  endif()
  if(NOT CMAKE_RC_COMPILE_OBJECT)
    message(FATAL_ERROR "zrk_version_resource: the version resource of ${name} needs the "
      "resource compiler in this folder: name RC among the languages of project() or call "
      "enable_language(RC) before")
  endif()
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
  get_target_property(version_rc ZRKPluginKit::framework ZRK_VERSION_RC)
  configure_file(${version_rc} ${rc} @ONLY)
endfunction()

# zrk_add_plugin(<target> OUTPUT_NAME <deliverable> [DESCRIPTION <text>] [COMPANY <text>]
#                [COPYRIGHT <text>] SOURCES <files...>)
# A plugin DLL: framework included, runtimes linked statically, REALPluginMain its only
# export, a link time stamp and a checksum from its own bytes, a version resource with the
# version (ZRK_VERSION, else the project's version in three numbers), the product (ZRK_RC_PRODUCT,
# else the project's name), the description, the company and the copyright (by default
# ZRK_RC_COMPANY and ZRK_RELEASE_COPYRIGHT, else a text that says they were not given); the DLL
# lands in dist/ of the project's build folder, stripped, its symbols in symbols/ and the link
# map (what the link took from each library) beside the target's objects. Its oldest Windows
# comes with zrk_plugin_windows.
function(zrk_add_plugin target)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_NAME;DESCRIPTION;COMPANY;COPYRIGHT" "SOURCES" ${ARGN})
  _zrk_flag_variables()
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
  get_target_property(plugin_def ZRKPluginKit::framework ZRK_PLUGIN_DEF)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  zrk_version_resource(${rc} ${PLUGIN_OUTPUT_NAME} ${PLUGIN_OUTPUT_NAME}.dll VFT_DLL
    "${PLUGIN_DESCRIPTION}")
  add_library(${target} SHARED ${PLUGIN_SOURCES} ${plugin_def} ${rc})
  target_link_libraries(${target} PRIVATE ZRKPluginKit::framework)
  zrk_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${ZRK_WARNINGS} ${ZRK_REPRODUCIBLE}
    "$<${ZRK_GNU_DRIVER}:-O2;-g;-fno-exceptions;-fno-rtti;-fno-asynchronous-unwind-tables>"
    "$<${ZRK_MSVC}:/O2;/EHs-c-;/GR->"
    # The compiler's folder as "." in the symbols, so that their file names stay source paths:
    # the build folder (where Ninja compiles) or the target's (Makefiles; the last map wins).
    "$<${ZRK_GNU_DRIVER}:-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.>"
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
  set(dist ${PROJECT_BINARY_DIR}/dist)
  set(symbols ${PROJECT_BINARY_DIR}/symbols)
  # A PDB beside the DWARF, for Windows debuggers, which the DLL's debug directory names by its
  # file name alone (no build-folder path). lld writes CodeView into it; GNU ld the public
  # symbols and section contributions, with the DLL's build id as its GUID.
  set(pdb ${symbols}/${PLUGIN_OUTPUT_NAME}.pdb)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT MSVC)
    target_compile_options(${target} PRIVATE -gdwarf -gcodeview)
    target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} -Xlinker /pdbaltpath:%_PDB%)
    set_property(TARGET ${target} PROPERTY ZRK_PDB ${pdb})
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -Wl,--pdb=${pdb})
    set_property(TARGET ${target} PROPERTY ZRK_PDB ${pdb})
  endif()
  if(NOT MSVC)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    target_link_options(${target} PRIVATE -Wl,-Map=${map} -Wl,--build-id)
    set_property(TARGET ${target} PROPERTY ZRK_LINK_MAP ${map})
    # objcopy takes the file's time stamp from SOURCE_DATE_EPOCH (0, as the link wrote it) and,
    # without symbols, keeps section names to the 8 characters a PE header has.
    file(MAKE_DIRECTORY ${symbols})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}>
        ${symbols}/$<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
        ${CMAKE_OBJCOPY} --strip-all --long-section-names disable $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  _zrk_python(python)
  get_filename_component(tools ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools ABSOLUTE)
  # The stripped DLL pointing debuggers at its PDB, and GNU ld's PDB without the link's time and
  # the build's paths (tools/pdb-finish.py says how; lld's PDB is left as it is).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${python} ${tools}/pdb-finish.py $<TARGET_FILE:${target}> ${pdb}
        ${CMAKE_BINARY_DIR}
      VERBATIM)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT MSVC)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${python} ${tools}/pdb-finish.py $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${PLUGIN_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${dist}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/implib)
  # Last, after the link: a changed byte of any build then shows as a checksum mismatch.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${python} ${tools}/pe-stamp.py $<TARGET_FILE:${target}>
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
  _zrk_flag_variables()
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
  _zrk_flag_variables()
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
    get_target_property(main ZRKPluginKit::host ZRK_TEST_MAIN_SOURCE)
    add_library(ZRKPluginKit_test_main STATIC ${main})
    target_link_libraries(ZRKPluginKit_test_main PUBLIC GTest::gtest)
    zrk_target_defaults(ZRKPluginKit_test_main)
  endif()
  set(${out} ZRKPluginKit_test_main GTest::gtest PARENT_SCOPE)
endfunction()

# The fault sweep (standin/sweep.h) for the tests made here: compiled once, with the project's
# own GoogleTest, where ZRKPluginKit::sweep compiles it into each program that links it.
function(_zrk_sweep_library out)
  if(NOT TARGET ZRKPluginKit_sweep)
    _zrk_flag_variables()
    _zrk_gtest_libraries(gtest)
    get_target_property(source ZRKPluginKit::sweep ZRK_SWEEP_SOURCE)
    add_library(ZRKPluginKit_sweep STATIC ${source})
    target_link_libraries(ZRKPluginKit_sweep PUBLIC ZRKPluginKit::host ${gtest})
    zrk_target_defaults(ZRKPluginKit_sweep)
    target_compile_options(ZRKPluginKit_sweep PRIVATE ${ZRK_WARNINGS} ${ZRK_REPRODUCIBLE})
  endif()
  set(${out} ZRKPluginKit_sweep PARENT_SCOPE)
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
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL)
endfunction()

# The Windows form of a path of this machine, as a test program sees it: on Windows the path
# itself, else the path on Wine's drive Z:.
function(_zrk_windows_path out path)
  if(CMAKE_HOST_WIN32)
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "Z:${path}" PARENT_SCOPE)
  endif()
endfunction()

# _zrk_windows_test(<test>)
# A test whose command is a Windows program of the build: run through the
# CMAKE_CROSSCOMPILING_EMULATOR (the kit's toolchain files name the Wine runner; a build on
# Windows has none and runs the program itself), in the Wine prefix ZRK_WINEPREFIX names when
# the caller sets it (else the runner's own choice). Under an emulator the first such test of a
# build is the making of that prefix (the first time, some seconds): ctest shows it as the test
# ZRKPluginKit_wine_prefix, and every other waits for it.
function(_zrk_windows_test test)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(environment "")
  if(ZRK_WINEPREFIX)
    set(environment "ZRK_WINEPREFIX=${ZRK_WINEPREFIX}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
  endif()
  get_property(made GLOBAL PROPERTY ZRK_KIT_WINE_PREFIX_TEST)
  if(NOT made)
    set_property(GLOBAL PROPERTY ZRK_KIT_WINE_PREFIX_TEST ON)
    add_test(NAME ZRKPluginKit_wine_prefix
      COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0)
    set_tests_properties(ZRKPluginKit_wine_prefix PROPERTIES
      FIXTURES_SETUP ZRKPluginKit_wine_prefix ENVIRONMENT "${environment}" TIMEOUT 600)
  endif()
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ZRKPluginKit_wine_prefix)
endfunction()

# zrk_add_plugin_test(<target> SOURCES <files...> [LIBS <libs...>] [PLUGINS <plugin targets...>]
#                     [ENVIRONMENT <VAR=value...>] [BOTH_HOST_LOCKS])
# A GoogleTest program run through the emulator (_zrk_windows_test); it finds plugin DLLs in
# ZRK_DIST (dist/ of the project's build folder). LIBS may name
# ZRKPluginKit::sweep, the fault sweep. BOTH_HOST_LOCKS (for tests with threads): run it a second
# time, as <target>_locking_host, with the host stand-in playing a host that holds one lock
# across every call into a plugin.
function(zrk_add_plugin_test target)
  cmake_parse_arguments(TEST "BOTH_HOST_LOCKS" "" "SOURCES;LIBS;PLUGINS;ENVIRONMENT" ${ARGN})
  if("ZRKPluginKit::sweep" IN_LIST TEST_LIBS)
    _zrk_sweep_library(sweep)
    list(TRANSFORM TEST_LIBS REPLACE "^ZRKPluginKit::sweep$" ${sweep})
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
  set(dist ${PROJECT_BINARY_DIR}/dist)
  file(MAKE_DIRECTORY ${dist})
  _zrk_windows_path(dist ${dist})
  foreach(run ${runs})
    set(environment "ZRK_DIST=${dist};${TEST_ENVIRONMENT}")
    if(run STREQUAL "${target}_locking_host")
      list(APPEND environment STANDIN_HOST_LOCK=held)
    endif()
    add_test(NAME ${run} COMMAND ${target})
    set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
    _zrk_windows_test(${run})
  endforeach()
endfunction()

# zrk_add_hosttool_check(<plugin target>)
# A test that runs `hosttool check` on the plugin's DLL: what a host relies on, the PE file
# included. Named <plugin target>_hosttool_check.
function(zrk_add_hosttool_check plugin)
  _zrk_windows_path(dll $<TARGET_FILE:${plugin}>)
  add_test(NAME ${plugin}_hosttool_check COMMAND ZRKPluginKit::hosttool check ${dll})
  _zrk_windows_test(${plugin}_hosttool_check)
endfunction()
