/*
 * Turns numbers, byte counts, durations and names into short display text, and edits text in place
 * for length, case and file-name use. Formatted output ends in __mingw_vsnprintf, either directly
 * or, for text assembled in pieces, through append and its running length. The forward UTF-8 walks
 * step by get_utf8_char_length, which returns at least 1, so they also end on malformed text. Both
 * public sanitizers run one template, for narrow and wide characters. Nothing is kept between
 * calls; the results live in the caller's buffer, except for the new block format_text_counted
 * returns.
 */
#include "foundation/format.h"
#include "foundation/memory.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

int format_text_v(char* buffer, uint64_t size, const char* format, va_list args) {
  if (!format) return -1;
  return __mingw_vsnprintf(buffer, (size_t)size, format, args);
}

int format_text(char* buffer, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(buffer, size, format, args);
  va_end(args);
  return n;
}

// Formats twice: the first pass only measures, the second fills a block of n + 1 bytes. On failure
// the result is null and *length stays unwritten.
char* format_text_counted(uint32_t* length, const char* format, va_list args) {
  if (!format) return nullptr;
  // A va_list is used up by one printf call, so the measuring pass runs on a copy and args stays
  // fresh for the second.
  va_list measure;
  va_copy(measure, args);
  int n = __mingw_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return nullptr;
  char* text = (char*)alloc_bytes((uint64_t)n + 1);
  __mingw_vsnprintf(text, (size_t)n + 1, format, args);
  if (length) *length = (uint32_t)n;
  return text;
}

namespace {

// Appends to a text being built in a fixed buffer; len is what the buffer holds.
struct text_builder {
  char* buffer;
  uint64_t size;
  // Stays at most size - 1, so the terminator always has room.
  uint64_t len;
};

void append(text_builder* b, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
void append(text_builder* b, const char* format, ...) {
  if (b->size == 0 || b->len + 1 >= b->size) return;
  va_list args;
  va_start(args, format);
  int n = __mingw_vsnprintf(b->buffer + b->len, (size_t)(b->size - b->len), format, args);
  va_end(args);
  if (n < 0) return;
  // n is the length the whole piece needed, which may exceed what fitted; adding it unclamped
  // would push len past the buffer and make size - len wrap in the next append.
  uint64_t room = b->size - b->len - 1;
  b->len += (uint64_t)n < room ? (uint64_t)n : room;
}

int put_text(char* buffer, uint64_t size, const char* text) {
  text_builder b{buffer, size, 0};
  // With size 1 append returns without writing, so the terminator has to be set here.
  if (size) buffer[0] = 0;
  append(&b, "%s", text);
  return (int)b.len;
}

}  // namespace

int format_bytes(float byte_count, char* buffer, uint64_t size, uint32_t dash) {
  // beyond the range of a 64-bit count nothing sensible is left to show
  long long n = byte_count < 9.2e18f ? (long long)byte_count : 0;
  if (n <= 0) return put_text(buffer, size, dash ? "-" : "0B");
  text_builder b{buffer, size, 0};
  if (n >= 1048576)
    append(&b, "%lldMB", n / 1048576);
  else if (n >= 1024)
    append(&b, "%lldkB", n / 1024);
  else
    append(&b, "%lldB", n);
  return (int)b.len;
}

// The arithmetic stays in f32 like the values it shows; only printf sees doubles.
int format_number(float value, char* buffer, uint64_t size, uint32_t dash, int32_t precision) {
  // The result for other values comes from format_text and is the length needed, which can exceed
  // what a small buffer holds; put_text returns the length held.
  if (value == 0.0f) return put_text(buffer, size, dash ? "-" : "0");
  float a = fabsf(value);
  float s = value < 0.0f ? -1.0f : 1.0f;
  int automatic = precision < 0;
  int p = automatic ? 0 : precision;
  if (automatic) {
    // A negative precision sets how close to 1 a value must be to show as 1: -1 gives low = 0.9,
    // so 0.95 becomes "1"; -2 gives 0.95.
    float low = 1.0f - 1.0f / ((float)(-(int64_t)precision) * 10.0f);
    if (a > low && a < 1.0f) a = 1.0f;
  }
  auto at_least = [p](int k) { return p > k ? p : k; };
  if (a < 1.0f) {
    if (!automatic) return put_text(buffer, size, "0");
    // one significant digit, truncated
    int d = 0;
    // Starting just under 1 keeps exact powers of ten on their own digit. For 0.05, h falls to
    // 0.009999 with d = 2, a / h truncates to 5, and "%.2f" rounds 0.049995 to "0.05".
    float h = 0.9999f;
    while (h >= a) {
      h /= 10.0f;
      d++;
    }
    a = truncf(a / h) * h;
    return format_text(buffer, size, "%.*f", d, (double)(s * a));
  }
  if (a < 10000.0f) return format_text(buffer, size, "%.*f", p, (double)(s * a));
  // The suffix is chosen before rounding, and precision can only raise the minimum number of
  // decimals: 12345 gives "12.3k" and 1234567 gives "1.235M" at precision 0.
  if (a < 1000000.0f) return format_text(buffer, size, "%.*fk", at_least(1), (double)(s * a / 1000.0f));
  if (a < 10000000.0f) return format_text(buffer, size, "%.*fM", at_least(3), (double)(s * a / 1000000.0f));
  if (a < 100000000.0f) return format_text(buffer, size, "%.*fM", at_least(2), (double)(s * a / 1000000.0f));
  if (a < 1000000000.0f) return format_text(buffer, size, "%.*fM", at_least(1), (double)(s * a / 1000000.0f));
  return format_text(buffer, size, "%.*fB", at_least(2), (double)(s * a / 1000000000.0f));
}

// Writes the largest unit first and drops what lies below the limit without rounding. 93784
// seconds is "1d02h03m04s" with whole_seconds and no limit, and "1d02h" with unit_limit 2.
int format_duration(float seconds, char* buffer, uint64_t size, uint32_t dash, uint32_t unit_limit,
                    uint32_t whole_seconds) {
  long long whole = (seconds < 9.2e18f && seconds > -9.2e18f) ? (long long)seconds : 0;
  int hundredths = (int)((seconds - (float)whole) * 100.0f);
  if (whole == 0 && hundredths == 0 && unit_limit != 0) return put_text(buffer, size, dash ? "-" : "0s");
  if (size) buffer[0] = 0;
  text_builder b{buffer, size, 0};
  uint32_t left = unit_limit;
  int width = 0;
  // each unit written counts against the limit; at the limit the text ends
  auto used_up = [&]() { return unit_limit != 0 && --left == 0; };
  if (whole >= 86400) {
    append(&b, "%lldd", whole / 86400);
    whole %= 86400;
    width = 2;
    if (used_up()) return (int)b.len;
  }
  // A nonzero width means a larger unit was written, so this one must appear even when zero,
  // padded to two digits: 86400 seconds starts "1d00h".
  if (whole >= 3600 || width) {
    append(&b, "%0*lldh", width, whole / 3600);
    whole %= 3600;
    width = 2;
    if (used_up()) return (int)b.len;
  }
  if (whole >= 60 || width) {
    append(&b, "%0*lldm", width, whole / 60);
    whole %= 60;
    width = 2;
    if (used_up()) return (int)b.len;
  }
  append(&b, "%0*lld", width, whole);
  if (whole_seconds)
    append(&b, "s");
  else
    append(&b, ".%0*ds", 2, hundredths);
  return (int)b.len;
}

// Checks only the lead and continuation bit patterns. A stray or incomplete sequence counts as 1
// byte, and so does the terminator, so callers must test for the end themselves.
uint32_t get_utf8_char_length(const char* text) {
  auto follows = [](char c) { return ((uint8_t)c & 0xC0) == 0x80; };
  uint8_t lead = (uint8_t)text[0];
  if (lead < 0x80) return 1;
  // the checks stop at the first byte that is not a continuation, so a
  // terminator is never passed
  if ((lead & 0xE0) == 0xC0 && follows(text[1])) return 2;
  if ((lead & 0xF0) == 0xE0 && follows(text[1]) && follows(text[2])) return 3;
  if ((lead & 0xF8) == 0xF0 && follows(text[1]) && follows(text[2]) && follows(text[3])) return 4;
  return 1;
}

uint64_t get_utf8_prefix_length(const char* text, uint64_t count) {
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count && text[pos]; i++) pos += get_utf8_char_length(text + pos);
  return pos;
}

uint32_t lowercase_utf8(char* text) {
  uint32_t pos = 0;
  while (text[pos]) {
    uint32_t len = get_utf8_char_length(text + pos);
    // Bytes from 0x80 up are left alone, since changing one would break its sequence; the byte
    // length therefore never changes.
    if (len == 1 && (uint8_t)text[pos] < 0x80) text[pos] = (char)tolower((uint8_t)text[pos]);
    pos += len;
  }
  return pos;
}

uint32_t cut_utf8_text(char* text, uint32_t length, uint32_t limit) {
  if (length <= limit) return length;
  // Handled apart because lead_at would start at -1.
  if (limit == 0) {
    text[0] = 0;
    return 0;
  }
  // the last sequence that starts before the limit: does it end after it?
  // (only the bytes before the limit are looked at; a cut printf result has
  // already lost the rest)
  int32_t lead_at = (int32_t)limit - 1;
  int32_t back = 0;
  while (lead_at > 0 && back < 3 && ((uint8_t)text[lead_at] & 0xC0) == 0x80) {
    lead_at--;
    back++;
  }
  uint8_t lead = (uint8_t)text[lead_at];
  uint32_t need = (lead & 0xF8) == 0xF0 ? 4 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xE0) == 0xC0 ? 2 : 1;
  // With bytes 61 C3 A9 and limit 2, lead_at is 1 and need is 2; 1 + 2 passes the limit, so the
  // cut falls at 1 and leaves "a".
  uint32_t cut = (need > 1 && (uint32_t)lead_at + need > limit) ? (uint32_t)lead_at : limit;
  text[cut] = 0;
  return cut;
}

// One word is cut to its leading characters; several words give their initials, so "Fire Storm"
// becomes "FS". The buffer size is not passed in: width counts columns, not bytes, and at width 3
// two 4-byte characters already take 8 bytes plus the terminator.
int abbreviate_name(char* buffer, const char* name, uint32_t id, int32_t width) {
  if (!name) {
    buffer[0] = 0;
    if (width <= 0) return 0;
    int n = format_text(buffer, (uint64_t)width + 1, "%u", id);
    // format_text reports the full length of the number, while the buffer holds at most width
    // digits of it.
    return n < width ? n : width;
  }
  uint32_t words = 1;
  for (const char* p = name; *p; p++)
    if (*p == ' ') words++;
  int32_t columns = 0;
  uint32_t out = 0;
  auto copy_char = [&](const char* at) {
    uint32_t len = get_utf8_char_length(at);
    for (uint32_t i = 0; i < len; i++) buffer[out++] = at[i];
    // Multi-byte characters count as two columns, so the last one may end one column past width.
    columns += len == 1 ? 1 : 2;
    return len;
  };
  if (words == 1) {
    const char* p = name;
    while (columns < width && *p) p += copy_char(p);
  } else {
    const char* p = name;
    // Each space starts a word, so doubled spaces yield a space as an initial: "A  B" gives "A B".
    while (columns < width && words > 0 && *p) {
      copy_char(p);
      words--;
      p = strchr(p, ' ');  // the space at p itself counts
      if (!p) break;
      p++;
    }
  }
  buffer[out] = 0;
  return (int)out;
}

void replace_char(char* text, char character, char replacement) {
  if (!character) return;
  for (char* p = text; *p; p++)
    if (*p == character) *p = replacement;
}

void remove_char(char* text, char character) {
  if (!character) return;
  char* w = text;
  for (const char* r = text; *r; r++)
    if (*r != character) *w++ = *r;
  *w = 0;
}

namespace {

template <typename C>
bool is_forbidden_in_name(C c) {
  // A negative char converts to a large unsigned value, so UTF-8 bytes from 0x80 up are not taken
  // for control characters.
  if ((uint32_t)c < 0x20) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
  }
  return false;
}

template <typename C>
C upper_ascii(C c) {
  return (c >= 'a' && c <= 'z') ? (C)(c - 'a' + 'A') : c;
}

template <typename C>
bool same_name(const C* text, size_t length, const char* device) {
  // Only text is folded to upper case, so the device names must be given in capitals.
  size_t i = 0;
  for (; i < length && device[i]; i++)
    if (upper_ascii(text[i]) != (C)(uint8_t)device[i]) return false;
  return i == length && !device[i];
}

// The names the system keeps for devices, with or without an extension.
template <typename C>
bool is_device_name(const C* text, size_t length) {
  static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : fixed)
    if (same_name(text, length, d)) return true;
  if (length == 4 && text[3] >= '0' && text[3] <= '9')
    return same_name(text, 3, "COM") || same_name(text, 3, "LPT");
  return false;
}

template <typename C>
void sanitize_name(C* text) {
  if (!text || !text[0]) return;
  size_t w = 0;
  // w never overtakes r, so the text can be compacted within its own storage.
  for (size_t r = 0; text[r]; r++)
    if (!is_forbidden_in_name(text[r])) text[w++] = text[r];
  // the system drops trailing dots and spaces, so "a." and "a" would collide
  // and "." or ".." would name the folder itself or its parent
  while (w > 0 && (text[w - 1] == '.' || text[w - 1] == ' ')) w--;
  text[w] = 0;
  // The text held at least one character on entry, so there is room for "_" and its terminator.
  if (w == 0) {
    text[0] = '_';
    text[1] = 0;
    return;
  }
  // The device check comes last because removals can create such a name: "C<ON" becomes "CON",
  // then "CO_". Only the part before the first dot counts, less its trailing spaces, so "nul .txt"
  // becomes "nu_ .txt".
  size_t base = 0;
  while (base < w && text[base] != '.') base++;
  while (base > 0 && text[base - 1] == ' ') base--;
  if (base > 0 && is_device_name(text, base)) text[base - 1] = '_';
}

}  // namespace

void sanitize_file_name(char* text) { sanitize_name(text); }
void sanitize_file_name_wide(wchar_t* text) { sanitize_name(text); }
