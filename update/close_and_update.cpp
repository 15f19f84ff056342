/*
 * Ends a running game, overwrites the library it had loaded with the file this code runs from, and
 * starts the game again. The argument is recovered first and split into a process id and the
 * game's parameters. The game's program path and module list are then read through its process
 * handle, which needs the game alive, so all lookups come before the termination. The wait for the
 * library's release, the copy and the restart follow it. An error return before the termination
 * leaves the game running.
 */
#include "update/close_and_update.h"

#include <psapi.h>
#include <shellapi.h>
#include <cstdarg>
#include <cwchar>
#include <vector>

#include "foundation/build_info.h"
#include "foundation/text_log.h"

namespace {

// The longest path or command line the system takes, terminator included.
constexpr uint32_t long_chars = 32768;
constexpr uint32_t module_room = 1024;
constexpr uint32_t open_attempts = 10;

// The length -1 makes both calls count the terminator, so "ab" gives n = 3 and the last resize
// brings the string back to 2. Null text and text that cannot be converted both come back empty.
std::wstring widen(const char* text, UINT code_page) {
  if (!text) return std::wstring();
  int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(n, L'\0');
  MultiByteToWideChar(code_page, 0, text, -1, out.data(), n);
  out.resize(n - 1);
  return out;
}

// The system's text for an error code, wide.
std::wstring error_text(DWORD code) { return widen(get_error_text(code), CP_ACP); }

// One message box with no owner, the default caption and OK.
int show_message(const wchar_t* format, ...) {
  // Room for three texts of the longest length plus the wording, enough for the copy failure with
  // its two paths. _vsnwprintf returns a negative count when it cuts the text, and the terminator
  // then goes into the last element.
  std::vector<wchar_t> text(3 * long_chars + 512);
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(text.data(), text.size() - 1, format, args);
  va_end(args);
  text[n < 0 ? text.size() - 1 : (size_t)n] = 0;
  return MessageBoxW(nullptr, text.data(), nullptr, MB_OK);
}

// A file path of a module of a process (own: GetModuleFileNameW); empty when
// it cannot be read or does not fit.
std::wstring module_path(HANDLE process, HMODULE module, DWORD* error) {
  std::vector<wchar_t> path(long_chars);
  DWORD n = process ? K32GetModuleFileNameExW(process, module, path.data(), long_chars)
                    : GetModuleFileNameW(module, path.data(), long_chars);
  *error = n ? 0 : GetLastError();
  // A path that is too long is cut and still returns a length, so a result that fills the buffer
  // counts as an error and no shortened path is passed on.
  if (n >= long_chars - 1) *error = ERROR_FILENAME_EXCED_RANGE;
  if (*error) return std::wstring();
  return std::wstring(path.data(), n);
}

int ends_with_insensitive(const std::wstring& text, const wchar_t* tail) {
  size_t n = wcslen(tail);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

HMODULE own_module_handle() {
  HMODULE module = nullptr;
  // The address of a function in this library finds its handle; a null module name would give the
  // program that loaded it. The reference count is left alone, so the handle needs no FreeLibrary.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&close_and_update), &module);
  return module;
}

}  // namespace

// For example "12,"C:\g.exe" -n "a b"" gives the id 12 and the parameters -n "a b" with their
// leading blank. The outputs are reset first, so a return of 0 leaves them 0 and empty.
int parse_update_argument(const wchar_t* argument, uint32_t* process_id, std::wstring* parameters) {
  *process_id = 0;
  parameters->clear();
  if (!argument) return 0;
  const wchar_t* at = argument;
  while (*at == L' ' || *at == L'\t') at++;
  int quoted = *at == L'"';
  if (quoted) at++;
  uint64_t id = 0;
  const wchar_t* digits = at;
  while (*at >= L'0' && *at <= L'9' && id <= 0xFFFFFFFFull) id = id * 10 + (uint32_t)(*at++ - L'0');
  // The digit loop stops as soon as the id passes 32 bits, long before the 64-bit sum could wrap.
  if (at == digits || id > 0xFFFFFFFFull || *at != L',') return 0;
  at++;
  // the game's program path: quoted up to its closing quote, else up to a blank
  if (*at == L'"') {
    const wchar_t* end = wcschr(at + 1, L'"');
    if (!end) return 0;
    at = end + 1;
  } else {
    while (*at && *at != L' ' && *at != L'\t') at++;
  }
  size_t length = wcslen(at);
  // One quote is dropped, the partner of the opening one; a quote that closes the game's own last
  // argument stays.
  if (quoted && length && at[length - 1] == L'"') length--;
  *process_id = (uint32_t)id;
  parameters->assign(at, length);
  return 1;
}

std::wstring get_update_argument(const wchar_t* command_line, const char* narrow_argument) {
  std::wstring narrow = widen(narrow_argument, CP_UTF8);
  uint32_t narrow_id = 0, wide_id = 0;
  std::wstring ignored;
  int narrow_ok = parse_update_argument(narrow.c_str(), &narrow_id, &ignored);
  static const wchar_t entry[] = L"c_closeandupdate";
  const size_t entry_chars = sizeof entry / sizeof entry[0] - 1;
  if (command_line) {
    for (const wchar_t* at = command_line; *at; at++) {
      if (_wcsnicmp(at, entry, entry_chars) != 0) continue;
      const wchar_t* rest = at + entry_chars;
      // A longer name that only starts with the entry's, such as one going on with ".dll", is
      // passed over and the scan goes on.
      if (*rest != L' ' && *rest != L'\t' && *rest != 0) continue;
      while (*rest == L' ' || *rest == L'\t') rest++;
      // the same argument as the narrow one, only with every character kept
      if (parse_update_argument(rest, &wide_id, &ignored) && (!narrow_ok || wide_id == narrow_id))
        return std::wstring(rest);
      break;
    }
  }
  return narrow;
}

int close_and_update(const char* narrow_argument) {
  // 1. the game's process and its own arguments
  std::wstring argument = get_update_argument(GetCommandLineW(), narrow_argument);
  uint32_t process_id = 0;
  std::wstring parameters;
  // The result is not needed: text that does not parse leaves the id 0, which OpenProcess refuses,
  // so step 2 reports it.
  parse_update_argument(argument.c_str(), &process_id, &parameters);
  if (parameters.size() >= long_chars - 1)
    return show_message(L"failed to read the game's command line, update aborted: error %d (%ls)",
                        ERROR_FILENAME_EXCED_RANGE, error_text(ERROR_FILENAME_EXCED_RANGE).c_str());

  // 2.
  HANDLE game = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id);
  if (!game) {
    DWORD error = GetLastError();
    return show_message(L"failed to open parent process: error %d (%ls)", (int)error, error_text(error).c_str());
  }

  // 3. the game's program
  DWORD error = 0;
  std::wstring game_program = module_path(game, nullptr, &error);
  if (game_program.empty()) {
    CloseHandle(game);
    return show_message(L"failed to open parent process: error %d (%ls)", (int)error, error_text(error).c_str());
  }

  // 4. the source is this very file: the verified download the game launched
  std::wstring source = module_path(nullptr, own_module_handle(), &error);
  if (source.empty() || !ends_with_insensitive(source, L".dll_update")) {
    CloseHandle(game);
    return show_message(L"failed to find kestrix dll_update file, update aborted");
  }

  // 5. the game's own copy of the program: the one module that has this entry
  std::vector<HMODULE> modules(module_room);
  DWORD needed = 0;
  if (!K32EnumProcessModules(game, modules.data(), module_room * sizeof(HMODULE), &needed)) {
    error = GetLastError();
    CloseHandle(game);
    return show_message(L"failed to find kestrix in process module list: error %d (%ls)", (int)error,
                        error_text(error).c_str());
  }
  // The system reports the bytes it needs, which can exceed the room given, so the count is held
  // to the entries really filled.
  uint32_t count = needed / sizeof(HMODULE);
  if (count > module_room) count = module_room;
  std::wstring target;
  for (uint32_t i = 0; i < count; i++) {
    DWORD path_error = 0;
    std::wstring path = module_path(game, modules[i], &path_error);
    if (path.empty()) continue;
    // The module handles belong to the game's address space and mean nothing to GetProcAddress
    // here. Each file is therefore loaded into this process, asked for the entry and released; one
    // that does not load is skipped.
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (!loaded) continue;
    int has_entry = GetProcAddress(loaded, "c_closeandupdate") != nullptr;
    FreeLibrary(loaded);
    if (!has_entry) continue;
    if (!target.empty()) {
      CloseHandle(game);
      return show_message(L"multiple kestrix modules detected, update aborted");
    }
    target = path;
  }
  if (target.empty()) {
    CloseHandle(game);
    return show_message(L"failed to find kestrix in process module list: error %d (%ls)", ERROR_MOD_NOT_FOUND,
                        error_text(ERROR_MOD_NOT_FOUND).c_str());
  }

  // 6.
  TerminateProcess(game, 0);
  CloseHandle(game);

  // 7. the ended game lets go of its library
  for (uint32_t attempt = 1;; attempt++) {
    // Share mode 0 makes the open fail while another process still has the file open. Ten attempts
    // with 500 ms between them give the ended game about 4.5 s to let go.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      Sleep(500);
      break;
    }
    error = GetLastError();
    if (attempt == open_attempts)
      return show_message(L"failed to open target kestrix dll: error %d (%ls)\n\nfile: %ls", (int)error,
                          error_text(error).c_str(), target.c_str());
    Sleep(500);
  }

  // 8.
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    error = GetLastError();
    return show_message(L"failed to copy kestrix update: error %d (%ls)\n\nsource file: %ls\ntarget file: %ls",
                        (int)error, error_text(error).c_str(), source.c_str(), target.c_str());
  }

  // 9. the game again, with exactly its arguments
  SHELLEXECUTEINFOW shell = {};
  shell.cbSize = sizeof shell;
  shell.fMask = SEE_MASK_NOCLOSEPROCESS;
  // An elevated update process asks for an elevated game; otherwise the default verb is used.
  shell.lpVerb = is_process_elevated() ? L"runas" : nullptr;
  shell.lpFile = game_program.c_str();
  shell.lpParameters = parameters.c_str();
  shell.nShow = SW_SHOW;
  BOOL restarted = ShellExecuteExW(&shell);
  if (restarted && shell.hProcess) CloseHandle(shell.hProcess);
  return restarted;
}
