// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// `hosttool run`: snippets of the host's BASIC dialect, parsed, checked against the declarations
// the loaded plugins registered (as the host's compiler checks them) and then run in the host
// stand-in. A snippet that does not pass the check does not run. The engine's parts, each in
// files of its own:
//   source and tokens    script_tokens
//   syntax tree, parser  this header (the tree), script_parse_expr (cursor, expressions),
//                        script_parse (statements, declarations)
//   checker              script_check_base (shared state, types, scopes), script_resolve
//                        (names, members, overloads), script_check_expr, script_check
//   values               script_values, script_operators
//   evaluator            script_expressions, script_eval (statements, the snippet's functions)
//   library              script_builtins (built-in functions), script_members (host objects)
//   bridge to plugins    script_bridge
//   command-line words   script_words (hosttool call's arguments, read as the types they go to)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/host.h"
#include "zrk_common/text.h"

namespace hosttool::script {

// Names of the dialect compare without case, as the host compares them.
inline bool Same(std::string_view a, std::string_view b) { return zrk_common::EqualsNoCase(a, b); }

struct Pos {
  int line = 0;
  int column = 0;
};

// How deep a snippet may nest, each well below what the tool's stack holds with either compiler:
// past a limit the parser refuses the snippet and the evaluator stops with the host's
// StackOverflowException, before the stack runs out. The checker and the evaluator recurse along
// the tree, whose height the parser bounds.
inline constexpr int kMaxExpressionDepth = 1000;  // height of an expression's tree, parentheses
inline constexpr int kMaxBlockDepth = 128;        // statements inside statements (If, For, ...)
inline constexpr int kMaxCallDepth = 2000;        // calls of the snippet's functions and events

// "FILE:LINE:COLUMN: message", the form every parse, check and run error takes.
struct Diagnostic {
  Pos pos;
  std::string message;
};

// Static types of the dialect. Class names case as declared; `Object` covers plugin classes and
// classes of the snippet, `Host` the runner's stand-ins of the host's own objects (window,
// controls, SpecialFolder, FolderItem, System, Encodings).
enum class Kind {
  Void,
  Integer,
  UInt64,
  Double,
  Boolean,
  String,
  MemoryBlock,
  Object,
  Nil,
  Array,
  Host,
  Encoding,
  ClassRef,   // a class name used as a value: its constants
  ModuleRef,  // a module: its methods, constants (and a snippet's module, its properties)
  Variant,    // holds a value of any other type (its value is that value: see Expr::unboxTo)
};

struct Type {
  Kind kind = Kind::Void;
  std::string name;               // Object, Host, ClassRef, ModuleRef
  std::shared_ptr<Type> element;  // Array
  static Type Of(Kind kind, std::string name = {}) { return Type{kind, std::move(name), nullptr}; }
};

inline bool IsNumber(Kind kind) {
  return kind == Kind::Integer || kind == Kind::UInt64 || kind == Kind::Double;
}

// "Integer", "String()", "class CPUIDZRK", ...: the one naming of types for every message.
std::string TypeName(const Type& type);
// "an Integer", "a String", "Nil", "class CPUIDZRK": a type or class name in a sentence.
std::string WithArticle(const std::string& word);
// The type of a plugin's declaration (a parameter, a result, a property).
Type FromStandin(const standin::Type& type);

struct FuncDecl;
struct ClassDecl;
struct BuiltinInfo;
struct MemberInfo;

// What a name or member resolved to; filled by the check, read by the evaluator.
enum class Bind {
  None,
  Local,           // slot in the frame
  Field,           // field of the snippet class instance (slot), on Self or an object
  PluginProperty,  // property row of a plugin class
  PluginMethod,    // method row of a plugin class
  PluginConstant,  // constant of a plugin class or module
  ModuleMethod,
  GlobalMethod,    // plugin global method
  ScriptFunction,  // Sub/Function of the snippet (top level or a class method)
  Builtin,         // row of the built-in functions
  HostMember,      // row of a runner stand-in's members (none: the stand-in itself, by name)
  BlockMember,     // row of MemoryBlock's members
  ArrayMember,     // Ubound, Append, ...
  TextMethod,      // s.Left(3): the row of the built-in, with the text as its first argument
  ArrayIndex,
  Self,
  Literal,  // True, False, EndOfLine, ... (value in the node)
  TypeRef,  // class or module name (ClassRef/ModuleRef)
};

struct Expr {
  enum class Op {
    Integer,
    Double,
    String,
    Boolean,
    Nil,
    Name,
    Member,
    Call,
    Unary,
    Binary,
    New,
    AddressOf,
    Word  // a word of hosttool call's command line (script_words.h), read as the type it goes to
  };
  Op op = Op::Name;
  Pos pos;
  std::string text;  // name, member, operator, string literal, class of New
  int height = 1;    // of the tree below, this node included (set by the parser)
  int64_t integer = 0;
  double number = 0;
  bool parens = false;                      // Call written with parentheses
  std::vector<std::unique_ptr<Expr>> args;  // Member: [object]; Call: [callee, arguments...]
  // Filled by the check.
  Type type;
  Bind bind = Bind::None;
  int slot = -1;
  // The row the name resolved to (one of them, by `bind`).
  const standin::PropertyInfo* property = nullptr;
  const standin::MethodInfo* method = nullptr;
  const standin::ConstantInfo* constant = nullptr;
  const standin::EventInfo* event = nullptr;
  const BuiltinInfo* builtin = nullptr;
  const MemberInfo* member = nullptr;
  const FuncDecl* function = nullptr;
  const ClassDecl* module = nullptr;  // a member of a module used from outside it
  std::string owner;                  // plugin class or module of `row`
  std::vector<Type> parameterTypes;   // what the arguments are converted to
  // A Variant used where a value of another type is wanted: the type its value is converted to
  // when it is evaluated (a TypeMismatchException when it holds nothing of that kind).
  Type unboxTo;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct Stmt {
  enum class Op {
    Dim,
    Const,
    Assign,
    Call,
    If,
    For,
    While,
    Do,
    Select,
    Return,
    Exit,
    AddHandler,
    RemoveHandler,
    Try,
    Raise,
    Continue,
    ForEach,
    ReDim
  };
  Op op = Op::Call;
  Pos pos;
  // Dim: names with their slots, the type written, New, the initial value (exprs[0]).
  std::vector<std::string> names;
  std::vector<Pos> namePositions;
  std::vector<int> slots;
  std::string typeName;
  bool arrayDim = false;  // Dim a() As T / Dim a(n) As T
  bool isNew = false;
  Pos typePos;
  std::vector<std::unique_ptr<Expr>> exprs;  // see each statement
  std::vector<Block> blocks;
  // If: exprs are the conditions, blocks the branches (one more block when there is an Else).
  // For: exprs = [variable, from, to, step?]; blocks[0]. While/Do: exprs[0] condition (Do:
  // `untilLoop`, `testAtEnd`). Select: exprs[0] subject, then per Case `caseValues`.
  // Exit: `text` is what it leaves (For, While, Do, Sub, Function).
  bool untilLoop = false;
  bool testAtEnd = false;
  std::string text;
  struct CaseClause {
    std::vector<std::unique_ptr<Expr>> values;  // empty: Case Else
    std::vector<std::string> comparisons;       // "" (equal), "<", "<=", ... (Case Is < 3)
    std::vector<std::unique_ptr<Expr>> upper;   // "a To b": upper bound, else null
  };
  std::vector<CaseClause> cases;
  // Try: blocks[0] the guarded block, then one block per Catch, then the Finally block when
  // `hasFinally`. Raise: exprs[0] the exception. Continue: `text` as for Exit. ForEach: exprs =
  // [variable, array], `names` when the loop declares it. ReDim: exprs = [array, upper bound].
  struct CatchClause {
    std::string name;  // "" when the Catch names no variable
    Pos pos;
    std::string typeName;  // "" catches every RuntimeException
    Pos typePos;
    int slot = -1;
    const ClassDecl* caught = nullptr;  // filled by the check
  };
  std::vector<CatchClause> catches;
  bool hasFinally = false;
  Type declared;  // Dim/Const: the checked type
};

// Who sees a member of a module: Global members are seen everywhere by their bare name, Public
// (and Protected) ones as Module.Member, Private ones only inside the module. A class's members
// are all seen as today, whatever is written.
enum class Scope { Public, Global, Private };

struct Param {
  std::string name;
  std::string typeName;
  Pos pos;
  int slot = -1;
  Type type;
};

struct FuncDecl {
  std::string name;
  Pos pos;
  bool isFunction = false;
  bool isEvent = false;  // an event implementation in a class
  Scope scope = Scope::Public;
  std::vector<Param> params;
  std::string resultTypeName;
  Type result;
  Block body;
  const ClassDecl* owner = nullptr;
  int slotCount = 0;
  // A Declare: a function of a DLL, called as the host calls it (stdcall). `library` is "" for
  // the snippet's own functions; `nativeTypes` are the parameters' types as declared (lower
  // case), `nativeResult` the result's ("" for a Sub).
  std::string library;
  std::string entry;
  bool soft = false;
  std::vector<std::string> nativeTypes;
  std::string nativeResult;
};

// A property of a class or a module, or a constant of one (`Const`: read-only, its type the
// value's when none is written).
struct FieldDecl {
  std::string name;
  std::string typeName;
  Pos pos;
  Type type;
  Scope scope = Scope::Public;
  bool constant = false;
  bool isNew = false;
  std::unique_ptr<Expr> initial;
};

// A class of the snippet, or a module: a module is the one instance of a class that the run
// makes before its first statement, whose properties keep their values to the end.
struct ClassDecl {
  std::string name;
  bool isModule = false;
  std::string superName;  // "" or a plugin class or a class of the snippet
  Pos pos;
  std::vector<FieldDecl> fields;
  std::vector<std::unique_ptr<FuncDecl>> methods;  // events too (isEvent)
  const ClassDecl* super = nullptr;                // a snippet class
  std::string pluginClass;  // the plugin class at the root of the chain, or ""
  int fieldBase = 0;        // slots of the super chain's fields come first
};

struct Program {
  std::string file;
  FuncDecl main;  // the top-level statements
  std::vector<std::unique_ptr<FuncDecl>> functions;
  std::vector<std::unique_ptr<ClassDecl>> classes;
};

// The diagnostics from `from` on in the order of their lines and columns.
void SortByPosition(std::vector<Diagnostic>& errors, size_t from);

// False with the diagnostics when the text is not a snippet of the dialect.
bool Parse(const std::string& text, Program& program, std::vector<Diagnostic>& errors);

// Resolves every name against the snippet and the plugins loaded into `host`. False with the
// errors found (all of them, in order).
bool Check(const standin::Host& host, Program& program, std::vector<Diagnostic>& errors);

// A plugin instance the snippet made with New: the class and the line, for a report of what is
// left alive at the end.
struct MadeInstance {
  const void* instance = nullptr;
  std::string className;
  Pos pos;
};

// What a run of a checked program led to.
struct RunResult {
  bool completed = false;
  Diagnostic error;  // a runtime error when not completed
  // Plugin instances whose events the snippet handles: the plugin may keep a reference on them
  // to raise an event later, so they may outlive the snippet's own references.
  std::vector<const void*> eventInstances;
  // Every instance made with New, in order (an address may come again once its object is gone).
  std::vector<MadeInstance> madeInstances;
};

struct RunHooks {
  // Output: Print, MsgBox, System.DebugLog and the stand-ins' lines, each with its line end.
  std::function<void(const std::string& text)> print;
  // Before each call into a plugin: what is being done and on which line (for a crash report).
  std::function<void(const std::string& activity)> context;
  // After each call of a plugin method, before the host's record is looked at: the row, the
  // instance (null for a module's or a global method), the arguments as the plugin got them and
  // what it gave (hosttool call prints them).
  std::function<void(const standin::MethodInfo& method, standin::HostObject instance,
                     const std::vector<standin::Arg>& args, const standin::Value& result)>
      called;
};

// Runs the checked program. Every value it made is released before it returns, so that what the
// host still counts afterwards belongs to the plugins.
RunResult Run(standin::Host& host, const Program& program, const RunHooks& hooks);

// The line a runtime error or a crash is reported at: the statement the evaluator is in.
Pos CurrentPosition();
// Where the evaluator also writes the line of each statement it starts (nullptr: nowhere), for a
// parent process that reads it when the run does not end in time.
void MirrorLineTo(volatile long* line);

}  // namespace hosttool::script
