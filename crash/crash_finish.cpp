/*
 * Works in two processes that share only a command line. In the crashing process, finish_crash
 * passes a once-only gate, has save_crash_log close and copy the log, builds a rundll32 command in
 * static buffers and blocks until that child ends. In the child, show_crash_message shows the box,
 * then lets crash_log_path_from_argument check the text before the shell opens it. The argument is
 * either the quoted path of the copy or the quoted word fail, which stops the child after the box.
 */
#include "crash/crash_finish.h"

#include <windows.h>
#include <shellapi.h>
#include <cstring>
#include <cwchar>

#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "host/main_state.h"

namespace {

constexpr uint32_t path_room = 4096;  // 4095 wide characters and the terminator
const char crash_log_name[] = "kestrix_lastcrash.log";
const wchar_t crash_log_name_wide[] = L"kestrix_lastcrash.log";

// Goes from 0 to 1 and is not set back; the exchange hands the old 0 to exactly one thread.
volatile LONG finish_started;
// the crash's own buffers: nothing is allocated on the way out
wchar_t copy_path[path_room];
wchar_t own_file[path_room];
wchar_t command_line[path_room];

// Appends to a text of room characters; 0 (and the text cut back) when the
// whole piece does not fit.
int append_wide(wchar_t* text, uint32_t room, const wchar_t* piece) {
  size_t length = wcslen(text), add = wcslen(piece);
  // The sum must stay below room so that the terminator fits: with room 4096, 4095 characters pass
  // and 4096 are refused.
  if (length + add >= room) return 0;
  memcpy(text + length, piece, (add + 1) * sizeof(wchar_t));
  return 1;
}

// The library's own file: the start-up's record of it, else the module that
// holds this code.
const wchar_t* own_library_path() {
  const wchar_t* recorded = get_main_state()->own_path;
  if (recorded && recorded[0]) return recorded;
  HMODULE self = nullptr;
  own_file[0] = 0;
  // The address of this very function picks the module, whatever its file is called. The
  // unchanged-refcount flag means there is no reference to give back.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         (const wchar_t*)(void*)&own_library_path, &self))
    GetModuleFileNameW(self, own_file, path_room);
  own_file[path_room - 1] = 0;
  return own_file;
}

// Closes the text log for good and copies it; 1 when the copy was made.
int save_crash_log() {
  HANDLE log = get_text_log_handle();
  if (log == INVALID_HANDLE_VALUE || !log) return 0;
  FlushFileBuffers(log);
  CloseHandle(log);
  // With the handle marked invalid, a later call returns 0 at the top instead of closing the same
  // handle twice.
  set_text_log_handle(INVALID_HANDLE_VALUE);
  main_state* state = get_main_state();
  if (!state->addon_folder || !state->log_path) return 0;
  copy_path[0] = 0;
  if (!append_wide(copy_path, path_room, state->addon_folder) || !append_wide(copy_path, path_room, L"\\") ||
      !append_wide(copy_path, path_room, crash_log_name_wide))
    return 0;
  DeleteFileW(copy_path);
  return CopyFileW(state->log_path, copy_path, FALSE) ? 1 : 0;
}

}  // namespace

void finish_crash() {
  if (InterlockedExchange(&finish_started, 1)) ExitThread(1);
  int copied = save_crash_log();
  // copy_path still holds the path that save_crash_log built, so nothing may reuse that buffer in
  // between.
  const wchar_t* argument = copied && !g_settings.ignore_error_log ? copy_path : L"fail";
  command_line[0] = 0;
  // Forms rundll32.exe "library",c_exceptionerrormsg "argument". The chain stops at the first
  // piece that does not fit, and then no process is started.
  int formed = append_wide(command_line, path_room, L"rundll32.exe \"") &&
               append_wide(command_line, path_room, own_library_path()) &&
               append_wide(command_line, path_room, L"\",c_exceptionerrormsg \"") &&
               append_wide(command_line, path_room, argument) && append_wide(command_line, path_room, L"\"");
  if (!formed) return;
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof process);
  // CreateProcessW may write into its command line, so it needs this writable array and not a
  // literal.
  if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// The message process ------------------------------------------------------------

int crash_log_path_from_argument(const char* argument, char* out, uint32_t size) {
  if (!argument || !out || !size) return 0;
  const char* start = argument;
  while (*start == ' ' || *start == '\t') start++;
  const char* end = start + strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) end--;
  // Strips one matching pair of quotes. A lone quote stays in the text and is refused by the
  // character check below.
  if (end - start >= 2 && *start == '"' && end[-1] == '"') {
    start++;
    end--;
  }
  size_t length = (size_t)(end - start);
  if (!length || length >= size) return 0;
  // a full path: a drive and a separator, or a share
  int drive = ((start[0] | 0x20) >= 'a' && (start[0] | 0x20) <= 'z') && length > 2 && start[1] == ':' &&
              (start[2] == '\\' || start[2] == '/');
  int share = length > 2 && start[0] == '\\' && start[1] == '\\';
  if (!drive && !share) return 0;
  const char* name = start;
  for (const char* p = start; p < end; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20 || strchr("\"<>|*?", c)) return 0;
    // The colon is accepted only at index 1 of a drive path, so C:\a.log:b is refused.
    if (c == ':' && !(drive && p == start + 1)) return 0;  // no stream, no scheme
    if (c == '\\' || c == '/') name = p + 1;
  }
  size_t name_length = (size_t)(end - name);
  // sizeof counts the terminator, hence the 1 taken off: the name has 21 characters. Letter case
  // is ignored.
  if (name_length != sizeof crash_log_name - 1 || _strnicmp(name, crash_log_name, name_length) != 0) return 0;
  memcpy(out, start, length);
  out[length] = 0;
  return 1;
}

int show_crash_message(const char* command_line_text) {
  MessageBoxW(nullptr, L"Intercepted unhandled exception in VYR process. Game will terminate when this box is closed",
              nullptr, MB_OK);
  // The quotes belong to the comparison because finish_crash puts them around each argument.
  if (!command_line_text || strcmp(command_line_text, "\"fail\"") == 0) return 0;
  char path[MAX_PATH * 4];
  if (!crash_log_path_from_argument(command_line_text, path, sizeof path)) return 0;
  SHELLEXECUTEINFOA info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.lpFile = path;
  info.lpParameters = "";
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExA(&info);
  return 0;
}
