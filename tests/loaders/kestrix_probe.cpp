#include "loaders/kestrix_probe.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
int read_file(const wchar_t* file, std::vector<uint8_t>* bytes) {
  HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  int ok = GetFileSizeEx(h, &size) && size.QuadPart < (1ll << 30);
  if (ok) {
    bytes->resize((size_t)size.QuadPart);
    DWORD got = 0;
    ok = ReadFile(h, bytes->data(), (DWORD)bytes->size(), &got, nullptr) && got == bytes->size();
  }
  CloseHandle(h);
  return ok;
}
}  // namespace

uint32_t find_symbol_rva(const wchar_t* file, const char* name) {
  std::vector<uint8_t> image;
  if (!read_file(file, &image) || image.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  auto dos = (const IMAGE_DOS_HEADER*)image.data();
  if ((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64) > image.size()) return 0;
  auto nt = (const IMAGE_NT_HEADERS64*)(image.data() + dos->e_lfanew);
  const IMAGE_FILE_HEADER& header = nt->FileHeader;
  auto sections = (const IMAGE_SECTION_HEADER*)((const uint8_t*)&nt->OptionalHeader + header.SizeOfOptionalHeader);
  size_t symbols_at = header.PointerToSymbolTable;
  size_t count = header.NumberOfSymbols;
  if (!symbols_at || symbols_at + count * 18 > image.size()) return 0;
  const uint8_t* strings = image.data() + symbols_at + count * 18;
  size_t strings_size = image.size() - (symbols_at + count * 18);
  size_t name_length = strlen(name);
  for (size_t i = 0; i < count; i++) {
    const uint8_t* symbol = image.data() + symbols_at + i * 18;
    uint8_t aux = symbol[17];
    int16_t section;
    memcpy(&section, symbol + 12, 2);
    uint32_t value;
    memcpy(&value, symbol + 8, 4);
    char short_name[9] = {};
    const char* symbol_name = short_name;
    uint32_t zeroes;
    memcpy(&zeroes, symbol, 4);
    if (zeroes == 0) {
      uint32_t offset;
      memcpy(&offset, symbol + 4, 4);
      if (offset >= strings_size) symbol_name = "";
      else symbol_name = (const char*)strings + offset;
    } else {
      memcpy(short_name, symbol, 8);
    }
    if (section > 0 && section <= header.NumberOfSections && strlen(symbol_name) == name_length &&
        memcmp(symbol_name, name, name_length) == 0)
      return sections[section - 1].VirtualAddress + value;
    i += aux;
  }
  return 0;
}

void* find_module_global(HMODULE module, const char* name) {
  wchar_t path[MAX_PATH];
  if (!module || !GetModuleFileNameW(module, path, MAX_PATH)) return nullptr;
  // the symbol table must place a known export where the export table does
  uint32_t check = find_symbol_rva(path, "GetAddonDef");
  FARPROC exported = GetProcAddress(module, "GetAddonDef");
  if (!check || !exported || (uint8_t*)module + check != (uint8_t*)exported) return nullptr;
  uint32_t rva = find_symbol_rva(path, name);
  return rva ? (uint8_t*)module + rva : nullptr;
}

int read_start_view(HMODULE module, start_view* view) {
  memset(view, 0, sizeof *view);
  auto flag = (volatile uint32_t*)find_module_global(module, "start_flag");
  auto calls = (volatile uint32_t*)find_module_global(module, "start_program_calls");
  auto thread = (volatile uint32_t*)find_module_global(module, "start_program_thread");
  auto family = (uint32_t*)find_module_global(module, "entry_family");
  auto dxgi_family = (uint32_t*)find_module_global(module, "dxgi_entry_family");
  auto id = (uint32_t*)find_module_global(module, "entry_id");
  auto chain = (uint64_t*)find_module_global(module, "chainloading_flag");
  auto table = (HMODULE*)find_module_global(module, "g_forward_table");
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
