// The text log (kestrix.log) and the system error texts used in reports.
// Implemented with the message log; the handle lives in main_state.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>

int append_log_line(const char* text, uint32_t unstamped);
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_printf_unstamped(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_printf_later(uint32_t delay_ms, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t format_local_time(char* buffer, uint32_t size, const char* strftime_format, uint32_t with_ms);
const char* get_error_text(uint32_t code);
const char* get_module_error_text(uint32_t code, const char* module_name);
uint64_t write_file_checked(const void* data, uint64_t element_size, uint64_t count, FILE* stream);

// The text log's file handle (INVALID_HANDLE_VALUE drops lines).
HANDLE get_text_log_handle();
void set_text_log_handle(HANDLE file);
