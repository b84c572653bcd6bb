// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Arms the unhandled-exception hook with a class of the program's own; Close disarms it.
//   hosttool run examples/crash_guard.bas
Class CrashGuard
  Inherits WinExceptionZRK
  Event GotException() As Integer
    System.DebugLog ExceptionName + " at &h" + Hex(ExceptionAddress)
    Return kExecuteHandlerNoDialog
  End Event
End Class

Dim guard As New CrashGuard
Print "armed; outside a report the properties read " + Str(guard.ExceptionCode) + " and """ + _
  guard.ExceptionName + """"
guard.Close
Print "closed"
