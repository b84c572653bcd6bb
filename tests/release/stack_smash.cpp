// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The stack protector as the plugins link it (framework/src/stack_guard.cpp): prints the guard
// value of this start, then copies its argument into a 16-byte local buffer. An argument that
// fits returns ("returned"); a longer one overwrites the guard and must end the process with
// STATUS_STACK_BUFFER_OVERRUN before Fill returns.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" uintptr_t __stack_chk_guard;

namespace {

// Where the buffer's address goes, so that the compiler keeps the buffer on the stack.
char* volatile escaped = nullptr;

__attribute__((noinline)) int Fill(const char* text, size_t length) {
  char buffer[16];
  escaped = buffer;
  std::memcpy(buffer, text, length);
  return buffer[length / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("guard %08lx\n", static_cast<unsigned long>(__stack_chk_guard));
  std::fflush(stdout);
  const char* text = argc > 1 ? argv[1] : "";
  const int middle = Fill(text, std::strlen(text));
  std::printf("returned %d\n", middle);
  return 0;
}
