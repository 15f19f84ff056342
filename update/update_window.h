// The update window ("vercheck"): both builds' dates and MD5 texts, the
// download of the new build and, once it is verified, the button that hands
// the game over to the update process (rundll32 running c_closeandupdate of
// the downloaded file), which ends the game, replaces the library and starts
// the game again.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct panel;

// The window's state block (16 bytes). Bytes 0 and 1 and the text pointer
// are shared with the download; byte 2 is the window's own.
struct vercheck_state {
  volatile uint8_t download_started;
  volatile uint8_t update_verified;  // set by the download once the file passed its checks
  volatile uint8_t launch_started;   // the update process runs; the button stays off
  uint8_t unused[5];
  char* volatile error_text;         // 384 bytes, shown instead of the button; null when none
};
static_assert(offsetof(vercheck_state, update_verified) == 1 && offsetof(vercheck_state, error_text) == 8 &&
              sizeof(vercheck_state) == 16,
              "vercheck_state layout");

// The panel's draw callback (render thread).
void draw_vercheck(panel* window, uint32_t show, uint32_t in_combat);

// Sets the window's error text (384 bytes, made once) and puts the coloured
// warning on channel 9. Any thread.
void set_update_error(vercheck_state* state, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// The launch's outside steps, replaceable for tests: the process's elevation
// (its token's flag) and the time the game waits for the update process to
// end it (120000 ms) before the window shows that it did not.
extern uint32_t (*update_elevation_check)();
extern uint32_t update_wait_ms;
// Launches so far whose wait has ended (the tests wait on it).
extern volatile LONG update_waits_done;
