// The UI string table: UTF-8 texts by id, filled with the built-in English
// texts at start-up and overlaid by the language file (lang_file.h).
#pragma once
#include <cstdint>

// ids 0 to 1208
constexpr uint32_t string_table_size = 1209;

struct default_string {
  uint16_t id;
  const char* text;
};

// The built-in texts, in rising id order.
extern const default_string default_strings[];
extern const uint32_t default_string_count;

// Stores every built-in text into the table of main_state (which start-up
// allocates); returns the number stored, 0 when there is no table yet.
uint32_t set_default_strings();

// The table's text for an id, or "" when the id has none or is out of range.
// Texts are never used as format strings: pass them as arguments of "%s".
const char* get_ui_text(uint32_t id);

// Replaces the text of an id (1..1208) by storing the new pointer; the old
// text stays valid, since readers on other threads may still hold it.
void replace_ui_text(uint32_t id, const char* text);
