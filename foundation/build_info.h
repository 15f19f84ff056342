// What the program knows about files and itself: the entry section of a
// program image, a file's version number, the process's elevation, the start
// of a module's code and the build identity text.
#pragma once
#include <windows.h>
#include <psapi.h>
#include <cstdint>

// Maps the image read-only and finds the section whose virtual range holds
// the entry point: *out_data points at its bytes in the view (which stays
// mapped for the life of the process), *out_size is its virtual size cut to
// the bytes the file really holds. 0 when the file cannot be mapped, is no
// well-formed image or no section holds the entry point.
int find_entry_section(const wchar_t* file_name, const uint8_t** out_data, uint32_t* out_size);
// product major x 100000000 + file minor x 10000 + file build part, from the
// fixed version information; 0 without version information.
uint32_t get_file_version_number(const wchar_t* file_name);
// The elevation flag of the process's token; 0 when it cannot be queried.
uint32_t is_process_elevated();
// The module's base + 4096 (the first page holds the headers); 0 for none.
uint64_t get_code_start(const MODULEINFO* module);

// What a library file is, judged from its bytes before it is ever loaded.
enum dll64_check : uint32_t {
  dll64_ok = 0,
  dll64_not_dll64 = 1,        // no 64-bit (x64) DLL
  dll64_missing_export = 2,   // a name of the list is not exported
};
// Checks that the bytes are a 64-bit DLL that exports every one of the names.
// On dll64_missing_export, *missing (when given) is the index of the first
// name not found.
uint32_t check_dll64_exports(const uint8_t* bytes, uint64_t size, const char* const* names, uint32_t count,
                             uint32_t* missing);

constexpr uint32_t build_id_size = 4096;
constexpr uint32_t build_number = 560;
// Writes the build identity, e.g. 20250320.210713-560-x64.
void format_build_id(char* buffer);
