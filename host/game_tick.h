// The game's own rhythm on its logic thread: the frame-start hook counts game
// frames and stamps their start, the game-tick hook runs once per game tick.
// The first game tick performs the deferred start: what needs the game's
// content and a live game context (statistic kinds, message handlers, the
// content check and tables, the four worker threads) is built there, since
// none of it exists when the library is loaded. Every later tick does the
// program's upkeep on the game thread: the combat-end check, the name
// requests, the pacing of an inactive game, the extensions' tick callbacks.
#pragma once
#include <cstdint>

struct hook_context;

// deferred_init_state of main_state
enum deferred_init : uint32_t {
  deferred_init_pending = 0,
  deferred_init_done = 1,
  deferred_init_passive = 2,  // no game context at the first tick: nothing is built
};

// The shortest gap between two game ticks while the game window is inactive
// or minimised and slowva is set (ms).
constexpr uint32_t slow_tick_ms = 66;

// The deferred start, as the first game tick runs it (tests call it).
void run_deferred_start();
// The pacing of one tick: sleeps so that ticks lie slow_tick_ms apart while
// the registry's minimised flag and slowva are set. Returns the ms slept.
uint32_t pace_game_tick();
