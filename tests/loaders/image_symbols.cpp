/*
 * Finds symbols that a module does not export by reading its file from disk and walking the COFF
 * symbol table, which the loader does not map into memory. The file is first compared with the
 * headers of the loaded image, since an offset from a different build would point at unrelated
 * memory. An offset that passes is added to the module's base to give the live address.
 */
#include "loaders/image_symbols.h"
#include <cstring>

int read_whole_file(const wchar_t* path, std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  // The limit of 0x40000000 bytes keeps the size within a DWORD, so the casts for ReadFile lose
  // nothing.
  int ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x40000000;
  if (ok) {
    bytes.resize(size_t(size.QuadPart));
    DWORD n = 0;
    ok = ReadFile(file, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
  }
  CloseHandle(file);
  return ok;
}

static const IMAGE_NT_HEADERS64* get_file_headers(const std::vector<uint8_t>& file) {
  if (file.size() < sizeof(IMAGE_DOS_HEADER)) return nullptr;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > file.size())
    return nullptr;
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + dos->e_lfanew);
  return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

uint32_t find_symbol_rva(const std::vector<uint8_t>& file, const char* name) {
  const IMAGE_NT_HEADERS64* nt = get_file_headers(file);
  if (!nt) return 0;
  size_t table = nt->FileHeader.PointerToSymbolTable;
  size_t count = nt->FileHeader.NumberOfSymbols;
  // The string table follows the symbols directly and begins with its own 4-byte size, hence the +
  // 4. With the table at 0x1000 and 10 symbols of 18 bytes, the strings start at 0x10B4.
  if (!table || table + count * IMAGE_SIZEOF_SYMBOL + 4 > file.size()) return 0;
  const uint8_t* strings = file.data() + table + count * IMAGE_SIZEOF_SYMBOL;
  size_t strings_size = file.size() - (strings - file.data());
  auto sections = IMAGE_FIRST_SECTION(nt);
  size_t name_len = strlen(name);
  for (size_t i = 0; i < count; i++) {
    IMAGE_SYMBOL sym;
    memcpy(&sym, file.data() + table + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
    size_t aux = sym.NumberOfAuxSymbols;
    if (sym.StorageClass == IMAGE_SYM_CLASS_EXTERNAL && sym.SectionNumber > 0 &&
        sym.SectionNumber <= nt->FileHeader.NumberOfSections) {
      bool match;
      // Names of up to 8 bytes are stored in the record, without a terminator when they fill it.
      // For longer ones the first four bytes are zero and the next four are an offset from the
      // start of the string table.
      if (sym.N.Name.Short) {
        match = name_len <= 8 && strncmp(reinterpret_cast<const char*>(sym.N.ShortName), name, 8) == 0 &&
                (name_len == 8 || sym.N.ShortName[name_len] == 0);
      } else {
        size_t at = sym.N.Name.Long;
        match = at < strings_size &&
                strnlen(reinterpret_cast<const char*>(strings + at), strings_size - at) == name_len &&
                memcmp(strings + at, name, name_len) == 0;
      }
      // Section numbers count from 1 and Value is relative to the section: a section at 0x3000 and
      // a value of 0x40 give 0x3040.
      if (match) return sections[sym.SectionNumber - 1].VirtualAddress + sym.Value;
    }
    // Auxiliary records take up slots in the same table and would be misread as symbols if not
    // stepped over.
    i += aux;
  }
  return 0;
}

int read_module_file(HMODULE module, std::vector<uint8_t>& file) {
  wchar_t path[MAX_PATH];
  if (!module || !GetModuleFileNameW(module, path, MAX_PATH)) return 0;
  if (!read_whole_file(path, file)) return 0;
  const IMAGE_NT_HEADERS64* nt = get_file_headers(file);
  if (!nt) return 0;
  auto base = reinterpret_cast<uint8_t*>(module);
  auto loaded = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  // Link timestamp, image size and entry point must all agree; a matching path alone is not
  // enough.
  return loaded->FileHeader.TimeDateStamp == nt->FileHeader.TimeDateStamp &&
         loaded->OptionalHeader.SizeOfImage == nt->OptionalHeader.SizeOfImage &&
         loaded->OptionalHeader.AddressOfEntryPoint == nt->OptionalHeader.AddressOfEntryPoint;
}

void* find_module_symbol(HMODULE module, const char* name) {
  std::vector<uint8_t> file;
  if (!read_module_file(module, file)) return nullptr;
  uint32_t rva = find_symbol_rva(file, name);
  return rva ? reinterpret_cast<uint8_t*>(module) + rva : nullptr;
}
