// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Text to tree: a line-oriented lexer (comments // ' Rem, line continuation with " _", &h &o &b
// numbers, "" inside strings) and a recursive-descent parser for the statements and
// expressions of the dialect.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "script.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

// Turns the source text of a script into a Program tree and collects diagnostics on the way. The
// whole text is first cut into a token vector closed by an End and an Eof token; a cursor then
// walks that vector by recursive descent and fills the program's classes, functions and main body.
// Both stages append to one diagnostics vector and carry on after an error, the lexer further
// along the text and the parser at the next statement. Keywords arrive as plain Name tokens, so
// the parser tells them by their place and compares them ignoring case.
struct Token {
  enum class Kind { Name, Integer, Double, String, Symbol, End, Eof };
  Kind kind = Kind::Eof;
  // The source spelling of a name, number or symbol, or the content of a string without its
  // quotes. An End token holds ":" when a colon made it and is empty otherwise.
  std::string text;
  int64_t integer = 0;
  double number = 0;
  Pos pos;
};

bool Same(std::string_view a, std::string_view b) { return zrk_common::EqualsNoCase(a, b); }

class Lexer {
 public:
  // Both arguments are kept as references, so the text and the error vector must outlive the
  // lexer.
  Lexer(const std::string& text, std::vector<Diagnostic>& errors) : text_(text), errors_(errors) {}

  // Reads the text once from front to back, one token or skipped stretch per turn. The order of
  // the tests matters: comments come before the / symbol, the continuation mark before names that
  // begin with an underscore, and radix literals before the & operator.
  std::vector<Token> Tokens() {
    std::vector<Token> tokens;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // Columns are 1-based and count bytes from lineStart_. Code that steps over a newline must
      // therefore advance line_ and move lineStart_ together, or later diagnostics point to the
      // wrong place.
      const Pos pos{line_, static_cast<int>(at_ - lineStart_) + 1};
      if (c == '\n') {
        Push(tokens, Token::Kind::End, "", pos);
        ++at_;
        ++line_;
        lineStart_ = at_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        // With \r treated as a blank, CRLF line ends give the same tokens as plain LF.
        ++at_;
      } else if (c == '\'' || (c == '/' && Peek(1) == '/')) {
        SkipToLineEnd();
      } else if (c == '_' && OnlySpaceToLineEnd(at_ + 1) && at_ > lineStart_ &&
                 (text_[at_ - 1] == ' ' || text_[at_ - 1] == '\t')) {
        // " _" continues the statement on the next line.
        SkipToLineEnd();
        // The newline is consumed here so that the main loop does not turn it into an End token,
        // which would cut the statement in two. At the end of the text there is no newline to
        // consume.
        if (at_ < text_.size()) {
          ++at_;
          ++line_;
          lineStart_ = at_;
        }
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
          ++at_;
        }
        std::string word = text_.substr(start, at_ - start);
        // The test is made on the whole word, so a name such as "remove" is not taken for a
        // comment.
        if (Same(word, "rem")) {
          SkipToLineEnd();
          continue;
        }
        Push(tokens, Token::Kind::Name, word, pos);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        // A dot starts a number when a digit follows it: .5 is a Double, while the dot in a.b
        // stays a symbol for member access.
        Number(tokens, pos);
      } else if (c == '&' && std::string("hHoObB").find(Peek(1)) != std::string::npos &&
                 Peek(1) != '\0') {
        // The & of a concatenation stays a symbol when a blank follows it, as in a & b.
        Radix(tokens, pos);
      } else if (c == '"') {
        String(tokens, pos);
      } else {
        static const char* const kPairs[] = {"<>", "<=", ">="};
        std::string symbol(1, c);
        // A two-character operator replaces the single character found so far, so "<=" becomes one
        // token and not "<" followed by "=".
        for (const char* pair : kPairs) {
          if (c == pair[0] && Peek(1) == pair[1]) {
            symbol = pair;
          }
        }
        if (std::string("+-*/\\^=<>(),.&:").find(c) == std::string::npos) {
          errors_.push_back({pos, std::string("unexpected character '") + c + "'"});
          // One character is dropped and lexing goes on, so a single run can report several bad
          // characters.
          ++at_;
          continue;
        }
        at_ += symbol.size();
        // A colon becomes an End token just like a newline, which lets several statements share a
        // line without the parser knowing the difference.
        Push(tokens, symbol == ":" ? Token::Kind::End : Token::Kind::Symbol, symbol, pos);
      }
    }
    // The extra End closes a last line that has no newline. With the Eof after it the vector is
    // never empty, which the parser's At() relies on.
    Push(tokens, Token::Kind::End, "", {line_, static_cast<int>(at_ - lineStart_) + 1});
    Push(tokens, Token::Kind::Eof, "", {line_, static_cast<int>(at_ - lineStart_) + 1});
    return tokens;
  }

 private:
  // Yields '\0' past the end of the text, so callers can look ahead without a bounds check of
  // their own.
  char Peek(size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  // A comment counts as space here, so a continuation mark may be followed by a remark on the same
  // line.
  bool OnlySpaceToLineEnd(size_t from) const {
    for (size_t i = from; i < text_.size() && text_[i] != '\n'; ++i) {
      if (text_[i] == '\'' || (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '/')) {
        return true;
      }
      if (text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r') {
        return false;
      }
    }
    return true;
  }
  void SkipToLineEnd() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      ++at_;
    }
  }
  static void Push(std::vector<Token>& tokens, Token::Kind kind, std::string text, Pos pos) {
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    token.pos = pos;
    tokens.push_back(std::move(token));
  }
  // Takes digits and dots, then an optional exponent. A dot or an exponent makes the token a
  // Double: 12 is an Integer, while 12.0 and 12e3 are Doubles.
  void Number(std::vector<Token>& tokens, Pos pos) {
    const size_t start = at_;
    bool real = false;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) {
      real = real || text_[at_] == '.';
      ++at_;
    }
    // The e belongs to the number when a digit follows, directly or after a sign. In 1e-5 the step
    // of two passes "e-" and the loop takes the 5; in "2x" or "2e" the letter is left for the next
    // token.
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(Peek(1))) ||
         ((Peek(1) == '-' || Peek(1) == '+') &&
          std::isdigit(static_cast<unsigned char>(Peek(2)))))) {
      real = true;
      at_ += 2;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      }
    }
    Token token;
    token.pos = pos;
    token.text = text_.substr(start, at_ - start);
    if (real) {
      token.kind = Token::Kind::Double;
      token.number = std::strtod(token.text.c_str(), nullptr);
    } else {
      token.kind = Token::Kind::Integer;
      // strtoull reports overflow through errno but does not clear it on success, so a value left
      // by an earlier call would look like an error here.
      errno = 0;
      const unsigned long long value = std::strtoull(token.text.c_str(), nullptr, 10);
      if (errno != 0) {
        errors_.push_back({pos, "number " + token.text + " is too large"});
      }
      token.integer = static_cast<int64_t>(value);
    }
    tokens.push_back(std::move(token));
  }
  // Reads &h, &o and &b literals digit by digit: &o17 gives 1 * 8 + 7 = 15. The prefix letter may
  // be in either case.
  void Radix(std::vector<Token>& tokens, Pos pos) {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek(1))));
    const int base = prefix == 'h' ? 16 : prefix == 'o' ? 8 : 2;
    const size_t start = at_;
    at_ += 2;
    uint64_t value = 0;
    int digits = 0;
    while (at_ < text_.size()) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
      // The 99 is above every base, so a character that is no digit ends the loop by the same test
      // as a digit too large for the base. In &b12 the loop stops at the 2.
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                    : 99;
      if (digit >= base) {
        break;
      }
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
      ++digits;
      ++at_;
    }
    // A prefix without digits is an error, and so are more digits than the limit for the base.
    // Leading zeros count as digits: 16 hexadecimal or 64 binary digits fill 64 bits exactly.
    if (digits == 0 || digits > (base == 16 ? 16 : base == 8 ? 22 : 64)) {
      errors_.push_back({pos, "bad number " + text_.substr(start, at_ - start)});
    }
    Token token;
    token.kind = Token::Kind::Integer;
    token.pos = pos;
    token.text = text_.substr(start, at_ - start);
    // Up to 32 bits the literal is an Integer, as the host reads &hFFFFFFFF as -1.
    token.integer = value <= 0xFFFFFFFFu ? static_cast<int32_t>(static_cast<uint32_t>(value))
                                         : static_cast<int64_t>(value);
    // Here the text no longer holds the spelling. ParsePrimary copies it into the Integer node, so
    // the mark travels with the value into the tree: &hFFFFFFFF is -1 without the mark,
    // &h100000000 is 4294967296 with it.
    if (value > 0xFFFFFFFFu) {
      token.text = "u64";  // marks a UInt64 literal
    }
    tokens.push_back(std::move(token));
  }
  // Starts on the opening quote and collects the content up to the closing one. The source "a""b"
  // gives the five-character spelling's value a"b, with one quote inside.
  void String(std::vector<Token>& tokens, Pos pos) {
    ++at_;
    std::string value;
    for (;;) {
      // The newline is left unread, so the main loop still makes an End token from it and the
      // damage stays within this line. The text read so far is pushed as a string all the same.
      if (at_ >= text_.size() || text_[at_] == '\n') {
        errors_.push_back({pos, "string without its closing quote"});
        break;
      }
      if (text_[at_] == '"') {
        // This must be checked before the closing quote is accepted, since a doubled quote stands
        // for one quote character and the string goes on after it.
        if (Peek(1) == '"') {
          value.push_back('"');
          at_ += 2;
          continue;
        }
        ++at_;
        break;
      }
      value.push_back(text_[at_++]);
    }
    Token token;
    token.kind = Token::Kind::String;
    token.text = std::move(value);
    token.pos = pos;
    tokens.push_back(std::move(token));
  }

  const std::string& text_;
  std::vector<Diagnostic>& errors_;
  size_t at_ = 0;
  // Offset of the first character of the current line; columns are measured from it.
  size_t lineStart_ = 0;
  int line_ = 1;
};

// Thrown-free error handling: the first error in a statement skips to its line end.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::vector<Diagnostic>& errors)
      : tokens_(std::move(tokens)), errors_(errors) {}

  // Loose statements at the top level are gathered, in source order, as the body of a function
  // named "(main)". Functions and classes go to their own lists wherever they stand between those
  // statements.
  void ParseProgram(Program& program) {
    program.main.name = "(main)";
    for (;;) {
      SkipEnds();
      if (At().kind == Token::Kind::Eof) {
        break;
      }
      // Private and Public need a look at the next word, because they open a function here just
      // when Sub or Function follows.
      if (IsWord("sub") || IsWord("function") ||
          ((IsWord("private") || IsWord("public")) &&
           (IsWord("sub", 1) || IsWord("function", 1)))) {
        if (auto function = ParseFunction(nullptr, false)) {
          program.functions.push_back(std::move(function));
        }
      } else if (IsWord("class")) {
        ParseClass(program);
      } else if (auto statement = ParseStatement()) {
        program.main.body.push_back(std::move(statement));
      }
    }
  }

 private:
  // The index is clamped to the last token, which is Eof, so looking ahead near the end of the
  // input gives Eof and not an access outside the vector.
  const Token& At(size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  // The kind is checked as well as the text, so a string literal "end" is not mistaken for the
  // keyword.
  bool IsWord(const char* word, size_t ahead = 0) const {
    return At(ahead).kind == Token::Kind::Name && Same(At(ahead).text, word);
  }
  bool IsSymbol(const char* symbol) const {
    return At().kind == Token::Kind::Symbol && At().text == symbol;
  }
  bool AtEnd() const { return At().kind == Token::Kind::End || At().kind == Token::Kind::Eof; }
  void SkipEnds() {
    while (At().kind == Token::Kind::End) {
      ++at_;
    }
  }
  bool Accept(const char* word) {
    if (IsWord(word)) {
      ++at_;
      return true;
    }
    return false;
  }
  bool AcceptSymbol(const char* symbol) {
    if (IsSymbol(symbol)) {
      ++at_;
      return true;
    }
    return false;
  }
  void Fail(const std::string& message) { Fail(At().pos, message); }
  // Records the first error of a statement and mutes the ones that follow from it until failed_ is
  // cleared. It does not move the cursor; skipping the rest of the line is the task of
  // EndStatement().
  void Fail(Pos pos, const std::string& message) {
    if (!failed_) {
      errors_.push_back({pos, message});
    }
    failed_ = true;
  }
  std::string Shown(const Token& token) const {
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
  void Expect(const char* word) {
    if (!Accept(word)) {
      Fail(std::string("expected ") + word + ", found " + Shown(At()));
    }
  }
  void ExpectSymbol(const char* symbol) {
    if (!AcceptSymbol(symbol)) {
      Fail(std::string("expected \"") + symbol + "\", found " + Shown(At()));
    }
  }
  // Any word will do, keywords included, since the lexer does not set them apart. On failure
  // nothing is consumed, the result is empty and *pos keeps its old value.
  std::string ExpectName(Pos* pos = nullptr) {
    if (At().kind != Token::Kind::Name) {
      Fail("expected a name, found " + Shown(At()));
      return "";
    }
    if (pos != nullptr) {
      *pos = At().pos;
    }
    return tokens_[at_++].text;
  }
  // The statement is over: an error if anything but the line end follows; after an error the
  // rest of the line is skipped.
  void EndStatement() {
    if (!failed_ && !AtEnd()) {
      Fail("expected the end of the statement, found " + Shown(At()));
    }
    // After a success the cursor is already at the end, so this loop matters after an error. The
    // End token itself is left in place for SkipEnds().
    while (!AtEnd()) {
      ++at_;
    }
    // Clearing the flag lets the next statement report errors of its own.
    failed_ = false;
  }
  // "As T" or "As T()" (an array); the name of the type, "" when none is written.
  std::string ParseAsType(Pos& pos, bool& array) {
    array = false;
    if (!Accept("as")) {
      return "";
    }
    std::string name = ExpectName(&pos);
    // Both parentheses must be there before either is consumed; otherwise they stay for the caller
    // to deal with.
    if (IsSymbol("(") && At(1).kind == Token::Kind::Symbol && At(1).text == ")") {
      at_ += 2;
      array = true;
    }
    return name;
  }

  // Statements up to one of the words that end the block (not consumed).
  Block ParseBlock(std::initializer_list<const char*> enders) {
    Block block;
    for (;;) {
      SkipEnds();
      // The missing end word is not reported here. The caller knows which statement was opened and
      // where, and gives the message.
      if (At().kind == Token::Kind::Eof) {
        return block;
      }
      for (const char* ender : enders) {
        const std::string text(ender);
        const size_t space = text.find(' ');
        // An ender with a space, such as "end if", must match two tokens in a row. A lone "end",
        // or one that closes something else, is no match and goes to ParseStatement(), which
        // reports it.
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
  // Consumes the two closing words after a block. ParseBlock() stops at its ender or at Eof, so
  // Eof here means that the block was not closed.
  void ExpectEnd(const char* what, Pos opened) {
    if (At().kind == Token::Kind::Eof) {
      // The error points to the opening statement, because the end of the file would tell the
      // reader little.
      Fail(opened, std::string("this ") + what + " has no End " + what);
      // The flag is cleared at once so that the enclosing blocks, which also run into Eof, can
      // each report their own missing end.
      failed_ = false;
      return;
    }
    Expect("end");
    Expect(what);
    EndStatement();
  }

  // Parses the heading, the body and the closing line of a Sub, Function or Event. For an event
  // the caller has already consumed the introducing words, so the cursor stands on the name. The
  // owner is null for a function outside a class.
  std::unique_ptr<FuncDecl> ParseFunction(const ClassDecl* owner, bool isEvent) {
    auto function = std::make_unique<FuncDecl>();
    function->owner = owner;
    function->isEvent = isEvent;
    function->pos = At().pos;
    if (!isEvent) {
      Accept("private") || Accept("public") || Accept("protected");
      function->isFunction = IsWord("function");
      ++at_;  // Sub or Function
    }
    // On success this moves the position from the first word of the declaration to the name, which
    // is where the later messages about this function point.
    function->name = ExpectName(&function->pos);
    if (AcceptSymbol("(")) {
      // The !failed_ test ends the list at the first bad parameter; EndStatement() then skips what
      // is left of the heading.
      while (!failed_ && !IsSymbol(")")) {
        Accept("byval") || Accept("byref");
        Param param;
        param.name = ExpectName(&param.pos);
        bool array = false;
        Pos typePos;
        param.typeName = ParseAsType(typePos, array);
        if (param.typeName.empty()) {
          Fail("parameter " + param.name + " needs \"As TYPE\"");
        }
        function->params.push_back(std::move(param));
        if (!AcceptSymbol(",")) {
          break;
        }
      }
      ExpectSymbol(")");
    }
    bool array = false;
    Pos typePos;
    function->resultTypeName = ParseAsType(typePos, array);
    // An event does not depend on the word Function: a written result type alone makes it one.
    if (isEvent) {
      function->isFunction = !function->resultTypeName.empty();
    } else if (function->isFunction && function->resultTypeName.empty()) {
      Fail("Function " + function->name + " needs \"As TYPE\" for its result");
    } else if (!function->isFunction && !function->resultTypeName.empty()) {
      Fail("a Sub has no result; declare a Function");
    }
    EndStatement();
    const char* ender = isEvent ? "event" : function->isFunction ? "function" : "sub";
    // The string built here is a temporary that lives until the end of this full expression, so
    // the pointer handed to ParseBlock() stays valid for the whole call. Stored in a list variable
    // first, it would dangle.
    function->body = ParseBlock({(std::string("end ") + ender).c_str()});
    ExpectEnd(isEvent ? "Event" : function->isFunction ? "Function" : "Sub", function->pos);
    return function;
  }

  // Reads members until End Class. A bad member costs its own line, after which the loop goes on
  // with the next one; the class is added to the program even when some members had errors.
  void ParseClass(Program& program) {
    auto declared = std::make_unique<ClassDecl>();
    declared->pos = At().pos;
    ++at_;
    declared->name = ExpectName(&declared->pos);
    EndStatement();
    for (;;) {
      SkipEnds();
      if (At().kind == Token::Kind::Eof) {
        Fail(declared->pos, "this Class has no End Class");
        // No EndStatement() follows on this path, so the flag has to be cleared by hand.
        failed_ = false;
        break;
      }
      if (IsWord("end") && IsWord("class", 1)) {
        at_ += 2;
        EndStatement();
        break;
      }
      if (Accept("inherits") || Accept("super")) {
        declared->superName = ExpectName();
        EndStatement();
      } else if (IsWord("event") || IsWord("sub") || IsWord("function") || IsWord("private") ||
                 IsWord("public") || IsWord("protected")) {
        const bool isEvent = Accept("event");
        if (isEvent) {
          Accept("function") || Accept("sub");
        }
        // The method keeps a raw pointer to its class. Moving the unique_ptr into program.classes
        // later does not move the ClassDecl itself, so the pointer stays good as long as the
        // program keeps the class.
        if (auto method = ParseFunction(declared.get(), isEvent)) {
          declared->methods.push_back(std::move(method));
        }
      } else if (Accept("dim") || Accept("property") || At().kind == Token::Kind::Name) {
        FieldDecl field;
        // Dim and Property are optional before a field. The words that open a method are tested
        // earlier, because they are Name tokens too and would be read as field names here.
        field.name = ExpectName(&field.pos);
        if (!Accept("as")) {
          Fail("a property of a class needs \"As TYPE\"");
        } else {
          field.isNew = Accept("new");
          field.typeName = ExpectName();
          if (AcceptSymbol("=")) {
            field.initial = ParseExpression();
          }
        }
        declared->fields.push_back(std::move(field));
        EndStatement();
      } else {
        Fail("unexpected " + Shown(At()) + " in a class");
        EndStatement();
      }
    }
    program.classes.push_back(std::move(declared));
  }

  std::unique_ptr<Stmt> NewStatement(Stmt::Op op, Pos pos) {
    auto statement = std::make_unique<Stmt>();
    statement->op = op;
    statement->pos = pos;
    return statement;
  }

  // Picks the statement by its first word and falls back to an assignment or a call. A null result
  // means that there is nothing to add to the tree, and callers drop it; the error has been
  // recorded by then.
  std::unique_ptr<Stmt> ParseStatement() {
    // An error flag left over from before would mute the messages of this statement.
    failed_ = false;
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
      // ParseBlock() returns at Wend or at Eof, so a miss means the file ended. The message points
      // to the While.
      if (!Accept("wend")) {
        Fail(pos, "this While has no Wend");
      }
      EndStatement();
      return statement;
    } else if (Accept("do")) {
      return ParseDo(pos);
    } else if (Accept("select")) {
      return ParseSelect(pos);
    } else if (Accept("return")) {
      statement = NewStatement(Stmt::Op::Return, pos);
      // A bare Return leaves exprs empty, which tells it from one with a value.
      if (!AtEnd()) {
        statement->exprs.push_back(ParseExpression());
      }
      EndStatement();
    } else if (Accept("exit")) {
      statement = NewStatement(Stmt::Op::Exit, pos);
      if (At().kind == Token::Kind::Name) {
        // The word after Exit is kept as it was written, so its case is not normalised.
        statement->text = At().text;
        ++at_;
      }
      EndStatement();
    } else if (IsWord("addhandler") || IsWord("removehandler")) {
      statement =
          NewStatement(IsWord("addhandler") ? Stmt::Op::AddHandler : Stmt::Op::RemoveHandler, pos);
      ++at_;
      // The event is parsed as a postfix expression, which stops at the comma and takes no
      // operators.
      statement->exprs.push_back(ParsePostfix());
      ExpectSymbol(",");
      statement->exprs.push_back(ParseExpression());
      EndStatement();
    } else if (Accept("call")) {
      statement = NewStatement(Stmt::Op::Call, pos);
      // Marks a call written with the Call keyword; calls from ParseSimple() leave the text empty.
      statement->text = "call";
      statement->exprs.push_back(ParsePostfix());
      EndStatement();
    } else if (IsWord("end") || IsWord("next") || IsWord("wend") || IsWord("loop") ||
               IsWord("else") || IsWord("elseif") || IsWord("case")) {
      // Closing words are caught here because they are Name tokens and would otherwise pass for a
      // call. Skipping the line also guarantees progress, so ParseBlock() cannot loop on the same
      // word.
      Fail(std::string("\"") + At().text + "\" without the statement it closes");
      EndStatement();
      return nullptr;
    } else {
      statement = ParseSimple(pos);
      EndStatement();
    }
    return statement;
  }

  // Several names may share one type and one initial value. In exprs, slot 0 is the initial value
  // and slot 1 the upper bound: Dim x As Integer = 3 gives {3}, Dim a(10) As Integer gives {null,
  // 10}.
  std::unique_ptr<Stmt> ParseDim(Pos pos) {
    auto statement = NewStatement(Stmt::Op::Dim, pos);
    do {
      Pos namePos;
      statement->names.push_back(ExpectName(&namePos));
      statement->namePositions.push_back(namePos);
      if (AcceptSymbol("(")) {
        statement->arrayDim = true;
        if (!IsSymbol(")")) {
          // The null holds slot 0 open, so that the bound lands in slot 1 whether or not an
          // initial value follows.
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
      // "As New T(...)" is turned into the same New expression that "= New T(...)" would give, so
      // both forms reach the tree as an initial value.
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
  static void SetInitial(Stmt& statement, std::unique_ptr<Expr> initial) {
    // Without an array bound slot 0 does not exist yet and must be created before it is assigned.
    if (statement.exprs.empty()) {
      statement.exprs.push_back(nullptr);
    }
    statement.exprs[0] = std::move(initial);
  }

  // An assignment or a call, with or without parentheses.
  std::unique_ptr<Stmt> ParseSimple(Pos pos) {
    // The target is read as a postfix expression because a full expression would take the "=" as a
    // comparison. In a = b = c the first "=" assigns and the second one compares.
    std::unique_ptr<Expr> target = ParsePostfix();
    // Leaves before the rest of a broken line is read as arguments; ParseStatement() skips it.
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
    if (!AtEnd()) {
      // A call without parentheses: the rest of the line is its arguments.
      auto call = std::make_unique<Expr>();
      call->op = Expr::Op::Call;
      call->pos = target->pos;
      // The callee goes in as args[0] and the arguments follow, the same layout that
      // ParsePostfix() uses. The parens flag is not set here, which tells the two forms apart. Foo
      // -1 is a call with the argument -1, not a subtraction.
      call->args.push_back(std::move(target));
      ParseArguments(*call, nullptr);
      statement->exprs.push_back(std::move(call));
    } else {
      statement->exprs.push_back(std::move(target));
    }
    return statement;
  }

  // Appends a comma-separated list to call.args. With a closer the list may be empty and the
  // caller consumes the closer; a null closer means at least one argument is required.
  void ParseArguments(Expr& call, const char* closer) {
    if (closer != nullptr && IsSymbol(closer)) {
      return;
    }
    do {
      call.args.push_back(ParseExpression());
    } while (!failed_ && AcceptSymbol(","));
  }

  // In the tree, exprs[i] is the condition of blocks[i], and an Else adds one more block without a
  // condition. If, ElseIf and Else together give two conditions and three blocks.
  std::unique_ptr<Stmt> ParseIf() {
    auto statement = NewStatement(Stmt::Op::If, At().pos);
    ++at_;
    statement->exprs.push_back(ParseExpression());
    Expect("then");
    // Whatever follows Then on the same line decides the form. A comment there leaves no token, so
    // such an If is still read as a block.
    if (!AtEnd()) {
      // One-line If: If c Then statement [Else statement]
      Block then;
      then.push_back(ParseSimpleOrKeyword());
      statement->blocks.push_back(std::move(then));
      if (Accept("else")) {
        Block otherwise;
        otherwise.push_back(ParseSimpleOrKeyword());
        statement->blocks.push_back(std::move(otherwise));
      }
      EndStatement();
      return statement;
    }
    EndStatement();
    // Else also stops the block when it begins an "Else If", which is sorted out below.
    statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
    for (;;) {
      if (Accept("elseif")) {
        statement->exprs.push_back(ParseExpression());
        Expect("then");
        EndStatement();
        statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
      } else if (Accept("else")) {
        if (IsWord("if")) {  // "Else If" written apart
          // Stored exactly as ElseIf, so "Else If" does not open a nested If and needs no End If
          // of its own.
          ++at_;
          statement->exprs.push_back(ParseExpression());
          Expect("then");
          EndStatement();
          statement->blocks.push_back(ParseBlock({"elseif", "else", "end if"}));
          continue;
        }
        EndStatement();
        // After the plain Else only End If ends the block; a further Else or ElseIf inside it is
        // reported by ParseStatement().
        statement->blocks.push_back(ParseBlock({"end if"}));
      } else {
        break;
      }
    }
    ExpectEnd("If", statement->pos);
    return statement;
  }
  // The statement of a one-line If: a call, an assignment, Return or Exit.
  std::unique_ptr<Stmt> ParseSimpleOrKeyword() {
    const Pos pos = At().pos;
    if (Accept("return")) {
      auto statement = NewStatement(Stmt::Op::Return, pos);
      // Else ends the statement here just as the line end does. Without this test "If c Then
      // Return Else ..." would take Else as the value to return. Exit and calls without
      // parentheses need the same check.
      if (!AtEnd() && !IsWord("else")) {
        statement->exprs.push_back(ParseExpression());
      }
      return statement;
    }
    if (Accept("exit")) {
      auto statement = NewStatement(Stmt::Op::Exit, pos);
      if (At().kind == Token::Kind::Name && !IsWord("else")) {
        statement->text = At().text;
        ++at_;
      }
      return statement;
    }
    if (Accept("call")) {
      auto statement = NewStatement(Stmt::Op::Call, pos);
      statement->text = "call";
      statement->exprs.push_back(ParsePostfix());
      // EndStatement() is left to ParseIf(), since an Else part may still follow on this line.
      return statement;
    }
    std::unique_ptr<Expr> target = ParsePostfix();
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

  // In the tree exprs holds the variable, the start, the limit and, if written, the step. For i =
  // 0 To 9 Step 3 gives {i, 0, 9, 3}.
  std::unique_ptr<Stmt> ParseFor(Pos pos) {
    auto statement = NewStatement(Stmt::Op::For, pos);
    if (Accept("each")) {
      Fail(pos, "For Each is not supported by this runner; use For i = 0 To UBound(a)");
      EndStatement();
      return nullptr;
    }
    Pos namePos;
    const std::string name = ExpectName(&namePos);
    bool array = false;
    statement->typeName = ParseAsType(statement->typePos, array);
    // A name is recorded as declared by the loop just when "As TYPE" is written; otherwise the
    // loop refers to the variable through exprs[0] alone.
    if (!statement->typeName.empty()) {
      statement->names.push_back(name);
      statement->namePositions.push_back(namePos);
    }
    auto variable = std::make_unique<Expr>();
    variable->op = Expr::Op::Name;
    variable->pos = namePos;
    variable->text = name;
    statement->exprs.push_back(std::move(variable));
    ExpectSymbol("=");
    statement->exprs.push_back(ParseExpression());
    if (Accept("downto")) {
      // An empty text means counting with To.
      statement->text = "downto";
    } else {
      Expect("to");
    }
    statement->exprs.push_back(ParseExpression());
    if (Accept("step")) {
      statement->exprs.push_back(ParseExpression());
    }
    EndStatement();
    statement->blocks.push_back(ParseBlock({"next"}));
    if (!Accept("next")) {
      Fail(pos, "this For has no Next");
    } else if (At().kind == Token::Kind::Name && !Same(At().text, name.c_str())) {
      Fail("Next " + At().text + " closes the For of " + name);
    } else if (At().kind == Token::Kind::Name) {
      // The name after Next is optional. When present it must match the loop variable, ignoring
      // case, which catches crossed loops.
      ++at_;
    }
    EndStatement();
    return statement;
  }

  // The test may stand after Do or after Loop. With neither, exprs stays empty and the loop has no
  // condition of its own.
  std::unique_ptr<Stmt> ParseDo(Pos pos) {
    auto statement = NewStatement(Stmt::Op::Do, pos);
    if (IsWord("while") || IsWord("until")) {
      statement->untilLoop = IsWord("until");
      ++at_;
      statement->exprs.push_back(ParseExpression());
    }
    EndStatement();
    statement->blocks.push_back(ParseBlock({"loop"}));
    if (!Accept("loop")) {
      // ParseBlock() gave up at Eof, so the error is placed at the Do.
      Fail(pos, "this Do has no Loop");
    } else if (statement->exprs.empty() && (IsWord("while") || IsWord("until"))) {
      statement->untilLoop = IsWord("until");
      ++at_;
      // Reached just when the Do line had no test. A second test after Loop is not consumed, and
      // EndStatement() reports it.
      statement->testAtEnd = true;
      statement->exprs.push_back(ParseExpression());
    }
    EndStatement();
    return statement;
  }

  // cases[i] describes when blocks[i] runs, so both lists must grow together, once per Case.
  std::unique_ptr<Stmt> ParseSelect(Pos pos) {
    auto statement = NewStatement(Stmt::Op::Select, pos);
    Expect("case");
    statement->exprs.push_back(ParseExpression());
    EndStatement();
    // Allows blank and comment lines between the heading and the first Case.
    SkipEnds();
    while (Accept("case")) {
      Stmt::CaseClause clause;
      // Case Else leaves the clause with empty lists, and that is its mark in the tree.
      if (!Accept("else")) {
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
          // The three lists run in parallel, one entry per value. Case 1, 3 To 5, Is > 9 gives
          // comparisons {"", "", ">"}, values {1, 3, 9} and upper {null, 5, null}.
          clause.comparisons.push_back(comparison);
          clause.values.push_back(ParseExpression());
          clause.upper.push_back(comparison.empty() && Accept("to") ? ParseExpression() : nullptr);
        } while (!failed_ && AcceptSymbol(","));
      }
      EndStatement();
      statement->blocks.push_back(ParseBlock({"case", "end select"}));
      statement->cases.push_back(std::move(clause));
    }
    ExpectEnd("Select", pos);
    return statement;
  }

  // --- Expressions, lowest precedence first ---------------------------------------------------

  std::unique_ptr<Expr> Binary(std::string op, Pos pos, std::unique_ptr<Expr> left,
                               std::unique_ptr<Expr> right) {
    auto node = std::make_unique<Expr>();
    node->op = Expr::Op::Binary;
    node->pos = pos;
    node->text = std::move(op);
    // The operands keep their source order, args[0] left and args[1] right.
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    return node;
  }

  // One left-associative level of binary operators (words or symbols, in their lower-case
  // spelling); `operand` parses what they join, the next tighter level.
  std::unique_ptr<Expr> ParseLevel(std::initializer_list<const char*> operators,
                                   std::unique_ptr<Expr> (Parser::*operand)()) {
    auto left = (this->*operand)();
    for (;;) {
      // Operators that start with a letter are matched as words, ignoring case; the others must
      // equal a symbol token exactly.
      const char* const* found =
          std::find_if(operators.begin(), operators.end(), [&](const char* op) {
            return std::isalpha(static_cast<unsigned char>(op[0])) ? IsWord(op) : IsSymbol(op);
          });
      if (found == operators.end()) {
        return left;
      }
      const Pos pos = At().pos;
      ++at_;
      // The result becomes the new left operand, which makes the level left-associative: 8 - 3 - 2
      // is built as (8 - 3) - 2.
      left = Binary(*found, pos, std::move(left), (this->*operand)());
    }
  }

  // Or and Xor bind loosest. Through the levels below, a Or b And Not c = d + 1 groups as a Or (b
  // And (Not (c = (d + 1)))).
  std::unique_ptr<Expr> ParseExpression() { return ParseLevel({"or", "xor"}, &Parser::ParseAnd); }
  std::unique_ptr<Expr> ParseAnd() { return ParseLevel({"and"}, &Parser::ParseNot); }
  std::unique_ptr<Expr> ParseNot() {
    if (IsWord("not")) {
      auto node = std::make_unique<Expr>();
      node->op = Expr::Op::Unary;
      node->pos = At().pos;
      node->text = "not";
      ++at_;
      // The recursion accepts repeated Not, and going on to the comparison level makes Not a = b
      // mean Not (a = b).
      node->args.push_back(ParseNot());
      return node;
    }
    return ParseComparison();
  }
  // Written out rather than done with ParseLevel() because the right side of IsA is a type name
  // and not an expression. Chains group from the left, so a < b < c compares the result of a < b
  // with c.
  std::unique_ptr<Expr> ParseComparison() {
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
  std::unique_ptr<Expr> ParseAdditive() { return ParseLevel({"+", "-", "&"}, &Parser::ParseMod); }
  // Mod binds looser than integer division, and that looser than * and /. So 10 + 7 Mod 4 * 2
  // groups as 10 + (7 Mod (4 * 2)), which is 17.
  std::unique_ptr<Expr> ParseMod() { return ParseLevel({"mod"}, &Parser::ParseIntegerDivision); }
  std::unique_ptr<Expr> ParseIntegerDivision() {
    return ParseLevel({"\\"}, &Parser::ParseMultiplicative);
  }
  std::unique_ptr<Expr> ParseMultiplicative() {
    return ParseLevel({"*", "/"}, &Parser::ParseUnary);
  }
  // A sign is applied to the power that follows it, so -2 ^ 2 is -(2 ^ 2) = -4.
  std::unique_ptr<Expr> ParseUnary() {
    if (IsSymbol("-") || IsSymbol("+")) {
      auto node = std::make_unique<Expr>();
      node->op = Expr::Op::Unary;
      node->pos = At().pos;
      node->text = At().text;
      ++at_;
      node->args.push_back(ParseUnary());
      return node;
    }
    return ParsePower();
  }
  std::unique_ptr<Expr> ParsePower() {
    auto left = ParsePostfix();
    while (IsSymbol("^")) {
      const Pos pos = At().pos;
      ++at_;
      // The right operand is read one level up, at the signs, so that 2 ^ -1 needs no parentheses.
      left = Binary("^", pos, std::move(left), ParseUnary());
    }
    return left;
  }

  // Wraps the primary value once for each member access or call, from left to right. For a.b(1)
  // the Member node for b holds a, and the Call node holds that Member as args[0] with 1 after it.
  std::unique_ptr<Expr> ParsePostfix() {
    auto node = ParsePrimary();
    for (;;) {
      if (IsSymbol(".")) {
        ++at_;
        auto member = std::make_unique<Expr>();
        member->op = Expr::Op::Member;
        member->pos = At().pos;
        member->text = ExpectName();
        member->args.push_back(std::move(node));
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

  // Reads one operand. The result is non-null even after an error, so callers can use node->pos
  // and build their trees without checks.
  std::unique_ptr<Expr> ParsePrimary() {
    auto node = std::make_unique<Expr>();
    // The reference stays valid after the cursor moves, because the token vector is not changed
    // once the parser is built.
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
          // The position moves from New to the class name, so a message about the type points at
          // the name.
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
          // The inner expression is returned as it is; the tree's shape carries the grouping, and
          // no node records the parentheses.
          node = ParseExpression();
          ExpectSymbol(")");
          return node;
        }
        break;
      default:
        break;
    }
    Fail("expected a value, found " + Shown(token));
    // Nil stands in for the missing operand. The bad token is not consumed; EndStatement() skips
    // it.
    node->op = Expr::Op::Nil;
    return node;
  }

  std::vector<Token> tokens_;
  std::vector<Diagnostic>& errors_;
  size_t at_ = 0;
  // True from the first error of a statement until it ends; Fail() stays silent and the list loops
  // stop while it is set.
  bool failed_ = false;
};

}  // namespace

// Returns true when this call added no diagnostics. The program is filled in with whatever could
// be parsed even when the result is false.
bool Parse(const std::string& text, Program& program, std::vector<Diagnostic>& errors) {
  // Diagnostics the caller already had are neither counted nor reordered.
  const size_t before = errors.size();
  Lexer lexer(text, errors);
  // The whole text is lexed before parsing starts, so the lexer's errors all stand ahead of the
  // parser's in the vector.
  Parser parser(lexer.Tokens(), errors);
  parser.ParseProgram(program);
  // Merges both groups into source order. The stable sort keeps a lexer error ahead of a parser
  // error at the same position.
  std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     return a.pos.line != b.pos.line ? a.pos.line < b.pos.line
                                                     : a.pos.column < b.pos.column;
                   });
  return errors.size() == before;
}

}  // namespace hosttool::script
