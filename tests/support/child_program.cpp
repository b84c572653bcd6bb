// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_program.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace zrk_test {
namespace {

// Reads what is in the pipe now.
void Drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
      return;
    }
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) {
      return;
    }
    into.append(buffer, read);
  }
}

// The standard input file of one run, removed when the run is over.
class InputFile {
 public:
  explicit InputFile(const std::string* text) {
    if (text == nullptr) {
      return;
    }
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char path[MAX_PATH];
    if (GetTempFileNameA(folder, "zin", 0, path) == 0) {
      return;
    }
    path_ = path;
    std::ofstream(path_, std::ios::binary) << *text;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    if (!path_.empty()) {
      DeleteFileA(path_.c_str());
    }
  }
  // The handle for the child: the file, or our own standard input.
  HANDLE Handle() const { return path_.empty() ? GetStdHandle(STD_INPUT_HANDLE) : handle_; }

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // Appended piece by piece: gcc 12 sees a false overlap in "\"" + text + "\"" (-Wrestrict).
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += " \"";
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '"') {
        line.append(backslashes + 1, '\\');
      }
      backslashes = c == '\\' ? backslashes + 1 : 0;
      line += c;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

ProgramRun RunProgram(const std::string& commandLine, DWORD timeoutMs, const std::string* input) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    return run;
  }
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  const InputFile in(input);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.Handle();
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  run.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process) != 0;
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (run.started) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
      Drain(outRead, run.out);
      Drain(errRead, run.err);
      if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
        Drain(outRead, run.out);
        Drain(errRead, run.err);
        GetExitCodeProcess(process.hProcess, &run.status);
        break;
      }
      if (GetTickCount64() > deadline) {
        run.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        break;
      }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

std::string ReferenceSha256(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string hex;
  if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
      BYTE digest[32];
      DWORD size = sizeof digest;
      if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()), 0) &&
          CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
        for (DWORD i = 0; i < size; ++i) {
          char two[3];
          std::snprintf(two, sizeof two, "%02x", digest[i]);
          hex += two;
        }
      }
      CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
  }
  return hex;
}

}  // namespace zrk_test
