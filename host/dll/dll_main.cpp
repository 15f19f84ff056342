#include <windows.h>
#include "host/once_start.h"

// Runs under the system's loader lock: it only records what the once-only
// start needs, loads nothing and starts no thread.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) record_load_values(instance);
  return TRUE;
}
