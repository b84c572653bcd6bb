// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// a write and read-back round trip on a temporary INI file
Function YesNo(value As Boolean) As String
  If value Then Return "true"
  Return "false"
End Function

Function BytesOf(block As MemoryBlock) As String
  Dim text As String
  If block Is Nil Then Return "nil"
  For i As Integer = 0 To block.Size - 1
    If i > 0 Then text = text + " "
    text = text + Right("0" + Hex(block.Byte(i)), 2)
  Next
  Return text
End Function

Dim ini As New WindowsIniZRK
Print "new WindowsIniZRK: BufferSize " + Str(ini.BufferSize) + ", Filename """ + ini.Filename + """"
Dim file As FolderItem = SpecialFolder.Temporary.Child("zrk-demo.ini")
file.Delete
ini.Filename = file.AbsolutePath
Print "Filename = the temporary folder's zrk-demo.ini"

Dim greeting As String = "Hello from the host tool"
Print "WritePrivateProfileString(""Demo"", ""Greeting"", """ + greeting + """) -> " + _
  YesNo(ini.WritePrivateProfileString("Demo", "Greeting", greeting))
Print "WritePrivateProfileString(""Demo"", ""Count"", ""42"") -> " + _
  YesNo(ini.WritePrivateProfileString("Demo", "Count", "42"))
Print "GetPrivateProfileString(""Demo"", ""Greeting"") -> """ + _
  ini.GetPrivateProfileString("Demo", "Greeting") + """"
Print "GetPrivateProfileInt(""Demo"", ""Count"") -> " + Str(ini.GetPrivateProfileInt("Demo", "Count"))
Print "GetPrivateProfileString(""Demo"", ""Missing"", ""the default"") -> """ + _
  ini.GetPrivateProfileString("Demo", "Missing", "the default") + """"

Dim record As New MemoryBlock(4)
record.Byte(0) = 1
record.Byte(1) = 2
record.Byte(2) = &hFE
record.Byte(3) = &hFF
Dim wrote As Boolean = ini.WritePrivateProfileStruct("Demo", "Record", record, 4)
Print "WritePrivateProfileStruct(""Demo"", ""Record"", " + BytesOf(record) + ", 4) -> " + _
  YesNo(wrote) + "; GetPrivateProfileStruct gives back " + _
  BytesOf(ini.GetPrivateProfileStruct("Demo", "Record", 4))

// A section comes back as its entries, each followed by a zero byte.
Print "GetPrivateProfileSection(""Demo""):"
Dim entries() As String = Split(ini.GetPrivateProfileSection("Demo"), Chr(0))
For i As Integer = 0 To UBound(entries)
  If entries(i) <> "" Then Print "  | " + entries(i)
Next
file.Delete
Print "the file deleted: " + YesNo(Not file.Exists)
