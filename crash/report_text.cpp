/*
 * Builds text in a buffer the caller owns, with length as the place of the next append. Between
 * calls length stays below capacity and buffer[length] is zero. A capacity of 0 marks an unusable
 * buffer, and appends and cuts then do nothing.
 */
#include "crash/report_text.h"

#include <cstring>

#include "foundation/format.h"

report_text report_text::appending(char* buffer, uint64_t capacity) {
  report_text text = {buffer, capacity, 0};
  if (!buffer || !capacity) {
    text.capacity = 0;
    return text;
  }
  text.length = strnlen(buffer, capacity);
  if (text.length == capacity) {  // no terminator: start over
    text.length = 0;
    buffer[0] = 0;
  }
  return text;
}

static int add_formatted(report_text* text, const char* format, va_list args) {
  if (!text->capacity) return 0;
  uint64_t room = text->capacity - text->length;
  int n = format_text_v(text->buffer + text->length, room, format, args);
  if (n < 0) {
    text->buffer[text->length] = 0;
    return 0;
  }
  // A result equal to room is already too long, because the terminator needs a byte: with capacity
  // 10 and length 6, room is 4 and 3 characters fit.
  if ((uint64_t)n < room) {
    text->length += (uint64_t)n;
    return 1;
  }
  text->length = text->capacity - 1;  // cut where the buffer ends
  text->buffer[text->length] = 0;
  return 0;
}

int report_text::add(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int ok = add_formatted(this, format, args);
  va_end(args);
  return ok;
}

int report_text::add_piece(const char* format, ...) {
  char piece[384];
  va_list args;
  va_start(args, format);
  int n = format_text_v(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0 || !capacity) return 0;
  // Measures what piece really holds, so a cut piece is appended at its cut length.
  uint64_t piece_length = strlen(piece);
  if (length + piece_length >= capacity) return 0;
  memcpy(buffer + length, piece, piece_length + 1);
  length += piece_length;
  return 1;
}

void report_text::cut(uint64_t new_length) {
  if (!capacity || new_length >= length) return;
  length = new_length;
  buffer[length] = 0;
}
