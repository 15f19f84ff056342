/* Guards on frame-based x64 structured exception handling. Each guarded
 * function carries a scope-table entry for __C_specific_handler: the range
 * between the two labels, the filter, and the landing address. A fault in the
 * range unwinds to the landing address and the function returns 0; handlers
 * of frames below (inside the guarded call) see the fault first. */
#include <windows.h>
#include <stdint.h>

/* One guard per function; the tag keeps the labels apart within this file. */
#define GUARD_BEGIN(tag, filter)                                            \
  __asm__ __volatile__(".l_guard_start_" #tag ":\n\t"                       \
                       ".seh_handler __C_specific_handler, @except\n\t"     \
                       ".seh_handlerdata\n\t"                               \
                       ".long 1\n\t"                                        \
                       ".rva .l_guard_start_" #tag ", .l_guard_end_" #tag   \
                       ", " #filter ", .l_guard_end_" #tag "\n\t"           \
                       ".text\n" ::: "memory")
#define GUARD_END(tag) \
  __asm__ __volatile__("nop\n.l_guard_end_" #tag ":\n\tnop\n" ::: "memory")

#define GUARDED __attribute__((noinline, noclone, optimize("no-omit-frame-pointer")))

/* The crash subsystem's filter decides (and reports); its verdict is "handle". */
LONG filter_hardware_exception(DWORD code, EXCEPTION_POINTERS* pointers);

static LONG guard_verdict(EXCEPTION_POINTERS* pointers) {
  return filter_hardware_exception(pointers->ExceptionRecord->ExceptionCode, pointers);
}

LONG filter_copy_fault(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  return guard_verdict(pointers);
}
LONG filter_probe_fault(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  return guard_verdict(pointers);
}
LONG filter_write_fault(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  return guard_verdict(pointers);
}
LONG filter_call_fault(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  return guard_verdict(pointers);
}

/* Byte loops that the optimiser must keep and must not turn into a library
 * call outside the guarded range. */
__attribute__((noinline)) static void copy_forward(const volatile uint8_t* s, uint32_t n,
                                                   volatile uint8_t* d) {
  for (uint32_t i = 0; i < n; i++) d[i] = s[i];
}
__attribute__((noinline)) static void read_range(const volatile uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) (void)p[i];
}

GUARDED int copy_guarded(const void* source, uint32_t length, void* destination) {
  volatile int ok = 0;
  if (!source) return 0;
  GUARD_BEGIN(copy, filter_copy_fault);
  copy_forward((const volatile uint8_t*)source, length, (volatile uint8_t*)destination);
  ok = 1;
  GUARD_END(copy);
  return ok;
}

GUARDED int probe_readable(const void* address, uint32_t length) {
  volatile int ok = 0;
  if (!address) return 0;
  GUARD_BEGIN(probe, filter_probe_fault);
  read_range((const volatile uint8_t*)address, length);
  ok = 1;
  GUARD_END(probe);
  return ok;
}

GUARDED int write_guarded(void* destination, const void* source, uint32_t length) {
  volatile int ok = 0;
  if (!destination || !source) return 0;
  GUARD_BEGIN(write, filter_write_fault);
  copy_forward((const volatile uint8_t*)source, length, (volatile uint8_t*)destination);
  ok = 1;
  GUARD_END(write);
  return ok;
}

typedef void (*guarded_routine)(void* context);

GUARDED int call_guarded(guarded_routine routine, void* context) {
  volatile int ok = 0;
  if (!routine) return 0;
  GUARD_BEGIN(call, filter_call_fault);
  routine(context);
  ok = 1;
  GUARD_END(call);
  return ok;
}
