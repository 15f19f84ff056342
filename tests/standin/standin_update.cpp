/*
 * Builds two download addresses from a server's base address and stores pointers to them in two
 * variables of the loaded add-on, found by symbol name.
 */
#include "standin/standin_update.h"

#include <cstdio>
#include <string>

#include "loaders/image_symbols.h"

int point_addon_downloads(HMODULE addon, const wchar_t* server) {
  // the add-on keeps the texts' addresses, so the texts live as long as the game
  static std::wstring version_info, library;
  version_info = std::wstring(server) + L"/kestrix/x64/d3d11.dll.md5sum";
  library = std::wstring(server) + L"/kestrix/x64/d3d11.dll";
  // A null module and a missing symbol both end in the failure below, before either slot is
  // written.
  auto info_slot = static_cast<const wchar_t**>(addon ? find_module_symbol(addon, "version_info_address") : nullptr);
  auto library_slot = static_cast<const wchar_t**>(addon ? find_module_symbol(addon, "update_address") : nullptr);
  if (!info_slot || !library_slot) {
    printf("standin: the add-on's download addresses were not found\n");
    return 0;
  }
  *info_slot = version_info.c_str();
  *library_slot = library.c_str();
  printf("standin: the add-on downloads from %ls\n", server);
  return 1;
}
