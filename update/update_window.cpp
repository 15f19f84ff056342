/*
 * Draws the update window on the render thread and carries an update from download to launch. The
 * first frame that may update starts the download thread; once that has set update_verified, a
 * press of the button checks the file, saves the settings and starts the update process. A waiting
 * thread then reports the case where the game is still running. The threads meet in the window's
 * state block: its byte flags move the window forward, and an error text, once set, takes the
 * button's place.
 */
#include "update/update_window.h"

#include <shellapi.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "foundation/appearance.h"
#include "foundation/build_info.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "imgui.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "update/version_check.h"

uint32_t (*update_elevation_check)() = is_process_elevated;
// The waiter uses this both as its time limit and, divided by 1000, as the seconds in its message:
// 120000 reads as 120 s.
uint32_t update_wait_ms = 120000;
volatile LONG update_waits_done;

namespace {

constexpr const char* warning_colour = "FFFF60";
// The size of both the local text and the heap block in set_update_error, which copies one whole
// array into the other.
constexpr uint32_t error_text_bytes = 384;
// The longest command line a process can be given, terminator included.
constexpr uint32_t command_line_chars = 32768;

void text_in(uint32_t row, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(row));
  // Drawn unformatted, so a percent sign in a text is shown as it stands.
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

// The date is one decimal number, year first: 20010203 splits into 2001, 2 and 3 and is drawn as
// 2001-02-03. The leading blank keeps it off the label.
void draw_date(uint32_t v) {
  char text[32];
  _snprintf(text, sizeof text - 1, " %04u-%02u-%02u", v / 10000, (v / 100) % 100, v % 100);
  text[sizeof text - 1] = 0;
  ImGui::TextUnformatted(text);
}

void draw_md5(const char* md5) {
  char text[48];
  // A missing MD5 is drawn as two blanks, so the window keeps its line while the value is not
  // there yet.
  _snprintf(text, sizeof text - 1, "  %s", md5 ? md5 : "");
  text[sizeof text - 1] = 0;
  text_in(CCOL_DGREY, text);
}

// One build's line: its label, its date at the label column's end, its MD5.
void draw_build(uint32_t label_row, const char* label, float column, uint32_t date, const char* md5) {
  text_in(label_row, label);
  ImGui::SameLine(column);
  draw_date(date);
  // No SameLine comes before this, so the MD5 takes a line of its own under the label and date.
  draw_md5(md5);
}

// Heap block handed to the waiting thread, which closes the process handle and frees the block.
// When the thread cannot be made, launch_update does both.
struct update_wait {
  HANDLE process;  // may be null: the shell started the update without handing one back
  vercheck_state* state;
};

// Off the render thread: the update process normally ends the game while
// this waits; when the game is still here, the window says why.
DWORD WINAPI wait_for_update(void* argument) {
  update_wait* wait = static_cast<update_wait*>(argument);
  // Starting as a timeout lets the path without a process handle, which can only sleep, end in the
  // timeout message.
  DWORD ended = WAIT_TIMEOUT;
  if (wait->process)
    ended = WaitForSingleObject(wait->process, update_wait_ms);
  else
    Sleep(update_wait_ms);
  // This thread lives in the game, so reaching this point with the update process ended means that
  // the game was not closed.
  if (ended == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(wait->process, &code);
    set_update_error(wait->state, "update process ended without closing the game: exit code %lu",
                     (unsigned long)code);
  } else {
    set_update_error(wait->state, "update process did not close the game within %u s", update_wait_ms / 1000);
  }
  if (wait->process) CloseHandle(wait->process);
  free_bytes(wait);
  // Counted last, when the handle is closed and the block freed, so whoever sees the new count
  // finds the wait wholly finished.
  InterlockedIncrement(&update_waits_done);
  return 0;
}

// Everything the player set is written now: the update process ends the
// game, so the game-exit path that would save it never runs.
void save_before_update() {
  main_state* m = &g_main_state;
  // ImGui saves from its current context, so without one, or without a file name, its part is left
  // out.
  if (ImGui::GetCurrentContext() && m->imgui_ini_name && m->imgui_ini_name[0])
    ImGui::SaveIniSettingsToDisk(m->imgui_ini_name);
  if (get_ini_path()[0]) save_settings();
}

// The launch steps: check the update file, save, start the update process
// and wait for it off the render thread.
void launch_update(vercheck_state* state) {
  main_state* m = &g_main_state;
  wchar_t path[1024];
  if (!get_update_file_path(m, path, 1024)) {
    set_update_error(state, "failed to load update: error %d (%s)", (int)ERROR_FILENAME_EXCED_RANGE,
                     get_error_text(ERROR_FILENAME_EXCED_RANGE));
    return;
  }
  // A full load, with imports resolved and the library's start code run, shows that Windows
  // accepts the file before anything is saved or started.
  HMODULE update = LoadLibraryExW(path, nullptr, 0);
  if (!update) {
    DWORD error = GetLastError();
    set_update_error(state, "failed to load update: error %d (%s)", (int)error, get_error_text(error));
    return;
  }
  FARPROC entry = GetProcAddress(update, "c_closeandupdate");
  // The entry is only tested for null afterwards and not called, so the library can be released
  // first.
  FreeLibrary(update);
  if (!entry) {
    set_update_error(state, "failed to get export from update");
    return;
  }

  // "<process id>,<the game's whole command line>", and the two forms it goes in
  const wchar_t* game_command = GetCommandLineW();
  // 16 extra characters cover an id of up to 10 digits, the comma and the terminator.
  size_t argument_chars = wcslen(game_command) + 16;
  wchar_t* argument = static_cast<wchar_t*>(alloc_bytes(argument_chars * sizeof(wchar_t)));
  wchar_t* command = static_cast<wchar_t*>(alloc_bytes(command_line_chars * sizeof(wchar_t)));
  wchar_t* parameters = static_cast<wchar_t*>(alloc_bytes(command_line_chars * sizeof(wchar_t)));
  _snwprintf(argument, argument_chars - 1, L"%u,%ls", (unsigned)GetCurrentProcessId(), game_command);
  // CreateProcessW takes the program name within its command line, while ShellExecuteExW takes it
  // apart from the parameters, hence two texts. The argument may hold quotes itself;
  // parse_update_argument takes off the outer pair.
  int command_length =
      _snwprintf(command, command_line_chars - 1, L"rundll32.exe \"%ls\",c_closeandupdate \"%ls\"", path, argument);
  int parameters_length = _snwprintf(parameters, command_line_chars - 1, L"\"%ls\",c_closeandupdate \"%ls\"", path,
                                     argument);
  free_bytes(argument);
  // A negative length means the text was cut, and 32767 means it filled the count without a
  // terminator. Both are refused, since a shortened command line would restart the game with the
  // wrong arguments.
  if (command_length < 0 || command_length >= (int)command_line_chars - 1 || parameters_length < 0 ||
      parameters_length >= (int)command_line_chars - 1) {
    free_bytes(command);
    free_bytes(parameters);
    set_update_error(state, "failed to start update: command line too long");
    return;
  }

  // Must come before the start, because the update process may end the game at any moment after
  // it.
  save_before_update();
  HANDLE process = nullptr;
  // Stays 0 on success and alone decides the outcome below. The process handle cannot, as the
  // shell may succeed without returning one; a shell failure with no code is given
  // ERROR_GEN_FAILURE.
  DWORD error = 0;
  if (update_elevation_check()) {
    SHELLEXECUTEINFOW shell = {};
    shell.cbSize = sizeof shell;
    shell.fMask = SEE_MASK_NOCLOSEPROCESS;
    shell.lpVerb = L"runas";
    shell.lpFile = L"rundll32.exe";
    shell.lpParameters = parameters;
    shell.nShow = SW_SHOW;
    if (ShellExecuteExW(&shell))
      process = shell.hProcess;
    else
      error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  } else {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      process = started.hProcess;
    } else {
      error = GetLastError();
    }
  }
  free_bytes(command);
  free_bytes(parameters);
  if (error) {
    set_update_error(state, "failed to start update: error %d (%s)", (int)error, get_error_text(error));
    return;
  }
  state->launch_started = 1;
  update_wait* wait = static_cast<update_wait*>(alloc_bytes(sizeof(update_wait)));
  wait->process = process;
  wait->state = state;
  HANDLE waiter = CreateThread(nullptr, 0, wait_for_update, wait, 0, nullptr);
  if (waiter) {
    CloseHandle(waiter);
  } else {
    // no thread to wait on: the update goes on, the window cannot follow it
    if (process) CloseHandle(process);
    free_bytes(wait);
  }
}

}  // namespace

void set_update_error(vercheck_state* state, const char* format, ...) {
  char text[error_text_bytes];
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(text, sizeof text - 1, format, args);
  va_end(args);
  // A negative count means the text was cut, and the terminator then takes the last byte.
  text[n < 0 ? sizeof text - 1 : n] = 0;
  add_message(get_message_log(), 9, "<c=#%s>warning</c>: %s", warning_colour, text);
  if (state->error_text) return;  // the first failure is the one shown
  // Two threads can both have seen null above. The exchange lets one block in and the loser frees
  // its own, so a text the window is already drawing is not replaced.
  char* block = static_cast<char*>(alloc_bytes(error_text_bytes));
  memcpy(block, text, sizeof text);
  if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&state->error_text), block, nullptr))
    free_bytes(block);
}

void draw_vercheck(panel* window, uint32_t, uint32_t in_combat) {
  if (!(window->visible & 0xFF)) return;
  get_panel_params(window, vercheck_params_bytes);
  vercheck_state* state = static_cast<vercheck_state*>(get_panel_state(window, vercheck_state_bytes));
  const main_state* m = &g_main_state;
  set_panel_title(window, "kestrix");
  // the first time it shows: in the middle of the screen, over the other windows
  if (window->pos[0] == -1000.0f) {
    // The pivot of 0.5 places the window's centre, not its corner, at half the display: 960, 540
    // on a 1920 by 1080 screen.
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowFocus();
  }
  if (begin_panel_window(window, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) {
    store_panel_rect(window);
    apply_panel_position(window);
    const char* available = get_ui_text(708);
    const char* current = get_ui_text(709);
    float label_width = ImGui::CalcTextSize(available).x;
    float current_width = ImGui::CalcTextSize(current).x;
    if (current_width > label_width) label_width = current_width;
    // The wider label sets the column, so both dates line up: labels of 60 and 84 with the cursor
    // at 8 give 92.
    float column = ImGui::GetCursorPosX() + label_width;
    draw_build(CCOL_LGREEN, available, column, m->remote_version_date, m->remote_md5);
    draw_build(CCOL_LYELLOW, current, column, m->local_version_date, m->local_md5);
    ImGui::Spacing();
    if (entry_id == 0) text_in(CCOL_LRED, get_ui_text(1064));
    grey_text(get_ui_text(1052));
    ImGui::Spacing();
    ImGui::Spacing();

    // the library is replaced only where it came in as the game's d3d11
    // library or through a loader
    if (entry_family == 11 || entry_family == 1) {
      if (!state->download_started) {
        // Set before the thread is made, so the next frame does not start a second download.
        state->download_started = 1;
        HANDLE thread = CreateThread(nullptr, 0, download_update_thread, state, 0, nullptr);
        if (thread) CloseHandle(thread);
      } else if (const char* error = state->error_text) {
        char text[error_text_bytes + 64];
        _snprintf(text, sizeof text - 1, "%s: %s", get_ui_text(1055), error);
        text[sizeof text - 1] = 0;
        text_in(CCOL_LRED, text);
      } else {
        // Kept in a local because the download thread can set update_verified between the two
        // tests; the push and the pop would then no longer match.
        bool disabled = !state->update_verified || in_combat || state->launch_started;
        if (disabled)
          ImGui::BeginDisabled();
        else
          ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREEN));
        bool pressed = ImGui::Button(get_ui_text(1054), ImVec2(0, 0));
        if (disabled)
          ImGui::EndDisabled();
        else
          ImGui::PopStyleColor(1);
        if (pressed && !disabled) launch_update(state);
      }
    }
  }
  // Outside the condition, since ImGui wants an End for a Begin even when the window's content is
  // skipped.
  ImGui::End();
}
