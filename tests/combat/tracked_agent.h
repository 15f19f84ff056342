// A tracked agent of the fake game for the combat tests and benchmarks: a
// live fake game agent of the kind and a record linked to it under the next
// agent id, in the next slot of the slot list.
#pragma once
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "game/fake_world.h"
#include "host/game_readers.h"

inline agent_record* add_tracked_agent(combat_context* ctx, uint16_t instance_id, uint16_t kind,
                                       fake_agent** fake_out = nullptr) {
  fake_agent* f = add_fake_agent(instance_id, kind);
  agent_record* r = new_placeholder_agent(ctx);
  r->id = ctx->next_agent_id++;
  r->kind = kind;
  r->instance_id = instance_id;
  r->game_agent = f->agent;
  set_agent_record_of(f->agent, r);
  ctx->in_use[instance_id] = 1;
  r->slot = ctx->slot_count;
  ctx->slot_list[ctx->slot_count++] = instance_id;
  if (fake_out) *fake_out = f;
  return r;
}
