/*
 * Plays a scripted mouse drag, at most one step per call, and samples the add-on's view window
 * while the button is held and again after its release. The add-on's present count sets the pace,
 * not the number of calls, so a slow add-on delays the script instead of missing input. Step,
 * frame count and ranges are file-wide state, so the drag runs once per process.
 */
#include "standin/standin_graph_drag.h"

#include <cstdio>
#include <cstring>

#include "combat/combat_context.h"
#include "host/main_state.h"
#include "standin/standin_windows.h"

namespace {

int step;
int done;
uint64_t frames_at_step;
uint64_t range[2];
uint64_t range_while_held[2];

uint64_t addon_frames() {
  shared_pointer_block block = read_shared_block();
  return block.state ? *reinterpret_cast<volatile uint64_t*>(&block.state->present_count) : 0;
}

void read_range(uint64_t* out) {
  shared_pointer_block block = read_shared_block();
  out[0] = out[1] = 0;
  if (!block.combat) return;
  volatile uint64_t* window = block.combat->view_window;
  out[0] = window[0];
  out[1] = window[1];
}

// The pointer to a client point of the game's window, and the move message.
void point_at(HWND window, int x, int y) {
  // SetCursorPos takes screen coordinates while the message carries client ones, so only this copy
  // is converted.
  POINT p = {x, y};
  ClientToScreen(window, &p);
  SetCursorPos(p.x, p.y);
  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

}  // namespace

void park_pointer() { SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1); }

void run_graph_drag(HWND window, double elapsed) {
  if (done) return;
  uint64_t drawn = addon_frames();
  // each step once the add-on has drawn two frames since the last
  if (step > 0 && drawn < frames_at_step + 2) return;
  // With the header's values the drag runs from client x 160 (40 + 120) to 360 (40 + 320) at y 240
  // (200 + 40).
  int from_x = graph_window_x + graph_drag_from, to_x = graph_window_x + graph_drag_to;
  int y = graph_window_y + graph_drag_y;
  switch (step) {
    case 0:
      // the fight is under way and the graphs have been refreshed since
      if (elapsed < 4.0 || drawn < 30) return;
      point_at(window, from_x, y);
      break;
    case 1:
      PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from_x, y));
      break;
    case 2:
      // Read before the pointer moves, so it shows what the press alone has set.
      read_range(range_while_held);
      point_at(window, to_x, y);
      break;
    case 3:
      PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(to_x, y));
      break;
    default:
      read_range(range);
      park_pointer();
      done = 1;
      return;
  }
  frames_at_step = drawn;
  step++;
}

int is_graph_drag_done() { return done; }

void print_graph_drag_report() {
  if (!done) {
    printf("standin: graph drag not finished (step %d, the add-on drew %llu frames)\n", step,
           (unsigned long long)addon_frames());
    return;
  }
  printf("standin: squad graph range start while held %llu, end %llu\n", (unsigned long long)range_while_held[0],
         (unsigned long long)range_while_held[1]);
  if (!range[0] || !range[1]) {
    printf("standin: squad graph range not set\n");
    return;
  }
  printf("standin: squad graph range %llu - %llu ms (%llu ms)\n", (unsigned long long)range[0],
         (unsigned long long)range[1], (unsigned long long)(range[1] - range[0]));
}
