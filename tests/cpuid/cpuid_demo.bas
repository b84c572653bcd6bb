// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// this machine's processor
Dim cpu As New CPUIDZRK
Dim vendor As String = cpu.ProcessorVendor
Print "ProcessorVendor """ + vendor + """"
Print "BrandString     """ + cpu.BrandString + """"
Print "Family " + Str(cpu.Family) + ", Model " + Str(cpu.Model) + ", Stepping " + Str(cpu.Stepping)

// The four registers' bytes in the vendor's reading order: EBX, EDX, ECX.
Function Spelled(register As Integer) As String
  Dim text As String
  For shift As Integer = 0 To 24 Step 8
    Dim code As Integer = BitwiseAnd(register \ (2 ^ shift), 255)
    If code <> 0 Then text = text + Chr(code)
  Next
  Return text
End Function

Dim answered As Boolean = cpu.CPUID(0)
Dim spelled As String = Spelled(cpu.EBX) + Spelled(cpu.EDX) + Spelled(cpu.ECX)
Dim answer As String = "false"
If answered Then answer = "true"
Print "CPUID(0) -> " + answer + ": EAX &h" + Hex(cpu.EAX) + _
  " (highest standard leaf), EBX EDX ECX spell """ + spelled + """"
If spelled <> vendor Then Print "the registers of CPUID(0) do not spell ProcessorVendor"

Call cpu.CPUID(1)
Print "CPUID(1): EAX &h" + Hex(cpu.EAX) + " (the signature Family, Model and Stepping come from)" + _
  ", EDX &h" + Hex(cpu.EDX) + " (feature flags)"
