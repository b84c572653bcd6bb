// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// #If and its branches, line by line: the condition is target constants, True and False with
// Not, And, Or and parentheses, as the host allows in a #If, read by the expression parser.
#include "script_conditional.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "script_parse_expr.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using zrk_common::EqualsNoCase;

// A condition read as an expression of the dialect.
class ConditionParser final : public ExpressionParser {
 public:
  using ExpressionParser::EndStatement;
  using ExpressionParser::ExpressionParser;
  using ExpressionParser::ParseExpression;
};

// Target constants, True and False, joined by Not, And and Or; anything else is `bad`.
bool Decide(const Expr& condition, std::string& bad) {
  if (condition.op == Expr::Op::Boolean) {
    return condition.integer != 0;
  }
  if (condition.op == Expr::Op::Unary && condition.text == "not") {
    return !Decide(*condition.args[0], bad);
  }
  if (condition.op == Expr::Op::Binary && (condition.text == "and" || condition.text == "or")) {
    const bool left = Decide(*condition.args[0], bad);
    const bool right = Decide(*condition.args[1], bad);
    return condition.text == "and" ? left && right : left || right;
  }
  for (const TargetConstant& constant : TargetConstants()) {
    if (condition.op == Expr::Op::Name && EqualsNoCase(condition.text, constant.name)) {
      return constant.value;
    }
  }
  if (bad.empty()) {
    bad = condition.op == Expr::Op::Name
              ? condition.text + " is not a target constant of this runner"
              : "only target constants, True, False, Not, And and Or decide an #If";
  }
  return false;
}

// The condition of an #If or #ElseIf line (up to its Then) decided; an error at `pos` when it
// cannot be.
bool DecideLine(std::string condition, const std::string& word, Pos pos,
                std::vector<Diagnostic>& errors) {
  if (const size_t then = zrk_common::LowerCase(condition).rfind("then");
      then != std::string::npos) {
    condition.resize(then);
  }
  std::vector<Diagnostic> found;
  ConditionParser parser(Tokenize(condition, found), found);
  const std::unique_ptr<Expr> tree = parser.ParseExpression();
  parser.EndStatement();
  std::string bad = found.empty() ? "" : found.front().message;
  const bool value = found.empty() && Decide(*tree, bad);
  if (!bad.empty()) {
    errors.push_back({pos, "#" + word + ": " + bad});
  }
  return value;
}

// The line's directive ("if", "elseif", "else", "endif") and what follows it, if it is one.
bool Directive(const std::string& line, std::string& word, std::string& rest, int& column) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') {
    return false;
  }
  column = static_cast<int>(at) + 1;
  size_t end = at + 1;
  while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) {
    ++end;
  }
  word = zrk_common::LowerCase(line.substr(at + 1, end - at - 1));
  rest = line.substr(end);
  if (word == "end") {  // "#End If"
    const size_t next = rest.find_first_not_of(" \t");
    if (next != std::string::npos && EqualsNoCase(rest.substr(next, 2), "if")) {
      word = "endif";
      rest = rest.substr(next + 2);
    }
  }
  // A comment after the directive is no part of its condition.
  for (const char* mark : {"//", "'"}) {
    if (const size_t comment = rest.find(mark); comment != std::string::npos) {
      rest = rest.substr(0, comment);
    }
  }
  return true;
}

}  // namespace

const std::vector<TargetConstant>& TargetConstants() {
  static const std::vector<TargetConstant> kConstants = {
      {"TargetWin32", true},         {"TargetWindows", true}, {"Target32Bit", true},
      {"TargetX86", true},           {"TargetDesktop", true}, {"TargetHasGUI", true},
      {"TargetLittleEndian", true},  {"Target64Bit", false},  {"TargetMacOS", false},
      {"TargetMacOSClassic", false}, {"TargetCarbon", false}, {"TargetCocoa", false},
      {"TargetMachO", false},        {"TargetLinux", false},  {"TargetBigEndian", false},
      {"TargetARM", false},          {"TargetWeb", false},    {"TargetConsole", false},
      {"TargetIOS", false},          {"DebugBuild", false},
  };
  return kConstants;
}

std::string KeepTargetLines(const std::string& text, std::vector<Diagnostic>& errors) {
  struct Open {
    Pos pos;
    bool outer = true;    // the #If itself is in kept text
    bool taking = false;  // the current branch is kept
    bool taken = false;   // a branch of this #If was kept
    bool sawElse = false;
  };
  std::vector<Open> open;
  std::string kept;
  for (size_t start = 0, line = 1;; ++line) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string content = text.substr(start, end - start);
    const bool keeping = open.empty() || open.back().taking;
    std::string word;
    std::string rest;
    int column = 1;
    const bool directive = Directive(content, word, rest, column);
    const Pos pos{static_cast<int>(line), column};
    const bool branch = word == "elseif" || word == "else";
    if (!directive) {
      kept += keeping ? content : "";
    } else if (word == "if") {
      const bool taking = keeping && DecideLine(rest, word, pos, errors);
      open.push_back({pos, keeping, taking, taking, false});
    } else if (branch && !open.empty() && !open.back().sawElse) {
      Open& block = open.back();
      const bool value = word == "else" || DecideLine(rest, word, pos, errors);
      block.sawElse = word == "else";
      block.taking = block.outer && !block.taken && value;
      block.taken = block.taken || block.taking;
    } else if (branch) {
      errors.push_back({pos, "#" + word + " without its #If"});
    } else if (word == "endif" && !open.empty()) {
      open.pop_back();
    } else if (word == "endif") {
      errors.push_back({pos, "#EndIf without its #If"});
    } else if (word != "pragma") {  // #Pragma: compiler settings, nothing for the runner to do
      errors.push_back({pos, "#" + word + " is not supported by this runner"});
    }
    if (end == text.size()) {
      break;
    }
    kept += '\n';
    start = end + 1;
  }
  for (const Open& block : open) {
    errors.push_back({block.pos, "this #If has no #EndIf"});
  }
  return kept;
}

}  // namespace hosttool::script
