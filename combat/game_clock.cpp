#include "combat/game_clock.h"

#include <ctime>

#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

map_type_cache g_map_type_cache;
game_clock_links g_game_clock_links;

namespace {
constexpr uint32_t tick_ms = 40;
constexpr uint32_t window_refresh_ms = 200;
constexpr uint32_t window_span_ms = 300;
constexpr uint32_t trusted_rate_ms = 400;
constexpr uint32_t seconds_1970_to_2001 = 978307200;
constexpr uint16_t special_mode_map_id = 350;
constexpr uint64_t ui_hidden_state = 10;
constexpr uint8_t ui_shown_flag = 0x20;
}  // namespace

void cache_map_types() {
  static const uint32_t competitive_maps[7] = {38, 1099, 96, 95, 968, 899, 1315};
  for (int i = 0; i < 7; i++)
    g_map_type_cache.competitive[i] = read_game_u16_44(find_game_content(competitive_maps[i], 44));
  g_map_type_cache.map_log = read_game_u16_44(find_game_content(1154, 44));
  g_map_type_cache.special_mode = read_game_u16_44(find_game_content(894, 44));
}

namespace {
// Milliseconds from an earlier timeGetTime value to a later one, taken in
// 32 bits as the counter wraps every 49.7 days; a time that lies ahead (a
// report recorded after the reader looked at the clock) gives 0.
uint32_t ms_since(uint32_t now, uint64_t then) {
  int32_t passed = (int32_t)(now - (uint32_t)then);
  return passed > 0 ? (uint32_t)passed : 0;
}
}  // namespace

void record_server_tick(uint32_t tick) {
  main_state& m = g_main_state;
  if (tick == 0) {
    m.last_tick_time = 0;
    m.window_time = 0;
    m.window_start_time = 0;
    m.window_tick = 0;
    m.window_start_tick = 0;
    return;
  }
  uint32_t now = get_tick_ms();
  m.last_tick = tick;
  m.last_tick_time = now;
  // the window follows at most every 200 ms (at once after a clear)
  if (m.window_time && ms_since(now, m.window_time) <= window_refresh_ms) return;
  if (m.window_time && (!m.window_start_time || ms_since(m.window_time, m.window_start_time) > window_span_ms)) {
    m.window_start_tick = m.window_tick;
    m.window_start_time = m.window_time;
  }
  m.window_time = now;
  m.window_tick = tick;
  m.tick_zero_time = (uint32_t)(now - tick * tick_ms);
}

uint32_t get_server_tick() {
  const main_state& m = g_main_state;
  // cleared (a map change): the tick holds until the new map reports one
  if (!m.last_tick_time) return m.last_tick;
  uint32_t ticks = m.window_tick - m.window_start_tick;
  if (ticks < 1) ticks = 1;
  // until a window has been measured the tick goes on at the nominal rate
  uint32_t ms_per_tick = tick_ms;
  if (m.window_start_time) {
    ms_per_tick = ms_since((uint32_t)m.window_time, m.window_start_time) / ticks;
    if (ms_per_tick < 1) ms_per_tick = 1;
  }
  uint32_t elapsed = ms_since(get_tick_ms(), m.last_tick_time);
  uint32_t measured = elapsed < trusted_rate_ms ? elapsed : trusted_rate_ms;
  uint32_t result = m.last_tick + measured / ms_per_tick;
  if (elapsed > trusted_rate_ms) result += (elapsed - trusted_rate_ms) / tick_ms;
  return result;
}

float get_tick_rate() {
  const main_state& m = g_main_state;
  if (!m.window_tick || !m.window_start_tick) return 0.0f;
  uint32_t span = ms_since((uint32_t)m.window_time, m.window_start_time);
  if (!span) return 0.0f;
  return (float)(m.window_tick - m.window_start_tick) / (float)span * 1000.0f;
}

uint32_t get_server_unix_time() {
  const main_state& m = g_main_state;
  if (!m.server_seconds_time) return (uint32_t)time(nullptr);
  uint32_t since = ms_since(get_tick_ms(), m.server_seconds_time) / 1000;
  return m.server_seconds + seconds_1970_to_2001 + since;
}

uint16_t get_map_id() { return g_main_state.map_id; }

uint16_t get_map_type() {
  uint16_t id = g_main_state.map_id;
  if (!id) return 0;
  return read_game_u16_44(find_game_content(id, 44));
}

int is_wvw_map() {
  uint32_t type = get_map_type();
  // an unknown map (no id, no definition) is never WvW, even where a
  // competitive map's type was not found and is cached as 0
  if (!type) return 0;
  for (uint32_t cached : g_map_type_cache.competitive)
    if (cached == type) return 1;
  return 0;
}

int is_special_mode_map() {
  return get_map_type() == g_map_type_cache.special_mode || g_main_state.map_id == special_mode_map_id;
}

int is_ui_visible() {
  if (g_main_state.ui_state == ui_hidden_state) return 0;
  void* self = g_game_clock_links.get_self_game_agent ? g_game_clock_links.get_self_game_agent() : nullptr;
  if (!self) return 0;
  return (read_game_u8_72_or_ff(self) & ui_shown_flag) ? 1 : 0;
}
