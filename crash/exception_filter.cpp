// The filter of every guard: reports the fault (a short stack trace in the
// text log, a line on the engine channel of the message log), stops the text
// reports after 250, stays quiet on a thread that asked for silence, and
// always has the guard handle the fault, so that the guarded operation
// returns its failure value and the game goes on.
#include "crash/exception_filter.h"

#include <dbghelp.h>
#include <cerrno>
#include <cstring>

#include "crash/report_text.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"
#include "foundation/thread_scratch.h"
#include "host/main_state.h"
#include "host/once_start.h"

// The symbol handler's records, with the sizes it is told they have.
static_assert(sizeof(IMAGEHLP_SYMBOL64) == 32, "symbol record as the symbol handler expects it");
static_assert(sizeof(IMAGEHLP_MODULE64) == 1680, "module record as the symbol handler expects it");

static volatile LONG64 guard_fault_count;

extern "C" uint64_t get_guard_fault_count() { return (uint64_t)guard_fault_count; }

// Stack traces ----------------------------------------------------------------

namespace {

constexpr uint32_t symbol_name_length = 256;
// undecorated names, deferred symbol loads, zero addresses allowed
constexpr DWORD symbol_options = 0x1000006;
// a stack whose unwinding never ends (a corrupt frame chain) is counted this far
constexpr uint32_t frame_count_limit = 0x10000;

struct trace_scratch {
  IMAGEHLP_SYMBOL64* symbol;
  IMAGEHLP_MODULE64* module;
  char* name;
};

int walk_one_frame(STACKFRAME64* frame, CONTEXT* context) {
  return StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), GetCurrentThread(), frame, context,
                     nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr)
             ? 1
             : 0;
}

// One frame's line: program counter, frame, the offset in its module, the
// module's name and, where the module's symbols are real, the symbol.
int append_frame_line(report_text* text, const STACKFRAME64* frame, trace_scratch* scratch) {
  HANDLE process = GetCurrentProcess();
  uint64_t pc = frame->AddrPC.Offset;
  scratch->name[0] = 0;
  memset(scratch->symbol, 0, sizeof(IMAGEHLP_SYMBOL64) + symbol_name_length);
  scratch->symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
  scratch->symbol->MaxNameLength = symbol_name_length;
  DWORD64 displacement = 0;
  if (SymGetSymFromAddr64(process, pc, &displacement, scratch->symbol)) {
    scratch->symbol->Name[symbol_name_length - 1] = 0;
    // a name the undecorator does not know is kept as it is
    if (!UnDecorateSymbolName(scratch->symbol->Name, scratch->name, symbol_name_length, UNDNAME_COMPLETE)) {
      strncpy(scratch->name, scratch->symbol->Name, symbol_name_length - 1);
      scratch->name[symbol_name_length - 1] = 0;
    }
  }
  uint64_t base = SymGetModuleBase64(process, pc);
  memset(scratch->module, 0, sizeof(IMAGEHLP_MODULE64));
  scratch->module->SizeOfStruct = sizeof(IMAGEHLP_MODULE64);
  if (!SymGetModuleInfo64(process, pc, scratch->module)) {
    memset(scratch->module, 0, sizeof(IMAGEHLP_MODULE64));
    scratch->module->SymType = SymNone;
  }
  IMAGEHLP_MODULE64* module = scratch->module;
  module->ModuleName[sizeof module->ModuleName - 1] = 0;
  module->LoadedImageName[sizeof module->LoadedImageName - 1] = 0;
  size_t start = text->length;
  int ok = text->add_piece("\t0x%012llX: 0x%012llX :0+%07llX", (unsigned long long)pc,
                           (unsigned long long)frame->AddrFrame.Offset, (unsigned long long)(pc - base));
  if (ok && module->ModuleName[0]) ok = text->add_piece(" %s", module->ModuleName);
  int real_symbols = module->SymType != SymNone && module->SymType != SymExport;
  if (ok && scratch->name[0] && (real_symbols || strstr(module->LoadedImageName, "WINDOWS"))) {
    ok = text->add_piece("@%s", scratch->name);
    if (ok && module->SymType == SymExport) ok = text->add_piece(" (via export)");
  }
  if (ok) ok = text->add_piece("\n");
  if (!ok) text->cut(start);  // no half lines
  return ok;
}

}  // namespace

uint32_t format_stack_trace(const CONTEXT* context, char* out, uint64_t capacity, int32_t max_frames) {
  if (!context || !out || !capacity) return 0;
  report_text text = report_text::appending(out, capacity);
  // everything that may raise comes before the lock
  CONTEXT* copy = (CONTEXT*)alloc_bytes(sizeof(CONTEXT));
  trace_scratch scratch;
  scratch.symbol = (IMAGEHLP_SYMBOL64*)alloc_bytes(sizeof(IMAGEHLP_SYMBOL64) + symbol_name_length);
  scratch.module = (IMAGEHLP_MODULE64*)alloc_bytes(sizeof(IMAGEHLP_MODULE64));
  scratch.name = (char*)alloc_bytes(symbol_name_length);
  memcpy(copy, context, sizeof(CONTEXT));

  STACKFRAME64 frame;
  memset(&frame, 0, sizeof frame);
  frame.AddrPC.Offset = copy->Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrStack.Offset = copy->Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = copy->Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;

  // the symbol handler is one per process and not thread-safe; a fresh one
  // per trace sees the modules loaded now
  // (a fault inside the symbol handler ends the trace; the lock is left all the same)
  enter_lock(&start_lock);
  HANDLE process = GetCurrentProcess();
  volatile uint32_t written = 0;
  run_guarded([&] {
    SymCleanup(process);
    SymSetOptions(symbol_options);
    SymInitialize(process, nullptr, TRUE);
    int room = 1;
    int32_t limit = max_frames < 0 ? 0 : max_frames;
    while ((int32_t)written < limit && room) {
      if (!walk_one_frame(&frame, copy)) break;
      room = append_frame_line(&text, &frame, &scratch);
      if (room) written = written + 1;
    }
    if ((int32_t)written == limit && room) {
      uint32_t skipped = 0;
      while (skipped < frame_count_limit && walk_one_frame(&frame, copy)) skipped++;
      text.add("\t... additional %u frames skipped\n", skipped);
    }
  });
  run_guarded([&] { SymCleanup(process); });
  leave_lock(&start_lock);

  free_bytes(scratch.name);
  free_bytes(scratch.module);
  free_bytes(scratch.symbol);
  free_bytes(copy);
  return written;
}

// The filter ------------------------------------------------------------------

namespace {

void report_exception(DWORD code, EXCEPTION_POINTERS* pointers, uint64_t address) {
  main_state* state = get_main_state();
  if (state->report_count >= exception_report_limit) return;
  uint32_t count = ++state->report_count;
  // Without an open text log the report would be dropped: it is counted but
  // not built (a trace costs a fresh set-up of the symbol handler).
  HANDLE log = get_text_log_handle();
  if (log == INVALID_HANDLE_VALUE || !log) return;
  char* buffer = (char*)alloc_bytes(exception_report_bytes);
  report_text text = report_text::appending(buffer, exception_report_bytes);
  text.add("warning: ignoring hardware exception %lX at 0x%012llX thread %u\n", code, (unsigned long long)address,
           (unsigned)GetCurrentThreadId());
  text.add("\t---- trace ---- frame -------- RVA ------ file short ---\n");
  if (pointers && pointers->ContextRecord)
    format_stack_trace(pointers->ContextRecord, buffer, exception_report_bytes, exception_report_frames);
  append_log_line(buffer, 0);  // verbatim, one time stamp
  free_bytes(buffer);
  if (count == exception_report_limit) log_printf("warning: suppressing warnings and errors");
}

}  // namespace

extern "C" LONG filter_hardware_exception(DWORD code, EXCEPTION_POINTERS* pointers) {
  InterlockedIncrement64(&guard_fault_count);
  thread_scratch* scratch = get_thread_scratch();
  if (scratch->suppress) return EXCEPTION_EXECUTE_HANDLER;
  uint64_t address = 0;
  if (pointers && pointers->ExceptionRecord) address = (uint64_t)pointers->ExceptionRecord->ExceptionAddress;
  // While this thread reports, a fault of the report itself (or a failed
  // allocation) is absorbed by the guard below instead of being reported in
  // turn; the flag is the thread's own again afterwards.
  scratch->suppress = 1;
  run_guarded([&] { report_exception(code, pointers, address); });
  run_guarded([&] {
    add_message(get_message_log(), 3, "warning: ignoring hardware exception <c=#%s>%lX</c> at <c=#%s>0x%012llX</c>",
                "FF6060", code, "FF6060", (unsigned long long)address);
  });
  scratch->suppress = 0;
  return EXCEPTION_EXECUTE_HANDLER;
}

// Invalid runtime parameters ----------------------------------------------------

extern "C" void __cdecl handle_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                                 uintptr_t) {
  int error_number = errno;
  DWORD last_error = GetLastError();
  // the code the text belongs to (fetching the text resets the thread's last error)
  const char* system_text = get_error_text(last_error);
  log_printf("error: intercepted invalid crt parameter, errno %d (%s), GetLastError %d (%s), raising as hardware "
             "exception c0000005",
             error_number, strerror(error_number), (int)last_error, system_text);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

int install_invalid_parameter_handler() {
  typedef void(__cdecl * parameter_handler)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t);
  typedef parameter_handler(__cdecl * set_handler_function)(parameter_handler);
  HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  set_handler_function set_handler =
      runtime ? (set_handler_function)(void*)GetProcAddress(runtime, "_set_invalid_parameter_handler") : nullptr;
  if (!set_handler) return 0;
  set_handler(handle_invalid_parameter);
  return 1;
}
