// Eight area stats windows over a 50-player, 60-second fight (24000 events
// per player, 1.2 million in all): each window's refresh as the stats worker
// runs it (summaries of the 50 players, then the snapshots stored under the
// locks), with the events its summaries walked, and one headless GUI frame
// drawing the eight windows, NewFrame to Render, beside an empty frame.
// Then the stand-in game plays a 50-player fight with the add-on as its
// d3d11.dll, once with eight area stats windows open (from its kestrix.ini)
// and once with none, and measures the add-on's frame pass (its
// last_frame_time_us after every frame) while the fight is fought.
//   bench_area_stats.exe [PLAYERS:TICKS:STRIKES | none]   (the stand-in's fight; default 50:3000:200;
//                                                          none: no stand-in runs)
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/later_hooks.h"
#include "combat/stat_kinds.h"
#include "foundation/appearance.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "rig/child_process.h"
#include "ui/area_bench.h"
#include "ui/area_stats.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

namespace {

constexpr uint32_t players = 50;
constexpr uint32_t events_per_player = 24000;  // 400 a second for 60 s
constexpr uint64_t fight_ms = 60000;


// A player's fight: hits on foes (a few on the target), hits taken, heals
// from friends, each with its sides as the event thread leaves them.
agent_record* fighter(uint32_t index, uint64_t start) {
  agent_record* a = new_squad_fighter(index, start, start + fight_ms);
  a->log_pool = new_item_pool(pool_chunk_bytes * 16 / sizeof(combat_event), sizeof(combat_event));
  for (int k = 0; k < stat_counter_count; k++)
    a->stats.fight_counters[k] = a->stats.squad_counters[k] = a->stats.total_counters[k] = (float)(index * 7 + k);
  combat_event e;
  for (uint32_t i = 0; i < events_per_player; i++) {
    memset(&e, 0, sizeof e);
    e.ev.time = start + (uint64_t)i * fight_ms / events_per_player;
    e.ev.skill_id = 5000 + i % 40;
    e.src_kind = agent_kind_player;
    e.dst_kind = agent_kind_npc;
    uint32_t kind = i % 10;
    if (kind < 7) {  // a hit on a foe
      e.category = category_direct_hit;
      e.ev.src = a->id;
      e.ev.dst = 9000 + i % 3;
      e.ev.value = 800 + (int32_t)(i % 500);
      e.ev.iff = 1;
      e.direction[0] = 2;
      e.direction[1] = 3;
      e.filter_bits = 0x02 | 0x08;
      e.encounter_bits = i % 3 == 0 ? 1 : 0;
    } else if (kind < 9) {  // a hit taken
      e.category = category_direct_hit;
      e.ev.src = 9000 + i % 3;
      e.ev.dst = a->id;
      e.ev.value = 300;
      e.ev.iff = 1;
      e.side[0] = 1;
      e.direction[0] = 0;
      e.direction[1] = 1;
      e.filter_bits = 0x01 | 0x10;
    } else {  // a friend's heal, no damage
      e.category = category_direct_hit;
      e.ev.src = 200 + i % 50;
      e.ev.dst = a->id;
      e.ev.iff = 0;
      e.side[0] = 3;
      e.filter_bits = 0x01 | 0x08;
    }
    append_pool_item(a->event_pool, &e);
    append_pool_item(a->log_pool, &e);
  }
  return a;
}

void set_up_records() { set_up_area_records(); }

double number_after(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? -1.0 : atof(text.c_str() + at + key.size());
}

std::string line_after(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t end = text.find_first_of("\r\n", at);
  return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The stand-in's fight with `open` area stats windows open (the first ones,
// with their default look; the Options window closed): the add-on's frame
// pass while the fight is fought (us a frame), -1 when the stand-in gave no figures.
double measure_standin(const std::string& plan, int open) {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring here(own);
  here = here.substr(0, here.find_last_of(L'\\') + 1);
  std::wstring folder = here + L"bench_area_stats_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(open);
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\addons").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\addons\\kestrix").c_str(), nullptr);
  CopyFileW((here + L"standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(), FALSE);
  CopyFileW((here + L"..\\kestrix.dll").c_str(), (folder + L"\\d3d11.dll").c_str(), FALSE);
  std::string ini = "[panel_options]\r\nvisible=0\r\n";
  for (int n = 0; n < (open ? open : 1); n++)
    ini += "[panel_chcli" + std::to_string(n) + "]\r\nvisible=" + (open ? "257" : "0") + "\r\nx=" +
           std::to_string(n % 4 * 40) + "\r\ny=" + std::to_string(n / 4 * 40) + "\r\n";
  if (FILE* f = _wfopen((folder + L"\\addons\\kestrix\\kestrix.ini").c_str(), L"wb")) {
    fwrite(ini.data(), 1, ini.size(), f);
    fclose(f);
  }
  set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false);
  std::wstring exe = folder + L"\\standin_game.exe";
  std::wstring wide_plan(plan.begin(), plan.end());
  child_run r = run_child(exe,
                          L"\"" + exe + L"\" --entry d3d11 --frames 10 --fight " + wide_plan +
                              L" --measure-addon 1 --draw-fight 1",
                          folder, nullptr, 900000, 0xDEAD);
  double seconds = number_after(r.output, "standin: add-on measure: fight ");
  // "... frame pass (render thread, not counted) X ms in N frames"
  std::string pass = line_after(r.output, "standin: add-on measure: frame pass (render thread, not counted) ");
  double frame_ms = pass.empty() ? -1 : atof(pass.c_str());
  size_t in = pass.find(" in ");
  double frames = in == std::string::npos ? -1 : atof(pass.c_str() + in + 4);
  if (!r.finished || seconds <= 0 || frame_ms < 0 || frames <= 0) {
    printf("the stand-in gave no figures:\n%s\n", r.output.c_str());
    return -1;
  }
  int shown = 0;  // the windows the game found open, as it prints them
  for (size_t at = 0; (at = r.output.find("standin: area stats chcli", at)) != std::string::npos; at++) {
    size_t end = r.output.find('\n', at);
    shown += r.output.substr(at, end - at).find(" rows") != std::string::npos;
  }
  double mean_us = 1000.0 * frame_ms / frames;
  printf("  %d window(s) open (the game found %d): fight %.1f s, %.0f frames drawn in it, frame pass %.1f us a frame"
         " on average\n    at the end: %s\n",
         open, shown, seconds, frames, mean_us, line_after(r.output, "standin: add-on frames drawn ").c_str());
  return mean_us;
}

struct window_setup {
  const char* what;
  void (*set)(chcli_params*);
};

}  // namespace

int main(int argc, char** argv) {
  std::string plan = argc > 1 ? argv[1] : "50:3000:200";
  set_up_records();
  uint64_t start = get_tick_ms() - fight_ms;
  std::vector<agent_record*> squad;
  for (uint32_t i = 0; i < players; i++) squad.push_back(fighter(i, start));
  // the squad's combat, for the window that uses it for combat duration
  g_combat_context.combat_start = start;
  g_combat_context.last_relevant_hit = start + fight_ms;
  uint64_t events = 0;
  for (agent_record* a : squad) events += count_pool_items(a->event_pool);

  const window_setup setups[8] = {
      {"damage", [](chcli_params*) {}},
      {"damage taken", [](chcli_params* p) { p->taken = 1; }},
      {"damage per second, vs target", [](chcli_params* p) { p->sort_per_second = p->sort_target = 1; }},
      {"damage, last 10 s", [](chcli_params* p) { p->last_ms = 10000; }},
      {"damage, squad duration", [](chcli_params* p) { p->squad_duration = 1; }},
      {"kind 7 (cleanses)", [](chcli_params* p) { p->stat_kind = 7; }},
      {"kind 9 (normalized damage)", [](chcli_params* p) { p->stat_kind = 9; }},
      {"kind 33 (crowd control)", [](chcli_params* p) { p->stat_kind = 33; }},
  };
  std::vector<panel*> windows;
  for (uint32_t n = 0; n < 8; n++) {
    panel* w = get_or_create_chcli(&g_panel_registry, n);
    reinterpret_cast<uint8_t*>(&w->visible)[1] = 1;
    chcli_params* p = static_cast<chcli_params*>(w->params);
    setups[n].set(p);
    p->window_padding[0] = 0;
    p->title_format_pve[0] = 0;
    // side by side, so each draws its rows
    w->subpage = 1;
    w->x = (int32_t)(n % 4) * 410;
    w->y = (int32_t)(n / 4) * 300;
    windows.push_back(w);
  }
  g_panel_registry.client_rect = {0, 0, 1920, 1080};

  printf("area stats windows: 8 over a %u-player, %llu-second fight (%llu events in the players' fights)\n", players,
         (unsigned long long)(fight_ms / 1000), (unsigned long long)events);
  // the floor of a walk: the same pools stepped through, each event's
  // filter bits and time read, nothing summed (the memory the walk must read)
  {
    double best = 1e300;
    uint64_t seen = 0;
    for (int round = 0; round < 3; round++) {
      double t0 = now_us();
      uint64_t sum = 0;
      seen = 0;
      for (agent_record* a : squad) {
        pool_iterator it;
        for (auto e = (const combat_event*)begin_pool_forward(a->event_pool, &it); e;
             e = (const combat_event*)step_pool_forward(&it), seen++)
          sum += (e->filter_bits & 0x04) ? 0 : e->ev.time ^ (uint64_t)e->ev.value;
      }
      double us = now_us() - t0;
      if (us < best) best = us;
      if (sum == 42) printf(" ");  // keeps the reads
    }
    printf("the bare walk of the players' pools (filter bits, time and value read; best of 3): %.2f ms, %.2f ns per "
           "event\n",
           best / 1000.0, best * 1000.0 / (double)seen);
  }
  // the first refresh of each window walks its views from the oldest event
  printf("stats worker, each window's first refresh (its summaries walk the fight from the oldest event)\n");
  for (uint32_t n = 0; n < 8; n++) {
    uint64_t walked_before = count_summary_events_walked();
    double t0 = now_us();
    refresh_chcli(windows[n], players, squad.data());
    double ms = (now_us() - t0) / 1000.0;
    uint64_t walked = count_summary_events_walked() - walked_before;
    if (walked)
      printf("  %-32s %8.2f ms  %8llu events walked  %6.2f ns per event\n", setups[n].what, ms,
             (unsigned long long)walked, ms * 1e6 / (double)walked);
    else if (static_cast<const chcli_params*>(windows[n]->params)->stat_kind)
      printf("  %-32s %8.3f ms  %8d events walked (a statistic kind: snapshots only)\n", setups[n].what, ms, 0);
    else
      printf("  %-32s %8.3f ms  %8d events walked (goes on from the walk of a window before it)\n", setups[n].what,
             ms, 0);
  }

  // then the fight goes on: every 100 ms pass each player's fight gains 40
  // events, and every window is refreshed as the worker's pass does it
  const int passes = 50;
  std::vector<double> times[8];
  uint64_t walked[8] = {};
  uint64_t now_events = events;
  for (int pass = 0; pass < passes; pass++) {
    for (uint32_t i = 0; i < players; i++) {
      agent_record* a = squad[i];
      uint64_t from = a->last_hit_time;
      for (uint32_t k = 0; k < 40; k++) {
        combat_event e;
        memset(&e, 0, sizeof e);
        e.category = category_direct_hit;
        e.ev.time = from + 2 + k * 2;
        e.ev.src = a->id;
        e.ev.dst = 9000;
        e.ev.value = 1000;
        e.ev.iff = 1;
        e.direction[0] = 2;
        e.direction[1] = 3;
        e.filter_bits = 0x02 | 0x08;
        append_pool_item(a->event_pool, &e);
        append_pool_item(a->log_pool, &e);
      }
      a->last_hit_time = from + 100;
    }
    g_combat_context.last_relevant_hit += 100;
    now_events += 40 * players;
    for (uint32_t n = 0; n < 8; n++) {
      uint64_t walked_before = count_summary_events_walked();
      double t0 = now_us();
      refresh_chcli(windows[n], players, squad.data());
      times[n].push_back(now_us() - t0);
      walked[n] += count_summary_events_walked() - walked_before;
    }
  }
  printf("stats worker, refreshes as the fight goes on (40 new events per player each 100 ms pass; %d passes, %llu "
         "events at the end)\n",
         passes, (unsigned long long)now_events);
  double damage_us = 0;
  uint64_t damage_walked = 0;
  for (uint32_t n = 0; n < 8; n++) {
    double us = median(times[n]);
    double per_refresh = (double)walked[n] / passes;
    const chcli_params* p = static_cast<const chcli_params*>(windows[n]->params);
    if (p->stat_kind == 0) {
      double sum = 0;
      for (double t : times[n]) sum += t;
      damage_us += sum;
      damage_walked += walked[n];
    }
    if (per_refresh > 0)
      printf("  %-32s %8.3f ms  %10.0f events walked  %6.2f ns per event walked\n", setups[n].what, us / 1000.0,
             per_refresh, us * 1000.0 / per_refresh);
    else
      printf("  %-32s %8.3f ms  %10d events walked\n", setups[n].what, us / 1000.0, 0);
  }
  printf("  the five damage windows together %6.2f ns per event walked (target at most 5 ns), %.3f ms a window\n",
         damage_walked ? damage_us * 1000.0 / (double)damage_walked : 0.0, damage_us / 1000.0 / passes / 5);
  printf("  (windows whose filter and fight another window just walked go on from its place: none to walk)\n");

  // the render thread: the eight windows in one frame
  std::vector<double> frames, empty;
  time_window_frames(windows, &frames, &empty);
  double frame_median = median(frames), empty_median = median(empty);
  printf("render thread, one frame drawing the 8 windows (500 frames; 50 rows each, 10 shown)\n");
  printf("  frame                            median %8.1f us, 99th percentile %8.1f us\n", frame_median,
         percentile_99(frames));
  printf("  empty frame                      median %8.1f us\n", empty_median);
  printf("  per window                       %8.1f us (target under 300 us)\n", (frame_median - empty_median) / 8);

  if (plan == "none") return 0;
  printf("the stand-in game, a %s fight (players:ticks:strikes a tick) with the add-on; its frame pass\n"
         "(last_frame_time_us after each frame, averaged over the frames drawn while the fight is fought)\n",
         plan.c_str());
  double none = measure_standin(plan, 0);
  double eight = measure_standin(plan, 8);
  if (none >= 0 && eight >= 0)
    printf("  the eight windows' share of the frame pass: %.1f us a window\n", (eight - none) / 8);
  return 0;
}
