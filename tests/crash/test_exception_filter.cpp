/*
 * Makes real access faults and invalid runtime calls happen inside guarded operations, then checks
 * three records of them: the text log read back from a scratch folder, the channel-3 message ring
 * and the report counter. The counter and the ring outlive a test, so the fixture resets one and
 * puts a marker in the other before each test. The stack-trace tests do without the fixture: a
 * fresh thread descends to a chosen depth, formats its own trace there and hands the text back.
 * They compare runs at different depths, so no test needs to know how many system frames lie
 * below.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crash/exception_filter.h"
#include "crash/report_lines.h"
#include "foundation/guard.h"
#include "foundation/guarded_pages.h"
#include "foundation/log_file_fixture.h"
#include "foundation/thread_scratch.h"
#include "host/main_state.h"

namespace {

struct filter_test : ::testing::Test {
  scratch_folder folder;
  log_file log{folder.path.c_str(), L"kestrix.log"};
  guarded_pages pages{0xAB};
  void SetUp() override {
    g_main_state.report_count = 0;
    add_message(get_message_log(), 3, "marker");
  }
  // Reads four bytes from a page without access, so the exception is a real one; the tests take 0
  // as the sign that the guard absorbed it.
  int fault() {
    uint8_t out[4];
    return copy_guarded(pages.noaccess(), 4, out);
  }
  // the channel-3 entries written since the marker, oldest first
  std::vector<std::string> engine_lines() {
    // The walk goes from the newest entry back, and inserting at the front turns the order round.
    // Should the marker be gone from the ring, everything the walk reaches is returned.
    std::vector<std::string> lines;
    record_ring* ring = get_message_log()->rings[3];
    message_entry* newest = (message_entry*)get_prev_ring_record(ring, nullptr, nullptr);
    for (message_entry* e = newest; e; e = (message_entry*)get_prev_ring_record(ring, e, newest)) {
      if (!strcmp(e->text, "marker")) break;
      lines.insert(lines.begin(), e->text);
    }
    return lines;
  }
};

std::string hex12(uint64_t value) {
  char text[32];
  snprintf(text, sizeof text, "0x%012llX", (unsigned long long)value);
  return text;
}

TEST_F(filter_test, a_guarded_fault_gives_one_stamped_report_with_a_short_trace_and_one_engine_line) {
  EXPECT_EQ(fault(), 0);
  EXPECT_EQ(g_main_state.report_count, 1u);
  EXPECT_EQ(get_thread_scratch()->suppress, 0u);  // the thread's own again

  std::vector<std::string> lines = split_lines(log.read());
  ASSERT_GE(lines.size(), 3u);
  ASSERT_TRUE(starts_with_shape(lines[0].c_str(), "dddd-dd-dd dd:dd:dd.ddd: ")) << lines[0];
  // The stamp is 25 characters long: 10 for the date, a space, 12 for the time, then a colon and a
  // space.
  std::string head = lines[0].substr(25);
  unsigned long long address = 0;
  unsigned thread = 0;
  // The faulting address is not known beforehand, so it is read from the line first; the line is
  // then rebuilt from it to check padding and wording exactly, and the trace must start at the
  // same address.
  ASSERT_EQ(sscanf(head.c_str(), "warning: ignoring hardware exception C0000005 at 0x%llX thread %u", &address,
                   &thread),
            2)
      << head;
  EXPECT_EQ(head, "warning: ignoring hardware exception C0000005 at " + hex12(address) + " thread " +
                      std::to_string(GetCurrentThreadId()));
  EXPECT_EQ(lines[1], "\t---- trace ---- frame -------- RVA ------ file short ---");

  // the frames: the faulting instruction first, in this program
  MODULEINFO self = {};
  K32GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &self, sizeof self);
  uint64_t base = (uint64_t)self.lpBaseOfDll;
  std::vector<trace_frame> frames;
  size_t i = 2;
  // After the loop, i is the index of the first line that is no frame, which the closing check
  // needs to prove that nothing follows.
  for (; i < lines.size(); i++) {
    trace_frame f;
    if (!parse_trace_frame(lines[i], &f)) break;
    frames.push_back(f);
  }
  ASSERT_GE(frames.size(), 1u);
  EXPECT_LE(frames.size(), 6u);
  EXPECT_EQ(frames[0].pc, address);
  EXPECT_EQ(frames[0].rva, address - base);
  EXPECT_EQ(frames[0].module, "test_exception_filter");
  // our own frames carry their names (the build's debug information is one
  // that the system's debug-help reads)
  std::string named;
  for (const trace_frame& f : frames)
    if (f.module == "test_exception_filter" && !f.symbol.empty()) named += f.symbol + " ";
  EXPECT_NE(named.find("fault"), std::string::npos) << log.read();
  // Six frames is the limit, so a full trace must be followed by the count of skipped frames.
  // Header, trace title, six frames and count then make i 9.
  if (frames.size() == 6) {
    ASSERT_LT(i, lines.size());
    EXPECT_TRUE(lines[i].rfind("\t... additional ", 0) == 0) << lines[i];
    i++;
  }
  EXPECT_EQ(i, lines.size()) << "one report, nothing else";

  std::vector<std::string> engine = engine_lines();
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0], "warning: ignoring hardware exception <c=#FF6060>C0000005</c> at <c=#FF6060>" +
                           hex12(address) + "</c>");
}

TEST_F(filter_test, the_250th_report_is_the_last_and_later_faults_keep_only_their_engine_line) {
  // Starting at 248 puts the limit within three faults.
  g_main_state.report_count = 248;
  EXPECT_EQ(fault(), 0);  // the 249th
  EXPECT_EQ(fault(), 0);  // the 250th
  EXPECT_EQ(fault(), 0);  // only the engine line
  EXPECT_EQ(g_main_state.report_count, 250u);

  std::vector<std::string> lines = split_lines(log.read());
  std::vector<std::string> stamped;
  for (const std::string& line : lines)
    if (starts_with_shape(line.c_str(), "dddd-dd-dd dd:dd:dd.ddd: ")) stamped.push_back(line.substr(25));
  // Trace lines carry no stamp, so three faults leave two report heads and the one notice that
  // ends reporting.
  ASSERT_EQ(stamped.size(), 3u);
  EXPECT_EQ(stamped[0].rfind("warning: ignoring hardware exception C0000005", 0), 0u);
  EXPECT_EQ(stamped[1].rfind("warning: ignoring hardware exception C0000005", 0), 0u);
  EXPECT_EQ(stamped[2], "warning: suppressing warnings and errors");
  EXPECT_EQ(lines.back().substr(25), "warning: suppressing warnings and errors") << "nothing after it";
  EXPECT_EQ(engine_lines().size(), 3u);
}

TEST_F(filter_test, a_silenced_thread_absorbs_a_fault_without_a_trace_anywhere) {
  // The flag belongs to the thread, and later tests run on this same thread, so it must be back at
  // 0 at the end. The checks in between are EXPECTs, which let the test go on to that reset.
  get_thread_scratch()->suppress = 1;
  EXPECT_EQ(fault(), 0);
  uint8_t b;
  EXPECT_EQ(probe_readable(pages.noaccess(), 1), 0);
  // The volatile read keeps the compiler from dropping a load whose result is unused.
  EXPECT_EQ(run_guarded([&] { b = *(volatile uint8_t*)nullptr; }), 0);
  get_thread_scratch()->suppress = 0;
  (void)b;
  EXPECT_EQ(g_main_state.report_count, 0u);
  EXPECT_EQ(log.read(), "");
  EXPECT_TRUE(engine_lines().empty());
  // and another thread is not silenced by it
  get_thread_scratch()->suppress = 1;
  std::thread other([&] { EXPECT_EQ(fault(), 0); });
  other.join();
  get_thread_scratch()->suppress = 0;
  EXPECT_EQ(g_main_state.report_count, 1u);
  EXPECT_EQ(engine_lines().size(), 1u);
}

// A stack of known depth: depth calls of descend below a thread's start,
// the trace formatted at the bottom.
struct depth_probe {
  int depth;
  int32_t max_frames;
  std::string text;
  uint32_t written;
};

// Each level must stay a frame of its own for the depth arithmetic to hold: noinline prevents
// merging, and depth 6 gives seven frames of descend.
__attribute__((noinline)) void descend(depth_probe* probe, int left) {
  if (left > 0) {
    descend(probe, left - 1);
    __asm__ __volatile__("" ::: "memory");  // no tail call
    return;
  }
  CONTEXT context;
  RtlCaptureContext(&context);
  // Zero-filled, so the text is an empty string if nothing gets written, and large so that the
  // frame limit rather than the space ends the trace.
  std::vector<char> out(0x20000, 0);
  probe->written = format_stack_trace(&context, out.data(), out.size(), probe->max_frames);
  probe->text = out.data();
}

DWORD WINAPI run_probe(void* p) {
  depth_probe* probe = (depth_probe*)p;
  descend(probe, probe->depth);
  return 0;
}

// A new thread gives every run the same frames below descend, so two runs differ by exactly their
// difference in depth. The thread writes into the local probe, which is why the wait must come
// before the return.
depth_probe trace_at_depth(int depth, int32_t max_frames) {
  depth_probe probe = {depth, max_frames, "", 0};
  HANDLE thread = CreateThread(nullptr, 0, run_probe, &probe, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return probe;
}

// The number starts 16 characters after the tab. A missing line gives 0xFFFFFFFF, which keeps it
// apart from a count of 0.
uint32_t skipped_count(const std::string& text) {
  size_t at = text.find("\t... additional ");
  if (at == std::string::npos) return 0xFFFFFFFF;
  return (uint32_t)strtoul(text.c_str() + at + 16, nullptr, 10);
}

TEST(stack_trace, a_trace_stops_at_its_maximum_and_counts_the_frames_left_out) {
  depth_probe all = trace_at_depth(6, 0);
  EXPECT_EQ(all.written, 0u);
  // With no frame written, the skipped count is the whole stack depth, the baseline for the runs
  // below. If total were 10, depth 6 would skip 4 and depth 10 would skip 8.
  uint32_t total = skipped_count(all.text);
  ASSERT_NE(total, 0xFFFFFFFFu) << all.text;
  ASSERT_GE(total, 7u) << "descend 7 times, then the thread's start";
  EXPECT_EQ(split_lines(all.text).size(), 1u) << "with maximum 0 only the count";

  // four frames deeper: four more counted, the same six written
  depth_probe six = trace_at_depth(6, 6);
  depth_probe deeper = trace_at_depth(10, 6);
  EXPECT_EQ(six.written, 6u);
  EXPECT_EQ(deeper.written, 6u);
  EXPECT_EQ(skipped_count(six.text), total - 6);
  EXPECT_EQ(skipped_count(deeper.text), total + 4 - 6);
  std::vector<std::string> lines = split_lines(deeper.text);
  ASSERT_EQ(lines.size(), 7u);
  trace_frame f;
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(parse_trace_frame(lines[i], &f)) << lines[i];
    EXPECT_EQ(f.module, "test_exception_filter");
  }
  EXPECT_EQ(lines[6], "\t... additional " + std::to_string(total + 4 - 6) + " frames skipped");

  // a trace longer than the stack ends with its last frame and no count
  depth_probe whole = trace_at_depth(6, 99);
  EXPECT_EQ(whole.written, total);
  EXPECT_EQ(skipped_count(whole.text), 0xFFFFFFFFu);
}

TEST(stack_trace, a_trace_that_cannot_take_a_step_is_empty_and_a_full_buffer_takes_no_half_line) {
  CONTEXT context = {};
  context.Rip = 0;  // no code, no stack
  char out[512] = "before\n";
  EXPECT_EQ(format_stack_trace(&context, out, sizeof out, 6), 0u);
  EXPECT_STREQ(out, "before\n");

  RtlCaptureContext(&context);
  // How many lines fit depends on the length of the names, so only the rule is checked: every line
  // present is complete, and their number is the one returned.
  char small[100] = {};
  uint32_t written = format_stack_trace(&context, small, sizeof small, 6);
  std::vector<std::string> lines = split_lines(small);
  EXPECT_EQ(lines.size(), written);
  for (const std::string& line : lines) {
    trace_frame f;
    EXPECT_TRUE(parse_trace_frame(line, &f)) << line;
  }
}

// A runtime library that takes an invalid-parameter handler (the program's
// own msvcrt.dll does under Windows, not under Wine), and its secure copy.
struct secure_runtime {
  typedef void(__cdecl * handler)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t);
  typedef handler(__cdecl * set_handler_function)(handler);
  typedef int(__cdecl * strcpy_s_function)(char*, size_t, const char*);
  set_handler_function set_handler = nullptr;
  strcpy_s_function copy = nullptr;
  handler previous = nullptr;
  secure_runtime() {
    for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll"}) {
      HMODULE runtime = LoadLibraryW(name);
      // Both pointers are set anew for each library, so a handler setter is never paired with a
      // copy function from another one.
      set_handler = runtime ? (set_handler_function)(void*)GetProcAddress(runtime, "_set_invalid_parameter_handler")
                            : nullptr;
      copy = runtime ? (strcpy_s_function)(void*)GetProcAddress(runtime, "strcpy_s") : nullptr;
      if (set_handler && copy) break;
    }
    if (set_handler) previous = set_handler(handle_invalid_parameter);
  }
  ~secure_runtime() {
    // Puts the earlier handler back, so that the tests that follow do not run with this one.
    if (set_handler) set_handler(previous);
  }
};

TEST_F(filter_test, an_invalid_runtime_parameter_inside_a_guard_fails_the_guarded_operation) {
  secure_runtime runtime;
  ASSERT_TRUE(runtime.set_handler && runtime.copy) << "no runtime here takes a handler";
  // The assignment happens only if the copy returns, so an unchanged 12345 shows that the
  // exception left the call midway.
  volatile int result = 12345;
  errno = ERANGE;  // the program's own runtime's errno is reported
  // Set after the runtime has been looked up, since loading libraries can change the last error;
  // the log line must show this 2 and the errno 34.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(run_guarded([&] { result = runtime.copy(nullptr, 8, "kestrix"); }), 0);
  EXPECT_EQ(result, 12345) << "the copy never returned";

  std::vector<std::string> lines = split_lines(log.read());
  ASSERT_GE(lines.size(), 2u);
  std::string expected = std::string("error: intercepted invalid crt parameter, errno 34 (") + strerror(ERANGE) +
                         "), GetLastError 2 (" + get_error_text(2) + "), raising as hardware exception c0000005";
  // One bad call leaves two stamped lines: the handler's error, then the ordinary report of the
  // exception it raised, with the code in lower case in the first and upper case in the second.
  EXPECT_EQ(lines[0].substr(25), expected);
  EXPECT_EQ(lines[1].substr(25).rfind("warning: ignoring hardware exception C0000005 at ", 0), 0u) << lines[1];
  EXPECT_EQ(engine_lines().size(), 1u);
}

TEST(invalid_parameter, the_program_installs_its_handler_where_its_runtime_takes_one) {
  HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  ASSERT_TRUE(runtime) << "the program runs on msvcrt.dll";
  // The expected result follows from what the loaded runtime exports, so the test holds on systems
  // with and without the setter.
  bool takes_one = GetProcAddress(runtime, "_set_invalid_parameter_handler") != nullptr;
  EXPECT_EQ(install_invalid_parameter_handler(), takes_one ? 1 : 0);
}

}  // namespace
