#include "host/pattern_table.h"

#include <windows.h>
#include "host/game_functions.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"

namespace {

enum entry_kind {
  entry_hook,            // hook site: a stub builder and install_cave_detour
  entry_function_start,  // walk back to the second pattern
  entry_copy,            // copy `size` bytes
  entry_rel32,           // target of the rel32 at the result
  entry_patch,           // write the patch bytes over the result
  entry_forward_chain,   // the later occurrences of the same pattern
  entry_backward_chain,  // the values before the earlier second-pattern hits
};

struct pattern_entry {
  const char* bytes;
  int32_t length;
  int32_t offset;
  int32_t size;
  int32_t skip_count;
  int32_t xmm_mask;
  int32_t nonessential;
  entry_kind kind;
  const char* second;   // the second pattern of a resolver
  int32_t second_length;
  int32_t slot;         // first game_function_table slot written
};

// What entry 70 writes over the call and the three bytes after it.
const uint8_t patch_source[8] = {0x48, 0x89, 0xCB, 0x48, 0xFF, 0xCB, 0x90, 0x90};

const pattern_entry pattern_entries[pattern_record_count] = {
    // 0: handle_render_hook, runs after the displaced code
    {"\x44\x8B\xC6\x41\x8B\xD4\xFF\x50\x40", 9, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 1: handle_agent_added
    {"\x48\x85\xC0\x74\x30\x83\x38\x01", 8, -4, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 2: handle_agent_removed
    {"\x48\x85\xC0\x74\x1E\x83\x38\x01", 8, -4, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 3: handle_server_tick
    {"\x44\x3B\x81\xDC\x00\x00\x00\x73", 8, 0, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 4: handle_target_change
    {"\x00\x00\x48\x3B\xC6\x74\x2C\x4C\x8D", 9, -5, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 5: handle_buff_apply
    {"\x06\x89\x4C\x24\x20\x48\x8B\xC8\x48\x89\x5C\x24\x58\xE8", 14, 18, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 6: handle_buff_activated
    {"\x8B\xE8\x44\x39\x76\x4C\x74\x19", 8, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 7: handle_buff_reset
    {"\x74\x24\x48\x83\xC2\x10\x83", 7, 2, 8, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 8: handle_buff_change
    {"\x74\x35\x48\x8B\x43\x10\x89", 7, 2, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 9: handle_buff_remove_all
    {"\x48\x8B\xCE\xFF\x50\x40\x44\x8B\x47\x0A", 10, -3, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 10: handle_buff_remove_single, runs after the displaced code
    {"\x4A\x8B\x54\xC0\x08\x48\x85\xD2\x74\x08", 10, 0, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 11: handle_agent_combat_state
    {"\x01\x00\x00\x20\xEB\x08\x48\x83\xA1", 9, -13, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 12: handle_combat_callback
    {"\xC7\x07\x2B\x00\x00\x00\x48\x8B\x43", 9, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 13: handle_effect_start
    {"\x4C\x89\x75\x67\x66\x85\xC0", 7, -3, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 14: handle_effect_end
    {"\x8B\x57\x02\x48\x8B\xC8\x48\x8B\xD8", 9, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 15: record_skill_cast_time
    {"\x0F\x2F\xC6\x72\x20", 5, -8, 6, 0, 64, 0, entry_hook, nullptr, 0, 0},
    // 16: handle_special_npc_tick
    {"\x8B\x4F\x06\x48\x8B\x5F\x0A\xE8", 8, 0, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 17: handle_team_change
    {"\x83\x7B\x06\x00\x74\x1D", 6, -33, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 18: capture_language_id
    {"\x48\x8B\xF1\x49\x83\xFE\x06\x72\x19", 9, 0, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 19: capture_skill_timing
    {"\x48\x8B\xC8\x41\xFF\xD1\x48\x89\x47\x38", 10, 6, 8, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 20: handle_weapon_swap
    {"\x8B\xFA\x48\x8B\xD9\x83\xFA\x0B\x75\x0F\x41", 11, 0, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 21: capture_map_level
    {"\x40\x0F\x95\xC7\x4C\x8D\x44\x24\x48", 9, 4, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 22: dispatch_game_message
    {"\x48\x8B\x4B\x48\x8B\x51\x10\x85\xD2", 9, 4, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 23: dispatch_game_message, second occurrence
    {"\x48\x8B\x4B\x48\x8B\x51\x10\x85\xD2", 9, 4, 5, 1, 0, 0, entry_hook, nullptr, 0, 0},
    // 24: dispatch_coded_message
    {"\x00\x00\xF6\x03\x04\x0F\x84", 7, -11, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 25: capture_ui_state
    {"\x8B\xCD\x83\xE9\x03\x74\x0F", 7, 0, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 26: handle_server_time
    {"\x33\xD2\x48\x85\xC0\x48\x8D\x48\xF8\x48\x0F\x44\xCA\x8B\x53\x02", 16, 0, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 27: handle_frame_start
    {"\x8B\x46\x74\x83\xF8\x0D\x74\x09", 8, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 28: handle_game_tick
    {"\x48\x8D\x8E\x98\x00\x00\x00\x48\x89\x44\x24\x20", 12, 0, 7, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 29: handle_agent_marker
    {"\xF7\x41\x28\x00\x01\x00\x00", 7, 0, 7, 0, 1, 0, entry_hook, nullptr, 0, 0},
    // 30: handle_reward
    {"\x48\x83\xC2\x02\x48\x83\xC1\x48\xE8", 9, 0, 8, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 31: suppress_floating_text (nonessential)
    {"\x85\xC0\x75\x19\x49\x8B\x06", 7, -17, 6, 0, 0, 1, entry_hook, nullptr, 0, 0},
    // 32: handle_map_message
    {"\x06\x25\xFF\xFF\xFF\x3F\x89\x83", 8, 6, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 33: write_crash_report
    {"\xF7\xC6\xFD\xFF\xFF\xFF\x0F\x85", 8, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 34: handle_game_assertion
    {"\x4C\x0F\x45\xC3\x48\x8B\x84\x24", 8, -8, 8, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 35: handle_hardware_exception
    {"\x81\xFB\x03\x00\x00\x80", 6, 0, 6, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 36: handle_fatal_shutdown
    {"\x8B\xD9\x83\xF9\x05\x0F\x85", 7, 0, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 37: handle_game_shutdown
    {"\x48\x85\xD2\x74\x0A\x48\x8B\x0B", 8, -11, 5, 0, 0, 0, entry_hook, nullptr, 0, 0},
    // 38: agent lookup
    {"\x48\x8B\x04\xD8\x48\x85\xC0\x74\x0A", 9, 0, 0, 0, 0, 0, entry_function_start, "\x40\x53\x48\x83\xEC\x20", 6, 0},
    // 39: player slot offset
    {"\x48\x8B\xDA\x48\x8B\x49\x20\x48\x85\xC9\x74\x0E", 12, 17, 4, 0, 0, 0, entry_copy, nullptr, 0, 1},
    // 40: game context function
    {"\x75\xE2\x33\xC0\x4C\x3B\xF5", 7, 20, 0, 0, 0, 0, entry_rel32, nullptr, 0, 3},
    // 41: thread registration function
    {"\x75\xE2\x33\xC0\x4C\x3B\xF5", 7, 15, 0, 0, 0, 0, entry_rel32, nullptr, 0, 4},
    // 42: member-list function
    {"\x48\x85\xC0\x74\x4F\x48\x89\x7C\x24\x30\xE8", 11, 11, 0, 0, 0, 0, entry_rel32, nullptr, 0, 5},
    // 43: group test function
    {"\x02\x00\x00\x48\x8B\xD0\x48\x85\xC0\x74\x09\x48", 12, 0, 0, 0, 0, 0, entry_function_start, "\x40\x53\x48\x83\xEC\x20", 6, 6},
    // 44: squad function
    {"\xEB\x05\x44\x89\x74\x24\x3C", 7, 8, 0, 0, 0, 0, entry_rel32, nullptr, 0, 9},
    // 45: wide-name function
    {"\x48\x0F\x45\xC8\x48\x83\xC4\x20\x5B", 9, 0, 0, 0, 0, 0, entry_function_start, "\x40\x53\x48\x83\xEC\x20", 6, 10},
    // 46: a function nothing calls
    {"\x48\x8B\x1F\x48\x85\xDB\x74\x4D", 8, 0, 0, 0, 0, 0, entry_function_start, "\x48\x89\x5C\x24\x10\x56", 6, 12},
    // 47: first content lookup
    {"\x25\xFF\xFF\x3F\x00\x44\x0B\xC0", 8, 0, 0, 0, 0, 0, entry_function_start, "\x48\x89\x5C\x24\x10\x48", 6, 13},
    // 48: second content lookup
    {"\x25\xFF\xFF\x3F\x00\x44\x0B\xC0", 8, 0, 0, 1, 0, 0, entry_function_start, "\x48\x89\x5C\x24\x10\x48", 6, 14},
    // 49: a function nothing calls
    {"\x08\x83\xFE\x02\x0F\x82", 6, 0, 0, 0, 0, 0, entry_function_start, "\x48\x89\x5C\x24\x10\x56", 6, 15},
    // 50: item multiplier function
    {"\x7E\x0E\xB8\x05\x00\x00\x00", 7, 0, 0, 0, 0, 0, entry_function_start, "\x48\x89\x5C\x24\x08", 5, 16},
    // 51: skill timing request function
    {"\x74\x14\x48\x8D\x54\x24\x30\x48\x89\x44\x24\x30\xE8", 13, 13, 0, 0, 0, 0, entry_rel32, nullptr, 0, 17},
    // 52: content-text-key function
    {"\x41\xB8\x01\x00\x00\x00\x48\x8B\x4F\x08", 10, 0, 0, 0, 0, 0, entry_function_start, "\x89\x54\x24\x10\x4C\x89", 6, 22},
    // 53: text request function
    {"\x0F\xBA\xF0\x0F\x3D\x00\x01\x00\x00\x72\x4C", 11, 0, 0, 0, 0, 0, entry_function_start, "\x48\x89\x6C\x24\x10\x48", 6, 23},
    // 54: build number function
    {"\x8B\x55\x30\x44\x8B\xC0\x48\x8B\xCE\xE8", 10, -4, 0, 0, 0, 0, entry_rel32, nullptr, 0, 24},
    // 55: ping function (nonessential)
    {"\x41\xFF\xC0\x49\x83\xC1\x04\x41\x83\xF8\x0A", 11, 0, 0, 0, 0, 1, entry_function_start, "\x33\xC0\x4C\x8D\x0D", 5, 25},
    // 56: frame-rate function (nonessential)
    {"\xA8\x01\x74\x17\x33\xDB\x8B", 7, 0, 0, 0, 0, 1, entry_function_start, "\x48\x89\x74\x24\x10\x57", 6, 26},
    // 57: owner slot offset
    {"\x75\xE0\x48\x3B\x9F", 5, -7, 4, 0, 0, 0, entry_copy, nullptr, 0, 2},
    // 58: content-root offset in the game context
    {"\x80\x7E\x06\x00\x48\x8B\xF8\x74\x0D", 9, -10, 4, 0, 0, 0, entry_copy, nullptr, 0, 11},
    // 59: member slot offset
    {"\x48\x85\xC0\x74\x4F\x48\x89\x7C\x24\x30", 10, -13, 4, 0, 0, 0, entry_copy, nullptr, 0, 7},
    // 60: profession-text-key function
    {"\xF6\x42\x38\x01\x74\x17\x8B\x42", 8, 0, 0, 0, 0, 0, entry_function_start, "\x40\x53\x48\x83\xEC", 5, 8},
    // 61: the four level curves: occurrences 7 to 10
    {"\x40\x53\x48\x83\xEC\x20\x8B\xD9\x83\xF9\x65\x72\x19", 13, 0, 0, 0, 0, 0, entry_forward_chain, nullptr, 0, 18},
    // 62: agent_link_offset
    {"\x00\x00\x00\x04\x48\x8B\xD9\x7C\x25", 9, -1, 4, 0, 0, 0, entry_copy, nullptr, 0, 27},
    // 63: character_state_offset
    {"\xEB\x08\x48\x83\xA1", 5, 5, 4, 0, 0, 0, entry_copy, nullptr, 0, 28},
    // 64: seven character offsets, the seventh hit first
    {"\x85\xC9\x74\x4B\x57", 5, 0, 4, 0, 0, 0, entry_backward_chain, "\x00\x00\x00\x00\x48", 5, 29},
    // 65: weapon_set_offset
    {"\x48\x8D\x4B\x10\x4C\x8D\x4C\x24\x50\x48\x8D\x15", 12, -13, 4, 0, 0, 0, entry_copy, nullptr, 0, 36},
    // 66: motion_slot_offset
    {"\xEB\x16\x48\xC7\x44\x24\x20\x00\x00\x80\x3F", 11, -4, 4, 0, 0, 0, entry_copy, nullptr, 0, 37},
    // 67: build slot offset
    {"\x74\x55\x48\x8B\x4B\x68\x48\x8B\x01", 9, 21, 4, 0, 0, 0, entry_copy, nullptr, 0, 38},
    // 68: guild slot offset (one byte)
    {"\x48\x8B\x51\x10\x48\x8B\xCF\xFF\xD2\x45\x33\xC9\x4C\x8B\xC5", 15, -53, 1, 0, 0, 0, entry_copy, nullptr, 0, 39},
    // 69: stride of a skill's fact entries (one byte)
    {"\x68\x48\x03\x5E\x10", 5, 0, 1, 0, 0, 0, entry_copy, nullptr, 0, 40},
    // 70: the byte patch over a call and what follows it
    {"\x00\x00\x00\xB2\x5C\x48\x8D\x4D\x40\xE8", 10, 9, 8, 0, 0, 0, entry_patch, nullptr, 0, -1},
};

int run_backward_chain(pattern_record* record) { return resolve_backward_chain(record); }
int run_forward_chain(pattern_record* record) { return resolve_forward_chain(record); }

}  // namespace

uint32_t fill_pattern_table_into(pattern_record* table, game_function_table* functions) {
  for (uint32_t i = 0; i < pattern_record_count; i++) {
    const pattern_entry& entry = pattern_entries[i];
    pattern_record& r = table[i];
    r.pattern = reinterpret_cast<const uint8_t*>(entry.bytes);
    r.compare_length = entry.length;
    r.offset = entry.offset;
    r.size = entry.size;
    r.skip_count = entry.skip_count;
    r.xmm_mask = entry.xmm_mask;
    r.nonessential = entry.nonessential;
    void* slot = entry.slot >= 0 ? get_game_slot(functions, (uint32_t)entry.slot) : nullptr;
    switch (entry.kind) {
      case entry_hook:
        r.build_callback = hook_stub_builders[i];
        r.apply_callback = install_cave_detour;
        r.output = nullptr;
        break;
      case entry_function_start:
        r.apply_callback = resolve_function_start;
        r.stub = const_cast<char*>(entry.second);
        r.stub_length = entry.second_length;
        r.output = slot;
        break;
      case entry_copy:
        r.apply_callback = copy_match_bytes;
        r.output = slot;
        break;
      case entry_rel32:
        r.apply_callback = resolve_rel32;
        r.output = slot;
        break;
      case entry_patch:
        r.apply_callback = patch_match_bytes;
        r.output = const_cast<uint8_t*>(patch_source);
        break;
      case entry_forward_chain:
        r.build_callback = run_forward_chain;
        r.output = slot;
        break;
      case entry_backward_chain:
        r.build_callback = run_backward_chain;
        r.stub = const_cast<char*>(entry.second);
        r.stub_length = entry.second_length;
        r.output = slot;
        break;
    }
  }
  return pattern_record_count;
}

uint32_t fill_pattern_table(pattern_record* table) {
  return fill_pattern_table_into(table, &g_main_state.game_functions);
}
