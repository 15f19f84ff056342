// Calls the event processing makes into other parts of the program: the
// agent statistics, a few game value accessors and the delivery of combat
// notices to the extensions. Each is a slot of g_event_hooks. A slot whose
// routine is still missing (the statistics) holds a default that does nothing
// (and gives the accessor's default value) and counts its calls in
// g_event_hook_calls, so that tests can see them; a slot whose routine is in
// place holds that routine and counts nothing. Tests may put their own
// routine in any slot.
#pragma once
#include <windows.h>
#include <cstdint>

struct agent_record;
struct agent_stats;
struct combat_context;
struct combat_event;
struct combat_notice;
struct evtc_event;

struct event_hooks {
  // agent statistics: the per-agent step of the event processing (given the
  // acting and the affected agent of the event), the add to one counter of
  // all three sets, and the damage an event carries
  void (*apply_event_to_agent)(agent_record* agent, combat_event* event, agent_record* acting,
                               agent_record* affected);
  void (*add_stat_counter)(agent_stats* stats, uint32_t index, float amount);
  int32_t (*get_event_damage)(const combat_event* event);
  // game values: the game velocity of a live agent is not zero; the agent's
  // second level value; its dead state (0 alive, 3 unknown)
  int (*is_moving)(agent_record* agent);
  uint32_t (*get_agent_level_alt)(agent_record* agent);
  uint16_t (*get_agent_dead_state)(agent_record* agent);
  // the notices of a processed event: an area one for combat_cb and a local
  // one for combat_local_cb (combat/combat_notice.h)
  combat_notice* (*deliver_area_event)(combat_context* ctx, const evtc_event* event, agent_record* src,
                                       agent_record* dst);
  combat_notice* (*deliver_local_event)(combat_context* ctx, const evtc_event* event, agent_record* src,
                                        agent_record* dst);
};

enum event_hook_id {
  ehook_apply_event_to_agent,
  ehook_add_stat_counter,
  ehook_get_event_damage,
  ehook_is_moving,
  ehook_get_agent_level_alt,
  ehook_get_agent_dead_state,
  ehook_deliver_area_event,
  ehook_deliver_local_event,
  event_hook_count,
};

extern event_hooks g_event_hooks;
extern volatile long g_event_hook_calls[event_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_event_hooks();

// Counter indexes the event processing adds to.
enum processing_counter : uint32_t {
  counter_stunbreak_ms = 28,
  counter_down_damage_credit = 30,
  counter_down_strip_credit = 31,
  counter_down_cc_credit = 32,
  counter_kill_damage_credit = 38,
};
