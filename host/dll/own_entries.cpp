// The library's own named entries beside the proxy: the extension interface,
// the update and the crash-message entries run by rundll32. The extension
// interface's work lives with the extension host (extensions/extension_exports.h);
// the update and crash-message entries hand their rundll32 argument to the
// self-update (update/close_and_update.h) and the crash handling.
#include <windows.h>
#include <cstdint>
#include "crash/crash_finish.h"
#include "update/close_and_update.h"

#include "combat/combat_event.h"
#include "extensions/extension_exports.h"

extern "C" {
uint32_t addextension2(HMODULE module) { return add_extension(module); }
HMODULE removeextension2(uint32_t signature) { return remove_extension(signature); }
void listextension(void (*callback)(extension_slot*)) { list_extensions(callback); }
const wchar_t* e0() { return get_published_ini_path(); }
void e3(const char* text) { write_extension_log_line(text); }
void* e4() { return get_published_core_colours(); }
void e5(void** tables) { get_published_colour_tables(tables); }
uint64_t e6() { return get_extension_ui_flags(); }
uint64_t e7() { return get_extension_modifiers(); }
void e8(const char* text) { add_extension_message(text); }
uint32_t e9(evtc_event* event, uint32_t signature) { return post_extension_event(event, signature, state_extension); }
uint32_t e10(evtc_event* event, uint32_t signature) {
  return post_extension_event(event, signature, state_extension_combat);
}
int WINAPI c_closeandupdate(HWND, HINSTANCE, char* argument, int) { return close_and_update(argument); }
int WINAPI c_exceptionerrormsg(HWND, HINSTANCE, char* command_line, int) { return show_crash_message(command_line); }
}
