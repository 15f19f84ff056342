#include "host/hook_stubs.h"

#include <windows.h>
#include <cstring>
#include <initializer_list>

#include "foundation/memory.h"
#include "foundation/timing.h"
#include "host/hook_handlers.h"
#include "host/main_state.h"

namespace {

uint32_t put_bytes(uint8_t* dst, std::initializer_list<uint8_t> bytes) {
  uint32_t n = 0;
  for (uint8_t b : bytes) dst[n++] = b;
  return n;
}

uint32_t put_imm64(uint8_t* dst, const void* value) {
  uint64_t v = (uint64_t)(uintptr_t)value;
  memcpy(dst, &v, 8);
  return 8;
}

// The 15 general registers other than rax, by their slot: the modrm byte
// addressing [rax + slot] (or [rbx] for rax itself) and the REX prefix.
struct register_slot {
  uint8_t rex;
  uint8_t modrm;
  uint8_t offset;
};
const register_slot general_slots[15] = {
    {0x48, 0x58, 0x08}, {0x48, 0x48, 0x10}, {0x48, 0x50, 0x18}, {0x48, 0x68, 0x20}, {0x48, 0x60, 0x28},
    {0x48, 0x70, 0x30}, {0x48, 0x78, 0x38}, {0x4C, 0x40, 0x40}, {0x4C, 0x48, 0x48}, {0x4C, 0x50, 0x50},
    {0x4C, 0x58, 0x58}, {0x4C, 0x60, 0x60}, {0x4C, 0x68, 0x68}, {0x4C, 0x70, 0x70}, {0x4C, 0x78, 0x78},
};

// XMM register n against [rax + 128 + 16 n]: movdqu, store (0x7F) or load (0x6F).
uint32_t put_xmm(uint8_t* dst, uint32_t n, uint8_t opcode) {
  uint32_t k = 0;
  dst[k++] = 0xF3;
  if (n >= 8) dst[k++] = 0x44;
  dst[k++] = 0x0F;
  dst[k++] = opcode;
  dst[k++] = (uint8_t)(0x80 | ((n & 7) << 3));
  uint32_t displacement = 128 + 16 * n;
  memcpy(dst + k, &displacement, 4);
  return k + 4;
}

uint32_t put_xmm_block(uint8_t* dst, uint32_t mask, uint8_t opcode) {
  if (!mask) return 0;
  uint32_t n = 0;
  for (uint32_t x = 0; x < 16; x++)
    if (x < 6 || (mask & (1u << x))) n += put_xmm(dst + n, x, opcode);
  return n;
}

// Save (store 0x89) or restore (load 0x8B): the mirror images of one sequence.
uint32_t put_register_block(uint8_t* dst, hook_context* context, uint32_t mask, uint8_t move, uint8_t xmm_opcode) {
  uint32_t n = put_bytes(dst, {0x50, 0x48, 0xB8});  // push rax; mov rax, context
  n += put_imm64(dst + n, context);
  for (const register_slot& r : general_slots) n += put_bytes(dst + n, {r.rex, move, r.modrm, r.offset});
  n += put_xmm_block(dst + n, mask, xmm_opcode);
  n += put_bytes(dst + n, {0x58, 0x53, 0x48, 0xBB});  // pop rax; push rbx; mov rbx, context
  n += put_imm64(dst + n, context);
  n += put_bytes(dst + n, {0x48, move, 0x03, 0x5B});  // rax <-> [rbx]; pop rbx
  return n;
}

template <uint32_t id>
int build_stub_for(pattern_record* record) {
  constexpr int post_hook = id == hh_render_hook || id == hh_buff_remove_single;
  build_hook_stub(record, hook_entries[id], post_hook);
  uint8_t* site = record->found ? record->result : nullptr;
  if (id == hh_render_hook) g_main_state.render_hook_installed = 1;
  if (id == hh_frame_start) g_main_state.frame_hook_address = site;
  if (id == hh_game_tick) g_main_state.tick_hook_address = site;
  return 1;
}

// The displacement of a 5-byte jump or call from `from` (its first byte) to
// `to`; 0 with *reachable 0 when it does not fit in 32 bits.
int32_t jump_displacement(const uint8_t* from, const uint8_t* to, int* reachable) {
  int64_t d = (int64_t)((intptr_t)to - (intptr_t)(from + 5));
  *reachable = d >= INT32_MIN && d <= INT32_MAX;
  return *reachable ? (int32_t)d : 0;
}

}  // namespace

uint32_t emit_save_registers(uint8_t* dst, hook_context* context, uint32_t mask) {
  return put_register_block(dst, context, mask, 0x89, 0x7F);
}

uint32_t emit_call(uint8_t* dst, hook_context* context, const void* handler) {
  uint32_t n = put_bytes(dst, {0x48, 0xB8});  // mov rax, handler
  n += put_imm64(dst + n, handler);
  if (context) {
    n += put_bytes(dst + n, {0x48, 0xB9});  // mov rcx, context
    n += put_imm64(dst + n, context);
  }
  return n + put_bytes(dst + n, {0xFF, 0xD0});  // call rax
}

uint32_t emit_restore_registers(uint8_t* dst, hook_context* context, uint32_t mask) {
  return put_register_block(dst, context, mask, 0x8B, 0x6F);
}

uint32_t copy_displaced_bytes(uint8_t* dst, const uint8_t* start, const uint8_t* end) {
  if (!start || end <= start) return 0;
  memcpy(dst, start, (size_t)(end - start));
  return (uint32_t)(end - start);
}

uint32_t emit_end_marker(uint8_t* dst) {
  memcpy(dst, hook_end_marker, sizeof hook_end_marker);
  return sizeof hook_end_marker;
}

uint32_t emit_jump(uint8_t* dst, int32_t displacement, uint32_t total) {
  if (total < 5) total = 5;
  dst[0] = 0xE9;
  memcpy(dst + 1, &displacement, 4);
  for (uint32_t i = 5; i < total; i++) dst[i] = 0x90;
  return total;
}

int build_hook_stub(pattern_record* record, const void* handler, int post_hook) {
  hook_context* context = static_cast<hook_context*>(alloc_bytes(sizeof(hook_context)));
  uint8_t* stub = static_cast<uint8_t*>(alloc_bytes(hook_stub_capacity));
  record->stub = stub;
  // a hook whose signature was not found displaces nothing (and is never installed)
  const uint8_t* start = record->found ? record->result : nullptr;
  const uint8_t* end = record->found ? record->result_end : nullptr;
  const uint32_t mask = (uint32_t)record->xmm_mask;
  uint32_t n = 0;
  if (post_hook) n += copy_displaced_bytes(stub + n, start, end);
  n += emit_save_registers(stub + n, context, mask);
  n += emit_call(stub + n, context, handler);
  n += emit_restore_registers(stub + n, context, mask);
  if (!post_hook) n += copy_displaced_bytes(stub + n, start, end);
  n += emit_end_marker(stub + n);
  record->stub_length = (int32_t)n;
  return 1;
}

hook_context* get_hook_context(const pattern_record* record) {
  const uint8_t* stub = static_cast<const uint8_t*>(record->stub);
  if (!stub) return nullptr;
  // the save block's first immediate (after 50 48 B8); a post-hook stub starts
  // with the displaced instructions
  uint32_t at = 3;
  if (stub[0] != 0x50 || stub[1] != 0x48 || stub[2] != 0xB8) at += (uint32_t)record->size;
  uint64_t value;
  memcpy(&value, stub + at, 8);
  return (hook_context*)(uintptr_t)value;
}

// Entries 22 and 23 (the two message dispatchers) share one builder.
const pattern_build_callback hook_stub_builders[38] = {
    build_stub_for<hh_render_hook>,        build_stub_for<hh_agent_added>,       build_stub_for<hh_agent_removed>,
    build_stub_for<hh_server_tick>,        build_stub_for<hh_target_change>,     build_stub_for<hh_buff_apply>,
    build_stub_for<hh_buff_activated>,     build_stub_for<hh_buff_reset>,        build_stub_for<hh_buff_change>,
    build_stub_for<hh_buff_remove_all>,    build_stub_for<hh_buff_remove_single>, build_stub_for<hh_agent_combat_state>,
    build_stub_for<hh_combat_callback>,    build_stub_for<hh_effect_start>,      build_stub_for<hh_effect_end>,
    build_stub_for<hh_skill_cast_time>,    build_stub_for<hh_special_npc_tick>,  build_stub_for<hh_team_change>,
    build_stub_for<hh_language_id>,        build_stub_for<hh_skill_timing>,      build_stub_for<hh_weapon_swap>,
    build_stub_for<hh_map_level>,          build_stub_for<hh_game_message>,      build_stub_for<hh_game_message>,
    build_stub_for<hh_coded_message>,      build_stub_for<hh_ui_state>,          build_stub_for<hh_server_time>,
    build_stub_for<hh_frame_start>,        build_stub_for<hh_game_tick>,         build_stub_for<hh_agent_marker>,
    build_stub_for<hh_reward>,             build_stub_for<hh_floating_text>,     build_stub_for<hh_map_message>,
    build_stub_for<hh_crash_report>,       build_stub_for<hh_game_assertion>,    build_stub_for<hh_hardware_exception>,
    build_stub_for<hh_fatal_shutdown>,     build_stub_for<hh_game_shutdown>,
};

int install_cave_detour(pattern_record* record, void* cave_pointer_holder) {
  if (!record->found) {
    count_missing_pattern(record);
    return 0;
  }
  uint8_t** holder = cave_pointer_holder ? static_cast<uint8_t**>(cave_pointer_holder) : &g_main_state.cave_pointer;
  uint8_t* cave = *holder;
  const uint8_t* stub = static_cast<const uint8_t*>(record->stub);
  if (!cave || !stub || record->stub_length <= 0 || record->size < 5) return 0;
  const uint8_t* marker = find_bytes(stub, hook_end_marker, hook_stub_capacity, sizeof hook_end_marker);
  if (!marker) return 0;
  const uint32_t marker_at = (uint32_t)(marker - stub);
  // both jumps are 5-byte relative ones: the site must reach the stub and the
  // stub the game code behind the site
  int into_cave = 0, back = 0;
  int32_t to_stub = jump_displacement(record->result, cave, &into_cave);
  int32_t to_game = jump_displacement(cave + marker_at, record->result_end, &back);
  if (!into_cave || !back) return 0;

  write_code(stub, cave, (uint32_t)record->stub_length);
  emit_jump(cave + marker_at, to_game, 5);
  FlushInstructionCache(GetCurrentProcess(), cave, (SIZE_T)record->stub_length);
  // the stub is complete before the game can reach it
  uint8_t jump[64];
  uint32_t size = (uint32_t)record->size < sizeof jump ? (uint32_t)record->size : (uint32_t)sizeof jump;
  emit_jump(jump, to_stub, size);
  write_code(jump, record->result, size);
  FlushInstructionCache(GetCurrentProcess(), record->result, size);

  cave += record->stub_length;
  cave += 16 - ((uintptr_t)cave % 16);
  *holder = cave;
  return 0;
}

int write_code(const void* source, void* destination, uint32_t length) {
  DWORD previous;
  BOOL changed = VirtualProtect(destination, length, PAGE_EXECUTE_READWRITE, &previous);
  if (changed && source != destination) memmove(destination, source, length);
  return changed;
}
