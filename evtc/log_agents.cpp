// The agents of a running combat log: each agent enters a log's agent list
// once, as the 96-byte record the file holds, together with a team event in
// the log's events.
#include "evtc/log_agent.h"

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/game_values.h"
#include "combat/name_tables.h"
#include "combat/squad_hooks.h"
#include "evtc/log_records.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/timing.h"

namespace {

constexpr uint32_t account_room = 60;       // name length plus the account's bytes
constexpr float base_attribute = 1000.0f;

int16_t attribute_value(float v) {
  if (!(v < 32767.0f)) v = v != v ? 0.0f : 32767.0f;  // at most 32767 (NaN reads as 0)
  if (v < -32768.0f) v = -32768.0f;
  return (int16_t)v;
}

int16_t rounded_size(float v) {
  if (!(v == v)) return 0;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return (int16_t)std::lround(v);
}

// name, account (":.0000" when empty) and subgroup of a squad player, each
// with its zero, never past the block's 64 bytes
void write_names(agent_record* agent, int squad_player, char* block) {
  std::memset(block, 0, sizeof(log_agent::names));
  const uint32_t block_bytes = sizeof(log_agent::names);
  uint32_t name_length = copy_utf8_text(block, block_bytes, agent->name);
  uint32_t used = name_length + 1;
  if (!squad_player) return;
  const char* account = agent->account && agent->account[0] ? agent->account : ":.0000";
  if (name_length < account_room) {
    // the account gets at most 60 - (name length) bytes, its zero included
    used += copy_utf8_text(block + used, account_room - name_length, account) + 1;
  }
  // the subgroup goes in whole or not at all: a cut number would name
  // another subgroup
  char subgroup[8];
  uint32_t length = (uint32_t)format_text(subgroup, sizeof(subgroup), "%u", (unsigned)agent->subgroup);
  if (used + length < block_bytes) std::memcpy(block + used, subgroup, length + 1);
}

}  // namespace

int log_agent_filter(combat_context* ctx, agent_record* agent) {
  agent_record* p = agent->owner && agent->owner != ctx->null_agent ? agent->owner : agent;
  switch (p->kind) {
    case agent_kind_player:
      // a player of the squad always takes part
      if (p->in_squad) return 1;
      [[fallthrough]];
    case agent_kind_npc:
      // it exchanged a hit with the squad in this combat
      return p->last_encounter_stamp == ctx->combat_start;
    case agent_kind_attack_target:
      return p->seen_near != 0;
    case agent_kind_gadget:
      return p->seen_near != 0 && get_health_block(p) != nullptr;
    default:
      return 1;
  }
}

void build_log_agent(combat_context* ctx, agent_record* agent, log_agent* out) {
  std::memset(out, 0, sizeof(*out));
  out->agent_id = agent->id;
  uint16_t kind = agent->kind;
  int player = kind == agent_kind_player;
  if (player) {
    out->profession = agent->profession;
    out->elite = agent->elite;
  } else if (kind == agent_kind_npc) {
    out->profession = agent->species_id;
    out->elite = log_agent_not_player;
  } else if (kind == agent_kind_gadget || kind == agent_kind_attack_target) {
    out->profession = 0xFFFF0000u + agent->species_id;
    out->elite = log_agent_not_player;
  }
  const float* a = agent->attributes[0] ? agent->attributes[0]->values : nullptr;
  if (a && player && agent->in_squad && ctx->map_type_log) {
    out->attribute_1 = attribute_value(a[2] - base_attribute);
    out->attribute_2 = attribute_value(a[7]);
    out->attribute_3 = attribute_value(a[5]);
    out->attribute_4 = attribute_value(a[6]);
  } else if (a && kind == agent_kind_npc) {
    out->attribute_1 = attribute_value(a[2]);
    out->attribute_3 = attribute_value(a[6]);
    out->attribute_4 = attribute_value(a[6]);
  }
  out->size_2 = rounded_size(agent->size_values[1]);
  out->size_1 = rounded_size(agent->size_values[0]);
  write_names(agent, player && agent->in_squad, out->names);
  if (player) {
    out->squad = (uint8_t)(1 + agent->in_squad);
    out->fought_squad = agent->fought_squad;
  }
}

int add_log_agent(combat_context* ctx, agent_record* agent, item_pool* list, item_pool* events, int which) {
  if (!agent || !list || !agent->loggable) return 0;
  uint8_t* marked = which == 0 ? &agent->in_encounter_log : &agent->in_map_log;
  if (*marked) return 0;
  if (which == 0 && !ctx->map_type_log && !g_squad_hooks.log_agent_filter(ctx, agent)) return 0;

  log_agent record;
  build_log_agent(ctx, agent, &record);
  enter_combat_lock(ctx);
  pool_iterator it;
  for (log_agent* r = static_cast<log_agent*>(begin_pool_forward(list, &it)); r;
       r = static_cast<log_agent*>(step_pool_forward(&it))) {
    if (r->agent_id == record.agent_id && r->profession == record.profession && r->elite == record.elite) {
      leave_combat_lock(ctx);
      return 1;
    }
  }
  if (events) {
    log_event team{};  // category 0, not held
    team.ev.time = get_tick_ms();
    team.ev.src = agent->id;
    team.ev.value = agent->team;
    team.ev.state_change = state_team_change;
    append_pool_item(events, &team);
  }
  *marked = 1;
  append_pool_item(list, &record);
  leave_combat_lock(ctx);
  return 1;
}
