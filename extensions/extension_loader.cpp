/*
 * Finds extension libraries in up to three folders and loads each one on a thread-pool work item.
 * The slot carries the load's arguments (path, copy limit, silent flag) into load_extension, which
 * checks the library step by step; a failing step breaks out to one shared cleanup. A slot reads
 * as slot_loading until its table has been copied in, then holds the module, and is marked active
 * at the very end. pending_loads lets another thread wait for the queued work.
 */
#include "extensions/extension_loader.h"

#include <imgui.h>
#include <psapi.h>

#include <cstring>
#include <cwchar>

#include "extensions/extension_table.h"
#include "extensions/extension_text.h"
#include "foundation/checksum.h"
#include "foundation/guard.h"
#include "foundation/http.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"

namespace {

constexpr const char* warning_colour = "FFFF60";
constexpr uint32_t path_block_chars = 260;  // the wide path block of a claimed slot (520 bytes)

// Counts work from queue_extension_folder only; a load through add_extension runs on the caller's
// thread and is not included.
volatile LONG pending_loads;
volatile LONG discovery_done;

typedef extension_info* (*init_function)(HMODULE module, uint64_t* published, uint32_t* published_size,
                                         uint32_t interface_version);
typedef const wchar_t* (*update_url_getter)(const char* build, uint32_t constant);

// Every library in the folders is tried, whether or not it is an extension. This case-sensitive
// test picks the ones whose failure to load or missing init function is reported; the others are
// dropped quietly.
uint32_t name_mentions_us(const wchar_t* file_name) { return wcsstr(file_name, L"kestrix") != nullptr; }

// Points into the given path, so it is valid only as long as that block. A path without a
// backslash is returned whole.
const wchar_t* file_name_of(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  return slash ? slash + 1 : path;
}

void report_load_error(const char* path, uint32_t code) {
  const char* text = get_error_text(code);
  log_printf("warning: failed to load \"%s\": error %d (%s)", path, (int)code, text);
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to load \"%s\": error %d (%s)", warning_colour, path,
              (int)code, text);
}

void report_no_slot(const char* path) {
  log_printf("warning: skipped loading \"%s\": %s", path, "no free extension slot");
}

// The extension's self-update, on the loading thread: downloads the address
// and lets the callback replace the file; *module is then the reloaded library.
void run_self_update(HMODULE* module) {
  update_url_getter getter = reinterpret_cast<update_url_getter>(GetProcAddress(*module, "get_update_url"));
  // The export is optional: a library without it is used as it is.
  if (!getter) return;
  const char* build = extension_build_text();
  // Volatile because it is written inside the guarded call and read after it.
  const wchar_t* volatile url = nullptr;
  if (!run_guarded([&] { url = getter(build, extension_getter_constant); })) {
    char label[384];
    wchar_t path[384] = {};
    GetModuleFileNameW(*module, path, 384);
    wide_to_utf8(path, label, sizeof label);
    report_extension_fault(label, "get_update_url");
    return;
  }
  if (!url) return;
  // the address lives in the extension, which the update unloads
  wchar_t* copy = copy_extension_wide_text(url, 4096);
  if (!copy) return;
  http_get(copy, on_extension_update_downloaded, module);
  free_bytes(copy);
}

// The host's own copies of the table's texts; null stays null.
char* copy_table_text(const char* text) { return text ? copy_extension_text(text, 4096) : nullptr; }

// Only ever sets flags, so a flag stays set here after the extension that raised it is gone.
void set_present_flags(const extension_slot* s) {
  extension_fields& t = g_extension_table;
  if (s->combat_cb || s->combat_local_cb) *t.has_combat_extension = 1;
  if (s->options_tab_cb) *t.has_options_tab_extension = 1;
  if (s->options_windows_cb) *t.has_options_windows_extension = 1;
  if (s->window_message_cb) *t.has_window_message_extension = 1;
}

DWORD WINAPI load_work(void* slot) {
  load_extension(static_cast<extension_slot*>(slot));
  // Lowered after load_extension has returned, so a waiter that reads zero finds every queued slot
  // either filled or released.
  InterlockedDecrement(&pending_loads);
  return 0;
}

}  // namespace

uint32_t list_extension_folders(const wchar_t* exe_path, const wchar_t* own_path, wchar_t folders[3][MAX_PATH]) {
  wchar_t exe_folder[MAX_PATH] = {};
  wchar_t own_folder[MAX_PATH] = {};
  folder_of(exe_path, exe_folder, MAX_PATH);
  folder_of(own_path, own_folder, MAX_PATH);
  uint32_t n = 0;
  // The 6 is the length of the added folder name with its backslash. A 253-character folder gives
  // 259 characters, which with the terminator just fills MAX_PATH; a longer one is left out.
  if (exe_folder[0] && wcslen(exe_folder) + 6 < MAX_PATH) {
    wcscpy(folders[n], exe_folder);
    wcscat(folders[n], L"bin64\\");
    n++;
  }
  if (exe_folder[0]) wcscpy(folders[n++], exe_folder);
  if (own_folder[0]) {
    uint32_t seen = 0;
    // Keeps a folder from being searched twice when this library lies in one of the first two. The
    // comparison is exact, so paths that differ in case count as different folders.
    for (uint32_t i = 0; i < n; i++) seen |= wcscmp(folders[i], own_folder) == 0;
    if (!seen) wcscpy(folders[n++], own_folder);
  }
  return n;
}

void load_extensions() {
  // The exchange lets only the first caller through, even when two threads arrive together.
  if (InterlockedExchange(&discovery_done, 1)) return;
  wchar_t exe_path[MAX_PATH] = {};
  wchar_t own_path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe_path, MAX_PATH);
  GetModuleFileNameW(own_module, own_path, MAX_PATH);
  wchar_t folders[3][MAX_PATH];
  uint32_t n = list_extension_folders(exe_path, own_path, folders);
  for (uint32_t i = 0; i < n; i++) queue_extension_folder(folders[i]);
}

uint32_t queue_extension_folder(const wchar_t* folder) {
  wchar_t pattern[MAX_PATH];
  // Room for the five characters of the pattern and its terminator: a folder of more than 253
  // characters queues nothing. The folder must end in a backslash, because pattern and file names
  // are joined straight onto it.
  if (wcslen(folder) + 6 > MAX_PATH - 1) return 0;
  wcscpy(pattern, folder);
  wcscat(pattern, L"*.dll");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  uint32_t queued = 0;
  do {
    // A directory can match the pattern by its name. In this loop continue still runs
    // FindNextFileW, so skipping an entry moves on to the next one.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    size_t length = wcslen(folder) + wcslen(found.cFileName);
    // At most 259 characters pass, which leaves one for the terminator in the 260-character block.
    if (length >= path_block_chars) {
      // the slot's path block holds 260 characters: a longer path is not cut
      char shown[384];
      wide_to_utf8(found.cFileName, shown, sizeof shown);
      log_printf("warning: skipped loading \"%s\": %s", shown, "path too long");
      continue;
    }
    wchar_t* path = static_cast<wchar_t*>(alloc_bytes(path_block_chars * sizeof(wchar_t)));
    wcscpy(path, folder);
    wcscat(path, found.cFileName);
    extension_slot* slot = claim_extension_slot();
    if (!slot) {
      char shown[384];
      wide_to_utf8(path, shown, sizeof shown);
      report_no_slot(shown);
      free_bytes(path);
      continue;
    }
    // From here load_extension owns the path block and frees it.
    slot_path(slot) = path;
    slot_copy_limit(slot) = extension_slot_size;
    // Raised before the work is queued, since the item may finish before QueueUserWorkItem
    // returns. If it cannot be queued, load_work runs on this thread and lowers the count in the
    // same way.
    InterlockedIncrement(&pending_loads);
    if (!QueueUserWorkItem(load_work, slot, WT_EXECUTEDEFAULT)) load_work(slot);
    queued++;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return queued;
}

uint32_t load_extension(extension_slot* slot) {
  extension_fields& t = g_extension_table;
  // 1. the load's arguments, then those fields are cleared
  wchar_t* path = slot_path(slot);
  uint32_t copy_limit = slot_copy_limit(slot);
  uint32_t silent = slot_silent_flag(slot) != 0;
  uint32_t index = slot_index_field(slot);
  slot_path(slot) = nullptr;
  slot_copy_limit(slot) = 0;
  slot_silent_flag(slot) = 0;
  // Caps the later copy at the size of the local image, whatever limit the slot carried.
  if (copy_limit > extension_slot_size) copy_limit = extension_slot_size;
  const wchar_t* file_name = file_name_of(path);
  char* path_utf8 = static_cast<char*>(alloc_bytes(384));
  wide_to_utf8(path, path_utf8, 384);

  uint32_t result = load_ok;
  // This flag, not result, tells whether the slot was filled. A library that is no extension and
  // has another name leaves result at load_ok, yet its slot is released below.
  uint32_t loaded = 0;
  HMODULE module = nullptr;
  // 2. only a file of more than 256 bytes is loaded
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 256) module = LoadLibraryExW(path, nullptr, 0);
    // Kept across CloseHandle so that the report below shows the error of the load. When the file
    // could not be opened, the error of CreateFileW is still in place.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
  }
  do {
    // 3.
    if (!module) {
      if (name_mentions_us(file_name)) {
        result = load_failed;
        if (!silent) report_load_error(path_utf8, GetLastError());
      }
      break;
    }
    // 4.
    if (g_settings.check_version3_ext) run_self_update(&module);
    if (!module) {
      // the update left no library that loads
      if (name_mentions_us(file_name)) {
        result = load_failed;
        if (!silent) report_load_error(path_utf8, GetLastError());
      }
      break;
    }
    // 5.
    init_function init = reinterpret_cast<init_function>(call_extension_export(module, "get_init_addr"));
    if (!init) {
      // A library with the matching name that exports this identifier is also dropped without a
      // warning and with load_ok.
      if (name_mentions_us(file_name) && !GetProcAddress(module, "kestrix_identifier_export")) {
        result = load_no_init;
        if (!silent) {
          log_printf("warning: failed to load \"%s\", no init function found", path_utf8);
          add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to load \"%s\", no init function found",
                      warning_colour, path_utf8);
        }
      }
      break;
    }
    // 6.
    uint64_t published = 0;
    uint32_t published_size = 0;
    // The table lies in the extension's memory, so it is read only through copy_guarded until its
    // contents are in local storage.
    extension_info* volatile table = nullptr;
    if (!run_guarded([&] { table = init(module, &published, &published_size, extension_interface_version); })) {
      report_extension_fault(path_utf8, "init");
      result = load_no_table;
      break;
    }
    // The first 16 bytes of the table, read on their own because they decide how the rest is
    // treated: how many bytes to copy, or whether there is a usable table at all.
    struct {
      uint64_t size;
      uint32_t signature;
      uint32_t imgui_version;
    } head = {};
    if (!table) {
      result = load_no_table;
      if (!silent) {
        log_printf("warning: failed to load \"%s\", found init but extension did not provide function table",
                   path_utf8);
        add_message(get_message_log(), 9,
                    "<c=#%s>warning</c>: failed to load \"%s\", found init but extension did not provide function "
                    "table",
                    warning_colour, path_utf8);
      }
      break;
    }
    if (!copy_guarded(table, sizeof head, &head)) {
      report_extension_fault(path_utf8, "init (its table cannot be read)");
      result = load_no_table;
      break;
    }
    // 7.
    if (head.signature == 0) {
      result = load_refused;
      if (!silent) {
        // With a zero signature the first word is not a size but a pointer to the reason text. A
        // null pointer, or a text that could not be copied, is shown as unspecified.
        const char* reason_text = reinterpret_cast<const char*>(head.size);
        char* reason = reason_text ? copy_extension_text(reason_text, 1024) : nullptr;
        const char* shown = reason ? reason : "unspecified";
        log_printf("warning: failed to load \"%s\", extension provided reason: %s", path_utf8, shown);
        add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to load \"%s\", extension provided reason: %s",
                    warning_colour, path_utf8, shown);
        free_bytes(reason);
      }
      break;
    }
    // 8. extensions that draw get the linked GUI library's context
    if (head.imgui_version != IMGUI_VERSION_NUM) {
      // Another GUI version matters only to an extension that draws. If all three drawing
      // callbacks are null the load goes on; a field that cannot be read counts as a mismatch.
      uint64_t gui[3] = {};
      int readable = copy_guarded(&table->imgui_cb, 8, &gui[0]) && copy_guarded(&table->options_tab_cb, 8, &gui[1]) &&
                     copy_guarded(&table->options_windows_cb, 8, &gui[2]);
      if (!readable || gui[0] || gui[1] || gui[2]) {
        result = load_imgui_mismatch;
        if (!silent) {
          log_printf("warning: failed to load \"%s\": %s", path_utf8, "imgui version mismatch");
          add_message(get_message_log(), 9, "<c=#%s>warning</c>: failed to load \"%s\", reason: %s", warning_colour,
                      path_utf8, "imgui version mismatch");
        }
        break;
      }
    }
    // 10. the table, read before the lock; copied in under it together with
    // the duplicate test (9), so two loads of one signature cannot both pass
    uint8_t image[extension_slot_size] = {};
    // An extension may have a shorter table than the slot. With a limit above 64, a size of 64
    // copies 64 bytes and leaves the rest of the image zero, so the callbacks beyond it read as
    // unset.
    uint32_t copy_bytes = head.size < copy_limit ? (uint32_t)head.size : copy_limit;
    if (!copy_guarded(table, copy_bytes, image)) {
      report_extension_fault(path_utf8, "init (its table cannot be read)");
      result = load_no_table;
      break;
    }
    extension_info* copied = reinterpret_cast<extension_info*>(image);
    // The slot gets these copies instead of the extension's pointers, so its texts do not depend
    // on the library's memory.
    char* name = copy_table_text(copied->name);
    char* build = copy_table_text(copied->build);
    copied->name = name;
    copied->build = build;
    copied->size = slot_loading;  // stays "loading" until the module goes in last
    enter_lock(&start_lock);
    if (find_extension_by_signature(head.signature)) {
      leave_lock(&start_lock);
      // The slot has not received the two copies yet, so the cleanup below cannot reach them
      // through it and they are freed here.
      free_bytes(name);
      free_bytes(build);
      result = load_duplicate;
      if (!silent) log_printf("warning: skipped loading \"%s\": %s", path_utf8, "extension already loaded");
      break;
    }
    volatile uint64_t* words = reinterpret_cast<volatile uint64_t*>(slot);
    const uint64_t* from = reinterpret_cast<const uint64_t*>(image);
    // Starts at word 1 because word 0 is the module, which other code tests to see whether a slot
    // is in use. Writing it last means that a reader who finds the module finds the fields behind
    // it as well.
    for (uint32_t i = 1; i < extension_slot_size / 8; i++) words[i] = from[i];
    words[0] = reinterpret_cast<uint64_t>(module);
    leave_lock(&start_lock);
    t.slot_refs[index] = published;
    t.slot_values[index] = published_size;
    // Reads the callbacks from the slot, so it has to follow the copy.
    set_present_flags(slot);
    MODULEINFO info = {};
    K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
    // The logged range leaves out the first and last 0x1000 bytes of the image. A base of
    // 0x180000000 and a size of 0x5000 are shown as 0x180001000-0x180004000.
    uint64_t base = reinterpret_cast<uint64_t>(info.lpBaseOfDll);
    log_printf("extensions: %s 0x%llX-0x%llX (%s, %s, 0x%08lX, %lX)", slot->name,
               (unsigned long long)(base + 0x1000), (unsigned long long)(base + info.SizeOfImage - 0x1000), path_utf8,
               slot->build, (unsigned long)checksum_file(path, crc32c_polynomial), (unsigned long)slot->signature);
    // Set after the references, flags and log line, so remove_extension passes over the slot until
    // the load is complete.
    slot->active = 1;
    loaded = 1;
  } while (0);

  if (!loaded) {
    // nothing of a failed library stays in the table
    DWORD error = GetLastError();
    // This slot still reads as loading, so a match is another slot. It happens when one file is
    // loaded twice: both loads get the same handle, and FreeLibrary gives back only the reference
    // taken by this attempt.
    if (module && find_extension_by_module(module)) {
      // the same library is loaded in another slot: its release function
      // is not this failed attempt's to call
      release_extension(slot, nullptr, 0);
      FreeLibrary(module);
    } else {
      // The last argument is 0 when no library was loaded, as there is then nothing to free.
      release_extension(slot, module, module != nullptr);
    }
    // The cleanup calls may change the last error, so the caller gets back the one from the failed
    // step.
    SetLastError(error);
  }
  // 11.
  free_bytes(path);
  free_bytes(path_utf8);
  return result;
}

uint32_t get_pending_extension_loads() { return (uint32_t)pending_loads; }

uint32_t wait_for_extension_loads(uint32_t timeout_ms) {
  uint32_t start = GetTickCount();
  while (pending_loads) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. A timeout only ends the wait; the loads go on.
    if (GetTickCount() - start > timeout_ms) return 0;
    Sleep(1);
  }
  return 1;
}

void release_all_extensions() {
  // Walks the whole capacity instead of the current count, and tests the slots pointer on each
  // pass, so a missing table ends the loop at once.
  for (uint32_t i = 0; i < extension_slot_capacity && g_extension_table.slots; i++) {
    extension_slot* s = extension_slot_at(i);
    uint64_t module = s->module;
    // a slot still loading finishes (or fails) on its own thread
    if (!module || module == slot_loading) continue;
    // Passes 0 where remove_extension passes 1 to have the library freed.
    release_extension(s, reinterpret_cast<HMODULE>(module), 0);
  }
}
