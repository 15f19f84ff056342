// The stand-in's calls into its game code, the places the add-on hooks: the
// world is built once at start, the render loop presents through the render
// call site, the logic thread runs one game tick (frame start, the tick's
// server messages, the game tick) at a time, and the shutdown path runs once
// at the end.
#pragma once
#include <windows.h>
#include <dxgi.h>

void init_game_world();
HRESULT present_through_site(IDXGISwapChain* swap_chain, UINT sync_interval, UINT flags);
void run_game_tick();
void shut_down_game();
