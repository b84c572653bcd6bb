// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The runner's fuzz run: snippets made from the dialect's grammar, given to `hosttool run` one
// by one, every outcome put into a class. Three sorts, in turn:
//   arithmetic  Integer expressions (literals, variables, a Function, a For loop summing) whose
//               values the fuzzer computes itself: the output must be them, exit 0;
//   programs    nested blocks, strings, arrays, memory blocks, recursion, input at and past the
//               runner's limits: exit 0, or 1 with a message naming a line;
//   malformed   one of the above with tokens cut, doubled or thrown in: 0, 1 or a refusal.
// A run whose outcome is not one the tool promises (another status, no end, a crash, a message
// without its line, a wrong value) is a failure: the program lists the snippets and ends with 1.
//
// Pieces that draw from the random source are joined in a braced list (Cat, Joined), whose
// elements C++ evaluates in order: in `a() + b()` the order is the compiler's, and GCC and
// Clang would draw different snippets from one seed.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "child_program.h"
#include "fuzz_run.h"

namespace hosttool_fuzz {
namespace {

constexpr DWORD kOuterLimitMs = 60000;  // a snippet here ends in well under a second

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

std::string Cat(std::initializer_list<std::string> pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    text += piece;
  }
  return text;
}

// The lines, each ended with a newline.
std::string Joined(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// --- Arithmetic with its own values ------------------------------------------------------------

// The host's Integer: 32 bits that wrap; \ and Mod truncate towards zero.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

struct Expression {
  std::string text;
  int32_t value;
};

// What an expression may use: variables by name and value, F when `body` (where F's body is
// drawn from) is given, and \ and Mod unless it is drawn again for other values (a divisor of 0
// turns them into +, which would change its text).
struct Scope {
  std::vector<std::string> names;
  std::vector<int32_t> values;
  const Random* body = nullptr;
  bool divisions = true;
};

// An Integer expression and its value: a literal, a variable, -e, F(e) or (a op b). The same
// draws give the same text, so an expression is evaluated for other values by drawing it again
// from a copy of the random source.
Expression Make(Random& r, int depth, const Scope& scope) {
  const int pick = depth <= 0 ? r.Below(2) : r.Below(10);
  if (pick == 0 || scope.values.empty()) {
    const int32_t literal = r.OneIn(8) ? 2147483647 - r.Below(3) : r.Below(1000);
    return {std::to_string(literal), literal};
  }
  if (pick == 1) {
    const size_t variable = r.Below(scope.values.size());
    return {scope.names[variable], scope.values[variable]};
  }
  if (pick == 2 || (pick == 3 && scope.body)) {
    const Expression e = Make(r, depth - 1, scope);
    if (pick == 2) {
      return {"-(" + e.text + ")", Wrap(-static_cast<int64_t>(e.value))};
    }
    Random body = *scope.body;
    return {"F(" + e.text + ")", Make(body, 2, {{"a"}, {e.value}, nullptr, false}).value};
  }
  static const char* const kOps[] = {"+", "-", "*", "+", "-", "\\", "Mod"};
  std::string_view op = kOps[r.Below(scope.divisions ? 7 : 5)];
  const Expression a = Make(r, depth - 1, scope);
  const Expression b = Make(r, depth - 1, scope);
  const int64_t x = a.value, y = b.value;
  if ((op == "\\" || op == "Mod") && (y == 0 || (x == INT_MIN && y == -1))) {
    op = "+";
  }
  const int64_t value = op == "+"    ? x + y
                        : op == "-"  ? x - y
                        : op == "*"  ? x * y
                        : op == "\\" ? x / y
                                     : x % y;
  return {"(" + a.text + " " + std::string(op) + " " + b.text + ")", Wrap(value)};
}

struct Snippet {
  std::string text;
  std::string output;  // what an arithmetic snippet must print (never empty); empty for the others
};

Snippet MakeArithmetic(Random& r) {
  const Random body = r;
  const std::string bodyText = Make(r, 2, {{"a"}, {0}, nullptr, false}).text;
  Scope scope{{}, {}, &body};
  std::string text;
  for (int i = 0, n = 1 + r.Below(3); i < n; ++i) {
    const std::string name(1, static_cast<char>('x' + i));
    const Expression initial = Make(r, 2, scope);
    text += "Dim " + name + " As Integer = " + initial.text + "\n";
    scope.names.push_back(name);
    scope.values.push_back(initial.value);
  }
  Snippet snippet;
  for (int i = 0, n = 1 + r.Below(4); i < n; ++i) {
    const Expression printed = Make(r, 1 + r.Below(4), scope);
    snippet.output += std::to_string(printed.value) + "\n";
    text += "Print Str(" + printed.text + ")\n";
  }
  // A loop: t = t + e(i) for i = 1 To k.
  const int k = r.Below(12);
  Scope loop{scope.names, scope.values, &body, false};
  loop.names.push_back("i");
  loop.values.push_back(0);
  const Random summed = r;
  const std::string summedText = Make(r, 2, loop).text;
  int32_t total = 0;
  for (int i = 1; i <= k; ++i) {
    Random again = summed;
    loop.values.back() = i;
    total = Wrap(static_cast<int64_t>(total) + Make(again, 2, loop).value);
  }
  snippet.output += std::to_string(total) + "\n";
  snippet.text = "Function F(a As Integer) As Integer\n  Return " + bodyText + "\nEnd Function\n" +
                 text + "Dim t As Integer\nFor i As Integer = 1 To " + std::to_string(k) +
                 "\n  t = t + " + summedText + "\nNext\nPrint Str(t)\n";
  return snippet;
}

// --- Programs of every statement ---------------------------------------------------------------

class Programs {
 public:
  explicit Programs(Random& random) : r_(random) {}

  std::string Make() {
    std::string text;
    if (r_.OneIn(3)) {
      text +=
          "Function Down(n As Integer) As Integer\n  If n <= 0 Then Return 0\n"
          "  Return 1 + Down(n - 1)\nEnd Function\n";
      calls_ = true;
    }
    for (int i = 0, n = 1 + r_.Below(6); i < n; ++i) {
      text += Statement(0);
    }
    return text;
  }

 private:
  std::string Number(int bound) { return std::to_string(r_.Below(bound)); }

  std::string IntegerExpr() {
    switch (r_.Below(5)) {
      case 0:
        return Number(100);
      case 1:
        return "Len(\"" + Repeat("ab", r_.Below(5)) + "\")";
      case 2:
        return calls_ ? "Down(" + std::to_string(r_.OneIn(6) ? 100000 : r_.Below(50)) + ")" : "7";
      case 3:
        return Cat({"(", Number(10), " * ", Number(10), ")"});
      default:
        return Cat({Number(10), " \\ ", Number(3)});
    }
  }

  std::string TextExpr() {
    switch (r_.Below(4)) {
      case 0:
        return "\"" + Repeat("z", r_.Below(4)) + "\"";
      case 1:
        return "Str(" + IntegerExpr() + ")";
      case 2:
        return Cat({"Mid(\"abcdef\", ", Number(8), ", ", Number(4), ")"});
      default:
        return "Uppercase(\"q\") + Chr(" + std::to_string(65 + r_.Below(26)) + ")";
    }
  }

  // A statement at `depth` blocks in, without its indentation.
  std::string Statement(int depth) {
    int pick = depth >= 4 ? r_.Below(4) : r_.Below(14);
    if (pick >= 10 && pick <= 12 && !r_.OneIn(12)) {
      pick = 0;  // input at the limits: one statement in forty or so
    }
    const std::string n = std::to_string(++names_);
    switch (pick) {
      case 0:
        return "Print " + TextExpr() + "\n";
      case 1:
        return Joined({"Dim s" + n + " As String = " + TextExpr(),
                       "s" + n + " = s" + n + " + " + TextExpr() + " & \"!\"", "Print s" + n});
      case 2:
        return Joined({"Dim a" + n + "() As Integer", "a" + n + ".Append " + IntegerExpr(),
                       "Print Str(a" + n + "(" + Number(2) + "))"});
      case 3:
        return Joined({"Dim m" + n + " As New MemoryBlock(" +
                           std::to_string(r_.OneIn(8) ? 1500000000 : r_.Below(8)) + ")",
                       "m" + n + ".Byte(" + Number(8) + ") = 1", "Print Str(m" + n + ".Size)"});
      case 4:
      case 5: {
        std::string text =
            Joined({Cat({"If ", IntegerExpr(), " > ", IntegerExpr(), " Then"}), Block(depth + 1)});
        if (r_.OneIn(2)) {
          text += Joined({"ElseIf " + TextExpr() + " = \"Z\" Then", Block(depth + 1)});
        }
        if (r_.OneIn(2)) {
          text += Joined({"Else", Block(depth + 1)});
        }
        return text + "End If\n";
      }
      case 6:
      case 7:
        return Joined({Cat({"For i", n, " As Integer = ", Number(3), " To ", Number(5)}),
                       Block(depth + 1), "Next"});
      case 8:
        return Joined({"Select Case " + IntegerExpr(), "Case 1, 2", Block(depth + 1), "Case 3 To 9",
                       Block(depth + 1), "Case Else", Block(depth + 1), "End Select"});
      case 9:
        // Text doubled: now and then past the limit of a string.
        return Joined(
            {"Dim d" + n + " As String = \"0123456789\"",
             "For j" + n + " As Integer = 1 To " + std::to_string(r_.OneIn(10) ? 23 : r_.Below(10)),
             "  d" + n + " = d" + n + " + d" + n, "Next", "Print Str(Len(d" + n + "))"});
      case 10: {
        // Parentheses around a value, below or past the limit.
        const int deep = r_.OneIn(2) ? r_.Below(900) : 900 + r_.Below(3000);
        return "Print Str(" + Repeat("(", deep) + "1" + Repeat(")", deep) + ")\n";
      }
      case 11: {
        const int terms = r_.OneIn(2) ? r_.Below(900) : 900 + r_.Below(40000);
        return "Print Str(1" + Repeat(" + 1", terms) + ")\n";
      }
      case 12: {
        const int deep = 100 + r_.Below(60);
        return Repeat("If True Then\n", deep) + "Print \"deep\"\n" + Repeat("End If\n", deep);
      }
      default:
        return Cat({"Print Str(", IntegerExpr(), " Mod ", std::to_string(1 + r_.Below(5)), ")\n"});
    }
  }

  // One to three statements, two spaces further in than the statement around them; the last
  // line not ended, as a line given to Joined.
  std::string Block(int depth) {
    std::string text;
    for (int i = 0, n = 1 + r_.Below(3); i < n; ++i) {
      for (const std::string& line : Lines(Statement(depth))) {
        text += "  " + line + "\n";
      }
    }
    text.pop_back();
    return text;
  }

  Random& r_;
  bool calls_ = false;
  int names_ = 0;
};

// --- Malformed ------------------------------------------------------------------------------

std::string Damage(std::string text, Random& r) {
  static const char* const kPieces[] = {
      "(",      ")",     "+",    "-",          "*",        "\\",      "\"",     "=",
      ".",      ",",     "_",    "&",          "\n",       " If ",    " End ",  " Next ",
      " Then ", " Dim ", " As ", " Function ", " Return ", " Class ", " Case ", " New ",
      " Self ", " Nil ", "&h",   "#",          "'",        "\t"};
  for (int edits = 1 + r.Below(4); edits > 0 && !text.empty(); --edits) {
    const size_t at = r.Below(text.size());
    const size_t length = 1 + r.Below(6);
    switch (r.Below(4)) {
      case 0:
        text.erase(at, length);
        break;
      case 1:
        text.insert(at, text.substr(at, length));
        break;
      case 2:
        text.insert(at, kPieces[r.Below(std::size(kPieces))]);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

Snippet MakeProgram(Random& r) { return {Programs(r).Make(), ""}; }

Snippet MakeMalformed(Random& r) {
  return {Damage(r.OneIn(2) ? MakeArithmetic(r).text : Programs(r).Make(), r), ""};
}

// The sorts, made in turn.
constexpr struct {
  const char* name;
  Snippet (*make)(Random&);
} kSorts[] = {
    {"arithmetic", MakeArithmetic}, {"programs", MakeProgram}, {"malformed", MakeMalformed}};

// --- Outcomes ----------------------------------------------------------------------------------

// Every line on standard error names the snippet's line ("(stdin):L:C: ...", L at least 1) or is
// one of the tool's "hosttool: " lines.
bool LinesNamed(const std::string& err) {
  for (const std::string& line : Lines(err)) {
    if (line.rfind("hosttool: ", 0) != 0 &&
        (line.rfind("(stdin):", 0) != 0 || line.size() < 9 || line[8] < '1' || line[8] > '9')) {
      return false;
    }
  }
  return err.empty() || err.back() == '\n';
}

// The class of a run; "FAIL: ..." for one the tool does not promise.
std::string Classify(const zrk_test::ProgramRun& run, const Snippet& snippet) {
  if (std::string unfinished = UnfinishedRun(run); !unfinished.empty()) {
    return unfinished;
  }
  if (Has(run.err, "crashed") || Has(run.err, "std::") || Has(run.err, "terminate called")) {
    return "FAIL: a crash";
  }
  if (!LinesNamed(run.err)) {
    return "FAIL: a message without its line";
  }
  if (!snippet.output.empty()) {
    return run.status == 0 && run.out == snippet.output && run.err.empty()
               ? "0 arithmetic: every value right"
               : "FAIL: arithmetic: a wrong value or status";
  }
  if (run.status == 0) {
    return "0 ran to its end";
  }
  if (run.status != 1) {
    return "FAIL: exit status " + std::to_string(run.status);
  }
  constexpr std::string_view kRuntime = ": error: at run time: ";
  if (const size_t at = run.err.find(kRuntime); at != std::string::npos) {
    const std::string what = run.err.substr(at + kRuntime.size());
    return "1 runtime error: " + what.substr(0, what.find_first_of(":\r\n"));
  }
  return Has(run.err, "nested too deeply") ? "1 refused: nested too deeply"
         : Has(run.err, ": error: ")       ? "1 refused by the parse or the check"
                                           : "1 problems after the run";
}

}  // namespace

int FuzzSnippets(const std::string& tool, const std::vector<std::string>& plugins, size_t count,
                 uint64_t seed, bool verbose) {
  Random random{seed * 7919 + 17};
  Outcomes outcomes;
  std::vector<std::string> args = {"run", "-"};
  args.insert(args.end(), plugins.begin(), plugins.end());
  const std::string commandLine = zrk_test::CommandLine(tool, args);
  for (size_t i = 0; i < count; ++i) {
    const auto& sort = kSorts[i % std::size(kSorts)];
    const Snippet snippet = sort.make(random);
    const zrk_test::ProgramRun run =
        zrk_test::RunProgram(commandLine, kOuterLimitMs, &snippet.text);
    const std::string outcome = Classify(run, snippet);
    const std::string what = "snippet #" + std::to_string(i) + " (" + sort.name + ")";
    if (!outcomes.Add(sort.name + std::string(" snippets"), outcome, what,
                      "--- snippet\n" + snippet.text.substr(0, 2000) + "\n--- output\n" +
                          run.out.substr(0, 2000) + "--- expected\n" + snippet.output +
                          "--- errors\n" + run.err.substr(0, 2000)) &&
        verbose) {
      std::printf("#%zu %s: %s\n", i, sort.name, outcome.c_str());
    }
  }
  return outcomes.Print("snippets");
}

}  // namespace hosttool_fuzz
