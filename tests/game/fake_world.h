// The fake game in the program's function table for the span of one test:
// install_fake_world in SetUp, remove_fake_world in TearDown.
#pragma once
#include <cstring>

#include "game/fake_game.h"
#include "host/main_state.h"

// an empty, ready fake world whose fakes the program calls
inline void install_fake_world() {
  reset_fake_game();
  install_fake_game(&g_main_state.game_functions);
}

// the program's function table empty again, as before the scan
inline void remove_fake_world() {
  std::memset(&g_main_state.game_functions, 0, sizeof(g_main_state.game_functions));
}
