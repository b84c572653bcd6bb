// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Which release of the plugins is installed.
//   hosttool run examples/version.bas
Print ZRKPluginVersion
Print "release " + ZRK.VersionString + ", build " + Str(ZRK.BuildNumber)
Print "built " + ZRKPluginCompileDate + " " + ZRKPluginCompileTime + " for " + ZRK.Target
