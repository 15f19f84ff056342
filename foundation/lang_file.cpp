/*
 * Applies the texts of a language file to the string table and fetches a newer copy of that file
 * in the background. read_language replaces the texts and, unless reapplying, may hand the file's
 * url to a detached thread. The completion run for that download checks and stores the body, then
 * calls read_language(1), whose nonzero argument skips the download branch and so ends the chain.
 * The started and finished counters are changed with interlocked calls because different threads
 * touch them.
 */
#include "foundation/lang_file.h"
#include <cwchar>
#include <cwctype>
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "host/main_state.h"

translation_download_state g_translation_download;

// load_settings applies the language file through its reader hook.
static struct language_reader_setup {
  language_reader_setup() { language_reader = read_language; }
} language_reader_at_load;

namespace {
// These sizes count characters, not bytes, so allocations multiply them by sizeof(wchar_t): 16384
// characters take 32768 bytes.
constexpr uint32_t key_list_chars = 16384;
constexpr uint32_t value_chars = 384;
constexpr uint32_t url_chars = 16384;
constexpr uint32_t path_chars = 400;
const char* const warning_colour = "FFFF60";

// "<add-on folder>\<name>"; 0 when there is no add-on folder yet
int build_addon_path(wchar_t* path, const wchar_t* name) {
  const wchar_t* folder = g_main_state.addon_folder;
  if (!folder || !folder[0]) return 0;
  size_t folder_length = wcslen(folder);
  size_t name_length = wcslen(name);
  // The two ones are the backslash and the terminator. With the 16 characters of kestrix_lang.ini
  // a folder may have 382 characters (382 + 1 + 16 + 1 = 400); the longer .tmp name allows only
  // 378.
  if (folder_length + 1 + name_length + 1 > path_chars) return 0;
  memcpy(path, folder, folder_length * sizeof(wchar_t));
  path[folder_length] = L'\\';
  memcpy(path + folder_length + 1, name, (name_length + 1) * sizeof(wchar_t));
  return 1;
}

void start_download(const wchar_t* url) {
  // The exchange returns the old value, so only the caller that turns 0 into 1 goes on. started
  // stays 1 even if the thread can't be created.
  if (InterlockedCompareExchange(&g_translation_download.started, 1, 0) != 0) return;
  size_t length = wcslen(url);
  // The thread needs its own copy, because read_language frees its buffer as soon as this function
  // returns. alloc_bytes zeroes the block, which supplies the terminator that the memcpy leaves
  // out.
  wchar_t* copy = (wchar_t*)alloc_bytes((length + 1) * sizeof(wchar_t));
  memcpy(copy, url, length * sizeof(wchar_t));
  HANDLE thread = CreateThread(nullptr, 0, download_translation_thread, copy, 0, nullptr);
  if (thread) {
    // Closing the handle doesn't stop the thread; it runs on detached and frees the copy itself.
    CloseHandle(thread);
  } else {
    // Read before the logging calls, which could overwrite the thread's last error. With no thread
    // to do it, this branch also frees the copy and counts the download as finished.
    uint32_t error = GetLastError();
    log_printf("warning: failed to get translation update from server: error %d (%s)", (int)error,
               get_error_text(error));
    free_bytes(copy);
    InterlockedIncrement(&g_translation_download.finished);
  }
}

void report_invalid_download() {
  log_printf("warning: failed to get translation update from server: invalid data or response");
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to get translation update from server: invalid data or response",
              warning_colour);
}

void report_file_failure(const wchar_t* path, uint32_t error) {
  char* path_text = copy_wide_to_utf8(path, (uint32_t)wcslen(path));
  const char* error_text = get_error_text(error);
  log_printf("warning: failed to create translation file \"%s\": error %d (%s)", path_text, (int)error, error_text);
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to create translation file \"%s\": error %d (%s)",
              warning_colour, path_text, (int)error, error_text);
  free_bytes(path_text);
}

// Whether an ini file has a [lang] section (in any letter case, as the
// profile functions match names).
int has_lang_section(const wchar_t* path) {
  wchar_t* names = (wchar_t*)alloc_bytes(key_list_chars * sizeof(wchar_t));
  DWORD length = GetPrivateProfileSectionNamesW(names, key_list_chars, path);
  int found = 0;
  // The names lie one after another, each with its own terminator, and an empty name ends the
  // list. Each step skips a name and its terminator, 5 characters for "lang".
  for (DWORD i = 0; i < length && names[i]; i += (DWORD)wcslen(names + i) + 1)
    if (_wcsicmp(names + i, L"lang") == 0) found = 1;
  free_bytes(names);
  return found;
}

// The file as it is stored: a UTF-16LE file is kept byte for byte; UTF-8
// text (with or without its byte-order mark) becomes UTF-16LE with a
// byte-order mark, so that the profile functions read non-ASCII text
// unchanged. Anything else is kept as received.
void* encode_language_file(const uint8_t* body, uint32_t size, uint32_t* out_size, int* converted) {
  *converted = 0;
  *out_size = size;
  // Here the result is the caller's own body and converted stays 0, so the caller must free the
  // result only when converted is 1.
  if (size >= 2 && body[0] == 0xFF && body[1] == 0xFE) return (void*)body;
  const uint8_t* text = body;
  uint32_t length = size;
  if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    text += 3;
    length -= 3;
  }
  // This first call only measures, and its flag makes invalid UTF-8 fail instead of being
  // replaced. Empty text skips it, since the function rejects a length of 0.
  int wide = length ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)text, (int)length, nullptr, 0) : 0;
  if (length && wide <= 0) return (void*)body;
  // Two bytes for the mark plus two for each UTF-16 unit: the body C3 A9 gives wide = 1 and the
  // four bytes FF FE E9 00.
  uint8_t* out = (uint8_t*)alloc_bytes(2 + (uint64_t)wide * 2);
  out[0] = 0xFF;
  out[1] = 0xFE;
  if (wide) MultiByteToWideChar(CP_UTF8, 0, (const char*)text, (int)length, (wchar_t*)(out + 2), wide);
  *converted = 1;
  *out_size = 2 + (uint32_t)wide * 2;
  return out;
}

// Writes the downloaded file next to the old one and renames it over the old
// one when it is a language file; the old file stays in every other case.
void store_language_file(const uint8_t* body, uint32_t size) {
  wchar_t path[path_chars];
  wchar_t temp_path[path_chars];
  // Both names lie in the same folder, so the final rename stays a rename and needs no copy to
  // another volume.
  if (!build_addon_path(path, L"kestrix_lang.ini") || !build_addon_path(temp_path, L"kestrix_lang.ini.tmp")) {
    report_file_failure(L"kestrix_lang.ini", ERROR_PATH_NOT_FOUND);
    return;
  }
  HANDLE file = CreateFileW(temp_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    report_file_failure(temp_path, GetLastError());
    return;
  }
  uint32_t stored_size = 0;
  int converted = 0;
  void* stored = encode_language_file(body, size, &stored_size, &converted);
  DWORD written = 0;
  // A short write counts as a failure too. It may leave no error code, which is why
  // ERROR_WRITE_FAULT stands in for 0 when reporting.
  int ok = WriteFile(file, stored, stored_size, &written, nullptr) && written == stored_size;
  uint32_t error = ok ? 0 : GetLastError();
  // Pushes the data to disk before the rename, so that the real name doesn't come to stand for
  // contents still in the cache.
  if (ok && !FlushFileBuffers(file)) {
    ok = 0;
    error = GetLastError();
  }
  // The handle shares reading only, so deleting or renaming the file would fail while it is open.
  CloseHandle(file);
  if (converted) free_bytes(stored);
  if (!ok) {
    report_file_failure(temp_path, error ? error : ERROR_WRITE_FAULT);
    DeleteFileW(temp_path);
    return;
  }
  // The check reads the stored file back, after any conversion, so an error page sent with status
  // 200 is dropped before it can replace the old file.
  if (!has_lang_section(temp_path)) {
    DeleteFileW(temp_path);
    report_invalid_download();
    return;
  }
  if (!MoveFileExW(temp_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    report_file_failure(path, GetLastError());
    DeleteFileW(temp_path);
  }
}
}  // namespace

uint32_t read_language(uint32_t reapply) {
  const char** table = g_main_state.string_table;
  wchar_t path[path_chars];
  if (!table || !build_addon_path(path, L"kestrix_lang.ini")) return 0;

  wchar_t* keys = (wchar_t*)alloc_bytes(key_list_chars * sizeof(wchar_t));
  wchar_t* value = (wchar_t*)alloc_bytes(value_chars * sizeof(wchar_t));
  DWORD keys_length = read_ini_keys(L"lang", keys, key_list_chars, path);
  uint32_t count = 0;
  for (DWORD i = 0; i < keys_length && keys[i]; i += (DWORD)wcslen(keys + i) + 1) {
    const wchar_t* key = keys + i;
    // A key that doesn't start with a number, such as url, gives 0 and is skipped, so string 0
    // can't be replaced from the file.
    uint32_t id = (uint32_t)wcstoul(key, nullptr, 10);
    if (id == 0) continue;
    DWORD length = read_ini_wide(L"lang", key, L"", value, value_chars, path);
    char* text = copy_wide_to_utf8(value, length);
    // A rejected text is freed here; an accepted one goes to replace_ui_text and isn't freed in
    // this loop.
    if (id >= string_table_size) {
      log_printf("warning: out-of-range string id: %u (%s)", id, text);
      free_bytes(text);
      continue;
    }
    // Works byte by byte without harming other characters, because a UTF-8 multi-byte sequence
    // never contains the byte of "^".
    for (char* c = text; *c; c++)
      if (*c == '^') *c = '\n';
    replace_ui_text(id, text);
    count++;
  }
  free_bytes(value);
  free_bytes(keys);

  if (!reapply && g_settings.check_version3_lang) {
    wchar_t* url = (wchar_t*)alloc_bytes(url_chars * sizeof(wchar_t));
    read_ini_wide(L"lang", L"url", L"", url, url_chars, path);
    if (url[0]) start_download(url);
    free_bytes(url);
  }
  return count;
}

DWORD WINAPI download_translation_thread(void* url_copy) {
  uint32_t answer = http_get((const wchar_t*)url_copy, on_translation_downloaded, nullptr);
  free_bytes(url_copy);
  // Raised last, so whoever waits on finished knows that the URL copy has been freed.
  InterlockedIncrement(&g_translation_download.finished);
  return answer;
}

uint32_t on_translation_downloaded(http_result* result) {
  if (result->first_error) {
    uint32_t error = result->first_error;
    const char* error_text = get_module_error_text(error, "winhttp.dll");
    log_printf("warning: failed to get translation update from server: error %d (%s)", (int)error, error_text);
    add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to get translation update from server: error %d (%s)",
                warning_colour, (int)error, error_text);
  } else if (result->status == 0 || (result->status == 200 && (!result->body || result->body_size == 0))) {
    // Reached without a transport error, when there is no status at all or a 200 brings no body to
    // store.
    report_invalid_download();
  } else if (result->status == 200) {
    store_language_file((const uint8_t*)result->body, result->body_size);
  } else {
    log_printf("warning: failed to get translation update from server: HTTP response %d", (int)result->status);
    add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to get translation update from server: HTTP response %d",
                warning_colour, (int)result->status);
  }
  // The body is freed here whichever branch ran, and the pointer is cleared so that the result no
  // longer refers to freed memory.
  if (result->body) free_bytes(result->body);
  result->body = nullptr;
  // Runs after failures as well, applying whichever file is then in the folder.
  return read_language(1);
}
