// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Values of a running snippet, as the host has them (Integer 32 bits, UInt64 64, text as bytes
// with an encoding tag, the empty text going to a plugin as nil, counted references for the
// rest), their conversions, and the text functions they need (code pages, characters of UTF-8
// text, the host's number formats).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "script.h"

namespace hosttool::script {

struct Instance;
struct BlockValue;
struct ArrayValue;
struct HostValue;
struct DictionaryValue;

// Text: bytes with the host's encoding tag.
struct TextValue {
  std::string bytes;
  uint32_t encoding = standin::EncodingUTF8;
};
// A TextEncoding (Encodings.UTF8, ...).
struct EncodingValue {
  uint32_t tag = standin::EncodingUTF8;
};
// The literal Nil, before it meets the type it stands for.
struct NilValue {};

// A value: one alternative per type of the host's language. Objects, memory blocks, arrays and
// the host's own objects are counted references; a null reference is Nil of that type.
class Val {
 public:
  Val() = default;
  static Val Int(int32_t value) { return Val(value); }
  static Val U64(uint64_t value) { return Val(value); }
  static Val Dbl(double value) { return Val(value); }
  static Val Bool(bool value) { return Val(value); }
  static Val Str(std::string text, uint32_t encoding = standin::EncodingUTF8) {
    return Val(TextValue{std::move(text), encoding});
  }
  static Val Encoding(uint32_t tag) { return Val(EncodingValue{tag}); }
  static Val Nil() { return Val(NilValue{}); }
  // An object, a memory block, an array or one of the host's objects.
  template <typename T>
  static Val Of(std::shared_ptr<T> reference) {
    return Val(std::move(reference));
  }
  // Nil of a reference type (Object, MemoryBlock, Array, Host); nothing for the others.
  static Val NilOf(Kind kind);

  Kind kind() const;
  int32_t i() const { return Get<int32_t>(); }
  uint64_t u() const { return Get<uint64_t>(); }
  double d() const { return Get<double>(); }
  bool b() const { return Get<bool>(); }
  // Text: its bytes and tag ("" and UTF-8 for a value of another type).
  const std::string& s() const;
  uint32_t encoding() const;
  // The referenced value, or nullptr (Nil, or a value of another type).
  Instance* object() const { return Ref<Instance>(); }
  BlockValue* block() const { return Ref<BlockValue>(); }
  ArrayValue* array() const { return Ref<ArrayValue>(); }
  HostValue* host() const { return Ref<HostValue>(); }
  DictionaryValue* dictionary() const { return Ref<DictionaryValue>(); }
  // What Is compares: the plugin instance for objects that wrap one, else the reference.
  const void* Identity() const;
  // Text: `tail` appended where it is, as `*this + tail` makes it; false (nothing done) for
  // other values and for text of two encodings (which meets in UTF-8).
  bool AppendText(const Val& tail);

 private:
  using Data = std::variant<std::monostate, int32_t, uint64_t, double, bool, TextValue,
                            EncodingValue, NilValue, std::shared_ptr<Instance>,
                            std::shared_ptr<BlockValue>, std::shared_ptr<ArrayValue>,
                            std::shared_ptr<HostValue>, std::shared_ptr<DictionaryValue>>;
  template <typename T>
  explicit Val(T value) : data_(std::move(value)) {}
  template <typename T>
  T Get() const {
    const T* value = std::get_if<T>(&data_);
    return value != nullptr ? *value : T{};
  }
  template <typename T>
  T* Ref() const {
    const std::shared_ptr<T>* value = std::get_if<std::shared_ptr<T>>(&data_);
    return value != nullptr ? value->get() : nullptr;
  }

  Data data_;
};

// Instances of classes of the snippet that wrap a plugin instance, by the plugin's handle: the
// plugin raises events with the handle alone.
std::map<void*, Instance*>& ScriptInstances();

// An object: a plugin's instance, an instance of a class of the snippet, or both (a class of the
// snippet over a plugin class).
struct Instance {
  standin::Object object;
  const ClassDecl* scriptClass = nullptr;
  std::vector<Val> fields;
  std::map<std::string, const FuncDecl*> handlers;  // AddHandler, by lower-case event name
  std::weak_ptr<Instance> self;
  ~Instance();
};
// An instance that knows its own owner (for Self and for events that find it by the handle).
std::shared_ptr<Instance> MakeInstance();

// The most a snippet's text, array or memory block (the stand-in's cap) may hold: past it, and
// for any allocation that fails, the run stops with the host's OutOfMemoryException.
inline constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxArrayItems = 4 * 1024 * 1024;
inline constexpr int32_t kMaxBlockBytes = 64 * 1024 * 1024;
// Kinds whose values are references: Is compares them, Nil is one of each.
inline bool IsReference(Kind kind) {
  return kind == Kind::Object || kind == Kind::MemoryBlock || kind == Kind::Array ||
         kind == Kind::Host || kind == Kind::Nil;
}
// "OutOfMemoryException: ..." for text of `bytes` bytes, an array of `items` elements.
std::string TextTooLarge(size_t bytes);
std::string ArrayTooLarge(size_t items);

// A memory block of the snippet; an empty one (size 0) has no block of the host behind it, as
// the host gives plugins none for it.
struct BlockValue {
  standin::MemoryBlock block;
  int32_t Size() const { return block ? block.Size() : 0; }
};

struct ArrayValue {
  std::vector<Val> items;
  Type element;
};

// The runner's stand-ins of the host's objects: the window, a control, System, SpecialFolder,
// Encodings, a FolderItem (its path) by their type's name.
struct HostValue {
  std::string type;
  std::string path;  // a control's name, a FolderItem's path
};

// The host's Dictionary: keys and values are Variants, kept in the order they were first set.
struct DictionaryValue {
  struct Entry {
    Val key;
    Val value;
  };
  std::list<Entry> entries;
  std::unordered_map<std::string, std::list<Entry>::iterator> index;  // by KeyText of the key
};

// What makes two Variants (and two keys of a Dictionary) the same: text without case, numbers by
// value, Booleans, an encoding, the same object; values of two of these kinds never are.
std::string KeyText(const Val& v);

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

}  // namespace hosttool::script
