// Calls the start-up sequence makes into parts of the program that are not in
// place yet: the window registry and its windows, the name-request queue, the
// UI font, what the extension interface publishes, the hook thread and the
// invalid-parameter handler. Each is a slot of g_startup_hooks holding a
// default that does nothing (and gives the empty result) and counts its calls
// in g_startup_hook_calls; tests may put their own routine in a slot.
#pragma once
#include <windows.h>
#include <cstdint>

struct main_state;

struct startup_hooks {
  // the runtime library's invalid-parameter handler (crash handling)
  void (*install_invalid_parameter_handler)();
  // the window registry with its built-in windows; returns the registry
  void* (*make_panel_registry)();
  // the name-request queue; returns the queue
  // the log window's state block and its five channel titles
  void (*prepare_log_window)();
  // the saved window sections of kestrix.ini, read before the settings
  void (*read_panels)(const wchar_t* ini_path);
  // the GUI font pushed around all windows
  void (*load_ui_font)(main_state* state);
  // the ini path, the colour tables and the extension slots, for the
  // extension interface
  void (*publish_for_extensions)(main_state* state);
  // the hook thread's routine (render hooks), started once the start completed
  LPTHREAD_START_ROUTINE install_present_hook;
  // game exit: every loaded extension released (its module kept)
  void (*release_extensions)(main_state* state);
};

enum startup_hook_id {
  sh_install_invalid_parameter_handler,
  sh_make_panel_registry,
  sh_prepare_log_window,
  sh_read_panels,
  sh_load_ui_font,
  sh_publish_for_extensions,
  sh_install_present_hook,
  sh_release_extensions,
  startup_hook_count,
};

extern startup_hooks g_startup_hooks;
extern volatile long g_startup_hook_calls[startup_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_startup_hooks();
