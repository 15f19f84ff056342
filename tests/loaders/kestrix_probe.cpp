#include "loaders/kestrix_probe.h"
#include "loaders/image_symbols.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// The file of a loaded kestrix module, once checked to be the loaded image:
// its header fields must match, and its symbol table must place a known
// export where the export table does.
int read_kestrix_file(HMODULE module, std::vector<uint8_t>& file) {
  if (!read_module_file(module, file)) return 0;
  uint32_t check = find_symbol_rva(file, "GetAddonDef");
  FARPROC exported = GetProcAddress(module, "GetAddonDef");
  return check && exported && (uint8_t*)module + check == (uint8_t*)exported;
}

void* find_in_file(HMODULE module, const std::vector<uint8_t>& file, const char* name) {
  uint32_t rva = find_symbol_rva(file, name);
  return rva ? (uint8_t*)module + rva : nullptr;
}
}  // namespace

void* find_module_global(HMODULE module, const char* name) {
  std::vector<uint8_t> file;
  return read_kestrix_file(module, file) ? find_in_file(module, file, name) : nullptr;
}

int read_start_view(HMODULE module, start_view* view) {
  memset(view, 0, sizeof *view);
  std::vector<uint8_t> file;
  if (!read_kestrix_file(module, file)) return 0;
  auto flag = (volatile uint32_t*)find_in_file(module, file, "start_flag");
  auto calls = (volatile uint32_t*)find_in_file(module, file, "start_program_calls");
  auto thread = (volatile uint32_t*)find_in_file(module, file, "start_program_thread");
  auto family = (uint32_t*)find_in_file(module, file, "entry_family");
  auto dxgi_family = (uint32_t*)find_in_file(module, file, "dxgi_entry_family");
  auto id = (uint32_t*)find_in_file(module, file, "entry_id");
  auto chain = (uint64_t*)find_in_file(module, file, "chainloading_flag");
  auto table = (HMODULE*)find_in_file(module, file, "g_forward_table");
  if (!flag || !calls || !thread || !family || !dxgi_family || !id || !chain || !table) return 0;
  view->found = 1;
  view->start_flag = *flag;
  view->start_calls = *calls;
  view->start_thread = *thread;
  view->entry_family = *family;
  view->dxgi_entry_family = *dxgi_family;
  view->entry_id = *id;
  view->chainloading_flag = *chain;
  view->d3d11_slot = table[0];
  view->dxgi_slot = table[1];
  return 1;
}

void get_module_name(HMODULE module, char* name, uint32_t capacity) {
  char path[MAX_PATH] = "-";
  if (module) GetModuleFileNameA(module, path, MAX_PATH);
  // the folder tells the system's library from a copy next to the program
  for (char* c = path; *c; c++) *c = (char)tolower((unsigned char)*c);
  snprintf(name, capacity, "%s", path);
}
