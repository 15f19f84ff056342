#include "foundation/ini.h"
#include <cwchar>
#include <cstdio>
#include <cstring>
#include "foundation/memory.h"

int64_t read_ini_int(const wchar_t* section, const wchar_t* key, int64_t default_value,
                     const wchar_t* file) {
  wchar_t default_text[32];
  swprintf(default_text, 32, L"%lld", (long long)default_value);
  wchar_t text[64];
  text[0] = 0;
  GetPrivateProfileStringW(section, key, default_text, text, 64, file);
  return (int64_t)wcstoll(text, nullptr, 0);
}

int write_ini_int(const wchar_t* section, const wchar_t* key, int64_t value, const wchar_t* file) {
  wchar_t text[32];
  swprintf(text, 32, L"%lld", (long long)value);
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
  uint32_t length = GetPrivateProfileStringW(section, key, default_value ? default_value : L"",
                                             wide, capacity, file);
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
  int result = WritePrivateProfileStringW(section, key, wide, file) ? 1 : 0;
  free_bytes(wide);
  return result;
}

uint32_t read_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* default_value,
                       wchar_t* buffer, uint32_t capacity, const wchar_t* file) {
  if (!buffer || !capacity) return 0;
  buffer[0] = 0;
  return GetPrivateProfileStringW(section, key, default_value ? default_value : L"", buffer,
                                  capacity, file);
}

int write_ini_wide(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                   const wchar_t* file) {
  return WritePrivateProfileStringW(section, key, value ? value : L"", file) ? 1 : 0;
}

uint32_t read_ini_keys(const wchar_t* section, wchar_t* buffer, uint32_t capacity,
                       const wchar_t* file) {
  if (!buffer || capacity < 2) return 0;
  buffer[0] = buffer[1] = 0;
  return GetPrivateProfileStringW(section, nullptr, L"", buffer, capacity, file);
}

int delete_ini_section(const wchar_t* section, const wchar_t* file) {
  return WritePrivateProfileStringW(section, nullptr, nullptr, file) ? 1 : 0;
}

int create_ini_file(const wchar_t* path) {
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
