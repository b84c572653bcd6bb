// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What a Windows debugger makes of a DLL's symbols, through dbghelp: the DLL loaded as a module
// with the symbol folder as the search path, whose symbols must come from a PDB that matches the
// DLL's CodeView record, and each address (an RVA) named as expected.
// Usage: pdb_lookup <DLL> <symbol folder> <rva in hex>=<name>...
// Prints one line per address; exit status 0 when every address has its name (with or without
// the leading underscore of i386 C names), else 1.
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// dbghelp's session for this process, ended on every path.
class SymbolSession {
 public:
  SymbolSession(HANDLE process, const char* search_path)
      : process_(process), open_(SymInitialize(process, search_path, FALSE) != FALSE) {}
  ~SymbolSession() {
    if (open_) SymCleanup(process_);
  }
  SymbolSession(const SymbolSession&) = delete;
  SymbolSession& operator=(const SymbolSession&) = delete;
  bool open() const { return open_; }

 private:
  HANDLE process_;
  bool open_;
};

const char* symbol_kind(SYM_TYPE type) {
  switch (type) {
    case SymNone:
      return "none";
    case SymCoff:
      return "COFF";
    case SymCv:
      return "CodeView";
    case SymPdb:
      return "PDB";
    case SymExport:
      return "exports";
    case SymDeferred:
      return "deferred";
    case SymSym:
      return "SYM";
    case SymDia:
      return "DIA";
    case SymVirtual:
      return "virtual";
    default:
      return "unknown";
  }
}

// The file name of a path, for messages.
const char* file_name(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  return name;
}

// A public symbol's name as the PDB holds it carries i386's leading underscore of C names, which
// a debugger may show or take off.
bool same_name(const char* shown, const char* expected) {
  return std::strcmp(shown, expected) == 0 ||
         (shown[0] == '_' && std::strcmp(shown + 1, expected) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pdb_lookup <DLL> <symbol folder> <rva in hex>=<name>...\n");
    return 2;
  }
  const char* dll = file_name(argv[1]);
  HANDLE process = GetCurrentProcess();
  SymSetOptions(SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS);
  SymbolSession session(process, argv[2]);
  if (!session.open()) {
    std::printf("%s: SymInitialize failed (error %lu)\n", dll, GetLastError());
    return 1;
  }
  // Any base will do: the addresses asked for are relative to it.
  constexpr DWORD64 kBase = 0x10000000;
  DWORD64 base = SymLoadModuleEx(process, nullptr, argv[1], nullptr, kBase, 0, nullptr, 0);
  if (base == 0) {
    std::printf("%s: SymLoadModuleEx failed (error %lu)\n", dll, GetLastError());
    return 1;
  }
  IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof module;
  if (!SymGetModuleInfo64(process, base, &module)) {
    std::printf("%s: SymGetModuleInfo64 failed (error %lu)\n", dll, GetLastError());
    return 1;
  }
  if (module.SymType != SymPdb) {
    // Wine's dbghelp gives DIA for a module it read only the exports of.
    std::printf("%s: symbols of kind %d (%s), not from a PDB in %s\n", dll,
                static_cast<int>(module.SymType), symbol_kind(module.SymType), argv[2]);
    return 1;
  }
  std::printf("%s: symbols from the PDB %s (age %lu)\n", dll, module.LoadedPdbName, module.PdbAge);
  int failures = 0;
  for (int i = 3; i < argc; ++i) {
    const char* expected = std::strchr(argv[i], '=');
    if (expected == nullptr) {
      std::fprintf(stderr, "not <rva>=<name>: %s\n", argv[i]);
      return 2;
    }
    ++expected;
    DWORD64 rva = std::strtoull(argv[i], nullptr, 16);
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME]{};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (!SymFromAddr(process, base + rva, &displacement, symbol)) {
      std::printf("  0x%llx: no symbol (error %lu), expected %s\n",
                  static_cast<unsigned long long>(rva), GetLastError(), expected);
      ++failures;
    } else if (displacement != 0 || !same_name(symbol->Name, expected)) {
      std::printf("  0x%llx: %s+%llu, expected %s\n", static_cast<unsigned long long>(rva),
                  symbol->Name, static_cast<unsigned long long>(displacement), expected);
      ++failures;
    } else {
      std::printf("  0x%llx: %s\n", static_cast<unsigned long long>(rva), symbol->Name);
    }
  }
  return failures == 0 ? 0 : 1;
}
