// Appearance: the colour palettes of the windows and the GUI library's style.
// read_appearance fills them with the built-in defaults and, when the user
// has switched on "use advanced style options", overlays the copies saved in
// kestrix.ini (base64 blobs in section "session").
#pragma once
#include <cstdint>

// An RGBA colour of four floats (0 to 1).
typedef float colour_row[4];

enum core_colour : uint32_t {
  CCOL_TRANSPARENT, CCOL_WHITE, CCOL_LWHITE, CCOL_LGREY, CCOL_LYELLOW,
  CCOL_LGREEN, CCOL_LRED, CCOL_LTEAL, CCOL_MGREY, CCOL_DGREY,
  CCOL_COUNT
};

enum chcli_colour : uint32_t {
  CCOL_CHCLI_INDEX_HOSTILE, CCOL_CHCLI_INDEX_FRIEND, CCOL_CHCLI_PROF_HOSTILE, CCOL_CHCLI_PROF_FRIEND,
  CCOL_CHCLI_NAME_HOSTILE, CCOL_CHCLI_NAME_FRIEND, CCOL_CHCLI_NAME_HIGHLIGHT, CCOL_CHCLI_NAME_SELF,
  CCOL_CHCLI_NAME_LOADING, CCOL_CHCLI_STAT_COMBAT, CCOL_CHCLI_STAT_OOC, CCOL_CHCLI_LIST_SEPARATOR,
  CCOL_CHCLI_COMBATTIME,
  CCOL_CHCLI_COUNT
};

enum buffs_colour : uint32_t {
  CCOL_BUFFS_ABBREV, CCOL_BUFFS_INDEX_FRIEND, CCOL_BUFFS_PROF_FRIEND, CCOL_BUFFS_NAME_FRIEND,
  CCOL_BUFFS_NAME_HIGHLIGHT, CCOL_BUFFS_NAME_SELF, CCOL_BUFFS_NAME_LOADING, CCOL_BUFFS_TABLE_COMBAT,
  CCOL_BUFFS_TABLE_OOC, CCOL_BUFFS_ROW9, CCOL_BUFFS_TABLE_SEPARATOR, CCOL_BUFFS_TABLE_DESELECTED,
  CCOL_BUFFS_ABBREV_OVERRIDE,
  CCOL_BUFFS_COUNT
};

enum graphs_colour : uint32_t {
  CCOL_GRAPHS_NAME_HIGHLIGHT, CCOL_GRAPHS_NAME_SELECTED, CCOL_GRAPHS_BACKGROUND,
  CCOL_GRAPHS_COUNT
};

enum lists_colour : uint32_t {
  CCOL_LISTS_INDEX_HOSTILE, CCOL_LISTS_INDEX_FRIEND, CCOL_LISTS_NAME_ANY, CCOL_LISTS_NAME_HIGHLIGHT,
  CCOL_LISTS_NAME_SELECTED, CCOL_LISTS_STAT_HEADING, CCOL_LISTS_STAT_NONZERO, CCOL_LISTS_STAT_ZERO,
  CCOL_LISTS_GRAPH_0, CCOL_LISTS_GRAPH_0HOVER, CCOL_LISTS_GRAPH_1, CCOL_LISTS_GRAPH_1HOVER,
  CCOL_LISTS_GRAPH_2, CCOL_LISTS_GRAPH_2HOVER, CCOL_LISTS_GRAPH_3, CCOL_LISTS_GRAPH_3HOVER,
  CCOL_LISTS_GRAPH_4, CCOL_LISTS_GRAPH_4HOVER, CCOL_LISTS_GRAPH_RANGE, CCOL_LISTS_GRAPH_BACKGROUND,
  CCOL_LISTS_GRAPH_SPLITTER,
  CCOL_LISTS_COUNT
};

constexpr uint32_t profession_colour_rows = 10;  // 0 none, 1 to 9
constexpr uint32_t squad_colour_rows = 16;       // subgroups 0 to 15

// The tables by name. The pointers and the rows are fields of main_state
// (host/main_state.h), which other modules read; this record names them.
struct colour_tables {
  // counted blocks, made by init_colour_tables
  colour_row*& core;    // CCOL_COUNT rows
  colour_row*& chcli;   // area stats, CCOL_CHCLI_COUNT rows
  colour_row*& buffs;   // CCOL_BUFFS_COUNT rows
  colour_row*& graphs;  // CCOL_GRAPHS_COUNT rows
  colour_row*& lists;   // CCOL_LISTS_COUNT rows
  // bar colours: a bar draws its base (b) part, then its top (t) part over it
  colour_row (&profession_t)[profession_colour_rows];
  colour_row (&profession_b)[profession_colour_rows];  // directly after profession_t
  colour_row (&squad_t)[squad_colour_rows];
  colour_row (&squad_b)[squad_colour_rows];            // directly after squad_t
};

extern colour_tables g_colour_tables;

// Row names shown by the colour editor, one per row (null: not offered).
extern const char* const core_colour_names[CCOL_COUNT];
extern const char* const chcli_colour_names[CCOL_CHCLI_COUNT];
extern const char* const buffs_colour_names[CCOL_BUFFS_COUNT];
extern const char* const graphs_colour_names[CCOL_GRAPHS_COUNT];
extern const char* const lists_colour_names[CCOL_LISTS_COUNT];

// One saved palette: its ini key, its rows and their size in bytes.
struct colour_table_blob {
  const wchar_t* key;
  colour_row* rows;
  uint32_t cap_bytes;
};
// The nine palettes in the order they are filled and saved.
constexpr uint32_t colour_table_count = 9;
void get_colour_table_blobs(colour_table_blob out[colour_table_count]);

// Ini keys of the GUI style blobs, named after the linked library's version
// number: "appearance_imgui_style186" holds the style record's bytes before
// its colour array, "appearance_imgui_colours186" the colour array.
extern const wchar_t* const imgui_style_key;
extern const wchar_t* const imgui_colours_key;
uint32_t get_imgui_style_blob_size();
uint32_t get_imgui_colours_blob_size();

// Allocates the five heap palettes once (idempotent).
void init_colour_tables();

// The options window's "use advanced style options" switch: the word its
// params hold (read as a u32); no source means off.
void set_advanced_style_source(const void* switch_word);
uint32_t uses_advanced_style();

// Whether the GUI context was handed in by an add-on loader: then its style
// belongs to the loader and is never touched here.
void set_gui_context_shared(uint32_t shared);
uint32_t is_gui_context_shared();

// Fills every palette with its default, applies the palette blobs when
// allowed (advanced style on and reset 0), then, for the program's own GUI
// context, the style sizes and colours and the style blobs.
void read_appearance(const wchar_t* ini_path, uint32_t reset);
// "reset to default style": for the program's own GUI context the library's
// default style and classic colours, then read_appearance with reset 1.
void reset_appearance(const wchar_t* ini_path);
// Writes the blobs back when advanced style is on (the style blobs only for
// the program's own GUI context).
void write_appearance(const wchar_t* ini_path);
