/*
 * Builds time-stamped log lines and writes them to the handle in main_state, now or after a delay,
 * and turns error codes into text. The printf-style functions format first, then pass the text to
 * append_log_line, directly or inside a deferred_text record. Such a record travels by APC to the
 * event thread when the delay is 0, otherwise by a one-shot timer, and is freed with its text once
 * delivered or when scheduling fails. Error texts live in the calling thread's scratch, and each
 * new lookup releases the one before.
 */
#include "foundation/text_log.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/thread_scratch.h"
#include "host/main_state.h"
#include <cerrno>
#include <cstring>
#include <ctime>

// The handle lives in main_state (0 before the start-up, -1 when none).
HANDLE get_text_log_handle() { return g_main_state.text_log_handle; }
void set_text_log_handle(HANDLE file) { g_main_state.text_log_handle = file; }

namespace {

struct local_now {
  struct tm local;
  uint32_t milliseconds;
};

// The system clock read once, turned into the runtime's local time.
local_now read_local_now() {
  SYSTEMTIME system;
  GetSystemTime(&system);
  FILETIME file;
  SystemTimeToFileTime(&system, &file);
  uint64_t ticks = ((uint64_t)file.dwHighDateTime << 32) | file.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks from 1601 and __time64_t seconds from 1970: the
  // subtraction moves the origin, the division turns ticks into seconds.
  __time64_t seconds = (__time64_t)((ticks - 116444736000000000ull) / 10000000ull);
  local_now now{};
  _localtime64_s(&now.local, &seconds);
  now.milliseconds = system.wMilliseconds;
  return now;
}

}  // namespace

uint32_t format_local_time(char* buffer, uint32_t size, const char* strftime_format, uint32_t with_ms) {
  if (!size) return 0;
  local_now now = read_local_now();
  size_t len = strftime(buffer, size, strftime_format, &now.local);
  // strftime returns 0 when the result does not fit and leaves the contents undefined.
  if (len == 0) buffer[0] = 0;
  if (with_ms && len < size) {
    int n = format_text(buffer + len, size - len, ".%03u", now.milliseconds);
    // Keeps len at the number of characters really in the buffer: with size 22 and len 19, an n of
    // 4 adds only 2, leaving room for the terminator.
    if (n > 0) len += (size_t)n < size - len ? (size_t)n : size - len - 1;
  }
  return (uint32_t)len;
}

int append_log_line(const char* text, uint32_t unstamped) {
  if (!text) return 0;
  char stamp[384];
  uint32_t stamp_len = 0;
  stamp[0] = 0;
  if (!unstamped) stamp_len = format_local_time(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", 1);
  size_t text_len = strlen(text);
  // Stamp, text and newline are joined first so that they go out in one WriteFile call and not as
  // pieces that another thread's line could separate. For the text "ready" that is 23 + 2 + 5 + 1
  // = 31 bytes.
  char* line = (char*)alloc_bytes(text_len + stamp_len + 6);
  size_t len = 0;
  if (stamp_len) {
    memcpy(line, stamp, stamp_len);
    memcpy(line + stamp_len, ": ", 2);
    len = stamp_len + 2;
  }
  memcpy(line + len, text, text_len);
  len += text_len;
  if (text_len == 0 || text[text_len - 1] != '\n') line[len++] = '\n';
  HANDLE file = g_main_state.text_log_handle;
  if (file != INVALID_HANDLE_VALUE && file) {
    DWORD written = 0;
    WriteFile(file, line, (DWORD)len, &written, nullptr);  // a failed write is ignored
  }
  free_bytes(line);
  return 1;
}

// Returns the formatted length plus 1, so an empty text still counts as success; 0 means
// formatting failed.
static int log_formatted(uint32_t unstamped, const char* format, va_list args) {
  uint32_t len = 0;
  char* text = format_text_counted(&len, format, args);
  if (!text) return 0;
  append_log_line(text, unstamped);
  free_bytes(text);
  return (int)len + 1;
}

int log_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = log_formatted(0, format, args);
  va_end(args);
  return n;
}

int log_printf_unstamped(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = log_formatted(1, format, args);
  va_end(args);
  return n;
}

// Deferred writes ---------------------------------------------------------

uint32_t min_timer_delay = 0;
static HANDLE volatile event_thread = nullptr;
static volatile LONG pending_deferred = 0;

// Wine's ntdll exports wine_get_version and that of Windows does not, so on Windows the result is
// null and timers get no minimum delay.
const char* detect_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  typedef const char*(__cdecl * wine_version_fn)();
  wine_version_fn get_version =
      ntdll ? (wine_version_fn)(void*)GetProcAddress(ntdll, "wine_get_version") : nullptr;
  const char* version = get_version ? get_version() : nullptr;
  min_timer_delay = get_version ? 200 : 0;
  return version;
}

namespace {
struct wine_check {
  wine_check() { detect_wine(); }
} wine_check_at_load;
}  // namespace

void set_event_thread(HANDLE thread) { event_thread = thread; }
HANDLE get_event_thread() { return event_thread; }
uint32_t get_pending_deferred() { return (uint32_t)pending_deferred; }

namespace {

void free_deferred(deferred_text* record) {
  // Not waiting matters: this can run inside the timer's own callback, which would then wait for
  // itself.
  if (record->timer) DeleteTimerQueueTimer(nullptr, record->timer, nullptr);  // no wait
  free_bytes(record->text);
  free_bytes(record);
  InterlockedDecrement(&pending_deferred);
}

void CALLBACK deliver_by_apc(ULONG_PTR parameter) {
  deferred_text* record = (deferred_text*)parameter;
  record->deliver(record);
  free_deferred(record);
}

// The timer may fire before CreateTimerQueueTimer has handed its handle back:
// whichever side comes second (stage exchange) deletes the timer and frees.
void CALLBACK deliver_by_timer(void* parameter, BOOLEAN) {
  deferred_text* record = (deferred_text*)parameter;
  record->deliver(record);
  // A 1 means schedule_deferred has stored the timer and is done with the record, so it is freed
  // here; on 0 the scheduler is still at work and frees it when its own exchange returns 2.
  if (InterlockedExchange(&record->stage, 2) == 1) free_deferred(record);
}

}  // namespace

// On failure the record and its text are freed here, so a caller that gets 0 must not touch them.
static int schedule_deferred(deferred_text* record, uint32_t delay_ms) {
  // Counted before scheduling, since the delivery may run and count down before this function
  // returns.
  InterlockedIncrement(&pending_deferred);
  record->timer = nullptr;
  record->stage = 0;
  if (delay_ms == 0) {
    if (event_thread && event_thread != INVALID_HANDLE_VALUE && QueueUserAPC(deliver_by_apc, event_thread, (ULONG_PTR)record)) return 1;
    free_deferred(record);
    return 0;
  }
  // A delay of 50 ms becomes 200 under Wine; a delay of 0 has already gone by APC.
  if (delay_ms < min_timer_delay) delay_ms = min_timer_delay;
  HANDLE timer = nullptr;
  if (!CreateTimerQueueTimer(&timer, nullptr, deliver_by_timer, record, delay_ms, 0,
                             WT_EXECUTEDEFAULT | WT_EXECUTEONLYONCE)) {
    free_deferred(record);
    return 0;
  }
  // Must precede the exchange: after it the callback may free the record.
  record->timer = timer;
  if (InterlockedExchange(&record->stage, 1) == 2) free_deferred(record);
  return 1;
}

// Takes ownership of text, which must come from the allocator that free_bytes serves.
int defer_text(uint32_t delay_ms, char* text, uint32_t length, deferred_delivery deliver, uint32_t channel,
               uint32_t kind) {
  deferred_text* record = (deferred_text*)alloc_bytes(sizeof(deferred_text));
  record->text = text;
  record->channel = channel;
  record->kind = kind;
  record->deliver = deliver;
  if (!schedule_deferred(record, delay_ms)) return 0;
  return (int)length + 1;
}

// The stamp shows the time of delivery, although the text was formatted when log_printf_later was
// called.
static void deliver_log_later(deferred_text* record) { append_log_line(record->text, 0); }

int log_printf_later(uint32_t delay_ms, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t len = 0;
  char* text = format_text_counted(&len, format, args);
  va_end(args);
  if (!text) return 0;
  return defer_text(delay_ms, text, len, deliver_log_later, 0, 0);
}

// Error texts ---------------------------------------------------------------

namespace {

// Removes line breaks and every full stop in place, so "Access is denied." loses its final dot.
// text_is_local records that FormatMessageA allocated the buffer, which calls for LocalFree
// instead of free_bytes.
const char* keep_system_text(thread_scratch* scratch, char* text) {
  char* w = text;
  for (const char* r = text; *r; r++)
    if (*r != '\r' && *r != '\n' && *r != '.') *w++ = *r;
  *w = 0;
  scratch->text = text;
  scratch->text_is_local = 1;
  return text;
}

char* new_scratch_text(thread_scratch* scratch) {
  scratch->text = (char*)alloc_bytes(384);
  scratch->text_is_local = 0;
  return scratch->text;
}

}  // namespace

const char* get_error_text(uint32_t code) {
  thread_scratch* scratch = get_thread_scratch();
  release_scratch_text(scratch);
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0,
                           nullptr);
  if (n && text) return keep_system_text(scratch, text);
  // Read before LocalFree, which could change the last error.
  DWORD failure = GetLastError();
  if (text) LocalFree(text);
  char* slot = new_scratch_text(scratch);
  format_text(slot, 384, "formatmessage failed: %u", (unsigned)failure);
  return slot;
}

const char* get_module_error_text(uint32_t code, const char* module_name) {
  thread_scratch* scratch = get_thread_scratch();
  release_scratch_text(scratch);
  char* text = nullptr;
  // only a module that is already loaded; none would mean the executable
  HMODULE module = module_name ? GetModuleHandleA(module_name) : nullptr;
  DWORD n = 0;
  if (module)
    n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
  if (n && text) return keep_system_text(scratch, text);
  // For a named module that is not loaded this is the error left by GetModuleHandleA.
  DWORD failure = GetLastError();
  if (text) LocalFree(text);
  char* slot = new_scratch_text(scratch);
  format_text(slot, 384, "formatmessage (from %s) failed: %u", module_name ? module_name : "(none)",
              (unsigned)failure);
  return slot;
}

// A short write is logged and returns 0, not the number of elements that did get out. A count of 0
// returns 0 too, without a log line.
uint64_t write_file_checked(const void* data, uint64_t element_size, uint64_t count, FILE* stream) {
  uint64_t written = fwrite(data, (size_t)element_size, (size_t)count, stream);
  if (written < count) {
    int error = errno;
    log_printf("error: fwrite failed, error %d (%s)", error, strerror(error));
    return 0;
  }
  return written;
}
