/*
 * Fills the table of start-up calls with default routines that each raise their own counter and
 * then call into the module that does the work. A static object's constructor fills the table
 * while this file's statics are initialised, so until then the slots are null. Because the
 * counting sits inside the defaults, a routine put into a slot replaces the count together with
 * the work.
 */
#include "host/startup_hooks.h"

#include "crash/exception_filter.h"
#include "extensions/extension_exports.h"
#include "host/main_state.h"
#include "extensions/extension_loader.h"
#include "foundation/appearance.h"
#include "host/render_hooks.h"
#include "ui/drawing_kit.h"
#include "ui/options_window.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"
#include "imgui_glue.h"

startup_hooks g_startup_hooks;
volatile long g_startup_hook_calls[startup_hook_count];

namespace {

void count(startup_hook_id id) { InterlockedIncrement(&g_startup_hook_calls[id]); }

void default_install_invalid_parameter_handler() {
  count(sh_install_invalid_parameter_handler);
  install_invalid_parameter_handler();
}
// The assertion sink is set before the registry is built, so an assertion raised during the
// building already reaches the log.
void* default_make_panel_registry() {
  count(sh_make_panel_registry);
  // a failed GUI assertion is logged and the game goes on
  kx_imgui_assert_sink = log_gui_assertion;
  return init_panel_registry(&g_panel_registry);
}
void default_prepare_log_window() {
  count(sh_prepare_log_window);
  prepare_log_window();
}
void default_read_panels(const wchar_t* ini_path) {
  count(sh_read_panels);
  read_panels(ini_path);
  // the options window's blob is grown before the appearance reads its switch
  bind_options_params(&g_panel_registry);
}
void default_load_ui_font(main_state* state) {
  count(sh_load_ui_font);
  // a GUI context shared by an outside loader keeps that loader's fonts
  if (!is_gui_context_shared()) load_ui_font(state);
}
void default_publish_for_extensions(main_state* m) {
  count(sh_publish_for_extensions);
  publish_extension_interface(m->ini_path, &g_colour_tables);
}
// Has the thread-routine signature, so the slot can be handed to thread creation as it stands; the
// result then becomes the thread's exit code.
DWORD WINAPI default_install_present_hook(void* argument) {
  count(sh_install_present_hook);
  return install_present_hook(argument);
}

void default_release_extensions(main_state*) {
  count(sh_release_extensions);
  release_all_extensions();
}

struct hooks_at_load {
  hooks_at_load() { reset_startup_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_startup_hooks() {
  startup_hooks& h = g_startup_hooks;
  h.install_invalid_parameter_handler = default_install_invalid_parameter_handler;
  h.make_panel_registry = default_make_panel_registry;
  h.prepare_log_window = default_prepare_log_window;
  h.read_panels = default_read_panels;
  h.load_ui_font = default_load_ui_font;
  h.publish_for_extensions = default_publish_for_extensions;
  h.install_present_hook = default_install_present_hook;
  h.release_extensions = default_release_extensions;
  // These are plain writes, unlike the interlocked counting, so the counts start exactly at zero
  // only if no slot runs on another thread meanwhile.
  for (int i = 0; i < startup_hook_count; i++) g_startup_hook_calls[i] = 0;
}
