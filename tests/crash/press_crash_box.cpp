// Plays the player in front of a crashed game for the demo: waits for the
// crash message box of any process, reads it, and presses its OK button.
//
//   press_crash_box [seconds to wait, default 120]
//
// Exit code 0 when a box was pressed, 1 when none came in time.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "crash/crash_box.h"

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  DWORD wait_ms = (argc > 1 ? (DWORD)_wtoi(argv[1]) : 120) * 1000;
  for (DWORD waited = 0; waited < wait_ms; waited += 100) {
    HWND box = find_crash_box(0);
    if (box) {
      DWORD process = 0;
      GetWindowThreadProcessId(box, &process);
      printf("press_crash_box: the crash message is up (process %lu): \"%ls\"; pressing OK\n", process,
             crash_box_text);
      dismiss_crash_box(box);
      return 0;
    }
    Sleep(100);
  }
  printf("press_crash_box: no crash message came\n");
  return 1;
}
