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
#include <windows.h>

#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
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

// --- Arithmetic with its own values ------------------------------------------------------------

// An Integer expression: a literal, a variable (by index), -e, (a op b), or F(e).
struct Node {
  char op = 'n';  // n literal, v variable, u minus, b binary, f F(...)
  int32_t literal = 0;
  int variable = 0;
  std::string binary;  // "+", "-", "*", "\\", "Mod"
  std::unique_ptr<Node> left, right;
};

// The host's Integer: 32 bits that wrap; \ and Mod truncate towards zero.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t Apply(const std::string& op, int32_t a, int32_t b) {
  if (op == "+") {
    return Wrap(static_cast<int64_t>(a) + b);
  }
  if (op == "-") {
    return Wrap(static_cast<int64_t>(a) - b);
  }
  if (op == "*") {
    return Wrap(static_cast<int64_t>(a) * b);
  }
  return op == "\\" ? a / b : a % b;
}

class Arithmetic {
 public:
  explicit Arithmetic(Random& random) : r_(random) {}

  // The function F(a) = body, where the body's variable 0 is a.
  std::unique_ptr<Node> body;

  // `divisions`: \ and Mod too, for an expression computed once (one evaluated for many values
  // would need its text to change for some of them, where a divisor is 0).
  std::unique_ptr<Node> Make(int depth, int variables, bool mayCall, bool divisions = true) {
    auto node = std::make_unique<Node>();
    const int pick = depth <= 0 ? r_.Below(2) : r_.Below(10);
    if (pick == 0 || variables == 0) {
      node->op = 'n';
      node->literal = r_.OneIn(8) ? 2147483647 - r_.Below(3) : r_.Below(1000);
    } else if (pick == 1) {
      node->op = 'v';
      node->variable = r_.Below(variables);
    } else if (pick == 2) {
      node->op = 'u';
      node->left = Make(depth - 1, variables, mayCall, divisions);
    } else if (pick == 3 && mayCall) {
      node->op = 'f';
      node->left = Make(depth - 1, variables, mayCall, divisions);
    } else {
      static const char* const kOps[] = {"+", "-", "*", "+", "-", "\\", "Mod"};
      node->op = 'b';
      node->binary = kOps[r_.Below(divisions ? 7 : 5)];
      node->left = Make(depth - 1, variables, mayCall, divisions);
      node->right = Make(depth - 1, variables, mayCall, divisions);
    }
    return node;
  }

  // The value; a division that would fault becomes + (in the text too).
  int32_t Value(Node& node, const std::vector<int32_t>& vars) {
    switch (node.op) {
      case 'n':
        return node.literal;
      case 'v':
        return vars[static_cast<size_t>(node.variable)];
      case 'u':
        return Wrap(-static_cast<int64_t>(Value(*node.left, vars)));
      case 'f':
        return Value(*body, {Value(*node.left, vars)});
      default: {
        const int32_t a = Value(*node.left, vars);
        const int32_t b = Value(*node.right, vars);
        if ((node.binary == "\\" || node.binary == "Mod") &&
            (b == 0 || (a == INT_MIN && b == -1))) {
          node.binary = "+";
        }
        return Apply(node.binary, a, b);
      }
    }
  }

  static std::string Text(const Node& node, const std::vector<std::string>& names) {
    switch (node.op) {
      case 'n':
        return std::to_string(node.literal);
      case 'v':
        return names[static_cast<size_t>(node.variable)];
      case 'u':
        return "-(" + Text(*node.left, names) + ")";
      case 'f':
        return "F(" + Text(*node.left, names) + ")";
      default:
        return "(" + Text(*node.left, names) + " " + node.binary + " " + Text(*node.right, names) +
               ")";
    }
  }

 private:
  Random& r_;
};

struct Snippet {
  std::string text;
  std::string output;  // arithmetic: what it must print
  bool checked = false;
};

Snippet MakeArithmetic(Random& r) {
  Arithmetic maker(r);
  Snippet snippet;
  snippet.checked = true;
  maker.body = maker.Make(2, 1, false, false);
  // Each expression's text is written after its values are computed: Value may turn a division
  // into +. F's body is written last, as every call of F may change it.
  std::vector<int32_t> values;
  std::vector<std::string> names;
  std::string text;
  const int variables = 1 + r.Below(3);
  for (int i = 0; i < variables; ++i) {
    const std::string name(1, static_cast<char>('x' + i));
    const std::unique_ptr<Node> initial = maker.Make(2, i, true);
    values.push_back(maker.Value(*initial, values));
    text += "Dim " + name + " As Integer = " + Arithmetic::Text(*initial, names) + "\n";
    names.push_back(name);
  }
  for (int i = 0, n = 1 + r.Below(4); i < n; ++i) {
    const std::unique_ptr<Node> printed = maker.Make(1 + r.Below(4), variables, true);
    snippet.output += std::to_string(maker.Value(*printed, values)) + "\n";
    text += "Print Str(" + Arithmetic::Text(*printed, names) + ")\n";
  }
  // A loop: t = t + e(i) for i = 1 To k.
  const int k = r.Below(12);
  std::vector<std::string> loopNames = names;
  loopNames.push_back("i");
  auto summed = maker.Make(2, variables + 1, true, false);
  int32_t total = 0;
  for (int i = 1; i <= k; ++i) {
    std::vector<int32_t> withI = values;
    withI.push_back(i);
    total = Apply("+", total, maker.Value(*summed, withI));
  }
  snippet.output += std::to_string(total) + "\n";
  snippet.text = "Function F(a As Integer) As Integer\n  Return " +
                 Arithmetic::Text(*maker.body, {"a"}) + "\nEnd Function\n" + text +
                 "Dim t As Integer\nFor i As Integer = 1 To " + std::to_string(k) + "\n  t = t + " +
                 Arithmetic::Text(*summed, loopNames) + "\nNext\nPrint Str(t)\n";
  return snippet;
}

// --- Programs of every statement
// ------------------------------------------------------------------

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
  std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

  std::string IntegerExpr() {
    switch (r_.Below(5)) {
      case 0:
        return std::to_string(r_.Below(100));
      case 1:
        return "Len(\"" + Repeat("ab", r_.Below(5)) + "\")";
      case 2:
        return calls_ ? "Down(" + std::to_string(r_.OneIn(6) ? 100000 : r_.Below(50)) + ")" : "7";
      case 3:
        return "(" + std::to_string(r_.Below(10)) + " * " + std::to_string(r_.Below(10)) + ")";
      default:
        return std::to_string(r_.Below(10)) + " \\ " + std::to_string(r_.Below(3));
    }
  }

  std::string TextExpr() {
    switch (r_.Below(4)) {
      case 0:
        return "\"" + Repeat("z", r_.Below(4)) + "\"";
      case 1:
        return "Str(" + IntegerExpr() + ")";
      case 2:
        return "Mid(\"abcdef\", " + std::to_string(r_.Below(8)) + ", " +
               std::to_string(r_.Below(4)) + ")";
      default:
        return "Uppercase(\"q\") + Chr(" + std::to_string(65 + r_.Below(26)) + ")";
    }
  }

  std::string Statement(int depth) {
    const std::string in = Indent(depth);
    int pick = depth >= 4 ? r_.Below(4) : r_.Below(14);
    if (pick >= 10 && pick <= 12 && !r_.OneIn(12)) {
      pick = 0;  // input at the limits: one statement in forty or so
    }
    const std::string n = std::to_string(++names_);
    switch (pick) {
      case 0:
        return in + "Print " + TextExpr() + "\n";
      case 1:
        return in + "Dim s" + n + " As String = " + TextExpr() + "\n" + in + "s" + n + " = s" + n +
               " + " + TextExpr() + " & \"!\"\n" + in + "Print s" + n + "\n";
      case 2:
        return in + "Dim a" + n + "() As Integer\n" + in + "a" + n + ".Append " + IntegerExpr() +
               "\n" + in + "Print Str(a" + n + "(" + std::to_string(r_.Below(2)) + "))\n";
      case 3:
        return in + "Dim m" + n + " As New MemoryBlock(" +
               std::to_string(r_.OneIn(8) ? 1500000000 : r_.Below(8)) + ")\n" + in + "m" + n +
               ".Byte(" + std::to_string(r_.Below(8)) + ") = 1\n" + in + "Print Str(m" + n +
               ".Size)\n";
      case 4:
      case 5: {
        std::string text =
            in + "If " + IntegerExpr() + " > " + IntegerExpr() + " Then\n" + Block(depth + 1) + in;
        if (r_.OneIn(2)) {
          text += "ElseIf " + TextExpr() + " = \"Z\" Then\n" + Block(depth + 1) + in;
        }
        if (r_.OneIn(2)) {
          text += "Else\n" + Block(depth + 1) + in;
        }
        return text + "End If\n";
      }
      case 6:
      case 7:
        return in + "For i" + n + " As Integer = " + std::to_string(r_.Below(3)) + " To " +
               std::to_string(r_.Below(5)) + "\n" + Block(depth + 1) + in + "Next\n";
      case 8:
        return in + "Select Case " + IntegerExpr() + "\n" + in + "Case 1, 2\n" + Block(depth + 1) +
               in + "Case 3 To 9\n" + Block(depth + 1) + in + "Case Else\n" + Block(depth + 1) +
               in + "End Select\n";
      case 9: {
        // Text doubled: now and then past the limit of a string.
        const int times = r_.OneIn(10) ? 23 : r_.Below(10);
        return in + "Dim d" + n + " As String = \"0123456789\"\n" + in + "For j" + n +
               " As Integer = 1 To " + std::to_string(times) + "\n" + in + "  d" + n + " = d" + n +
               " + d" + n + "\n" + in + "Next\n" + in + "Print Str(Len(d" + n + "))\n";
      }
      case 10: {
        // Parentheses around a value, below or past the limit.
        const int deep = r_.OneIn(2) ? r_.Below(900) : 900 + r_.Below(3000);
        return in + "Print Str(" + Repeat("(", deep) + "1" + Repeat(")", deep) + ")\n";
      }
      case 11: {
        const int terms = r_.OneIn(2) ? r_.Below(900) : 900 + r_.Below(40000);
        return in + "Print Str(1" + Repeat(" + 1", terms) + ")\n";
      }
      case 12: {
        const int deep = 100 + r_.Below(60);
        return in + Repeat("If True Then\n", deep) + "Print \"deep\"\n" + Repeat("End If\n", deep);
      }
      default:
        return in + "Print Str(" + IntegerExpr() + " Mod " + std::to_string(1 + r_.Below(5)) +
               ")\n";
    }
  }

  std::string Block(int depth) {
    std::string text;
    for (int i = 0, n = 1 + r_.Below(3); i < n; ++i) {
      text += Statement(depth);
    }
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
    const size_t at = static_cast<size_t>(r.Below(static_cast<int>(text.size())));
    const size_t length = static_cast<size_t>(1 + r.Below(6));
    switch (r.Below(4)) {
      case 0:
        text.erase(at, length);
        break;
      case 1:
        text.insert(at, text.substr(at, length));
        break;
      case 2:
        text.insert(at, kPieces[r.Below(static_cast<int>(std::size(kPieces)))]);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

// --- Outcomes ----------------------------------------------------------------------------------

// Every line on standard error names the snippet's line ("(stdin):L:C: ...", L at least 1) or is
// one of the tool's "hosttool: " lines.
bool LinesNamed(const std::string& err) {
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = err.substr(start, end - start);
    if (line.rfind("hosttool: ", 0) == 0) {
      continue;
    }
    if (line.rfind("(stdin):", 0) != 0 || line.size() < 9 || line[8] < '1' || line[8] > '9') {
      return false;
    }
  }
  return start == err.size();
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
  if (snippet.checked) {
    return run.status == 0 && run.out == snippet.output && run.err.empty()
               ? "0 arithmetic: every value right"
               : "FAIL: arithmetic: a wrong value or status";
  }
  switch (run.status) {
    case 0:
      return "0 ran to its end";
    case 1: {
      constexpr std::string_view kRuntime = ": error: at run time: ";
      const size_t runtime = run.err.find(kRuntime);
      if (runtime != std::string::npos) {
        const size_t from = runtime + kRuntime.size();
        const size_t colon = run.err.find_first_of(":\r\n", from);
        return "1 runtime error: " +
               run.err.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
      }
      if (Has(run.err, "nested too deeply")) {
        return "1 refused: nested too deeply";
      }
      if (Has(run.err, ": error: ")) {
        return "1 refused by the parse or the check";
      }
      return "1 problems after the run";
    }
    default:
      return "FAIL: exit status " + std::to_string(run.status);
  }
}

}  // namespace

int FuzzSnippets(const std::string& tool, const std::vector<std::string>& plugins, size_t count,
                 uint64_t seed, bool verbose) {
  Random random{seed * 7919 + 17};
  Outcomes outcomes;
  std::vector<std::string> args = {"run", "-"};
  args.insert(args.end(), plugins.begin(), plugins.end());
  const std::string commandLine = zrk_test::CommandLine(tool, args);
  static const char* const kSorts[] = {"arithmetic", "programs", "malformed"};
  for (size_t i = 0; i < count; ++i) {
    const size_t sort = i % 3;
    Snippet snippet;
    if (sort == 0) {
      snippet = MakeArithmetic(random);
    } else if (sort == 1) {
      snippet.text = Programs(random).Make();
    } else {
      const std::string whole =
          random.OneIn(2) ? MakeArithmetic(random).text : Programs(random).Make();
      snippet.text = Damage(whole, random);
    }
    const zrk_test::ProgramRun run =
        zrk_test::RunProgram(commandLine, kOuterLimitMs, &snippet.text);
    const std::string outcome = Classify(run, snippet);
    if (outcomes.Count(kSorts[sort] + std::string(" snippets"), outcome)) {
      outcomes.AddFailure("snippet #" + std::to_string(i) + " (" + kSorts[sort] + "): " + outcome +
                          "\n--- snippet\n" + snippet.text.substr(0, 2000) + "\n--- output\n" +
                          run.out.substr(0, 2000) + "--- expected\n" + snippet.output +
                          "--- errors\n" + run.err.substr(0, 2000));
    } else if (verbose) {
      std::printf("#%zu %s: %s\n", i, kSorts[sort], outcome.c_str());
    }
  }
  return outcomes.Print("snippets");
}

}  // namespace hosttool_fuzz
