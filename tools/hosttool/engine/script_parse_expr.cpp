// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_parse_expr.h"

#include <algorithm>
#include <cctype>

#include "zrk_common/text.h"

namespace hosttool::script {

const Token& TokenCursor::At(size_t ahead) const {
  return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
}

bool TokenCursor::IsWord(const char* word, size_t ahead) const {
  return At(ahead).kind == Token::Kind::Name && Same(At(ahead).text, word);
}

bool TokenCursor::IsSymbol(const char* symbol) const {
  return At().kind == Token::Kind::Symbol && At().text == symbol;
}

void TokenCursor::SkipEnds() {
  while (At().kind == Token::Kind::End) {
    ++at_;
  }
}

bool TokenCursor::Accept(const char* word) {
  if (IsWord(word)) {
    ++at_;
    return true;
  }
  return false;
}

bool TokenCursor::AcceptSymbol(const char* symbol) {
  if (IsSymbol(symbol)) {
    ++at_;
    return true;
  }
  return false;
}

void TokenCursor::Fail(Pos pos, const std::string& message) {
  if (!failed_ && !abandoned_) {
    errors_.push_back({pos, message});
  }
  failed_ = true;
}

std::string TokenCursor::Shown(const Token& token) const {
  switch (token.kind) {
    case Token::Kind::End:
      return "the end of the line";
    case Token::Kind::Eof:
      return "the end of the file";
    case Token::Kind::String:
      return "a string";
    default:
      return "\"" + token.text + "\"";
  }
}

void TokenCursor::Expect(const char* word) {
  if (!Accept(word)) {
    Fail(std::string("expected ") + word + ", found " + Shown(At()));
  }
}

void TokenCursor::ExpectSymbol(const char* symbol) {
  if (!AcceptSymbol(symbol)) {
    Fail(std::string("expected \"") + symbol + "\", found " + Shown(At()));
  }
}

std::string TokenCursor::ExpectName(Pos* pos) {
  if (At().kind != Token::Kind::Name) {
    Fail("expected a name, found " + Shown(At()));
    return "";
  }
  if (pos != nullptr) {
    *pos = At().pos;
  }
  return tokens_[at_++].text;
}

void TokenCursor::EndStatement() {
  if (!failed_ && !AtEnd()) {
    Fail("expected the end of the statement, found " + Shown(At()));
  }
  while (!AtEnd()) {
    ++at_;
  }
  failed_ = false;
}

std::string TokenCursor::ParseAsType(Pos& pos, bool& array) {
  array = false;
  if (!Accept("as")) {
    return "";
  }
  std::string name = ExpectName(&pos);
  if (IsSymbol("(") && At(1).kind == Token::Kind::Symbol && At(1).text == ")") {
    at_ += 2;
    array = true;
  }
  return name;
}

void ExpressionParser::ParseArguments(Expr& call, const char* closer) {
  if (closer == nullptr || !IsSymbol(closer)) {
    do {
      call.args.push_back(ParseExpression());
    } while (!failed_ && AcceptSymbol(","));
  }
  Grow(call);
}

void ExpressionParser::Grow(Expr& node) {
  int below = 0;
  for (const auto& child : node.args) {
    if (child) {
      below = std::max(below, child->height);
    }
  }
  node.height = below + 1;
  if (node.height > kMaxExpressionDepth && !failed_) {
    Fail(node.pos,
         "expression nested too deeply (limit " + std::to_string(kMaxExpressionDepth) + ")");
    while (!AtEnd()) {
      ++at_;
    }
  }
}

bool ExpressionParser::Descend() {
  if (depth_ >= kMaxExpressionDepth) {
    Fail("expression nested too deeply (limit " + std::to_string(kMaxExpressionDepth) + ")");
    while (!AtEnd()) {
      ++at_;
    }
    return false;
  }
  ++depth_;
  return true;
}

std::unique_ptr<Expr> ExpressionParser::Refused() {
  auto node = std::make_unique<Expr>();
  node->op = Expr::Op::Nil;
  node->pos = At().pos;
  return node;
}

std::unique_ptr<Expr> ExpressionParser::ParseExpression() {
  if (!Descend()) {
    return Refused();
  }
  auto node = ParseLevel({"or", "xor"}, &ExpressionParser::ParseAnd);
  Ascend();
  return node;
}

std::unique_ptr<Expr> ExpressionParser::Binary(std::string op, Pos pos, std::unique_ptr<Expr> left,
                                               std::unique_ptr<Expr> right) {
  auto node = std::make_unique<Expr>();
  node->op = Expr::Op::Binary;
  node->pos = pos;
  node->text = std::move(op);
  node->args.push_back(std::move(left));
  node->args.push_back(std::move(right));
  Grow(*node);
  return node;
}

std::unique_ptr<Expr> ExpressionParser::ParseLevel(
    std::initializer_list<const char*> operators,
    std::unique_ptr<Expr> (ExpressionParser::*operand)()) {
  auto left = (this->*operand)();
  for (;;) {
    const char* const* found =
        std::find_if(operators.begin(), operators.end(), [&](const char* op) {
          return std::isalpha(static_cast<unsigned char>(op[0])) ? IsWord(op) : IsSymbol(op);
        });
    if (found == operators.end()) {
      return left;
    }
    const Pos pos = At().pos;
    ++at_;
    left = Binary(*found, pos, std::move(left), (this->*operand)());
  }
}

std::unique_ptr<Expr> ExpressionParser::Unary(
    std::string op, std::unique_ptr<Expr> (ExpressionParser::*operand)()) {
  auto node = std::make_unique<Expr>();
  node->op = Expr::Op::Unary;
  node->pos = At().pos;
  node->text = std::move(op);
  ++at_;
  if (!Descend()) {
    return Refused();
  }
  node->args.push_back((this->*operand)());
  Ascend();
  Grow(*node);
  return node;
}

std::unique_ptr<Expr> ExpressionParser::ParseNot() {
  return IsWord("not") ? Unary("not", &ExpressionParser::ParseNot) : ParseComparison();
}

std::unique_ptr<Expr> ExpressionParser::ParseComparison() {
  auto left = ParseAdditive();
  for (;;) {
    const Pos pos = At().pos;
    if (At().kind == Token::Kind::Symbol &&
        (At().text == "=" || At().text == "<>" || At().text == "<" || At().text == ">" ||
         At().text == "<=" || At().text == ">=")) {
      std::string op = At().text;
      ++at_;
      left = Binary(op, pos, std::move(left), ParseAdditive());
    } else if (IsWord("is") || IsWord("isa")) {
      std::string op = IsWord("is") ? "is" : "isa";
      ++at_;
      if (op == "isa") {
        auto name = std::make_unique<Expr>();
        name->op = Expr::Op::Name;
        name->pos = At().pos;
        name->text = ExpectName();
        left = Binary(op, pos, std::move(left), std::move(name));
      } else {
        left = Binary(op, pos, std::move(left), ParseAdditive());
      }
    } else {
      return left;
    }
  }
}

std::unique_ptr<Expr> ExpressionParser::ParseIntegerDivision() {
  return ParseLevel({"\\"}, &ExpressionParser::ParseMultiplicative);
}

std::unique_ptr<Expr> ExpressionParser::ParseMultiplicative() {
  return ParseLevel({"*", "/"}, &ExpressionParser::ParseUnary);
}

std::unique_ptr<Expr> ExpressionParser::ParseUnary() {
  return IsSymbol("-") || IsSymbol("+") ? Unary(At().text, &ExpressionParser::ParseUnary)
                                        : ParsePower();
}

std::unique_ptr<Expr> ExpressionParser::ParsePower() {
  auto left = ParsePostfix();
  while (IsSymbol("^")) {
    const Pos pos = At().pos;
    ++at_;
    left = Binary("^", pos, std::move(left), ParseUnary());
  }
  return left;
}

std::unique_ptr<Expr> ExpressionParser::ParsePostfix() {
  auto node = ParsePrimary();
  for (;;) {
    if (IsSymbol(".")) {
      ++at_;
      auto member = std::make_unique<Expr>();
      member->op = Expr::Op::Member;
      member->pos = At().pos;
      member->text = ExpectName();
      member->args.push_back(std::move(node));
      Grow(*member);
      node = std::move(member);
    } else if (IsSymbol("(")) {
      auto call = std::make_unique<Expr>();
      call->op = Expr::Op::Call;
      call->pos = node->pos;
      call->parens = true;
      ++at_;
      call->args.push_back(std::move(node));
      ParseArguments(*call, ")");
      ExpectSymbol(")");
      node = std::move(call);
    } else {
      return node;
    }
  }
}

std::unique_ptr<Expr> ExpressionParser::ParsePrimary() {
  auto node = std::make_unique<Expr>();
  const Token& token = At();
  node->pos = token.pos;
  switch (token.kind) {
    case Token::Kind::Integer:
      node->op = Expr::Op::Integer;
      node->integer = token.integer;
      node->text = token.text;
      ++at_;
      return node;
    case Token::Kind::Double:
      node->op = Expr::Op::Double;
      node->number = token.number;
      ++at_;
      return node;
    case Token::Kind::String:
      node->op = Expr::Op::String;
      node->text = token.text;
      ++at_;
      return node;
    case Token::Kind::Name:
      if (Same(token.text, "true") || Same(token.text, "false")) {
        node->op = Expr::Op::Boolean;
        node->integer = Same(token.text, "true") ? 1 : 0;
        ++at_;
        return node;
      }
      if (Same(token.text, "nil")) {
        node->op = Expr::Op::Nil;
        ++at_;
        return node;
      }
      if (Same(token.text, "new")) {
        ++at_;
        node->op = Expr::Op::New;
        node->text = ExpectName(&node->pos);
        if (AcceptSymbol("(")) {
          ParseArguments(*node, ")");
          ExpectSymbol(")");
        }
        return node;
      }
      if (Same(token.text, "addressof") || Same(token.text, "weakaddressof")) {
        ++at_;
        node->op = Expr::Op::AddressOf;
        node->text = ExpectName(&node->pos);
        return node;
      }
      node->op = Expr::Op::Name;
      node->text = token.text;
      ++at_;
      return node;
    case Token::Kind::Symbol:
      if (token.text == "(") {
        ++at_;
        node = ParseExpression();
        ExpectSymbol(")");
        return node;
      }
      break;
    default:
      break;
  }
  Fail("expected a value, found " + Shown(token));
  node->op = Expr::Op::Nil;
  return node;
}

}  // namespace hosttool::script
