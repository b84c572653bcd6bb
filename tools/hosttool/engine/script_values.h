// Values of a running snippet, as the host has them: Integer is 32 bits and wraps, UInt64 64
// bits, a Double, a Boolean; strings are bytes with an encoding tag (the empty string goes to a
// plugin as nil); objects, memory blocks, arrays and the host's own objects are counted
// references. Here also the conversions between them and the text functions they need (code
// pages, characters of UTF-8 text, the host's number formats).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script.h"

namespace hosttool::script {

struct Box;

struct Val {
  Kind kind = Kind::Void;
  int32_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  std::string s;
  uint32_t encoding = standin::EncodingUTF8;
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
  static Val Str(std::string text, uint32_t encoding = standin::EncodingUTF8) {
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
std::map<void*, Box*>& ScriptInstances();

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

// A box that knows its own owner (for Self and for events that find it by the plugin's handle).
std::shared_ptr<Box> NewBox();

double AsDouble(const Val& v);
int32_t AsInt(const Val& v);
uint64_t AsU64(const Val& v);
// The value as a variable of `to` holds it (numbers converted, Nil typed).
Val Convert(const Val& v, const Type& to);

// Text in another encoding through UTF-16; raw bytes (no text encoding) keep their bytes.
Val ConvertText(const Val& text, uint32_t encoding);
// The text in UTF-8 for output; raw bytes as they are.
std::string DisplayText(const Val& text);
// Byte offsets of the characters: UTF-8 text counts code points, other text bytes.
std::vector<size_t> Characters(const Val& text);
// Characters (or bytes) [first, first + count), 0-based, clipped.
Val SubText(const Val& text, int64_t first, int64_t count, bool bytes);
std::string Utf8Of(uint32_t code);
// The code of the first character (0 for empty text).
int32_t FirstCode(const Val& text);
// The host's number formats: integers in full, a Double with up to 7 significant digits.
std::string NumberText(const Val& v);
std::string HexText(const Val& v);
std::string OctText(const Val& v);
// Val: leading blanks, then a decimal number or &h and hexadecimal digits.
double ValOf(const std::string& text);
// The encoding tag of a member of Encodings.
uint32_t EncodingCode(const std::string& name);
// Without case, as the host compares text.
int CompareText(const Val& a, const Val& b);

}  // namespace hosttool::script
