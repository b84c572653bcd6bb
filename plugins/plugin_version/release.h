// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The release this build is: every value the version plugin reports comes from here, fixed in
// the sources so that the same sources always build the same library.
#pragma once

#define ZRK_RELEASE_VERSION_TEXT \
  "ZRK Realbasic Plugin 12.0 (build 17160) Mon Jan 16 10:45:45 2012 (GMT)"
#define ZRK_RELEASE_VERSION_NUMBER "12.0"
#define ZRK_RELEASE_BUILD_NUMBER 17160
// Three-letter month, day, year: "Mmm dd yyyy".
#define ZRK_RELEASE_COMPILE_DATE "Jan 16 2012"
// "hh:mm:ss".
#define ZRK_RELEASE_COMPILE_TIME "12:18:38"
#define ZRK_RELEASE_YEAR 2012
#define ZRK_RELEASE_WEBSITE "https://zrk-plugins.example"
#define ZRK_RELEASE_COPYRIGHT "Copyright 2012 The ZRK plugins authors"

// The target platform the library is built for.
#define ZRK_RELEASE_TARGET "Win32"
