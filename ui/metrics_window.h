// The "metrics" window: one or more text lines built from a user format of
// frame rate, ping, the server's tick rate and the agent thread's rate, with
// spikes in colour; hovering it shows the server time, the map, movement and
// memory figures.
#pragma once
#include <cstddef>
#include <cstdint>

struct panel;

constexpr uint32_t metrics_format_bytes = 32;
// "\n" in a format is the two characters backslash and n, as a player types it.
constexpr char metrics_default_format[] = "F:@1\\nP:@2\\nR:@3";

// The params blob (section panel_metrics, key "params").
struct metrics_params {
  float padding[2];        // window padding, rounded each frame
  uint8_t no_background;   // the window background takes core row 0
  uint8_t reserved_9[5];
  uint8_t no_ping_colour;  // no ping spike colouring
  uint8_t no_tick_colour;  // no tick-rate colouring
  char format[metrics_format_bytes];  // always ends in a zero; empty means the default
};
static_assert(offsetof(metrics_params, no_background) == 8 && offsetof(metrics_params, no_ping_colour) == 14 &&
              offsetof(metrics_params, no_tick_colour) == 15 && offsetof(metrics_params, format) == 16 &&
              sizeof(metrics_params) == 48,
              "metrics_params layout");

void draw_metrics(panel* window, uint32_t show, uint32_t in_combat);
// Expands the format into lines and draws them.
void draw_metrics_lines(panel* window);
void draw_metrics_menu(panel* window);
// The text the format gives for the current readings, lines separated by
// '\n' (what draw_metrics_lines draws, markup included).
void expand_metrics_format(const metrics_params* params, char* out, uint32_t size);
