// What the area windows' tests share: the text widths the frame pass
// measures, one frame's draws of a kind's windows, and a thread standing in
// for the stats worker.
#pragma once
#include <windows.h>
#include <cstdint>

#include "imgui.h"
#include "foundation/item_pool.h"
#include "host/main_state.h"
#include "ui/panel_registry.h"

// The widths the frame pass measures once it has a font (call inside a frame).
inline void measure_frame_widths() {
  g_main_state.abbreviation_width = ImGui::CalcTextSize("() WWW").x;
  g_main_state.duration_width = ImGui::CalcTextSize("19m99s").x;
}

// Draws every window of the id list, in list order, as a frame of the
// add-on does (call inside a frame).
inline void draw_listed_windows(item_pool* ids) {
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it))
    if (panel* w = find_panel_by_id(&g_panel_registry, (uint32_t)*static_cast<int32_t*>(item)))
      if (w->draw) w->draw(w, 1, 0);
}

// A thread standing in for the stats worker: it waits alertably, so the
// queued refreshes run on it.
struct apc_worker {
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  apc_worker() {
    thread = CreateThread(
        nullptr, 0,
        [](void* self) -> DWORD {
          apc_worker* w = static_cast<apc_worker*>(self);
          while (!w->stop) SleepEx(INFINITE, TRUE);
          return 0;
        },
        this, 0, nullptr);
  }
  // runs an APC after the queued ones and waits for it
  void drain() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QueueUserAPC([](ULONG_PTR e) { SetEvent(reinterpret_cast<HANDLE>(e)); }, thread, reinterpret_cast<ULONG_PTR>(done));
    WaitForSingleObject(done, 5000);
    CloseHandle(done);
  }
  ~apc_worker() {
    stop = 1;
    QueueUserAPC([](ULONG_PTR) {}, thread, 0);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
};
