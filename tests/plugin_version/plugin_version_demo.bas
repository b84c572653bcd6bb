// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// the release the plugins were built as
Print "ZRKPluginVersion -> """ + ZRKPluginVersion + """"
Print "ZRKPluginCompileDate -> """ + ZRKPluginCompileDate + """"
Print "ZRKPluginCompileTime -> """ + ZRKPluginCompileTime + """"
Print "ZRK.Version = """ + ZRK.Version + """"
Print "ZRK.VersionString = """ + ZRK.VersionString + """"
Print "ZRK.BuildNumber = " + Str(ZRK.BuildNumber)
Print "ZRK.CompileDate = """ + ZRK.CompileDate + """"
Print "ZRK.CompileTime = """ + ZRK.CompileTime + """"
Print "ZRK.Year = " + Str(ZRK.Year)
Print "ZRK.Website = """ + ZRK.Website + """"
Print "ZRK.Copyright = """ + ZRK.Copyright + """"
Print "ZRK.Target -> """ + ZRK.Target + """"

// The global methods and the constants come from one set of release values.
If ZRKPluginVersion = ZRK.Version And ZRKPluginCompileDate = ZRK.CompileDate And _
  ZRKPluginCompileTime = ZRK.CompileTime Then
  Print "the global methods give the same texts as the module's constants"
Else
  Print "the global methods and the module's constants differ"
End If
