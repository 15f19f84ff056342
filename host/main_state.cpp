#include "host/main_state.h"
#include "foundation/memory.h"

main_state g_main_state;

main_state* get_main_state() { return &g_main_state; }
