# The release is stated once, in the version plugin's release header; the CMake project version,
# the package name and every DLL's version resource are read from it.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../plugins/plugin_version/release.h zrk_release_header)
foreach(field VERSION_NUMBER BUILD_NUMBER COPYRIGHT WEBSITE)
  if(NOT zrk_release_header MATCHES "#define ZRK_RELEASE_${field} \"?([^\"\n]*)\"?")
    message(FATAL_ERROR "plugins/plugin_version/release.h has no ZRK_RELEASE_${field}")
  endif()
  set(ZRK_RELEASE_${field} "${CMAKE_MATCH_1}")
endforeach()
# "12.0" and build 17160 make 12.0.17160.
set(ZRK_VERSION ${ZRK_RELEASE_VERSION_NUMBER}.${ZRK_RELEASE_BUILD_NUMBER})
unset(zrk_release_header)
