// The game's clocks and the current map. The server runs in ticks of 40 ms;
// every tick value the game reports is recorded here, and the current tick is
// interpolated between reports from the rate measured over a short window.
// The clock lives in main_state; it is written on game threads and read
// anywhere without a lock (a torn read skews one interpolation only).
#pragma once
#include <cstdint>

// Map types of fixed maps, cached at content set-up (0 when not found).
struct map_type_cache {
  uint32_t competitive[7];  // maps 38, 1099, 96, 95, 968, 899, 1315
  uint32_t map_log;         // map 1154
  uint32_t special_mode;    // map 894
};
extern map_type_cache g_map_type_cache;
void cache_map_types();

// Links into the combat model, set by the part that keeps the agents.
struct game_clock_links {
  // game agent of the self agent; null while there is no self agent
  void* (*get_self_game_agent)();
};
extern game_clock_links g_game_clock_links;

// Every tick value the game reports; 0 clears the clock.
void record_server_tick(uint32_t tick);
// The interpolated tick: the last report plus the time since, at the measured
// rate (the nominal 40 ms until a window is measured); a cleared clock holds
// the last tick until the next report. Times are compared in 32 bits.
uint32_t get_server_tick();
// measured server ticks per second; 0.0 while not measured
float get_tick_rate();
// Unix seconds of the server clock (the local clock before any server time)
uint32_t get_server_unix_time();
uint16_t get_map_id();
// type of the current map; 0 for map id 0 or a map without a definition
uint16_t get_map_type();
// 1 when the map's type is one of the competitive types; never for type 0
int is_wvw_map();
int is_special_mode_map();
// 1 while the program's windows may be shown
int is_ui_visible();
