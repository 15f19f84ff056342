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

// Until the hook stubs and code cave exist, a hook record's build and apply
// callbacks only take note: counts of builds asked for and of detours that
// would be installed (found records). A missed hook is counted missing.
extern volatile long pending_hook_builds;
extern volatile long pending_hook_installs;
int build_hook_stub_pending(pattern_record* record);
int install_cave_detour(pattern_record* record, void* cave_pointer_holder);
