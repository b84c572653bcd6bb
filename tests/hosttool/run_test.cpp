// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// hosttool run: the runner's parser, checker and evaluator in this process against the framework
// fixture plugin (tables of snippets: what runs and prints what, what is refused with which
// message, what stops at run time and where), then the tool as a user runs it: exit statuses,
// standard input, a crash and a leak in a plugin, every example of the reference pages and every
// example file under examples/.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_program.h"
#include "project_plugins.h"
#include "script.h"
#include "standin/host.h"

namespace {

using hosttool::script::Diagnostic;

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined. A path built on it then lacks its folder: with ZRK_DIST unset, Env("ZRK_DIST") +
// "/x.dll" is "/x.dll", and the test using it fails on that path.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Binary mode keeps the bytes as they are on disk; text mode on Windows would turn CR LF into LF.
// A file that cannot be opened gives an empty string and no error, so ReferenceExamples notices a
// missing page by finding no examples in it.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- In this process ---------------------------------------------------------------------------

struct Outcome {
  // Empty means the snippet passed both stages. When it is not empty, Run returned before
  // evaluating anything, and the fields below keep their initial values.
  std::string errors;  // "LINE:COLUMN: message" lines of the parse and the check
  // Also false for a refused snippet, so a test has to look at errors as well to tell a refusal
  // from a fault at run time.
  bool completed = false;
  // Keeps what was printed before a fault, since the print hook appends while the snippet runs.
  std::string output;
  // Set when evaluation began and did not complete. It holds one message without a final newline,
  // whereas every line of errors ends with one.
  std::string runtimeError;  // "LINE:COLUMN: message"
};

std::string At(const Diagnostic& diagnostic) {
  return std::to_string(diagnostic.pos.line) + ":" + std::to_string(diagnostic.pos.column) + ": " +
         diagnostic.message;
}

// gtest builds a new fixture object for each TEST_F, so the plugin is loaded once per test and not
// once per snippet. The rows of a table therefore share one host, and what a row leaves behind in
// it is still there for the next row. That is why the loops look at the host's live counts or
// clear its violations after each row.
class Runner : public ::testing::Test {
 protected:
  // Loading happens here and not in a constructor because ASSERT_TRUE returns from the function it
  // stands in, which a constructor does not allow. A fatal failure in SetUp also makes gtest skip
  // the test body, so no snippet is run against a host without its plugin.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(Env("ZRK_FIXTURE_PLUGIN"), &error)) << error;
  }
  // gtest calls TearDown even when SetUp failed, so Unload also runs after a Load that returned
  // false.
  void TearDown() override { host_.Unload(); }

  // Takes one snippet through parsing, checking and evaluation and stops at the first stage that
  // fails. A failure is returned in the Outcome and not reported to gtest, because a refusal or a
  // fault is the expected result in two of the three tables.
  Outcome Run(const std::string& text) {
    Outcome outcome;
    hosttool::script::Program program;
    std::vector<Diagnostic> errors;
    // The order of the two calls matters: || skips Check when Parse fails, so a row lists the
    // errors of one stage. In the row "syntax errors name the line and column", x is not declared,
    // yet the expected text holds just the missing quote for that line.
    if (!hosttool::script::Parse(text, program, errors) ||
        !hosttool::script::Check(host_, program, errors)) {
      // The messages keep the order in which they were added. The tables compare the joined text
      // as a whole, so an extra, missing or reordered message fails the row.
      for (const Diagnostic& diagnostic : errors) {
        outcome.errors += At(diagnostic) + "\n";
      }
      return outcome;
    }
    hosttool::script::RunHooks hooks;
    // The text is appended without a newline, so the line ends in the expected outputs have to
    // arrive within it. The lambda refers to outcome by reference, which holds because the hooks
    // are used while this function is still running.
    hooks.print = [&](const std::string& output) { outcome.output += output; };
    // The evaluator gets the same host the checker used, so names are resolved and called against
    // one set of loaded plugins.
    const hosttool::script::RunResult result = hosttool::script::Run(host_, program, hooks);
    outcome.completed = result.completed;
    if (!result.completed) {
      // The error position is read only for a run that did not complete; a completed run leaves
      // runtimeError empty.
      outcome.runtimeError = At(result.error);
    }
    return outcome;
  }

  // Shared by every snippet of one test: Load fills it in SetUp, Check and Run use it, and the
  // test bodies read its counters afterwards.
  standin::Host host_;
};

// A row is a whole program that must pass the checker, run to its end and leave nothing alive in
// the host. Rows do not depend on one another's variables, because Run parses each snippet into a
// new Program.
struct Accepted {
  // Goes to SCOPED_TRACE, so a failed expectation in the loop names its row; the line number alone
  // would be the same for every row.
  const char* label;
  const char* snippet;
  // The whole output, compared exactly. In the row with Step and DownTo, i takes 10, 7, 4 and 1,
  // which adds 22; j then adds 100 for each of 1, 2 and 3 and leaves at 4, so the total printed is
  // 322.
  const char* output;
};

// The fixture's FeatureZRK: Count, Label, Enabled, Partner (Raw8ZRK) assignable; Doubled and
// Name read-only; Pick overloads (integer), (string), (integer, integer), (Raw8ZRK); Echo(UInt64,
// integer) as UInt64; RaisePoke raises Poke() as integer (-1 without a handler).
const Accepted kAccepted[] = {
    {"Integer wraps at 32 bits, UInt64 at 64",
     "Dim i As Integer = 2147483647\ni = i + 1\nPrint Str(i)\n"
     "Dim u As UInt64 = &hFFFFFFFFFFFFFFFF\nu = u + 1\nPrint Str(u)\nPrint Hex(-1)\n",
     "-2147483648\n0\nFFFFFFFF\n"},
    {"division, integer division, Mod and powers",
     "Print Str(7 / 2) + \" \" + Str(7 \\ 2) + \" \" + Str(-7 Mod 3) + \" \" + Str(2 ^ 10)\n",
     "3.5 3 -1 1024\n"},
    {"precedence: * before +, comparison before Not, And before Or",
     "Print Str(1 + 2 * 3)\nIf Not 1 > 2 And 2 > 1 Or False Then Print \"yes\"\n", "7\nyes\n"},
    {"strings compare without case; + joins them",
     "If \"abc\" = \"ABC\" Then Print \"same\"\nIf \"a\" < \"B\" Then Print \"a first\"\n"
     "Print \"x\" + Chr(65) + Str(Asc(\"a\"))\n",
     "same\na first\nxA97\n"},
    {"characters and bytes of UTF-8 text",
     "Dim s As String = \"h\xC3\xA4llo\"\n"
     "Print Str(Len(s)) + \" \" + Str(LenB(s)) + \" \" + Mid(s, 2, 2) + \" \" + Right(s, 3) + "
     "\" \" + Left(s, 1) + \" \" + Str(AscB(MidB(s, 2, 1)))\n",
     "5 6 \xC3\xA4l llo h 195\n"},
    {"Val, Hex, InStr, ReplaceAll, Trim, Uppercase",
     "Print Str(Val(\"12.5\") + 1) + \" \" + Hex(255) + \" \" + Str(InStr(\"Hello\", \"LL\"))\n"
     "Print ReplaceAll(\"a-b-c\", \"-\", \"+\") + \"|\" + Trim(\"  x  \") + \"|\" + "
     "Uppercase(\"q\")\n",
     "13.5 FF 3\na+b+c|x|Q\n"},
    {"Split, UBound, arrays with Append and an index",
     "Dim parts() As String = Split(\"a,b,c\", \",\")\nparts.Append \"d\"\n"
     "Print Str(UBound(parts)) + parts(3) + parts(0)\n"
     "Dim n(2) As Integer\nn(2) = 5\nPrint Str(n(2) + n.Ubound)\n",
     "3da\n7\n"},
    {"For with Step, DownTo and Exit For; Next may name its variable",
     "Dim total As Integer\nFor i As Integer = 10 DownTo 1 Step 3\n  total = total + i\nNext i\n"
     "For j As Integer = 1 To 100\n  If j = 4 Then Exit For\n  total = total + 100\nNext\n"
     "Print Str(total)\n",
     "322\n"},
    {"While, Do Until and Do ... Loop While",
     "Dim i As Integer\nWhile i < 3\n  i = i + 1\nWend\nDo Until i >= 10\n  i = i * 2\nLoop\n"
     "Do\n  i = i - 1\nLoop While i > 5\nPrint Str(i)\n",
     "5\n"},
    {"Exit Do and Exit While leave only their loop; IsA sees the plugin class under a subclass",
     "Class Mine\n  Inherits FeatureZRK\nEnd Class\nVar n As Integer\nDo\n  n = n + 1\n"
     "  If n = 3 Then Exit Do\nLoop\nWhile True\n  Exit While\nWend\nDim m As New Mine\n"
     "If m IsA FeatureZRK And Not (m IsA Raw8ZRK) Then Print \"feature \" + Str(n)\n",
     "feature 3\n"},
    {"Select Case with lists, ranges, Is and Else",
     "For i As Integer = 1 To 5\n  Select Case i\n  Case 1, 2\n    Print \"low\"\n"
     "  Case 3 To 4\n    Print \"mid\"\n  Case Is >= 5\n    Print \"high\"\n  Case Else\n"
     "    Print \"never\"\n  End Select\nNext\n",
     "low\nlow\nmid\nmid\nhigh\n"},
    {"If, ElseIf, Else and one-line If ... Else",
     "Dim n As Integer = 2\nIf n = 1 Then\n  Print \"one\"\nElseIf n = 2 Then\n  Print \"two\"\n"
     "Else\n  Print \"many\"\nEnd If\nIf n > 5 Then Print \"big\" Else Print \"small\"\n",
     "two\nsmall\n"},
    {"Sub and Function with Return, recursion",
     "Function Fact(n As Integer) As Integer\n  If n <= 1 Then Return 1\n  Return n * Fact(n - 1)\n"
     "End Function\nSub Show(text As String)\n  Print \"[\" + text + \"]\"\nEnd Sub\n"
     "Show Str(Fact(10))\nShow(\"x\")\n",
     "[3628800]\n[x]\n"},
    {"classes of the snippet: fields, methods, a constructor, Inherits",
     "Class Counter\n  Dim count As Integer\n  Sub Constructor()\n    count = 10\n  End Sub\n"
     "  Sub Bump()\n    count = count + 1\n  End Sub\nEnd Class\n"
     "Class Twice\n  Inherits Counter\n  Function Double() As Integer\n    Return count * 2\n"
     "  End Function\nEnd Class\nDim c As New Twice\nc.Bump\nPrint Str(c.Double) + \" \" + "
     "Str(c.count)\n",
     "22 11\n"},
    {"a property's initial value calls a function of the snippet",
     "Function F(n As Integer) As Integer\n  Return n + 1\nEnd Function\nClass C\n"
     "  Dim p As Integer = F(1)\nEnd Class\nDim c As New C\nPrint Str(c.p)\n",
     "2\n"},
    {"plugin overloads are picked by argument count and type",
     "Dim f As New FeatureZRK\nf.Count = 4\n"
     "Print Str(f.Pick(1)) + \" \" + Str(f.Pick(\"a\")) + \" \" + Str(f.Pick(1, 2))\n"
     "Dim r As New Raw8ZRK\nPrint Str(f.Pick(r))\n",
     "1 2 -1\n4\n"},
    {"UInt64 arguments and results, read-only properties, constants",
     "Dim f As New FeatureZRK\nf.Count = 21\nPrint Str(f.Echo(&hFFFFFFFFFF, 1))\n"
     "Print Str(f.Doubled) + \" \" + Str(FeatureZRK.kAnswer) + \" \" + Hex(f.kCode) + \" \" + "
     "FeatureZRK.kGreeting\n",
     "1099511627776\n42 42 C0000005 hello\n"},
    {"object properties, Nil and Is",
     "Dim f As New FeatureZRK\nIf f.Partner Is Nil Then Print \"none\"\nDim r As New Raw8ZRK\n"
     "f.Partner = r\nIf f.Partner Is r Then Print \"same\"\nf.Partner = Nil\n"
     "If f.Partner = Nil Then Print \"gone\"\n",
     "none\nsame\ngone\n"},
    {"global and module methods, a MemoryBlock argument",
     "Print Str(FixtureAnswer)\nDim m As New MemoryBlock(3)\nm.Byte(0) = 72\nm.Byte(1) = 105\n"
     "m.Byte(2) = 33\nPrint Fixture.MakeString(m, m.Size, &h08000100)\n",
     "42\nHi!\n"},
    {"MemoryBlock fields: Long, Short, StringValue",
     "Dim m As New MemoryBlock(8)\nm.Long(0) = -2\nm.Short(4) = 513\n"
     "Print Str(m.Long(0)) + \" \" + Str(m.Byte(4)) + \" \" + Str(m.UInt32Value(0)) + \" \" + "
     "Str(LenB(m.StringValue(0, 8)))\n",
     "-2 1 4294967294 8\n"},
    {"an empty MemoryBlock has size 0 and reads 0 bytes",
     "Dim m As New MemoryBlock(0)\nPrint Str(m.Size) + \"[\" + m.StringValue(0, 0) + \"]\"\n",
     "0[]\n"},
    // s = s + ... appends where s is: the text and its encoding as + makes them.
    {"a string built in place: pieces, other encodings, itself",
     "Dim s As String = \"a\"\nDim t As String = DefineEncoding(\"b\", Encodings.ASCII)\n"
     "s = s + t + \"c\" & Str(1)\nDim e As String\ne = e + t\ne = e + e\n"
     "Dim w As String = ConvertEncoding(\"x\", Encodings.UTF16)\nw = w + \"\xC3\xA4\"\n"
     "Print s + \" \" + e + \" \" + Str(LenB(w)) + \" \" + Str(Len(w))\n",
     "abc1 bb 3 2\n"},
    {"an event implemented by a class of the snippet runs for its instances",
     "Class Poker\n  Inherits FeatureZRK\n  Dim hits As Integer\n  Event Poke() As Integer\n"
     "    hits = hits + 1\n    Return Count + kAnswer\n  End Event\nEnd Class\n"
     "Dim p As New Poker\np.Count = 8\nPrint Str(p.RaisePoke) + \" \" + Str(p.RaisePoke) + \" \" + "
     "Str(p.hits)\n",
     "50 50 2\n"},
    {"AddHandler: the handler gets the sender first",
     "Function OnPoke(sender As FeatureZRK) As Integer\n  Return sender.Count * 2\nEnd Function\n"
     "Dim f As New FeatureZRK\nPrint Str(f.RaisePoke)\nf.Count = 3\n"
     "AddHandler f.Poke, AddressOf OnPoke\nPrint Str(f.RaisePoke)\n",
     "-1\n6\n"},
    {"text in other encodings: converted, and joined in UTF-8",
     "Dim latin As String = DefineEncoding(ChrB(228), Encodings.WindowsLatin1)\n"
     "Dim utf8 As String = ConvertEncoding(latin, Encodings.UTF8)\n"
     "Print Str(LenB(latin)) + \" \" + Str(LenB(utf8)) + \" \" + Str(Asc(latin)) + \" \" + utf8\n"
     "Print latin + \"!\"\n",
     "1 2 228 \xC3\xA4\n\xC3\xA4!\n"},
    {"UTF-16 and UTF-32 text: converted both ways, and printed as text",
     "Dim wide As String = ConvertEncoding(\"Zo\xC3\xAB \xF0\x9F\x98\x80\", Encodings.UTF32)\n"
     "Print Str(LenB(wide)) + \" \" + ConvertEncoding(wide, Encodings.UTF16) + \" \" + wide\n",
     "20 Zo\xC3\xAB \xF0\x9F\x98\x80 Zo\xC3\xAB \xF0\x9F\x98\x80\n"},
    {"the host's stand-ins print what they are given",
     "Label1.Text = \"Ready\"\nListBox1.AddRow \"a\", Str(Self.Width)\nSystem.DebugLog \"log\"\n"
     "MsgBox Label1.Text\nCall ConvertEncoding(\"x\", Encodings.UTF8)\n",
     "Label1.Text = \"Ready\"\nListBox1.AddRow \"a\", \"640\"\nlog\nReady\n"},
    {"Try catches the runner's runtime errors by class, with their Message; Finally runs after",
     "Dim f As FeatureZRK\nFor i As Integer = 1 To 2\n  Try\n    Dim a(1) As Integer\n"
     "    If i = 1 Then f.Count = 1 Else a(i) = 1\n    Print \"not reached\"\n"
     "  Catch e As OutOfBoundsException\n    Print \"bounds: \" + e.Message\n"
     "  Catch e As NilObjectException\n    Print \"nil: \" + e.Message\n  Finally\n"
     "    Print \"finally \" + Str(i)\n  End Try\nNext\n",
     "nil: Count assigned on Nil\nfinally 1\nbounds: index 2 of an array with upper bound 1\n"
     "finally 2\n"},
    {"a StackOverflowException caught where the recursion began; the run goes on",
     "Function Deep(n As Integer) As Integer\n  Return 1 + Deep(n + 1)\nEnd Function\nTry\n"
     "  Print Str(Deep(0))\nCatch e As StackOverflowException\n  Print e.Message\nEnd Try\n"
     "Print \"after\"\n",
     "the calls of Deep nest too deep (limit 2000)\nafter\n"},
    {"a method's Exception block; a fault in a called function reaches the caller's Catch",
     "Function Item(n As Integer) As Integer\n  Dim a(2) As Integer\n  Return a(n)\nEnd Function\n"
     "Function Safe(n As Integer) As Integer\n  Return Item(n)\nException err As "
     "OutOfBoundsException\n  Print \"caught: \" + err.Message\n  Return -1\nEnd Function\n"
     "Print Str(Safe(1))\nPrint Str(Safe(9))\n",
     "0\ncaught: index 9 of an array with upper bound 2\n-1\n"},
    {"Raise: a subclass caught by its super, Catch without a type, raised again",
     "Class ParseError\n  Inherits RuntimeException\nEnd Class\nTry\n  Try\n"
     "    Dim p As New ParseError\n    p.Message = \"bad digit\"\n    p.ErrorNumber = 7\n"
     "    Raise p\n  Catch e As NilObjectException\n    Print \"wrong catch\"\n"
     "  Catch e As RuntimeException\n    Print e.Message + \" \" + Str(e.ErrorNumber)\n    Raise "
     "e\n"
     "  End Try\nCatch\n  Print \"outer\"\nEnd Try\nTry\n  Raise New RuntimeException\n"
     "Catch err\n  If err IsA RuntimeException And Not (err IsA ParseError) Then Print \"plain\"\n"
     "End Try\n",
     "bad digit 7\nouter\nplain\n"},
    {"Finally runs when the block returns or continues its loop",
     "Function Twice(n As Integer) As Integer\n  Try\n    Return n * 2\n  Finally\n"
     "    Print \"left Twice\"\n  End Try\nEnd Function\nPrint Str(Twice(4))\n"
     "For i As Integer = 1 To 2\n  Try\n    Continue For\n  Finally\n    Print Str(i)\n  End Try\n"
     "Next\n",
     "left Twice\n8\n1\n2\n"},
    {"For Each over an array with Continue and Exit; ReDim keeps what it holds",
     "Dim words() As String = Split(\"a,b,c,d\", \",\")\nFor Each w As String In words\n"
     "  If w = \"b\" Then Continue\n  If w = \"d\" Then Exit For\n  Print w\nNext w\n"
     "Dim n(1) As Integer\nn(1) = 5\nReDim n(3)\nn(3) = 2\nDim total As Integer\n"
     "Dim x As Double\nFor Each x In n\n  total = total + x\nNext\n"
     "Dim i As Integer\nWhile i < 4\n  i = i + 1\n  If i Mod 2 = 0 Then Continue While\n"
     "  Print Str(i)\nWend\nPrint Str(UBound(n)) + \" \" + Str(total)\n",
     "a\nc\n1\n3\n3 7\n"},
    {"Select Case with Else alone",
     "Select Case \"b\"\nCase \"a\"\n  Print \"a\"\nElse\n  Print \"other\"\nEnd Select\n",
     "other\n"},
    {"#If with the target constants of a 32-bit Windows program; the constants as values",
     "#If TargetWin32 And Not Target64Bit Then\nPrint \"win32\"\n#ElseIf TargetMacOS\n"
     "Print \"mac\"\n#Else\nPrint \"other\"\n#EndIf\n#If TargetMacOS Then\nThis line is not "
     "read\n#If TargetWin32\nNor this one\n#EndIf\n#Else\nPrint \"not mac\"\n#End If\n"
     "If TargetWindows And Not TargetLinux Then Print \"windows\"\n",
     "win32\nnot mac\nwindows\n"},
    {"Declare: functions of Windows DLLs with each kind of argument and result",
     "Declare Function lstrlenA Lib \"kernel32\" (text As CString) As Integer\n"
     "Declare Function WideLength Lib \"kernel32\" Alias \"lstrlenW\" (text As WString) As Int32\n"
     "Declare Function MulDiv Lib \"kernel32\" (a As Integer, b As Integer, c As Integer) As "
     "Integer\nDeclare Sub RtlMoveMemory Lib \"kernel32\" (dest As Ptr, src As MemoryBlock, "
     "count As UInt32)\nDeclare Function IsBadReadPtr Lib \"kernel32\" (p As Ptr, size As UInt32) "
     "As Boolean\nDeclare Function Add64 Lib \"ntdll\" Alias \"RtlLargeIntegerAdd\" (a As Int64, "
     "b As Int64) As Int64\nDeclare Soft Sub Missing Lib \"kernel32\" ()\n"
     "Print Str(lstrlenA(\"h\xC3\xA4llo\")) + \" \" + Str(WideLength(\"h\xC3\xA4llo\")) + \" \" + "
     "Str(MulDiv(1000000, 3000, 7))\nDim a As New MemoryBlock(4)\nDim b As New MemoryBlock(4)\n"
     "a.Long(0) = -1234567\nRtlMoveMemory b, a, 4\nPrint Str(b.Long(0))\n"
     "If IsBadReadPtr(Nil, 4) And Not IsBadReadPtr(a, 4) Then Print \"Nil is no memory\"\n"
     "Print Str(Add64(&h1FFFFFFFF, 1))\nTry\n  Missing\nCatch e As FunctionNotFoundException\n"
     "  Print e.Message\nEnd Try\n",
     "6 5 428571429\n-1234567\nNil is no memory\n8589934592\nMissing is not in kernel32\n"},
    {"text functions as methods of a String; Titlecase, NthField, CountFields, Format",
     "Dim t As String = \"  Hello World  \".Trim\n"
     "Print Str(t.Len) + \" \" + t.Uppercase + \" \" + t.Left(3) + \" \" + t.Mid(7, 3) + \" \" + "
     "Str(t.InStr(\"WORLD\")) + \" \" + Str(\"12.5\".Val + 1) + \" \" + Join(\"x y\".Split(\" \"), "
     "\"+\")\nPrint Titlecase(\"the QUICK brown-fox\") + \"|\" + \"a,b,,c\".NthField(\",\", 4) + "
     "\"|\" + NthField(\"a,b\", \",\", 3) + \"|\" + Str(CountFields(\"a,b,,c\", \",\")) + \"|\" + "
     "Str(CountFields(\"\", \",\"))\nPrint Format(1234567.891, \"#,##0.00\") + \" \" + "
     "Format(0.5, \"#.##\") + \" \" + Format(3, \"000\") + \" \" + Format(0.256, \"0.0%\") + \" \" "
     "+ Format(-2.5, \"$#,##0.00\") + \" \" + Format(12.3, \"#.000\") + \" \" + Format(-0.001, "
     "\"0.00\")\n",
     "11 HELLO WORLD Hel Wor 7 13.5 x+y\nThe Quick Brown-Fox|c||4|0\n"
     "1,234,567.89 .5 003 25.6% -$2.50 12.300 0.00\n"},
    {"InStr from a start: 1-based in characters, found without case, 1 for less, 0 past the end",
     "Dim s As String = \"h\xC3\xA4"
     "b\xC3\xA4\"\n"
     "Print Str(InStr(3, s, \"\xC3\xA4\")) + \" \" + Str(InStr(1, \"abcABC\", \"C\")) + \" \" + "
     "Str(InStr(4, \"abcabc\", \"C\")) + \" \" + Str(InStr(0, \"abc\", \"a\")) + \" \" + "
     "Str(InStr(7, \"abcabc\", \"c\")) + \" \" + Str(s.InStr(3, \"\xC3\xA4\")) + \" \" + "
     "Str(s.InStr(\"B\"))\n",
     "4 3 6 1 0 4 3\n"},
    {"Array(...) and the array methods Insert, Remove, IndexOf",
     "Dim n() As Integer = Array(3, 5, 8)\nn.Insert 1, 4\nn.Remove 0\n"
     "Print Str(n.IndexOf(5)) + \" \" + Str(n.IndexOf(9)) + \" \" + Str(UBound(n)) + \" \" + "
     "Str(n(0))\nDim f As New FeatureZRK\nDim g As New FeatureZRK\nDim list() As FeatureZRK = "
     "Array(f, g)\nPrint Str(list.IndexOf(g))\n",
     "1 -1 2 4\n1\n"},
    {"IndexOf tells text encodings apart",
     "Dim e() As TextEncoding = Array(Encodings.ASCII, Encodings.UTF8)\n"
     "Print Str(e.IndexOf(Encodings.UTF8)) + \" \" + Str(e.IndexOf(Encodings.UTF16))\n",
     "1 -1\n"},
    {"a module: Global members bare, the others as Module.Member, properties kept for the run",
     "Module Util\n  Global Const kLimit = 3\n  Dim calls As Integer\n"
     "  Protected Total As Integer = kLimit * 2\n  Public Partner As New FeatureZRK\n"
     "  Global Function Twice(n As Integer) As Integer\n    calls = calls + 1\n"
     "    Return n * 2 + Helper()\n  End Function\n  Private Function Helper() As Integer\n"
     "    Return Util.kLimit - kLimit\n  End Function\n  Sub Bump()\n    Total = Total + kLimit\n"
     "  End Sub\nEnd Module\nClass C\n  Function Use() As Integer\n    Util.Bump\n"
     "    Return Twice(1)\n  End Function\nEnd Class\nDim c As New C\n"
     "Print Str(Twice(4)) + \" \" + Str(Util.Twice(5)) + \" \" + Str(c.Use) + \" \" + "
     "Str(Util.calls)\nUtil.Bump\nUtil.Partner.Count = 2\n"
     "Print Str(Util.Total) + \" \" + Str(kLimit) + \" \" + Str(Util.Partner.Count)\n",
     "8 10 2 3\n12 3 2\n"},
    {"Dictionary: Variant keys and values in the order first set, text keys without case",
     "Dim d As New Dictionary\nd.Value(\"Apple\") = 1\nd.Value(\"pear\") = \"green\"\n"
     "d.Value(3) = 2.5\nd.Value(\"APPLE\") = 10\nd.Value(True) = Nil\nd.Value(d) = \"me\"\n"
     "Print Str(d.Count) + \" \" + Str(d.Value(\"apple\")) + \" \" + d.Value(\"Pear\") + \" \" + "
     "Str(d.Value(3.0)) + \" \" + d.Value(d)\n"
     "If d.HasKey(\"PEAR\") And Not d.HasKey(\"3\") And Not d.HasKey(False) Then Print \"keys\"\n"
     "Dim keys() As Variant = d.Keys\nFor Each k As Variant In keys\n  If k Is d Then\n"
     "    Print \"the dictionary\"\n  Else\n    Print CStr(k)\n  End If\nNext\n"
     "d.Remove \"PEAR\"\nd.Value(\"pear\") = \"again\"\nDim values() As Variant = d.Values\n"
     "Print Str(d.Count) + \" \" + d.Lookup(\"plum\", \"none\") + \" \" + "
     "Str(d.Lookup(\"apple\", 0) + 1) + \" \" + values(4)\nd.Remove d\n",
     "5 10 green 2.5 me\nkeys\nApple\npear\n3\nTrue\nthe dictionary\n5 none 11 again\n"},
    {"Dictionary: Key(i) counts from 0 in the order first set; Clear empties it",
     "Dim d As New Dictionary\nd.Value(\"a\") = 1\nd.Value(2) = \"b\"\n"
     "Print CStr(d.Key(1)) + \" \" + CStr(d.Key(0))\nd.Clear\nPrint Str(d.Count)\n"
     "If Not d.HasKey(\"a\") Then Print \"cleared\"\n",
     "2 a\n0\ncleared\n"},
    {"Variant: holds any value; used as another type it converts as the host converts",
     "Dim x As Variant = \"12\"\nDim n As Integer = x\nPrint Str(n + x) + \" \" + x + \"!\"\n"
     "x = 2.5\nDim s As String = x\nDim t As Variant = True\nPrint s + \" \" + t + \" \" + "
     "Str(t + 1)\nIf t Then Print \"t\"\nDim e As Variant\nDim zero As Variant = 0\n"
     "Dim one As Variant = 1.0\nIf e = Nil And e Is Nil And zero <> Nil And one = 1 Then "
     "Print \"nil\"\nDim text As Variant = \"1\"\nIf one <> text And one = Val(text) Then "
     "Print \"kinds\"\nDim f As New FeatureZRK\nDim fv As Variant = f\nDim g As FeatureZRK = fv\n"
     "If g Is f And fv = f Then Print \"same\"\nDim none As FeatureZRK = e\n"
     "If none Is Nil And Len(e) = 0 Then Print \"empty\"\n"
     "Dim list() As Variant\nlist.Append 1\nlist.Append \"a\"\nlist.Append f\n"
     "Print Str(UBound(list)) + list(1)\n"
     "Try\n  Dim bad As Integer = fv\nCatch err As TypeMismatchException\n  Print err.Message\n"
     "End Try\n",
     "24 12!\n2.5 True 2\nt\nnil\nkinds\nsame\nempty\n2a\n"
     "the Variant holds a FeatureZRK, not an Integer\n"},
    {"Variant: operators and Select Case take the types of the values two Variants hold",
     "Dim d As New Dictionary\nd.Value(\"n\") = 5\nd.Value(\"a\") = 2\nd.Value(\"b\") = 3.5\n"
     "d.Value(\"s\") = \"Ab\"\nd.Value(\"t\") = \"7\"\nDim yes As Variant = True\n"
     "If d.Value(\"n\") > d.Value(\"a\") And d.Value(\"n\") > 3 Then Print \"greater\"\n"
     "Print Str(d.Value(\"a\") + d.Value(\"b\")) + \" \" + Str(d.Value(\"n\") \\ d.Value(\"a\"))\n"
     "Print d.Value(\"s\") + d.Value(\"s\") + \" \" + d.Value(\"s\") & d.Value(\"n\")\n"
     "Print Str(d.Value(\"t\") + d.Value(\"a\") + d.Value(\"n\")) + \" \" + "
     "Str(yes + d.Value(\"a\"))\n"
     "Dim x As Integer = -d.Value(\"n\") + d.Value(\"a\")\nPrint Str(x) + \" \" + "
     "Str(Not d.Value(\"a\"))\n"
     "If Not yes Or d.Value(\"s\") < d.Value(\"t\") Then Print \"no\" Else Print \"text\"\n"
     "For Each k As Variant In Array(\"s\", \"b\", \"t\")\n  Select Case d.Value(k)\n"
     "  Case \"AB\"\n    Print \"ab\"\n  Case 1 To 3\n    Print \"low\"\n"
     "  Case d.Value(\"n\") + d.Value(\"a\")\n    Print \"seven\"\n  Case Is > 3\n"
     "    Print \"high\"\n  End Select\nNext\nSelect Case 7\nCase d.Value(\"t\")\n"
     "  Print \"typed\"\nEnd Select\n",
     "greater\n5.5 2\nAbAb Ab5\n14 3\n-3 -3\ntext\nab\nhigh\nseven\ntyped\n"},
    {"Const, comments and line continuation",
     "Const kLimit = 3 // a comment\n' another\nRem and another\nPrint Str(kLimit + _\n  1)\n",
     "4\n"},
};

// Uses EXPECT throughout, so one failing row does not hide the results of the rows after it.
TEST_F(Runner, AcceptedSnippetsPrintWhatTheHostWould) {
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = Run(c.snippet);
    // Checked before completion: a refused snippet also has completed false, and this line then
    // shows the messages that explain it.
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(outcome.completed) << outcome.runtimeError;
    EXPECT_EQ(outcome.output, c.output);
    // The three counts are taken after Run has returned, when the snippet's variables are gone.
    // Anything still alive is a reference somebody did not give back. As the host is shared, such
    // a leak can also make the following rows fail, so the first failing row is the one to look
    // at.
    EXPECT_EQ(host_.LiveObjects(), 0);
    EXPECT_EQ(host_.LiveStrings(), 0);
    EXPECT_EQ(host_.LiveMemoryBlocks(), 0);
    // Output can be right although a plugin or the runner broke a rule of the host, so the
    // recorded violations are checked as well. This loop does not clear them, unlike
    // RuntimeFaultsStopAtTheirLine, where a row provokes one.
    EXPECT_TRUE(host_.Violations().empty());
  }
}

// A row is a program that Parse or Check must reject. The two stages cannot both contribute to one
// row, because Run does not check a program that failed to parse; a case that needs errors of both
// kinds has to become two rows.
struct Refused {
  const char* label;
  const char* snippet;
  // All messages of the snippet, each with its newline. Lines and columns count from 1: in "Print
  // Str(nothing1)" the name starts after ten characters, so its error stands at 1:11.
  const char* errors;
};

// Several rows pin what is not reported as much as what is. After "Dim d As New Collection" the
// later uses of d give no further errors, and the body of a refused Interface, Structure or Enum
// adds none. A change that makes the checker report such follow-up errors fails these rows.
const Refused kRefused[] = {
    {"unknown name", "Print Str(nothing1)\n", "1:11: unknown name nothing1\n"},
    {"InStr's two forms: the complaint of the form with as many arguments",
     "Print Str(InStr(1, 2))\nPrint Str(InStr(\"a\", \"b\", \"c\"))\nPrint Str(InStr(\"a\"))\n",
     "1:11: argument 1 of InStr must be a String, not Integer\n"
     "2:11: argument 1 of InStr must be a number, not String\n"
     "3:11: InStr takes 2 arguments, not 1\n"},
    // A built-in is its row with its function; a name the library lacks is no built-in.
    {"a built-in the library lacks", "Print Str(Sqrt(16))\n", "1:11: unknown name Sqrt\n"},
    {"unknown member of a plugin class", "Dim f As New FeatureZRK\nf.Colour = 1\n",
     "2:3: FeatureZRK has no member Colour\n"},
    {"a variable used after the block it was declared in",
     "If True Then\n  Dim inner As Boolean = True\nEnd If\nIf inner Then Print \"x\"\n",
     "4:4: inner is declared on line 2 inside an If block and is not visible after it\n"},
    {"a For variable after its loop", "For i As Integer = 1 To 2\nNext\nPrint Str(i)\n",
     "3:11: i is declared on line 1 inside a For loop and is not visible after it\n"},
    {"a variable of the main code inside a Function",
     "Dim outer As Integer\nFunction Get() As Integer\n  Return outer\nEnd Function\n",
     "3:10: unknown name outer\n"},
    {"classes that inherit from each other",
     "Class A\n  Inherits B\nEnd Class\nClass B\n  Inherits A\nEnd Class\nPrint \"x\"\n",
     "1:7: class A inherits from itself\n4:7: class B inherits from itself\n"},
    {"a name declared twice", "Dim a As Integer\nDim a As String\n",
     "2:5: a is already declared\n"},
    {"a property and a constant or a method of its name in a class or a module",
     "Class C\n  Dim x As Integer\n  Function X() As Integer\n    Return 1\n  End Function\n"
     "End Class\nModule M\n  Dim y As Integer\n  Const Y = 2\nEnd Module\n",
     "3:12: X is declared twice in class C\n9:9: Y is declared twice in module M\n"},
    {"wrong argument count of a plugin method", "Dim f As New FeatureZRK\nCall f.Echo(1)\n",
     "2:8: FeatureZRK.Echo takes 2 arguments, not 1: Echo(value as UInt64, add as integer) as "
     "UInt64\n"},
    {"no overload for the argument types", "Dim f As New FeatureZRK\nCall f.Pick(True)\n",
     "2:8: no overload of FeatureZRK.Pick takes (Boolean): Pick(a as integer) as integer; "
     "Pick(a as string) as integer; Pick(a as integer, b as integer) as integer; Pick(a as "
     "Raw8ZRK) as integer\n"},
    {"an object of another class",
     "Dim f As New FeatureZRK\nDim g As New FeatureZRK\nf.Partner = g\n",
     "3:13: assigning f.Partner needs a Raw8ZRK, not a FeatureZRK\n"},
    {"a read-only property assigned", "Dim f As New FeatureZRK\nf.Doubled = 2\n",
     "2:3: FeatureZRK.Doubled is read-only: the plugin declares no setter\n"},
    {"a result dropped without Call", "Dim f As New FeatureZRK\nf.Pick(1)\n",
     "2:3: the result of f.Pick is not used; write Call before it to drop the result\n"},
    {"a Sub used as a value", "Dim f As New FeatureZRK\nPrint Str(f.UnlockString(\"x\"))\n",
     "2:13: the Sub f.UnlockString gives no value\n"},
    {"a property called as a method", "Dim f As New FeatureZRK\nCall f.Count(1)\n",
     "2:8: FeatureZRK.Count is a property, not a method\n"},
    {"an instance member through the class", "Print Str(FeatureZRK.Count)\n",
     "1:22: FeatureZRK.Count belongs to an instance; use a variable of the class\n"},
    {"type mismatches",
     "Dim i As Integer = \"1\"\nDim s As String = \"a\" + 1\nIf 1 Then\nEnd If\n",
     "1:20: i needs an Integer, not a String\n2:23: operator + does not apply to a String and "
     "an Integer\n3:4: If needs a Boolean, not an Integer\n"},
    {"a constant assigned", "Const k = 1\nk = 2\n",
     "2:1: k is a constant and cannot be assigned to\n"},
    {"an event the plugin class does not have",
     "Class C\n  Inherits FeatureZRK\n  Event Poked() As Integer\n  End Event\nEnd Class\n",
     "3:9: class C has no event Poked; FeatureZRK has Poke() as integer, Other(value as "
     "integer)\n"},
    {"an event implementation with another signature",
     "Class C\n  Inherits FeatureZRK\n  Event Poke() As String\n  End Event\nEnd Class\n",
     "3:9: event Poke is declared \"Poke() as integer\"; this implementation does not match it\n"},
    {"AddHandler with a method that does not fit",
     "Sub OnPoke()\nEnd Sub\nDim f As New FeatureZRK\nAddHandler f.Poke, AddressOf OnPoke\n",
     "4:30: OnPoke does not fit event Poke() as integer: it must take the sender (FeatureZRK) "
     "first, then the event's parameters, and return what it returns\n"},
    {"an unknown class, super or type",
     "Dim x As New Gadget\nClass C\n  Inherits Gizmo\nEnd Class\nDim y As Widget\n",
     "1:14: unknown type Gadget\n2:7: class C: its super Gizmo is neither a plugin class nor a "
     "class of the snippet\n5:10: unknown type Widget\n"},
    {"Exit For outside a For, Return with a value in the main code",
     "While True\n  Exit For\nWend\nReturn 1\n",
     "2:3: Exit For outside a For loop\n4:1: the main code returns no value\n"},
    {"blocks that are not closed or closed by the wrong word",
     "If True Then\n  Print \"x\"\nFor i As Integer = 1 To 2\nNext j\n",
     "1:1: this If has no End If\n4:6: Next j closes the For of i\n"},
    {"words left after a statement, a Dim without its type",
     "Print \"a\" \"b\"\nDim x\nDim y As Integer\ny = 1 2\n",
     "1:11: expected the end of the statement, found a string\n2:6: Dim needs \"As TYPE\"\n"
     "4:7: expected the end of the statement, found \"2\"\n"},
    {"Catch and Raise take exception classes only",
     "Try\nCatch e As Integer\nEnd Try\nTry\nCatch e As FeatureZRK\nEnd Try\nRaise 5\n",
     "2:12: Catch needs a RuntimeException or a subclass of it, not an Integer\n"
     "5:12: Catch needs a RuntimeException or a subclass of it, not a FeatureZRK\n"
     "7:7: Raise needs a RuntimeException or a subclass of it, not an Integer\n"},
    {"Continue outside its loop, For Each and ReDim over what is no array",
     "Continue\nWhile True\n  Continue For\nWend\nFor Each c In \"abc\"\nNext\nDim k As Integer\n"
     "ReDim k(3)\n",
     "1:1: Continue outside a loop\n3:3: Continue For outside a For loop\n"
     "5:10: unknown name c\n5:15: For Each needs an array, not a String\n"
     "8:7: ReDim needs an array, not an Integer\n"},
    {"a Try without its End Try", "Try\n  Print \"x\"\nCatch\n", "1:1: this Try has no End Try\n"},
    {"#If: an unknown constant, what is no condition, a branch without its #If, an #If without "
     "#EndIf",
     "#If TargetAmiga Then\n#EndIf\n#If 1 + 2\n#ElseIf (True\n#EndIf\n#Else\n#If True\n",
     "1:1: #if: TargetAmiga is not a target constant of this runner\n3:1: #if: only target "
     "constants, True, False, Not, And and Or decide an #If\n4:1: #elseif: expected \")\", found "
     "the end of the line\n6:1: #else without its #If\n7:1: this #If has no #EndIf\n"},
    {"Declare: types the runner does not pass, ByRef, a Sub with a result",
     "Declare Function F Lib \"k\" (d As Double) As Integer\nDeclare Function G Lib \"k\" () As "
     "String\nDeclare Sub H Lib \"k\" (ByRef n As Integer)\nDeclare Sub J Lib \"k\" () As "
     "Integer\nDeclare Function K Lib kernel32 () As Integer\n",
     "1:34: a Declare parameter of type Double is not supported by this runner\n"
     "2:34: a Declare result of type String is not supported by this runner\n"
     "3:24: ByRef parameters of a Declare are not supported by this runner\n"
     "4:29: a Sub has no result; declare a Function\n"
     "5:24: expected a quoted name, found \"kernel32\"\n"},
    {"host types the runner lacks: one plain error each, none for the uses that follow",
     "Dim d As New Collection\nd.Value(\"a\") = 1\nPrint Str(d.Count)\nIf d.HasKey(\"a\") Then "
     "Print \"x\"\nDim v As Color = 3\nPrint Str(v)\nDim w As Gizmo\nw.Run\n",
     "1:14: Collection is not supported by this runner\n5:10: Color is not supported by this "
     "runner\n7:10: unknown type Gizmo\n"},
    {"Interface, Structure and Enum: refused once each, their contents unread",
     "Interface Shape\n  Sub Draw()\nEnd Interface\nStructure Pair\n  a As Integer\n"
     "End Structure\nEnum Colour\n  Red\nEnd Enum\nPrint \"x\"\n",
     "1:1: Interface is not supported by this runner\n4:1: Structure is not supported by this "
     "runner\n7:1: Enum is not supported by this runner\n"},
    {"a module's private members, bare names of members that are not Global, constants",
     "Module Util\n  Private Const kSecret As String = \"s\"\n  Const kA = kB + 1\n"
     "  Const kB = 2\n  Function F() As Integer\n    Return kSecret.Len\n  End Function\n"
     "End Module\nPrint Util.kSecret\nPrint Str(F())\nUtil.kB = 3\nDim u As Util\n"
     "Print Str(Util.Nope)\n",
     "3:14: constant kB is used before it is declared\n9:12: Util.kSecret is private to module "
     "Util\n10:11: unknown name F\n11:6: kB is a constant and cannot be assigned to\n"
     "12:10: unknown type Util\n13:16: module Util has no member Nope\n"},
    {"what a module does not hold: a super, events, properties without a type",
     "Module M\n  Inherits FeatureZRK\n  Dim count\n  Dim list As Integer()\nEnd Module\nModule "
     "N\n",
     "2:3: unexpected \"Inherits\" in a module\n3:12: a property of a module needs \"As "
     "TYPE\"\n4:15: an array property is not supported by this runner\n"
     "6:8: this Module has no End Module\n"},
    {"Variant and Dictionary: what does not apply to them",
     "Dim v As Variant\nIf v < Nil Then Print \"x\"\nPrint v & Nil\nDim d As Dictionary = 3\n"
     "Dim e As New Dictionary(3)\nd.Value(1, 2) = 3\nd.Count = 2\nClass D\n  Inherits Dictionary\n"
     "End Class\nDim f As New FeatureZRK\nf.Pick v\n",
     "2:6: operator < does not apply to a Variant and Nil\n3:9: operator & does not apply to a "
     "Variant and Nil\n4:23: d needs a Dictionary, not an Integer\n5:14: class Dictionary has no "
     "constructor that takes arguments\n6:3: Dictionary.Value: Value takes 1 argument, not 2\n"
     "7:3: Dictionary.Count: cannot be assigned to\n8:7: class D: its super Dictionary is "
     "neither a plugin class nor a class of the snippet\n12:3: the arguments fit more than one "
     "overload of FeatureZRK.Pick: Pick(a as integer) as integer; Pick(a as string) as "
     "integer; Pick(a as integer, b as integer) as integer; Pick(a as Raw8ZRK) as integer\n"},
    {"syntax errors name the line and column", "Dim a As Integer =\nPrint (1 +\nx = \"open\n",
     "1:19: expected a value, found the end of the line\n"
     "2:11: expected a value, found the end of the line\n3:5: string without its closing "
     "quote\n"},
};

// Shows that checking is complete before evaluation starts: a snippet with an error on its last
// line must not have printed from its first.
TEST_F(Runner, RefusedSnippetsNameTheLineColumnAndWhy) {
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = Run(c.snippet);
    // An exact comparison, not a prefix, so the wording of every message, including the overload
    // lists, is part of what the table fixes.
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.output, "");  // nothing ran
    // Checking looks up classes and overloads in the host, and this makes sure that it left no
    // plugin object alive in doing so.
    EXPECT_EQ(host_.LiveObjects(), 0);
  }
}

// A row is a program that passes the checker and then fails while running. It pins both sides of
// the fault: the output produced before it and the position and message it ends with.
struct Stopped {
  const char* label;
  const char* snippet;
  const char* output;  // printed before the fault
  // Compared as a prefix. The recursion row makes use of that: it ends at "nest too deep" and
  // leaves out the limit in parentheses that follows in the full message.
  const char* error;
};

// For a fault in a member access the column is that of the member: in "f.Count = 1" Count starts
// at column 3. Exceptions a snippet can catch carry their class name before the message; the rows
// for division by zero and for the plugin that drops a reference have none. In the recursion row
// Deep(10) returns and prints 10 first, so the output shows that moderate recursion works before
// Deep(10000000) fails.
const Stopped kStopped[] = {
    {"a property of a Nil object", "Dim f As FeatureZRK\nPrint \"before\"\nf.Count = 1\n",
     "before\n", "3:3: NilObjectException: Count assigned on Nil"},
    {"a method of a Nil object returned by a plugin",
     "Dim f As New FeatureZRK\nDim r As Raw8ZRK = f.Partner\nCall r.Sum\n", "",
     "3:8: NilObjectException: Sum called on Nil"},
    {"an array index out of bounds", "Dim a(1) As Integer\na(2) = 1\n", "",
     "2:1: OutOfBoundsException: index 2 of an array with upper bound 1"},
    {"a MemoryBlock read past its end", "Dim m As New MemoryBlock(4)\nPrint Str(m.Long(1))\n", "",
     "2:13: OutOfBoundsException: Long(1) of a MemoryBlock of 4 bytes"},
    {"recursion deeper than the stack",
     "Function Deep(n As Integer) As Integer\n  If n = 0 Then Return 0\n  Return 1 + Deep(n - 1)\n"
     "End Function\nPrint Str(Deep(10))\nPrint Str(Deep(10000000))\n",
     "10\n", "3:3: StackOverflowException: the calls of Deep nest too deep"},
    {"an exception no Catch takes ends the run at its line, after Finally",
     "Try\n  Dim f As FeatureZRK\n  Print \"try\"\n  f.Count = 1\nCatch e As OutOfBoundsException\n"
     "  Print \"no\"\nFinally\n  Print \"finally\"\nEnd Try\n",
     "try\nfinally\n", "4:5: NilObjectException: Count assigned on Nil"},
    {"an exception raised and not caught",
     "Dim e As New RuntimeException\ne.Message = \"gave up\"\nRaise e\n", "",
     "3:1: RuntimeException: gave up"},
    {"an element of an empty MemoryBlock", "Dim m As New MemoryBlock(0)\nm.Byte(0) = 1\n", "",
     "2:3: OutOfBoundsException: Byte(0) of a MemoryBlock of 0 bytes"},
    {"a key the Dictionary lacks",
     "Dim d As New Dictionary\nd.Value(\"a\") = 1\nd.Remove \"A\"\n"
     "Print \"removed\"\nd.Remove \"a\"\n",
     "removed\n", "5:3: KeyNotFoundException: the Dictionary has no key \"a\""},
    {"a Variant that holds no value of the type it is used as",
     "Dim v As Variant = \"text\"\nDim f As FeatureZRK = v\n", "",
     "2:23: TypeMismatchException: the Variant holds a String, not a FeatureZRK"},
    {"a For Each variable of another type than the Variants it takes",
     "Dim d As New Dictionary\nd.Value(1) = 2\nd.Value(d) = 3\n"
     "For Each k As Integer In d.Keys\n  Print Str(k)\nNext\n",
     "1\n", "4:28: TypeMismatchException: the Variant holds a Dictionary, not an Integer"},
    {"an operator on Variants that holds values it does not apply to",
     "Dim a As Variant = True\nDim b As Variant = False\nPrint \"x\"\nIf a < b Then Print \"y\"\n",
     "x\n", "4:6: TypeMismatchException: operator < does not apply to a Boolean and a Boolean"},
    {"a unary operator on a Variant that holds text",
     "Dim v As Variant = \"3\"\nDim n As Integer = -v\n", "",
     "2:20: TypeMismatchException: - does not apply to a String"},
    {"a Key index the Dictionary lacks",
     "Dim d As New Dictionary\nd.Value(1) = 2\nPrint CStr(d.Key(0))\nPrint CStr(d.Key(1))\n", "1\n",
     "4:14: OutOfBoundsException: Key(1) of a Dictionary of 1 entries"},
    {"a Nil Dictionary", "Dim d As Dictionary\nd.Value(1) = 2\n", "",
     "2:3: NilObjectException: Value assigned on Nil"},
    {"integer division by zero", "Dim z As Integer\nPrint Str(1 \\ z)\n", "",
     "2:13: division by zero"},
    {"a plugin that drops a reference it does not own",
     "Dim f As New FeatureZRK\nf.Label = \"kept\"\nPrint \"before\"\nf.UnlockString(f.Label)\n"
     "Print \"after\"\n",
     "before\n",
     "4:3: fault in FeatureZRK.UnlockString: host: a string argument of the call was released by "
     "the plugin"},
};

// Runs each row to its fault. The live counts are not compared here, in contrast to the accepted
// snippets.
TEST_F(Runner, RuntimeFaultsStopAtTheirLine) {
  for (const Stopped& c : kStopped) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = Run(c.snippet);
    // Separates a fault from a refusal: if the checker began to reject one of these snippets,
    // completed would still be false, and this line would show why the row changed.
    EXPECT_EQ(outcome.errors, "");
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.output, c.output);
    // rfind with start position 0 can match at position 0 and nowhere else, so this asks whether
    // the message starts with c.error. The literal is 0u because rfind returns an unsigned value.
    EXPECT_EQ(outcome.runtimeError.rfind(c.error, 0), 0u) << outcome.runtimeError;
    // The row whose plugin releases a string it does not own provokes a fault of the host on
    // purpose. Clearing after each row keeps what was recorded for it from being carried along in
    // the shared host.
    host_.ClearViolations();
  }
}

// --- The tool as a user runs it --------------------------------------------------------------

struct ToolRun {
  // Stays -1 when the tool could not be started or ran out of time. The tests expect 0, 1 or 2, so
  // their status checks then fail too and cannot pass by accident.
  int status = -1;
  // Kept apart from err, because the tests pin which messages go to which stream: what the snippet
  // prints here, what the tool reports there.
  std::string out;
  // The tests use it both as the value to compare and as the extra text of a failed status check,
  // where it usually tells the cause.
  std::string err;
};

// Runs hosttool with the words and `input` on its standard input.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  ToolRun run;
  // Built once and kept in a variable because the two failure messages below quote it.
  const std::string commandLine = zrk_test::CommandLine(Env("ZRK_HOSTTOOL"), args);
  // The limit is 60000 ms and guards the test run itself; the case that tests --time-limit sets 2
  // s, so there the tool's own limit acts long before this one. The pointer to input is given even
  // for the default empty string, and it stays valid because the argument outlives the call.
  const zrk_test::ProgramRun program = zrk_test::RunProgram(commandLine, 60000, &input);
  if (!program.started) {
    // ADD_FAILURE and not an ASSERT macro: those return without a value, which a function that
    // returns a ToolRun cannot do. The caller goes on with status -1.
    ADD_FAILURE() << "cannot start " << commandLine;
  } else if (program.timedOut) {
    // Here too status keeps its -1, so a tool that hangs is not mistaken for one that ended with a
    // status of its own.
    ADD_FAILURE() << commandLine << " did not end within 60 s";
  } else {
    // A status with its top bit set, such as 0xC0000005, becomes a negative int here. A test that
    // compares with such a value has to cast back to DWORD first, as
    // ADeclaredFaultEndsAsGotExceptionDecides does.
    run.status = static_cast<int>(program.status);
  }
  // Both streams are copied after a timeout as well, so the caller's messages can show how far the
  // tool got.
  run.out = program.out;
  run.err = program.err;
  return run;
}

// Gives the path of one of the small plugins made to misbehave: "leak_in_method" becomes
// ZRK_FIXTURES followed by "/fixture_leak_in_method.dll". The plugin named by ZRK_FIXTURE_PLUGIN
// is a separate setting and holds a full path.
std::string HostToolFixture(const std::string& name) {
  return Env("ZRK_FIXTURES") + "/fixture_" + name + ".dll";
}

// Pins the meaning of the exit status, which scripts depend on: 0 for a snippet that ran to its
// end, 1 for one that was refused or stopped at run time, 2 when the tool could not do the work it
// was asked for. The later tests extend this: a leak gives 1, a crash or the time limit gives 2.
TEST(HostToolRun, ExitStatusesAndWhereMessagesGo) {
  const std::string fixture = Env("ZRK_FIXTURE_PLUGIN");
  // The word "-" makes the tool read the snippet from standard input, and messages then call it
  // "(stdin)". The plugin follows as a path of its own.
  const ToolRun ok = RunTool({"run", "-", fixture}, "Print Str(FixtureAnswer)\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "42\n");
  // A successful run writes nothing to standard error, so a caller may treat any text there as a
  // report.
  EXPECT_EQ(ok.err, "");

  const ToolRun refused = RunTool({"run", "-", fixture}, "Print \"a\"\nPrint Str(Nope)\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");  // the first line did not run either
  // The tool puts the source name and the word "error" around the position and message that the
  // in-process tests see as "2:11: unknown name Nope".
  EXPECT_EQ(refused.err, "(stdin):2:11: error: unknown name Nope\n");

  const ToolRun stopped =
      RunTool({"run", "-", fixture}, "Dim f As FeatureZRK\nPrint \"a\"\nf.Count = 1\n");
  // The same status as for a refusal. A caller that needs to tell the two apart has to look for
  // "at run time:" in the message.
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "a\n");
  EXPECT_EQ(stopped.err,
            "(stdin):3:3: error: at run time: NilObjectException: Count assigned on Nil\n");

  // One wrong command line and the message it must give. It has no label, so a failure is told
  // apart by the last word of args.
  struct Usage {
    std::vector<std::string> args;
    // Compared as a prefix. For the missing plugin the text ends after the file name, so the
    // reason that follows it is left open.
    const char* error;
  };
  // The three rows fail at different points: no snippet named, a snippet file that does not exist,
  // and a snippet that is fine with a plugin that cannot be loaded.
  const Usage usages[] = {
      {{"run"}, "hosttool: run needs a snippet file (- for standard input)\n"},
      {{"run", "no-such-snippet.bas", fixture}, "hosttool: no-such-snippet.bas: cannot be read"},
      {{"run", "-", "no-such-plugin.dll"}, "hosttool: no-such-plugin.dll: "},
  };
  for (const Usage& usage : usages) {
    // The input is a valid snippet on purpose. In the row with the missing plugin the tool could
    // read it, so the empty output checked below shows that it was not run without that plugin.
    const ToolRun run = RunTool(usage.args, "Print \"x\"\n");
    EXPECT_EQ(run.status, 2) << usage.args.back();
    EXPECT_EQ(run.out, "");
    // True when the message starts with usage.error; text after it is allowed.
    EXPECT_EQ(run.err.rfind(usage.error, 0), 0u) << run.err;
  }
}

// A folder stands for every DLL in it, whatever its name: an author's own plugins as well as the
// project's. One without any is refused.
TEST(HostToolRun, AFolderStandsForEveryPluginInIt) {
  char temp[MAX_PATH];
  // GetTempPathA returns 0 on failure and otherwise a path that ends with a backslash, which is
  // why the folder name below is appended without one. sizeof gives the buffer's length in
  // characters because a char is one byte.
  ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
  // The process id keeps test programs that run at the same time out of each other's folder.
  const std::string folder =
      std::string(temp) + "zrk-run-folder-" + std::to_string(GetCurrentProcessId());
  // Lies inside the other folder, so the first run also meets a subfolder next to the DLL and must
  // not stumble over it. It also fixes the order of creation and removal: the outer folder is made
  // first and removed last.
  const std::string empty = folder + "\\empty";
  // A name without the prefix of the project's own DLLs, since the rule under test is that the
  // name does not matter.
  const std::string plugin = folder + "\\my_own_plugin.dll";
  // CreateDirectoryA fails if the folder already exists, so the test stops here and does not work
  // with files left by something else.
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(empty.c_str(), nullptr));
  // TRUE makes the copy fail if the target already exists.
  ASSERT_TRUE(CopyFileA(Env("ZRK_FIXTURE_PLUGIN").c_str(), plugin.c_str(), TRUE));

  // FixtureAnswer comes from the plugin, so the snippet can pass the checker only if the tool
  // found and loaded the renamed DLL.
  const ToolRun own = RunTool({"run", "-", folder}, "Print Str(FixtureAnswer)\n");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out, "42\n");

  // The snippet needs no plugin at all, so the refusal can only come from the folder being without
  // DLLs.
  const ToolRun none = RunTool({"run", "-", empty}, "Print \"x\"\n");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  // The path appears exactly as it was given on the command line, backslashes included.
  EXPECT_EQ(none.err, "hosttool: " + empty + ": a folder without .dll files\n");

  // The order is needed: RemoveDirectoryA removes empty folders only, so the DLL and the inner
  // folder go first. It comes after both runs because Windows does not delete a DLL that a process
  // still has loaded. The checks above are EXPECTs, so a failed one does not skip this.
  DeleteFileA(plugin.c_str());
  RemoveDirectoryA(empty.c_str());
  RemoveDirectoryA(folder.c_str());
}

// Builds the long inputs below: Repeated("+1", 3) is "+1+1+1". A count of 0 or less gives an empty
// string.
std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// Input made to exhaust the tool: each case ends with its status and a message naming its line,
// never with a crash. Just below each limit the snippet runs (the limits hold on the stack).
TEST(HostToolRun, HostileInputEndsWithAClearErrorOnItsLine) {
  // Every call of F evaluates a sum with 990 further terms, so a call takes much more stack than
  // one of a simple function. 990 stays under the expression limit of 1000, so the snippet is
  // accepted and F(3) prints 0. F(100000) must then end with the message about the stack and not
  // the one about 2000 calls, which shows that the call count is not the only guard.
  const std::string deepSum =
      "Function F(n As Integer) As Integer\n  If n = 0 Then Return 0\n  Return F(n - 1)" +
      Repeated(" + 0", 990) + "\nEnd Function\nPrint Str(F(3))\nPrint Str(F(100000))\n";
  // Most limits come as a pair, one input past the limit and one just below it, so a limit that
  // moves in either direction is noticed. For strings the start is 10 bytes: 22 doublings give
  // 41943040 bytes, which fits into 64 MB (67108864), and 23 give 83886080, which does not.
  struct Case {
    const char* label;
    // A std::string and not a const char* as in the other tables, because many of the snippets are
    // put together at run time with Repeated.
    std::string snippet;
    int status;
    // Compared exactly. The recursion rows print the result of a call that fits before the one
    // that does not, so their output is not empty although they end with status 1.
    std::string out;
    // An empty text has a stricter meaning than "starts with nothing": the loop below then demands
    // that standard error is empty.
    std::string err;  // what standard error starts with
  };
  // The columns show where a limit strikes. "Print Str(" has 10 characters, so column 1010 is the
  // 1000th parenthesis or minus. In the sum the nth plus stands at column 10 + 2n, so 2010 is the
  // 1000th plus. Dim a(100000000) is reported with 100000001 elements because indexes start at 0.
  // In the last row each string has 41943041 bytes, within its own limit, but 200 of them are more
  // than 8 GB, beyond a 32-bit process.
  const Case cases[] = {
      {"parentheses past the limit",
       "Print Str(" + Repeated("(", 10000) + "1" + Repeated(")", 10000) + ")\n", 1, "",
       "(stdin):1:1010: error: expression nested too deeply (limit 1000)\n"},
      {"parentheses just below the limit",
       "Print Str(" + Repeated("(", 998) + "1" + Repeated(")", 998) + ")\n", 0, "1\n", ""},
      {"a sum of 40,000 terms", "Print Str(1" + Repeated("+1", 40000) + ")\n", 1, "",
       "(stdin):1:2010: error: expression nested too deeply (limit 1000)\n"},
      {"a sum of 991 terms", "Print Str(1" + Repeated("+1", 990) + ")\n", 0, "991\n", ""},
      {"unary minus past the limit", "Print Str(" + Repeated("-", 5000) + "1)\n", 1, "",
       "(stdin):1:1010: error: expression nested too deeply (limit 1000)\n"},
      {"blocks past the limit",
       Repeated("If True Then\n", 200) + "Print \"x\"\n" + Repeated("End If\n", 200), 1, "",
       "(stdin):130:1: error: blocks nested too deeply (limit 128)\n"},
      {"blocks just below the limit",
       Repeated("If True Then\n", 128) + "Print \"x\"\n" + Repeated("End If\n", 128), 0, "x\n", ""},
      {"recursion past the call limit",
       "Function Deep(n As Integer) As Integer\n  If n = 0 Then Return 0\n  Return 1 + "
       "Deep(n - 1)\nEnd Function\nPrint Str(Deep(1999))\nPrint Str(Deep(100000))\n",
       1, "1999\n",
       "(stdin):3:3: error: at run time: StackOverflowException: the calls of Deep nest too deep "
       "(limit 2000)\n"},
      {"recursion whose every call is a deep expression", deepSum, 1, "0\n",
       "(stdin):3:3: error: at run time: StackOverflowException: the calls of F leave too little "
       "of "
       "the stack\n"},
      {"a string past the limit (23 doublings)",
       "Dim s As String = \"0123456789\"\nFor i As Integer = 1 To 23\n  s = s + s\nNext\n", 1, "",
       "(stdin):3:9: error: at run time: OutOfMemoryException: text of 83886080 bytes, past the 64 "
       "MB "
       "a string may hold\n"},
      {"a string just below the limit (22 doublings)",
       "Dim s As String = \"0123456789\"\nFor i As Integer = 1 To 22\n  s = s + s\nNext\n"
       "Print Str(Len(s))\n",
       0, "41943040\n", ""},
      {"ReplaceAll growing past the limit",
       "Dim s As String = \"aaaaaaaaaa\"\nFor i As Integer = 1 To 10\n"
       "  s = ReplaceAll(s, \"A\", \"aaaaaaaa\")\nNext\n",
       1, "", "(stdin):3:7: error: at run time: OutOfMemoryException: text of 79691784 bytes"},
      {"a MemoryBlock past the host's 64 MB", "Dim m As New MemoryBlock(1500000000)\n", 1, "",
       "(stdin):1:14: error: at run time: OutOfMemoryException: a MemoryBlock of 1500000000 bytes"},
      {"an array dimensioned past the limit", "Dim a(100000000) As Integer\n", 1, "",
       "(stdin):1:7: error: at run time: OutOfMemoryException: an array of 100000001 elements"},
      {"an array appended to past the limit",
       "Dim a() As Integer\nFor i As Integer = 1 To 5000000\n  a.Append i\nNext\n", 1, "",
       "(stdin):3:5: error: at run time: OutOfMemoryException: an array of 4194305 elements"},
      // Each string within the limit, all of them together past what the process can hold.
      {"the process's memory used up",
       "Dim s As String = \"0123456789\"\nFor i As Integer = 1 To 22\n  s = s + s\nNext\n"
       "Dim a() As String\nFor i As Integer = 1 To 200\n  a.Append s + \"x\"\nNext\n",
       1, "", "(stdin):7:3: error: at run time: OutOfMemoryException: the tool's memory ran out\n"},
  };
  // Read once, outside the loop; the endless snippet after the loop uses it as well.
  const std::string fixture = Env("ZRK_FIXTURE_PLUGIN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case gets a tool process of its own, so memory or stack used up by one does not affect
    // the next, and a crash of the tool would show as a wrong status and not end the test program.
    const ToolRun run = RunTool({"run", "-", fixture}, c.snippet);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // Compares the start of standard error. substr accepts a count beyond the end, so a short
    // message gives an ordinary mismatch that shows both texts.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    // With an empty c.err the comparison above is between two empty strings and passes whatever
    // the tool wrote, so the clean cases need this second check.
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }

  // A snippet that never ends is ended at the time limit, with the line it was at.
  const ToolRun endless =
      RunTool({"run", "--time-limit", "2", "-", fixture},
              "Print \"start\"\nDim i As Integer\nWhile True\n  i = i + 1\nWend\n");
  // Status 2 and not 1: the tool ended the run, and the snippet itself was neither refused nor
  // faulty.
  EXPECT_EQ(endless.status, 2);
  // Text printed before the limit still reaches the caller, although the run was ended from
  // outside the snippet.
  EXPECT_EQ(endless.out, "start\n");
  EXPECT_EQ(endless.err,
            "hosttool: (stdin): did not finish within 2 s (running the snippet, at line 4), so the "
            "tool ended it\n");
}

TEST(HostToolRun, ACrashOrALeakInAPluginNamesTheLine) {
  const ToolRun crash = RunTool({"run", "-", HostToolFixture("crash_in_method")},
                                "Dim item As New FixtureItemZRK\nPrint \"before\"\n"
                                "Call item.Get(1)\n");
  // A crash gives 2, whereas a leak, where the snippet did run to its end, gives 1 below.
  EXPECT_EQ(crash.status, 2);
  EXPECT_EQ(crash.out, "before\n");
  // Searched for anywhere in the text and not compared as a whole, so the tool may write more
  // around it. The access violation code is 0xC0000005.
  EXPECT_NE(crash.err.find("(stdin): crashed in FixtureItemZRK.Get on line 3: exception "
                           "0xC0000005 (access violation)"),
            std::string::npos)
      << crash.err;

  // The snippet is correct and prints nothing; the fault shows only in what is alive after it
  // ended. This is why the tool can report it without a line.
  const ToolRun leak = RunTool({"run", "-", HostToolFixture("leak_in_method")},
                               "Dim item As New FixtureItemZRK\nCall item.Get(1)\n");
  EXPECT_EQ(leak.status, 1);
  // Strings are reported by number alone, and the wording stays "1 strings" for a single one,
  // because the text is compared exactly.
  EXPECT_EQ(leak.err,
            "hosttool: (stdin): after the snippet ended, 1 strings are still alive (references "
            "the plugins did not give back)\n");

  // An object the plugin keeps is named by its class and the line that made it.
  const ToolRun kept =
      RunTool({"run", "-", HostToolFixture("leak_in_method")},
              "Dim item As New FixtureItemZRK\nDim other As New FixtureItemZRK\nother.Keep\n");
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err,
            "hosttool: (stdin): after the snippet ended, 1 objects are still alive (references "
            "the plugins did not give back: FixtureItemZRK made on line 2)\n");
}

// The exception plugin keeps its current instance by design, also one of a class whose event
// the snippet handles elsewhere: that reference is no leak.
TEST(HostToolRun, AReferenceAPluginKeepsByDesignIsNoLeak) {
  // One of the deliverables from ZRK_DIST and not a test fixture, as the exemption from the leak
  // report has to hold for the plugin that users load.
  const std::string plugin = Env("ZRK_DIST") + "/libZRKWinException.dll";
  // Two instances are made: one of a snippet class that handles GotException and one of the plugin
  // class itself. No exception is raised, so the run ends normally with the plugin still holding
  // its reference.
  const ToolRun run = RunTool({"run", "-", plugin},
                              "Class Guard\n  Inherits WinExceptionZRK\n"
                              "  Event GotException() As Integer\n    Return 0\n  End Event\n"
                              "End Class\nDim g As New Guard\nDim c As New WinExceptionZRK\n"
                              "Print \"done\"\n");
  // Compare the kept object in ACrashOrALeakInAPluginNamesTheLine: there a held reference gives
  // status 1 and a message, here it must give 0 and silence.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(run.err, "");
}

// The plugin hands the snippet's class to GetEventInstance: the event runs inside the exception
// filter, on the faulting thread, in the middle of the call that faulted, and its result ends
// the snippet's process with the exception code as its status before the crash report sees it;
// the tool reports that end with the line of the call.
TEST(HostToolRun, AnEventOfTheSnippetRunsWhenThePluginRaisesIt) {
  // Two plugins on one command line: the deliverable that catches exceptions and the fixture whose
  // method faults. ExceptionName, ExceptionCode and the constant stand without a prefix because
  // the event belongs to a class that inherits them.
  const ToolRun run = RunTool(
      {"run", "-", Env("ZRK_DIST") + "/libZRKWinException.dll", HostToolFixture("crash_in_method")},
      "Class CrashGuard\n  Inherits WinExceptionZRK\n  Event GotException() As Integer\n"
      "    System.DebugLog \"GotException: \" + ExceptionName + \" &h\" + "
      "Hex(ExceptionCode)\n    Return kExecuteHandlerNoDialog\n  End Event\nEnd Class\n"
      "Dim guard As New CrashGuard\nDim item As New FixtureItemZRK\nPrint \"calling\"\n"
      "Call item.Get(1)\nPrint \"not reached\"\n");
  // The order shows the course of the run: the Print before the call, then the event's
  // System.DebugLog, which also goes to standard output, and no "not reached", as the event's
  // result ended the process.
  EXPECT_EQ(run.out, "calling\nGotException: ExceptionAccessViolation &hC0000005\n");
  // This is the tool's own status. The exception code is the status of the process that ran the
  // snippet, and it appears in the message below.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "hosttool: (stdin): the tool's process for it ended with status 0xC0000005 "
            "(STATUS_ACCESS_VIOLATION), running the snippet, at line 11, before the work was "
            "done\n");
}

// Fenced code blocks of a Markdown file, each with the output the comment after it states.
struct Example {
  // Counts from 1 and points at the opening fence, so that a failure can be found in the page with
  // an editor.
  int line = 0;
  std::string code;
  // Separate from output because an empty output block is a statement too: it demands that the
  // example prints nothing, whereas an example without a block may print anything.
  bool hasOutput = false;
  std::string output;
};

// Works in two passes: it splits the text into lines, then walks them with one index that the
// inner loops move forward as well. Fences are taken in pairs, so a fence that is never closed
// makes the rest of the page one example.
std::vector<Example> Examples(const std::string& markdown) {
  std::vector<Example> examples;
  std::vector<std::string> lines;
  size_t start = 0;
  // A line is taken when its newline is found; text after the last newline is not added. For
  // "a\nb\n" the ends are 1 and 3, giving "a" and "b", and the search from 4 finds nothing and
  // stops.
  for (size_t end; (end = markdown.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(markdown.substr(start, end - start));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // A test for the start of the line, so a fence with a language word after the backticks counts
    // too. An indented fence does not.
    if (lines[i].rfind("```", 0) != 0) {
      continue;
    }
    Example example;
    // i is an index from 0, the line number counts from 1. It has to be taken before the next loop
    // moves i.
    example.line = static_cast<int>(i) + 1;
    // The first ++i steps over the opening fence. The loop leaves i on the closing fence, and the
    // outer loop then steps past it; otherwise the closing fence would be taken as the opening of
    // the next block.
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) {
      // Puts back the newline that the split removed, so the lines reported by the tool match the
      // lines of the block.
      example.code += lines[i] + "\n";
    }
    // The marker must be the whole line directly after the closing fence. A blank line between
    // them, or anything after the colon, makes the example count as one without stated output. The
    // bounds test comes first because a page may end with the fence.
    if (i + 1 < lines.size() && lines[i + 1] == "<!-- output:") {
      example.hasOutput = true;
      // i + 1 is the marker, so i += 2 starts at the first line of output. With the closing fence
      // at index 7, the marker is at 8 and the output starts at 9. The loop stops on "-->", and
      // the outer loop continues after it.
      for (i += 2; i < lines.size() && lines[i] != "-->"; ++i) {
        example.output += lines[i] + "\n";
      }
    }
    examples.push_back(std::move(example));
  }
  return examples;
}

// Takes a copy, so the captured text of the caller stays as it was. std::remove moves the kept
// characters forward and returns the new end; erase then cuts off the rest. Every carriage return
// goes, also one that stands without a line feed.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A fault in a function the snippet declared (RtlMoveMemory to address 0) reaches the snippet's
// GotException; each result decides what the process does next.
TEST(HostToolRun, ADeclaredFaultEndsAsGotExceptionDecides) {
  // One constant the event can return and how the run must end for it. The rest of the snippet is
  // the same for all rows.
  struct Case {
    // Put into the snippet's Return statement as text, so it must be the name of a constant that
    // the class inherits from WinExceptionZRK.
    const char* result;
    // The tool's status, compared as a DWORD because an exception code would not fit a positive
    // int.
    DWORD status;
    const char* err;  // what standard error starts with
  };
  // All four runs give status 2, so the message carries the difference: three results end the
  // process with the exception code, while kContinueCode leads to the tool's report of a crash.
  const Case cases[] = {
      // The process ends with the exception's code; the tool reports how its process ended.
      {"kExecuteHandler", 2,
       "hosttool: (stdin): the tool's process for it ended with status "
       "0xC0000005"},
      {"kExecuteHandlerNoDialog", 2,
       "hosttool: (stdin): the tool's process for it ended with "
       "status 0xC0000005"},
      {"kNextHandler", 2,
       "hosttool: (stdin): the tool's process for it ended with status "
       "0xC0000005"},
      {"kContinueCode", 2, "hosttool: (stdin): crashed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The parameters are declared As Integer so that the snippet can pass the address 0. The text
    // starts as a std::string because two character pointers cannot be joined with +, and c.result
    // is one.
    const ToolRun run = RunTool(
        {"run", "-", Env("ZRK_DIST") + "/libZRKWinException.dll"},
        std::string("Declare Sub RtlMoveMemory Lib \"kernel32\" (dest As Integer, src As Integer, "
                    "count As Integer)\nClass Guard\n  Inherits WinExceptionZRK\n"
                    "  Event GotException() As Integer\n    Print \"GotException: \" + "
                    "ExceptionName\n    Return ") +
            c.result +
            "\n  End Event\nEnd Class\nDim guard As New Guard\nPrint \"copying\"\n"
            "RtlMoveMemory 0, 0, 4\nPrint \"not reached\"\n");
    // The event ran once and the line after the copy did not run, for every one of the results,
    // kContinueCode included.
    EXPECT_EQ(WithoutCarriageReturns(run.out), "copying\nGotException: ExceptionAccessViolation\n");
    // Undoes the conversion to int that RunTool makes.
    EXPECT_EQ(static_cast<DWORD>(run.status), c.status);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
}

// The parameter is a plugin's name without folder or extension. The same name leads to its page
// and to its DLL.
class ReferenceExamples : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceExamples, EveryExampleRunsToItsEnd) {
  // A plugin called NAME needs docs/reference/usage/NAME.md. ProjectPlugins supplies the names, so
  // a deliverable added to the build without such a page fails this test.
  const std::string page = Env("ZRK_SOURCE") + "/docs/reference/usage/" + GetParam() + ".md";
  const std::vector<Example> examples = Examples(ReadFileText(page));
  // Also catches a missing or unreadable page, which ReadFileText turns into empty text. Without
  // this check the loop would have nothing to do and the test would pass.
  ASSERT_FALSE(examples.empty()) << page;
  for (const Example& example : examples) {
    SCOPED_TRACE(std::string(GetParam()) + ".md line " + std::to_string(example.line));
    // Each example runs in a process of its own with just its page's plugin, so it has to be
    // complete: it cannot use variables from an earlier block or classes of another plugin.
    const ToolRun run =
        RunTool({"run", "-", Env("ZRK_DIST") + "/" + GetParam() + ".dll"}, example.code);
    EXPECT_EQ(run.status, 0) << run.err;
    // A leak is reported on standard error, so this also demands that the examples give back what
    // they take.
    EXPECT_EQ(run.err, "");
    // An example without an output block still has to run without error; just its text is not
    // compared.
    if (example.hasOutput) {
      EXPECT_EQ(WithoutCarriageReturns(run.out), example.output);
    }
  }
}

// The list is read from ZRK_PROJECT_PLUGINS while gtest sets up its tests, so the variable must be
// set before the program starts. The lambda uses the plugin name as the test name; gtest accepts
// letters, digits and underscores there and wants each name once, which the plugin names must
// therefore satisfy.
INSTANTIATE_TEST_SUITE_P(Pages, ReferenceExamples, ::testing::ValuesIn(ProjectPlugins()),
                         [](const auto& info) { return info.param; });

// Collects the file names first and runs them afterwards, so an example is included by being in
// the folder and needs no entry here.
TEST(ExampleFiles, EveryExampleRunsAgainstTheDeliverables) {
  const std::string folder = Env("ZRK_SOURCE") + "/examples";
  WIN32_FIND_DATAA entry;
  // The joined pattern is a temporary, which lives until the call has returned. FindFirstFileA
  // already fills entry with the first match.
  HANDLE search = FindFirstFileA((folder + "/*.bas").c_str(), &entry);
  // FindFirstFileA gives this value and not a null handle when nothing matches. The assertion must
  // end the test here, because the loop below reads entry before it asks for another file.
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no examples/*.bas";
  std::vector<std::string> files;
  do {
    // cFileName is the bare name without its folder, so the folder is put in front again when the
    // file is run.
    files.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  // A search handle is closed with FindClose, not CloseHandle. The names have been copied by now,
  // so the search does not stay open while the examples run.
  FindClose(search);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The snippet is given as a file and the whole ZRK_DIST folder as its plugins, so an example
    // may combine several of them, unlike the examples of the reference pages.
    const ToolRun run = RunTool({"run", folder + "/" + file, Env("ZRK_DIST")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The files state no expected output, so the test asks just for some: an example that prints
    // nothing shows its reader nothing.
    EXPECT_NE(run.out, "");
  }
}

}  // namespace
