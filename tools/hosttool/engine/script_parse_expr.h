// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The parser's cursor over the tokens (with its errors: the first error in a statement skips
// to its line end) and the expressions of the dialect, by recursive descent over a table of
// precedence levels. The statements and declarations are the parser's (script_parse.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script.h"
#include "script_tokens.h"

namespace hosttool::script {

class ExpressionParser {
 public:
  ExpressionParser(std::vector<Token> tokens, std::vector<Diagnostic>& errors)
      : tokens_(std::move(tokens)), errors_(errors) {}

 protected:
  const Token& At(size_t ahead = 0) const;
  // The token is the word (without case) or the symbol, told apart by the first character;
  // words apart ("end if") are tokens in turn.
  bool Is(std::string_view text, size_t ahead = 0) const;
  bool AtEnd() const { return At().kind == Token::Kind::End || At().kind == Token::Kind::Eof; }
  void SkipEnds();
  bool Accept(std::string_view text);
  void Expect(const char* text);
  void Fail(const std::string& message) { Fail(At().pos, message); }
  void Fail(Pos pos, const std::string& message);
  std::string Shown(const Token& token) const;
  std::string ExpectName(Pos* pos = nullptr);
  // The statement is over: an error if anything but the line end follows; after an error the
  // rest of the line is skipped.
  void EndStatement();
  // "As T" or "As T()" (an array); the name of the type, "" when none is written.
  std::string ParseAsType(Pos* pos = nullptr, bool* array = nullptr);

  // The arguments of a call, up to and with the closing parenthesis when `parenthesized`.
  void ParseArguments(Expr& call, bool parenthesized);
  // What follows New: the class and its arguments.
  std::unique_ptr<Expr> ParseNew();
  std::unique_ptr<Expr> ParseExpression();
  std::unique_ptr<Expr> ParsePostfix();
  static std::unique_ptr<Expr> Node(Expr::Op op, Pos pos, std::string text = "");
  // A name read as a node of the kind (a name, a member, the class of New).
  std::unique_ptr<Expr> NameExpr(Expr::Op op = Expr::Op::Name);

  std::vector<Token> tokens_;
  std::vector<Diagnostic>& errors_;
  size_t at_ = 0;
  bool failed_ = false;
  // Set when the parse gave up on the rest of the file (nesting past a limit): later errors
  // would only be echoes of it.
  bool abandoned_ = false;

 private:
  // The node's height from its children's; past kMaxExpressionDepth an error and the rest of
  // the line skipped.
  void Grow(Expr& node);
  // The operators of the precedence level (and tighter ones) with their operands.
  std::unique_ptr<Expr> ParseLevel(size_t level);
  std::unique_ptr<Expr> ParsePrimary();
  // A step down into a nested expression (parentheses, arguments, a unary operator): false with
  // the error, the rest of the line skipped, past kMaxExpressionDepth.
  bool Descend();
  void TooDeep(Pos pos);

  int depth_ = 0;
};

}  // namespace hosttool::script
