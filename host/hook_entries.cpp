// The entries through which the hook stubs call their handlers. A stub calls
// with the game's own stack pointer at the hooked instruction, which may be
// anywhere in a game function: 8 bytes off the 16-byte alignment a compiled
// function expects, with the game's live values in the 32 bytes above it that
// a compiled callee may use as its home space. The entry keeps the stub's
// return address and its own frame below the game's stack pointer, aligns the
// stack, reserves the 32 bytes of home space below that, calls the handler's
// slot and returns to the stub with the stack pointer as it came.
//
// It uses rbp (saved and restored here) and the flags, which the stub does
// not keep either; every other register is the handler's to clobber, since
// the stub reloads them all from the context afterwards. The unwind
// information lets an exception walk out of a handler through the entry.
#include "host/hook_handlers.h"

#define KX_HOOK_ENTRY(index)                                        \
  ".globl hook_entry_" #index "\n"                                  \
  ".def hook_entry_" #index "; .scl 2; .type 32; .endef\n"          \
  ".p2align 4\n"                                                    \
  ".seh_proc hook_entry_" #index "\n"                               \
  "hook_entry_" #index ":\n"                                        \
  "  pushq %rbp\n"                                                  \
  "  .seh_pushreg %rbp\n"                                           \
  "  movq %rsp, %rbp\n"                                             \
  "  .seh_setframe %rbp, 0\n"                                       \
  "  .seh_endprologue\n"                                            \
  "  andq $-16, %rsp\n"                                             \
  "  subq $32, %rsp\n"                                              \
  "  callq *g_hook_handlers+8*" #index "(%rip)\n"                   \
  "  movq %rbp, %rsp\n"                                             \
  "  popq %rbp\n"                                                   \
  "  retq\n"                                                        \
  ".seh_endproc\n"

#define KX_HOOK_ENTRIES_8(a, b, c, d, e, f, g, h)                                           \
  KX_HOOK_ENTRY(a) KX_HOOK_ENTRY(b) KX_HOOK_ENTRY(c) KX_HOOK_ENTRY(d) KX_HOOK_ENTRY(e) \
  KX_HOOK_ENTRY(f) KX_HOOK_ENTRY(g) KX_HOOK_ENTRY(h)

asm(".text\n"
    KX_HOOK_ENTRIES_8(0, 1, 2, 3, 4, 5, 6, 7)
    KX_HOOK_ENTRIES_8(8, 9, 10, 11, 12, 13, 14, 15)
    KX_HOOK_ENTRIES_8(16, 17, 18, 19, 20, 21, 22, 23)
    KX_HOOK_ENTRIES_8(24, 25, 26, 27, 28, 29, 30, 31)
    KX_HOOK_ENTRY(32) KX_HOOK_ENTRY(33) KX_HOOK_ENTRY(34) KX_HOOK_ENTRY(35) KX_HOOK_ENTRY(36));

#define KX_ENTRY_NAME(index) hook_entry_##index
extern "C" {
#define KX_ENTRY_DECLARE(index) void KX_ENTRY_NAME(index)();
KX_ENTRY_DECLARE(0) KX_ENTRY_DECLARE(1) KX_ENTRY_DECLARE(2) KX_ENTRY_DECLARE(3) KX_ENTRY_DECLARE(4)
KX_ENTRY_DECLARE(5) KX_ENTRY_DECLARE(6) KX_ENTRY_DECLARE(7) KX_ENTRY_DECLARE(8) KX_ENTRY_DECLARE(9)
KX_ENTRY_DECLARE(10) KX_ENTRY_DECLARE(11) KX_ENTRY_DECLARE(12) KX_ENTRY_DECLARE(13) KX_ENTRY_DECLARE(14)
KX_ENTRY_DECLARE(15) KX_ENTRY_DECLARE(16) KX_ENTRY_DECLARE(17) KX_ENTRY_DECLARE(18) KX_ENTRY_DECLARE(19)
KX_ENTRY_DECLARE(20) KX_ENTRY_DECLARE(21) KX_ENTRY_DECLARE(22) KX_ENTRY_DECLARE(23) KX_ENTRY_DECLARE(24)
KX_ENTRY_DECLARE(25) KX_ENTRY_DECLARE(26) KX_ENTRY_DECLARE(27) KX_ENTRY_DECLARE(28) KX_ENTRY_DECLARE(29)
KX_ENTRY_DECLARE(30) KX_ENTRY_DECLARE(31) KX_ENTRY_DECLARE(32) KX_ENTRY_DECLARE(33) KX_ENTRY_DECLARE(34)
KX_ENTRY_DECLARE(35) KX_ENTRY_DECLARE(36)
#undef KX_ENTRY_DECLARE

const void* const hook_entries[hook_handler_count] = {
    (const void*)KX_ENTRY_NAME(0),  (const void*)KX_ENTRY_NAME(1),  (const void*)KX_ENTRY_NAME(2),
    (const void*)KX_ENTRY_NAME(3),  (const void*)KX_ENTRY_NAME(4),  (const void*)KX_ENTRY_NAME(5),
    (const void*)KX_ENTRY_NAME(6),  (const void*)KX_ENTRY_NAME(7),  (const void*)KX_ENTRY_NAME(8),
    (const void*)KX_ENTRY_NAME(9),  (const void*)KX_ENTRY_NAME(10), (const void*)KX_ENTRY_NAME(11),
    (const void*)KX_ENTRY_NAME(12), (const void*)KX_ENTRY_NAME(13), (const void*)KX_ENTRY_NAME(14),
    (const void*)KX_ENTRY_NAME(15), (const void*)KX_ENTRY_NAME(16), (const void*)KX_ENTRY_NAME(17),
    (const void*)KX_ENTRY_NAME(18), (const void*)KX_ENTRY_NAME(19), (const void*)KX_ENTRY_NAME(20),
    (const void*)KX_ENTRY_NAME(21), (const void*)KX_ENTRY_NAME(22), (const void*)KX_ENTRY_NAME(23),
    (const void*)KX_ENTRY_NAME(24), (const void*)KX_ENTRY_NAME(25), (const void*)KX_ENTRY_NAME(26),
    (const void*)KX_ENTRY_NAME(27), (const void*)KX_ENTRY_NAME(28), (const void*)KX_ENTRY_NAME(29),
    (const void*)KX_ENTRY_NAME(30), (const void*)KX_ENTRY_NAME(31), (const void*)KX_ENTRY_NAME(32),
    (const void*)KX_ENTRY_NAME(33), (const void*)KX_ENTRY_NAME(34), (const void*)KX_ENTRY_NAME(35),
    (const void*)KX_ENTRY_NAME(36),
};
}
