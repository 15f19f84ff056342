// The stand-in's calls through its game-code sites: the render loop presents
// through the render site, the logic thread runs the frame-start and
// game-tick sites once per tick.
#pragma once
#include <windows.h>
#include <dxgi.h>

HRESULT present_through_site(IDXGISwapChain* swap_chain, UINT sync_interval, UINT flags);
void run_frame_start_site(void* game);
void run_game_tick_site(void* game);
