// An extension's self-update: the download replaces the extension's file
// before the extension starts. The new file takes the old one's place only
// when its bytes are a 64-bit DLL exporting get_update_url and get_init_addr
// and it loads; the old file stays until the new one has been moved over it.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "extensions/extension_loader.h"
#include "extensions/extension_text.h"
#include "foundation/build_info.h"
#include "foundation/http.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"

namespace {

constexpr const char* warning_colour = "FFFF60";

void warn_transport(const wchar_t* shown, uint32_t code) {
  const char* text = get_module_error_text(code, "winhttp.dll");
  log_printf("warning: failed to retrieve extension \"%S\": error %d (%s)", shown, (int)code, text);
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to retrieve extension \"%S\": error %d (%s)",
              warning_colour, shown, (int)code, text);
}

void warn_error(const char* log_format, const char* channel_format, const char* path, uint32_t code) {
  const char* text = get_error_text(code);
  log_printf(log_format, path, (int)code, text);
  add_message(get_message_log(), 9, channel_format, warning_colour, path, (int)code, text);
}

void warn_missing_export(const char* path) {
  log_printf("warning: failed to retrieve \"%s\", missing update export", path);
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to retrieve \"%s\", missing update export",
              warning_colour, path);
}

// Writes the body to the new file; 1 when all of it is there.
int write_update_file(const wchar_t* tmp_path, const char* tmp_utf8, const void* body, uint32_t size) {
  HANDLE file = CreateFileW(tmp_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    warn_error("warning: failed to create temporary update file \"%s\": error %d (%s)",
               "<c=#%s>warning</c>: failed to create temporary update file \"%s\": error %d (%s)", tmp_utf8,
               GetLastError());
    return 0;
  }
  DWORD written = 0;
  BOOL ok = size ? WriteFile(file, body, size, &written, nullptr) : TRUE;
  DWORD error = GetLastError();
  if (ok) ok = FlushFileBuffers(file);
  if (!ok) error = GetLastError();
  CloseHandle(file);
  if (!ok || written != size) {
    warn_error("warning: failed to create temporary update file \"%s\": error %d (%s)",
               "<c=#%s>warning</c>: failed to create temporary update file \"%s\": error %d (%s)", tmp_utf8,
               ok ? ERROR_WRITE_FAULT : error);
    return 0;
  }
  return 1;
}

// The Part of the check that needs the loader: the new file loads and has
// both exports. Returns 1 when it passed (a warning is written otherwise).
int test_load(const wchar_t* tmp_path, const char* path_utf8) {
  HMODULE test = LoadLibraryExW(tmp_path, nullptr, 0);
  if (!test) {
    warn_error("warning: failed to load \"%s\": error %d (%s)", "<c=#%s>warning</c>: failed to load \"%s\": error %d (%s)",
               path_utf8, GetLastError());
    return 0;
  }
  int exports = GetProcAddress(test, "get_update_url") && GetProcAddress(test, "get_init_addr");
  FreeLibrary(test);
  if (!exports) warn_missing_export(path_utf8);
  return exports;
}

}  // namespace

uint32_t check_update_image(const uint8_t* bytes, uint64_t size) {
  static const char* const names[2] = {"get_update_url", "get_init_addr"};
  return check_dll64_exports(bytes, size, names, 2, nullptr);
}

uint32_t on_extension_update_downloaded(http_result* result) {
  HMODULE* module = static_cast<HMODULE*>(result->user);
  // the address from the host name on
  const wchar_t* shown = result->url_parts.lpszHostName ? result->url_parts.lpszHostName : L"";
  // 1. nothing usable came: the module stays as it is
  if (result->first_error || !result->status || (result->status == 200 && !result->body)) {
    warn_transport(shown, result->first_error);
    free_bytes(result->body);
    return 0;
  }
  if (result->status != 200) {
    log_printf("warning: failed to retrieve extension \"%S\": HTTP response %d", shown, (int)result->status);
    add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to retrieve extension \"%S\": HTTP response %d",
                warning_colour, shown, (int)result->status);
    free_bytes(result->body);
    return 0;
  }
  // 2.
  wchar_t path[384] = {};
  char path_utf8[384];
  GetModuleFileNameW(*module, path, 384);
  wide_to_utf8(path, path_utf8, sizeof path_utf8);
  FreeLibrary(*module);
  *module = nullptr;
  do {
    // 3. and 4.
    wchar_t tmp_path[392];
    wcscpy(tmp_path, path);
    wcscat(tmp_path, L".tmp");
    char tmp_utf8[400];
    wide_to_utf8(tmp_path, tmp_utf8, sizeof tmp_utf8);
    if (!write_update_file(tmp_path, tmp_utf8, result->body, result->body_size)) break;
    // 5. judged from its bytes first, then by loading it
    uint32_t image = check_update_image(static_cast<const uint8_t*>(result->body), result->body_size);
    if (image == update_image_not_dll64) {
      warn_error("warning: failed to load \"%s\": error %d (%s)",
                 "<c=#%s>warning</c>: failed to load \"%s\": error %d (%s)", path_utf8, ERROR_BAD_EXE_FORMAT);
      break;
    }
    if (image == update_image_missing_export) {
      warn_missing_export(path_utf8);
      break;
    }
    if (!test_load(tmp_path, path_utf8)) break;
    // 6. the old file goes only when the new one takes its place
    if (MoveFileExW(tmp_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      log_printf("extensions: retrieved update for \"%s\"", path_utf8);
    } else {
      DWORD error = GetLastError();
      log_printf("warning: failed to replace \"%s\": error %d (%s). manual update required", path_utf8, (int)error,
                 get_error_text(error));
      DeleteFileW(tmp_path);
    }
  } while (0);
  free_bytes(result->body);
  result->body = nullptr;
  // 7.
  *module = LoadLibraryExW(path, nullptr, 0);
  return 1;
}
