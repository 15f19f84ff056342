// The two windows over the in-game message log: "log", always drawn, which
// lists one channel at a time with a text filter and, for the combat
// channels, filters by message kind; and "hookerr", the errors window that
// every message of channel 9 opens, with the newest messages of that channel.
#pragma once
#include <cstddef>
#include <cstdint>

struct panel;

constexpr uint32_t log_channel_count = 11;
constexpr uint32_t log_lines_default = 100;
constexpr int32_t log_lines_most = 2048;       // a lines value above this...
constexpr int32_t log_lines_corrected = 2040;  // ...becomes this
constexpr uint32_t hookerr_lines_most = 100;

// The params blob (section panel_log, key "params"). The hide_ bytes drop
// the message kinds of the combat channels (kind 0 is never dropped).
struct log_params {
  int32_t lines;            // lines shown at most; 0 means 100, above 2048 becomes 2040
  uint8_t channel;          // the channel shown; one without a name falls back to 0
  uint8_t reserved_5[3];
  uint8_t hide_statechange;  // kind 1
  uint8_t hide_activation;   // kinds 2 and 10
  uint8_t hide_buffremove;   // kind 3
  uint8_t hide_buffapply;    // kind 4
  uint8_t hide_buffdamage;   // kind 5
  uint8_t hide_kind_6;       // no menu item
  uint8_t hide_strikedamage;  // kind 7
  uint8_t hide_kind_8;       // no menu item
  uint8_t reserved_16;
  uint8_t hide_defiance;     // kind 9
  uint8_t no_auto_scroll;
  uint8_t hide_crowdcontrol;  // kind 11
};
static_assert(offsetof(log_params, channel) == 4 && offsetof(log_params, hide_statechange) == 8 &&
              offsetof(log_params, hide_kind_8) == 15 && offsetof(log_params, hide_defiance) == 17 &&
              offsetof(log_params, no_auto_scroll) == 18 && sizeof(log_params) == 20,
              "log_params layout");

void draw_log(panel* window, uint32_t show, uint32_t in_combat);
void draw_hookerr(panel* window, uint32_t show, uint32_t in_combat);
