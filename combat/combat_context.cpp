/*
 * Sets up the shared combat state and resolves game agents, characters, objects and instance ids
 * to agent records. init_combat_context must run before init_placeholder_agents, because it zeroes
 * the whole context, including the null_agent that the second call creates. From then on a failed
 * lookup yields null_agent instead of nullptr, so callers compare against that record. The checked
 * lookups go through agent_from_game and is_agent_valid, while the unchecked ones only require
 * that the link and the instance ids agree.
 */
#include "combat/combat_context.h"

#include <cstring>
#include <new>

#include "combat/game_clock.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/record_ring.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

combat_context g_combat_context;

namespace {

// Used while no skill table exists yet (before the content set-up).
skill_entry empty_skill_entry;

// These adapters give the reader modules plain function pointers without a context argument, so
// they are bound to g_combat_context.
void* link_agent_from_game(void* game_agent) { return agent_from_game(&g_combat_context, game_agent); }
int link_is_agent_valid(void* agent) { return is_agent_valid(static_cast<agent_record*>(agent)); }
uint32_t link_skill_buff_class(uint32_t skill_id) {
  return skill_entry_by_id(&g_combat_context, skill_id)->buff_class;
}
void* link_get_game_character(void* agent) { return get_game_character(static_cast<agent_record*>(agent)); }
void* link_get_self_game_agent() {
  agent_record* self = get_self_agent(&g_combat_context);
  // The null_agent convention ends here: the clock's link gets nullptr when there is no usable
  // self agent.
  return self != g_combat_context.null_agent ? self->game_agent : nullptr;
}

name_entry* new_name_entry() { return static_cast<name_entry*>(alloc_bytes(sizeof(name_entry))); }

// Step 1 to 3 of the game-agent lookup: the record the game agent links to,
// when its own instance id can still be read and the id is in use.
agent_record* linked_record(combat_context* ctx, void* game_agent, uint16_t* instance_id,
                            uint16_t* record_instance) {
  uint16_t i = read_game_u16_12(game_agent);
  // The in-use table is consulted before the link is followed, so a game agent whose id has no
  // record is turned away without touching record memory.
  if (!ctx->in_use || !ctx->in_use[i]) return nullptr;
  agent_record* r = static_cast<agent_record*>(get_agent_record_of(game_agent));
  if (!r) return nullptr;
  // the link may name a record that was removed and freed meanwhile
  uint16_t own = 0;
  if (!copy_guarded(&r->instance_id, sizeof(own), &own)) return nullptr;
  *instance_id = i;
  *record_instance = own;
  return r;
}

}  // namespace

void init_combat_context(combat_context* ctx) {
  // Fields not assigned below start at zero. The locks are initialised after this, and running it
  // again on a live context would wipe them and lose every allocation.
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  ctx->next_agent_id = 2000;
  ctx->category_762 = ctx->category_52329 = ctx->category_27737 = 0xFFFF;
  ctx->category_872 = ctx->category_791 = ctx->category_27705 = 0xFFFF;

  ctx->in_use = static_cast<uint8_t*>(alloc_bytes(65536));
  ctx->slot_list = static_cast<uint16_t*>(alloc_bytes(65536 * sizeof(uint16_t)));
  ctx->message_handler_table = static_cast<void**>(alloc_bytes(65536 * sizeof(void*)));
  ctx->coded_handler_table = static_cast<void**>(alloc_bytes(65536 * sizeof(void*)));
  ctx->state_change_filter = static_cast<uint8_t*>(alloc_bytes(256));
  ctx->area_notice_sequence = 1;
  ctx->local_notice_sequence = 1;
  ctx->stat_kind_table = static_cast<uint8_t*>(alloc_bytes(1800));
  ctx->squad_series_binding = static_cast<uint8_t*>(alloc_bytes(400));

  init_lock(&ctx->agent_lock);
  init_lock(&ctx->combat_lock);

  ctx->default_name_entry = new_name_entry();
  ctx->default_name_entry->name[0] = '0';
  ctx->wvw_name_entry = new_name_entry();
  ctx->pve_name_entry = new_name_entry();
  // This is an alias, as is map_name_entry further down: both share the default entry's memory, so
  // writing through them changes the default name and freeing them would free it.
  ctx->fight_name_entry = ctx->default_name_entry;

  ctx->fact_evaluators = static_cast<generic_slot*>(alloc_bytes(128 * sizeof(generic_slot)));
  // Each slot copies the hook's value at this moment, so default_fact_evaluator must be set before
  // this call; a later change does not reach the table.
  for (int i = 0; i < 128; i++) ctx->fact_evaluators[i] = g_later_hooks.default_fact_evaluator;
  ctx->combine_slots = static_cast<generic_slot*>(alloc_bytes(23 * sizeof(generic_slot)));
  ctx->level_table = static_cast<float*>(alloc_bytes(512));

  for (int i = 0; i < 6; i++) ctx->name_tables[i] = new_scaled_pool(1, 152);
  ctx->profession_names = static_cast<char**>(alloc_bytes(10 * sizeof(char*)));
  for (int i = 0; i < 10; i++) ctx->profession_names[i] = static_cast<char*>(alloc_bytes(128));
  ctx->encounter_list = new_scaled_pool(1, 12);
  ctx->player_folder_name = static_cast<wchar_t*>(alloc_bytes(768));
  ctx->guild_folder_name = static_cast<wchar_t*>(alloc_bytes(768));
  ctx->map_name_entry = ctx->default_name_entry;

  ctx->encounter_log_agents = new_scaled_pool(8, 96);
  ctx->map_log_agents = new_scaled_pool(8, 96);
  ctx->empty_pool = new_scaled_pool(1, 104);
  ctx->encounter_log_events = new_scaled_pool(32, 72);
  ctx->map_log_events = new_scaled_pool(32, 72);
  ctx->deferred_events = new_scaled_pool(8, 104);
  uint32_t saved_chunk = pool_chunk_bytes / 720;
  // The integer division gives the records of 720 bytes that fit in one chunk, for example 91 for
  // 65536 bytes. A chunk smaller than a record would give 0, hence the minimum of 1.
  ctx->saved_agents = new_ring_list(saved_chunk ? saved_chunk : 1, 720);

  ctx->message_counter = 1;

  // The links are installed last, when the tables their callbacks read have been allocated.
  g_game_reader_links.agent_from_game = link_agent_from_game;
  g_game_reader_links.is_agent_valid = link_is_agent_valid;
  g_game_reader_links.get_skill_buff_class = link_skill_buff_class;
  g_game_reader_links.get_game_character = link_get_game_character;
  g_game_clock_links.get_self_game_agent = link_get_self_game_agent;
}

agent_record* new_placeholder_agent(combat_context*) { return new_agent_record(); }

void init_placeholder_agents(combat_context* ctx) {
  ctx->null_agent = nullptr;
  ctx->null_agent = new_placeholder_agent(ctx);  // its own owner
  ctx->self_stats_agent = new_placeholder_agent(ctx);
  ctx->anonymous_agent = new_placeholder_agent(ctx);
  // These four fields copy the pointer made above, so null_agent has to exist first and must not
  // be replaced afterwards without resetting them.
  ctx->foe_target_agent = ctx->null_agent;
  ctx->current_target_agent = ctx->null_agent;
  ctx->self_agent = ctx->null_agent;
  ctx->tag_agent = ctx->null_agent;
}

int enter_combat_lock(combat_context* ctx) {
  enter_lock(&ctx->combat_lock);
  return 1;
}
// The list lock is agent_lock, separate from combat_lock. Both enter functions return 1 once they
// hold the lock, while the leave functions pass on the result of leave_lock.
int enter_list_lock(combat_context* ctx) {
  enter_lock(&ctx->agent_lock);
  return 1;
}
int leave_combat_lock(combat_context* ctx) { return leave_lock(&ctx->combat_lock); }
int leave_list_lock(combat_context* ctx) { return leave_lock(&ctx->agent_lock); }

// Works on g_combat_context whichever context the caller uses. The record itself is read without a
// guard, so the pointer must be nullptr or a readable record, not an instance id in pointer form.
int is_agent_valid(agent_record* agent) {
  combat_context* ctx = &g_combat_context;
  if (!agent || !ctx->in_use || !ctx->in_use[agent->instance_id]) return 0;
  void* game_agent = agent->game_agent;
  // A live game agent holds its own address at offset 56; a stale pointer to reused memory is
  // unlikely to pass this.
  if (!game_agent || read_game_ptr_56(game_agent) != game_agent) return 0;
  uint8_t flags = read_game_u8_72_or_ff(game_agent);
  // Bit 0x08 must be set and 0x02 and 0x04 clear: 0x09 passes, 0x0A fails, and 0xFF fails too
  // because it contains the forbidden bits.
  return (flags & 0x08) && !(flags & 0x06);
}

agent_record* agent_from_game(combat_context* ctx, void* game_agent) {
  uint16_t i = 0, own = 0;
  agent_record* r = linked_record(ctx, game_agent, &i, &own);
  if (!r) return ctx->null_agent;
  // The round trip from the record's own id back to the same game agent catches a link to a record
  // that now belongs to another agent.
  if (find_game_agent(own) == game_agent && is_agent_valid(r)) return r;
  return ctx->null_agent;
}

agent_record* agent_from_game_unchecked(combat_context* ctx, void* game_agent) {
  uint16_t i = 0, own = 0;
  agent_record* r = linked_record(ctx, game_agent, &i, &own);
  // Matching ids are enough here, so the result may be a record that is_agent_valid rejects.
  return r && own == i ? r : ctx->null_agent;
}

agent_record* agent_from_character(combat_context* ctx, void* character) {
  return agent_from_game(ctx, read_object_agent(character));
}

agent_record* agent_from_character_unchecked(combat_context* ctx, void* character) {
  return agent_from_game_unchecked(ctx, read_object_agent(character));
}

agent_record* agent_from_object(combat_context* ctx, void* object) {
  return agent_from_game(ctx, get_game_object_agent(object));
}

agent_record* agent_by_instance_id(combat_context* ctx, uint16_t instance_id) {
  return agent_from_game_unchecked(ctx, find_game_agent(instance_id));
}

agent_record* agent_or_instance_id(combat_context* ctx, uint16_t instance_id) {
  agent_record* r = agent_by_instance_id(ctx, instance_id);
  // An id without a record comes back as the pointer value itself, so 1234 becomes address 1234.
  // Callers must test for this form before dereferencing; id 0 still gives null_agent.
  if (instance_id != 0 && r == ctx->null_agent)
    return reinterpret_cast<agent_record*>(static_cast<uintptr_t>(instance_id));
  return r;
}

agent_record* get_self_agent(combat_context* ctx) {
  agent_record* self = ctx->self_agent ? ctx->self_agent : ctx->null_agent;
  // A stored self agent counts only while its character flags have bit 0x08; otherwise callers see
  // null_agent although self_agent is still set.
  if (self != ctx->null_agent && (g_later_hooks.get_character_flags(self) & 0x08)) return self;
  return ctx->null_agent;
}

int is_self_agent(combat_context* ctx, agent_record* agent) {
  // get_self_agent returns null_agent when there is no self, so without the explicit test
  // null_agent would pass as the player.
  return agent && agent != ctx->null_agent && agent == get_self_agent(ctx);
}

skill_entry* skill_entry_by_id(combat_context* ctx, uint32_t id) {
  if (!ctx->skill_table) return &empty_skill_entry;
  // Ids past the end fall back to entry 0: with 100 skills, id 100 gives entry 0. The result is
  // never nullptr, but entries are shared, so writes through a fallback are seen by other unknown
  // ids.
  return id < ctx->skill_count ? &ctx->skill_table[id] : &ctx->skill_table[0];
}

agent_record* get_target_agent(combat_context* ctx, int foe) {
  agent_record* a = foe ? ctx->foe_target_agent : ctx->current_target_agent;
  return a ? a : ctx->null_agent;
}

uint64_t get_target_id(combat_context* ctx) {
  // A selected history or an explicit target agent id takes precedence, and 0 then tells the
  // caller that no foe target id applies.
  if (ctx->selected_history || ctx->target_agent_id) return 0;
  agent_record* foe = ctx->foe_target_agent;
  // The id of the current foe record wins; the stored foe_target_id is used when that record is
  // absent or has id 0.
  if (foe && foe->id) return foe->id;
  return ctx->foe_target_id;
}
