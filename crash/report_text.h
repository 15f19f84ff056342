// A text built in a fixed buffer for the crash reports: appends never write
// past the buffer; what does not fit is cut off and the text stays
// terminated.
#pragma once
#include <cstdarg>
#include <cstdint>

struct report_text {
  char* buffer;
  uint64_t capacity;  // bytes, the terminator included
  uint64_t length;

  // Appends to the text already in buffer (an empty one when it holds none).
  static report_text appending(char* buffer, uint64_t capacity);

  // Appends the formatted text, cut where the buffer ends; 1 when all of it fit.
  int add(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Appends one piece of at most 383 characters (longer ones are cut there)
  // when the whole piece fits; else appends nothing and returns 0.
  int add_piece(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Cuts the text back to length bytes.
  void cut(uint64_t new_length);
};
