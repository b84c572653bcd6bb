// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// this machine's network adapters
Function MacText(address As String) As String
  If LenB(address) = 0 Then Return "(none)"
  Dim mac As String
  For b As Integer = 1 To LenB(address)
    If b > 1 Then mac = mac + "-"
    mac = mac + Right("0" + Hex(AscB(MidB(address, b, 1))), 2)
  Next
  Return mac + " (" + Str(LenB(address)) + " bytes)"
End Function

Function AddressText(address As WindowsIPAddressZRK) As String
  If address Is Nil Then Return "none"
  Return address.IP + " mask " + address.Mask
End Function

Function YesNo(value As Boolean) As String
  If value Then Return "yes"
  Return "no"
End Function

Dim adapters As New WindowsEthernetZRK
Print "WindowsEthernetZRK: Count " + Str(adapters.Count)
Dim leases As Boolean = False
For i As Integer = 0 To adapters.Count - 1
  Dim adapter As WindowsEthernetAdapterZRK = adapters.Item(i)
  Print "adapter " + Str(i) + ": """ + adapter.Description + """"
  Print "    AdapterName """ + adapter.AdapterName + """"
  Print "    Address " + MacText(adapter.Address)
  Print "    Index " + Str(adapter.Index) + ", Type " + Str(adapter.Type) + ", DhcpEnabled " + _
    YesNo(adapter.DhcpEnabled)
  Print "    CurrentIpAddress " + AddressText(adapter.CurrentIpAddress)
  Print "    IPcount " + Str(adapter.IPcount)
  For j As Integer = 0 To adapter.IPcount - 1
    Print "    IP " + Str(j) + ": " + AddressText(adapter.IP(j))
  Next
  Print "    Gatewaycount " + Str(adapter.Gatewaycount)
  For j As Integer = 0 To adapter.Gatewaycount - 1
    Print "    Gateway " + Str(j) + ": " + AddressText(adapter.Gateway(j))
  Next
  If adapter.LeaseObtained <> 0 Or adapter.LeaseExpires <> 0 Then leases = True
Next
If leases Then
  Print "LeaseObtained and LeaseExpires: the times of the adapters' leases"
Else
  Print "LeaseObtained and LeaseExpires: 0 on every adapter"
End If
Dim past As WindowsEthernetAdapterZRK = adapters.Item(adapters.Count)
If past Is Nil Then
  Print "Item(" + Str(adapters.Count) + "), one past the end -> nil"
Else
  Print "Item(" + Str(adapters.Count) + "), one past the end -> an adapter"
End If
