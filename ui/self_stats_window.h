// The "dps" window (Self Stats): the local player's damage, healing and
// barrier per second (or in total) against the current target and against
// all targets, from the self stats agent. It keeps its own copy of the
// figures and of the player's skill breakdown, refreshed at most every
// 100 ms on the render thread; the skills window shows that breakdown too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/breakdowns.h"
#include "combat/fight_view.h"

struct panel;
struct agent_fight_segment;

// The params blob (section panel_dps, key "params"); all zero by default.
// Fields named no_ store the negation of the box shown.
struct dps_params {
  uint8_t incoming;       // what the player received instead of what it dealt
  uint8_t no_title_bar;
  uint8_t no_background;  // the window background takes core row 0
  uint8_t totals;         // totals instead of per-second values
  uint8_t no_damage;
  uint8_t no_healing;
  uint8_t no_cleave;      // hide the all-targets column
  uint8_t no_target;      // hide the current-target column
  uint8_t no_labels;      // hide the label column
  uint8_t reserved_9[3];
  float padding[2];       // window padding, rounded each frame
  uint8_t barrier;        // show the barrier line
  uint8_t reserved_21[3];
};
static_assert(offsetof(dps_params, no_labels) == 8 && offsetof(dps_params, padding) == 12 &&
              offsetof(dps_params, barrier) == 20 && sizeof(dps_params) == 24,
              "dps_params layout");

// The state block. Each tally takes an 8-byte aligned slot of 144 bytes
// (the record is 140), which with the two words and the breakdown makes
// the window's 360 bytes.
struct dps_state {
  self_stats_tally all_targets;
  uint32_t pad_140;
  self_stats_tally target;
  uint32_t pad_284;
  uint64_t last_refresh;                // get_tick_ms of the last refresh; 0 never
  agent_fight_segment* history_hover;   // hover slot of the history menu
  skill_breakdown skills;               // outgoing and incoming, foes and friends
};
static_assert(offsetof(dps_state, all_targets) == 0 && offsetof(dps_state, target) == 144 &&
              offsetof(dps_state, last_refresh) == 288 && offsetof(dps_state, history_hover) == 296 &&
              offsetof(dps_state, skills) == 304 && sizeof(dps_state) == 360,
              "dps_state layout");

// The refresh period of the figures, in ms.
constexpr uint32_t self_stats_refresh_ms = 100;

void draw_dps(panel* window, uint32_t show, uint32_t in_combat);
// With the self stats agent locked by the caller: recomputes the figures and
// the skill breakdown when the last refresh is at least 100 ms old. Also
// called by the skills window with the "dps" panel.
void refresh_self_stats(panel* window);
void draw_dps_menu(panel* window);
// The data heading of the self stats and skills menus, with the self stats
// agent's history submenu.
void draw_self_history_heading(agent_fight_segment** history_hover);
