// The checked tree run against the host stand-in. Values follow the host: Integer is 32 bits and
// wraps, UInt64 64 bits, strings are bytes with an encoding tag (the empty string goes to a
// plugin as nil), objects are counted references (a plugin instance lives while a variable, a
// field or an array holds it). A runtime error (Nil object, index out of bounds, division by
// zero, a fault the host records during a plugin call) stops the run at its statement.
#include <shlobj.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "script.h"
#include "script_builtins.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using standin::Arg;
using standin::EncodingUTF8;

Pos g_position;

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}
bool Same(std::string_view a, std::string_view b) { return zrk_common::EqualsNoCase(a, b); }

struct Box;

struct Val {
  Kind kind = Kind::Void;
  int32_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  std::string s;
  uint32_t encoding = EncodingUTF8;
  std::shared_ptr<Box> box;  // Object, MemoryBlock, Host, Array; null is Nil

  static Val Int(int32_t value) {
    Val v;
    v.kind = Kind::Integer;
    v.i = value;
    return v;
  }
  static Val U64(uint64_t value) {
    Val v;
    v.kind = Kind::UInt64;
    v.u = value;
    return v;
  }
  static Val Dbl(double value) {
    Val v;
    v.kind = Kind::Double;
    v.d = value;
    return v;
  }
  static Val Bool(bool value) {
    Val v;
    v.kind = Kind::Boolean;
    v.b = value;
    return v;
  }
  static Val Str(std::string text, uint32_t encoding = EncodingUTF8) {
    Val v;
    v.kind = Kind::String;
    v.s = std::move(text);
    v.encoding = encoding;
    return v;
  }
  static Val Ref(Kind kind, std::shared_ptr<Box> box) {
    Val v;
    v.kind = kind;
    v.box = std::move(box);
    return v;
  }
};

// Instances of classes of the snippet that wrap a plugin instance, by the plugin's handle: the
// plugin raises events with the handle alone.
std::map<void*, Box*>& ScriptInstances() {
  static std::map<void*, Box*> instances;
  return instances;
}

struct Box {
  standin::Object object;  // the plugin instance, if any
  standin::MemoryBlock block;
  const ClassDecl* scriptClass = nullptr;
  std::vector<Val> fields;
  std::map<std::string, const FuncDecl*> handlers;  // AddHandler, by lower-case event name
  std::string path;                                 // FolderItem
  std::string hostType;                             // stand-ins
  std::vector<Val> items;                           // Array
  Type element;
  std::weak_ptr<Box> self;
  ~Box() {
    if (scriptClass != nullptr && object) {
      ScriptInstances().erase(object.Get());
    }
    fields.clear();
    items.clear();
  }
};

double AsDouble(const Val& v) {
  return v.kind == Kind::Integer ? v.i : v.kind == Kind::UInt64 ? static_cast<double>(v.u) : v.d;
}
int32_t AsInt(const Val& v) {
  if (v.kind == Kind::Integer) {
    return v.i;
  }
  if (v.kind == Kind::UInt64) {
    return static_cast<int32_t>(static_cast<uint32_t>(v.u));
  }
  if (v.kind == Kind::Boolean) {
    return v.b ? 1 : 0;
  }
  const double d = v.d;
  return std::isfinite(d) ? static_cast<int32_t>(static_cast<int64_t>(d)) : 0;
}
uint64_t AsU64(const Val& v) {
  if (v.kind == Kind::Integer) {
    return static_cast<uint64_t>(static_cast<int64_t>(v.i));
  }
  if (v.kind == Kind::UInt64) {
    return v.u;
  }
  return v.d >= 0 && v.d < 18446744073709551616.0 ? static_cast<uint64_t>(v.d) : 0;
}

Val Convert(const Val& v, const Type& to) {
  switch (to.kind) {
    case Kind::Integer:
      return Val::Int(AsInt(v));
    case Kind::UInt64:
      return Val::U64(AsU64(v));
    case Kind::Double:
      return Val::Dbl(AsDouble(v));
    default: {
      Val copy = v;
      if (v.kind == Kind::Nil) {
        copy.kind = to.kind;
      }
      return copy;
    }
  }
}

// Windows code page of an encoding tag; 0 for UTF-16 and for tags without one.
UINT CodePage(uint32_t encoding) {
  switch (encoding) {
    case standin::EncodingUTF8:
      return CP_UTF8;
    case standin::EncodingWindowsLatin1:
      return 1252;
    case standin::EncodingMacRoman:
      return 10000;
    case standin::EncodingASCII:
      return 20127;
    default:
      return 0;
  }
}

std::wstring ToWide(const std::string& bytes, uint32_t encoding) {
  if (encoding == standin::EncodingUTF16) {
    std::wstring wide(bytes.size() / 2, L'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
  }
  const UINT page = CodePage(encoding);
  if (page == 0 || bytes.empty()) {
    return std::wstring(bytes.begin(), bytes.end());
  }
  const int length =
      MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}
std::string FromWide(const std::wstring& wide, uint32_t encoding) {
  if (encoding == standin::EncodingUTF16) {
    std::string bytes(wide.size() * 2, '\0');
    std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
  }
  const UINT page = CodePage(encoding);
  if (page == 0 || wide.empty()) {
    std::string bytes;
    for (wchar_t c : wide) {
      bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }
  const int length = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(length > 0 ? length : 0, '\0');
  WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}
bool Textual(uint32_t encoding) {
  return CodePage(encoding) != 0 || encoding == standin::EncodingUTF16;
}
Val ConvertText(const Val& text, uint32_t encoding) {
  if (text.encoding == encoding || !Textual(text.encoding) || !Textual(encoding)) {
    return Val::Str(text.s, encoding);
  }
  return Val::Str(FromWide(ToWide(text.s, text.encoding), encoding), encoding);
}
std::string DisplayText(const Val& text) {
  return Textual(text.encoding) ? ConvertText(text, EncodingUTF8).s : text.s;
}

// Byte offsets of the characters: UTF-8 text counts code points, other text bytes.
std::vector<size_t> Characters(const Val& text) {
  std::vector<size_t> starts;
  const bool utf8 = text.encoding == EncodingUTF8;
  for (size_t i = 0; i < text.s.size(); ++i) {
    if (!utf8 || (static_cast<unsigned char>(text.s[i]) & 0xC0) != 0x80) {
      starts.push_back(i);
    }
  }
  return starts;
}
// Characters [first, first + count) (0-based), clipped.
Val SubText(const Val& text, int64_t first, int64_t count, bool bytes) {
  const std::vector<size_t> starts = bytes ? std::vector<size_t>() : Characters(text);
  const int64_t total =
      bytes ? static_cast<int64_t>(text.s.size()) : static_cast<int64_t>(starts.size());
  first = std::max<int64_t>(0, first);
  if (first >= total || count <= 0) {
    return Val::Str("", text.encoding);
  }
  const int64_t last = std::min(total, first + count);
  const auto offset = [&](int64_t index) -> size_t {
    if (bytes) {
      return static_cast<size_t>(index);
    }
    return index >= total ? text.s.size() : starts[static_cast<size_t>(index)];
  };
  return Val::Str(text.s.substr(offset(first), offset(last) - offset(first)), text.encoding);
}

std::string Utf8Of(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}
int32_t FirstCode(const Val& text) {
  if (text.s.empty()) {
    return 0;
  }
  if (text.encoding != EncodingUTF8) {
    const std::wstring wide = ToWide(text.s.substr(0, 1), text.encoding);
    return wide.empty() ? static_cast<unsigned char>(text.s[0]) : wide[0];
  }
  const auto byte = [&](size_t i) {
    return i < text.s.size() ? static_cast<unsigned char>(text.s[i]) & 0x3F : 0;
  };
  const unsigned char lead = static_cast<unsigned char>(text.s[0]);
  if (lead < 0x80) {
    return lead;
  }
  if (lead < 0xE0) {
    return ((lead & 0x1F) << 6) | byte(1);
  }
  if (lead < 0xF0) {
    return ((lead & 0x0F) << 12) | (byte(1) << 6) | byte(2);
  }
  return ((lead & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
}

// The host's number formats: integers in full, a Double with up to 7 significant digits.
std::string NumberText(const Val& v) {
  if (v.kind == Kind::Integer) {
    return std::to_string(v.i);
  }
  if (v.kind == Kind::UInt64) {
    return std::to_string(v.u);
  }
  if (v.kind == Kind::Boolean) {
    return v.b ? "True" : "False";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.7g", v.d);
  return text;
}
std::string HexText(const Val& v) {
  char text[32];
  if (v.kind == Kind::UInt64) {
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v.u));
  } else {
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(AsInt(v)));
  }
  return text;
}
std::string OctText(const Val& v) {
  char text[32];
  std::snprintf(text, sizeof text, "%llo",
                static_cast<unsigned long long>(
                    v.kind == Kind::UInt64 ? v.u : static_cast<uint32_t>(AsInt(v))));
  return text;
}
double ValOf(const std::string& text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) {
    return 0;
  }
  if (text.size() > at + 2 && text[at] == '&' && (text[at + 1] == 'h' || text[at + 1] == 'H')) {
    return static_cast<double>(
        static_cast<int32_t>(std::strtoul(text.c_str() + at + 2, nullptr, 16)));
  }
  return std::strtod(text.c_str() + at, nullptr);
}

uint32_t EncodingCode(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower == "utf16") {
    return standin::EncodingUTF16;
  }
  if (lower == "ascii") {
    return standin::EncodingASCII;
  }
  if (lower == "windowslatin1" || lower == "windowsansi") {
    return standin::EncodingWindowsLatin1;
  }
  if (lower == "macroman") {
    return standin::EncodingMacRoman;
  }
  return EncodingUTF8;
}

int CompareText(const Val& a, const Val& b) {
  // The host compares text without case.
  const std::string x = Lower(DisplayText(a));
  const std::string y = Lower(DisplayText(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

enum class Flow { Normal, Return, ExitFor, ExitWhile, ExitDo, Error };

struct Frame {
  std::vector<Val> slots;
  Val self;
  Val result;
  const FuncDecl* function = nullptr;
};

class Evaluator;
Evaluator* g_evaluator = nullptr;

// GetEventInstance hands out one handler per class and event; the handler finds the snippet's
// instance by the plugin's handle. A few trampolines, one per (class, event) pair in use.
constexpr int kTrampolines = 8;
struct TrampolineSlot {
  std::string pluginClass;
  std::string event;
};
TrampolineSlot g_slots[kTrampolines];
int32_t RaiseEvent(int slot, void* instance);
template <int N>
int32_t __cdecl Trampoline(void* instance) {
  return RaiseEvent(N, instance);
}
constexpr standin::EventHandler kTrampolineTable[kTrampolines] = {
    Trampoline<0>, Trampoline<1>, Trampoline<2>, Trampoline<3>,
    Trampoline<4>, Trampoline<5>, Trampoline<6>, Trampoline<7>};

class Evaluator {
 public:
  Evaluator(standin::Host& host, const Program& program, const RunHooks& hooks)
      : host_(host), program_(program), hooks_(hooks) {}
  ~Evaluator() {
    if (window_ != nullptr) {
      DestroyWindow(window_);
    }
  }

  RunResult RunMain() {
    for (const auto& declared : program_.classes) {
      for (const auto& method : declared->methods) {
        if (method->isEvent && !declared->pluginClass.empty()) {
          InstallHandler(declared->pluginClass, method->name);
        }
      }
    }
    Frame frame;
    frame.function = &program_.main;
    frame.slots.resize(static_cast<size_t>(program_.main.slotCount));
    frame.self = WindowValue();
    frames_.push_back(&frame);
    const Flow flow = RunBlock(program_.main.body);
    frames_.pop_back();
    RunResult result;
    result.eventInstances = eventInstances_;
    result.completed = flow != Flow::Error;
    result.error = error_;
    if (result.completed) {
      // Let go of every value while the stand-in still counts them: what is left after this
      // is the plugins' leak.
      frame.slots.clear();
      frame.self = Val{};
      if (failed_) {
        result.completed = false;
        result.error = error_;
      }
    }
    return result;
  }

  int32_t Raise(int slot, void* instance) {
    auto found = ScriptInstances().find(instance);
    if (found == ScriptInstances().end() || failed_) {
      return 0;
    }
    Box* box = found->second;
    const std::string event = Lower(g_slots[slot].event);
    const std::shared_ptr<Box> keep = box->self.lock();
    Val self = Val::Ref(Kind::Object, keep);
    if (auto handler = box->handlers.find(event); handler != box->handlers.end()) {
      const Val result = CallFunction(*handler->second, {self}, Val{});
      return ResultWord(result);
    }
    for (const ClassDecl* c = box->scriptClass; c != nullptr; c = c->super) {
      for (const auto& method : c->methods) {
        if (method->isEvent && Lower(method->name) == event) {
          const Val result = CallFunction(*method, {}, self);
          return ResultWord(result);
        }
      }
    }
    return 0;
  }

 private:
  static int32_t ResultWord(const Val& v) {
    return v.kind == Kind::Boolean ? (v.b ? 1 : 0) : AsInt(v);
  }

  void InstallHandler(const std::string& pluginClass, const std::string& event) {
    for (int i = 0; i < kTrampolines; ++i) {
      if (Same(g_slots[i].pluginClass, pluginClass) && Same(g_slots[i].event, event)) {
        return;
      }
    }
    for (int i = 0; i < kTrampolines; ++i) {
      if (g_slots[i].pluginClass.empty()) {
        g_slots[i] = {pluginClass, event};
        host_.SetEventHandler(pluginClass, event, kTrampolineTable[i]);
        return;
      }
    }
  }

  // --- Errors ----------------------------------------------------------------------------------

  Flow Fail(Pos pos, std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = {pos, std::move(message)};
    }
    return Flow::Error;
  }
  Val FailValue(Pos pos, std::string message) {
    Fail(pos, std::move(message));
    return Val{};
  }

  // Before a call into a plugin: the crash report names the line. After it: what the host
  // recorded (a double release, a stray write) stops the run at the line.
  void EnterPlugin(Pos pos, const std::string& what) {
    g_position = pos;
    if (hooks_.context) {
      hooks_.context("in " + what + " on line " + std::to_string(pos.line));
    }
  }
  bool LeavePlugin(Pos pos, const std::string& what) {
    if (hooks_.context) {
      hooks_.context("running the snippet");
    }
    host_.CheckGuards();
    const std::vector<std::string> violations = host_.Violations();
    if (violations.size() > violationsSeen_) {
      std::string text = violations[violationsSeen_];
      violationsSeen_ = violations.size();
      Fail(pos, "fault in " + what + ": host: " + text);
      return false;
    }
    return true;
  }

  // --- Statements ------------------------------------------------------------------------------

  Frame& Top() { return *frames_.back(); }

  Flow RunBlock(const Block& block) {
    for (const auto& statement : block) {
      const Flow flow = RunStatement(*statement);
      if (flow != Flow::Normal) {
        return flow;
      }
      if (failed_) {
        return Flow::Error;
      }
    }
    return Flow::Normal;
  }

  Val DefaultValue(const Type& type) {
    switch (type.kind) {
      case Kind::Integer:
        return Val::Int(0);
      case Kind::UInt64:
        return Val::U64(0);
      case Kind::Double:
        return Val::Dbl(0);
      case Kind::Boolean:
        return Val::Bool(false);
      case Kind::String:
        return Val::Str("");
      case Kind::Array: {
        auto box = std::make_shared<Box>();
        box->element = *type.element;
        return Val::Ref(Kind::Array, box);
      }
      default: {
        Val v;
        v.kind = type.kind;
        return v;
      }
    }
  }

  Flow RunStatement(const Stmt& statement) {
    g_position = statement.pos;
    switch (statement.op) {
      case Stmt::Op::Dim: {
        for (size_t i = 0; i < statement.slots.size(); ++i) {
          Val value = DefaultValue(statement.declared);
          if (statement.arrayDim && statement.exprs.size() > 1) {
            const Val bound = Eval(*statement.exprs[1]);
            if (failed_) {
              return Flow::Error;
            }
            const int32_t upper = AsInt(bound);
            if (upper < -1 || upper > 10000000) {
              return Fail(statement.exprs[1]->pos,
                          "OutOfBoundsException: array bound " + std::to_string(upper));
            }
            value.box->items.assign(static_cast<size_t>(upper + 1),
                                    DefaultValue(*statement.declared.element));
          }
          if (!statement.exprs.empty() && statement.exprs[0]) {
            Val initial = Eval(*statement.exprs[0]);
            if (failed_) {
              return Flow::Error;
            }
            value = Convert(initial, statement.declared);
          }
          Top().slots[static_cast<size_t>(statement.slots[i])] = std::move(value);
        }
        return Flow::Normal;
      }
      case Stmt::Op::Const: {
        Val value = Eval(*statement.exprs[0]);
        Top().slots[static_cast<size_t>(statement.slots[0])] = Convert(value, statement.declared);
        return failed_ ? Flow::Error : Flow::Normal;
      }
      case Stmt::Op::Assign: {
        const Expr& target = *statement.exprs[0];
        Val value = Eval(*statement.exprs[1]);
        if (failed_) {
          return Flow::Error;
        }
        Assign(target, Convert(value, target.type));
        return failed_ ? Flow::Error : Flow::Normal;
      }
      case Stmt::Op::Call:
        Eval(*statement.exprs[0]);
        return failed_ ? Flow::Error : Flow::Normal;
      case Stmt::Op::If:
        for (size_t i = 0; i < statement.blocks.size(); ++i) {
          if (i < statement.exprs.size()) {
            const Val condition = Eval(*statement.exprs[i]);
            if (failed_) {
              return Flow::Error;
            }
            if (!condition.b) {
              continue;
            }
          }
          return RunBlock(statement.blocks[i]);
        }
        return Flow::Normal;
      case Stmt::Op::For:
        return RunFor(statement);
      case Stmt::Op::While:
      case Stmt::Op::Do:
        return RunLoop(statement);
      case Stmt::Op::Select:
        return RunSelect(statement);
      case Stmt::Op::Return:
        if (!statement.exprs.empty()) {
          Val value = Eval(*statement.exprs[0]);
          if (failed_) {
            return Flow::Error;
          }
          Top().result = Convert(value, Top().function->result);
        }
        return Flow::Return;
      case Stmt::Op::Exit:
        return statement.text == "for"     ? Flow::ExitFor
               : statement.text == "while" ? Flow::ExitWhile
               : statement.text == "do"    ? Flow::ExitDo
                                           : Flow::Return;
      case Stmt::Op::AddHandler:
      case Stmt::Op::RemoveHandler: {
        const Expr& event = *statement.exprs[0];
        const Val object = Eval(*event.args[0]);
        if (failed_) {
          return Flow::Error;
        }
        if (!object.box) {
          return Fail(event.pos, "NilObjectException: AddHandler on Nil");
        }
        if (statement.op == Stmt::Op::RemoveHandler) {
          object.box->handlers.erase(Lower(event.text));
          return Flow::Normal;
        }
        if (object.box->object) {
          ScriptInstances()[object.box->object.Get()] = object.box.get();
          eventInstances_.push_back(object.box->object.Get());
        }
        object.box->handlers[Lower(event.text)] = statement.exprs[1]->function;
        InstallHandler(event.owner, event.text);
        return Flow::Normal;
      }
    }
    return Flow::Normal;
  }

  Flow RunFor(const Stmt& statement) {
    const Expr& variable = *statement.exprs[0];
    if (!statement.slots.empty()) {
      Top().slots[static_cast<size_t>(statement.slots[0])] = DefaultValue(statement.declared);
    }
    const Val from = Eval(*statement.exprs[1]);
    const Val to = Eval(*statement.exprs[2]);
    Val step = statement.exprs.size() > 3 ? Eval(*statement.exprs[3]) : Val::Int(1);
    if (failed_) {
      return Flow::Error;
    }
    const bool down = statement.text == "downto";
    const double stepValue = AsDouble(step) * (down ? -1 : 1);
    if (stepValue == 0) {
      return Fail(statement.pos, "For with a Step of 0 never ends");
    }
    Assign(variable, Convert(from, variable.type));
    for (;;) {
      const Val current = Eval(variable);
      if (failed_) {
        return Flow::Error;
      }
      const double now = AsDouble(current);
      if (stepValue > 0 ? now > AsDouble(to) : now < AsDouble(to)) {
        return Flow::Normal;
      }
      const Flow flow = RunBlock(statement.blocks[0]);
      if (flow == Flow::ExitFor) {
        return Flow::Normal;
      }
      if (flow != Flow::Normal) {
        return flow;
      }
      Val next = Eval(variable);
      if (variable.type.kind == Kind::Double) {
        next = Val::Dbl(next.d + stepValue);
      } else if (variable.type.kind == Kind::UInt64) {
        next = Val::U64(next.u + static_cast<uint64_t>(static_cast<int64_t>(stepValue)));
        if (stepValue < 0 && AsDouble(next) > now) {
          return Flow::Normal;  // passed zero
        }
      } else {
        const int64_t sum = static_cast<int64_t>(next.i) + static_cast<int64_t>(stepValue);
        if (sum > INT32_MAX || sum < INT32_MIN) {
          return Flow::Normal;
        }
        next = Val::Int(static_cast<int32_t>(sum));
      }
      Assign(variable, next);
    }
  }

  Flow RunLoop(const Stmt& statement) {
    const bool isWhile = statement.op == Stmt::Op::While;
    const auto keepGoing = [&]() -> int {
      if (statement.exprs.empty()) {
        return 1;
      }
      const Val condition = Eval(*statement.exprs[0]);
      if (failed_) {
        return -1;
      }
      return condition.b != statement.untilLoop ? 1 : 0;
    };
    for (;;) {
      if (!statement.testAtEnd) {
        const int go = keepGoing();
        if (go <= 0) {
          return go < 0 ? Flow::Error : Flow::Normal;
        }
      }
      const Flow flow = RunBlock(statement.blocks[0]);
      if ((isWhile && flow == Flow::ExitWhile) || (!isWhile && flow == Flow::ExitDo)) {
        return Flow::Normal;
      }
      if (flow != Flow::Normal) {
        return flow;
      }
      if (statement.testAtEnd) {
        const int go = keepGoing();
        if (go <= 0) {
          return go < 0 ? Flow::Error : Flow::Normal;
        }
      }
    }
  }

  Flow RunSelect(const Stmt& statement) {
    const Val subject = Eval(*statement.exprs[0]);
    if (failed_) {
      return Flow::Error;
    }
    for (size_t i = 0; i < statement.cases.size(); ++i) {
      const Stmt::CaseClause& clause = statement.cases[i];
      bool match = clause.values.empty();
      for (size_t j = 0; j < clause.values.size() && !match; ++j) {
        const Val value = Eval(*clause.values[j]);
        if (clause.upper[j]) {
          const Val upper = Eval(*clause.upper[j]);
          match = Compare(subject, value) >= 0 && Compare(subject, upper) <= 0;
        } else {
          const int order = Compare(subject, value);
          const std::string& op = clause.comparisons[j];
          match = op.empty() || op == "=" ? order == 0
                  : op == "<>"            ? order != 0
                  : op == "<"             ? order < 0
                  : op == "<="            ? order <= 0
                  : op == ">"             ? order > 0
                                          : order >= 0;
        }
        if (failed_) {
          return Flow::Error;
        }
      }
      if (match) {
        return RunBlock(statement.blocks[i]);
      }
    }
    return Flow::Normal;
  }

  int Compare(const Val& a, const Val& b) {
    if (a.kind == Kind::String) {
      return CompareText(a, b);
    }
    if (a.kind == Kind::Boolean) {
      return a.b == b.b ? 0 : 1;
    }
    if (a.kind == Kind::UInt64 && b.kind != Kind::Double) {
      const uint64_t y = AsU64(b);
      return a.u < y ? -1 : a.u > y ? 1 : 0;
    }
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }

  // --- Functions of the snippet ----------------------------------------------------------------

  Val CallFunction(const FuncDecl& function, std::vector<Val> args, const Val& self) {
    if (StackIsLow()) {
      return FailValue(g_position,
                       "StackOverflowException: the calls of " + function.name + " nest too deep");
    }
    Frame frame;
    frame.function = &function;
    frame.slots.resize(static_cast<size_t>(function.slotCount));
    for (size_t i = 0; i < function.params.size() && i < args.size(); ++i) {
      frame.slots[static_cast<size_t>(function.params[i].slot)] =
          Convert(args[i], function.params[i].type);
    }
    frame.self = self;
    frame.result = DefaultValue(function.result);
    const Pos caller = g_position;
    frames_.push_back(&frame);
    const Flow flow = RunBlock(function.body);
    frames_.pop_back();
    g_position = caller;
    if (flow == Flow::Error) {
      return Val{};
    }
    return frame.result;
  }

  static bool HasEvents(const ClassDecl& declared) {
    for (const ClassDecl* c = &declared; c != nullptr; c = c->super) {
      for (const auto& method : c->methods) {
        if (method->isEvent) {
          return true;
        }
      }
    }
    return false;
  }

  // Less than 256 KB of this thread's stack left: a snippet's recursion stops with an error
  // before the process runs out of stack.
  static bool StackIsLow() {
    MEMORY_BASIC_INFORMATION region;
    const char marker = 0;
    if (VirtualQuery(&marker, &region, sizeof region) == 0) {
      return false;
    }
    return static_cast<size_t>(&marker - static_cast<const char*>(region.AllocationBase)) <
           256 * 1024;
  }

  std::shared_ptr<Box> NewBox() {
    auto box = std::make_shared<Box>();
    box->self = box;
    return box;
  }

  Val NewObject(const Expr& expr) {
    if (expr.type.kind == Kind::MemoryBlock) {
      const Val size = Eval(*expr.args[0]);
      if (failed_) {
        return Val{};
      }
      if (AsInt(size) < 0) {
        return FailValue(expr.pos, "OutOfBoundsException: a MemoryBlock of " +
                                       std::to_string(AsInt(size)) + " bytes");
      }
      auto box = NewBox();
      box->block = host_.NewMemoryBlock(AsInt(size));
      return Val::Ref(Kind::MemoryBlock, box);
    }
    const ClassDecl* declared = nullptr;
    for (const auto& candidate : program_.classes) {
      if (Same(candidate->name, expr.type.name)) {
        declared = candidate.get();
      }
    }
    auto box = NewBox();
    const std::string pluginClass = declared != nullptr ? declared->pluginClass : expr.type.name;
    if (!pluginClass.empty()) {
      EnterPlugin(expr.pos, "the constructor of " + pluginClass);
      box->object = host_.New(pluginClass);
      if (!LeavePlugin(expr.pos, "the constructor of " + pluginClass)) {
        return Val{};
      }
      if (!box->object) {
        return FailValue(expr.pos,
                         "the host could not create " + pluginClass + ": " + host_.LastError());
      }
    }
    if (declared != nullptr) {
      box->scriptClass = declared;
      if (box->object) {
        ScriptInstances()[box->object.Get()] = box.get();
        if (HasEvents(*declared)) {
          eventInstances_.push_back(box->object.Get());
        }
      }
      std::vector<const ClassDecl*> chain;
      for (const ClassDecl* c = declared; c != nullptr; c = c->super) {
        chain.insert(chain.begin(), c);
      }
      Val self = Val::Ref(Kind::Object, box);
      for (const ClassDecl* c : chain) {
        for (const FieldDecl& field : c->fields) {
          Val value = DefaultValue(field.type);
          if (field.isNew && field.type.kind == Kind::Object) {
            Expr created;
            created.op = Expr::Op::New;
            created.pos = field.pos;
            created.type = field.type;
            value = NewObject(created);
          } else if (field.initial) {
            value = Convert(Eval(*field.initial), field.type);
          }
          box->fields.push_back(std::move(value));
        }
      }
      for (const ClassDecl* c : chain) {
        for (const auto& method : c->methods) {
          if (!method->isEvent && Same(method->name, "Constructor") && method->params.empty()) {
            CallFunction(*method, {}, self);
          }
        }
      }
    }
    return failed_ ? Val{} : Val::Ref(Kind::Object, box);
  }

  // --- Plugin values ---------------------------------------------------------------------------

  std::optional<Arg> ToArg(const Val& v, const Type& type, Pos pos) {
    switch (type.kind) {
      case Kind::Integer:
        return Arg::Int(AsInt(v));
      case Kind::UInt64:
        return Arg::U64(AsU64(v));
      case Kind::Boolean:
        return Arg::Bool(v.b);
      case Kind::String:
        // The host's empty string is the nil handle.
        return v.s.empty() ? Arg::NilString() : Arg::Text(v.s, v.encoding);
      case Kind::MemoryBlock:
        return v.box ? Arg::Block(v.box->block) : Arg::NilBlock();
      case Kind::Object:
        if (v.box && !v.box->object) {
          Fail(pos, "this object has no plugin instance to hand to the plugin");
          return std::nullopt;
        }
        return v.box ? Arg::Obj(v.box->object) : Arg::NilObject();
      default:
        return std::nullopt;
    }
  }

  Val FromValue(standin::Value& value) {
    switch (value.type.kind) {
      case standin::TypeKind::Integer:
        return Val::Int(value.integer);
      case standin::TypeKind::Boolean:
        return Val::Bool(value.boolean);
      case standin::TypeKind::UInt64:
        return Val::U64(value.uint64);
      case standin::TypeKind::String: {
        const uint32_t encoding = value.string.Encoding();
        return Val::Str(value.string.Bytes(), encoding == standin::EncodingUntagged
                                                  ? standin::EncodingUnknown
                                                  : encoding);
      }
      case standin::TypeKind::MemoryBlock: {
        if (!value.block) {
          return Val::Ref(Kind::MemoryBlock, nullptr);
        }
        auto box = NewBox();
        box->block = std::move(value.block);
        return Val::Ref(Kind::MemoryBlock, box);
      }
      case standin::TypeKind::Object: {
        if (!value.object) {
          return Val::Ref(Kind::Object, nullptr);
        }
        if (auto known = ScriptInstances().find(value.object.Get());
            known != ScriptInstances().end()) {
          return Val::Ref(Kind::Object, known->second->self.lock());
        }
        auto box = NewBox();
        box->object = std::move(value.object);
        return Val::Ref(Kind::Object, box);
      }
      case standin::TypeKind::None:
        break;
    }
    return Val{};
  }

  // The object a member is used on: Self for members found on the class itself.
  Val Receiver(const Expr& node, const Expr& callee) {
    if (node.owner == "self" || callee.op == Expr::Op::Name) {
      return Top().self;
    }
    return Eval(*callee.args[0]);
  }

  Val CallPlugin(const Expr& node, const Expr& callee, const std::vector<const Expr*>& argExprs) {
    const auto* method = static_cast<const standin::MethodInfo*>(node.row);
    std::vector<Val> values;
    for (const Expr* arg : argExprs) {
      values.push_back(Eval(*arg));
      if (failed_) {
        return Val{};
      }
    }
    Val object;
    if (node.bind == Bind::PluginMethod) {
      object = Receiver(node, callee);
      if (failed_) {
        return Val{};
      }
      if (!object.box || !object.box->object) {
        return FailValue(callee.pos,
                         "NilObjectException: " + method->declaration.name + " called on Nil");
      }
    }
    std::vector<Arg> args;
    for (size_t i = 0; i < values.size(); ++i) {
      std::optional<Arg> arg = ToArg(values[i], node.parameterTypes[i], argExprs[i]->pos);
      if (!arg) {
        return Val{};
      }
      args.push_back(*arg);
    }
    const std::string owner = node.bind == Bind::PluginMethod
                                  ? host_.ClassOf(object.box->object.Get())
                              : node.owner.empty() ? std::string()
                                                   : node.owner + ".";
    const std::string shown =
        (node.bind == Bind::PluginMethod ? owner + "." : owner) + method->declaration.name;
    EnterPlugin(node.pos, shown);
    // The row the check chose, called as it is: no second choice by name.
    standin::Value result = node.bind == Bind::PluginMethod
                                ? host_.Invoke(object.box->object, *method, args)
                                : host_.Invoke(*method, args);
    if (!LeavePlugin(node.pos, shown)) {
      return Val{};
    }
    if (!result.ok) {
      return FailValue(node.pos, "the host did not call " + shown + ": " + result.error);
    }
    return FromValue(result);
  }

  Val ReadProperty(const Expr& node, const Expr& callee) {
    const auto* property = static_cast<const standin::PropertyInfo*>(node.row);
    const Val object = Receiver(node, callee);
    if (failed_) {
      return Val{};
    }
    if (!object.box || !object.box->object) {
      return FailValue(callee.pos, "NilObjectException: " + property->name + " read from Nil");
    }
    const std::string shown = host_.ClassOf(object.box->object.Get()) + "." + property->name;
    EnterPlugin(node.pos, "reading " + shown);
    standin::Value value = host_.GetProperty(object.box->object, property->name);
    if (!LeavePlugin(node.pos, "reading " + shown)) {
      return Val{};
    }
    if (!value.ok) {
      return FailValue(node.pos, "the host could not read " + shown + ": " + value.error);
    }
    return FromValue(value);
  }

  Val Constant(const Expr& node) {
    const auto* constant = static_cast<const standin::ConstantInfo*>(node.row);
    if (constant->value.isString) {
      return Val::Str(constant->value.text);
    }
    return Val::Int(static_cast<int32_t>(static_cast<uint32_t>(constant->value.integer)));
  }

  // --- Stand-ins of the host's objects -------------------------------------------------------

  Val WindowValue() {
    auto box = NewBox();
    box->hostType = "Window";
    return Val::Ref(Kind::Host, box);
  }
  int32_t WindowHandle() {
    if (window_ == nullptr) {
      // A real, hidden top-level window, so that handle-taking plugins get a live one.
      window_ = CreateWindowExA(0, "STATIC", windowTitle_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                windowWidth_, windowHeight_, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    }
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(window_));
  }

  void Emit(const std::string& line) {
    if (hooks_.print) {
      hooks_.print(line + "\n");
    }
  }
  static std::string QuotedText(const Val& v) {
    std::string text = "\"";
    for (char c : DisplayText(v)) {
      text += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return text + "\"";
  }

  Val Folder(std::string path) {
    auto box = NewBox();
    box->hostType = "FolderItem";
    box->path = std::move(path);
    return Val::Ref(Kind::Host, box);
  }
  static std::string KnownFolder(const std::string& name) {
    char path[MAX_PATH] = {};
    const std::string lower = Lower(name);
    if (lower == "temporary") {
      const DWORD length = GetTempPathA(sizeof path, path);
      std::string text(path, length);
      while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.pop_back();
      }
      return text;
    }
    const int id = lower == "documents" ? CSIDL_PERSONAL
                   : lower == "desktop" ? CSIDL_DESKTOPDIRECTORY
                                        : CSIDL_APPDATA;
    if (SHGetFolderPathA(nullptr, id, nullptr, 0, path) != S_OK) {
      return "";
    }
    return path;
  }

  Val HostMember(const Expr& node, const Expr& callee, const std::vector<Val>& args) {
    if (callee.op == Expr::Op::Name) {
      // System, SpecialFolder, Encodings or a control by its name.
      const HostObjectInfo* info = FindHostObject(callee.text);
      auto box = NewBox();
      box->hostType = info->typeName;
      box->path = callee.text;
      return Val::Ref(Kind::Host, box);
    }
    const Val object = Eval(*callee.args[0]);
    if (failed_) {
      return Val{};
    }
    if (!object.box) {
      return FailValue(callee.pos, "NilObjectException: " + node.text + " used on Nil");
    }
    const std::string& type = object.box->hostType;
    const std::string member = Lower(node.text);
    if (type == "Window") {
      if (member == "handle") {
        return Val::Int(WindowHandle());
      }
      if (member == "width") {
        return Val::Int(windowWidth_);
      }
      if (member == "height") {
        return Val::Int(windowHeight_);
      }
      return Val::Str(windowTitle_);
    }
    if (type == "Label" || type == "TextField") {
      return Val::Str(controlText_[Lower(object.box->path)]);
    }
    if (type == "ListBox") {
      if (member == "addrow") {
        std::string line = object.box->path + ".AddRow ";
        for (size_t i = 0; i < args.size(); ++i) {
          line += (i == 0 ? "" : ", ") + QuotedText(args[i]);
        }
        ++listCount_[Lower(object.box->path)];
        Emit(line);
        return Val{};
      }
      if (member == "deleteallrows") {
        listCount_[Lower(object.box->path)] = 0;
        Emit(object.box->path + ".DeleteAllRows");
        return Val{};
      }
      return Val::Int(listCount_[Lower(object.box->path)]);
    }
    if (type == "System") {
      Emit(DisplayText(args[0]));
      return Val{};
    }
    if (type == "SpecialFolder") {
      return Folder(KnownFolder(node.text));
    }
    if (type == "Encodings") {
      Val v;
      v.kind = Kind::Encoding;
      v.encoding = EncodingCode(node.text);
      return v;
    }
    if (type == "FolderItem") {
      const std::string& path = object.box->path;
      const size_t slash = path.find_last_of("\\/");
      if (member == "child") {
        return Folder(path + "\\" + DisplayText(args[0]));
      }
      if (member == "parent") {
        return slash == std::string::npos ? Val::Ref(Kind::Host, nullptr)
                                          : Folder(path.substr(0, slash));
      }
      if (member == "absolutepath") {
        return Val::Str(path);
      }
      if (member == "name") {
        return Val::Str(slash == std::string::npos ? path : path.substr(slash + 1));
      }
      if (member == "exists") {
        return Val::Bool(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES);
      }
      DeleteFileA(path.c_str());
      return Val{};
    }
    return Val{};
  }

  void AssignHost(const Expr& target, const Val& value) {
    const Expr& object = *target.args[0];
    const Val holder = Eval(object);
    if (failed_ || !holder.box) {
      return;
    }
    const std::string& type = holder.box->hostType;
    if (type == "Window") {
      const std::string member = Lower(target.text);
      if (member == "width") {
        windowWidth_ = AsInt(value);
      } else if (member == "height") {
        windowHeight_ = AsInt(value);
      } else {
        windowTitle_ = DisplayText(value);
      }
      Emit("Self." + target.text + " = " +
           (value.kind == Kind::String ? QuotedText(value) : NumberText(value)));
      return;
    }
    controlText_[Lower(holder.box->path)] = DisplayText(value);
    Emit(holder.box->path + "." + target.text + " = " + QuotedText(value));
  }

  // --- MemoryBlock -----------------------------------------------------------------------------

  struct BlockAccess {
    uint8_t* bytes = nullptr;
    size_t width = 0;
  };
  // The bytes an element access touches; fails with OutOfBoundsException outside the block.
  BlockAccess BlockBytes(const Expr& node, const Val& block, int32_t offset, size_t width) {
    if (!block.box) {
      Fail(node.pos, "NilObjectException: " + node.text + " of a Nil MemoryBlock");
      return {};
    }
    const int32_t size = block.box->block.Size();
    if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(width) > size) {
      Fail(node.pos, "OutOfBoundsException: " + node.text + "(" + std::to_string(offset) +
                         ") of a MemoryBlock of " + std::to_string(size) + " bytes");
      return {};
    }
    return {block.box->block.Ptr() + offset, width};
  }
  static size_t Width(const std::string& member) {
    const std::string lower = Lower(member);
    if (lower == "byte" || lower == "uint8value") {
      return 1;
    }
    if (lower == "short" || lower == "int16value" || lower == "uint16value") {
      return 2;
    }
    if (lower == "uint64value") {
      return 8;
    }
    return 4;
  }

  Val BlockMember(const Expr& node, const Expr& callee, const std::vector<Val>& args) {
    const Val block = Eval(*callee.args[0]);
    if (failed_) {
      return Val{};
    }
    const std::string member = Lower(node.text);
    if (member == "size") {
      if (!block.box) {
        return FailValue(node.pos, "NilObjectException: Size of a Nil MemoryBlock");
      }
      return Val::Int(block.box->block.Size());
    }
    if (member == "stringvalue") {
      const int32_t length = AsInt(args[1]);
      const BlockAccess access =
          BlockBytes(node, block, AsInt(args[0]), static_cast<size_t>(std::max(0, length)));
      if (failed_) {
        return Val{};
      }
      return Val::Str(std::string(reinterpret_cast<char*>(access.bytes), access.width),
                      standin::EncodingUnknown);
    }
    const BlockAccess access = BlockBytes(node, block, AsInt(args[0]), Width(member));
    if (failed_) {
      return Val{};
    }
    uint64_t raw = 0;
    std::memcpy(&raw, access.bytes, access.width);
    if (member == "uint64value") {
      return Val::U64(raw);
    }
    if (member == "uint32value") {
      return Val::U64(static_cast<uint32_t>(raw));
    }
    if (member == "short" || member == "int16value") {
      return Val::Int(static_cast<int16_t>(raw));
    }
    return Val::Int(static_cast<int32_t>(static_cast<uint32_t>(raw)));
  }

  void AssignBlock(const Expr& target, const Val& value) {
    const Expr& callee = *target.args[0];
    const Val block = Eval(*callee.args[0]);
    const Val offset = Eval(*target.args[1]);
    if (failed_) {
      return;
    }
    const std::string member = Lower(target.text);
    if (member == "stringvalue") {
      const Val length = Eval(*target.args[2]);
      const BlockAccess access =
          BlockBytes(target, block, AsInt(offset), static_cast<size_t>(std::max(0, AsInt(length))));
      if (!failed_) {
        std::memcpy(access.bytes, value.s.data(), std::min(access.width, value.s.size()));
      }
      return;
    }
    const BlockAccess access = BlockBytes(target, block, AsInt(offset), Width(member));
    if (failed_) {
      return;
    }
    const uint64_t raw = value.kind == Kind::UInt64 ? value.u : static_cast<uint64_t>(AsInt(value));
    std::memcpy(access.bytes, &raw, access.width);
  }

  // --- Arrays ----------------------------------------------------------------------------------

  Val* Element(const Expr& node, const Val& array, const Val& index) {
    if (!array.box) {
      Fail(node.pos, "NilObjectException: an index into Nil");
      return nullptr;
    }
    const int32_t at = AsInt(index);
    if (at < 0 || static_cast<size_t>(at) >= array.box->items.size()) {
      Fail(node.pos, "OutOfBoundsException: index " + std::to_string(at) + " of an array with " +
                         "upper bound " +
                         std::to_string(static_cast<int>(array.box->items.size()) - 1));
      return nullptr;
    }
    return &array.box->items[static_cast<size_t>(at)];
  }
  Val ArrayOf(const Expr& node, const Expr& callee) {
    if (node.owner == "local") {
      return Top().slots[static_cast<size_t>(node.slot)];
    }
    return Eval(callee);
  }

  Val ArrayMember(const Expr& node, const Expr& callee, const std::vector<Val>& args) {
    const Val array = Eval(*callee.args[0]);
    if (failed_) {
      return Val{};
    }
    if (!array.box) {
      return FailValue(node.pos, "NilObjectException: " + node.text + " of Nil");
    }
    std::vector<Val>& items = array.box->items;
    const std::string member = Lower(node.text);
    if (member == "ubound") {
      return Val::Int(static_cast<int32_t>(items.size()) - 1);
    }
    if (member == "append") {
      items.push_back(Convert(args[0], array.box->element));
      return Val{};
    }
    const int32_t at = AsInt(args[0]);
    const size_t limit = member == "insert" ? items.size() + 1 : items.size();
    if (at < 0 || static_cast<size_t>(at) >= limit) {
      return FailValue(node.pos, "OutOfBoundsException: " + node.text + "(" + std::to_string(at) +
                                     ") of an array of " + std::to_string(items.size()));
    }
    if (member == "remove") {
      items.erase(items.begin() + at);
    } else {
      items.insert(items.begin() + at, Convert(args[1], array.box->element));
    }
    return Val{};
  }

  // --- Built-ins -------------------------------------------------------------------------------

  Val Builtin(const Expr& node, const std::vector<Val>& args) {
    const std::string name = Lower(node.owner);
    const auto text = [&](size_t i) -> const Val& { return args[i]; };
    if (name == "endofline") {
      return Val::Str("\r\n");
    }
    if (name == "str" || name == "cstr") {
      return args[0].kind == Kind::String ? args[0] : Val::Str(NumberText(args[0]));
    }
    if (name == "val" || name == "cdbl") {
      return Val::Dbl(ValOf(DisplayText(text(0))));
    }
    if (name == "hex") {
      return Val::Str(HexText(args[0]));
    }
    if (name == "oct") {
      return Val::Str(OctText(args[0]));
    }
    if (name == "chr") {
      return Val::Str(Utf8Of(static_cast<uint32_t>(AsInt(args[0]))));
    }
    if (name == "chrb") {
      return Val::Str(std::string(1, static_cast<char>(AsInt(args[0]))), standin::EncodingUnknown);
    }
    if (name == "asc") {
      return Val::Int(FirstCode(text(0)));
    }
    if (name == "ascb") {
      return Val::Int(text(0).s.empty() ? 0 : static_cast<unsigned char>(text(0).s[0]));
    }
    if (name == "len") {
      return Val::Int(static_cast<int32_t>(Characters(text(0)).size()));
    }
    if (name == "lenb") {
      return Val::Int(static_cast<int32_t>(text(0).s.size()));
    }
    if (name == "mid" || name == "midb") {
      const int64_t count = args.size() > 2 ? AsInt(args[2]) : INT32_MAX;
      return SubText(text(0), static_cast<int64_t>(AsInt(args[1])) - 1, count, name == "midb");
    }
    if (name == "left" || name == "leftb") {
      return SubText(text(0), 0, AsInt(args[1]), name == "leftb");
    }
    if (name == "right" || name == "rightb") {
      const bool bytes = name == "rightb";
      const int64_t total = bytes ? static_cast<int64_t>(text(0).s.size())
                                  : static_cast<int64_t>(Characters(text(0)).size());
      const int64_t count = std::min<int64_t>(total, std::max(0, AsInt(args[1])));
      return SubText(text(0), total - count, count, bytes);
    }
    if (name == "trim" || name == "ltrim" || name == "rtrim") {
      std::string s = text(0).s;
      const char* blanks = " \t\r\n";
      if (name != "rtrim") {
        s.erase(0, std::min(s.size(), s.find_first_not_of(blanks)));
      }
      if (name != "ltrim") {
        const size_t last = s.find_last_not_of(blanks);
        s.erase(last == std::string::npos ? 0 : last + 1);
      }
      return Val::Str(s, text(0).encoding);
    }
    if (name == "uppercase" || name == "lowercase") {
      std::string s = text(0).s;
      for (char& c : s) {
        c = static_cast<char>(name == "uppercase" ? std::toupper(static_cast<unsigned char>(c))
                                                  : std::tolower(static_cast<unsigned char>(c)));
      }
      return Val::Str(s, text(0).encoding);
    }
    if (name == "instr") {
      if (text(1).s.empty()) {
        return Val::Int(0);
      }
      const size_t at = Lower(text(0).s).find(Lower(text(1).s));
      if (at == std::string::npos) {
        return Val::Int(0);
      }
      const std::vector<size_t> starts = Characters(text(0));
      return Val::Int(static_cast<int32_t>(std::lower_bound(starts.begin(), starts.end(), at) -
                                           starts.begin() + 1));
    }
    if (name == "replace" || name == "replaceall") {
      std::string s = text(0).s;
      const std::string& find = text(1).s;
      if (!find.empty()) {
        for (size_t at = Lower(s).find(Lower(find)); at != std::string::npos;
             at = Lower(s).find(Lower(find), at + text(2).s.size())) {
          s.replace(at, find.size(), text(2).s);
          if (name == "replace") {
            break;
          }
        }
      }
      return Val::Str(s, text(0).encoding);
    }
    if (name == "split") {
      auto box = NewBox();
      box->element = Type::Of(Kind::String);
      const std::string separator = args.size() > 1 ? text(1).s : " ";
      const std::string& s = text(0).s;
      if (!s.empty()) {
        size_t start = 0;
        for (size_t at; !separator.empty() && (at = s.find(separator, start)) != std::string::npos;
             start = at + separator.size()) {
          box->items.push_back(Val::Str(s.substr(start, at - start), text(0).encoding));
        }
        box->items.push_back(Val::Str(s.substr(start), text(0).encoding));
      }
      return Val::Ref(Kind::Array, box);
    }
    if (name == "join") {
      std::string joined;
      const std::string separator = args.size() > 1 ? text(1).s : " ";
      if (args[0].box) {
        for (size_t i = 0; i < args[0].box->items.size(); ++i) {
          joined += (i == 0 ? "" : separator) + args[0].box->items[i].s;
        }
      }
      return Val::Str(joined);
    }
    if (name == "ubound") {
      if (!args[0].box) {
        return FailValue(node.pos, "NilObjectException: UBound of Nil");
      }
      return Val::Int(static_cast<int32_t>(args[0].box->items.size()) - 1);
    }
    if (name == "bitwiseand" || name == "bitwiseor" || name == "bitwisexor") {
      const uint64_t a = AsU64(args[0]);
      const uint64_t b = AsU64(args[1]);
      const uint64_t r = name == "bitwiseand" ? (a & b) : name == "bitwiseor" ? (a | b) : (a ^ b);
      return node.type.kind == Kind::UInt64
                 ? Val::U64(r)
                 : Val::Int(static_cast<int32_t>(static_cast<uint32_t>(r)));
    }
    if (name == "abs") {
      return Val::Dbl(std::fabs(AsDouble(args[0])));
    }
    if (name == "max" || name == "min") {
      const double a = AsDouble(args[0]);
      const double b = AsDouble(args[1]);
      return Val::Dbl(name == "max" ? std::max(a, b) : std::min(a, b));
    }
    if (name == "convertencoding") {
      return ConvertText(text(0), args[1].encoding);
    }
    if (name == "defineencoding") {
      return Val::Str(text(0).s, args[1].encoding);
    }
    // MsgBox and Print.
    Emit(DisplayText(text(0)));
    return Val{};
  }

  // --- Expressions -----------------------------------------------------------------------------

  // A Call node or a bare name: the callee and its arguments.
  static const Expr& CalleeOf(const Expr& node) {
    return node.op == Expr::Op::Call ? *node.args[0] : node;
  }
  static std::vector<const Expr*> ArgsOf(const Expr& node) {
    std::vector<const Expr*> args;
    if (node.op == Expr::Op::Call) {
      for (size_t i = 1; i < node.args.size(); ++i) {
        args.push_back(node.args[i].get());
      }
    }
    return args;
  }

  Val Eval(const Expr& node) {
    if (failed_) {
      return Val{};
    }
    switch (node.op) {
      case Expr::Op::Integer:
        return node.type.kind == Kind::UInt64 ? Val::U64(static_cast<uint64_t>(node.integer))
                                              : Val::Int(static_cast<int32_t>(node.integer));
      case Expr::Op::Double:
        return Val::Dbl(node.number);
      case Expr::Op::String:
        return Val::Str(node.text);
      case Expr::Op::Boolean:
        return Val::Bool(node.integer != 0);
      case Expr::Op::Nil:
        return Val::Ref(Kind::Nil, nullptr);
      case Expr::Op::Unary:
        return Unary(node);
      case Expr::Op::Binary:
        return Binary(node);
      case Expr::Op::New:
        return NewObject(node);
      case Expr::Op::AddressOf:
        return Val{};
      case Expr::Op::Name:
      case Expr::Op::Member:
      case Expr::Op::Call:
        return Bound(node);
    }
    return Val{};
  }

  Val Bound(const Expr& node) {
    const Expr& callee = CalleeOf(node);
    const std::vector<const Expr*> argExprs = ArgsOf(node);
    switch (node.bind) {
      case Bind::Local:
        return Top().slots[static_cast<size_t>(node.slot)];
      case Bind::Self:
        return Top().self;
      case Bind::Field: {
        const Val object = Receiver(node, callee);
        if (failed_) {
          return Val{};
        }
        if (!object.box) {
          return FailValue(callee.pos, "NilObjectException: " + callee.text + " read from Nil");
        }
        return object.box->fields[static_cast<size_t>(node.slot)];
      }
      case Bind::PluginProperty:
        return ReadProperty(node, callee);
      case Bind::PluginMethod:
      case Bind::ModuleMethod:
      case Bind::GlobalMethod:
        return CallPlugin(node, callee, argExprs);
      case Bind::PluginConstant:
        return Constant(node);
      case Bind::ScriptFunction: {
        std::vector<Val> args;
        for (const Expr* arg : argExprs) {
          args.push_back(Eval(*arg));
        }
        Val self;
        if (node.function->owner != nullptr) {
          self = Receiver(node, callee);
          if (!self.box && !failed_) {
            return FailValue(callee.pos,
                             "NilObjectException: " + node.function->name + " called on Nil");
          }
        }
        if (failed_) {
          return Val{};
        }
        return CallFunction(*node.function, std::move(args), self);
      }
      case Bind::Builtin:
      case Bind::Literal:
      case Bind::HostMember:
      case Bind::BlockMember:
      case Bind::ArrayMember: {
        std::vector<Val> args;
        for (const Expr* arg : argExprs) {
          args.push_back(Eval(*arg));
        }
        if (failed_) {
          return Val{};
        }
        if (node.bind == Bind::HostMember) {
          return HostMember(node, callee, args);
        }
        if (node.bind == Bind::BlockMember) {
          return BlockMember(node, callee, args);
        }
        if (node.bind == Bind::ArrayMember) {
          return ArrayMember(node, callee, args);
        }
        return Builtin(node, args);
      }
      case Bind::ArrayIndex: {
        const Val array = ArrayOf(node, callee);
        const Val index = Eval(*argExprs[0]);
        if (failed_) {
          return Val{};
        }
        const Val* element = Element(node, array, index);
        return element != nullptr ? *element : Val{};
      }
      case Bind::TypeRef:
      case Bind::None:
        break;
    }
    return Val{};
  }

  void Assign(const Expr& target, Val value) {
    const Expr& callee = CalleeOf(target);
    switch (target.bind) {
      case Bind::Local:
        Top().slots[static_cast<size_t>(target.slot)] = std::move(value);
        return;
      case Bind::Field: {
        const Val object = Receiver(target, callee);
        if (!failed_ && !object.box) {
          Fail(callee.pos, "NilObjectException: " + callee.text + " assigned on Nil");
        }
        if (!failed_) {
          object.box->fields[static_cast<size_t>(target.slot)] = std::move(value);
        }
        return;
      }
      case Bind::PluginProperty: {
        const auto* property = static_cast<const standin::PropertyInfo*>(target.row);
        const Val object = Receiver(target, callee);
        if (failed_) {
          return;
        }
        if (!object.box || !object.box->object) {
          Fail(callee.pos, "NilObjectException: " + property->name + " assigned on Nil");
          return;
        }
        std::optional<Arg> arg = ToArg(value, target.type, target.pos);
        if (!arg) {
          return;
        }
        const std::string shown = host_.ClassOf(object.box->object.Get()) + "." + property->name;
        EnterPlugin(target.pos, "assigning " + shown);
        const bool set = host_.SetProperty(object.box->object, property->name, *arg);
        if (LeavePlugin(target.pos, "assigning " + shown) && !set) {
          Fail(target.pos, "the host could not assign " + shown + ": " + host_.LastError());
        }
        return;
      }
      case Bind::HostMember:
        AssignHost(callee, value);
        return;
      case Bind::BlockMember:
        AssignBlock(target, value);
        return;
      case Bind::ArrayIndex: {
        const Val array = ArrayOf(target, callee);
        const Val index = Eval(*target.args[1]);
        if (failed_) {
          return;
        }
        if (Val* element = Element(target, array, index)) {
          *element = std::move(value);
        }
        return;
      }
      default:
        return;
    }
  }

  Val Unary(const Expr& node) {
    const Val operand = Eval(*node.args[0]);
    if (failed_) {
      return Val{};
    }
    if (node.text == "not") {
      if (operand.kind == Kind::Boolean) {
        return Val::Bool(!operand.b);
      }
      return operand.kind == Kind::UInt64 ? Val::U64(~operand.u) : Val::Int(~operand.i);
    }
    if (node.text == "+") {
      return operand;
    }
    switch (operand.kind) {
      case Kind::Integer:
        return Val::Int(static_cast<int32_t>(0u - static_cast<uint32_t>(operand.i)));
      case Kind::UInt64:
        return Val::U64(0 - operand.u);
      default:
        return Val::Dbl(-operand.d);
    }
  }

  Val Binary(const Expr& node) {
    const std::string& op = node.text;
    const Val a = Eval(*node.args[0]);
    if (failed_) {
      return Val{};
    }
    if (op == "isa") {
      if (!a.box) {
        return Val::Bool(false);
      }
      const std::string& wanted = node.args[1]->type.name;
      for (const ClassDecl* c = a.box->scriptClass; c != nullptr; c = c->super) {
        if (Same(c->name, wanted) || Same(c->pluginClass, wanted)) {
          return Val::Bool(true);
        }
      }
      return Val::Bool(a.box->object && Same(host_.ClassOf(a.box->object.Get()), wanted));
    }
    // And and Or do not evaluate their right side when the left decides.
    if (a.kind == Kind::Boolean && (op == "and" || op == "or")) {
      if ((op == "and" && !a.b) || (op == "or" && a.b)) {
        return Val::Bool(a.b);
      }
      const Val b = Eval(*node.args[1]);
      return Val::Bool(b.b);
    }
    const Val b = Eval(*node.args[1]);
    if (failed_) {
      return Val{};
    }
    if (op == "is" ||
        ((op == "=" || op == "<>") &&
         (a.kind == Kind::Object || a.kind == Kind::Nil || a.kind == Kind::MemoryBlock ||
          a.kind == Kind::Host || a.kind == Kind::Array))) {
      const void* x = a.box && a.box->object ? a.box->object.Get() : a.box.get();
      const void* y = b.box && b.box->object ? b.box->object.Get() : b.box.get();
      return Val::Bool((x == y) != (op == "<>"));
    }
    if (node.type.kind == Kind::String) {
      if (a.encoding == b.encoding || a.s.empty() || b.s.empty()) {
        return Val::Str(a.s + b.s, a.s.empty() ? b.encoding : a.encoding);
      }
      // Different encodings meet in UTF-8.
      return Val::Str(ConvertText(a, EncodingUTF8).s + ConvertText(b, EncodingUTF8).s);
    }
    if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
      if (a.kind == Kind::Encoding) {
        return Val::Bool((a.encoding == b.encoding) == (op == "="));
      }
      const int order = Compare(a, b);
      return Val::Bool(op == "="    ? order == 0
                       : op == "<>" ? order != 0
                       : op == "<"  ? order < 0
                       : op == ">"  ? order > 0
                       : op == "<=" ? order <= 0
                                    : order >= 0);
    }
    if (node.type.kind == Kind::Boolean) {  // And, Or, Xor
      return Val::Bool(op == "and" ? (a.b && b.b) : op == "or" ? (a.b || b.b) : (a.b != b.b));
    }
    if (node.type.kind == Kind::Double) {
      const double x = AsDouble(a);
      const double y = AsDouble(b);
      return Val::Dbl(op == "+"   ? x + y
                      : op == "-" ? x - y
                      : op == "*" ? x * y
                      : op == "/" ? x / y
                                  : std::pow(x, y));
    }
    if (node.type.kind == Kind::UInt64) {
      const uint64_t x = AsU64(a);
      const uint64_t y = AsU64(b);
      if ((op == "\\" || op == "mod") && y == 0) {
        return FailValue(node.pos, "division by zero");
      }
      return Val::U64(op == "+"     ? x + y
                      : op == "-"   ? x - y
                      : op == "*"   ? x * y
                      : op == "\\"  ? x / y
                      : op == "mod" ? x % y
                      : op == "and" ? (x & y)
                      : op == "or"  ? (x | y)
                                    : (x ^ y));
    }
    const uint32_t x = static_cast<uint32_t>(AsInt(a));
    const uint32_t y = static_cast<uint32_t>(AsInt(b));
    if ((op == "\\" || op == "mod") && y == 0) {
      return FailValue(node.pos, "division by zero");
    }
    const int32_t sx = static_cast<int32_t>(x);
    const int32_t sy = static_cast<int32_t>(y);
    if ((op == "\\" || op == "mod") && sx == INT32_MIN && sy == -1) {
      return Val::Int(op == "\\" ? INT32_MIN : 0);
    }
    return Val::Int(op == "+"     ? static_cast<int32_t>(x + y)
                    : op == "-"   ? static_cast<int32_t>(x - y)
                    : op == "*"   ? static_cast<int32_t>(x * y)
                    : op == "\\"  ? sx / sy
                    : op == "mod" ? sx % sy
                    : op == "and" ? static_cast<int32_t>(x & y)
                    : op == "or"  ? static_cast<int32_t>(x | y)
                                  : static_cast<int32_t>(x ^ y));
  }

  standin::Host& host_;
  const Program& program_;
  RunHooks hooks_;
  std::vector<Frame*> frames_;
  bool failed_ = false;
  Diagnostic error_;
  size_t violationsSeen_ = 0;
  std::vector<const void*> eventInstances_;
  HWND window_ = nullptr;
  int32_t windowWidth_ = 640;
  int32_t windowHeight_ = 480;
  std::string windowTitle_ = "Window1";
  std::map<std::string, std::string> controlText_;
  std::map<std::string, int32_t> listCount_;
};

int32_t RaiseEvent(int slot, void* instance) {
  return g_evaluator != nullptr ? g_evaluator->Raise(slot, instance) : 0;
}

}  // namespace

Pos CurrentPosition() { return g_position; }

RunResult Run(standin::Host& host, const Program& program, const RunHooks& hooks) {
  for (TrampolineSlot& slot : g_slots) {
    slot = {};
  }
  RunResult result;
  {
    Evaluator evaluator(host, program, hooks);
    g_evaluator = &evaluator;
    result = evaluator.RunMain();
    g_evaluator = nullptr;
  }
  for (TrampolineSlot& slot : g_slots) {
    if (!slot.pluginClass.empty()) {
      host.SetEventHandler(slot.pluginClass, slot.event, nullptr);
    }
    slot = {};
  }
  ScriptInstances().clear();
  return result;
}

}  // namespace hosttool::script
