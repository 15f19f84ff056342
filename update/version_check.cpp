/*
 * Compares the running library with the published one and, when they differ, fetches and checks
 * the new build. The version thread downloads the published MD5, hashes the library's own file and
 * raises a request flag, which open_requested_update_window later turns into a window. That window
 * starts the download thread, whose callback writes the update file and sets update_verified only
 * after hash, format and exports have passed. Both callbacks take over the downloaded body and
 * free it on every path.
 */
#include "update/version_check.h"

#include <wincrypt.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "foundation/build_info.h"
#include "foundation/checksum.h"
#include "foundation/format.h"
#include "foundation/http.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/proxy_exports.h"
#include "ui/panel_registry.h"
#include "update/download_addresses.h"
#include "update/update_window.h"

// Joining the narrow literals to an empty wide one makes the whole address wide.
const wchar_t* version_info_address = L"" KX_DOWNLOAD_HOST KX_VERSION_INFO_PATH;
const wchar_t* update_address = L"" KX_DOWNLOAD_HOST KX_LIBRARY_PATH;
uint32_t version_check_repeat_ms = 120000;

namespace {

constexpr const char* warning_colour = "FFFF60";
// Far more than the 32 digits compared; the zeros after them end the text.
constexpr uint32_t md5_text_bytes = 384;
constexpr uint32_t md5_chars = 32;
constexpr uint32_t download_warning_bytes = 1536;

volatile LONG window_requested;

// Both lines of a download warning: the text log's and channel 9's, from one
// text, formatted here and cut to download_warning_bytes - 1 bytes.
void warn_download(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// The finished text is passed on as an argument, not as a format, so a percent sign in a path or
// error text is not read a second time.
void warn_download(const char* format, ...) {
  char text[download_warning_bytes];
  va_list args;
  va_start(args, format);
  format_text_v(text, sizeof text, format, args);
  va_end(args);
  log_printf("warning: %s", text);
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: %s", warning_colour, text);
}

// The file name part of a path.
const wchar_t* file_name_of(const wchar_t* path) {
  // Both kinds of slash count, and a path without one is returned whole: C:\g\a.dll gives a.dll.
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at; at++)
    if (*at == L'\\' || *at == L'/') name = at + 1;
  return name;
}

void to_utf8(const wchar_t* wide, char* out, int capacity) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, capacity, nullptr, nullptr);
  // A failed conversion, a buffer that is too small included, gives an empty text.
  if (n <= 0) out[0] = 0;
  out[capacity - 1] = 0;
}

// Year first, so dates compare as plain numbers: 2001, 2 and 3 give 20010203.
uint32_t date_of(const SYSTEMTIME& time) { return time.wYear * 10000u + time.wMonth * 100u + time.wDay; }

// Deletes every earlier download in the add-on folder (files only).
void delete_earlier_downloads(const main_state* m) {
  wchar_t pattern[1024];
  if (_snwprintf(pattern, 1023, L"%ls\\*.dll_update", m->addon_folder) < 0) return;
  // A text of exactly 1023 characters is returned without a terminator.
  pattern[1023] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    wchar_t path[1024];
    if (_snwprintf(path, 1023, L"%ls\\%ls", m->addon_folder, found.cFileName) < 0) continue;
    path[1023] = 0;
    // The result is not looked at: a file that cannot be deleted stays and does not stop the
    // others.
    DeleteFileW(path);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Writes the body to the update file; 1 when all of it is there.
int write_update_file(const wchar_t* path, const void* body, uint32_t size) {
  char shown[1024];
  to_utf8(path, shown, sizeof shown);
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    warn_download("failed to create temporary update file \"%s\": error %d (%s)", shown,
                  (int)error, get_error_text(error));
    return 0;
  }
  DWORD written = 0;
  BOOL ok = size ? WriteFile(file, body, size, &written, nullptr) : TRUE;
  // Flushed before success is reported, as the file is hashed, loaded and copied from disk
  // afterwards.
  if (ok) ok = FlushFileBuffers(file);
  // A write can succeed and still be short, which becomes ERROR_WRITE_FAULT. The error is read
  // before CloseHandle, which could change it.
  DWORD error = ok ? (written == size ? 0 : ERROR_WRITE_FAULT) : GetLastError();
  CloseHandle(file);
  if (error) {
    warn_download("failed to create temporary update file \"%s\": error %d (%s)", shown,
                  (int)error, get_error_text(error));
    return 0;
  }
  return 1;
}

}  // namespace

// Built once, on the first call. The add-on's own entry is at 0 and forward i at 1 + i, so the
// array needs forward_count + 1 places, and the index of a missing export leads straight to its
// name.
const char* const* get_update_export_names() {
  struct export_list {
    const char* names[update_export_count];
    export_list() {
      names[0] = "c_closeandupdate";
      for (uint32_t i = 0; i < forward_count; i++) names[1 + i] = forward_names[i];
    }
  };
  static const export_list list;
  return list.names;
}

// The suffix is added to the whole file name, so a.dll becomes a.dll.dll_update. Both the deletion
// pattern and the update process's check of its own file depend on that ending.
int get_update_file_path(const main_state* m, wchar_t* path, uint32_t capacity) {
  if (!m->addon_folder || !m->own_path || !capacity) return 0;
  int n = _snwprintf(path, capacity, L"%ls\\%ls.dll_update", m->addon_folder, file_name_of(m->own_path));
  // A count equal to the capacity means no room was left for the terminator, so it fails like a
  // cut text and the path is emptied.
  if (n < 0 || (uint32_t)n >= capacity) {
    path[0] = 0;
    return 0;
  }
  return 1;
}

// A flag and not a queue: several requests before the next look open one window.
void request_update_window() { InterlockedExchange(&window_requested, 1); }

// Exchanging 0 for 0 reads the flag and leaves it unchanged.
uint32_t update_window_requested() { return (uint32_t)InterlockedCompareExchange(&window_requested, 0, 0); }

void open_requested_update_window(panel_registry* registry) {
  // The exchange takes the request and clears it in one step. When the window already exists, the
  // request is used up without effect.
  if (!InterlockedExchange(&window_requested, 0)) return;
  if (find_panel(registry, "vercheck")) return;
  // Held from creation until the fields are set, so code that takes the same lock does not meet a
  // half-made window.
  EnterCriticalSection(&registry->lock);
  panel* window = create_panel(registry, "vercheck");
  get_panel_params(window, vercheck_params_bytes);
  get_panel_state(window, vercheck_state_bytes);
  window->draw = draw_vercheck;
  window->visible = 1;
  window->always_draw = 1;
  window->no_save = 1;
  LeaveCriticalSection(&registry->lock);
}

DWORD WINAPI download_version_info_thread(void*) {
  http_get(version_info_address, relay_version_info, &g_main_state);
  return 0;
}

DWORD WINAPI download_update_thread(void* window_state) {
  http_get(update_address, relay_update_download, window_state);
  return 0;
}

uint32_t relay_version_info(http_result* result) { return on_version_info_downloaded(&g_main_state, result); }

uint32_t relay_update_download(http_result* result) { return on_update_downloaded(&g_main_state, result); }

uint32_t on_version_info_downloaded(main_state* m, http_result* result) {
  void* body = result->body;
  // The body now belongs to this function, and clearing the pointer leaves one owner to free it.
  result->body = nullptr;
  if (result->first_error) {
    log_printf("warning: failed to get remote version info: error %d (%s)", (int)result->first_error,
               get_module_error_text(result->first_error, "winhttp.dll"));
    free_bytes(body);
    return 0;
  }
  // A status of 0 is let through here and ends in the unknown error below.
  if (result->status != 200 && result->status != 0) {
    log_printf("warning: failed to get remote version info. http response: %d", (int)result->status);
    free_bytes(body);
    return 0;
  }
  if (!result->status || !body || !result->body_size) {
    log_printf("warning: failed to get remote version info: unknown error");
    free_bytes(body);
    return 0;
  }

  // the published MD5: the answer's first 32 bytes, in the one block kept for it
  char remote[md5_text_bytes] = {};
  // A body shorter than 32 bytes is copied as far as it goes and the rest stays zero, so it cannot
  // match a full digest.
  memcpy(remote, body, result->body_size < md5_chars ? result->body_size : md5_chars);
  free_bytes(body);
  // Allocated once and overwritten by later checks, so the pointer the window draws from stays the
  // same.
  if (!m->remote_md5) m->remote_md5 = static_cast<char*>(alloc_bytes(md5_text_bytes));
  memcpy(m->remote_md5, remote, md5_text_bytes);
  m->remote_version_date = date_of(result->last_modified);

  char* local = nullptr;
  if (!m->own_path || !hash_file_hex(m->own_path, &local, CALG_MD5)) {
    log_printf("warning: failed to get local version info");
    return 0;
  }
  char* earlier = m->local_md5;
  m->local_md5 = local;
  if (earlier) free_bytes(earlier);
  // Keeps the last eight decimal digits, the form date_of gives: 120010203 becomes 20010203.
  m->local_version_date = get_file_version_number(m->own_path) % 100000000u;

  // hex digits in either case name the same digest
  if (_strnicmp(m->remote_md5, m->local_md5, md5_chars) != 0 && m->local_version_date <= m->remote_version_date) {
    // Equal dates with different digests still ask for the window; a local file dated later than
    // the published one does not.
    request_update_window();
    return 0;
  }
  if (m->processing_disabled) {
    // The next check gets a new thread and this one ends, so repeats do not pile up on one stack.
    // Once the window is requested, the return above ends the chain.
    Sleep(version_check_repeat_ms);
    HANDLE thread = CreateThread(nullptr, 0, download_version_info_thread, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
  }
  return 0;
}

uint32_t on_update_downloaded(main_state* m, http_result* result) {
  void* body = result->body;
  uint32_t size = result->body_size;
  result->body = nullptr;
  if (result->first_error) {
    warn_download("failed to get kestrix update from server: error %d (%s)",
                  (int)result->first_error, get_module_error_text(result->first_error, "winhttp.dll"));
    free_bytes(body);
    return 0;
  }
  if (result->status != 200 && result->status != 0) {
    warn_download("failed to get kestrix update from server: HTTP response %d", (int)result->status);
    free_bytes(body);
    return 0;
  }
  if (!result->status || !body || !size) {
    warn_download("failed to get kestrix update from server: invalid data or response");
    free_bytes(body);
    return 0;
  }

  wchar_t path[1024];
  if (!get_update_file_path(m, path, 1024)) {
    warn_download("failed to create temporary update file: path too long");
    free_bytes(body);
    return 0;
  }
  // Done only when a usable body and a path are at hand, so a failed download leaves the earlier
  // files in place.
  delete_earlier_downloads(m);
  int written = write_update_file(path, body, size);
  const char* const* names = get_update_export_names();
  uint32_t missing = 0;
  // The exports are checked in memory while the body still exists, but the result is judged after
  // the hash. The dll64_ok for an unwritten file is not used, as the function returns first.
  uint32_t image =
      written ? check_dll64_exports(static_cast<const uint8_t*>(body), size, names, update_export_count, &missing)
              : dll64_ok;
  free_bytes(body);
  if (!written) return 0;

  // the file as it is on disk is what the update process will copy
  char* md5 = nullptr;
  if (!hash_file_hex(path, &md5, CALG_MD5)) md5 = nullptr;
  const char* shown = md5 ? md5 : "";
  // The hash is judged first, so a damaged file is reported as a mismatch whatever else is wrong
  // with it. A missing digest on either side fails too, and a failure leaves the window's button
  // disabled.
  if (!md5 || !m->remote_md5 || _strnicmp(md5, m->remote_md5, md5_chars) != 0) {
    warn_download("failed to verify kestrix update, hash mismatch: %s", shown);
  } else if (image == dll64_not_dll64) {
    warn_download("failed to verify kestrix update, not a 64-bit library: %s", shown);
  } else if (image == dll64_missing_export) {
    warn_download("failed to verify kestrix update, missing export %s: %s", names[missing], shown);
  } else {
    log_printf("info: downloaded kestrix update: %s", shown);
    // the window's state block, when that window still lives
    void* state = result->user;
    // The window may have been closed during the download, so its state block is looked up before
    // it is written to.
    if (state && find_panel_by_state(&g_panel_registry, state))
      static_cast<vercheck_state*>(state)->update_verified = 1;
  }
  if (md5) free_bytes(md5);
  return 0;
}
