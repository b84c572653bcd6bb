// Loads one plugin DLL into the host stand-in and runs its registration, in a process of its own
// that has loaded nothing the plugin might import. The exit status is the time from just before
// LoadLibrary to just after REALPluginMain, in units of 100 ns; 0 when the load failed.
//   zrk_load_probe <dll path>
#include <windows.h>

#include <string>

#include "standin/host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 0;
  }
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  standin::Host host;
  QueryPerformanceCounter(&start);
  const bool loaded = host.Load(argv[1]);
  QueryPerformanceCounter(&end);
  if (!loaded || host.Registrations().empty()) {
    return 0;
  }
  const double units = static_cast<double>(end.QuadPart - start.QuadPart) * 1e7 /
                       static_cast<double>(frequency.QuadPart);
  return units < 1 ? 1 : static_cast<int>(units);
}
