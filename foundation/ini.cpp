#include "foundation/ini.h"
#include <cwchar>
#include <cstdio>
#include <cstring>
#include "foundation/memory.h"

volatile uint32_t ini_cache_answers = 0;

namespace {

// A section's text as GetPrivateProfileSectionW gives it: "name=value"
// entries, each ended by a zero, the list by a second one.
struct cached_section {
  wchar_t* file;
  wchar_t* section;
  wchar_t* entries;  // null: too long to hold, the reads go to the system
};

constexpr uint32_t cached_section_slots = 8;
constexpr uint32_t first_section_chars = 16384;
constexpr uint32_t largest_section_chars = 1u << 24;

struct ini_read_cache {
  volatile LONG thread;  // the thread whose reads it answers, 0 when off
  uint32_t count;
  cached_section sections[cached_section_slots];
};
ini_read_cache the_read_cache;

wchar_t* copy_wide(const wchar_t* text) {
  size_t n = wcslen(text);
  wchar_t* copy = (wchar_t*)alloc_bytes((n + 1) * sizeof(wchar_t));
  memcpy(copy, text, n * sizeof(wchar_t));
  return copy;
}

void drop_cached_sections() {
  for (uint32_t i = 0; i < the_read_cache.count; i++) {
    cached_section& c = the_read_cache.sections[i];
    free_bytes(c.file);
    free_bytes(c.section);
    if (c.entries) free_bytes(c.entries);
  }
  the_read_cache.count = 0;
}

int cache_is_mine() { return the_read_cache.thread == (LONG)GetCurrentThreadId(); }

int is_blank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A; }

// Bounds of text without its surrounding blanks.
void trim(const wchar_t** begin, const wchar_t** end) {
  while (*begin < *end && is_blank(**begin)) (*begin)++;
  while (*end > *begin && is_blank((*end)[-1])) (*end)--;
}

int same_name(const wchar_t* a, const wchar_t* a_end, const wchar_t* b, const wchar_t* b_end) {
  return CompareStringOrdinal(a, (int)(a_end - a), b, (int)(b_end - b), TRUE) == CSTR_EQUAL;
}

// The section's entries, read once; null when it cannot be held.
const cached_section* get_cached_section(const wchar_t* section, const wchar_t* file) {
  ini_read_cache& cache = the_read_cache;
  for (uint32_t i = 0; i < cache.count; i++) {
    const cached_section& c = cache.sections[i];
    if (wcscmp(c.file, file) == 0 && wcscmp(c.section, section) == 0) return &c;
  }
  if (cache.count == cached_section_slots) return nullptr;
  wchar_t* entries = nullptr;
  for (uint32_t capacity = first_section_chars; capacity <= largest_section_chars; capacity *= 2) {
    entries = (wchar_t*)alloc_bytes(capacity * sizeof(wchar_t));
    DWORD length = GetPrivateProfileSectionW(section, entries, capacity, file);
    if (length < capacity - 2) {
      entries[length] = entries[length + 1] = 0;
      break;
    }
    free_bytes(entries);  // cut: read again into more room
    entries = nullptr;
  }
  cached_section& c = cache.sections[cache.count++];
  c.file = copy_wide(file);
  c.section = copy_wide(section);
  c.entries = entries;
  return &c;
}

// The profile read answered from the cache: -1 when the cache cannot answer
// (the system must), else the characters stored, as GetPrivateProfileStringW
// stores and counts them. The system's own quirks are left to the system: a
// key that begins with ';' (the section's text leaves such lines out), a
// section name with blanks around it, a default that ends in a blank or
// begins with a quote (it trims and unquotes defaults), and a quoted value
// without room for the whole of it (it cuts before it unquotes).
int64_t read_cached_value(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                          wchar_t* buffer, uint32_t capacity, const wchar_t* file) {
  if (!section || !key || !file || !capacity || !the_read_cache.thread || !cache_is_mine()) return -1;
  const wchar_t* key_begin = key;
  const wchar_t* key_end = key + wcslen(key);
  trim(&key_begin, &key_end);
  if (key_begin < key_end && *key_begin == L';') return -1;
  const wchar_t* value = default_value ? default_value : L"";
  const wchar_t* value_end = value + wcslen(value);
  if (value < value_end && (value_end[-1] == L' ' || *value == L'"' || *value == L'\'')) return -1;
  // a section name with blanks around it is matched trimmed by the value
  // read but as it is by the section read
  size_t section_length = wcslen(section);
  if (section_length && (is_blank(section[0]) || is_blank(section[section_length - 1]))) return -1;
  const cached_section* c = get_cached_section(section, file);
  if (!c || !c->entries) return -1;
  for (const wchar_t* entry = c->entries; *entry; entry += wcslen(entry) + 1) {
    const wchar_t* entry_end = entry + wcslen(entry);
    const wchar_t* equals = wmemchr(entry, L'=', entry_end - entry);
    const wchar_t* name = entry;
    const wchar_t* name_end = equals ? equals : entry_end;
    trim(&name, &name_end);
    if (!same_name(name, name_end, key_begin, key_end)) continue;
    if (!equals) break;  // the first key of the name has no value: the default
    value = equals + 1;
    value_end = entry_end;
    trim(&value, &value_end);
    if (value_end - value >= 2 && (*value == L'"' || *value == L'\'') && value_end[-1] == *value) {
      if ((uint64_t)(value_end - value) > capacity) return -1;
      value++;
      value_end--;
    }
    break;
  }
  uint32_t length = (uint32_t)(value_end - value);
  if (length > capacity - 1) length = capacity - 1;
  memcpy(buffer, value, length * sizeof(wchar_t));
  buffer[length] = 0;
  ini_cache_answers = ini_cache_answers + 1;
  return length;
}

// Every profile read of a value goes through here.
uint32_t read_profile_text(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                           wchar_t* buffer, uint32_t capacity, const wchar_t* file) {
  int64_t cached = read_cached_value(section, key, default_value, buffer, capacity, file);
  if (cached >= 0) return (uint32_t)cached;
  return GetPrivateProfileStringW(section, key, default_value, buffer, capacity, file);
}

// Before a write: what was held may be stale now.
void forget_cached_sections() {
  if (the_read_cache.thread && cache_is_mine()) drop_cached_sections();
}

}  // namespace

int begin_ini_read_cache() {
  LONG me = (LONG)GetCurrentThreadId();
  if (InterlockedCompareExchange(&the_read_cache.thread, me, 0) != 0) return 0;
  the_read_cache.count = 0;
  return 1;
}

void end_ini_read_cache() {
  if (!cache_is_mine()) return;
  drop_cached_sections();
  InterlockedExchange(&the_read_cache.thread, 0);
}

int64_t read_ini_int(const wchar_t* section, const wchar_t* key, int64_t default_value,
                     const wchar_t* file) {
  wchar_t default_text[32];
  swprintf(default_text, 32, L"%lld", (long long)default_value);
  wchar_t text[64];
  text[0] = 0;
  read_profile_text(section, key, default_text, text, 64, file);
  return (int64_t)wcstoll(text, nullptr, 0);
}

int write_ini_int(const wchar_t* section, const wchar_t* key, int64_t value, const wchar_t* file) {
  wchar_t text[32];
  swprintf(text, 32, L"%lld", (long long)value);
  forget_cached_sections();
  return WritePrivateProfileStringW(section, key, text, file) ? 1 : 0;
}

char* copy_wide_to_utf8(const wchar_t* wide, uint32_t length) {
  // a UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair 4 for 2)
  uint32_t capacity = length * 3 + 1;
  char* text = (char*)alloc_bytes(capacity);
  if (length)
    WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, text, (int)capacity - 1, nullptr, nullptr);
  return text;
}

// Reads into a wide buffer of capacity characters; the length read, at most
// capacity - 1 (which also means that the value may have been cut).
static uint32_t read_profile_value(const wchar_t* section, const wchar_t* key,
                                   const wchar_t* default_value, wchar_t* wide, uint32_t capacity,
                                   const wchar_t* file) {
  wide[0] = 0;
  uint32_t length = read_profile_text(section, key, default_value ? default_value : L"", wide, capacity, file);
  if (length > capacity - 1) length = capacity - 1;
  wide[length] = 0;
  return length;
}

char* read_ini_string(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                      const wchar_t* file) {
  wchar_t* wide = (wchar_t*)alloc_bytes(4096 * sizeof(wchar_t));
  uint32_t length = read_profile_value(section, key, default_value, wide, 4096, file);
  char* text = copy_wide_to_utf8(wide, length);
  free_bytes(wide);
  return text;
}

char* read_ini_long_string(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                           const wchar_t* file) {
  uint32_t capacity = 4096;
  wchar_t* wide = (wchar_t*)alloc_bytes(capacity * sizeof(wchar_t));
  uint32_t length = read_profile_value(section, key, default_value, wide, capacity, file);
  while (length == capacity - 1 && capacity < (1u << 20)) {
    free_bytes(wide);
    capacity *= 2;
    wide = (wchar_t*)alloc_bytes(capacity * sizeof(wchar_t));
    length = read_profile_value(section, key, default_value, wide, capacity, file);
  }
  char* text = copy_wide_to_utf8(wide, length);
  free_bytes(wide);
  return text;
}

int write_ini_string(const wchar_t* section, const wchar_t* key, const char* text,
                     const wchar_t* file) {
  if (!text) text = "";
  size_t length = strlen(text);
  wchar_t* wide = (wchar_t*)alloc_bytes((length + 1) * sizeof(wchar_t));
  for (size_t i = 0; i < length; i++) wide[i] = (wchar_t)(unsigned char)text[i];
  forget_cached_sections();
  int result = WritePrivateProfileStringW(section, key, wide, file) ? 1 : 0;
  free_bytes(wide);
  return result;
}

uint32_t read_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                       wchar_t* buffer, uint32_t capacity, const wchar_t* file) {
  if (!buffer || !capacity) return 0;
  buffer[0] = 0;
  return read_profile_text(section, key, default_value ? default_value : L"", buffer, capacity, file);
}

int write_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                   const wchar_t* file) {
  forget_cached_sections();
  return WritePrivateProfileStringW(section, key, value ? value : L"", file) ? 1 : 0;
}

uint32_t read_ini_keys(const wchar_t* section, wchar_t* buffer, uint32_t capacity,
                       const wchar_t* file) {
  if (!buffer || capacity < 2) return 0;
  buffer[0] = buffer[1] = 0;
  return GetPrivateProfileStringW(section, nullptr, L"", buffer, capacity, file);
}

int delete_ini_section(const wchar_t* section, const wchar_t* file) {
  forget_cached_sections();
  return WritePrivateProfileStringW(section, nullptr, nullptr, file) ? 1 : 0;
}

int create_ini_file(const wchar_t* path) {
  forget_cached_sections();
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int result = 1;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart == 0) {
    static const unsigned char bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    if (!WriteFile(file, bom, 2, &written, nullptr) || written != 2) result = 0;
  }
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!result) SetLastError(error);
  return result;
}
