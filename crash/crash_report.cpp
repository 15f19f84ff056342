// The interception handlers and the crash report. The report goes to the
// text log without time stamps, one write per section; it never raises: its
// buffers are taken before anything is dumped, every section is built under
// a guard, and a section that cannot be finished is written as far as it got.
#include "crash/crash_report.h"

#include <dxgi.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <cerrno>
#include <cstring>

#include "crash/crash_finish.h"
#include "crash/exception_filter.h"
#include "crash/report_text.h"
#include "foundation/guard.h"
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "foundation/thread_scratch.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

volatile uint32_t crash_kind;

namespace {

constexpr uint32_t module_room = 1024;
// The regular section buffer is 4 MiB; the static fallback has 64 KiB, so a long section is cut
// much earlier there.
constexpr uint64_t section_bytes = 0x400000;
constexpr uint64_t reserve_section_bytes = 0x10000;
constexpr int32_t report_trace_frames = 99;
constexpr uint32_t game_text_room = 384;

// Runs f under a guard with the thread's fault reports off: for steps whose
// only failure is a raised allocation failure, which is no fault to report.
template <class F>
int run_quietly(F&& f) {
  thread_scratch* scratch = get_thread_scratch();
  // The old value is put back rather than 0, so a call made while reports are already off, as
  // write_section does during the dumps, leaves them off.
  uint32_t previous = scratch->suppress;
  scratch->suppress = 1;
  int ok = run_guarded([&] { f(); });
  scratch->suppress = previous;
  return ok;
}

// Returns null when the allocation raised: block is null beforehand and is assigned only if
// alloc_bytes comes back. It is volatile so that its value holds after a fault cut the guarded
// code short.
void* alloc_quietly(uint64_t size) {
  void* volatile block = nullptr;
  run_quietly([&] { block = alloc_bytes(size); });
  return block;
}

// A text of the game, read under a guard: at most 383 characters, what was
// readable when the rest is not.
void copy_game_text(const char* text, char* out) {
  out[0] = 0;
  if (!text) {
    strcpy(out, "(null)");
    return;
  }
  // Volatile, and advanced only after the character is stored, so after a fault it counts exactly
  // the characters copied and the terminator goes right behind them.
  volatile uint32_t length = 0;
  run_guarded([&] {
    while (length < game_text_room - 1) {
      char c = ((const volatile char*)text)[length];
      if (!c) break;
      out[length] = c;
      length = length + 1;
    }
  });
  out[length] = 0;
}

// The process's modules, in list order; 0 when the list cannot be had.
uint32_t list_modules(HMODULE* modules, uint32_t room) {
  DWORD needed = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), modules, room * sizeof(HMODULE), &needed)) return 0;
  // needed is the byte count for the full list, which may exceed the array. With 8-byte handles,
  // 9600 bytes mean 1200 modules, and the result is held to the 1024 that were stored.
  uint32_t count = needed / sizeof(HMODULE);
  return count < room ? count : room;
}

// A size of 0 marks a module whose information could not be read; module_holding passes over it.
struct module_range {
  uint64_t base;
  uint64_t size;
};

module_range module_range_of(HMODULE module) {
  MODULEINFO info;
  memset(&info, 0, sizeof info);
  module_range range = {(uint64_t)module, 0};
  if (K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) {
    range.base = (uint64_t)info.lpBaseOfDll;
    range.size = info.SizeOfImage;
  }
  return range;
}

// The last module of the list whose range (both ends included) holds the
// address; none when no module does.
HMODULE module_holding(const HMODULE* modules, uint32_t count, uint64_t address, module_range* range) {
  HMODULE found = nullptr;
  // There is no early exit. Where one module ends exactly at the base of another, that address
  // matches both, and the one later in the list is reported.
  for (uint32_t i = 0; i < count; i++) {
    module_range r = module_range_of(modules[i]);
    if (r.size && address >= r.base && address <= r.base + r.size) {
      found = modules[i];
      if (range) *range = r;
    }
  }
  return found;
}

// The module's full path (at most 259 characters), "???" when it cannot be read.
void module_path(HMODULE module, char* path) {
  // path must have room for MAX_PATH bytes. A null module is caught first, since
  // GetModuleFileNameA would take it as the program's own file.
  if (!module || !GetModuleFileNameA(module, path, MAX_PATH)) strcpy(path, "???");
  path[MAX_PATH - 1] = 0;
}

}  // namespace

// Interception -------------------------------------------------------------------

void handle_game_assertion(const char* text, const char* file, uint32_t line) {
  // Set before the limit check, so crash_ends_process knows the cause even when the line below is
  // no longer logged.
  crash_kind = crash_game_assertion;
  if (get_main_state()->report_count >= exception_report_limit) return;
  char text_copy[game_text_room], file_copy[game_text_room];
  copy_game_text(text, text_copy);
  copy_game_text(file, file_copy);
  log_printf("error: intercepted vyr assertion fail \"%s\", file \"%s\", line %u", text_copy, file_copy, line);
}

// Follows the same order as the assertion handler: the cause is recorded first, then the limit
// decides about logging, and both texts are copied under a guard before they are formatted.
void handle_fatal_shutdown(const char* reason, const char* file) {
  crash_kind = crash_game_shutdown;
  if (get_main_state()->report_count >= exception_report_limit) return;
  char reason_copy[game_text_room], file_copy[game_text_room];
  copy_game_text(reason, reason_copy);
  copy_game_text(file, file_copy);
  log_printf("error: intercepted vyr shutdown \"%s\", file \"%s\"", reason_copy, file_copy);
}

// Logs the exception's place as a module path and an offset, then its code, address and flags.
// Unlike the other two handlers it has no report limit.
void handle_hardware_exception(const EXCEPTION_POINTERS* pointers) {
  crash_kind = crash_hardware_exception;
  // code, flags, the chained record and the address
  struct record_head {
    DWORD code;
    DWORD flags;
    void* chained;
    void* address;
  } head;
  memset(&head, 0, sizeof head);
  EXCEPTION_POINTERS given;
  // Two steps, because the outer structure and the record it points to can each be unreadable. If
  // the first copy fails the second is not tried, and head keeps its zeros.
  if (copy_guarded(pointers, sizeof given, &given)) copy_guarded(given.ExceptionRecord, sizeof head, &head);
  uint64_t address = (uint64_t)head.address;

  char name[MAX_PATH];
  strcpy(name, "???");
  // Stays 0 when no module holds the address, so the offset printed is then the whole address.
  // With base 0x180000000 and address 0x180005678 the line shows 0+x5678.
  uint64_t base = 0;
  HMODULE* modules = (HMODULE*)alloc_quietly(module_room * sizeof(HMODULE));
  if (modules) {
    module_range range = {0, 0};
    HMODULE holder = module_holding(modules, list_modules(modules, module_room), address, &range);
    if (holder) {
      module_path(holder, name);
      base = range.base;
    }
    free_bytes(modules);
  }
  log_printf("error: intercepted unhandled hardware exception at \"%s :0+x%llX\" thread %u", name,
             (unsigned long long)(address - base), (unsigned)GetCurrentThreadId());
  log_printf_unstamped("\t---------------------\n"
                       "\t---- info -----------\n"
                       "\t---------------------\n"
                       "\tcode:    %12llX\n"
                       "\taddress: %12llX\n"
                       "\tflags:   %12llX\n",
                       (unsigned long long)head.code, (unsigned long long)address, (unsigned long long)head.flags);
}

void read_crash_settings(const wchar_t* ini_path) {
  g_settings.ueh_filter = (uint32_t)read_ini_int(L"session", L"ueh_filter", 103000, ini_path);
  g_settings.ignore_error_log = (uint32_t)read_ini_int(L"session", L"ignore_error_log", 0, ini_path);
}

// The report ----------------------------------------------------------------------

uint32_t reported_windows_major(uint32_t major, uint32_t build) { return build >= 22000 ? 11 : major; }

// Returns a pointer into path, not a copy. C:\Windows\System32\ntdll.dll gives
// \System32\ntdll.dll, while C:\ntdll.dll has one backslash and comes back whole.
const char* short_file_name(const char* path) {
  const char* last = strrchr(path, '\\');
  if (!last) return path;
  for (const char* p = last - 1; p >= path; p--)
    if (*p == '\\') return p;
  return path;
}

namespace {

// Everything the report needs beside its text, taken before it starts.
struct report_scratch {
  CONTEXT context;  // the crash context, copied
  CONTEXT thread_context;
  // Filled by add_modules and searched by add_threads, so the modules section has to be built
  // first.
  HMODULE modules[module_room];
  uint32_t module_count;
  char path[MAX_PATH];
  // Working room for the processor name in add_system.
  char text[game_text_room];
  wchar_t wide_text[128];
};

// The fallback when memory is short: one report at a time.
struct report_reserve {
  report_scratch scratch;
  char section[reserve_section_bytes];
};
// Static storage, so it is there even when no allocation succeeds.
report_reserve reserve;
// 1 while a report uses the reserve; write_crash_report takes and releases it with interlocked
// exchanges.
volatile LONG reserve_taken;

// Handed to each section builder. The text buffer is shared and emptied between sections; the
// other fields carry facts from one section to a later one.
struct report_state {
  report_scratch* scratch;
  report_text text;
  // Set by add_modules when the crash address lies in a listed module. add_code dumps nothing
  // while it is 0.
  int rip_in_module;
  int saved_errno;
  DWORD saved_last_error;
};

// The section as one unstamped write; when even the writer's copy of the
// text cannot be had, the text goes to the file as it is.
void write_section(report_text* text) {
  if (!text->length) return;
  // A zero result means the append was cut short by a fault, and only then does the direct write
  // below run.
  if (run_quietly([&] { append_log_line(text->buffer, 1); })) return;
  HANDLE file = get_text_log_handle();
  if (file == INVALID_HANDLE_VALUE || !file) return;
  DWORD written = 0;
  WriteFile(file, text->buffer, (DWORD)text->length, &written, nullptr);
  // Ends the section's last line when the text does not do so itself. The index is valid because
  // an empty text returned at the top.
  if (text->buffer[text->length - 1] != '\n') WriteFile(file, "\n", 1, &written, nullptr);
}

// An entry of ntdll by name, null where the module or the entry is missing.
template <class function>
function ntdll_entry(const char* name) {
  // GetModuleHandleW neither loads the module nor adds a reference, so there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? (function)(void*)GetProcAddress(ntdll, name) : nullptr;
}

// Walks from the device to its DXGI interface, then to the adapter and its description. A failure
// at any step leaves out the gpu line and nothing else.
void add_adapter_line(report_state* report) {
  IUnknown* device = (IUnknown*)get_main_state()->device;
  if (!device) return;
  IDXGIDevice* dxgi_device = nullptr;
  if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), (void**)&dxgi_device)) || !dxgi_device) return;
  IDXGIAdapter* adapter = nullptr;
  DXGI_ADAPTER_DESC desc;
  memset(&desc, 0, sizeof desc);
  int have = SUCCEEDED(dxgi_device->GetAdapter(&adapter)) && adapter && SUCCEEDED(adapter->GetDesc(&desc));
  // Both references are given back before the result is looked at, so the early return and a fault
  // while formatting leave none behind.
  if (adapter) adapter->Release();
  dxgi_device->Release();
  if (!have) return;
  // Description is an array of 128 wide characters; the last is forced to zero so that %S is sure
  // to stop inside it.
  desc.Description[127] = 0;
  report->text.add("\tgpu: %S\n", desc.Description);
}

void add_system(report_state* report) {
  report_text* text = &report->text;
  text->add("\t-------------------\n\t---- system -------\n\t-------------------\n");
  RTL_OSVERSIONINFOW version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (get_os_version(&version) == 0)
    text->add("\twindows: %u.%u.%u\n", (unsigned)reported_windows_major(version.dwMajorVersion, version.dwBuildNumber),
              (unsigned)version.dwMinorVersion, (unsigned)version.dwBuildNumber);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_QUERY_VALUE,
                    &key) == ERROR_SUCCESS) {
    char* cpu = report->scratch->text;
    // One byte less than the buffer. Registry strings need not be stored with a terminator, and
    // the zeroed last byte then serves as one.
    DWORD type = 0, size = game_text_room - 1;
    memset(cpu, 0, game_text_room);
    if (RegQueryValueExA(key, "ProcessorNameString", nullptr, &type, (BYTE*)cpu, &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      text->add("\tcpu: %s\n", cpu);
    RegCloseKey(key);
  }
  PERFORMANCE_INFORMATION performance;
  memset(&performance, 0, sizeof performance);
  if (K32GetPerformanceInfo(&performance, sizeof performance)) {
    // The counts are in pages, so they are multiplied in 64 bits and shifted down to megabytes:
    // 4194304 pages of 4096 bytes give 16384MB.
    uint64_t page = performance.PageSize;
    uint64_t total = (uint64_t)performance.PhysicalTotal * page >> 20;
    uint64_t used = (uint64_t)(performance.PhysicalTotal - performance.PhysicalAvailable) * page >> 20;
    text->add("\tram: %lluMB / %lluMB used\n", (unsigned long long)used, (unsigned long long)total);
  }
  add_adapter_line(report);
  // detect_wine also sets min_timer_delay again, to the value it took at load
  if (const char* wine = detect_wine()) text->add("\twine: %s\n", wine);
}

void add_modules(report_state* report) {
  report_text* text = &report->text;
  report_scratch* scratch = report->scratch;
  text->add("\t-----------------------------------------------------------------------------------\n"
            "\t---- module range ----------- file ------------------------------------------------\n"
            "\t-----------------------------------------------------------------------------------\n");
  // Also stored for add_threads, which searches this same list instead of fetching a new one.
  scratch->module_count = list_modules(scratch->modules, module_room);
  uint64_t rip = scratch->context.Rip;
  for (uint32_t i = 0; i < scratch->module_count; i++) {
    module_range range = module_range_of(scratch->modules[i]);
    module_path(scratch->modules[i], scratch->path);
    // The printed range is one 4096-byte page shorter at each end: base 0x180000000 with size
    // 0x5000 shows 0x180001000 to 0x180004000. The test for the crash address below uses the full
    // range.
    text->add("\t0x%012llX 0x%012llX %s\n", (unsigned long long)(range.base + 4096),
              (unsigned long long)(range.base + range.size - 4096), scratch->path);
    if (rip >= range.base && rip <= range.base + range.size) report->rip_in_module = 1;
  }
}

void add_threads(report_state* report) {
  report_text* text = &report->text;
  report_scratch* scratch = report->scratch;
  text->add("\t-------------------------------------------------------------\n"
            "\t---- thread start --- RIP ---------- file short -------------\n"
            "\t-------------------------------------------------------------\n");
  typedef LONG(NTAPI * query_thread_function)(HANDLE, ULONG, void*, ULONG, ULONG*);
  // Looked up at run time. If it is missing, the loop below does not start and the section
  // consists of its heading.
  query_thread_function query_thread = ntdll_entry<query_thread_function>("NtQueryInformationThread");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  DWORD process_id = GetCurrentProcessId(), self = GetCurrentThreadId();
  THREADENTRY32 entry;
  memset(&entry, 0, sizeof entry);
  // Thread32First fails unless dwSize holds the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = query_thread ? Thread32First(snapshot, &entry) : FALSE; more;
       more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system, whatever process id it was asked for, so other
    // processes' threads are skipped here.
    if (entry.th32OwnerProcessID != process_id) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                   THREAD_QUERY_INFORMATION,
                               FALSE, entry.th32ThreadID);
    if (!thread) continue;
    // Stays 0 if the query fails; the line is still written, with whatever module_holding makes of
    // that address.
    uint64_t start = 0;
    query_thread(thread, 9, &start, sizeof start, nullptr);  // the thread's start address
    HMODULE holder = module_holding(scratch->modules, scratch->module_count, start, nullptr);
    module_path(holder, scratch->path);
    int have_rip = 0;
    uint64_t rip = 0;
    // The reporting thread must not suspend itself, as it would never reach ResumeThread. It is
    // listed with <callthread> in place of an address, and so are threads whose start lies in no
    // module or whose context cannot be had.
    if (holder && entry.th32ThreadID != self && SuspendThread(thread) != (DWORD)-1) {
      // nothing but the context read while the thread stands still
      memset(&scratch->thread_context, 0, sizeof scratch->thread_context);
      // The flags tell GetThreadContext which parts to fetch; after the memset alone it would be
      // asked for none.
      scratch->thread_context.ContextFlags = CONTEXT_ALL;
      if (GetThreadContext(thread, &scratch->thread_context)) {
        rip = scratch->thread_context.Rip;
        have_rip = 1;
      }
      // Resumed before any text is formatted: the stopped thread may hold a lock, such as the
      // heap's, that this thread would otherwise wait for without end.
      ResumeThread(thread);
    }
    const char* file = short_file_name(scratch->path);
    if (have_rip)
      text->add("\t%5u: 0x%012llX 0x%012llX ...%s\n", (unsigned)entry.th32ThreadID, (unsigned long long)start,
                (unsigned long long)rip, file);
    else
      text->add("\t%5u: 0x%012llX 0x<callthread> ...%s\n", (unsigned)entry.th32ThreadID, (unsigned long long)start,
                file);
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
}

// Shifts the wanted bit down to 0 or 1. Flags of 0x246 have bits 1, 2, 6 and 9 set, so the
// register section shows PF, ZF and IF as 1 and its other flags as 0.
unsigned flag_bit(DWORD flags, int bit) { return (flags >> bit) & 1; }

void add_registers(report_state* report) {
  report_text* text = &report->text;
  const CONTEXT* c = &report->scratch->context;
  typedef unsigned long long u64;
  text->add("\t-----------------------------------------------\n"
            "\t---- registers --------------------------------\n"
            "\t-----------------------------------------------\n");
  text->add("\tRAX: 0x%016llX R8:  0x%016llX\n", (u64)c->Rax, (u64)c->R8);
  text->add("\tRBX: 0x%016llX R9:  0x%016llX\n", (u64)c->Rbx, (u64)c->R9);
  text->add("\tRCX: 0x%016llX R10: 0x%016llX\n", (u64)c->Rcx, (u64)c->R10);
  text->add("\tRDX: 0x%016llX R11: 0x%016llX\n", (u64)c->Rdx, (u64)c->R11);
  text->add("\tRBP: 0x%016llX R12: 0x%016llX\n", (u64)c->Rbp, (u64)c->R12);
  text->add("\tRSP: 0x%016llX R13: 0x%016llX\n", (u64)c->Rsp, (u64)c->R13);
  text->add("\tRSI: 0x%016llX R14: 0x%016llX\n", (u64)c->Rsi, (u64)c->R14);
  text->add("\tRDI: 0x%016llX R15: 0x%016llX\n", (u64)c->Rdi, (u64)c->R15);
  text->add("\tRIP: 0x%016llX\n", (u64)c->Rip);
  DWORD flags = c->EFlags;
  text->add("\tRFLAGS: 0x%08lX\n", flags);
  text->add("\tZF: %u PF: %u AF: %u\n", flag_bit(flags, 6), flag_bit(flags, 2), flag_bit(flags, 4));
  text->add("\tOF: %u SF: %u DF: %u\n", flag_bit(flags, 11), flag_bit(flags, 7), flag_bit(flags, 10));
  text->add("\tCF: %u TF: %u IF: %u\n", flag_bit(flags, 0), flag_bit(flags, 8), flag_bit(flags, 9));
  text->add("\tCFLAGS: 0x%08lX\n", c->ContextFlags);
  text->add("\tGS: 0x%04X FS: 0x%04X\n", (unsigned)c->SegGs, (unsigned)c->SegFs);
  text->add("\tES: 0x%04X DS: 0x%04X\n", (unsigned)c->SegEs, (unsigned)c->SegDs);
  text->add("\tCS: 0x%04X SS: 0x%04X\n", (unsigned)c->SegCs, (unsigned)c->SegSs);
  text->add("\tMXCSR: 0x%08lX\n", c->MxCsr);
  text->add("\tDR0: 0x%016llX DR3: 0x%016llX\n", (u64)c->Dr0, (u64)c->Dr3);
  text->add("\tDR1: 0x%016llX DR6: 0x%016llX\n", (u64)c->Dr1, (u64)c->Dr6);
  text->add("\tDR2: 0x%016llX DR7: 0x%016llX\n", (u64)c->Dr2, (u64)c->Dr7);
  // These are the values saved on entry to write_crash_report; the live ones have been overwritten
  // by the report's own calls since.
  text->add("\terrno: %d GetLastError: %d\n", report->saved_errno, (int)report->saved_last_error);
}

// Rows of 16 bytes from start while the row lies below end, ">" after the
// address of the row that starts at mark. A fault ends the rows; those
// written stay.
void add_rows(report_text* text, uint64_t start, uint64_t end, uint64_t mark) {
  run_guarded([&] {
    // Each row is read completely into b before it is added, so a fault leaves no half-written
    // line. The mark shows only if it lies a multiple of 16 bytes from start, which both callers
    // see to.
    for (uint64_t row = start; row < end; row += 16) {
      uint8_t b[16];
      for (int i = 0; i < 16; i++) b[i] = ((const volatile uint8_t*)row)[i];
      text->add("\t0x%012llX%s %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X\n",
                (unsigned long long)row, row == mark ? ">" : ":", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
  });
}

const void* as_address(uint64_t value) { return (const void*)value; }

void add_code(report_state* report) {
  report_text* text = &report->text;
  uint64_t rip = report->scratch->context.Rip;
  text->add("\t---------------------------------------------------\n"
            "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------\n"
            "\t---------------------------------------------------\n");
  // The address must lie in a listed module and be readable; a jump into plain data memory is
  // reported as invalid.
  if (report->rip_in_module && probe_readable(as_address(rip), 4)) {
    // Normally 128 bytes in 8 rows, with the crash address on the fifth. If the memory before it
    // cannot be read, the dump starts at the address itself and has 4 rows.
    uint64_t start = probe_readable(as_address(rip - 64), 4) ? rip - 64 : rip;
    add_rows(text, start, rip + 64, rip);
  } else {
    text->add("\tinvalid RIP\n");
  }
}

void add_stack(report_state* report) {
  report_text* text = &report->text;
  uint64_t rsp = report->scratch->context.Rsp;
  text->add("\t---------------------------------------------------\n"
            "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------\n"
            "\t---------------------------------------------------\n");
  // Starts 96 bytes below RSP where that is readable, which gives 38 rows with RSP on the seventh;
  // otherwise 32 rows from RSP. The probe that follows checks whichever start was chosen.
  uint64_t start = probe_readable(as_address(rsp - 96), 4) ? rsp - 96 : rsp;
  if (probe_readable(as_address(start), 4))
    add_rows(text, start, rsp + 512, rsp);
  else
    text->add("\tinvalid RSP\n");
}

void add_trace(report_state* report) {
  report_text* text = &report->text;
  // Checked before the heading is added, so without a readable stack the section stays empty and
  // write_section writes nothing.
  if (!probe_readable(as_address(report->scratch->context.Rsp), 4)) return;
  text->add("\t--------------------------------------------------------\n"
            "\t---- trace ---- frame -------- RVA ------ file short ---\n"
            "\t--------------------------------------------------------\n");
  // The trace goes straight into the raw buffer, past the text object, whose length is then out of
  // date. It is therefore made anew over the same buffer.
  format_stack_trace(&report->scratch->context, text->buffer, text->capacity, report_trace_frames);
  *text = report_text::appending(text->buffer, text->capacity);
}

typedef void (*section_builder)(report_state* report);

// Builds one section under a guard and writes what was built.
void write_one(report_state* report, section_builder build) {
  // All sections share one buffer, so it is emptied first. A fault ends just this builder: what it
  // added is still written, and the next section follows as usual.
  report->text.cut(0);
  run_guarded([&] { build(report); });
  write_section(&report->text);
}

}  // namespace

int crash_ends_process() {
  // With no handler having run, the cause is unknown and the game's own handling keeps control.
  if (crash_kind == crash_unknown) return 0;
  if (get_main_state()->extended_mode) return 0;
  if (get_game_build() == g_settings.ueh_filter) return 0;
  return 1;
}

void write_crash_report(const CONTEXT* context) {
  // Both values are read before anything else, since the allocations and log calls below may
  // change them.
  int saved_errno = errno;
  DWORD saved_last_error = GetLastError();

  // the buffers first: nothing later allocates what the report cannot do without
  report_state report;
  memset(&report, 0, sizeof report);
  report.saved_errno = saved_errno;
  report.saved_last_error = saved_last_error;
  report_scratch* scratch = (report_scratch*)alloc_quietly(sizeof(report_scratch));
  char* section = (char*)alloc_quietly(section_bytes);
  uint64_t section_capacity = section_bytes;
  int reserve_used = 0;
  // The reserve is tried only after an allocation failed. The thread that gets the old 0 owns it
  // and replaces just the missing block. One that gets 1 keeps its null, writes no report body and
  // still reaches the end decision.
  if ((!scratch || !section) && InterlockedExchange(&reserve_taken, 1) == 0) {
    reserve_used = 1;
    if (!scratch) scratch = &reserve.scratch;
    if (!section) {
      section = reserve.section;
      section_capacity = reserve_section_bytes;
    }
  }

  if (crash_kind == crash_unknown) {
    run_quietly([&] {
      add_message(get_message_log(), 9,
                  "<c=#%s>error</c>: client crash report generator called, crash reason unknown. info in kestrix.log",
                  "FF6060");
    });
    run_quietly([&] { log_printf("error: client crash report generator called, crash reason unknown"); });
  }

  if (scratch && section) {
    memset(scratch, 0, sizeof *scratch);
    section[0] = 0;
    // With a null context the registers stay zero from the memset, and the sections are built all
    // the same.
    if (context) copy_guarded(context, sizeof(CONTEXT), &scratch->context);
    report.scratch = scratch;
    report.text = report_text::appending(section, section_capacity);

    write_one(&report, add_system);
    // Has to precede the threads and code sections, which use its module list and its
    // rip_in_module result.
    write_one(&report, add_modules);
    write_one(&report, add_threads);
    write_one(&report, add_registers);
    // faults of the dumps below are absorbed silently
    thread_scratch* quiet = get_thread_scratch();
    // Set only now, so faults in the four sections above are still reported. The dumps probe
    // memory that may well be unreadable, where a fault is expected.
    quiet->suppress = 1;
    write_one(&report, add_code);
    write_one(&report, add_stack);
    // Does the steps of write_one by hand, so that fault reports are on again before the section
    // is written.
    report.text.cut(0);
    run_guarded([&] { add_trace(&report); });
    quiet->suppress = 0;
    write_section(&report.text);
  }

  // Only heap blocks are freed. Either pointer may refer to the static reserve on its own, so each
  // is compared separately.
  if (scratch && scratch != &reserve.scratch) free_bytes(scratch);
  if (section && section != reserve.section) free_bytes(section);
  // Released last, after the final write from its buffers, because another failing thread may take
  // it at once.
  if (reserve_used) InterlockedExchange(&reserve_taken, 0);

  if (!crash_ends_process()) return;
  // Closes the text log, so it has to come after the last section. It also returns when no message
  // process could be started, and the process is then ended directly.
  finish_crash();
  TerminateProcess(GetCurrentProcess(), 1);
}
