# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Cross build for 32-bit Windows with Clang and lld; programs run under Wine. Clang brings no C++
# library or runtime for this target: it uses those of Debian's mingw-w64 GCC (posix threads),
# found through that compiler, so both compilers build against the same libstdc++ and CRT.
# Clang with GNU ld is not a supported pair (the LLVM assembler's odd-sized sections misplace
# the constructor list), so the linker is lld.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(zrk_target i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${zrk_target})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${zrk_target})
set(CMAKE_RC_COMPILER ${zrk_target}-windres)
set(CMAKE_AR ${zrk_target}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${zrk_target}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${zrk_target}-objdump CACHE FILEPATH "")
# Forced: a build folder configured before these were named keeps llvm-objcopy otherwise, which
# lacks options the plugin rules use.
set(CMAKE_OBJCOPY ${zrk_target}-objcopy CACHE FILEPATH "" FORCE)
set(CMAKE_ADDR2LINE ${zrk_target}-addr2line CACHE FILEPATH "" FORCE)

# GCC's own folder: libgcc, libstdc++ and their headers (12-posix, 14-posix, ... by release).
execute_process(COMMAND ${zrk_target}-g++-posix -print-libgcc-file-name
  OUTPUT_VARIABLE zrk_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zrk_found)
if(NOT zrk_found EQUAL 0 OR NOT EXISTS "${zrk_libgcc}")
  message(FATAL_ERROR "Clang needs the C++ library of ${zrk_target}-g++-posix (g++-mingw-w64-i686)")
endif()
get_filename_component(zrk_gcc_dir "${zrk_libgcc}" DIRECTORY)
set(zrk_cxx_include ${zrk_gcc_dir}/include/c++)

set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${zrk_cxx_include} \
-isystem ${zrk_cxx_include}/${zrk_target} -isystem ${zrk_cxx_include}/backward")
# GCC links the posix-threads library behind libstdc++ by itself; Clang has to be told (lld
# searches archives whatever their place on the line). The compile flags reach the link line
# too, where -nostdinc++ has nothing to do.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-fuse-ld=lld -L${zrk_gcc_dir} -lpthread -Wno-unused-command-line-argument")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${zrk_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
