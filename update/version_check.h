// The version check and the update download. At start-up (check_version3 on)
// a detached thread asks the download server for the MD5 of its current
// library and the library's date; when that build differs from the running
// one and is not older, the update window is asked for. The window starts
// the download of the library once; it is written next to the running one
// as "<own file name>.dll_update" in the add-on folder and verified: its MD5
// must be the published one and it must be a 64-bit build of this program
// (a DLL exporting c_closeandupdate and every proxy entry). While processing
// is disabled and no other build was offered, the check repeats every two
// minutes.
#pragma once
#include <windows.h>
#include <cstdint>

struct http_result;
struct main_state;
struct panel_registry;

// The two download addresses. Without a scheme http_get makes them https;
// tests point them at a server of their own.
extern const wchar_t* version_info_address;
extern const wchar_t* update_address;
// The wait before a repeated check while processing is disabled (120000 ms).
extern uint32_t version_check_repeat_ms;

// Thread routines, started detached. The version check's parameter is not
// used; the download's is the update window's state block.
DWORD WINAPI download_version_info_thread(void* unused);
DWORD WINAPI download_update_thread(void* window_state);

// The http_get callbacks: pass the result and the main state on.
uint32_t relay_version_info(http_result* result);
uint32_t relay_update_download(http_result* result);
// The work of the two downloads; both return 0 and free the body.
uint32_t on_version_info_downloaded(main_state* state, http_result* result);
uint32_t on_update_downloaded(main_state* state, http_result* result);

// The update file's path: "<add-on folder>\<own file name>.dll_update".
// 0 when it does not fit the capacity (wide characters).
int get_update_file_path(const main_state* state, wchar_t* path, uint32_t capacity);

// The version check asks for the update window from its own thread; the
// frame pass makes it on the render thread (once per process).
void request_update_window();
uint32_t update_window_requested();
void open_requested_update_window(panel_registry* registry);

// The names a downloaded build must export: c_closeandupdate, then every
// proxy entry in table order.
constexpr uint32_t update_export_count = 72;
const char* const* get_update_export_names();
