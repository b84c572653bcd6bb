// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Text to tree: the statements and declarations of the dialect (Sub, Function, Class, Dim,
// If, For, While, Do, Select, ...), by recursive descent over the tokens (script_tokens.h),
// with the expressions of script_parse_expr.h.
#include <algorithm>
#include <cstring>

#include "script_conditional.h"
#include "script_parse_expr.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

// The words that close a block, an error where no block of theirs is open.
constexpr const char* kClosingWords[] = {"end",    "next", "wend",  "loop",   "else",
                                         "elseif", "case", "catch", "finally"};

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

class Parser final : public ExpressionParser {
 public:
  using ExpressionParser::ExpressionParser;

  void ParseProgram(Program& program) {
    program.main.name = "(main)";
    for (SkipEnds(); At().kind != Token::Kind::Eof; SkipEnds()) {
      const bool scoped = Is("private") || Is("public");
      if (Is("sub") || Is("function") || Is("declare") ||
          (scoped && (Is("sub", 1) || Is("function", 1) || Is("declare", 1)))) {
        program.functions.push_back(ParseFunction(nullptr, false));
      } else if (Is("interface") || Is("structure") || Is("enum")) {
        SkipUnsupportedBlock();
      } else if (Is("class") || Is("module")) {
        ParseClass(program);
      } else if (auto statement = ParseStatement()) {
        program.main.body.push_back(std::move(statement));
      }
    }
  }

 private:
  // A statement's first word, its kind and the reader of the rest. A one-line statement (also
  // the statement of a one-line If) is ended by the caller; the others end themselves.
  struct StatementWord {
    const char* word;
    Stmt::Op op;
    void (Parser::*read)(Stmt& statement);
    bool oneLine = false;
  };
  static const StatementWord kStatements[];

  // Statements up to one of the words that end the block (not consumed).
  Block ParseBlock(std::initializer_list<const char*> enders) {
    Block block;
    for (SkipEnds(); At().kind != Token::Kind::Eof; SkipEnds()) {
      for (const char* ender : enders) {
        if (Is(ender)) {
          return block;
        }
      }
      if (auto statement = ParseStatement()) {
        block.push_back(std::move(statement));
      }
    }
    return block;
  }

  // The words that close a block ("End If", "Wend"); at the end of the file the error is the
  // block's, at `opened`.
  void Close(Pos opened, const char* opener, const char* closer) {
    if (At().kind == Token::Kind::Eof) {
      Fail(opened, std::string("this ") + opener + " has no " + closer);
      failed_ = false;
    } else if (const char* space = std::strchr(closer, ' ')) {
      Expect("end");
      Expect(space + 1);
    } else {
      Expect(closer);
    }
  }

  // A Sub or Function with its body (of the snippet or a class), an event's implementation, or
  // Declare [Soft] Sub|Function NAME Lib "dll" [Alias "name"] [(parameters)] [As type].
  std::unique_ptr<FuncDecl> ParseFunction(const ClassDecl* owner, bool isEvent) {
    auto function = std::make_unique<FuncDecl>();
    function->owner = owner;
    function->isEvent = isEvent;
    function->pos = At().pos;
    bool declare = false;
    if (!isEvent) {
      function->scope = ParseScope();
      declare = Accept("declare");
      function->soft = declare && Accept("soft");
      function->isFunction = Accept("function");
      if (!function->isFunction) {
        Expect("sub");
      }
    }
    function->name = ExpectName(&function->pos);
    if (declare) {
      Expect("lib");
      function->library = ExpectText();
      function->entry = Accept("alias") ? ExpectText() : function->name;
    }
    ParseParameters(*function, declare);
    bool array = false;
    Pos typePos;
    std::string result = ParseAsType(&typePos, &array);
    if (isEvent) {
      function->isFunction = !result.empty();
    } else if (function->isFunction && result.empty()) {
      Fail("Function " + function->name + " needs \"As TYPE\" for its result");
    } else if (!function->isFunction && !result.empty()) {
      Fail(declare ? typePos : At().pos, "a Sub has no result; declare a Function");
    } else if (declare && !result.empty()) {
      const NativeType* type = FindNativeType(result);
      if (type == nullptr || type->result == nullptr || array) {
        Fail(typePos, "a Declare result of type " + result + " is not supported by this runner");
      } else {
        function->nativeResult = zrk_common::LowerCase(result);
        result = type->result;
      }
    }
    function->resultTypeName = result;
    EndStatement();
    if (declare) {
      return function;
    }
    const char* what = isEvent ? "Event" : function->isFunction ? "Function" : "Sub";
    const std::string end = std::string("End ") + what;
    function->body = ParseBlock({end.c_str(), "exception"});
    if (Is("exception")) {
      // The method's Exception block: the whole body guarded as by Try ... Catch.
      auto guarded = NewStatement(Stmt::Op::Try, At().pos);
      ++at_;
      guarded->catches.push_back(ParseCatchClause());
      guarded->blocks.push_back(std::move(function->body));
      guarded->blocks.push_back(ParseBlock({end.c_str()}));
      function->body.clear();
      function->body.push_back(std::move(guarded));
    }
    Close(function->pos, what, end.c_str());
    EndStatement();
    return function;
  }

  // "(" parameters ")", when written: a Declare's as the types it passes.
  void ParseParameters(FuncDecl& function, bool declare) {
    if (!Accept("(")) {
      return;
    }
    while (!failed_ && !Is(")")) {
      Accept("byval") || (!declare && Accept("byref"));
      if (Is("byref")) {
        Fail("ByRef parameters of a Declare are not supported by this runner");
      }
      Param param;
      param.name = ExpectName(&param.pos);
      bool array = false;
      Pos typePos;
      param.typeName = ParseAsType(&typePos, &array);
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
      if (!Accept(",")) {
        break;
      }
    }
    Expect(")");
  }

  // Interface, Structure, Enum: refused once, with everything up to its End.
  void SkipUnsupportedBlock() {
    const Token opened = At();
    Fail(opened.pos, opened.text + " is not supported by this runner");
    failed_ = false;
    for (bool lineStart = false; At().kind != Token::Kind::Eof; ++at_) {
      if (lineStart && Accept("end " + opened.text)) {
        EndStatement();
        return;
      }
      lineStart = At().kind == Token::Kind::End;
    }
  }

  std::string ExpectText() {
    if (At().kind != Token::Kind::String) {
      Fail("expected a quoted name, found " + Shown(At()));
      return "";
    }
    return tokens_[at_++].text;
  }

  // A Class or a Module: its properties, constants and methods (and a class's super and events).
  void ParseClass(Program& program) {
    auto declared = std::make_unique<ClassDecl>();
    declared->isModule = Is("module");
    const char* what = declared->isModule ? "Module" : "Class";
    declared->pos = At().pos;
    ++at_;
    declared->name = ExpectName(&declared->pos);
    EndStatement();
    const std::string end = std::string("End ") + what;
    for (SkipEnds(); At().kind != Token::Kind::Eof && !Is(end); SkipEnds()) {
      const size_t member = at_;
      const Scope scope = ParseScope();
      if (!declared->isModule && (Accept("inherits") || Accept("super"))) {
        declared->superName = ExpectName();
        EndStatement();
      } else if (Is("sub") || Is("function") || (!declared->isModule && Is("event"))) {
        at_ = member;
        const bool isEvent = Accept("event");
        if (isEvent) {
          Accept("function") || Accept("sub");
        }
        declared->methods.push_back(ParseFunction(declared.get(), isEvent));
      } else if (const bool constant = Accept("const");
                 constant || Accept("dim") || Accept("var") || Accept("property") ||
                 (At().kind == Token::Kind::Name && !Is("inherits") && !Is("event"))) {
        FieldDecl field;
        field.scope = scope;
        field.constant = constant;
        field.name = ExpectName(&field.pos);
        bool array = false;
        Pos typePos;
        field.isNew = !constant && Accept("as new");
        if (field.isNew) {
          field.typeName = ExpectName();
        } else if (!(field.typeName = ParseAsType(&typePos, &array)).empty() && array) {
          Fail(typePos, "an array property is not supported by this runner");
        } else if (field.typeName.empty() && !field.constant) {
          Fail(std::string("a property of a ") + (declared->isModule ? "module" : "class") +
               " needs \"As TYPE\"");
        }
        if (field.constant) {
          Expect("=");
        }
        if (field.constant || (!field.isNew && Accept("="))) {
          field.initial = ParseExpression();
        }
        declared->fields.push_back(std::move(field));
        EndStatement();
      } else {
        Fail("unexpected " + Shown(At()) + (declared->isModule ? " in a module" : " in a class"));
        EndStatement();
      }
    }
    Close(declared->pos, what, end.c_str());
    EndStatement();
    program.classes.push_back(std::move(declared));
  }

  // Global, Public, Protected or Private before a member (Public when none is written).
  Scope ParseScope() {
    if (Accept("global")) {
      return Scope::Global;
    }
    if (Accept("private")) {
      return Scope::Private;
    }
    Accept("public") || Accept("protected");
    return Scope::Public;
  }

  std::unique_ptr<Stmt> NewStatement(Stmt::Op op, Pos pos) {
    auto statement = std::make_unique<Stmt>();
    statement->op = op;
    statement->pos = pos;
    return statement;
  }

  // A statement, counted against kMaxBlockDepth while its blocks are parsed: past the limit an
  // error and the rest of the file given up.
  std::unique_ptr<Stmt> ParseStatement() {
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

  std::unique_ptr<Stmt> ParseStatementBody();

  // The one-line statement that starts with one of kStatements' one-line words, else an
  // assignment or a call with or without parentheses.
  std::unique_ptr<Stmt> ParseSimple();

  void ParseDim(Stmt& statement) {
    do {
      Pos namePos;
      statement.names.push_back(ExpectName(&namePos));
      statement.namePositions.push_back(namePos);
      if (Accept("(")) {
        statement.arrayDim = true;
        if (!Is(")")) {
          statement.exprs.push_back(nullptr);            // the initial value's place
          statement.exprs.push_back(ParseExpression());  // upper bound
        }
        Expect(")");
      }
    } while (Accept(","));
    if (!Accept("as")) {
      Fail("Dim needs \"As TYPE\"");
      return;
    }
    statement.isNew = Accept("new");
    std::unique_ptr<Expr> initial;
    if (statement.isNew) {
      initial = ParseNew();
      statement.typeName = initial->text;
      statement.typePos = initial->pos;
    } else {
      statement.typeName = ExpectName(&statement.typePos);
      if (Accept("=")) {
        initial = ParseExpression();
      }
    }
    if (initial) {
      statement.exprs.resize(std::max<size_t>(statement.exprs.size(), 1));
      statement.exprs[0] = std::move(initial);
    }
    EndStatement();
  }

  void ParseConst(Stmt& statement) {
    Pos namePos;
    statement.names.push_back(ExpectName(&namePos));
    statement.namePositions.push_back(namePos);
    statement.typeName = ParseAsType(&statement.typePos);
    Expect("=");
    statement.exprs.push_back(ParseExpression());
    EndStatement();
  }

  void ParseIf(Stmt& statement) {
    statement.exprs.push_back(ParseExpression());
    Expect("then");
    if (!AtEnd()) {
      // One-line If: If c Then statement [Else statement]
      for (bool branch = true; branch; branch = Accept("else")) {
        statement.blocks.emplace_back();
        if (auto simple = ParseSimple()) {
          statement.blocks.back().push_back(std::move(simple));
        }
      }
      EndStatement();
      return;
    }
    EndStatement();
    statement.blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
    while (Accept("elseif") || Accept("else if")) {  // "Else If" may be written apart
      statement.exprs.push_back(ParseExpression());
      Expect("then");
      EndStatement();
      statement.blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
    }
    if (Accept("else")) {
      EndStatement();
      statement.blocks.push_back(ParseBlock({"end if"}));
    }
    Close(statement.pos, "If", "End If");
    EndStatement();
  }

  void ParseFor(Stmt& statement) {
    const bool each = Accept("each");
    const char* what = each ? "For Each" : "For";
    if (each) {
      statement.op = Stmt::Op::ForEach;
    }
    auto variable = NameExpr();
    statement.typeName = ParseAsType(&statement.typePos);
    if (!statement.typeName.empty()) {
      statement.names.push_back(variable->text);
      statement.namePositions.push_back(variable->pos);
    }
    const std::string name = variable->text;
    statement.exprs.push_back(std::move(variable));
    if (each) {
      Expect("in");
    } else {
      Expect("=");
      statement.exprs.push_back(ParseExpression());
      statement.text = Accept("downto") ? "downto" : "to";
      if (statement.text == "to") {
        Expect("to");
      }
    }
    statement.exprs.push_back(ParseExpression());
    if (!each && Accept("step")) {
      statement.exprs.push_back(ParseExpression());
    }
    EndStatement();
    statement.blocks.push_back(ParseBlock({"next"}));
    Close(statement.pos, what, "Next");
    // Next may name the loop's variable.
    if (At().kind == Token::Kind::Name && !Same(At().text, name.c_str())) {
      Fail("Next " + At().text + " closes the " + what + " of " + name);
    } else if (At().kind == Token::Kind::Name) {
      ++at_;
    }
    EndStatement();
  }

  void ParseWhile(Stmt& statement) {
    statement.exprs.push_back(ParseExpression());
    EndStatement();
    statement.blocks.push_back(ParseBlock({"wend"}));
    Close(statement.pos, "While", "Wend");
    EndStatement();
  }

  void ParseDo(Stmt& statement) {
    // The loop's condition, at its top or after its Loop.
    const auto condition = [&] {
      statement.untilLoop = Is("until");
      ++at_;
      statement.exprs.push_back(ParseExpression());
    };
    if (Is("while") || Is("until")) {
      condition();
    }
    EndStatement();
    statement.blocks.push_back(ParseBlock({"loop"}));
    Close(statement.pos, "Do", "Loop");
    if (statement.exprs.empty() && (Is("while") || Is("until"))) {
      statement.testAtEnd = true;
      condition();
    }
    EndStatement();
  }

  void ParseSelect(Stmt& statement) {
    Expect("case");
    statement.exprs.push_back(ParseExpression());
    EndStatement();
    SkipEnds();
    while (Is("case") || Is("else")) {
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
        } while (!failed_ && Accept(","));
      }
      EndStatement();
      statement.blocks.push_back(ParseBlock({"case", "else", "end select"}));
      statement.cases.push_back(std::move(clause));
    }
    Close(statement.pos, "Select", "End Select");
    EndStatement();
  }

  void ParseTry(Stmt& statement) {
    EndStatement();
    statement.blocks.push_back(ParseBlock({"catch", "finally", "end try"}));
    while (Accept("catch")) {
      statement.catches.push_back(ParseCatchClause());
      statement.blocks.push_back(ParseBlock({"catch", "finally", "end try"}));
    }
    if (Accept("finally")) {
      EndStatement();
      statement.hasFinally = true;
      statement.blocks.push_back(ParseBlock({"end try"}));
    }
    Close(statement.pos, "Try", "End Try");
    EndStatement();
  }

  void ParseReDim(Stmt& statement) {
    statement.exprs.push_back(NameExpr());
    Expect("(");
    statement.exprs.push_back(ParseExpression());
    Expect(")");
    EndStatement();
  }

  void ParseHandler(Stmt& statement) {
    statement.exprs.push_back(ParsePostfix());
    Expect(",");
    statement.exprs.push_back(ParseExpression());
    EndStatement();
  }

  void ParseReturn(Stmt& statement) {
    if (!AtEnd() && !Is("else")) {
      statement.exprs.push_back(ParseExpression());
    }
  }

  void ParseCall(Stmt& statement) {
    statement.text = "call";
    statement.exprs.push_back(ParsePostfix());
  }

  void ParseRaise(Stmt& statement) { statement.exprs.push_back(ParseExpression()); }

  // Exit or Continue, with the loop's word (For, While, Do, ...) when one follows.
  void ParseLoopWord(Stmt& statement) {
    if (At().kind == Token::Kind::Name && !Is("else")) {
      statement.text = At().text;
      ++at_;
    }
  }

  // What follows Catch or a method's Exception: [name [As Type]].
  Stmt::CatchClause ParseCatchClause() {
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

  int blockDepth_ = 0;
};

const Parser::StatementWord Parser::kStatements[] = {
    {"dim", Stmt::Op::Dim, &Parser::ParseDim},
    {"var", Stmt::Op::Dim, &Parser::ParseDim},
    {"const", Stmt::Op::Const, &Parser::ParseConst},
    {"if", Stmt::Op::If, &Parser::ParseIf},
    {"for", Stmt::Op::For, &Parser::ParseFor},
    {"while", Stmt::Op::While, &Parser::ParseWhile},
    {"do", Stmt::Op::Do, &Parser::ParseDo},
    {"select", Stmt::Op::Select, &Parser::ParseSelect},
    {"try", Stmt::Op::Try, &Parser::ParseTry},
    {"redim", Stmt::Op::ReDim, &Parser::ParseReDim},
    {"addhandler", Stmt::Op::AddHandler, &Parser::ParseHandler},
    {"removehandler", Stmt::Op::RemoveHandler, &Parser::ParseHandler},
    {"return", Stmt::Op::Return, &Parser::ParseReturn, true},
    {"exit", Stmt::Op::Exit, &Parser::ParseLoopWord, true},
    {"continue", Stmt::Op::Continue, &Parser::ParseLoopWord, true},
    {"call", Stmt::Op::Call, &Parser::ParseCall, true},
    {"raise", Stmt::Op::Raise, &Parser::ParseRaise, true},
};

std::unique_ptr<Stmt> Parser::ParseStatementBody() {
  for (const StatementWord& row : kStatements) {
    if (!row.oneLine && Is(row.word)) {
      auto statement = NewStatement(row.op, At().pos);
      ++at_;
      (this->*row.read)(*statement);
      return statement;
    }
  }
  for (const char* word : kClosingWords) {
    if (Is(word)) {
      Fail(std::string("\"") + At().text + "\" without the statement it closes");
      EndStatement();
      return nullptr;
    }
  }
  auto statement = ParseSimple();
  EndStatement();
  return statement;
}

std::unique_ptr<Stmt> Parser::ParseSimple() {
  const Pos pos = At().pos;
  for (const StatementWord& row : kStatements) {
    if (row.oneLine && Accept(row.word)) {
      auto statement = NewStatement(row.op, pos);
      (this->*row.read)(*statement);
      return statement;
    }
  }
  std::unique_ptr<Expr> target = ParsePostfix();
  if (failed_) {
    return nullptr;
  }
  if (Accept("=")) {
    auto statement = NewStatement(Stmt::Op::Assign, pos);
    statement->exprs.push_back(std::move(target));
    statement->exprs.push_back(ParseExpression());
    return statement;
  }
  auto statement = NewStatement(Stmt::Op::Call, pos);
  if (!AtEnd() && !Is("else")) {
    auto call = Node(Expr::Op::Call, target->pos);
    call->args.push_back(std::move(target));
    ParseArguments(*call, false);
    statement->exprs.push_back(std::move(call));
  } else {
    statement->exprs.push_back(std::move(target));
  }
  return statement;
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
  std::string host =
      "Class RuntimeException\n  Dim Message As String\n  Dim ErrorNumber As Integer\nEnd Class\n";
  for (const char* name : kHostExceptions) {
    host = host + "Class " + name + "\n  Inherits RuntimeException\nEnd Class\n";
  }
  Parser(Tokenize(host, errors), errors).ParseProgram(program);
  for (auto& declared : program.classes) {
    declared->pos = {};  // line 0: the host's own
  }
  Parser(Tokenize(KeepTargetLines(text, errors), errors), errors).ParseProgram(program);
  SortByPosition(errors, before);
  return errors.size() == before;
}

}  // namespace hosttool::script
