// The stand-in's world: the objects its game code works on.
#include "standin/sites.h"

extern "C" {

void standin_init_world(void) {}
void standin_run_logic_tick(void) {}
uint32_t standin_get_tick_count(void) { return 0; }
void standin_game_shutdown(void) {}
void standin_report_assertion(const char*, const char*, uint32_t) {}
void standin_fatal_shutdown(const char*, const char*) {}
long standin_unhandled_exception(void*) { return 0; }
}
