// Hook stubs, the cave and the entries that call the handlers: the generated
// bytes, and a hooked piece of game-like code run through a real stub.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "host/hook_handlers.h"
#include "host/counting_hooks.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"
#include "host/startup.h"

// ---- a piece of game code with a hook site --------------------------------
// probe_site(): loads every general register and xmm6 with known values,
// keeps live values in the 64 bytes above its stack pointer (as game code may
// at any instruction), runs the 8 bytes at probe_site_hook (lea rax,[rax+1];
// add rdx,2) with rsp 8 bytes off the 16-byte alignment, then stores what it
// has into probe_out. probe_out: 16 registers (rsp as the distance from
// before), the 8 live stack words, xmm6's low quadword.
extern "C" {
uint64_t probe_out[26];
void probe_site();
extern uint8_t probe_site_hook[];
// A handler as a compiled function may be: writes all of its home space and
// keeps a 16-byte local with an aligned store. Notes whether it was entered
// with the stack the calling convention promises.
void hostile_handler(void* context);
uint64_t hostile_misaligned;
}

asm(R"(
  .text
  .globl probe_site
  .globl probe_site_hook
  .p2align 4
probe_site:
  push %rbx
  push %rbp
  push %rsi
  push %rdi
  push %r12
  push %r13
  push %r14
  push %r15
  sub $0x50, %rsp
  movdqu %xmm6, 0x40(%rsp)
  sub $0x40, %rsp          # now 8 off the alignment
  mov %rsp, probe_out+40(%rip)
  mov $0x5100000000000000, %rax
  mov %rax, 0(%rsp)
  inc %rax
  mov %rax, 8(%rsp)
  inc %rax
  mov %rax, 16(%rsp)
  inc %rax
  mov %rax, 24(%rsp)
  inc %rax
  mov %rax, 32(%rsp)
  inc %rax
  mov %rax, 40(%rsp)
  inc %rax
  mov %rax, 48(%rsp)
  inc %rax
  mov %rax, 56(%rsp)
  mov $0x6600000000000066, %rax
  movq %rax, %xmm6
  mov $0xA0, %eax
  mov $0xB1, %ebx
  mov $0xC2, %ecx
  mov $0xD3, %edx
  mov $0xE4, %ebp
  mov $0xF5, %esi
  mov $0x16, %edi
  mov $0x27, %r8d
  mov $0x38, %r9d
  mov $0x49, %r10d
  mov $0x5A, %r11d
  mov $0x6B, %r12d
  mov $0x7C, %r13d
  mov $0x8D, %r14d
  mov $0x9E, %r15d
probe_site_hook:
  lea 1(%rax), %rax
  add $2, %rdx
  mov %rax, probe_out+0(%rip)
  mov %rbx, probe_out+8(%rip)
  mov %rcx, probe_out+16(%rip)
  mov %rdx, probe_out+24(%rip)
  mov %rbp, probe_out+32(%rip)
  mov probe_out+40(%rip), %rax
  sub %rsp, %rax
  mov %rax, probe_out+40(%rip)
  mov %rsi, probe_out+48(%rip)
  mov %rdi, probe_out+56(%rip)
  mov %r8, probe_out+64(%rip)
  mov %r9, probe_out+72(%rip)
  mov %r10, probe_out+80(%rip)
  mov %r11, probe_out+88(%rip)
  mov %r12, probe_out+96(%rip)
  mov %r13, probe_out+104(%rip)
  mov %r14, probe_out+112(%rip)
  mov %r15, probe_out+120(%rip)
  xor %ecx, %ecx
1:
  mov (%rsp,%rcx,8), %rax
  lea probe_out+128(%rip), %rdx
  mov %rax, (%rdx,%rcx,8)
  inc %ecx
  cmp $8, %ecx
  jb 1b
  movq %xmm6, %rax
  mov %rax, probe_out+192(%rip)
  add $0x40, %rsp
  movdqu 0x40(%rsp), %xmm6
  add $0x50, %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rdi
  pop %rsi
  pop %rbp
  pop %rbx
  ret

  .globl hostile_handler
  .p2align 4
hostile_handler:
  mov $-1, %rax
  mov %rax, 8(%rsp)
  mov %rax, 16(%rsp)
  mov %rax, 24(%rsp)
  mov %rax, 32(%rsp)
  sub $24, %rsp
  test $15, %rsp
  jz 2f
  incq hostile_misaligned(%rip)
  jmp 3f
2:
  pxor %xmm0, %xmm0
  movaps %xmm0, (%rsp)
3:
  add $24, %rsp
  ret
)");

namespace {

const uint64_t expected_registers[16] = {0xA1, 0xB1, 0xC2, 0xD5, 0xE4, 0, 0xF5, 0x16,
                                         0x27, 0x38, 0x49, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E};

std::vector<uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back((uint8_t)b);
  return v;
}

std::vector<uint8_t> with_imm64(std::vector<uint8_t> v, const void* p) {
  uint64_t value = (uint64_t)(uintptr_t)p;
  for (int i = 0; i < 8; i++) v.push_back((uint8_t)(value >> (8 * i)));
  return v;
}

// ---- the emitted bytes ----------------------------------------------------

TEST(hook_stubs, save_and_restore_emit_the_exact_sequences) {
  hook_context* context = (hook_context*)(uintptr_t)0x1122334455667788ull;
  uint8_t out[512];
  // without XMM: push, rax = context, 15 stores, pop, push rbx, rbx = context, rax, pop
  std::vector<uint8_t> save = with_imm64(bytes_of({0x50, 0x48, 0xB8}), context);
  const int modrm[15] = {0x58, 0x48, 0x50, 0x68, 0x60, 0x70, 0x78, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78};
  for (int i = 0; i < 15; i++) {
    std::vector<uint8_t> store = bytes_of({i < 7 ? 0x48 : 0x4C, 0x89, modrm[i], 8 * (i + 1)});
    save.insert(save.end(), store.begin(), store.end());
  }
  std::vector<uint8_t> tail = with_imm64(bytes_of({0x58, 0x53, 0x48, 0xBB}), context);
  tail.insert(tail.end(), {0x48, 0x89, 0x03, 0x5B});
  std::vector<uint8_t> plain = save;
  plain.insert(plain.end(), tail.begin(), tail.end());
  ASSERT_EQ(plain.size(), 87u);
  ASSERT_EQ(emit_save_registers(out, context, 0), 87u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 87), plain);
  // the restore is the mirror: loads (8B) in place of stores (89)
  std::vector<uint8_t> restore = plain;
  for (int i = 0; i < 15; i++) restore[11 + 4 * i + 1] = 0x8B;
  restore[restore.size() - 3] = 0x8B;
  ASSERT_EQ(emit_restore_registers(out, context, 0), 87u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 87), restore);

  // masks: any mask saves xmm0-5; bit 6, bit 7 and bits 8-15 add their register
  struct mask_case {
    uint32_t mask;
    std::vector<int> registers;
  };
  const mask_case cases[] = {{1, {0, 1, 2, 3, 4, 5}},
                             {0x40, {0, 1, 2, 3, 4, 5, 6}},
                             {0x80, {0, 1, 2, 3, 4, 5, 7}},
                             {0xFF00, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}},
                             {0x0300 | 0x40, {0, 1, 2, 3, 4, 5, 6, 8, 9}}};
  for (const mask_case& c : cases) {
    SCOPED_TRACE(c.mask);
    for (int opcode : {0x7F, 0x6F}) {
      std::vector<uint8_t> want = opcode == 0x7F ? save : std::vector<uint8_t>(restore.begin(), restore.begin() + 71);
      for (int x : c.registers) {
        std::vector<uint8_t> op = x < 8 ? bytes_of({0xF3, 0x0F, opcode, 0x80 | (x << 3)})
                                        : bytes_of({0xF3, 0x44, 0x0F, opcode, 0x80 | ((x & 7) << 3)});
        uint32_t disp = 128 + 16 * x;
        for (int i = 0; i < 4; i++) op.push_back((uint8_t)(disp >> (8 * i)));
        want.insert(want.end(), op.begin(), op.end());
      }
      std::vector<uint8_t> end = opcode == 0x7F ? tail : std::vector<uint8_t>(restore.begin() + 71, restore.end());
      want.insert(want.end(), end.begin(), end.end());
      uint32_t n = opcode == 0x7F ? emit_save_registers(out, context, c.mask)
                                  : emit_restore_registers(out, context, c.mask);
      EXPECT_EQ(std::vector<uint8_t>(out, out + n), want) << "opcode " << opcode;
    }
  }
}

TEST(hook_stubs, call_marker_jump_and_copy_emit_their_bytes) {
  uint8_t out[64];
  void* handler = (void*)(uintptr_t)0x0102030405060708ull;
  hook_context* context = (hook_context*)(uintptr_t)0x1112131415161718ull;
  std::vector<uint8_t> call = with_imm64(bytes_of({0x48, 0xB8}), handler);
  call.insert(call.end(), {0x48, 0xB9});
  call = with_imm64(call, context);
  call.insert(call.end(), {0xFF, 0xD0});
  ASSERT_EQ(emit_call(out, context, handler), 22u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 22), call);
  std::vector<uint8_t> bare = with_imm64(bytes_of({0x48, 0xB8}), handler);
  bare.insert(bare.end(), {0xFF, 0xD0});
  ASSERT_EQ(emit_call(out, nullptr, handler), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), bare);

  ASSERT_EQ(emit_end_marker(out), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), bytes_of({0x99, 0xF9, 0xF9, 0xF9, 0xF9}));
  // a 7-byte site: the jump and two nops
  ASSERT_EQ(emit_jump(out, -0x1234, 7), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), bytes_of({0xE9, 0xCC, 0xED, 0xFF, 0xFF, 0x90, 0x90}));
  EXPECT_EQ(emit_jump(out, 0x10, 5), 5u);
  const uint8_t game[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(copy_displaced_bytes(out, game + 1, game + 5), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), bytes_of({2, 3, 4, 5}));
  EXPECT_EQ(copy_displaced_bytes(out, nullptr, nullptr), 0u);
}

// A record for the probe site (8 bytes displaced) or any other bytes.
pattern_record site_record(uint8_t* site, int32_t size, int found = 1) {
  pattern_record r = {};
  r.found = found;
  r.size = size;
  r.result = site;
  r.result_end = site + size;
  return r;
}

TEST(hook_stubs, pre_and_post_hook_stubs_put_the_game_code_in_their_place) {
  uint8_t game[8] = {0x48, 0x8D, 0x40, 0x01, 0x48, 0x83, 0xC2, 0x02};
  const void* handler = hook_entries[hh_agent_added];
  for (int post : {0, 1}) {
    SCOPED_TRACE(post);
    pattern_record r = site_record(game, 8);
    r.xmm_mask = 0x40;
    ASSERT_EQ(build_hook_stub(&r, handler, post), 1);
    hook_context* context = get_hook_context(&r);
    ASSERT_NE(context, nullptr);
    uint8_t want[1024];
    uint32_t n = 0;
    if (post) n += copy_displaced_bytes(want + n, game, game + 8);
    n += emit_save_registers(want + n, context, 0x40);
    n += emit_call(want + n, context, handler);
    n += emit_restore_registers(want + n, context, 0x40);
    if (!post) n += copy_displaced_bytes(want + n, game, game + 8);
    n += emit_end_marker(want + n);
    ASSERT_EQ(r.stub_length, (int32_t)n);
    EXPECT_EQ(memcmp(r.stub, want, n), 0);
  }
  // a record whose signature was not found displaces nothing
  pattern_record missing = site_record(game, 8, 0);
  build_hook_stub(&missing, handler, 0);
  EXPECT_EQ(missing.stub_length, 87 + 22 + 87 + 5);
}

// ---- installing ------------------------------------------------------------

// A writable, executable block near this program: a fake game image region
// with a cave, for installing without touching real code.
struct near_block {
  uint8_t* cave = nullptr;
  near_block() {
    uint8_t* image = (uint8_t*)GetModuleHandleW(nullptr);
    uint32_t error = 0;
    cave = reserve_code_cave(image + 4096, image + 0x100000, &error);
  }
  ~near_block() {
    if (cave) VirtualFree(cave, 0, MEM_RELEASE);
  }
};

TEST(hook_stubs, install_copies_the_stub_then_writes_the_site) {
  near_block block;
  ASSERT_NE(block.cave, nullptr);
  uint8_t* cave = block.cave;
  memset(cave, 0xCC, code_cave_stub_bytes);
  // two sites in the block's upper half, 7 and 5 bytes
  uint8_t* site_a = cave + 0x9000;
  uint8_t* site_b = cave + 0x9100;
  memset(site_a, 0x11, 16);
  memset(site_b, 0x22, 16);
  pattern_record a = site_record(site_a, 7), b = site_record(site_b, 5);
  build_hook_stub(&a, hook_entries[0], 0);
  build_hook_stub(&b, hook_entries[1], 0);
  uint8_t* holder = cave;
  EXPECT_EQ(install_cave_detour(&a, &holder), 0);
  // the stub as built, but its end marker is the jump behind the displaced bytes
  uint32_t marker_at = (uint32_t)a.stub_length - 5;
  EXPECT_EQ(memcmp(cave, a.stub, marker_at), 0);
  EXPECT_EQ(cave[marker_at], 0xE9);
  int32_t d;
  memcpy(&d, cave + marker_at + 1, 4);
  EXPECT_EQ(cave + marker_at + 5 + d, site_a + 7);
  // the site: the jump to the stub and two nops; the bytes behind it untouched
  EXPECT_EQ(site_a[0], 0xE9);
  memcpy(&d, site_a + 1, 4);
  EXPECT_EQ(site_a + 5 + d, cave);
  EXPECT_EQ(site_a[5], 0x90);
  EXPECT_EQ(site_a[6], 0x90);
  EXPECT_EQ(site_a[7], 0x11);
  // the next stub starts at the next 16-byte boundary strictly behind
  uint8_t* end_a = cave + a.stub_length;
  EXPECT_EQ(holder, end_a + (16 - (uintptr_t)end_a % 16));
  EXPECT_EQ(*(holder - 1), 0xCC);
  uint8_t* second = holder;
  install_cave_detour(&b, &holder);
  memcpy(&d, site_b + 1, 4);
  EXPECT_EQ(site_b + 5 + d, second);

  // a stub that ends exactly on a boundary: the next one is 16 bytes on, not 0
  uint8_t* aligned = (uint8_t*)(((uintptr_t)holder + 15) & ~(uintptr_t)15);
  holder = aligned;
  pattern_record c = site_record(site_a + 8, 6);  // 87 + 22 + 87 + 6 + 5 = 207
  build_hook_stub(&c, hook_entries[2], 0);
  c.stub_length = 208;  // as if the stub were one byte longer: it ends on a boundary
  install_cave_detour(&c, &holder);
  EXPECT_EQ(holder, aligned + 208 + 16);
}

TEST(hook_stubs, sites_that_cannot_be_hooked_stay_untouched) {
  near_block block;
  ASSERT_NE(block.cave, nullptr);
  uint8_t* site = block.cave + 0x9000;
  memset(site, 0x33, 16);
  const uint8_t before[16] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                              0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
  g_main_state.essential_missing = 0;
  g_main_state.nonessential_missing = 0;
  struct install_case {
    const char* name;
    int found;
    int nonessential;
    uint8_t* cave;
  };
  // a cave more than 2 GB away: the 5-byte jumps cannot reach it
  uint8_t* far_cave = (uint8_t*)VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN,
                                             PAGE_EXECUTE_READWRITE);
  ASSERT_NE(far_cave, nullptr);
  bool far_enough = (uint64_t)(far_cave > site ? far_cave - site : site - far_cave) > 0x80000000ull;
  const install_case cases[] = {{"not found", 0, 0, block.cave},
                                {"not found, nonessential", 0, 1, block.cave},
                                {"no cave", 1, 0, nullptr},
                                {"out of reach", 1, 0, far_enough ? far_cave : nullptr}};
  for (const install_case& c : cases) {
    SCOPED_TRACE(c.name);
    pattern_record r = site_record(site, 7, c.found);
    r.nonessential = c.nonessential;
    build_hook_stub(&r, hook_entries[0], 0);
    uint8_t* holder = c.cave;
    EXPECT_EQ(install_cave_detour(&r, &holder), 0);
    EXPECT_EQ(holder, c.cave);
    EXPECT_EQ(memcmp(site, before, 16), 0);
  }
  EXPECT_EQ(g_main_state.essential_missing, 1u);
  EXPECT_EQ(g_main_state.nonessential_missing, 1u);
  VirtualFree(far_cave, 0, MEM_RELEASE);
}

// ---- running a hooked site --------------------------------------------------

hook_context* seen_context;
uint64_t seen_rax;
void change_rbx_and_rax(hook_context* context) {
  seen_context = context;
  seen_rax = context->rax;
  context->rbx = 0xBEEF;
  context->rax = 0x1000;
  uint64_t xmm6 = 0x7700000000000077ull;
  memcpy(context->xmm[6], &xmm6, 8);
}
void note_rax(hook_context* context) { seen_rax = context->rax; }

// The probe site, hooked once in this process, through the handler slot of
// `id`; every test sets the slot's routine.
struct hooked_probe {
  uint8_t* cave = nullptr;
  uint8_t original[8];
  hooked_probe() {
    memcpy(original, probe_site_hook, 8);
    uint8_t* image = (uint8_t*)GetModuleHandleW(nullptr);
    uint32_t error = 0;
    cave = reserve_code_cave(image + 4096, probe_site_hook + 0x1000, &error);
  }
  ~hooked_probe() {
    write_code(original, probe_site_hook, 8);
    reset_hook_handlers();
    if (cave) VirtualFree(cave, 0, MEM_RELEASE);
  }
  // hooks the site as entry `id` with the given mask, through the entry or,
  // with bare, calling the handler straight from the stub
  int hook(uint32_t id, uint32_t mask, int post, void* bare_handler = nullptr) {
    if (!cave) return 0;
    memset(cave, 0xCC, code_cave_stub_bytes);
    pattern_record r = site_record(probe_site_hook, 8);
    r.xmm_mask = (int32_t)mask;
    build_hook_stub(&r, bare_handler ? bare_handler : hook_entries[id], post);
    uint8_t* holder = cave;
    install_cave_detour(&r, &holder);
    return probe_site_hook[0] == 0xE9;
  }
};

void expect_probe_unchanged(const char* label) {
  SCOPED_TRACE(label);
  for (int i = 0; i < 16; i++) {
    if (i == 5) {
      EXPECT_EQ(probe_out[5], 0u) << "rsp moved";
      continue;
    }
    EXPECT_EQ(probe_out[i], expected_registers[i]) << "register " << i;
  }
  for (int w = 0; w < 8; w++) EXPECT_EQ(probe_out[16 + w], 0x5100000000000000ull + w) << "stack word " << w;
  EXPECT_EQ(probe_out[24], 0x6600000000000066ull);
}

TEST(hook_run, the_plain_site_gives_the_reference_values) {
  probe_site();
  expect_probe_unchanged("without a hook");
}

// A handler that fills its home space and keeps an aligned local leaves the
// game's stack and registers as they were, on a site 8 bytes off alignment.
TEST(hook_run, a_hostile_handler_leaves_the_game_stack_and_registers) {
  hooked_probe probe;
  ASSERT_TRUE(probe.hook(hh_agent_added, 0, 0));
  g_hook_handlers[hh_agent_added] = (hook_handler)hostile_handler;
  hostile_misaligned = 0;
  probe_site();
  expect_probe_unchanged("hostile handler through the entry");
  EXPECT_EQ(hostile_misaligned, 0u);
  // the same for a handler that only counts its call
  install_counting_hook_handlers();
  probe_site();
  expect_probe_unchanged("empty handler");
  EXPECT_EQ(g_hook_handler_calls[hh_agent_added], 1);
}

// Called straight from the stub, as the bare stub would, the same handler
// overwrites the game's live stack words and runs misaligned: the fault the
// entries mend.
TEST(hook_run, without_the_entry_the_handler_breaks_the_game_stack) {
  hooked_probe probe;
  ASSERT_TRUE(probe.hook(hh_agent_added, 0, 0, (void*)hostile_handler));
  hostile_misaligned = 0;
  probe_site();
  // the handler's home space was the 32 bytes above the game's stack pointer
  for (int w = 0; w < 4; w++) EXPECT_EQ(probe_out[16 + w], ~0ull) << "stack word " << w;
  for (int w = 4; w < 8; w++) EXPECT_EQ(probe_out[16 + w], 0x5100000000000000ull + w) << "stack word " << w;
  EXPECT_EQ(hostile_misaligned, 1u);
}

TEST(hook_run, registers_a_handler_changes_reach_the_game_code) {
  hooked_probe probe;
  ASSERT_TRUE(probe.hook(hh_agent_removed, 0x40, 0));
  g_hook_handlers[hh_agent_removed] = change_rbx_and_rax;
  probe_site();
  // pre-hook: the handler sees the registers before the displaced code and
  // its rax goes through it (lea rax, [rax + 1])
  EXPECT_EQ(seen_rax, 0xA0u);
  EXPECT_EQ(probe_out[1], 0xBEEFu);
  EXPECT_EQ(probe_out[0], 0x1001u);
  EXPECT_EQ(probe_out[24], 0x7700000000000077ull);  // xmm6, saved and restored with mask 0x40
  for (int i = 2; i < 16; i++) {
    if (i == 5) continue;
    EXPECT_EQ(probe_out[i], expected_registers[i]) << "register " << i;
  }
}

TEST(hook_run, a_post_hook_handler_sees_the_displaced_code_done) {
  hooked_probe probe;
  ASSERT_TRUE(probe.hook(hh_buff_remove_single, 0, 1));
  g_hook_handlers[hh_buff_remove_single] = note_rax;
  probe_site();
  EXPECT_EQ(seen_rax, 0xA1u);
  expect_probe_unchanged("post hook");
}

}  // namespace
