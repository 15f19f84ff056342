// The library's own named entries beside the proxy: the extension interface,
// the update and the crash-message entries run by rundll32. Their work lives
// with the extension host, the self-update and the crash handling; until those
// are in place each entry does nothing and returns its empty result.
#include <windows.h>
#include <cstdint>
#include "crash/crash_finish.h"

extern "C" {
uint32_t addextension2(HMODULE) { return 0; }
HMODULE removeextension2(uint32_t) { return nullptr; }
void listextension(void (*)(void*)) {}
const wchar_t* e0() { return nullptr; }
void e3(const char*) {}
void* e4() { return nullptr; }
void e5(void**) {}
uint64_t e6() { return 0; }
uint64_t e7() { return 0; }
void e8(const char*) {}
uint32_t e9(void*, uint32_t) { return 0; }
uint32_t e10(void*, uint32_t) { return 0; }
int WINAPI c_closeandupdate(HWND, HINSTANCE, char*, int) { return 0; }
int WINAPI c_exceptionerrormsg(HWND, HINSTANCE, char* command_line, int) { return show_crash_message(command_line); }
}
