// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the processor says about itself, and a few of its feature bits.
//   hosttool run examples/cpu.bas
Dim cpu As New CPUIDZRK
Print cpu.ProcessorVendor + ": " + Trim(cpu.BrandString)
Print "family " + Str(cpu.Family) + ", model " + Str(cpu.Model) + ", stepping " + Str(cpu.Stepping)

Function Has(register As Integer, bit As Integer) As Boolean
  Return BitwiseAnd(register, 2 ^ bit) <> 0
End Function

If cpu.CPUID(1) Then
  Dim features As String
  If Has(cpu.EDX, 25) Then features = features + " SSE"
  If Has(cpu.EDX, 26) Then features = features + " SSE2"
  If Has(cpu.ECX, 0) Then features = features + " SSE3"
  If Has(cpu.ECX, 28) Then features = features + " AVX"
  Print "features:" + features
End If

Call cpu.CPUID(0)
Print "highest leaf: " + Str(cpu.EAX)
