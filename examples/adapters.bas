// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The network adapters with their hardware and IPv4 addresses.
//   hosttool run examples/adapters.bas
Function MacText(address As String) As String
  Dim mac As String
  For b As Integer = 1 To LenB(address)
    If b > 1 Then mac = mac + "-"
    mac = mac + Right("0" + Hex(AscB(MidB(address, b, 1))), 2)
  Next
  Return mac
End Function

Dim adapters As New WindowsEthernetZRK
Print Str(adapters.Count) + " adapters"
For i As Integer = 0 To adapters.Count - 1
  Dim adapter As WindowsEthernetAdapterZRK = adapters.Item(i)
  Print adapter.Description + " (" + MacText(adapter.Address) + ")"
  For j As Integer = 0 To adapter.IPcount - 1
    Dim address As WindowsIPAddressZRK = adapter.IP(j)
    Print "  " + address.IP + " / " + address.Mask
  Next
Next
