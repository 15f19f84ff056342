// What every window's draw callback does around its GUI window: the title
// with the panel name as its stable id, the window flags, the capture of the
// window's position and size, screen- or window-relative placement and the
// shared "Position" and exclusion submenus, the agent name and tooltip
// lines, and the sizes scaled by the font.
//
// A draw callback goes: set_panel_title; begin_panel_window (Begin on the
// panel's open byte); store_panel_rect; apply_panel_position; its content;
// the context menu with draw_position_menu (and draw_exclusion_menu); End.
#pragma once
#include <cstdint>

struct panel;
struct agent_record;

void set_panel_title(panel* window, const char* shown);
int get_panel_window_flags(panel* window);
void store_panel_rect(panel* window);
void apply_panel_position(panel* window);
void draw_position_menu(panel* window);
// Queues the refresh routine with the panel's state block when a byte changed.
typedef void (*exclusion_refresh)(void* state);
void draw_exclusion_menu(panel* window, uint8_t* exclusions, const char* heading, exclusion_refresh refresh);
void draw_agent_name(agent_record* agent, int32_t max_length, int account_names, int group);
typedef void (*tooltip_extra)(void* argument);
void draw_agent_tooltip(agent_record* agent, int character_name, int group, int normalised, uint32_t ms_count,
                        const uint8_t* exclusions, float seconds, tooltip_extra extra, void* argument);
void draw_match_tooltip(uint32_t panel_id);
float scale_by_font_size(float factor);
float scale_by_line_height(float factor);

// Begin on the panel's title with a bool copy of byte 0 of its visible word:
// the close box clears that byte only (bytes 1 and 2 keep the area windows'
// map choices). Returns what Begin returns; End is always the caller's.
int begin_panel_window(panel* window, int extra_flags);
// A check box over one byte (or a u32) through a bool copy: the value is
// written back only when the box changed it. Returns 1 when it changed.
int checkbox_byte(const char* label, uint8_t* value);
int checkbox_u32(const char* label, uint32_t* value);
// The same with the stored value the negation of the box shown.
int checkbox_byte_inverted(const char* label, uint8_t* value);
// The window padding's two fields in a menu, "Padding x###" + id.
void menu_padding_input(const char* id, float* padding);

// Where the windows read the cursor; the frame harness puts its own here.
extern int (*read_cursor_position)(int32_t* x, int32_t* y);
