/*
 * Calls the crash report functions inside the test process and compares what they log with values
 * the tests fetch from Windows themselves or plant in a thread context. This works because
 * write_crash_report returns when the cause is unknown or the running build is the filtered one.
 * Cause, mode, report count, device and settings are globals, so the fixture sets them afresh
 * before each of its tests and single tests change them to steer a case. Text is read back from
 * the log file, split into sections by the helpers of report_lines.h and checked section by
 * section.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <psapi.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crash/crash_report.h"
#include "crash/report_lines.h"
#include "foundation/guarded_pages.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "foundation/thread_scratch.h"
#include "host/main_state.h"

namespace {

// Formats one number into at most 63 characters; snprintf cuts what is longer, so paths are joined
// on by the callers instead of going through here.
std::string hex(const char* format, unsigned long long value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// What the faked game function reports as its build. Tests set it to make the running build match
// the filtered one or differ from it.
uint32_t running_build = 0;
uint32_t fake_game_build() { return running_build; }

struct report_test : ::testing::Test {
  // Must stay declared before log, which is built from its path; members are destroyed in reverse,
  // so the folder also outlives the log.
  scratch_folder folder;
  log_file log{folder.path.c_str(), L"kestrix.log"};
  void SetUp() override {
    // With an unknown cause a report returns to the test instead of ending the process.
    crash_kind = crash_unknown;
    g_main_state.report_count = 0;
    g_main_state.extended_mode = 0;
    g_main_state.device = nullptr;
    g_main_state.game_functions.slots[gfs_build_number] = (uint64_t)&fake_game_build;
    // The two builds differ, so by default the filter does not apply.
    running_build = 161000;
    g_settings.ueh_filter = 103000;
    // A known newest entry: tests that expect no fault message check that it is still the newest
    // one.
    add_message(get_message_log(), 3, "marker");
  }
  std::vector<std::string> lines() { return split_lines(log.read()); }
  // The stamp takes 25 characters: ten for the date, a blank, twelve for the time with
  // milliseconds, then a colon and a blank. The rest has to equal the text exactly, and a line of
  // 25 characters or fewer fails before substr is reached.
  static bool stamped(const std::string& line, const std::string& text) {
    return line.size() > 25 && starts_with_shape(line.c_str(), "dddd-dd-dd dd:dd:dd.ddd: ") && line.substr(25) == text;
  }
};

struct module_info {
  uint64_t base, size;
  std::string path;
};

// Base, size and path of the test program as Windows gives them. The base turns an address into
// the offset the report prints.
module_info this_program() {
  MODULEINFO info = {};
  K32GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &info, sizeof info);
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return {(uint64_t)info.lpBaseOfDll, info.SizeOfImage, path};
}

// The lines of the section with exactly this header, or null when the report has none, which is
// how a left out trace is recognised. The pointer leads into the given sections and is valid only
// while they stay unchanged.
const std::vector<std::string>* section_lines(const std::vector<report_section>& sections, const char* header) {
  for (const report_section& s : sections)
    if (s.header == header) return &s.lines;
  return nullptr;
}

const char* const h_system = "\t---- system -------";
const char* const h_modules = "\t---- module range ----------- file ------------------------------------------------";
const char* const h_threads = "\t---- thread start --- RIP ---------- file short -------------";
const char* const h_registers = "\t---- registers --------------------------------";
const char* const h_code = "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------";
const char* const h_stack = "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------";
const char* const h_trace = "\t---- trace ---- frame -------- RVA ------ file short ---";

// The exact header blocks, in report order.
const char* const header_blocks[] = {
    "\t-------------------\n\t---- system -------\n\t-------------------\n",
    "\t-----------------------------------------------------------------------------------\n"
    "\t---- module range ----------- file ------------------------------------------------\n"
    "\t-----------------------------------------------------------------------------------\n",
    "\t-------------------------------------------------------------\n"
    "\t---- thread start --- RIP ---------- file short -------------\n"
    "\t-------------------------------------------------------------\n",
    "\t-----------------------------------------------\n"
    "\t---- registers --------------------------------\n"
    "\t-----------------------------------------------\n",
    "\t---------------------------------------------------\n"
    "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------\n"
    "\t---------------------------------------------------\n",
    "\t---------------------------------------------------\n"
    "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------\n"
    "\t---------------------------------------------------\n",
    "\t--------------------------------------------------------\n"
    "\t---- trace ---- frame -------- RVA ------ file short ---\n"
    "\t--------------------------------------------------------\n",
};

// Stays alive until the event is set, so the report finds a second thread with a known start
// address.
DWORD WINAPI waiting_thread(void* event) {
  WaitForSingleObject((HANDLE)event, INFINITE);
  return 0;
}

// An adapter description has at most 128 wide characters, each at most three bytes in UTF-8, so
// 512 bytes are enough for it.
std::string narrow(const wchar_t* text) {
  char out[512];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// A row that cannot be parsed is reported as a failure but still added, so the row numbers after
// it stay right.
std::vector<dump_row> rows_of(const std::vector<std::string>& lines) {
  std::vector<dump_row> rows;
  for (const std::string& line : lines) {
    dump_row row;
    EXPECT_TRUE(parse_dump_row(line, &row)) << line;
    rows.push_back(row);
  }
  return rows;
}

TEST_F(report_test, a_report_without_a_known_cause_gives_both_notices_and_every_section_then_returns) {
  // a device for the gpu line, a second thread for the thread list
  ID3D11Device* device = nullptr;
  // Tries the graphics card first and falls back to the WARP software driver; once a device exists
  // the second attempt is skipped.
  D3D_DRIVER_TYPE drivers[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
  for (D3D_DRIVER_TYPE driver : drivers)
    if (!device) D3D11CreateDevice(nullptr, driver, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr);
  ASSERT_TRUE(device);
  std::string adapter;
  IDXGIDevice* dxgi = nullptr;
  IDXGIAdapter* dxgi_adapter = nullptr;
  DXGI_ADAPTER_DESC desc = {};
  // Asks the device itself for its adapter, so the expected gpu line names the adapter in use even
  // when the machine has several. Both calls add a reference, which the two Release calls give
  // back.
  device->QueryInterface(__uuidof(IDXGIDevice), (void**)&dxgi);
  dxgi->GetAdapter(&dxgi_adapter);
  dxgi_adapter->GetDesc(&desc);
  adapter = narrow(desc.Description);
  dxgi_adapter->Release();
  dxgi->Release();
  g_main_state.device = device;
  // Created with manual reset and not set, so the helper waits until the report has been written.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD helper_id = 0;
  HANDLE helper = CreateThread(nullptr, 0, waiting_thread, release, 0, &helper_id);
  // Gives the helper time to start and reach its wait before the report looks at it.
  Sleep(50);

  CONTEXT context;
  // Captures real values first and then overwrites most registers with patterns that show a mix-up
  // at once. Rip, Rsp and Rbp stay real, since the code and stack sections read memory at the
  // first two and the trace starts from Rip.
  RtlCaptureContext(&context);
  context.Rax = 0x1111111111111111;
  context.Rbx = 0x2222222222222222;
  context.Rcx = 0x3333333333333333;
  context.Rdx = 0x4444444444444444;
  context.Rsi = 0x5555555555555555;
  context.Rdi = 0x6666666666666666;
  context.R8 = 0x0808080808080808;
  context.R9 = 0x0909090909090909;
  context.R10 = 0x1010101010101010;
  context.R11 = 0x1111000011110000;
  context.R12 = 0x1212121212121212;
  context.R13 = 0x1313131313131313;
  context.R14 = 0x1414141414141414;
  context.R15 = 0x1515151515151515;
  // The value is 0x400 (DF) + 0x200 (IF) + 0x80 (SF) + 0x40 (ZF) + 0x10 (AF) + 0x1 (CF). Every
  // flag left out has to be shown as 0.
  context.EFlags = 0x6D1;  // CF PF- AF ZF SF IF DF, not TF or OF
  context.MxCsr = 0x1FA0;
  context.Dr0 = 0xD0, context.Dr1 = 0xD1, context.Dr2 = 0xD2, context.Dr3 = 0xD3;
  context.Dr6 = 0xD6, context.Dr7 = 0xD7;
  // Both error values are set right before the call, so nothing in between can change them. The
  // report must keep them from before its own system calls to show 34, which is ERANGE, and 1234.
  errno = ERANGE;
  SetLastError(1234);
  write_crash_report(&context);  // returns: the cause is unknown
  // The helper is let go only now, because it had to be alive during the report.
  SetEvent(release);
  WaitForSingleObject(helper, INFINITE);
  CloseHandle(helper);
  // Cleared before the release, so the global does not point to a device that is gone.
  g_main_state.device = nullptr;
  device->Release();

  std::string text = log.read();
  std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(stamped(all[0], "error: client crash report generator called, crash reason unknown")) << all[0];
  EXPECT_STREQ(newest_message(9)->text,
               "<c=#FF6060>error</c>: client crash report generator called, crash reason unknown. info in kestrix.log");
  // Each block is searched from the end of the one before, so a block in the wrong place fails
  // just as a missing one does.
  size_t at = 0;
  for (const char* block : header_blocks) {
    size_t found = text.find(block, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << block;
    at = found + strlen(block);
  }
  std::vector<report_section> sections = report_sections(all);
  // Seven and not eight: the info section comes only with a hardware exception.
  ASSERT_EQ(sections.size(), 7u);

  // system
  const std::vector<std::string>& system = *section_lines(sections, h_system);
  RTL_OSVERSIONINFOW version = {sizeof version};
  // RtlGetVersion is looked up in ntdll at run time. It gives the real version, whereas
  // GetVersionEx can answer with an older one for a program without a fitting manifest.
  typedef LONG(NTAPI * get_version)(RTL_OSVERSIONINFOW*);
  ((get_version)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"))(&version);
  std::vector<std::string> expected_system;
  expected_system.push_back("\twindows: " +
                            std::to_string(reported_windows_major(version.dwMajorVersion, version.dwBuildNumber)) + "." +
                            std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber));
  char cpu[384] = {};
  // One byte is held back, so the text keeps an end mark in the zeroed buffer.
  DWORD cpu_size = sizeof cpu - 1;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString",
                   RRF_RT_REG_SZ, nullptr, cpu, &cpu_size) == ERROR_SUCCESS)
    expected_system.push_back(std::string("\tcpu: ") + cpu);
  // The cpu line is expected only when the registry has the name, so there are one or two lines
  // here, followed by ram, gpu and wine. The ram and gpu lines are therefore addressed relative to
  // this count.
  ASSERT_EQ(system.size(), expected_system.size() + 3) << text;
  EXPECT_EQ(system[0], expected_system[0]);
  if (expected_system.size() > 1) {
    EXPECT_EQ(system[1], expected_system[1]);
  }
  unsigned long long used = 0, total = 0;
  const std::string& ram = system[expected_system.size()];
  // Memory use changes from moment to moment, so the two numbers are taken from the line itself.
  // Building the line again from them catches what sscanf lets pass, such as text after "used" or
  // leading zeros.
  ASSERT_EQ(sscanf(ram.c_str(), "\tram: %lluMB / %lluMB used", &used, &total), 2) << ram;
  EXPECT_EQ(ram, "\tram: " + std::to_string(used) + "MB / " + std::to_string(total) + "MB used");
  EXPECT_GT(total, 0u);
  EXPECT_LE(used, total);
  EXPECT_EQ(system[expected_system.size() + 1], "\tgpu: " + adapter);
  // Wine's ntdll exports this function and the one of Windows does not, so the test has to run
  // under Wine.
  typedef const char*(__cdecl * wine_version)();
  EXPECT_EQ(system.back(),
            std::string("\twine: ") +
                ((wine_version)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))());

  // modules: one line each, in list order
  const std::vector<std::string>& modules = *section_lines(sections, h_modules);
  HMODULE listed[1024];
  DWORD needed = 0;
  // needed comes back in bytes, hence the division. The counts agree as long as no module is
  // loaded or freed between the report and this call.
  K32EnumProcessModules(GetCurrentProcess(), listed, sizeof listed, &needed);
  EXPECT_EQ(modules.size(), needed / sizeof(HMODULE));
  module_info self = this_program();
  ASSERT_FALSE(modules.empty());
  // The first module is the program itself. Its range is printed one page in from either end: base
  // 0x140000000 with size 0x20000 gives 0x000140001000 and 0x00014001F000.
  EXPECT_EQ(modules[0], hex("\t0x%012llX", self.base + 4096) + hex(" 0x%012llX ", self.base + self.size - 4096) +
                            self.path);

  // threads: this one without a RIP, the helper with its start and a RIP
  const std::vector<std::string>& threads = *section_lines(sections, h_threads);
  std::string mine = hex("\t%5u: ", GetCurrentThreadId());
  std::string helpers = hex("\t%5u: ", helper_id);
  const std::string* my_line = nullptr;
  const std::string* helper_line = nullptr;
  // The order of the threads is not fixed, so both lines are found by their padded ids.
  for (const std::string& line : threads) {
    if (starts_with(line, mine)) my_line = &line;
    if (starts_with(line, helpers)) helper_line = &line;
  }
  ASSERT_TRUE(my_line) << text;
  ASSERT_TRUE(helper_line) << text;
  // The calling thread is busy writing the report, so a fixed word stands where other threads have
  // their RIP.
  EXPECT_NE(my_line->find(" 0x<callthread> ...\\tests\\test_crash_report.exe"), std::string::npos) << *my_line;
  // An address takes 14 characters, "0x" and twelve digits. The start address comes right after
  // the id, the RIP 15 characters further on behind a blank, and the short file name 14 after
  // that.
  EXPECT_EQ(helper_line->substr(0, helpers.size() + 14), helpers + hex("0x%012llX", (uint64_t)&waiting_thread));
  unsigned long long helper_rip = 0;
  ASSERT_EQ(sscanf(helper_line->c_str() + helpers.size() + 15, "0x%llX", &helper_rip), 1) << *helper_line;
  EXPECT_NE(helper_rip, 0u);
  EXPECT_EQ(helper_line->substr(helpers.size() + 15 + 14), " ...\\tests\\test_crash_report.exe");

  // registers, flags and the saved error values
  const std::vector<std::string> registers = *section_lines(sections, h_registers);
  std::vector<std::string> expected_registers = {
      "\tRAX: 0x1111111111111111 R8:  0x0808080808080808",
      "\tRBX: 0x2222222222222222 R9:  0x0909090909090909",
      "\tRCX: 0x3333333333333333 R10: 0x1010101010101010",
      "\tRDX: 0x4444444444444444 R11: 0x1111000011110000",
      hex("\tRBP: 0x%016llX", context.Rbp) + " R12: 0x1212121212121212",
      hex("\tRSP: 0x%016llX", context.Rsp) + " R13: 0x1313131313131313",
      "\tRSI: 0x5555555555555555 R14: 0x1414141414141414",
      "\tRDI: 0x6666666666666666 R15: 0x1515151515151515",
      hex("\tRIP: 0x%016llX", context.Rip),
      "\tRFLAGS: 0x000006D1",
      "\tZF: 1 PF: 0 AF: 1",
      "\tOF: 0 SF: 1 DF: 1",
      "\tCF: 1 TF: 0 IF: 1",
      hex("\tCFLAGS: 0x%08llX", context.ContextFlags),
      hex("\tGS: 0x%04llX", context.SegGs) + hex(" FS: 0x%04llX", context.SegFs),
      hex("\tES: 0x%04llX", context.SegEs) + hex(" DS: 0x%04llX", context.SegDs),
      hex("\tCS: 0x%04llX", context.SegCs) + hex(" SS: 0x%04llX", context.SegSs),
      "\tMXCSR: 0x00001FA0",
      "\tDR0: 0x00000000000000D0 DR3: 0x00000000000000D3",
      "\tDR1: 0x00000000000000D1 DR6: 0x00000000000000D6",
      "\tDR2: 0x00000000000000D2 DR7: 0x00000000000000D7",
      "\terrno: 34 GetLastError: 1234",
  };
  // Compares the whole list, so the order of the lines, the pairing of registers and the padding
  // are checked along with the values.
  EXPECT_EQ(registers, expected_registers);

  // code: 64 bytes either side of RIP, its row marked
  std::vector<dump_row> code = rows_of(*section_lines(sections, h_code));
  // 64 bytes before RIP and 64 from it on make 128 bytes, or 8 rows of 16. The rows are counted
  // from RIP and not from a 16-byte boundary, so RIP is the first byte of row 4, since 64 / 16 =
  // 4.
  ASSERT_EQ(code.size(), 8u);
  for (size_t i = 0; i < code.size(); i++) {
    EXPECT_EQ(code[i].address, context.Rip - 64 + 16 * i);
    EXPECT_EQ(code[i].mark, i == 4 ? '>' : ':');
    // Program code does not change during the test, so the dumped bytes can be compared with
    // memory afterwards.
    EXPECT_EQ(memcmp(code[i].bytes, (const void*)code[i].address, 16), 0) << i;
  }
  // stack: from 96 bytes below RSP up to 512 above it
  std::vector<dump_row> stack = rows_of(*section_lines(sections, h_stack));
  // 608 bytes make 38 rows, and RSP begins row 6, since 96 / 16 = 6. Only addresses and marks are
  // compared, because the stack has been in use again since the report.
  ASSERT_EQ(stack.size(), (96u + 512u) / 16u);
  for (size_t i = 0; i < stack.size(); i++) {
    EXPECT_EQ(stack[i].address, context.Rsp - 96 + 16 * i);
    EXPECT_EQ(stack[i].mark, i == 6 ? '>' : ':');
  }
  // trace: from RIP, in this program
  const std::vector<std::string>& trace = *section_lines(sections, h_trace);
  ASSERT_FALSE(trace.empty());
  trace_frame first;
  ASSERT_TRUE(parse_trace_frame(trace[0], &first)) << trace[0];
  EXPECT_EQ(first.pc, context.Rip);
  // The offset is counted from the load address of the module, and the module is named without its
  // extension.
  EXPECT_EQ(first.rva, context.Rip - self.base);
  EXPECT_EQ(first.module, "test_crash_report");
  EXPECT_LE(trace.size(), 100u);

  // nothing of it counted as a fault, and the thread may report again
  EXPECT_EQ(text.find("ignoring hardware exception"), std::string::npos);
  EXPECT_STREQ(newest_message(3)->text, "marker");
  EXPECT_EQ(get_thread_scratch()->suppress, 0u);
  EXPECT_EQ(g_main_state.report_count, 0u);
}

TEST_F(report_test, memory_the_report_cannot_read_is_left_out_without_a_fault_report) {
  guarded_pages pages(0x5A);
  CONTEXT context;
  RtlCaptureContext(&context);

  // code outside every module, no stack at all
  CONTEXT lost = context;
  // This address can be read but belongs to no module. The report must still call it invalid, so
  // being readable is not enough for a RIP.
  lost.Rip = (DWORD64)(pages.readable() + 0x100);
  lost.Rsp = (DWORD64)(pages.noaccess() + 0x200);
  write_crash_report(&lost);
  std::vector<report_section> sections = report_sections(lines());
  // The code and stack sections stay and carry a one-line notice, while the trace section is
  // missing together with its header.
  ASSERT_EQ(sections.size(), 6u) << "no trace without a stack";
  EXPECT_EQ(*section_lines(sections, h_code), std::vector<std::string>{"\tinvalid RIP"});
  EXPECT_EQ(*section_lines(sections, h_stack), std::vector<std::string>{"\tinvalid RSP"});
  EXPECT_EQ(section_lines(sections, h_trace), nullptr);

  // a stack that ends 128 bytes above RSP: the dump stops there
  size_t first_report = log.read().size();
  CONTEXT short_stack = context;
  // The readable memory ends 128 bytes above this RSP. Of the usual 38 rows (96 + 512) / 16 only
  // (96 + 128) / 16 = 14 are left. RIP is real again, so all seven sections are back.
  short_stack.Rsp = (DWORD64)(pages.noaccess() - 128);
  write_crash_report(&short_stack);
  sections = report_sections(split_lines(log.read().substr(first_report)));
  ASSERT_EQ(sections.size(), 7u);
  std::vector<dump_row> stack = rows_of(*section_lines(sections, h_stack));
  ASSERT_EQ(stack.size(), (96u + 128u) / 16u);
  EXPECT_EQ(stack[0].address, short_stack.Rsp - 96);
  EXPECT_EQ(stack[6].mark, '>');
  // The last byte dumped is the one right before the page without access and still has the fill
  // value, so the dump goes up to the border and no further.
  EXPECT_EQ(stack.back().bytes[15], 0x5A);

  EXPECT_EQ(log.read().find("ignoring hardware exception"), std::string::npos);
  EXPECT_STREQ(newest_message(3)->text, "marker");
  EXPECT_EQ(g_main_state.report_count, 0u);
  EXPECT_EQ(get_thread_scratch()->suppress, 0u);
}

TEST_F(report_test, the_end_decision_follows_the_cause_the_mode_and_the_filtered_build) {
  // The process ends only with a known cause, extended mode off and a running build other than the
  // filtered one. Each row with 0 breaks one of these conditions.
  struct row {
    uint32_t kind, extended, build, filter;
    int ends;
  } rows[] = {
      {crash_unknown, 0, 161000, 103000, 0},
      {crash_hardware_exception, 0, 161000, 103000, 1},
      {crash_game_assertion, 0, 161000, 103000, 1},
      {crash_game_shutdown, 0, 161000, 103000, 1},
      {crash_game_assertion, 1, 161000, 103000, 0},
      {crash_hardware_exception, 0, 161000, 161000, 0},
      {crash_game_shutdown, 0, 103000, 103000, 0},
  };
  for (const row& r : rows) {
    // crash_ends_process takes no arguments, so everything it decides by has to be set before the
    // call.
    crash_kind = r.kind;
    g_main_state.extended_mode = r.extended;
    running_build = r.build;
    g_settings.ueh_filter = r.filter;
    EXPECT_EQ(crash_ends_process(), r.ends) << r.kind << " " << r.extended << " " << r.build << " " << r.filter;
  }
  // a known cause on the filtered build: the report is written and the game goes on
  crash_kind = crash_game_assertion;
  g_main_state.extended_mode = 0;
  // Must come before the report: with a known cause and a differing build the decision would be to
  // end the process, here the test program itself.
  running_build = g_settings.ueh_filter = 161000;
  CONTEXT context;
  RtlCaptureContext(&context);
  write_crash_report(&context);
  std::string text = log.read();
  EXPECT_EQ(text.find("crash reason unknown"), std::string::npos);
  EXPECT_EQ(report_sections(split_lines(text)).size(), 7u);
}

// Report counts 249 and 250 stand on either side of the limit: the first still logs, the second
// does not. The cause is set in both cases, and neither handler raises the count.
TEST_F(report_test, assertions_and_shutdowns_set_the_cause_and_log_only_below_the_report_limit) {
  struct row {
    int shutdown;
    uint32_t reports;
    uint32_t kind;
    const char* line;
  } rows[] = {
      {0, 0, crash_game_assertion,
       "error: intercepted vyr assertion fail \"index < count\", file \"client\\agent.cpp\", line 412"},
      {0, 249, crash_game_assertion,
       "error: intercepted vyr assertion fail \"index < count\", file \"client\\agent.cpp\", line 412"},
      {0, 250, crash_game_assertion, nullptr},
      {1, 0, crash_game_shutdown, "error: intercepted vyr shutdown \"device lost\", file \"render\\device.cpp\""},
      {1, 250, crash_game_shutdown, nullptr},
  };
  for (const row& r : rows) {
    crash_kind = crash_unknown;
    g_main_state.report_count = r.reports;
    // Counted anew for each row, since the log grows across the rows; a logged row must add
    // exactly one line.
    size_t before = lines().size();
    if (r.shutdown)
      handle_fatal_shutdown("device lost", "render\\device.cpp");
    else
      handle_game_assertion("index < count", "client\\agent.cpp", 412);
    EXPECT_EQ(crash_kind, r.kind);
    EXPECT_EQ(g_main_state.report_count, r.reports) << "not counted";
    std::vector<std::string> now = lines();
    if (r.line) {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_TRUE(stamped(now.back(), r.line)) << now.back();
    } else {
      EXPECT_EQ(now.size(), before);
    }
  }
  // a text the game handed over that cannot be read is left empty
  guarded_pages pages;
  // Set back below the limit, or the last row's 250 would keep the next line out of the log.
  g_main_state.report_count = 0;
  // The two bad texts are told apart: an unreadable pointer gives an empty text, a null pointer
  // gives "(null)".
  handle_game_assertion((const char*)pages.noaccess(), nullptr, 7);
  EXPECT_NE(log.read().find("error: intercepted vyr assertion fail \"\", file \"(null)\", line 7"), std::string::npos);
}

// Only its address is used. noinline keeps it a function of its own at an address inside this
// program.
__attribute__((noinline)) void somewhere_in_this_program() { __asm__ __volatile__("nop"); }

TEST_F(report_test, an_unhandled_exception_is_placed_in_its_module_and_described) {
  module_info self = this_program();
  struct row {
    uint64_t address;
    std::string place;
  } rows[] = {
      {(uint64_t)&somewhere_in_this_program,
       self.path + hex(" :0+x%llX", (uint64_t)&somewhere_in_this_program - self.base)},
      {0x10, "??? :0+x10"},
  };
  for (const row& r : rows) {
    crash_kind = crash_unknown;
    size_t before = lines().size();
    // The exception is made up and handed straight to the handler, so nothing really faults and
    // the handler returns here.
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = (void*)r.address;
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&record, &context};
    handle_hardware_exception(&pointers);
    EXPECT_EQ(crash_kind, crash_hardware_exception);
    std::vector<std::string> now = lines();
    // One line for the interception, three for the info header and three for code, address and
    // flags.
    ASSERT_EQ(now.size(), before + 7);
    EXPECT_TRUE(stamped(now[before], "error: intercepted unhandled hardware exception at \"" + r.place +
                                         "\" thread " + std::to_string(GetCurrentThreadId())))
        << now[before];
    std::vector<std::string> block(now.begin() + before + 1, now.end());
    // The numbers are padded with blanks to twelve places, so C0000005 gets four in front. The
    // flag value 1 is EXCEPTION_NONCONTINUABLE.
    std::vector<std::string> expected = {
        "\t---------------------", "\t---- info -----------", "\t---------------------",
        hex("\tcode:    %12llX", 0xC0000005), hex("\taddress: %12llX", r.address), hex("\tflags:   %12llX", 1),
    };
    EXPECT_EQ(block, expected);
  }
}

TEST(report_helpers, the_windows_line_names_eleven_from_build_22000_on) {
  struct row {
    // The rows 21999 and 22000 stand on either side of the change. Windows 11 still gives 10 as
    // its major version, so the build number has to decide; an older major version such as 6 is
    // passed on as it is.
    uint32_t major, build, shown;
  } rows[] = {{10, 19045, 10}, {10, 21999, 10}, {10, 22000, 11}, {10, 26100, 11}, {6, 7601, 6}};
  for (const row& r : rows) EXPECT_EQ(reported_windows_major(r.major, r.build), r.shown) << r.build;
}

TEST(report_helpers, a_short_file_is_the_last_folder_and_the_file_name) {
  // The name is cut at the second backslash from the end, which is kept. A path with fewer than
  // two is shown whole, and two in a row count as two, so C:\a\\b.dll becomes \\b.dll.
  struct row {
    const char* path;
    const char* shown;
  } rows[] = {
      {"C:\\Games\\Veyrath\\bin64\\kestrix.dll", "\\bin64\\kestrix.dll"},
      {"C:\\kestrix.dll", "C:\\kestrix.dll"},
      {"\\kestrix.dll", "\\kestrix.dll"},
      {"kestrix.dll", "kestrix.dll"},
      {"???", "???"},
      {"C:\\a\\\\b.dll", "\\\\b.dll"},
  };
  for (const row& r : rows) EXPECT_STREQ(short_file_name(r.path), r.shown) << r.path;
}

}  // namespace
