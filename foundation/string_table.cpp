/*
 * Reads and replaces UI texts by id; each pointer is stored with release and loaded with acquire
 * order, so a thread that sees a new pointer also sees the characters written before it.
 */
#include "foundation/string_table.h"
#include "host/main_state.h"

uint32_t set_default_strings() {
  const char** table = g_main_state.string_table;
  if (!table) return 0;
  for (uint32_t i = 0; i < default_string_count; i++)
    __atomic_store_n(&table[default_strings[i].id], default_strings[i].text, __ATOMIC_RELEASE);
  return default_string_count;
}

const char* get_ui_text(uint32_t id) {
  const char** table = g_main_state.string_table;
  if (!table || id >= string_table_size) return "";
  const char* text = __atomic_load_n(&table[id], __ATOMIC_ACQUIRE);
  return text ? text : "";
}

void replace_ui_text(uint32_t id, const char* text) {
  const char** table = g_main_state.string_table;
  // Id 0 can be read but not replaced.
  if (!table || id == 0 || id >= string_table_size) return;
  __atomic_store_n(&table[id], text, __ATOMIC_RELEASE);
}
