// Area buffs windows over a 50-player, 60-second fight (24000 events per
// player: hits dealt and taken, buff applications and removals of twelve
// listed buffs, stack-active events, casts) with a skill table of 80000 ids:
// each window's refresh as the stats worker runs it, once with the per-id
// working arrays kept from refresh to refresh and once with them made again
// for every refresh; then the per-frame cell values and columns, and one
// headless GUI frame drawing the windows beside an empty frame.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/later_hooks.h"
#include "combat/skill_entry.h"
#include "combat/stat_kinds.h"
#include "foundation/appearance.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/area_bench.h"
#include "ui/area_buffs.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

namespace {

constexpr uint32_t players = 50;
constexpr uint32_t events_per_player = 24000;  // 400 a second for 60 s
constexpr uint64_t fight_ms = 60000;
constexpr uint32_t skill_ids = 80000;
// The order matters because fighter walks this array by index, and main copies it whole into each
// window's buff list. Its ids, and the event ids 5000 to 5039 and 6000, lie below skill_ids, so
// each has an entry in the skill table.
const uint32_t listed[12] = {740, 725, 1187, 30328, 717, 718, 1122, 719, 26980, 726, 873, 743};


// Builds a player whose fight repeats a cycle of 20 events: ten hits dealt, two taken, three buffs
// given, two received, two removals, one cast. The 24000 events make 1200 whole cycles, and each
// cycle uses the next listed buff, so every buff gets 100 cycles. Changing a count so that it is
// no longer a multiple of 240 makes the buffs' shares uneven.
agent_record* fighter(uint32_t index, uint64_t start) {
  agent_record* a = new_squad_fighter(index, start, start + fight_ms);
  combat_event e;
  for (uint32_t i = 0; i < events_per_player; i++) {
    // One event is reused for the whole loop, so it is cleared first; otherwise a hit's encounter
    // bits or a buff's subgroups would carry over into the next kind.
    memset(&e, 0, sizeof e);
    // Events are 2.5 ms apart, cut to whole milliseconds: 0, 2, 5, 7, 10 and so on, the last at
    // 59997.
    e.ev.time = start + (uint64_t)i * fight_ms / events_per_player;
    uint32_t kind = i % 20;
    uint32_t buff = listed[(i / 20) % 12];
    // One of the next seven players, wrapping at the squad's end: index 49 with i % 7 of 0 gives
    // id 100. It can't be the player itself as long as players is above 7.
    uint64_t friend_id = 100 + (index + 1 + i % 7) % players;
    if (kind < 10) {  // a hit on a foe
      e.category = category_direct_hit;
      e.ev.skill_id = 5000 + i % 40;
      e.ev.src = a->id;
      e.ev.dst = 9000 + i % 3;
      e.ev.value = 800;
      e.ev.iff = 1;
      // Set for the hits on foe 9000 alone, since i % 3 also picks the foe.
      e.encounter_bits = i % 3 == 0 ? 1 : 0;
      e.filter_bits = 0x02 | 0x08;
    } else if (kind < 12) {  // a hit taken
      e.category = category_direct_hit;
      e.ev.skill_id = 6000;
      e.ev.src = 9000;
      e.ev.dst = a->id;
      e.ev.value = 300;
      e.side[0] = 1;
      e.filter_bits = 0x01 | 0x10;
    } else if (kind < 15) {  // the player gives a buff
      e.category = category_buff_apply;
      e.ev.skill_id = buff;
      e.ev.src = a->id;
      e.ev.dst = friend_id;
      e.ev.value = 3000;
      e.ev.shields = 1;
      e.src_subgroup = (uint8_t)a->subgroup;
      // Same grouping as new_squad_fighter, worked back from the id: friend 107 has index 7, so
      // subgroup 2.
      e.dst_subgroup = (uint8_t)(1 + (friend_id - 100) / 5);
    } else if (kind < 17) {  // the player gets one
      e.category = category_buff_apply;
      e.ev.skill_id = buff;
      e.ev.src = friend_id;
      e.ev.dst = a->id;
      e.ev.value = 3000;
      e.ev.shields = 1;
      e.src_subgroup = (uint8_t)(1 + (friend_id - 100) / 5);
      e.dst_subgroup = (uint8_t)a->subgroup;
    } else if (kind < 19) {  // a stack of it ends
      e.category = category_buff_remove;
      // Adding 11 modulo 12 steps back one place, so the removal names the buff of the cycle
      // before. In the first cycle that is the last listed buff, which has not been applied yet.
      e.ev.skill_id = listed[(i / 20 + 11) % 12];
      e.ev.src = a->id;
      e.ev.buff_remove = buff_remove_single;
      e.ev.shields = 1;
    } else {  // a cast
      e.category = category_activation;
      // At kind 19 this gives only 5019 or 5039, ids that no hit in the fight uses.
      e.ev.skill_id = 5000 + i % 40;
      e.ev.src = a->id;
      e.ev.activation = activation_start;
    }
    append_pool_item(a->event_pool, &e);
  }
  return a;
}

// Adds to the shared records a skill table in which each entry's id equals its index. Its count
// gives the benchmark its large id range.
void set_up_records() {
  set_up_area_records();
  skill_entry* table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * skill_ids));
  for (uint32_t i = 0; i < skill_ids; i++) table[i].id = table[i].second_id = i;
  g_combat_context.skill_table = table;
  g_combat_context.skill_count = skill_ids;
}

// A row's label and the change that turns a window's default params into that case.
struct window_setup {
  const char* what;
  void (*set)(bufftable_params*);
};

}  // namespace

int main() {
  set_up_records();
  // Set one fight length back, so the fight ends at about the current tick.
  uint64_t start = get_tick_ms() - fight_ms;
  std::vector<agent_record*> squad;
  for (uint32_t i = 0; i < players; i++) squad.push_back(fighter(i, start));
  uint64_t events = 0;
  for (agent_record* a : squad) events += count_pool_items(a->event_pool);

  const window_setup setups[3] = {
      {"outgoing, as volume on any", [](bufftable_params*) {}},
      {"incoming, as percentage polled",
       [](bufftable_params* p) {
         p->incoming = 1;
         p->by_polls = 1;
       }},
      {"incoming, as percentage of hits",
       [](bufftable_params* p) {
         p->incoming = 1;
         p->by_hits = 1;
       }},
  };
  std::vector<panel*> windows;
  for (uint32_t n = 0; n < 3; n++) {
    panel* w = get_or_create_bufftable(&g_panel_registry, n);
    // Writes only the second byte of visible and leaves the first as it was.
    reinterpret_cast<uint8_t*>(&w->visible)[1] = 1;
    bufftable_params* p = static_cast<bufftable_params*>(w->params);
    memcpy(p->buff_list_1, listed, sizeof listed);
    setups[n].set(p);
    w->subpage = 1;
    w->x = (int32_t)n * 620;
    w->y = 0;
    windows.push_back(w);
  }
  g_panel_registry.client_rect = {0, 0, 1920, 1080};

  printf("area buffs windows: 3 over a %u-player, %llu-second fight (%llu events in the players' fights), %u listed "
         "buffs, a skill table of %u ids\n",
         players, (unsigned long long)(fight_ms / 1000), (unsigned long long)events, 12u, skill_ids);

  // the stats worker's refreshes, every 950 ms in the add-on
  const int refreshes = 20;
  printf("stats worker, one refresh of a window (median of %d)\n", refreshes);
  printf("  %-34s %14s %16s %16s\n", "", "arrays kept", "arrays made anew", "per event (kept)");
  for (uint32_t n = 0; n < 3; n++) {
    std::vector<double> kept, anew;
    // Untimed, so the kept runs don't include making the arrays.
    refresh_bufftable(windows[n], players, squad.data());  // the arrays made once
    for (int i = 0; i < refreshes; i++) {
      double t0 = now_us();
      refresh_bufftable(windows[n], players, squad.data());
      kept.push_back(now_us() - t0);
    }
    uint32_t made_before = bufftable_scratch_generations();
    for (int i = 0; i < refreshes; i++) {
      double t0 = now_us();
      // Inside the timed part, so the cost of releasing counts too; the fixed-cost loop further
      // down releases before its clock starts.
      release_bufftable_scratch();
      refresh_bufftable(windows[n], players, squad.data());
      anew.push_back(now_us() - t0);
    }
    // A count equal to refreshes means the arrays were made once per refresh.
    uint32_t made = bufftable_scratch_generations() - made_before;
    double k = median(kept), a = median(anew);
    // Times are in microseconds: a median of 12000 prints as 12 ms, and over 1.2 million events as
    // 10 ns each.
    printf("  %-34s %11.3f ms %13.3f ms %13.2f ns   (arrays made %u times in the second run)\n", setups[n].what,
           k / 1000, a / 1000, k * 1000 / (double)events, made);
  }
  // just the arrays: what making them costs each refresh
  {
    std::vector<double> make;
    agent_record* none[1] = {nullptr};
    for (int i = 0; i < 200; i++) {
      release_bufftable_scratch();
      double t0 = now_us();
      refresh_bufftable(windows[0], 0, none);
      make.push_back(now_us() - t0);
    }
    // Needs no warm-up, because the loop above ends with a refresh that leaves the arrays made.
    std::vector<double> reuse;
    for (int i = 0; i < 200; i++) {
      double t0 = now_us();
      refresh_bufftable(windows[0], 0, none);
      reuse.push_back(now_us() - t0);
    }
    printf("  a refresh of no players (the fixed cost): arrays made anew %.1f us, arrays kept %.1f us\n",
           median(make), median(reuse));
  }

  // the render thread: cell values and columns of one window, every frame
  {
    panel* w = windows[0];
    bufftable_state* s = static_cast<bufftable_state*>(w->state);
    s->row_count = 0;
    for (int32_t i = 0; i < s->result_count; i++) s->rows[s->row_count++] = s->results[i].agent;
    const uint32_t* list = selected_buff_list(static_cast<bufftable_params*>(w->params));
    std::vector<double> cells;
    for (int i = 0; i < 2000; i++) {
      double t0 = now_us();
      fill_bufftable_cells(w, list, s->rows);
      count_bufftable_columns(w, list, s->cells);
      cells.push_back(now_us() - t0);
    }
    printf("render thread, cell values and columns of one window (50 rows x 12 buffs; median of 2000): %.1f us\n",
           median(cells));
  }

  std::vector<double> frames, empty;
  time_window_frames(windows, &frames, &empty);
  double frame_median = median(frames), empty_median = median(empty);
  printf("render thread, one frame drawing the 3 windows (500 frames; 50 rows each, 10 shown)\n");
  // Subtracting the empty frame removes the GUI's own cost: 700 us against 100 us gives 200 us a
  // window.
  printf("  frame median %.1f us, empty frame median %.1f us, per window %.1f us\n", frame_median, empty_median,
         (frame_median - empty_median) / 3);
  return 0;
}
