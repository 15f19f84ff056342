// The options window: the built-in panel "options", the player's one place
// to change the settings. Its tabs edit the settings values and the colour
// tables in place while the player types (the settings file is written at
// game exit, never here), add and remove the numbered area windows, host the
// extensions' option pages and show which build runs and how it was loaded.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "foundation/appearance.h"
#include "extensions/extension_slot.h"
#include "ui/panel_registry.h"

// The panel's params blob (persisted base64, so its layout is a file format).
struct options_params {
  uint32_t reserved;       // zero
  uint8_t advanced_style;  // "use advanced style options"; read as a u32 by the appearance
  uint8_t reserved_5[7];   // zero
};
static_assert(sizeof(options_params) == options_params_bytes && offsetof(options_params, advanced_style) == 4,
              "options_params layout");

// The panel's state block (memory only).
struct options_state {
  uint32_t hovered_this_frame;   // a colour row was hovered in this frame
  colour_row* hovered;           // the colour whose row is hovered
  colour_row* editing;           // the colour being edited, or null
  const char* editing_label;     // its label
  plain_callback selected_tab;   // the chosen extension page (its options_tab_cb), or null
  float tab_row_width;           // the primary tab row's width, measured every frame
};
static_assert(sizeof(options_state) == options_state_bytes && offsetof(options_state, hovered) == 8 &&
              offsetof(options_state, editing) == 16 && offsetof(options_state, editing_label) == 24 &&
              offsetof(options_state, selected_tab) == 32 && offsetof(options_state, tab_row_width) == 40,
              "options_state layout");

// The draw callback of the "options" panel.
void draw_options(panel* window, uint32_t show, uint32_t in_combat);
// One key row; key points to a virtual-key code of [keys].
void draw_key_binding(const char* label, uint32_t* key);
// One colour row of a colour page, and the editor column beside the rows.
void draw_colour_swatch(const char* label, colour_row* colour);
void draw_colour_editor();

// Grows the options window's params to their full size and points the
// appearance's "use advanced style options" switch at byte +4. A fresh ini
// gives a 2-byte blob; the pointer is taken only once the blob has its 12
// bytes, after which the block never moves again. Start-up calls it after
// the window sections were read; every draw points the switch again.
void bind_options_params(panel_registry* registry);

// The shell calls of the log folder's "open" button (tests put their own
// here so no file browser ever starts).
struct options_shell {
  int (*create_directory)(const wchar_t* path);  // SHCreateDirectoryExW's result
  void (*open_folder)(const wchar_t* path);      // ShellExecuteW "open", SW_SHOWNORMAL
};
extern options_shell g_options_shell;
void reset_options_shell();

// "open": creates "<folder>\kestrix.cbtlogs\" (the configured log folder,
// else the documents add-on folder) and opens it; a folder that cannot be
// made is reported on message channel 9. Returns 1 when it was opened.
int open_log_folder();

// The key name shown for a virtual-key code (GetKeyNameTextA of its scan
// code); "" when the system has none. Returns the length.
uint32_t get_key_name(uint32_t key, char* out, uint32_t size);

// Pieces of the tabs: the frame padding in font sizes, pushed (the caller
// pops it); "int", an integer field without step buttons bound to a u32
// setting, with the tooltip of a UI text when tip is not 0.
void push_padding(float x_font_sizes, float y_font_sizes);
void int_field(const char* label, float width, uint32_t* setting, uint32_t tip = 0);
void int_field(uint32_t text_id, float width, uint32_t* setting, uint32_t tip = 0);

// The Appearance tab (ui/options_appearance.cpp).
void draw_options_appearance(panel* window, options_state* state);
