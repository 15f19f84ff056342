#include "standin/standin_input.h"

#include <cstdio>
#include <cstring>

#include "host/main_state.h"
#include "standin/standin_graph_drag.h"
#include "standin/standin_screen.h"

namespace {

// The game sets its own key state on this message: wParam the key, lParam 1
// held, 0 let go.
constexpr UINT hold_key_message = WM_APP + 17;

enum phase : int {
  phase_none,
  phase_gui_click,
  phase_scene_click,
  phase_hotkey_alone,
  phase_hotkey_held,
  phase_hotkey_after,
  phase_count,
};

struct phase_counts {
  uint32_t moves, presses, releases, key_presses, nulls;
};
phase_counts counts[phase_count];
volatile int current_phase = phase_none;
int step;
uint64_t frames_at_move;
int done;
int parked;

// Where the add-on's first windows open (the GUI's default place), and a spot
// of bare scene: left of that place, below the windows' top edge, since the
// Options window open at the first start reaches across the whole picture.
constexpr int gui_x = 80, gui_y = 70;
constexpr int scene_x = 20, scene_y = 380;

// Frames the add-on has drawn, from its main_state (found through the block
// of state pointers at the end of the game image); 0 without the add-on.
uint64_t addon_frames() {
  auto base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  shared_pointer_block block;
  memcpy(&block, base + nt->OptionalHeader.SizeOfImage - 100, sizeof block);
  if (!block.state) return 0;
  return *reinterpret_cast<volatile uint64_t*>(&block.state->present_count);
}

void hold_key(UINT key, int held) {
  BYTE state[256];
  GetKeyboardState(state);
  state[key] = held ? 0x80 : 0;
  SetKeyboardState(state);
}

LRESULT see_game_input(HWND, UINT message, WPARAM wparam, LPARAM lparam, int* handled) {
  *handled = 0;
  if (message == hold_key_message) {
    hold_key((UINT)wparam, (int)lparam);
    *handled = 1;
    return 0;
  }
  phase_counts& c = counts[current_phase];
  switch (message) {
    case WM_MOUSEMOVE:
      c.moves++;
      break;
    case WM_LBUTTONDOWN:
      c.presses++;
      break;
    case WM_LBUTTONUP:
      c.releases++;
      break;
    case WM_KEYDOWN:
      if (wparam == standin_hotkey) c.key_presses++;
      break;
    case WM_NULL:
      if (wparam == standin_hotkey) c.nulls++;
      break;
    default:
      break;
  }
  return 0;
}

void post_key(HWND window, UINT key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

}  // namespace

void watch_game_input() { game_window_input_hook = see_game_input; }

void run_input_script(HWND window, uint64_t frame) {
  if (done) return;
  uint64_t drawn = addon_frames();
  switch (step) {
    case 0:
      // the real pointer off the window, long before the script's own moves:
      // where a run before left it inside, the display would send moves of
      // its own whenever a window opens or closes under it
      if (!parked) {
        park_pointer();
        parked = 1;
      }
      // the add-on draws its windows by now
      if (frame < 40 || drawn < 5) return;
      current_phase = phase_gui_click;
      PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(gui_x, gui_y));
      frames_at_move = drawn;
      break;
    case 1:
    case 4:
      // the click only once a frame was drawn with the mouse there
      if (drawn < frames_at_move + 2) return;
      if (step == 1) PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(gui_x, gui_y));
      else PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(scene_x, scene_y));
      break;
    case 2:
      PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(gui_x, gui_y));
      break;
    case 3:
      current_phase = phase_scene_click;
      PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(scene_x, scene_y));
      frames_at_move = drawn;
      break;
    case 5:
      PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(scene_x, scene_y));
      break;
    case 6:
      current_phase = phase_hotkey_alone;
      post_key(window, standin_hotkey);
      break;
    case 7:
      current_phase = phase_hotkey_held;
      PostMessageW(window, hold_key_message, standin_hotkey_modifier, 1);
      post_key(window, standin_hotkey);
      break;
    case 8:
      current_phase = phase_hotkey_after;
      PostMessageW(window, hold_key_message, standin_hotkey_modifier, 0);
      post_key(window, standin_hotkey);
      break;
    default:
      // the last messages were taken at the start of this frame
      current_phase = phase_none;
      done = 1;
      return;
  }
  step++;
}

int is_input_script_done() { return done; }

void print_input_report() {
  if (!done) {
    printf("standin: input script not finished (the add-on drew %llu frames)\n",
           (unsigned long long)addon_frames());
    return;
  }
  const phase_counts& gui = counts[phase_gui_click];
  const phase_counts& scene = counts[phase_scene_click];
  printf("standin: input on the add-on's window: moves %u, presses %u, releases %u\n", gui.moves, gui.presses,
         gui.releases);
  printf("standin: input on the scene: moves %u, presses %u, releases %u\n", scene.moves, scene.presses,
         scene.releases);
  static const char* const hotkey_phases[3] = {"without its modifier", "with Shift held", "after Shift was let go"};
  for (int i = 0; i < 3; i++) {
    const phase_counts& c = counts[phase_hotkey_alone + i];
    printf("standin: hotkey F1 %s: key presses %u, null messages %u\n", hotkey_phases[i], c.key_presses, c.nulls);
  }
}
