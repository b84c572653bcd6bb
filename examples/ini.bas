// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Writes a few settings to an INI file in the temporary folder and reads them back.
//   hosttool run examples/ini.bas
Dim ini As New WindowsIniZRK
ini.Filename = SpecialFolder.Temporary.Child("zrk-example.ini").AbsolutePath

If Not ini.WritePrivateProfileString("Window", "Title", "Report") Then
  MsgBox "Could not write " + ini.Filename
End If
Call ini.WritePrivateProfileString("Window", "Width", "800")

Print "Title: " + ini.GetPrivateProfileString("Window", "Title", "Untitled")
Print "Width: " + Str(ini.GetPrivateProfileInt("Window", "Width", 640))
Print "Height: " + Str(ini.GetPrivateProfileInt("Window", "Height", 480)) + " (the default)"

// A section comes back as its entries, each followed by a zero byte.
Dim entries() As String = Split(ini.GetPrivateProfileSection("Window"), Chr(0))
For i As Integer = 0 To UBound(entries)
  If entries(i) <> "" Then Print "  " + entries(i)
Next

Dim file As FolderItem = SpecialFolder.Temporary.Child("zrk-example.ini")
file.Delete
