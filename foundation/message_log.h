// The in-game message log: 11 channels of recent entries in record rings.
// Channel 10 means channels 0 to 8; channel 9 (errors) also opens the error window.
#pragma once
#include <windows.h>
#include <cstdint>
#include "foundation/record_ring.h"

struct message_entry {
  char time_text[16];
  uint64_t tick;
  uint32_t channel;
  uint32_t kind;
  char text[512];
};

struct message_log {
  record_ring* rings[11];
  CRITICAL_SECTION lock;
  uint64_t start_tick;
  uint32_t copy_to_text_log;
};

void init_message_log(message_log* log);
message_entry* add_message(message_log* log, uint32_t channel, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
int add_message_later(uint32_t delay_ms, uint32_t channel, uint32_t kind, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
message_log* get_message_log();

// The log window's "suppress logging" option: while set, add_message stores nothing.
extern uint32_t suppress_messages;
// Opens the errors window; set by the user interface once it exists. Every
// message of channel 9 calls it (outside the message log's lock).
extern void (*error_window_opener)();
// Messages of channel 9 so far (each one asked for the errors window).
uint32_t get_error_window_requests();
// The longest text an entry keeps, in bytes (never splitting a UTF-8 sequence).
constexpr uint32_t message_text_limit = 383;
