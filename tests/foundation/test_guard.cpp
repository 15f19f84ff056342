/*
 * Checks that the guarded calls turn memory faults into a return value of 0 while the process goes
 * on, and that they catch no more than they should. Most tests use guarded_pages, a readable page
 * directly followed by one without access, so an address just below noaccess() puts the fault at
 * an exact byte. The later tests cover which handler wins when guards nest, faults on another
 * thread, and a fault after the guard has ended.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>
#include "foundation/guard.h"
#include "foundation/guarded_pages.h"

TEST(guard, copy_from_a_noaccess_page_fails_and_the_process_lives_on) {
  guarded_pages pages(0xAB);  // the readable page filled with 0xAB
  uint8_t out[16] = {};
  uint64_t faults = get_guard_fault_count();
  EXPECT_EQ(copy_guarded(pages.noaccess(), 16, out), 0);
  EXPECT_EQ(get_guard_fault_count(), faults + 1);
  // and again: a guard is reusable after it caught
  EXPECT_EQ(copy_guarded(pages.noaccess(), 1, out), 0);
  EXPECT_EQ(copy_guarded(pages.readable(), 16, out), 1);
  EXPECT_EQ(out[15], 0xAB);
}

TEST(guard, copy_null_and_empty) {
  uint8_t out[4] = {1, 2, 3, 4};
  uint8_t in[4] = {9, 9, 9, 9};
  EXPECT_EQ(copy_guarded(nullptr, 4, out), 0);
  EXPECT_EQ(out[0], 1);
  // A length of 0 succeeds and writes nothing, whereas a null source with a length fails.
  EXPECT_EQ(copy_guarded(in, 0, out), 1);
  EXPECT_EQ(out[0], 1);
}

TEST(guard, partial_copy_across_a_page_boundary) {
  guarded_pages pages(0xAB);
  uint8_t out[32] = {};
  // A failed copy is not undone: the 16 bytes before the boundary have arrived, so callers must
  // not take the output as unchanged after a 0.
  EXPECT_EQ(copy_guarded(pages.noaccess() - 16, 32, out), 0);
  EXPECT_EQ(out[0], 0xAB);   // the readable half was copied
  EXPECT_EQ(out[15], 0xAB);
  EXPECT_EQ(out[16], 0);
}

TEST(guard, probe_across_the_boundary) {
  guarded_pages pages(0xAB);
  EXPECT_EQ(probe_readable(nullptr, 4), 0);
  EXPECT_EQ(probe_readable(pages.noaccess(), 0), 1);  // reads nothing
  EXPECT_EQ(probe_readable(pages.readable(), 4096), 1);
  EXPECT_EQ(probe_readable(pages.noaccess() - 1, 1), 1);
  // The first byte is the last readable one and the second lies on the closed page, so one bad
  // byte fails the whole range.
  EXPECT_EQ(probe_readable(pages.noaccess() - 1, 2), 0);
  EXPECT_EQ(probe_readable(pages.noaccess() + 100, 1), 0);
}

TEST(guard, write_into_a_readonly_page_fails) {
  guarded_pages pages(0xAB);
  DWORD old;
  VirtualProtect(pages.readable(), 4096, PAGE_READONLY, &old);
  uint32_t v = 7;
  EXPECT_EQ(write_guarded(pages.readable(), &v, 4), 0);
  VirtualProtect(pages.readable(), 4096, PAGE_READWRITE, &old);
  // The same write succeeds once the page is writable again, so the protection alone caused the
  // failure above.
  EXPECT_EQ(write_guarded(pages.readable(), &v, 4), 1);
  EXPECT_EQ(*(uint32_t*)pages.readable(), 7u);
}

namespace {
volatile int inner_handled;

LONG inner_filter(EXCEPTION_POINTERS*, void*) {
  inner_handled = 1;
  // Ends the search for a handler and unwinds to the landing point in the scope table, so no outer
  // handler is asked.
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) void touch(const volatile uint8_t* p) { (void)p[0]; }

// Stands for game code that guards itself inside a guarded call.
extern "C" __attribute__((noinline, noclone, optimize("no-omit-frame-pointer"))) int game_code_with_own_guard(const volatile uint8_t* p) {
  // Volatile keeps the value in memory, where the 0 survives the jump out of the fault.
  volatile int ok = 0;
  // Hand-written form of a __try block: one scope entry with start, end, filter and landing point.
  // A fault in touch lands on the end label, skipping ok = 1, so the function returns 0. The
  // labels may exist only once in the assembly, which is why the function must not be inlined or
  // cloned.
  __asm__ __volatile__(".l_test_start:\n\t.seh_handler __C_specific_handler, @except\n\t.seh_handlerdata\n\t"
                       ".long 1\n\t.rva .l_test_start, .l_test_end, inner_filter_c, .l_test_end\n\t.text\n" ::
                           : "memory");
  touch(p);
  ok = 1;
  __asm__ __volatile__("nop\n.l_test_end:\n\tnop\n" ::: "memory");
  return ok;
}
}  // namespace

// The assembly names this filter directly, so it needs an unmangled name.
extern "C" LONG inner_filter_c(EXCEPTION_POINTERS* p, void* f) { return inner_filter(p, f); }

TEST(guard, a_handler_inside_the_guarded_call_catches_first) {
  guarded_pages pages(0xAB);
  inner_handled = 0;
  uint64_t faults = get_guard_fault_count();
  // Starting at 5 tells a returned 0 apart from an assignment that never ran.
  volatile int inner_result = 5;
  int outer = run_guarded([&] { inner_result = game_code_with_own_guard(pages.noaccess()); });
  EXPECT_EQ(outer, 1);  // the call returned normally
  EXPECT_EQ(inner_result, 0);
  EXPECT_EQ(inner_handled, 1);
  EXPECT_EQ(get_guard_fault_count(), faults);  // the outer guard never saw it
}

TEST(guard, nested_guards_innermost_catches) {
  guarded_pages pages(0xAB);
  volatile int inner = 5;
  uint8_t b;
  int outer = run_guarded([&] { inner = copy_guarded(pages.noaccess(), 1, &b); });
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
}

TEST(guard, call_faults_return_0_on_any_thread) {
  guarded_pages pages(0xAB);
  std::thread t([&] {
    volatile uint8_t* p = pages.noaccess();
    EXPECT_EQ(run_guarded([&] { p[0] = 1; }), 0);
    EXPECT_EQ(run_guarded([&] { (void)*(volatile int*)nullptr; }), 0);
    EXPECT_EQ(run_guarded([&] {}), 1);
  });
  // The thread uses pages by reference, so it must end before pages is destroyed.
  t.join();
}

TEST(guard, a_fault_outside_any_guard_is_not_swallowed) {
  // an exception raised after the guard returned reaches the thread's own handler
  guarded_pages pages(0xAB);
  uint8_t b;
  EXPECT_EQ(copy_guarded(pages.readable(), 1, &b), 1);
  EXPECT_DEATH_IF_SUPPORTED((void)*(volatile int*)pages.noaccess(), "");
}
