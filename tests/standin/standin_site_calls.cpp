/*
 * Forwards the game's start, present, tick and shutdown to the matching `standin_` functions,
 * casting only present's result, to HRESULT.
 */
#include "standin/standin_site_calls.h"
#include "standin/sites.h"

void init_game_world() { standin_init_world(); }

HRESULT present_through_site(IDXGISwapChain* swap_chain, UINT sync_interval, UINT flags) {
  return HRESULT(standin_present(swap_chain, sync_interval, flags));
}

void run_game_tick() { standin_run_logic_tick(); }

void shut_down_game() { standin_game_shutdown(); }
