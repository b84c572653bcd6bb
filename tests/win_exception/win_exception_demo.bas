// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// the unhandled-exception hook armed by a class of the program's own, fired by an exception
// raised on purpose through a Declare, and armed again and disarmed by Close
Declare Sub RaiseException Lib "kernel32" (code As UInt32, flags As UInt32, count As UInt32, _
  arguments As Ptr)

Class CrashGuard
  Inherits WinExceptionZRK
  Event GotException() As Integer
    System.DebugLog "GotException: " + ExceptionName + " &h" + Hex(ExceptionCode)
    Return kContinueCode
  End Event
End Class

Dim guard As New CrashGuard
Print "CrashGuard created with a GotException handler: its exception filter is armed"
Print "outside a report: ExceptionCode " + Str(guard.ExceptionCode) + ", ExceptionName """ + _
  guard.ExceptionName + """, ExceptionAddress " + Str(guard.ExceptionAddress)
Print "the event's answers: kExecuteHandler " + Str(WinExceptionZRK.kExecuteHandler) + _
  ", kContinueCode " + Str(WinExceptionZRK.kContinueCode) + ", kNextHandler " + _
  Str(WinExceptionZRK.kNextHandler) + ", kExecuteHandlerNoDialog " + _
  Str(WinExceptionZRK.kExecuteHandlerNoDialog)
RaiseException WinExceptionZRK.kExceptionIntegerDivideByZero, 0, 0, Nil
Print "after RaiseException: kContinueCode went on; the report put the previous filter back"
guard = New CrashGuard
guard.Close
Print "armed again, then Close: the previous filter is back"
