// Hook handlers that only count their calls, for tests that run the game's
// hooked code for the stubs and sites alone, without the combat model the
// real handlers work on.
#pragma once
#include <utility>

#include "host/hook_handlers.h"

template <uint32_t id>
void count_only_handler(hook_context*) {
  count_hook_call(hook_handler_id(id));
}

template <size_t... ids>
void install_counting_handlers(std::index_sequence<ids...>) {
  ((g_hook_handlers[ids] = count_only_handler<ids>), ...);
}

// Every slot counts its calls and does nothing else; the counts start at 0.
inline void install_counting_hook_handlers() {
  reset_hook_handlers();
  install_counting_handlers(std::make_index_sequence<hook_handler_count>());
}
