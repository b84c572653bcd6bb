// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// the unhandled-exception hook armed by a class of the program's own, and disarmed by Close
// (a fault raised on purpose, which makes GotException run, needs Declare, which the runner
// does not have yet: the suite's run test raises one through a fixture plugin)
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
guard.Close
Print "Close: the previous filter is back"
