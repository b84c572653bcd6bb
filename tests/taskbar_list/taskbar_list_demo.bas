// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// a taskbar button of the program's window, with a progress value
// Every call is followed by its Lasterror, the shell's result.
Function Result(code As Integer) As String
  Select Case code
  Case 0
    Return "0 (S_OK)"
  Case -1
    Return "-1 (no call made: the interface is missing)"
  Case &h80004001
    Return Str(code) + " (&h80004001 E_NOTIMPL)"
  Case Else
    Return Str(code) + " (&h" + Hex(code) + ")"
  End Select
End Function

Function Set(handle As Integer) As String
  If handle <> 0 Then Return "set"
  Return "zero"
End Function

Dim window As Integer = Self.Handle
Dim taskbar As New WindowsTaskbarListZRK
Print "new WindowsTaskbarListZRK: Lasterror " + Result(taskbar.Lasterror) + " (the result of HrInit)"
Print "interfaces: Handle1 " + Set(taskbar.Handle1) + ", Handle2 " + Set(taskbar.Handle2) + _
  ", Handle3 " + Set(taskbar.Handle3) + ", Handle4 " + Set(taskbar.Handle4)
taskbar.AddTab(window)
Print "AddTab(window): Lasterror " + Result(taskbar.Lasterror)
taskbar.SetProgressState(window, WindowsTaskbarListZRK.ProgressStateFlagNormal)
Print "SetProgressState(window, ProgressStateFlagNormal): Lasterror " + Result(taskbar.Lasterror)
Dim done As UInt64 = 40
Dim total As UInt64 = 100
taskbar.SetProgressValue(window, done, total)
Print "SetProgressValue(window, 40, 100): Lasterror " + Result(taskbar.Lasterror)
taskbar.SetThumbnailTooltip(window, "ZRK host tool demo")
Print "SetThumbnailTooltip(window, ""ZRK host tool demo""): Lasterror " + Result(taskbar.Lasterror)
taskbar.SetThumbnailClip(window, 0, 0, 160, 100)
Print "SetThumbnailClip(window, 0, 0, 160, 100): Lasterror " + Result(taskbar.Lasterror)
taskbar.SetTabProperties(window, WindowsTaskbarListZRK.TabPropertyFlagNone)
Print "SetTabProperties(window, TabPropertyFlagNone): Lasterror " + Result(taskbar.Lasterror)
taskbar.SetProgressState(window, WindowsTaskbarListZRK.ProgressStateFlagNoProgress)
Print "SetProgressState(window, ProgressStateFlagNoProgress): Lasterror " + _
  Result(taskbar.Lasterror)
taskbar.DeleteTab(window)
Print "DeleteTab(window): Lasterror " + Result(taskbar.Lasterror)
