#include <windows.h>
#include "host/main_state.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_main_state.self_module = instance;
  }
  return TRUE;
}
