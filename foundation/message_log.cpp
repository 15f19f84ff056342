/*
 * Formats messages, cuts them to the text limit and stores them in the rings of a log. add_message
 * stores at once, while add_message_later formats at once but gives the text to defer_text, with
 * deliver_message_later as the routine that stores it. Both ways meet in store_message, which
 * writes under the log's lock and leaves it before calling the error window opener.
 */
#include "foundation/message_log.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include <cstring>

uint32_t suppress_messages = 0;
void (*error_window_opener)() = nullptr;
static volatile LONG error_window_requests = 0;

uint32_t get_error_window_requests() { return (uint32_t)error_window_requests; }

static message_log the_message_log;
static INIT_ONCE the_message_log_once = INIT_ONCE_STATIC_INIT;

static void build_message_log(message_log* log) {
  memset(log, 0, sizeof *log);
  for (record_ring*& ring : log->rings) ring = new_record_ring(2048, sizeof(message_entry));
  init_lock(&log->lock);
  log->start_tick = get_tick_ms();
}

static BOOL CALLBACK build_the_message_log(INIT_ONCE*, void*, void**) {
  build_message_log(&the_message_log);
  // TRUE marks the set-up as done; FALSE would let a later call run it again.
  return TRUE;
}

// The global log is built once, by whichever comes first: the start-up's
// init_message_log or an early writer's get_message_log.
void init_message_log(message_log* log) {
  if (log == &the_message_log)
    InitOnceExecuteOnce(&the_message_log_once, build_the_message_log, nullptr, nullptr);
  else
    build_message_log(log);
}

message_log* get_message_log() {
  InitOnceExecuteOnce(&the_message_log_once, build_the_message_log, nullptr, nullptr);
  return &the_message_log;
}

static message_entry* store_message(message_log* log, uint32_t channel, const char* text) {
  message_entry* result = nullptr;
  enter_lock(&log->lock);
  char time_text[16];
  // Time and tick are taken once, so a message copied to several rings carries the same stamp in
  // each.
  format_local_time(time_text, sizeof time_text, "%H:%M:%S", 1);
  if (!suppress_messages) {
    uint32_t tick = get_tick_ms();
    for (uint32_t index = 0; index < 10; index++) {
      // Channel 3 passes only for ring 3; channel 10 passes for rings 0 to 8.
      if (index != channel && !(channel == 10 && index != 9)) continue;
      message_entry* entry = (message_entry*)take_ring_record(log->rings[index]);
      memset(entry, 0, sizeof *entry);
      format_text(entry->time_text, sizeof entry->time_text, "%s:", time_text);
      entry->tick = tick;
      entry->channel = index;
      entry->kind = 0xFFFF;
      // Fits because both callers cut the text to 383 bytes, and the field holds 512.
      strcpy(entry->text, text);
      release_ring_record(log->rings[index], entry);
      // For channel 10 no index matches, so the result stays null although entries were stored.
      if (index == channel) result = entry;
    }
  }
  // The message goes through "%s" so that percent signs in it aren't read as a format. This copy
  // is made even while messages are suppressed.
  if (log->copy_to_text_log && channel != 1) log_printf_later(2795, "%s", text);
  leave_lock(&log->lock);
  // Outside the log's lock: opening the window takes the window registry's
  // lock, and a window may report a message while it holds that lock.
  if (channel == 9) {
    InterlockedIncrement(&error_window_requests);
    if (error_window_opener) error_window_opener();
  }
  return result;
}

message_entry* add_message(message_log* log, uint32_t channel, const char* format, ...) {
  char text[message_text_limit + 1];
  va_list args;
  va_start(args, format);
  int n = format_text_v(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return nullptr;
  cut_utf8_text(text, (uint32_t)n, message_text_limit);
  return store_message(log, channel, text);
}

static void deliver_message_later(deferred_text* record) {
  message_entry* entry = store_message(get_message_log(), record->channel, record->text);
  // The entry is null when messages are suppressed or the channel is 10, and then there is no kind
  // to set.
  if (entry) entry->kind = record->kind;
}

int add_message_later(uint32_t delay_ms, uint32_t channel, uint32_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t len = 0;
  // Formatting now rather than at delivery means the arguments need to live only until this call
  // returns.
  char* text = format_text_counted(&len, format, args);
  va_end(args);
  if (!text) return 0;
  cut_utf8_text(text, len, message_text_limit);
  return defer_text(delay_ms, text, len, deliver_message_later, channel, kind);
}
