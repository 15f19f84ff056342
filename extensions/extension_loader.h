// Finding, loading, validating and updating extension libraries.
//
// load_extensions looks once for "*.dll" in the game's "bin64\" folder, the
// game's folder and the folder of the program's own library, claims a slot
// per file and loads each on the system thread pool. load_extension checks a
// library against the extension interface and either fills its slot or
// unloads it again and frees the slot; its result is a load_result.
#pragma once
#include <windows.h>
#include <cstdint>

#include "extensions/extension_slot.h"

struct http_result;

// Discovery, once per process.
void load_extensions();
// The folders load_extensions searches, each ending in a backslash: the
// executable's folder + "bin64\", the executable's folder, and the own
// library's folder unless it equals one of those. Returns how many (a folder
// whose path would not fit is left out).
uint32_t list_extension_folders(const wchar_t* exe_path, const wchar_t* own_path, wchar_t folders[3][MAX_PATH]);
// Claims a slot for every "*.dll" file of the folder and queues its load.
// Returns the number of loads queued.
uint32_t queue_extension_folder(const wchar_t* folder);
// Validates and loads the library a claimed slot names (see the header of
// extension_slot.h for what a claimed slot carries).
uint32_t load_extension(extension_slot* slot);
// Loads queued on the thread pool and not yet finished; waits until none is
// (1) or the time is up (0).
uint32_t get_pending_extension_loads();
uint32_t wait_for_extension_loads(uint32_t timeout_ms);

// The http_callback of an extension's self-update: result->user is the
// loader's module-handle variable (HMODULE*), which it replaces.
uint32_t on_extension_update_downloaded(http_result* result);

// What a downloaded update is, judged from its bytes before it is ever loaded.
enum update_image_check : uint32_t {
  update_image_ok = 0,            // the values of check_dll64_exports
  update_image_not_dll64 = 1,     // no 64-bit (x64) DLL
  update_image_missing_export = 2 // no get_update_url or no get_init_addr
};
uint32_t check_update_image(const uint8_t* bytes, uint64_t size);

// Game exit: every slot holding a module is released without freeing its
// library (the release functions run, the libraries stay).
void release_all_extensions();
