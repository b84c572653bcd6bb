// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Property access as the program does it: through the class's property row, either the standard
// accessor (the host reads or writes the field in ClassData itself) or the row's functions.
#include <cstring>

#include "internal.h"

namespace standin {

using namespace detail;

namespace {

// The result points into the class's own property list, so it holds only while that list is
// unchanged. Null means that no name matches, case ignored.
const PropertyInfo* FindProperty(const ClassInfo& info, std::string_view name) {
  for (const PropertyInfo& property : info.properties) {
    if (EqualsNoCase(property.name, name)) {
      return &property;
    }
  }
  return nullptr;
}

// The bytes of a standard-accessor field of `kind`: a boolean is one byte, a UInt64 eight, the
// rest (integers and handles) four.
uint32_t FieldWidth(TypeKind kind) {
  return kind == TypeKind::Boolean ? 1 : kind == TypeKind::UInt64 ? 8 : 4;
}

// Compares by subtraction, since offset plus width could wrap around; the first test keeps the
// subtraction itself from going below zero. With a dataSize of 8 and an integer at offset 6, 6 <=
// 8 holds but 4 <= 2 does not, so the field is refused.
bool FieldFits(const PropertyInfo& property, const ClassInfo& info) {
  const uint32_t width = FieldWidth(property.type.kind);
  return property.dataOffset <= info.dataSize && width <= info.dataSize - property.dataOffset;
}

// Why `arg` cannot be assigned to a property of `type`, or nothing when it can.
std::optional<std::string> CheckAssignable(const Type& type, const Arg& arg) {
  // Kinds must match exactly; an integer is not converted to a boolean, for instance.
  if (arg.kind != type.kind) {
    return "a " + TypeName(Type{arg.kind, "object"}) + " value for a " + TypeName(type) +
           " property";
  }
  // A zero word is nil and fits any object property. IsLive has to come first in the chain,
  // because ClassOfRecord reads the record. The class name must be the property's own class.
  if (arg.kind == TypeKind::Object && arg.word != 0 &&
      (!IsLive(Handle(arg.word), HandleKind::Object) ||
       !EqualsNoCase(ClassOfRecord(static_cast<ObjectRecord*>(Handle(arg.word))).name,
                     type.className))) {
    return "not a live " + type.className;
  }
  // A text argument is not a handle yet, since its string is built only during the assignment, so
  // there is nothing to check for it here.
  if ((arg.kind == TypeKind::String || arg.kind == TypeKind::MemoryBlock) && !arg.buildText &&
      arg.word != 0 &&
      !IsLive(Handle(arg.word),
              arg.kind == TypeKind::String ? HandleKind::String : HandleKind::MemoryBlock)) {
    return "not a live " + TypeName(type);
  }
  return std::nullopt;
}

// Meant for handle types only: whatever is neither string nor object comes out as a memory block.
// SetProperty therefore deals with integers, booleans and UInt64 before it calls this.
HandleKind HandleKindOf(TypeKind kind) {
  return kind == TypeKind::String   ? HandleKind::String
         : kind == TypeKind::Object ? HandleKind::Object
                                    : HandleKind::MemoryBlock;
}

}  // namespace

Value Host::GetProperty(const Object& o, std::string_view property) {
  return GetProperty(o.Get(), property);
}

Value Host::GetProperty(HostObject o, std::string_view name) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    return Failure("GetProperty " + std::string(name) + " on " +
                   DescribeBad(o, HandleKind::Object));
  }
  auto* record = static_cast<ObjectRecord*>(o);
  const ClassInfo& info = ClassOfRecord(record);
  const PropertyInfo* property = FindProperty(info, name);
  if (property == nullptr) {
    return Failure(info.name + " has no property " + std::string(name));
  }
  Value value;
  value.type = property->type;
  const std::string source = info.name + "." + property->name;
  // Registration keeps a row whose type text it could not parse, so such a property can be found
  // here without a known width or form.
  if (property->type.kind == TypeKind::None) {
    return Failure(source + ": the property's type is unknown");
  }
  if (property->getter == kStandardAccessor) {
    if (!FieldFits(*property, info)) {
      return Failure(source + ": the field lies outside ClassData");
    }
    // Starts at zero because a narrow field fills only the low bytes. A boolean byte of 01 thus
    // reads as 1, whatever bytes follow it in ClassData.
    uint64_t raw = 0;
    std::memcpy(&raw, DataOf(record) + property->dataOffset, FieldWidth(property->type.kind));
    Interpret(value, raw, true, source + " (field)");
    return value;
  }
  if (property->getter == 0) {
    return Failure(source + ": the row has no getter");
  }
  const uint32_t getter = property->getter;
  Interpret(value, CallPlugin(getter, {Word(o)}), false, source + " (getter)");
  return value;
}

bool Host::SetProperty(const Object& o, std::string_view property, const Arg& value) {
  return SetProperty(o.Get(), property, value);
}

// Returns false with lastError set when the assignment is refused, and all refusals come before
// the first write, so the field then keeps its value. For a setter function, true means only that
// it was called.
bool Host::SetProperty(HostObject o, std::string_view name, const Arg& value) {
  Lock lock(GetState().mutex);
  const auto fail = [](std::string why) {
    GetState().lastError = std::move(why);
    return false;
  };
  if (!IsLive(o, HandleKind::Object)) {
    return fail("SetProperty " + std::string(name) + " on " + DescribeBad(o, HandleKind::Object));
  }
  auto* record = static_cast<ObjectRecord*>(o);
  const ClassInfo& info = ClassOfRecord(record);
  const PropertyInfo* property = FindProperty(info, name);
  if (property == nullptr) {
    return fail(info.name + " has no property " + std::string(name));
  }
  const std::string source = info.name + "." + property->name;
  if (property->setter == 0) {
    return fail(source + " is read-only");
  }
  if (std::optional<std::string> problem = CheckAssignable(property->type, value)) {
    return fail(source + ": " + *problem);
  }
  if (property->setter != kStandardAccessor) {
    const uint32_t setter = property->setter;
    // Lives to the end of this block, so a string built for a text value lasts through the call.
    TemporaryStrings temporaries;
    std::vector<uint32_t> words = {Word(o), temporaries.WordOf(value)};
    // A UInt64 travels as two words, the high half last: 0x100000002 adds a final word of 1.
    if (value.kind == TypeKind::UInt64) {
      words.push_back(static_cast<uint32_t>(value.word >> 32));
    }
    CallPlugin(setter, words);
    return true;
  }
  const TypeKind kind = property->type.kind;
  if (!FieldFits(*property, info)) {
    return fail(source + ": the field lies outside ClassData");
  }
  uint8_t* field = DataOf(record) + property->dataOffset;
  if (kind == TypeKind::Integer || kind == TypeKind::Boolean || kind == TypeKind::UInt64) {
    const uint64_t word = kind == TypeKind::Boolean ? (value.word & 0xFF) : value.word;
    std::memcpy(field, &word, FieldWidth(kind));
    return true;
  }
  // A handle field: the field takes its own reference on the new value, then drops the old one.
  const HandleKind handleKind = HandleKindOf(kind);
  // The field needs a reference of its own. A string built here brings the one it was made with,
  // as in MakeString; an existing handle gets one more through LockAny.
  void* newHandle = Handle(value.word);
  if (value.buildText) {
    newHandle =
        NewString(value.text.data(), static_cast<uint32_t>(value.text.size()), value.encoding);
  } else if (newHandle != nullptr) {
    LockAny(newHandle, "SetProperty");
  }
  // The old handle is released only after the new one has been locked and stored. If both are the
  // same handle with one reference, the count goes 1, 2, 1; releasing first would have freed it.
  uint32_t old;
  std::memcpy(&old, field, 4);
  const uint32_t stored = Word(newHandle);
  std::memcpy(field, &stored, 4);
  if (old != 0) {
    void* oldHandle = Handle(old);
    // A dead handle in the field is reported as a violation and not unlocked. The new value is
    // already stored, so the assignment still counts as done.
    if (IsLive(oldHandle, handleKind)) {
      UnlockAny(oldHandle, "SetProperty");
    } else {
      Violation(source + ": the field held " + DescribeBad(oldHandle, handleKind) +
                " when a new value was assigned");
    }
  }
  return true;
}

}  // namespace standin
