// The "skills" window (Self Skills): the local player's skills with their
// share of the damage, from the skill breakdown the self stats window keeps.
#pragma once
#include <cstddef>
#include <cstdint>

struct panel;
struct agent_fight_segment;

// The params blob (section panel_skills, key "params"). Numeric fields that
// are 0 take their defaults at every draw.
struct skills_params {
  int32_t max_rows;       // rows shown at most; 0 means 10
  int32_t width;          // window width in pixels; 0 means 300
  float padding[2];       // window padding, rounded each frame
  uint8_t incoming;
  uint8_t friendly;
  uint8_t no_title_bar;
  uint8_t no_scroll_bar;
  uint8_t no_background;  // the window background takes core row 0
  uint8_t reserved_21;
  uint8_t no_index;       // no index column and no detail-window highlight (no menu item)
  uint8_t reserved_23;
};
static_assert(offsetof(skills_params, padding) == 8 && offsetof(skills_params, incoming) == 16 &&
              offsetof(skills_params, no_background) == 20 && offsetof(skills_params, no_index) == 22 &&
              sizeof(skills_params) == 24,
              "skills_params layout");

// The state block: one hover slot, shared by the skill table (a row key) and
// the history menu (a segment).
struct skills_state {
  union {
    uint64_t hover;
    agent_fight_segment* history_hover;
  };
};
static_assert(sizeof(skills_state) == 8, "skills_state layout");

constexpr int32_t skills_default_rows = 10;
constexpr int32_t skills_default_width = 300;

void draw_skills(panel* window, uint32_t show, uint32_t in_combat);
void draw_skills_menu(panel* window);
