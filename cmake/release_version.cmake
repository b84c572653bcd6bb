# SPDX-FileCopyrightText: The ZRK plugins authors
# SPDX-License-Identifier: MIT
#
# Two versions, each stated once:
# - the plugins' own release (what libZRKPluginVersion reports), in the version plugin's release
#   header: ZRK_RELEASE_VERSION_NUMBER and ZRK_RELEASE_BUILD_NUMBER, "12.0" and 17160;
# - the package's version, the newest release heading of CHANGELOG.md ("## [12.0.17160.1] -
#   <date>"): the plugins' release and a fourth field, the package's revision of it.
# A tree whose "## [Unreleased]" section has entries is a build between releases: its version is
# the next revision (the plugins' release with the next fourth field, or .0 for a new release of
# the plugins), flagged as a pre-release, and its text says so: "12.0.17160.1-pre", followed by
# "+<commit>" when ZRK_PACKAGE_COMMIT names one (tools/release.sh gives it).
# Sets ZRK_RELEASE_<field>, ZRK_VERSION (the numbers, a fourth field of 0 left off),
# ZRK_VERSION_TEXT, ZRK_RC_PRERELEASE and ZRK_PACKAGE_NAME.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../plugins/plugin_version/release.h zrk_release_header)
foreach(field VERSION_NUMBER BUILD_NUMBER COPYRIGHT WEBSITE)
  if(NOT zrk_release_header MATCHES "#define ZRK_RELEASE_${field} \"?([^\"\n]*)\"?")
    message(FATAL_ERROR "plugins/plugin_version/release.h has no ZRK_RELEASE_${field}")
  endif()
  set(ZRK_RELEASE_${field} "${CMAKE_MATCH_1}")
endforeach()
unset(zrk_release_header)
# "12.0" and build 17160 make 12.0.17160.
set(zrk_plugins_release ${ZRK_RELEASE_VERSION_NUMBER}.${ZRK_RELEASE_BUILD_NUMBER})

set(zrk_changelog ${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zrk_changelog})
endif()
file(STRINGS ${zrk_changelog} zrk_headings REGEX "^## ")
file(READ ${zrk_changelog} zrk_changelog_text)
# The [Unreleased] section's text up to the next release heading: any line but headings and
# blank ones is an entry.
set(zrk_unreleased_entries "")
if(zrk_changelog_text MATCHES "\n## \\[Unreleased\\][^\n]*\n(.*)")
  set(zrk_rest "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n## \\[.*" "" zrk_rest "\n${zrk_rest}")
  string(REGEX REPLACE "\n#[^\n]*" "\n" zrk_rest "${zrk_rest}")
  string(STRIP "${zrk_rest}" zrk_unreleased_entries)
endif()
set(zrk_last_release "")
foreach(heading ${zrk_headings})
  if(heading MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    set(zrk_last_release ${CMAKE_MATCH_1})
    break()
  elseif(NOT heading MATCHES "^## \\[Unreleased\\]$")
    message(FATAL_ERROR "CHANGELOG.md: '${heading}' is neither '## [Unreleased]' nor a release "
      "'## [<a.b.c.d>] - <yyyy-mm-dd>'")
  endif()
endforeach()
if(NOT zrk_last_release)
  message(FATAL_ERROR "CHANGELOG.md names no release ('## [<a.b.c.d>] - <yyyy-mm-dd>')")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" zrk_last_plugins_release ${zrk_last_release})
set(zrk_last_revision 0)
if(zrk_last_release MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.([0-9]+)$")
  set(zrk_last_revision ${CMAKE_MATCH_1})
endif()

if(zrk_unreleased_entries)
  set(ZRK_RC_PRERELEASE ON)
  if(zrk_last_plugins_release VERSION_EQUAL zrk_plugins_release)
    math(EXPR zrk_revision "${zrk_last_revision} + 1")
  else()
    set(zrk_revision 0)
  endif()
else()
  set(ZRK_RC_PRERELEASE OFF)
  if(NOT zrk_last_plugins_release VERSION_EQUAL zrk_plugins_release)
    message(FATAL_ERROR "CHANGELOG.md's newest release is ${zrk_last_release}, but the plugins "
      "report ${zrk_plugins_release} (plugins/plugin_version/release.h): cut a release with "
      "tools/cut-release.sh, or add the change to '## [Unreleased]'")
  endif()
  set(zrk_revision ${zrk_last_revision})
endif()
set(ZRK_VERSION ${zrk_plugins_release})
if(NOT zrk_revision EQUAL 0)
  string(APPEND ZRK_VERSION .${zrk_revision})
endif()
set(ZRK_VERSION_TEXT ${ZRK_VERSION})
if(ZRK_RC_PRERELEASE)
  string(APPEND ZRK_VERSION_TEXT -pre)
  # ZRK_PACKAGE_COMMIT: the commit a pre-release package is built from (-D, by release.sh).
  if(ZRK_PACKAGE_COMMIT)
    if(NOT ZRK_PACKAGE_COMMIT MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "ZRK_PACKAGE_COMMIT '${ZRK_PACKAGE_COMMIT}' is not a commit's hex name")
    endif()
    string(APPEND ZRK_VERSION_TEXT +${ZRK_PACKAGE_COMMIT})
  endif()
endif()
set(ZRK_PACKAGE_NAME zrk-plugins-${ZRK_VERSION_TEXT})
unset(zrk_changelog_text)
unset(zrk_rest)
