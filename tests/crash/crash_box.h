// The crash message box as the tests see it: found by its text among the
// top-level windows of one process or of the processes it started, and
// dismissed with its OK button.
#pragma once
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <thread>

inline const wchar_t crash_box_text[] =
    L"Intercepted unhandled exception in VYR process. Game will terminate when this box is closed";

inline DWORD parent_process_of(DWORD process_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == process_id) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

namespace crash_box_detail {
struct search {
  DWORD owner;
  HWND found;
  bool text_matches;
};

inline BOOL CALLBACK check_child(HWND child, LPARAM p) {
  search* s = (search*)p;
  wchar_t text[256] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(child, WM_GETTEXT, 256, (LPARAM)text, SMTO_ABORTIFHUNG, 1000, &got);
  if (!wcscmp(text, crash_box_text)) s->text_matches = true;
  return !s->text_matches;
}

inline BOOL CALLBACK check_window(HWND window, LPARAM p) {
  search* s = (search*)p;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (s->owner && process != s->owner && parent_process_of(process) != s->owner) return TRUE;
  s->text_matches = false;
  EnumChildWindows(window, check_child, p);
  if (s->text_matches) s->found = window;
  return !s->found;
}
}  // namespace crash_box_detail

// The crash box shown by owner or by a process owner started (owner 0: by
// any process); none while there is none.
inline HWND find_crash_box(DWORD owner) {
  crash_box_detail::search s = {owner, nullptr, false};
  EnumWindows(crash_box_detail::check_window, (LPARAM)&s);
  return s.found;
}

// Presses the box's OK button.
inline void dismiss_crash_box(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

// Presses OK on every crash box owner (or a process it started) shows, on a
// thread of its own from construction until stop(). With a gate, a box found
// is pressed once the gate opens (or the watch stops).
struct crash_box_watch {
  std::atomic<bool> done{false};
  std::atomic<int> boxes{0};
  std::thread watch;

  explicit crash_box_watch(DWORD owner, std::function<bool()> gate = nullptr)
      : watch([this, owner, gate] {
          HWND dismissed = nullptr;
          while (!done) {
            HWND box = find_crash_box(owner);
            if (box && box != dismissed) {
              boxes++;
              while (gate && !gate() && !done) Sleep(50);
              dismiss_crash_box(box);
              dismissed = box;
            }
            Sleep(50);
          }
        }) {}
  ~crash_box_watch() { stop(); }
  // Ends the watch; the boxes it found.
  int stop() {
    done = true;
    if (watch.joinable()) watch.join();
    return boxes;
  }
};
