// Looks up a global of a module by its name in the symbol table of the
// module's file (the build keeps the symbol tables), so a program can watch a
// library's own counters without the library exporting them, and a test can
// find the stand-in's own labels.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a whole file (up to 1 GB); 1 on success.
int read_whole_file(const wchar_t* path, std::vector<uint8_t>& bytes);

// The image offset (RVA) of the external symbol `name` in the PE file held in
// `file`, or 0 when the file has no such symbol.
uint32_t find_symbol_rva(const std::vector<uint8_t>& file, const char* name);

// Reads the file of the loaded `module` into `file`; 0 when it cannot be read
// or is not the image that is loaded (a loader may map another library in its
// place and still report this file's path).
int read_module_file(HMODULE module, std::vector<uint8_t>& file);

// The address of the external symbol `name` in the loaded `module`, or null
// (also when the loaded image is not the one in the module's file).
void* find_module_symbol(HMODULE module, const char* name);
