// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Shows progress on a window's taskbar button; Lasterror holds the shell's result.
//   hosttool run examples/taskbar.bas
Dim taskbar As New WindowsTaskbarListZRK
taskbar.SetProgressState(Self.Handle, WindowsTaskbarListZRK.ProgressStateFlagNormal)
Dim total As UInt64 = 5
For done As Integer = 0 To 5
  taskbar.SetProgressValue(Self.Handle, done, total)
  Print "SetProgressValue " + Str(done) + " of " + Str(total) + ": " + Str(taskbar.Lasterror)
Next
taskbar.SetProgressState(Self.Handle, WindowsTaskbarListZRK.ProgressStateFlagNoProgress)
