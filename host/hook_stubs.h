// Hook stubs and the code cave. For each hook entry of the pattern table a
// builder generates a small stub of machine code: it stores every general
// register (and the XMM registers the entry asks for) into the hook's
// hook_context, calls the handler with that context, reloads every register
// from it (so a handler may change what the game sees), runs the game
// instructions the hook displaced and jumps back. install_cave_detour copies
// the stub into the code cave near the game image and writes a jump to it
// over the hooked instructions. write_code is the one routine that writes
// into executable memory.
#pragma once
#include <cstdint>
#include "host/signature_scan.h"

// The registers a stub passes to its handler; the generated code addresses
// the slots by these offsets.
struct hook_context {
  uint64_t rax, rbx, rcx, rdx, rbp;
  uint64_t rsp;  // as the stub saw it after its first push: the game's value minus 8
  uint64_t rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15;
  alignas(16) uint8_t xmm[16][16];  // written only for the registers the mask selects
};
static_assert(sizeof(hook_context) == 384);
static_assert(__builtin_offsetof(hook_context, rbx) == 8);
static_assert(__builtin_offsetof(hook_context, rsp) == 40);
static_assert(__builtin_offsetof(hook_context, r8) == 64);
static_assert(__builtin_offsetof(hook_context, r15) == 120);
static_assert(__builtin_offsetof(hook_context, xmm) == 128);

// Bytes of a stub's code buffer.
constexpr uint32_t hook_stub_capacity = 1024;
// The end marker a built stub ends with; installing turns it into the jump back.
constexpr uint8_t hook_end_marker[5] = {0x99, 0xF9, 0xF9, 0xF9, 0xF9};

// Emitters: each writes at dst and returns the number of bytes written.
// xmm mask: 0 saves no XMM register; any other mask saves xmm0 to xmm5, and
// bit 6 xmm6, bit 7 xmm7, bits 8 to 15 xmm8 to xmm15 besides.
uint32_t emit_save_registers(uint8_t* dst, hook_context* context, uint32_t mask);
// rax = handler, rcx = context (not with a null context), call rax.
uint32_t emit_call(uint8_t* dst, hook_context* context, const void* handler);
uint32_t emit_restore_registers(uint8_t* dst, hook_context* context, uint32_t mask);
uint32_t copy_displaced_bytes(uint8_t* dst, const uint8_t* start, const uint8_t* end);
uint32_t emit_end_marker(uint8_t* dst);
// E9 and the displacement, then 0x90 up to total bytes (total at least 5).
uint32_t emit_jump(uint8_t* dst, int32_t displacement, uint32_t total);

// Builds the stub of a hook record: allocates its context and its 1024-byte
// code buffer (both kept for good), emits save, call, restore, the displaced
// instructions and the end marker (post_hook: the displaced instructions
// first) and stores the buffer and its length in the record. The stub calls
// `handler` with the context: the entry of a handler (host/hook_entries.cpp).
// Returns 1.
int build_hook_stub(pattern_record* record, const void* handler, int post_hook);
// The context of a built stub (the stub's first immediate).
hook_context* get_hook_context(const pattern_record* record);

// The builder of each hook entry (0..37), as its record's build callback.
extern const pattern_build_callback hook_stub_builders[38];

// The apply callback of every hook entry: a record not found is counted
// missing; else the stub goes into the cave at *cave_pointer_holder (null:
// main_state's cave_pointer), its end marker becomes the jump back behind the
// displaced instructions, and only then is the hooked site overwritten with
// the jump into the cave and 0x90 filler. The cave pointer moves to the next
// 16-byte boundary behind the stub. A stub that a 5-byte jump cannot reach
// (or no cave) leaves the site untouched. Returns 0.
int install_cave_detour(pattern_record* record, void* cave_pointer_holder);

// Makes the destination writable and executable (the old protection is not
// restored) and, when source and destination differ, moves the bytes.
// Nonzero when the destination could be made writable.
int write_code(const void* source, void* destination, uint32_t length);
