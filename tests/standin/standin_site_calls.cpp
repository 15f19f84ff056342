#include "standin/standin_site_calls.h"

HRESULT present_through_site(IDXGISwapChain* swap_chain, UINT sync_interval, UINT flags) {
  return swap_chain->Present(sync_interval, flags);
}

void run_frame_start_site(void*) {}

void run_game_tick_site(void*) {}
