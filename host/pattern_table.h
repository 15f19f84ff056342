// The table of game-image signatures: 38 hook sites, 32 places that give a
// game_function_table word and one byte patch (71 records).
#pragma once
#include <cstdint>
#include "host/signature_scan.h"

constexpr uint32_t pattern_record_count = 71;
constexpr uint32_t pattern_hook_count = 38;

// Writes the 71 records into table (zero-filled, room for 256); returns 71.
// Resolutions store into g_main_state.game_functions.
uint32_t fill_pattern_table(pattern_record* table);

// The same records with their resolutions stored into `functions` instead
// (a caller's own table; used to scan an image other than the game's).
uint32_t fill_pattern_table_into(pattern_record* table, struct game_function_table* functions);

// A hook record's build callback is its entry's stub builder and its apply
// callback install_cave_detour (host/hook_stubs.h).
