// Text and number formatting: magnitude-suffixed numbers, durations and sizes
// for narrow columns, small in-place text edits and UTF-8 measures.
// Every formatter writes from the start of the caller's buffer and returns
// the length. printf work goes through the MinGW runtime's C99 printf
// (__mingw_vsnprintf): correctly rounded from the exact binary value, ties to
// even, and a length result that tells the full size of a cut text.
#pragma once
#include <cstdarg>
#include <cstdint>

int format_bytes(float byte_count, char* buffer, uint64_t size, uint32_t dash);
int format_number(float value, char* buffer, uint64_t size, uint32_t dash, int32_t precision);
int format_duration(float seconds, char* buffer, uint64_t size, uint32_t dash, uint32_t unit_limit,
                    uint32_t whole_seconds);
int abbreviate_name(char* buffer, const char* name, uint32_t id, int32_t width);

void replace_char(char* text, char character, char replacement);
void remove_char(char* text, char character);
// Cleans a name for use as one file or folder name: removes < > : " / \ | ? *
// and control characters, drops trailing dots and spaces, turns a name that
// would be nothing (".", "..") into "_" and defuses device names (CON, NUL,
// COM1, ...) by replacing the last letter of the device part with "_".
void sanitize_file_name(char* text);
void sanitize_file_name_wide(wchar_t* text);
uint32_t lowercase_utf8(char* text);
uint32_t get_utf8_char_length(const char* text);
uint64_t get_utf8_prefix_length(const char* text, uint64_t count);
// Cuts text (length bytes) back to at most limit bytes without splitting a
// UTF-8 sequence; returns the new length.
uint32_t cut_utf8_text(char* text, uint32_t length, uint32_t limit);

// printf into the caller's buffer (C99 semantics: the result is the length the
// whole text needs, negative on a format error).
int format_text(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
int format_text_v(char* buffer, uint64_t size, const char* format, va_list args);
// printf into a new counted block of exactly the text's size; none when
// formatting fails. The length (without the terminator) goes to *length.
char* format_text_counted(uint32_t* length, const char* format, va_list args);
