#include "host/startup.h"
#include "combat/worker_threads.h"

#include <windows.h>
#include <shlobj.h>
#include <cwchar>
#include <cstring>

#include "imgui.h"
#include "combat/combat_context.h"
#include "combat/name_tables.h"
#include "crash/crash_report.h"
#include "extensions/extension_table.h"
#include "foundation/build_info.h"
#include "foundation/checksum.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "host/pattern_table.h"
#include "host/proxy_exports.h"
#include "host/signature_scan.h"
#include "host/startup_hooks.h"

namespace {

constexpr uint32_t path_chars = 384;
constexpr uint32_t extension_slot_count = 129;
constexpr char error_colour[] = "FF6060";
// The farthest a stub may lie from any hooked byte (and back): a 5-byte
// relative jump reaches 2 GB minus its own length; a stub's own length and
// the displaced bytes are kept inside that too.
constexpr uint64_t jump_reach = 0x7FFFFFFFull - code_cave_stub_bytes - 64;

uint32_t program_path_of_process(wchar_t* buffer, uint32_t capacity) {
  return GetModuleFileNameW(nullptr, buffer, capacity);
}

uint32_t program_start_time;

typedef LONG(NTAPI* set_timer_resolution_fn)(ULONG desired, BOOLEAN set, ULONG* actual);
set_timer_resolution_fn set_timer_resolution;

wchar_t* new_path_block() { return static_cast<wchar_t*>(alloc_bytes(path_chars * sizeof(wchar_t))); }

// UTF-8 form of a path, for the reports.
void to_utf8(const wchar_t* wide, char* out, int capacity) {
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, capacity, nullptr, nullptr) <= 0) out[0] = 0;
}

void report_file_failure(const char* what, const wchar_t* path, uint32_t code) {
  char utf8[path_chars * 3];
  to_utf8(path, utf8, sizeof utf8);
  add_message(get_message_log(), 9, "<c=#%s>error</c>: failed to %s \"%s\": error %d (%s)", error_colour, what, utf8,
              (int)code, get_error_text(code));
}

// Opens (creating when missing) and closes a file of the add-on folder.
void touch_file(const wchar_t* path, int as_ini) {
  if (as_ini) {
    // a new kestrix.ini starts with the UTF-16 mark, so the profile functions keep its text intact
    if (!create_ini_file(path)) report_file_failure("open file", path, GetLastError());
    return;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    report_file_failure("open file", path, GetLastError());
    return;
  }
  CloseHandle(file);
}

// The folder of the game's program with its trailing backslash.
void get_game_folder(wchar_t* folder) {
  folder[0] = 0;
  uint32_t n = get_game_program_path(folder, path_chars);
  if (n >= path_chars) n = path_chars - 1;
  folder[n] = 0;
  wchar_t* slash = wcsrchr(folder, L'\\');
  if (slash) slash[1] = 0;
  else folder[0] = 0;
}

void remove_trailing_backslash(wchar_t* path) {
  size_t n = wcslen(path);
  if (n && path[n - 1] == L'\\') path[n - 1] = 0;
}

void make_addon_folder(main_state* m) {
  get_game_folder(m->addon_folder);
  wcsncat(m->addon_folder, L"addons\\kestrix\\", path_chars - 1 - wcslen(m->addon_folder));
  int result = SHCreateDirectoryExW(nullptr, m->addon_folder, nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS)
    report_file_failure("create", m->addon_folder, (uint32_t)result);
  remove_trailing_backslash(m->addon_folder);
}

void open_text_log(main_state* m) {
  _snwprintf(m->log_path, path_chars - 1, L"%ls\\kestrix.log", m->addon_folder);
  HANDLE file = CreateFileW(m->log_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    report_file_failure("create", m->log_path, GetLastError());
    return;
  }
  m->text_log_handle = file;
}

void form_documents_folder(main_state* m) {
  wchar_t documents[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents) != S_OK) documents[0] = 0;
  _snwprintf(m->documents_addon_folder, path_chars - 1, L"%ls\\Veyrath\\addons\\kestrix\\", documents);
  remove_trailing_backslash(m->documents_addon_folder);
}

// The reads of the game's file and the own file, made on a thread of their
// own from the start of run_startup while it builds its records; the log
// lines and the image check take the results when they come to them.
struct file_checks {
  wchar_t program[path_chars];
  wchar_t own[path_chars];
  uint32_t program_checksum;
  uint32_t own_checksum;
  const uint8_t* section;  // the entry section's bytes in the mapped file, or null
  uint32_t section_size;
  uint32_t section_checksum;
  HANDLE thread;  // null when the checks ran on the start-up thread
};

void run_file_checks(file_checks* f) {
  f->program_checksum = checksum_file(f->program, crc32c_polynomial);
  f->own_checksum = checksum_file(f->own, crc32c_polynomial);
  f->section = nullptr;
  f->section_size = 0;
  f->section_checksum = 0;
  if (find_entry_section(f->program, &f->section, &f->section_size))
    f->section_checksum = checksum_memory(f->section, (int32_t)f->section_size, crc32c_polynomial);
  else
    f->section = nullptr;
}

DWORD WINAPI file_checks_thread(void* checks) {
  run_file_checks(static_cast<file_checks*>(checks));
  return 0;
}

void begin_file_checks(file_checks* f) {
  f->program[0] = 0;
  uint32_t n = get_game_program_path(f->program, path_chars);
  f->program[n < path_chars ? n : path_chars - 1] = 0;
  f->own[0] = 0;
  GetModuleFileNameW(own_module, f->own, path_chars - 1);
  f->own[path_chars - 1] = 0;
  f->thread = CreateThread(nullptr, 0, file_checks_thread, f, 0, nullptr);
  if (!f->thread) run_file_checks(f);
}

void finish_file_checks(file_checks* f) {
  if (!f->thread) return;
  WaitForSingleObject(f->thread, INFINITE);
  CloseHandle(f->thread);
  f->thread = nullptr;
}

// The executable's code in memory against its file: the entry section.
void compare_image_with_file(main_state* m, const file_checks* f) {
  if (!f->section || !m->scan_start || f->section_size > m->scan_size) return;
  uint32_t in_memory = checksum_memory(m->scan_start, (int32_t)f->section_size, crc32c_polynomial);
  if (in_memory != f->section_checksum) m->exe_differs = 1;
}

void* imgui_alloc(size_t size, void*) { return alloc_bytes(size ? size : 1); }
void imgui_free(void* block, void*) {
  if (block) free_bytes(block);
}

void set_up_gui(main_state* m) {
  // The allocator first: the context and everything it allocates then come
  // from the counted allocator and go back to it.
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free, nullptr);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = 9;
  io.KeyMap[ImGuiKey_LeftArrow] = 37;
  io.KeyMap[ImGuiKey_RightArrow] = 39;
  io.KeyMap[ImGuiKey_UpArrow] = 38;
  io.KeyMap[ImGuiKey_DownArrow] = 40;
  io.KeyMap[ImGuiKey_PageUp] = 33;
  io.KeyMap[ImGuiKey_PageDown] = 34;
  io.KeyMap[ImGuiKey_Home] = 36;
  io.KeyMap[ImGuiKey_End] = 35;
  io.KeyMap[ImGuiKey_Delete] = 46;
  io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeyMap[ImGuiKey_A] = 65;
  io.KeyMap[ImGuiKey_C] = 67;
  io.KeyMap[ImGuiKey_V] = 86;
  io.KeyMap[ImGuiKey_X] = 88;
  io.KeyMap[ImGuiKey_Y] = 89;
  io.KeyMap[ImGuiKey_Z] = 90;
  ImGui::StyleColorsClassic(&ImGui::GetStyle());
  char folder[path_chars * 3];
  to_utf8(m->addon_folder, folder, sizeof folder);
  _snprintf(m->imgui_ini_name, path_chars - 1, "%s\\kestrix_imgui.ini", folder);
  io.IniFilename = m->imgui_ini_name;
}

void fill_level_table(combat_context* ctx) {
  if (!ctx->level_table) return;
  for (uint32_t level = 0; level < 84; level++) ctx->level_table[level] = (float)get_level_scale(0, level);
}

void write_shared_pointer_block(main_state* m, void* name_queue, void* registry) {
  if (!m->scan_start) return;
  shared_pointer_block block = {m, &g_combat_context, name_queue, registry, get_message_log(), GetProcessHeap()};
  write_code(&block, m->scan_start + m->scan_size - shared_block_distance, sizeof block);
}

}  // namespace

uint32_t (*get_game_program_path)(wchar_t* buffer, uint32_t capacity) = program_path_of_process;

uint32_t test_instance_marker(uint8_t* image_end, int entries_were_resolved) {
  static const uint8_t marked[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  uint8_t* marker = image_end - instance_marker_distance;
  uint8_t bytes[8];
  memcpy(bytes, marker, 8);
  if (memcmp(bytes, marked, 8) == 0) return start_already_marked;
  uint64_t value;
  memcpy(&value, bytes, 8);
  if (value) return start_foreign_bytes;
  if (entries_were_resolved) return start_resolved_before;
  write_code(marked, marker, 8);
  return start_clean;
}

uint8_t* reserve_code_cave(uint8_t* scan_start, uint8_t* image_end, uint32_t* error) {
  *error = 0;
  const int64_t start = (int64_t)(uintptr_t)scan_start;
  const int64_t end = (int64_t)(uintptr_t)image_end;
  const int64_t reach = (int64_t)jump_reach;
  // the farthest a stub may lie from a hooked byte, either way (the system
  // rounds a reservation down to its granularity, so the block is checked)
  auto reachable = [&](int64_t c) { return c + (int64_t)code_cave_size - start <= reach && end - c <= reach; };
  auto try_at = [&](int64_t at) -> uint8_t* {
    void* cave = VirtualAlloc((void*)(uintptr_t)at, code_cave_size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!cave) {
      *error = GetLastError();
      return nullptr;
    }
    if (reachable((int64_t)(uintptr_t)cave)) return static_cast<uint8_t*>(cave);
    VirtualFree(cave, 0, MEM_RELEASE);
    return nullptr;
  };
  // A reservation starts at the address rounded down to the allocation
  // granularity and fails when that address lies in memory in use. Such steps
  // are passed over without asking the system (which would answer
  // ERROR_INVALID_ADDRESS): the first block found stays the same, and a large
  // image no longer costs one failing call per 4 KB of it.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const int64_t granularity = system.dwAllocationGranularity ? (int64_t)system.dwAllocationGranularity : 0x10000;
  auto round_up = [&](int64_t a) { return (a + granularity - 1) / granularity * granularity; };
  // 1 with the region in use that holds the step's rounded address
  auto in_use = [&](int64_t at, int64_t* region_start, int64_t* region_end) {
    MEMORY_BASIC_INFORMATION info;
    int64_t base = at / granularity * granularity;
    if (!VirtualQuery((void*)(uintptr_t)base, &info, sizeof info) || info.State == MEM_FREE) return 0;
    *region_start = (int64_t)(uintptr_t)info.BaseAddress;
    *region_end = *region_start + (int64_t)info.RegionSize;
    return 1;
  };
  int64_t region_start, region_end;
  for (int64_t i = 0; i < 0x100000 && reachable(start + i * 4096);) {
    if (in_use(start + i * 4096, &region_start, &region_end)) {
      *error = ERROR_INVALID_ADDRESS;
      // on to the first step whose rounded address lies past the region
      int64_t next = (round_up(region_end) - start + 4095) / 4096;
      i = next > i ? next : i + 1;
      continue;
    }
    if (uint8_t* cave = try_at(start + i * 4096)) return cave;
    i++;
  }
  for (int64_t i = 0; i < 0x100000 && i * 4096 <= start && reachable(start - i * 4096);) {
    if (in_use(start - i * 4096, &region_start, &region_end)) {
      *error = ERROR_INVALID_ADDRESS;
      // on to the first step (downward) whose rounded address lies below the region
      int64_t below = round_up(region_start);
      int64_t next = start >= below ? (start - below) / 4096 + 1 : i + 1;
      i = next > i ? next : i + 1;
      continue;
    }
    if (uint8_t* cave = try_at(start - i * 4096)) return cave;
    i++;
  }
  if (!*error) *error = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

uint64_t startup_marks[startup_stage_count];

void mark_startup_stage(uint32_t stage) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (stage < startup_stage_count) startup_marks[stage] = (uint64_t)now.QuadPart;
}

void start_program() {
  memset(startup_marks, 0, sizeof startup_marks);
  mark_startup_stage(stage_program);
  program_start_time = get_tick_ms();
  int entries_were_resolved = is_delay_execution_resolved() || set_timer_resolution != nullptr;
  resolve_delay_execution();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll) set_timer_resolution = (set_timer_resolution_fn)(void*)GetProcAddress(ntdll, "ZwSetTimerResolution");
  ULONG actual = 0;
  if (set_timer_resolution) set_timer_resolution(1, TRUE, &actual);
  g_startup_hooks.install_invalid_parameter_handler();
  uint32_t status = start_foreign_bytes;
  if (scan_range_start) status = test_instance_marker(scan_range_start + scan_range_size, entries_were_resolved);
  if (run_startup(&g_main_state, status)) {
    mark_startup_stage(stage_hook_thread);
    HANDLE thread = CreateThread(nullptr, 0, g_startup_hooks.install_present_hook, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
  }
  mark_startup_stage(startup_end);
}

uint32_t run_startup(main_state* m, uint32_t status) {
  // 1, 2: the record, the scan range, the pool chunk size
  mark_startup_stage(stage_records);
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->scan_start = scan_range_start;
  m->scan_size = scan_range_size;
  // the files' checksums for the log lines and the image check, read
  // meanwhile (not on the stack: the thread writes them even if an
  // allocation failure unwinds this frame)
  static file_checks files;
  begin_file_checks(&files);
  uint32_t chunk = get_min_cache_size();
  m->pool_chunk_bytes = chunk < 0x4000 ? 0x4000 : chunk > 0x80000 ? 0x80000 : chunk;

  // 3: the blocks of the record
  m->extension_slots = alloc_bytes(extension_slot_count * sizeof(extension_slot));
  m->extension_slot_refs = static_cast<void**>(alloc_bytes(extension_slot_count * sizeof(void*)));
  m->extension_slot_values = static_cast<uint32_t*>(alloc_bytes(extension_slot_count * sizeof(uint32_t)));
  extension_fields fields = {static_cast<extension_slot*>(m->extension_slots),
                             reinterpret_cast<uint64_t*>(m->extension_slot_refs),
                             m->extension_slot_values,
                             &m->extension_count,
                             &m->has_combat_extension,
                             &m->has_options_tab_extension,
                             &m->has_options_windows_extension,
                             &m->has_window_message_extension,
                             &m->extended_mode,
                             &m->processing_disabled,
                             &m->swap_chain};
  bind_extension_fields(&fields);
  m->string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
  m->build_id = static_cast<char*>(alloc_bytes(build_id_size));
  m->addon_folder = new_path_block();
  m->documents_addon_folder = new_path_block();
  m->own_path = new_path_block();
  m->ini_path = new_path_block();
  m->log_path = new_path_block();
  m->imgui_ini_name = static_cast<char*>(alloc_bytes(path_chars));
  init_settings_store();
  m->encounter_pool = g_settings_store.encounter_pool;
  m->boss_encounter_path = g_settings_store.boss_encounter_path;
  m->boss_encounter_path_utf8 = g_settings_store.boss_encounter_path_utf8;
  init_colour_tables();

  // 4: no text log and no workers yet
  m->text_log_handle = INVALID_HANDLE_VALUE;
  m->event_thread = m->combat_tick_thread = m->stats_worker = m->agent_thread = INVALID_HANDLE_VALUE;

  // 5, 6: the long-lived records and the placeholder agents
  init_combat_context(&g_combat_context);
  void* registry = g_startup_hooks.make_panel_registry();
  message_log* messages = get_message_log();
  init_message_log(messages);
  messages->start_tick = program_start_time;
  init_name_request_queue(&g_name_request_queue);
  void* name_queue = &g_name_request_queue;
  init_placeholder_agents(&g_combat_context);

  // 7: the block another module finds in the game image
  write_shared_pointer_block(m, name_queue, registry);

  // 8 to 10: texts
  mark_startup_stage(stage_texts);
  format_build_id(m->build_id);
  set_default_strings();
  set_fixed_name_entries(&g_combat_context);
  g_startup_hooks.prepare_log_window();

  // 11 to 14: folders and the text log
  mark_startup_stage(stage_addon_folder);
  make_addon_folder(m);
  mark_startup_stage(stage_text_log);
  open_text_log(m);
  mark_startup_stage(stage_documents);
  form_documents_folder(m);
  mark_startup_stage(stage_build_line);
  log_printf("info: build %s", m->build_id);

  // 15: the code cave, within reach of every hooked place
  mark_startup_stage(stage_cave);
  uint32_t cave_error = 0;
  uint8_t* cave = m->scan_start ? reserve_code_cave(m->scan_start, m->scan_start + m->scan_size, &cave_error) : nullptr;
  if (!m->scan_start) cave_error = ERROR_INVALID_ADDRESS;
  m->cave_pointer = cave;

  // 16 to 18: where the program runs
  mark_startup_stage(stage_process_line);
  finish_file_checks(&files);
  char utf8[path_chars * 3];
  to_utf8(files.program, utf8, sizeof utf8);
  log_printf("info: in process %s, 0x%llX-0x%llX (0x%08lX)", utf8, (unsigned long long)(uintptr_t)m->scan_start,
             (unsigned long long)((uintptr_t)m->scan_start + m->scan_size), (unsigned long)files.program_checksum);
  mark_startup_stage(stage_own_line);
  wcscpy(m->own_path, files.own);
  to_utf8(m->own_path, utf8, sizeof utf8);
  uint64_t own_base = (uint64_t)(uintptr_t)own_module_info.lpBaseOfDll;
  log_printf("info: as %s %s, 0x%llX-0x%llX (0x%08lX)", entry_id ? "proxy" : "addon", utf8,
             (unsigned long long)(own_base + 4096),
             (unsigned long long)(own_base + own_module_info.SizeOfImage - 4096),
             (unsigned long)files.own_checksum);
  if (chainloading_flag == 1) log_printf("info: chainloading active");

  // 19: one more reference to the own library, never given back
  mark_startup_stage(stage_own_library);
  LoadLibraryW(m->own_path);

  // 20, 21: Wine, and the game's code against its file
  mark_startup_stage(stage_wine);
  if (const char* wine = detect_wine()) {
    m->wine_version = wine;
    log_printf("info: detected wine %s", wine);
  }
  mark_startup_stage(stage_image_check);
  compare_image_with_file(m, &files);

  // 22 to 24: the ini files
  mark_startup_stage(stage_ini_files);
  _snwprintf(m->ini_path, path_chars - 1, L"%ls\\kestrix.ini", m->addon_folder);
  touch_file(m->ini_path, 1);
  read_pattern_warning_setting(m->ini_path);
  read_crash_settings(m->ini_path);  // before the crash hooks go in
  wchar_t imgui_ini[path_chars];
  _snwprintf(imgui_ini, path_chars - 1, L"%ls\\kestrix_imgui.ini", m->addon_folder);
  imgui_ini[path_chars - 1] = 0;
  touch_file(imgui_ini, 0);

  // 25: where the start stops
  mark_startup_stage(stage_stop_points);
  if (!cave) {
    log_printf("error: virtualalloc failed: error %d (%s)", (int)cave_error, get_error_text(cave_error));
    return 0;
  }
  if (status == start_already_marked) {
    log_printf("error: client already modified");
    return 0;
  }
  if (status == start_foreign_bytes) {
    log_printf("warning: client modification status unknown");
    return 0;
  }
  // 26
  if (m->exe_differs) log_printf("warning: client executable in memory does not match executable on disk");
  if (status == start_resolved_before) log_printf("warning: kestrix previously initialized");

  // 27 to 30: window sections, the cave's fill, the scan and the hooks, levels
  g_startup_hooks.read_panels(m->ini_path);
  mark_startup_stage(stage_scan_queue);
  memset(cave, 0xCC, code_cave_stub_bytes);
  scan_counter_lock = &start_lock;
  attach_hooks(fill_pattern_table);
  mark_startup_stage(stage_levels);
  fill_level_table(&g_combat_context);

  // 31, 32: the GUI library and the settings
  mark_startup_stage(stage_gui);
  set_up_gui(m);
  mark_startup_stage(stage_settings);
  set_ini_path(m->ini_path);
  load_settings(0);
  m->history_length = g_settings.history_length;
  m->history_length_individual = g_settings.history_length_individual;
  m->font_size = g_settings.font_size;

  // 33, 34: signatures not found
  mark_startup_stage(stage_finish);
  if (m->nonessential_missing && !g_settings.no_warn_nonessential_patterns) {
    add_message(get_message_log(), 9, "<c=#%s>error</c>: couldn't find one or more nonessential patterns (%u)",
                error_colour, m->nonessential_missing);
    log_printf("error: couldn't find one or more nonessential patterns (%u)", m->nonessential_missing);
  }
  if (m->essential_missing) {
    add_message(get_message_log(), 9, "<c=#%s>error</c>: couldn't find one or more patterns (%u)", error_colour,
                m->essential_missing);
    log_printf("error: couldn't find one or more patterns (%u)", m->essential_missing);
    m->processing_disabled = 1;
  }

  // 35 to 37
  g_startup_hooks.load_ui_font(m);
  g_startup_hooks.publish_for_extensions(m);
  m->started = 1;
  return m->started;
}

void stop_threads(main_state* m) {
  m->ui_hidden = 1;
  // each slot is set to -1 before its handle is closed, so a worker sees it
  // and ends and nothing queues to a closed handle; the event thread is woken
  // from its long sleep by a call queued while its handle is still open
  stop_worker_threads();
}

void handle_game_exit(main_state* m) {
  if (!m->started) return;
  m->started = 0;
  if (m->present_count) {
    if (ImGui::GetCurrentContext()) ImGui::SaveIniSettingsToDisk(m->imgui_ini_name);
    save_settings();
    g_startup_hooks.release_extensions(m);
  }
  log_printf("info: game exit");
  HANDLE file = m->text_log_handle;
  if (file != INVALID_HANDLE_VALUE && file) {
    m->text_log_handle = INVALID_HANDLE_VALUE;
    FlushFileBuffers(file);
    CloseHandle(file);
  }
}
