// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Text to tree: the statements and declarations of the dialect (Sub, Function, Class, Dim,
// If, For, While, Do, Select, ...), by recursive descent over the tokens (script_tokens.h),
// with the expressions of script_parse_expr.h.
#include <algorithm>
#include <iterator>

#include "script_conditional.h"
#include "script_parse_expr.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

class Parser final : public ExpressionParser {
 public:
  using ExpressionParser::ExpressionParser;

  void ParseProgram(Program& program);

 private:
  // Statements up to one of the words that end the block (not consumed).
  Block ParseBlock(std::initializer_list<const char*> enders);
  void ExpectEnd(const char* what, Pos opened);
  std::unique_ptr<FuncDecl> ParseFunction(const ClassDecl* owner, bool isEvent);
  // Declare [Soft] Sub|Function NAME Lib "dll" [Alias "name"] [(parameters)] [As type]
  std::unique_ptr<FuncDecl> ParseDeclare();
  // "(" parameters ")", when written: a Declare's as the types it passes.
  void ParseParameters(FuncDecl& function, bool declare);
  // Interface, Structure, Enum: refused once, with everything up to its End.
  void SkipUnsupportedBlock();
  std::string ExpectText();
  // A Class or a Module: its properties, constants and methods (and a class's super and events).
  void ParseClass(Program& program);
  // Global, Public, Protected or Private before a member (Public when none is written).
  Scope ParseScope();
  std::unique_ptr<Stmt> NewStatement(Stmt::Op op, Pos pos);
  // A statement, counted against kMaxBlockDepth while its blocks are parsed: past the limit an
  // error and the rest of the file given up.
  std::unique_ptr<Stmt> ParseStatement();
  std::unique_ptr<Stmt> ParseStatementBody();
  std::unique_ptr<Stmt> ParseDim(Pos pos);
  static void SetInitial(Stmt& statement, std::unique_ptr<Expr> initial);
  std::unique_ptr<Stmt> ParseIf();
  // A statement of one line that opens no block (also the statement of a one-line If): an
  // assignment, a call with or without parentheses, Call, Return, Exit, Continue or Raise.
  std::unique_ptr<Stmt> ParseSimple();
  // Exit or Continue, with the loop's word (For, While, Do, ...) when one follows.
  std::unique_ptr<Stmt> StatementWithLoopWord(Stmt::Op op, Pos pos);
  // The Next that closes a For or For Each, with the loop variable's name when it is given.
  void CloseLoop(Pos pos, const char* loop, const std::string& name);
  std::unique_ptr<Stmt> ParseFor(Pos pos);
  std::unique_ptr<Stmt> ParseDo(Pos pos);
  std::unique_ptr<Stmt> ParseSelect(Pos pos);
  std::unique_ptr<Stmt> ParseTry(Pos pos);
  // What follows Catch or a method's Exception: [name [As Type]].
  Stmt::CatchClause ParseCatchClause();

  int blockDepth_ = 0;
};

void Parser::ParseProgram(Program& program) {
  program.main.name = "(main)";
  for (;;) {
    SkipEnds();
    if (At().kind == Token::Kind::Eof) {
      break;
    }
    if (IsWord("sub") || IsWord("function") ||
        ((IsWord("private") || IsWord("public")) && (IsWord("sub", 1) || IsWord("function", 1)))) {
      if (auto function = ParseFunction(nullptr, false)) {
        program.functions.push_back(std::move(function));
      }
    } else if (IsWord("declare") ||
               ((IsWord("private") || IsWord("public")) && IsWord("declare", 1))) {
      if (auto function = ParseDeclare()) {
        program.functions.push_back(std::move(function));
      }
    } else if (IsWord("interface") || IsWord("structure") || IsWord("enum")) {
      SkipUnsupportedBlock();
    } else if (IsWord("class") || IsWord("module")) {
      ParseClass(program);
    } else if (auto statement = ParseStatement()) {
      program.main.body.push_back(std::move(statement));
    }
  }
}

Block Parser::ParseBlock(std::initializer_list<const char*> enders) {
  Block block;
  for (;;) {
    SkipEnds();
    if (At().kind == Token::Kind::Eof) {
      return block;
    }
    for (const char* ender : enders) {
      const std::string text(ender);
      const size_t space = text.find(' ');
      if (space == std::string::npos ? IsWord(ender)
                                     : IsWord(text.substr(0, space).c_str()) &&
                                           IsWord(text.substr(space + 1).c_str(), 1)) {
        return block;
      }
    }
    if (auto statement = ParseStatement()) {
      block.push_back(std::move(statement));
    }
  }
}

void Parser::ExpectEnd(const char* what, Pos opened) {
  if (At().kind == Token::Kind::Eof) {
    Fail(opened, std::string("this ") + what + " has no End " + what);
    failed_ = false;
    return;
  }
  Expect("end");
  Expect(what);
  EndStatement();
}

std::unique_ptr<FuncDecl> Parser::ParseFunction(const ClassDecl* owner, bool isEvent) {
  auto function = std::make_unique<FuncDecl>();
  function->owner = owner;
  function->isEvent = isEvent;
  function->pos = At().pos;
  if (!isEvent) {
    function->scope = ParseScope();
    function->isFunction = IsWord("function");
    ++at_;  // Sub or Function
  }
  function->name = ExpectName(&function->pos);
  ParseParameters(*function, false);
  bool array = false;
  Pos typePos;
  function->resultTypeName = ParseAsType(typePos, array);
  if (isEvent) {
    function->isFunction = !function->resultTypeName.empty();
  } else if (function->isFunction && function->resultTypeName.empty()) {
    Fail("Function " + function->name + " needs \"As TYPE\" for its result");
  } else if (!function->isFunction && !function->resultTypeName.empty()) {
    Fail("a Sub has no result; declare a Function");
  }
  EndStatement();
  const char* ender = isEvent ? "event" : function->isFunction ? "function" : "sub";
  const std::string end = std::string("end ") + ender;
  function->body = ParseBlock({end.c_str(), "exception"});
  if (IsWord("exception")) {
    // The method's Exception block: the whole body guarded as by Try ... Catch.
    auto guarded = NewStatement(Stmt::Op::Try, At().pos);
    ++at_;
    guarded->catches.push_back(ParseCatchClause());
    guarded->blocks.push_back(std::move(function->body));
    guarded->blocks.push_back(ParseBlock({end.c_str()}));
    function->body.clear();
    function->body.push_back(std::move(guarded));
  }
  ExpectEnd(isEvent ? "Event" : function->isFunction ? "Function" : "Sub", function->pos);
  return function;
}

// The host's types of a Declare's parameters and result, and the dialect's type each is used
// as: pointers are MemoryBlocks going in (or Nil) and integers coming out.
struct NativeType {
  const char* name;
  const char* parameter;  // nullptr: not a parameter's type
  const char* result;     // nullptr: not a result's type
};
constexpr NativeType kNativeTypes[] = {
    {"integer", "Integer", "Integer"},       {"int32", "Integer", "Integer"},
    {"uint32", "Integer", "Integer"},        {"int16", "Integer", "Integer"},
    {"uint16", "Integer", "Integer"},        {"int8", "Integer", "Integer"},
    {"uint8", "Integer", "Integer"},         {"byte", "Integer", "Integer"},
    {"int64", "UInt64", "UInt64"},           {"uint64", "UInt64", "UInt64"},
    {"boolean", "Boolean", "Boolean"},       {"ptr", "MemoryBlock", "Integer"},
    {"memoryblock", "MemoryBlock", nullptr}, {"cstring", "String", nullptr},
    {"wstring", "String", nullptr},
};

const NativeType* FindNativeType(const std::string& name) {
  for (const NativeType& type : kNativeTypes) {
    if (Same(type.name, name)) {
      return &type;
    }
  }
  return nullptr;
}

void Parser::ParseParameters(FuncDecl& function, bool declare) {
  if (!AcceptSymbol("(")) {
    return;
  }
  while (!failed_ && !IsSymbol(")")) {
    Accept("byval") || (!declare && Accept("byref"));
    if (IsWord("byref")) {
      Fail("ByRef parameters of a Declare are not supported by this runner");
    }
    Param param;
    param.name = ExpectName(&param.pos);
    bool array = false;
    Pos typePos;
    param.typeName = ParseAsType(typePos, array);
    const NativeType* type = declare ? FindNativeType(param.typeName) : nullptr;
    if (param.typeName.empty()) {
      Fail("parameter " + param.name + " needs \"As TYPE\"");
    } else if (declare && (type == nullptr || type->parameter == nullptr || array)) {
      Fail(typePos,
           "a Declare parameter of type " + param.typeName + " is not supported by this runner");
    } else if (declare) {
      function.nativeTypes.push_back(zrk_common::LowerCase(param.typeName));
      param.typeName = type->parameter;
    }
    function.params.push_back(std::move(param));
    if (!AcceptSymbol(",")) {
      break;
    }
  }
  ExpectSymbol(")");
}

void Parser::SkipUnsupportedBlock() {
  const Token opened = At();
  Fail(opened.pos, opened.text + " is not supported by this runner");
  failed_ = false;
  const std::string word = zrk_common::LowerCase(opened.text);
  for (bool lineStart = false; At().kind != Token::Kind::Eof; ++at_) {
    if (lineStart && IsWord("end") && IsWord(word.c_str(), 1)) {
      at_ += 2;
      EndStatement();
      return;
    }
    lineStart = At().kind == Token::Kind::End;
  }
}

std::string Parser::ExpectText() {
  if (At().kind != Token::Kind::String) {
    Fail("expected a quoted name, found " + Shown(At()));
    return "";
  }
  return tokens_[at_++].text;
}

std::unique_ptr<FuncDecl> Parser::ParseDeclare() {
  auto function = std::make_unique<FuncDecl>();
  Accept("private") || Accept("public");
  function->pos = At().pos;
  ++at_;  // Declare
  function->soft = Accept("soft");
  function->isFunction = Accept("function");
  if (!function->isFunction) {
    Expect("sub");
  }
  function->name = ExpectName(&function->pos);
  Expect("lib");
  function->library = ExpectText();
  function->entry = Accept("alias") ? ExpectText() : function->name;
  ParseParameters(*function, true);
  bool array = false;
  Pos typePos;
  const std::string result = ParseAsType(typePos, array);
  if (!result.empty()) {
    const NativeType* type = FindNativeType(result);
    if (!function->isFunction) {
      Fail(typePos, "a Sub has no result; declare a Function");
    } else if (type == nullptr || type->result == nullptr || array) {
      Fail(typePos, "a Declare result of type " + result + " is not supported by this runner");
    } else {
      function->resultTypeName = type->result;
      function->nativeResult = zrk_common::LowerCase(result);
    }
  } else if (function->isFunction) {
    Fail("Function " + function->name + " needs \"As TYPE\" for its result");
  }
  EndStatement();
  return function;
}

void Parser::ParseClass(Program& program) {
  auto declared = std::make_unique<ClassDecl>();
  declared->isModule = IsWord("module");
  const char* what = declared->isModule ? "Module" : "Class";
  declared->pos = At().pos;
  ++at_;
  declared->name = ExpectName(&declared->pos);
  EndStatement();
  for (;;) {
    SkipEnds();
    if (At().kind == Token::Kind::Eof) {
      Fail(declared->pos, std::string("this ") + what + " has no End " + what);
      failed_ = false;
      break;
    }
    if (IsWord("end") && IsWord(what, 1)) {
      at_ += 2;
      EndStatement();
      break;
    }
    const size_t member = at_;
    const Scope scope = ParseScope();
    if (!declared->isModule && (Accept("inherits") || Accept("super"))) {
      declared->superName = ExpectName();
      EndStatement();
    } else if (IsWord("sub") || IsWord("function") || (!declared->isModule && IsWord("event"))) {
      at_ = member;
      const bool isEvent = Accept("event");
      if (isEvent) {
        Accept("function") || Accept("sub");
      }
      declared->methods.push_back(ParseFunction(declared.get(), isEvent));
    } else if (const bool constant = Accept("const");
               constant || Accept("dim") || Accept("var") || Accept("property") ||
               (At().kind == Token::Kind::Name && !IsWord("inherits") && !IsWord("event"))) {
      FieldDecl field;
      field.scope = scope;
      field.constant = constant;
      field.name = ExpectName(&field.pos);
      bool array = false;
      Pos typePos;
      field.isNew = !constant && IsWord("as") && IsWord("new", 1);
      if (field.isNew) {
        at_ += 2;
        field.typeName = ExpectName();
      } else if (!(field.typeName = ParseAsType(typePos, array)).empty() && array) {
        Fail(typePos, "an array property is not supported by this runner");
      } else if (field.typeName.empty() && !field.constant) {
        Fail(std::string("a property of a ") + (declared->isModule ? "module" : "class") +
             " needs \"As TYPE\"");
      }
      if (field.constant) {
        ExpectSymbol("=");
      }
      if (field.constant || (!field.isNew && AcceptSymbol("="))) {
        field.initial = ParseExpression();
      }
      declared->fields.push_back(std::move(field));
      EndStatement();
    } else {
      Fail("unexpected " + Shown(At()) + (declared->isModule ? " in a module" : " in a class"));
      EndStatement();
    }
  }
  program.classes.push_back(std::move(declared));
}

Scope Parser::ParseScope() {
  if (Accept("global")) {
    return Scope::Global;
  }
  if (Accept("private")) {
    return Scope::Private;
  }
  Accept("public") || Accept("protected");
  return Scope::Public;
}

std::unique_ptr<Stmt> Parser::NewStatement(Stmt::Op op, Pos pos) {
  auto statement = std::make_unique<Stmt>();
  statement->op = op;
  statement->pos = pos;
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseStatement() {
  failed_ = false;
  if (blockDepth_ > kMaxBlockDepth) {  // inside that many blocks already
    Fail("blocks nested too deeply (limit " + std::to_string(kMaxBlockDepth) + ")");
    abandoned_ = true;
    at_ = tokens_.size() - 1;  // the end of the file
    return nullptr;
  }
  ++blockDepth_;
  auto statement = ParseStatementBody();
  --blockDepth_;
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseStatementBody() {
  const Pos pos = At().pos;
  std::unique_ptr<Stmt> statement;
  if (Accept("dim") || Accept("var")) {
    statement = ParseDim(pos);
  } else if (Accept("const")) {
    statement = NewStatement(Stmt::Op::Const, pos);
    Pos namePos;
    statement->names.push_back(ExpectName(&namePos));
    statement->namePositions.push_back(namePos);
    bool array = false;
    statement->typeName = ParseAsType(statement->typePos, array);
    ExpectSymbol("=");
    statement->exprs.push_back(ParseExpression());
    EndStatement();
  } else if (IsWord("if")) {
    return ParseIf();
  } else if (Accept("for")) {
    return ParseFor(pos);
  } else if (Accept("while")) {
    statement = NewStatement(Stmt::Op::While, pos);
    statement->exprs.push_back(ParseExpression());
    EndStatement();
    statement->blocks.push_back(ParseBlock({"wend"}));
    if (!Accept("wend")) {
      Fail(pos, "this While has no Wend");
    }
    EndStatement();
    return statement;
  } else if (Accept("do")) {
    return ParseDo(pos);
  } else if (Accept("select")) {
    return ParseSelect(pos);
  } else if (Accept("try")) {
    return ParseTry(pos);
  } else if (Accept("redim")) {
    statement = NewStatement(Stmt::Op::ReDim, pos);
    auto array = std::make_unique<Expr>();
    array->op = Expr::Op::Name;
    array->text = ExpectName(&array->pos);
    statement->exprs.push_back(std::move(array));
    ExpectSymbol("(");
    statement->exprs.push_back(ParseExpression());
    ExpectSymbol(")");
    EndStatement();
  } else if (IsWord("addhandler") || IsWord("removehandler")) {
    statement =
        NewStatement(IsWord("addhandler") ? Stmt::Op::AddHandler : Stmt::Op::RemoveHandler, pos);
    ++at_;
    statement->exprs.push_back(ParsePostfix());
    ExpectSymbol(",");
    statement->exprs.push_back(ParseExpression());
    EndStatement();
  } else if (IsWord("end") || IsWord("next") || IsWord("wend") || IsWord("loop") ||
             IsWord("else") || IsWord("elseif") || IsWord("case") || IsWord("catch") ||
             IsWord("finally")) {
    Fail(std::string("\"") + At().text + "\" without the statement it closes");
    EndStatement();
    return nullptr;
  } else {
    statement = ParseSimple();
    EndStatement();
  }
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseDim(Pos pos) {
  auto statement = NewStatement(Stmt::Op::Dim, pos);
  do {
    Pos namePos;
    statement->names.push_back(ExpectName(&namePos));
    statement->namePositions.push_back(namePos);
    if (AcceptSymbol("(")) {
      statement->arrayDim = true;
      if (!IsSymbol(")")) {
        statement->exprs.push_back(nullptr);            // the initial value's place
        statement->exprs.push_back(ParseExpression());  // upper bound
      }
      ExpectSymbol(")");
    }
  } while (AcceptSymbol(","));
  if (!Accept("as")) {
    Fail("Dim needs \"As TYPE\"");
    return statement;
  }
  statement->isNew = Accept("new");
  statement->typeName = ExpectName(&statement->typePos);
  if (statement->isNew) {
    auto created = std::make_unique<Expr>();
    created->op = Expr::Op::New;
    created->pos = statement->typePos;
    created->text = statement->typeName;
    if (AcceptSymbol("(")) {
      ParseArguments(*created, ")");
      ExpectSymbol(")");
    }
    SetInitial(*statement, std::move(created));
  } else if (AcceptSymbol("=")) {
    SetInitial(*statement, ParseExpression());
  }
  EndStatement();
  return statement;
}

void Parser::SetInitial(Stmt& statement, std::unique_ptr<Expr> initial) {
  if (statement.exprs.empty()) {
    statement.exprs.push_back(nullptr);
  }
  statement.exprs[0] = std::move(initial);
}

std::unique_ptr<Stmt> Parser::ParseIf() {
  auto statement = NewStatement(Stmt::Op::If, At().pos);
  ++at_;
  statement->exprs.push_back(ParseExpression());
  Expect("then");
  if (!AtEnd()) {
    // One-line If: If c Then statement [Else statement]
    for (bool branch = true; branch; branch = Accept("else")) {
      statement->blocks.emplace_back();
      if (auto simple = ParseSimple()) {
        statement->blocks.back().push_back(std::move(simple));
      }
    }
    EndStatement();
    return statement;
  }
  EndStatement();
  statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
  for (;;) {
    if (Accept("elseif")) {
      statement->exprs.push_back(ParseExpression());
      Expect("then");
      EndStatement();
      statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
    } else if (Accept("else")) {
      if (IsWord("if")) {  // "Else If" written apart
        ++at_;
        statement->exprs.push_back(ParseExpression());
        Expect("then");
        EndStatement();
        statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
        continue;
      }
      EndStatement();
      statement->blocks.push_back(ParseBlock({"end if"}));
    } else {
      break;
    }
  }
  ExpectEnd("If", statement->pos);
  return statement;
}

void Parser::CloseLoop(Pos pos, const char* loop, const std::string& name) {
  if (!Accept("next")) {
    Fail(pos, std::string("this ") + loop + " has no Next");
  } else if (At().kind == Token::Kind::Name && !Same(At().text, name.c_str())) {
    Fail("Next " + At().text + " closes the " + loop + " of " + name);
  } else if (At().kind == Token::Kind::Name) {
    ++at_;
  }
}

std::unique_ptr<Stmt> Parser::StatementWithLoopWord(Stmt::Op op, Pos pos) {
  auto statement = NewStatement(op, pos);
  if (At().kind == Token::Kind::Name && !IsWord("else")) {
    statement->text = At().text;
    ++at_;
  }
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseSimple() {
  const Pos pos = At().pos;
  if (Accept("return")) {
    auto statement = NewStatement(Stmt::Op::Return, pos);
    if (!AtEnd() && !IsWord("else")) {
      statement->exprs.push_back(ParseExpression());
    }
    return statement;
  }
  if (Accept("exit")) {
    return StatementWithLoopWord(Stmt::Op::Exit, pos);
  }
  if (Accept("call")) {
    auto statement = NewStatement(Stmt::Op::Call, pos);
    statement->text = "call";
    statement->exprs.push_back(ParsePostfix());
    return statement;
  }
  if (Accept("continue")) {
    return StatementWithLoopWord(Stmt::Op::Continue, pos);
  }
  if (Accept("raise")) {
    auto statement = NewStatement(Stmt::Op::Raise, pos);
    statement->exprs.push_back(ParseExpression());
    return statement;
  }
  std::unique_ptr<Expr> target = ParsePostfix();
  if (failed_) {
    return nullptr;
  }
  if (AcceptSymbol("=")) {
    auto statement = NewStatement(Stmt::Op::Assign, pos);
    statement->exprs.push_back(std::move(target));
    statement->exprs.push_back(ParseExpression());
    return statement;
  }
  auto statement = NewStatement(Stmt::Op::Call, pos);
  if (!AtEnd() && !IsWord("else")) {
    auto call = std::make_unique<Expr>();
    call->op = Expr::Op::Call;
    call->pos = target->pos;
    call->args.push_back(std::move(target));
    ParseArguments(*call, nullptr);
    statement->exprs.push_back(std::move(call));
  } else {
    statement->exprs.push_back(std::move(target));
  }
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseFor(Pos pos) {
  const bool each = Accept("each");
  auto statement = NewStatement(each ? Stmt::Op::ForEach : Stmt::Op::For, pos);
  auto variable = std::make_unique<Expr>();
  variable->op = Expr::Op::Name;
  variable->text = ExpectName(&variable->pos);
  bool array = false;
  statement->typeName = ParseAsType(statement->typePos, array);
  if (!statement->typeName.empty()) {
    statement->names.push_back(variable->text);
    statement->namePositions.push_back(variable->pos);
  }
  const std::string name = variable->text;
  statement->exprs.push_back(std::move(variable));
  if (each) {
    Expect("in");
  } else {
    ExpectSymbol("=");
    statement->exprs.push_back(ParseExpression());
    statement->text = Accept("downto") ? "downto" : "to";
    if (statement->text == "to") {
      Expect("to");
    }
  }
  statement->exprs.push_back(ParseExpression());
  if (!each && Accept("step")) {
    statement->exprs.push_back(ParseExpression());
  }
  EndStatement();
  statement->blocks.push_back(ParseBlock({"next"}));
  CloseLoop(pos, each ? "For Each" : "For", name);
  EndStatement();
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseDo(Pos pos) {
  auto statement = NewStatement(Stmt::Op::Do, pos);
  if (IsWord("while") || IsWord("until")) {
    statement->untilLoop = IsWord("until");
    ++at_;
    statement->exprs.push_back(ParseExpression());
  }
  EndStatement();
  statement->blocks.push_back(ParseBlock({"loop"}));
  if (!Accept("loop")) {
    Fail(pos, "this Do has no Loop");
  } else if (statement->exprs.empty() && (IsWord("while") || IsWord("until"))) {
    statement->untilLoop = IsWord("until");
    ++at_;
    statement->testAtEnd = true;
    statement->exprs.push_back(ParseExpression());
  }
  EndStatement();
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseSelect(Pos pos) {
  auto statement = NewStatement(Stmt::Op::Select, pos);
  Expect("case");
  statement->exprs.push_back(ParseExpression());
  EndStatement();
  SkipEnds();
  while (IsWord("case") || IsWord("else")) {
    Stmt::CaseClause clause;
    // "Case Else" or "Else" alone.
    const bool isElse = Accept("else") || (++at_, Accept("else"));
    if (!isElse) {
      do {
        std::string comparison;
        if (Accept("is")) {
          comparison = At().text;
          if (At().kind != Token::Kind::Symbol ||
              std::string("= <> < <= > >=").find(comparison) == std::string::npos) {
            Fail("Case Is needs a comparison");
          }
          ++at_;
        }
        clause.comparisons.push_back(comparison);
        clause.values.push_back(ParseExpression());
        clause.upper.push_back(comparison.empty() && Accept("to") ? ParseExpression() : nullptr);
      } while (!failed_ && AcceptSymbol(","));
    }
    EndStatement();
    statement->blocks.push_back(ParseBlock({"case", "else", "end select"}));
    statement->cases.push_back(std::move(clause));
  }
  ExpectEnd("Select", pos);
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseTry(Pos pos) {
  auto statement = NewStatement(Stmt::Op::Try, pos);
  EndStatement();
  statement->blocks.push_back(ParseBlock({"catch", "finally", "end try"}));
  while (Accept("catch")) {
    statement->catches.push_back(ParseCatchClause());
    statement->blocks.push_back(ParseBlock({"catch", "finally", "end try"}));
  }
  if (Accept("finally")) {
    EndStatement();
    statement->hasFinally = true;
    statement->blocks.push_back(ParseBlock({"end try"}));
  }
  ExpectEnd("Try", pos);
  return statement;
}

Stmt::CatchClause Parser::ParseCatchClause() {
  Stmt::CatchClause clause;
  clause.pos = At().pos;
  if (!AtEnd()) {
    clause.name = ExpectName(&clause.pos);
    if (Accept("as")) {
      clause.typeName = ExpectName(&clause.typePos);
    }
  }
  EndStatement();
  return clause;
}

}  // namespace

// The host's exception classes, as classes of every snippet: what Raise takes and Catch names,
// and what the runner's own runtime errors are ("NilObjectException: ..." is one of these).
constexpr const char* kHostExceptions[] = {
    "NilObjectException",       "OutOfBoundsException",  "StackOverflowException",
    "OutOfMemoryException",     "TypeMismatchException", "UnsupportedOperationException",
    "InvalidArgumentException", "KeyNotFoundException",  "DivisionByZeroException",
    "FunctionNotFoundException"};

bool Parse(const std::string& text, Program& program, std::vector<Diagnostic>& errors) {
  const size_t before = errors.size();
  Parser parser(Tokenize(KeepTargetLines(text, errors), errors), errors);
  parser.ParseProgram(program);
  std::string classes =
      "Class RuntimeException\n  Dim Message As String\n  Dim ErrorNumber As Integer\nEnd Class\n";
  for (const char* name : kHostExceptions) {
    classes = classes + "Class " + name + "\n  Inherits RuntimeException\nEnd Class\n";
  }
  Program host;
  Parser hostParser(Tokenize(classes, errors), errors);
  hostParser.ParseProgram(host);
  for (auto& declared : host.classes) {
    declared->pos = {};  // line 0: the host's own
  }
  program.classes.insert(program.classes.begin(), std::make_move_iterator(host.classes.begin()),
                         std::make_move_iterator(host.classes.end()));
  SortByPosition(errors, before);
  return errors.size() == before;
}

}  // namespace hosttool::script
