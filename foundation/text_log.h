// The text log (kestrix.log) and the system error texts used in reports.
// Implemented with the message log. Formatting uses the C99 printf of the
// MinGW runtime (__mingw_vsnprintf), never the system msvcrt one.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>

int append_log_line(const char* text, uint32_t unstamped);
int log_printf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
int log_printf_unstamped(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
int log_printf_later(uint32_t delay_ms, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
uint32_t format_local_time(char* buffer, uint32_t size, const char* strftime_format, uint32_t with_ms);
const char* get_error_text(uint32_t code);
const char* get_module_error_text(uint32_t code, const char* module_name);
uint64_t write_file_checked(const void* data, uint64_t element_size, uint64_t count, FILE* stream);

// The text log's file handle (INVALID_HANDLE_VALUE drops lines).
HANDLE get_text_log_handle();
void set_text_log_handle(HANDLE file);

// Deferred writes. A delay of 0 queues an asynchronous procedure call to the
// event thread; any other delay is a one-shot timer of the default timer
// queue, never shorter than min_timer_delay (200 ms under Wine, else 0).
extern uint32_t min_timer_delay;
// Looks for ntdll's wine_get_version: returns its text and sets
// min_timer_delay to 200 under Wine; none and 0 elsewhere. Run once at load.
const char* detect_wine();
// The thread that receives the delay-0 deliveries (it must wait alertably);
// the handle needs THREAD_SET_CONTEXT access. None: delay 0 schedules nothing.
void set_event_thread(HANDLE thread);
HANDLE get_event_thread();

struct deferred_text;
typedef void (*deferred_delivery)(deferred_text* record);
struct deferred_text {
  HANDLE timer;  // none on the event-thread path
  char* text;    // counted
  uint32_t channel;
  uint32_t kind;
  deferred_delivery deliver;
  volatile LONG stage;  // hand-over between the scheduler and the timer callback
};
// Hands a counted text of length bytes to deliver after the delay, in a new
// record that the delivery frees with the text. Returns length + 1, or 0 when
// nothing could be scheduled (record and text freed).
int defer_text(uint32_t delay_ms, char* text, uint32_t length, deferred_delivery deliver, uint32_t channel,
               uint32_t kind);
// Deferred writes scheduled and not yet finished (for tests and shutdown).
uint32_t get_pending_deferred();
