// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_parse_expr.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

namespace hosttool::script {

// Steps through a token list and turns expressions into trees of Expr nodes. ParseExpression
// starts at the loosest operator level, ParseLevel works down the table to the tightest, and
// ParsePostfix and ParsePrimary read the operands, whose parentheses and arguments lead back to
// ParseExpression. After an error the methods still return a placeholder node, not a null pointer,
// while failed_ holds back further messages until EndStatement clears it. Lookahead is clamped to
// the last token, so the list must not be empty, and SkipEnds stops only if that last token is not
// a line end.
const Token& ExpressionParser::At(size_t ahead) const {
  return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
}

bool ExpressionParser::Is(std::string_view text, size_t ahead) const {
  // Each space stands for a step to the next token, so "( )" asks for "(" here and ")" one token
  // further on. Neither part may be empty, since its first character is read below.
  if (const size_t space = text.find(' '); space != std::string_view::npos) {
    return Is(text.substr(0, space), ahead) && Is(text.substr(space + 1), ahead + 1);
  }
  const Token& token = At(ahead);
  return std::isalpha(static_cast<unsigned char>(text[0]))
             ? token.kind == Token::Kind::Name && Same(token.text, text)
             : token.kind == Token::Kind::Symbol && token.text == text;
}

void ExpressionParser::SkipEnds() {
  while (At().kind == Token::Kind::End) {
    ++at_;
  }
}

bool ExpressionParser::Accept(std::string_view text) {
  if (!Is(text)) {
    return false;
  }
  at_ += 1 + static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
  return true;
}

void ExpressionParser::Fail(Pos pos, const std::string& message) {
  if (!failed_ && !abandoned_) {
    errors_.push_back({pos, message});
  }
  failed_ = true;
}

std::string ExpressionParser::Shown(const Token& token) const {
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

void ExpressionParser::Expect(const char* text) {
  if (!Accept(text)) {
    const char* quote = std::isalpha(static_cast<unsigned char>(text[0])) ? "" : "\"";
    Fail(std::string("expected ") + quote + text + quote + ", found " + Shown(At()));
  }
}

// Keywords are Name tokens too, so a keyword is accepted here as a name. On failure the cursor
// stays where it is and pos is not written.
std::string ExpressionParser::ExpectName(Pos* pos) {
  if (At().kind != Token::Kind::Name) {
    Fail("expected a name, found " + Shown(At()));
    return "";
  }
  if (pos != nullptr) {
    *pos = At().pos;
  }
  return tokens_[at_++].text;
}

void ExpressionParser::EndStatement() {
  if (!failed_ && !AtEnd()) {
    Fail("expected the end of the statement, found " + Shown(At()));
  }
  // Stops on the End or Eof token without consuming it; SkipEnds is what moves past line ends.
  while (!AtEnd()) {
    ++at_;
  }
  failed_ = false;
}

std::string ExpressionParser::ParseAsType(Pos* pos, bool* array) {
  std::string name;
  bool isArray = false;
  if (Accept("as")) {
    name = ExpectName(pos);
    isArray = Accept("( )");
  }
  if (array != nullptr) {
    *array = isArray;
  }
  return name;
}

namespace {

// The operators from the loosest binding to the tightest, in their lower-case spelling. A binary
// operator's right operand is of the next level, but ^ takes a sign after it (2 ^ -1) and so
// groups to the right. A prefix operator's operand is of its own level (Not Not x, - -1).
struct Level {
  std::array<const char*, 8> operators;
  bool prefix = false;
  size_t right = 0;  // 0: the next level
};
// Index of the sign row in kLevels, counted from 0. The row comes before the one of ^, so -2 ^ 2
// reads as -(2 ^ 2).
constexpr size_t kSignLevel = 8;
constexpr Level kLevels[] = {
    {{"or", "xor"}},    {{"and"}},
    {{"not"}, true},    {{"=", "<>", "<", ">", "<=", ">=", "is", "isa"}},
    {{"+", "-", "&"}},  {{"mod"}},
    {{"\\"}},           {{"*", "/"}},
    {{"-", "+"}, true}, {{"^"}, false, kSignLevel},
};
// Adding or removing a row above the signs shifts their index; this stops the build if kSignLevel
// then names a row of binary operators.
static_assert(kLevels[kSignLevel].prefix);

}  // namespace

void ExpressionParser::ParseArguments(Expr& call, bool parenthesized) {
  if (!parenthesized || !Is(")")) {
    do {
      call.args.push_back(ParseExpression());
    } while (!failed_ && Accept(","));
  }
  Grow(call);
  if (parenthesized) {
    Expect(")");
  }
}

std::unique_ptr<Expr> ExpressionParser::ParseNew() {
  auto node = NameExpr(Expr::Op::New);
  if (Accept("(")) {
    ParseArguments(*node, true);
  }
  return node;
}

// A chain such as 1 + 1 + 1 or a.b.c is built in a loop and does not raise depth_, yet each link
// makes the tree one level taller. Measuring the finished node catches such trees, which Descend
// does not see.
void ExpressionParser::Grow(Expr& node) {
  int below = 0;
  for (const auto& child : node.args) {
    if (child) {
      below = std::max(below, child->height);
    }
  }
  node.height = below + 1;
  if (node.height > kMaxExpressionDepth && !failed_) {
    TooDeep(node.pos);
  }
}

// On false depth_ is unchanged, so a caller lowers it again only after true.
bool ExpressionParser::Descend() {
  if (depth_ >= kMaxExpressionDepth) {
    TooDeep(At().pos);
    return false;
  }
  ++depth_;
  return true;
}

void ExpressionParser::TooDeep(Pos pos) {
  Fail(pos, "expression nested too deeply (limit " + std::to_string(kMaxExpressionDepth) + ")");
  // With the cursor at the line end, the callers still on the stack find no operator, comma or
  // parenthesis to go on with and return.
  while (!AtEnd()) {
    ++at_;
  }
}

std::unique_ptr<Expr> ExpressionParser::Node(Expr::Op op, Pos pos, std::string text) {
  auto node = std::make_unique<Expr>();
  node->op = op;
  node->pos = pos;
  node->text = std::move(text);
  return node;
}

std::unique_ptr<Expr> ExpressionParser::ParseExpression() {
  if (!Descend()) {
    return Node(Expr::Op::Nil, At().pos);
  }
  auto node = ParseLevel(0);
  --depth_;
  return node;
}

std::unique_ptr<Expr> ExpressionParser::ParseLevel(size_t level) {
  if (level == std::size(kLevels)) {
    return ParsePostfix();
  }
  const Level& row = kLevels[level];
  const auto written = [&]() -> const char* {
    for (const char* op : row.operators) {
      if (op != nullptr && Is(op)) {
        return op;
      }
    }
    return nullptr;
  };
  if (row.prefix) {
    const char* op = written();
    if (op == nullptr) {
      return ParseLevel(level + 1);
    }
    // The node keeps the table's lower-case spelling, not the written one, so the comparison with
    // "isa" below can be exact.
    auto node = Node(Expr::Op::Unary, At().pos, op);
    ++at_;
    if (!Descend()) {
      return Node(Expr::Op::Nil, At().pos);
    }
    node->args.push_back(ParseLevel(level));
    --depth_;
    Grow(*node);
    return node;
  }
  auto node = ParseLevel(level + 1);
  while (const char* op = written()) {
    auto binary = Node(Expr::Op::Binary, At().pos, op);
    ++at_;
    // The tree so far becomes the left operand, which groups 1 - 2 - 3 as (1 - 2) - 3.
    binary->args.push_back(std::move(node));
    // IsA names a class.
    binary->args.push_back(
        binary->text == "isa" ? NameExpr() : ParseLevel(row.right != 0 ? row.right : level + 1));
    Grow(*binary);
    node = std::move(binary);
  }
  return node;
}

std::unique_ptr<Expr> ExpressionParser::NameExpr(Expr::Op op) {
  auto name = Node(op, At().pos);
  name->text = ExpectName();
  return name;
}

std::unique_ptr<Expr> ExpressionParser::ParsePostfix() {
  auto node = ParsePrimary();
  for (;;) {
    if (Is(".")) {
      ++at_;
      auto member = NameExpr(Expr::Op::Member);
      member->args.push_back(std::move(node));
      Grow(*member);
      node = std::move(member);
    } else if (Is("(")) {
      auto call = Node(Expr::Op::Call, node->pos);
      call->parens = true;
      ++at_;
      // The callee goes in first, so the arguments of a Call start at args[1]; Resolver::Resolve
      // relies on this.
      call->args.push_back(std::move(node));
      ParseArguments(*call, true);
      node = std::move(call);
    } else {
      return node;
    }
  }
}

std::unique_ptr<Expr> ExpressionParser::ParsePrimary() {
  const Token& token = At();
  if (token.kind == Token::Kind::Symbol && token.text == "(") {
    ++at_;
    auto inner = ParseExpression();
    Expect(")");
    return inner;
  }
  auto node = Node(Expr::Op::Nil, token.pos);
  if (token.kind == Token::Kind::Symbol || token.kind == Token::Kind::End ||
      token.kind == Token::Kind::Eof) {
    // The token is not consumed: stepping over an End here would make EndStatement skip the next
    // line as well.
    Fail("expected a value, found " + Shown(token));
    return node;
  }
  ++at_;
  if (token.kind == Token::Kind::Integer) {
    node->op = Expr::Op::Integer;
    node->integer = token.integer;
    node->text = token.text;
  } else if (token.kind == Token::Kind::Double) {
    node->op = Expr::Op::Double;
    node->number = token.number;
  } else if (token.kind == Token::Kind::String) {
    node->op = Expr::Op::String;
    node->text = token.text;
  } else if (Same(token.text, "true") || Same(token.text, "false")) {
    node->op = Expr::Op::Boolean;
    node->integer = Same(token.text, "true") ? 1 : 0;
  } else if (Same(token.text, "new")) {
    return ParseNew();
  } else if (Same(token.text, "addressof") || Same(token.text, "weakaddressof")) {
    return NameExpr(Expr::Op::AddressOf);
  } else if (!Same(token.text, "nil")) {
    // Only nil gets past this branch and keeps the Op::Nil that the node was made with.
    node->op = Expr::Op::Name;
    node->text = token.text;
  }
  return node;
}

}  // namespace hosttool::script
