// Buff tracking: the walks over an agent's game buffs and their visitors —
// tick samples for the damage estimate, stack counts, the snapshot of buffs
// an agent already has, removals with the rebuild of its buff-class flags,
// buffs that proc on a cast or on a hit, buff facts for the attribute totals
// and marked buffs — and the estimate that turns tick samples into
// buff-damage events.
#pragma once
#include <cstdint>

struct agent_record;
struct buff_removal_tally;
struct item_pool;

typedef void (*buff_visitor)(agent_record* agent, void* buff_entry, void* user);

// visitor(agent, entry, user) for each of the agent's game buffs that has
// started, while the agent is live; a fault inside a visitor skips its entry
void walk_agent_buffs(agent_record* agent, buff_visitor visitor, void* user);

// ---- visitors ----
struct stack_query {
  uint32_t count;
  uint32_t skill_id;
  uint32_t excluded_stack;
  uint32_t smallest;  // starts at 2147483647
};
void tick_sample_visitor(agent_record* agent, void* entry, void* pool);
void stack_count_visitor(agent_record* agent, void* entry, void* query);
void buff_snapshot_visitor(agent_record* agent, void* entry, void* mode);  // mode: (void*)1 or (void*)2
void cast_proc_visitor(agent_record* agent, void* entry, void* pool);
void hit_proc_target_visitor(agent_record* agent, void* entry, void* hitter);
void hit_proc_source_visitor(agent_record* agent, void* entry, void* target);
void attribute_fact_visitor(agent_record* agent, void* entry, void* accumulator);  // 22 floats
void marked_buff_visitor(agent_record* agent, void* entry, void* flag);           // uint32_t

// Estimates the damage of the pool's samples and queues one buff-damage
// event per (skill, source, target); the pool is cleared.
void emit_estimated_buff_damage(agent_record* agent, item_pool* pool, int proc_mode);

// ---- the walks the producers make ----
// stacks of skill other than excluded_stack (at most 255), and the smallest
// remaining value among them
uint32_t count_buff_stacks(agent_record* agent, uint32_t skill_id, uint32_t excluded_stack, uint32_t* smallest);
void collect_removed_stacks(agent_record* agent, uint32_t skill_id, buff_removal_tally* tally);
void snapshot_agent_buffs(agent_record* agent, int mode);
void* find_agent_buff_by_stack(agent_record* agent, uint32_t stack_id);
void* find_agent_buff_by_skill(agent_record* agent, uint32_t skill_id);
uint16_t get_buff_source_instance(void* buff_entry);
// side 0: walked made the hit on other; 1: walked was hit by other. The
// visitors queue what they find themselves; the pool stays empty.
void collect_hit_proc_buffs(agent_record* walked, agent_record* other, int side, item_pool* pool);
int has_marked_buff(agent_record* agent);
void collect_cast_proc_buffs(agent_record* agent, item_pool* pool);
