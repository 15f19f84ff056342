/*
 * Decides whether a skill fact or a map-bound entry applies in the current situation. The public
 * tests only read state: agent buffs, the map flags of the combat context, the map level and the
 * worker hooks. Mode rules work in two steps, first the modes an agent counts as in, then the
 * comparison with the wanted mode.
 */
#include "combat/condition_tests.h"

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/skill_fact.h"
#include "combat/worker_hooks.h"
#include "host/main_state.h"

namespace {

// Which modes an agent counts as in: P (ordinary), W (WvW), S (special mode).
struct mode_flags {
  bool p, w, s;
};

// An agent carrying a game-mode buff counts as in that buff's mode whatever
// the map; anyone else (or no agent) counts as in the current map's mode.
mode_flags agent_mode_flags(const combat_context* ctx, const agent_record* agent) {
  if (agent) {
    // The first match wins, so an agent with both category 3 and category 5 buffs counts as P
    // only.
    if (agent->buff_class[buff_class_category_3]) return {true, false, false};
    if (agent->buff_class[buff_class_category_4]) return {false, true, false};
    if (agent->buff_class[buff_class_category_5]) return {false, false, true};
  }
  return {ctx->pve_map != 0, ctx->wvw_map != 0, ctx->special_mode_map != 0};
}

bool passes_mode_rule(uint32_t mode, mode_flags f) {
  switch (mode) {
    case fact_mode_any: return true;
    case fact_mode_pve:
    case fact_mode_pve_alt: return f.p;
    case fact_mode_wvw: return f.w;
    case fact_mode_special: return f.s;
    // Depends on the map level alone; the agent's mode flags play no part.
    case fact_mode_leveled: return g_main_state.map_level != 0;
    // An unknown mode passes nowhere.
    default: return false;
  }
}

bool is_player(const agent_record* agent) { return agent && agent->kind == agent_kind_player; }

}  // namespace

bool passes_mode_filter(combat_context* ctx, uint32_t mode, agent_record* agent) {
  return passes_mode_rule(mode, agent_mode_flags(ctx, agent));
}

bool passes_event_filter(combat_context* ctx, agent_record* src, agent_record* dst, const skill_fact* fact) {
  if (!dst) dst = ctx->null_agent;
  if (!src) src = ctx->null_agent;
  // Only the destination's mode counts; a mode buff on the source changes nothing.
  if (!passes_mode_rule(fact->mode, agent_mode_flags(ctx, dst))) return false;

  bool dst_player = is_player(dst);
  if (dst_player && (fact->flags & fact_not_vs_players)) return false;
  if (!dst_player && (fact->flags & fact_not_vs_others)) return false;

  const uint8_t strip = dst ? dst->buff_class[buff_class_strip] : 0;
  const uint8_t cleanse = dst ? dst->buff_class[buff_class_cleanse] : 0;
  if ((fact->flags & fact_needs_strip) && !strip) return false;
  if ((fact->flags & fact_needs_cleanse) && !cleanse) return false;

  worker_hooks& h = g_worker_hooks;
  // A build id can be met only by a player, and the && keeps the hook from being asked about
  // others.
  if (fact->source_build_id && !(is_player(src) && h.has_build_id(src, fact->source_build_id))) return false;
  if (fact->target_build_id && !(dst_player && h.has_build_id(dst, fact->target_build_id))) return false;

  if (fact->source_buff_id && !(src && h.has_active_buff(src, fact->source_buff_id))) return false;
  // This returns the final verdict, so a new condition has to be placed above it.
  if (fact->target_buff_id) return dst && h.has_active_buff(dst, fact->target_buff_id);
  return true;
}

bool passes_map_flags(combat_context* ctx, uint32_t flags) {
  // 0 means no restriction, while a non-zero value without a matching bit and map fails.
  if (flags == 0 || (flags & map_flag_any)) return true;
  if ((flags & map_flag_pve) && ctx->pve_map) return true;
  if ((flags & map_flag_wvw) && ctx->wvw_map) return true;
  if ((flags & map_flag_special) && ctx->special_mode_map) return true;
  return false;
}
