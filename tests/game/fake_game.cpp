/*
 * Builds a small imitation of the game in memory so that code which reads game objects and calls
 * game functions can run in tests. reset_fake_game starts a fresh world and must come first, since
 * it sets up the lock, the arena and the method tables; install_fake_game then writes the function
 * addresses and field offsets into a table for the code under test. The add and set functions
 * place objects in the arena and link them as the layouts require. The fake functions answer from
 * that shared world, count their calls and can be told to fault. Text requests can be refused,
 * answered at once or queued until complete_fake_text_requests delivers them.
 */
#include "game/fake_game.h"

#include <cstring>
#include <cwchar>

fake_game g_fake_game;

namespace {

// 32 MB for all objects of one world; alloc_fake_object gives null once it is used up.
constexpr uint64_t arena_bytes = 32ull << 20;
constexpr int squad_capacity = 64;

fake_game& world() { return g_fake_game; }

// Counts first and faults second, so a call that faults is counted too. Bit n of fault_slots makes
// slot n fault, so a test can break one function while the others go on working.
void count_and_fault(uint32_t slot) {
  InterlockedIncrement(&world().calls[slot]);
  if ((world().fault_slots >> slot) & 1) *(volatile uint32_t*)get_unreadable_address() = 0;
}

// Usable only after ensure_lock has run, which reset_fake_game sees to. A thread may enter it
// again while holding it, and reset_fake_game relies on that when it allocates.
CRITICAL_SECTION world_mutex;  // mutations of the world

struct world_lock {
  world_lock() { EnterCriticalSection(&world_mutex); }
  ~world_lock() { LeaveCriticalSection(&world_mutex); }
};

// ---- the fake game functions ----
void* fake_find_agent(uint32_t instance_id) {
  count_and_fault(gfs_find_agent);
  // The parameter is wider than an instance id, so larger values are turned away before they index
  // agents.
  if (instance_id >= 65536) return nullptr;
  fake_agent* a = world().agents[instance_id];
  return a ? a->agent : nullptr;
}

void* fake_get_context() {
  count_and_fault(gfs_game_context);
  return world().context_ready ? world().context : nullptr;
}

// Each call is counted in registered_threads, even one that passes a wrong context and gets 0.
uint64_t fake_register_thread(void* context, uint64_t, uint64_t, uint64_t) {
  count_and_fault(gfs_register_thread);
  InterlockedIncrement(&world().registered_threads);
  return context && context == world().context ? 1 : 0;
}

// Shared by both lookups, which differ only in the slot they count under. The caller has to pass
// the tables of the current content root, or nothing is found. If a type and id were added twice,
// the first entry wins.
void* find_fake_content(void* tables, uint32_t type, uint32_t id, uint32_t slot) {
  count_and_fault(slot);
  if (!world().content_root || tables != world().content_root->tables) return nullptr;
  for (uint32_t i = 0; i < world().content_count; i++) {
    const fake_content_entry& e = world().contents[i];
    if (e.type == type && e.id == id) return e.record;
  }
  return nullptr;
}
void* fake_content_lookup_alt(void* tables, uint32_t type, uint32_t id) {
  return find_fake_content(tables, type, id, gfs_content_lookup_alt);
}
void* fake_content_lookup(void* tables, uint32_t type, uint32_t id) {
  return find_fake_content(tables, type, id, gfs_content_lookup);
}

void* fake_object_agent(void* object) {
  count_and_fault(fake_fault_object_agent);
  return ((layout_character*)object)->object_agent;  // at +24 in gadgets too
}
// Reached through the object's own method table, so the object is used without a null test;
// fake_member_list, called by its address, does test.
void* fake_character_player(void* character) {
  count_and_fault(gfs_player_slot);
  return ((layout_character*)character)->player;
}
void* fake_character_owner(void* character) {
  count_and_fault(gfs_owner_slot);
  return ((layout_character*)character)->owner;
}
void* fake_member_list(void* player) {
  count_and_fault(gfs_member_list);
  return player ? ((layout_player*)player)->member_list : nullptr;
}
// The list passed first is ignored; the answer hangs on the player.
void* fake_member_of(void*, void* player) {
  count_and_fault(gfs_member_slot);
  return ((layout_player*)player)->member;
}
uint64_t fake_party_test(void* member) {
  count_and_fault(gfs_party_test);
  return ((layout_member*)member)->in_party;
}
void* fake_squad() {
  count_and_fault(gfs_squad);
  return world().squad;
}
void* fake_guild(void* player) {
  count_and_fault(gfs_guild_slot);
  return ((layout_player*)player)->guild;
}
void* fake_build(void* player) {
  count_and_fault(gfs_build_slot);
  return ((layout_player*)player)->build;
}
const wchar_t* fake_wide_name(void* object) {
  count_and_fault(gfs_wide_name);
  const wchar_t* name = ((layout_player*)object)->wide_name;  // at +8 in guilds too
  // A missing name gives an empty string, never null.
  return name ? name : L"";
}
float fake_item_multiplier(void*, uint16_t field96, uint32_t field76) {
  count_and_fault(gfs_item_multiplier);
  // A made-up rule that lets a test predict the result from both fields: 400 and 600 give 1.0.
  return (float)(field96 + field76) / 1000.0f;
}

// Each curve is a multiple of the first, so a mixed-up slot shows in the result: level 80 gives
// 6400 + 800 + 100 = 7300 on curve 0 and four times that, 29200, on curve 3.
template <uint32_t curve>
uint64_t fake_level_curve(uint32_t level) {
  // Needs the four curve slots to follow one another in the slot numbering.
  count_and_fault(gfs_level_curve_0 + curve);
  return (uint64_t)(curve + 1) * ((uint64_t)level * level + 10ull * level + 100);
}

void* find_text_key(uint32_t text_id) {
  for (uint32_t i = 0; i < world().text_count; i++)
    if (world().texts[i]->text_id == text_id) return world().texts[i]->key;
  return nullptr;
}
void* fake_content_text_key(uint64_t content, void*) {
  count_and_fault(gfs_content_text_key);
  if (world().text_answer == fake_text_unknown_key) return nullptr;
  // Only the low 32 bits of the content value choose the text: 0x100000005 asks for text 5.
  return find_text_key((uint32_t)content);
}
void* fake_profession_text_key(uint64_t id, void*) {
  count_and_fault(gfs_profession_text_key);
  // Professions have their own range of text ids, so a test adds their names at
  // fake_profession_text_base plus the profession id.
  return find_text_key(fake_profession_text_base + (uint32_t)id);
}
// Keys are compared by address, not by their characters. An unknown key and a text added as empty
// both give null.
const wchar_t* decoded_text(void* key) {
  if (world().text_answer == fake_text_none) return nullptr;
  const wchar_t* text = nullptr;
  for (uint32_t k = 0; k < world().text_count; k++)
    if (world().texts[k]->key == key && world().texts[k]->text[0]) text = world().texts[k]->text;
  return text;
}
// A refused request returns null and never calls the completion. One answered at once calls it on
// the caller's thread before returning, outside the lock. Otherwise the request waits in the
// queue, and a full queue looks like a refusal.
void* fake_request_text(void* key, game_text_completion completion, void* context) {
  count_and_fault(gfs_text_request);
  if (world().text_answer == fake_text_refused) return nullptr;
  if (world().text_answer == fake_text_at_once) {
    if (completion) completion(context, decoded_text(key));
    return key;
  }
  world_lock hold;
  if (world().request_count >= fake_max_requests) return nullptr;
  world().requests[world().request_count++] = {key, completion, context};
  return key;
}
uint32_t fake_build_number() {
  count_and_fault(gfs_build_number);
  return world().build_number;
}
uint64_t fake_ping(uint64_t* ping, uint64_t* second) {
  count_and_fault(gfs_ping);
  *ping = world().ping;
  *second = world().ping_second;
  return 1;
}
uint64_t fake_frame_rate(uint32_t a, uint32_t b) {
  count_and_fault(gfs_frame_rate);
  world().frame_rate_args[0] = a;
  world().frame_rate_args[1] = b;
  return world().frame_rate;
}
// Position, facing and velocity are three floats each, 12 bytes. All three functions count and
// fault under the same slot, so they cannot be told apart by the call count.
void fake_motion_position(void* motion, float* out) {
  count_and_fault(gfs_motion_slot_offset);
  memcpy(out, ((layout_motion*)motion)->position, 12);
}
void fake_motion_facing(void* motion, float* out) {
  count_and_fault(gfs_motion_slot_offset);
  memcpy(out, ((layout_motion*)motion)->facing, 12);
}
void fake_motion_velocity(void* motion, float* out) {
  count_and_fault(gfs_motion_slot_offset);
  memcpy(out, ((layout_motion*)motion)->velocity, 12);
}

// The definition argument points to a pointer to the content record, which is compared with the
// skill given to set_fake_skill_timing. A match writes three floats into bytes 36 to 47 of the
// block; without one the block stays untouched and the result is 0.
uint64_t fake_skill_timing(uint8_t* block, void** definition, uint32_t) {
  count_and_fault(gfs_skill_timing);
  if (!definition) return 0;
  for (uint32_t i = 0; i < world().timing_count; i++) {
    fake_timing& t = world().timings[i];
    if (t.skill != *definition) continue;
    memcpy(block + 36, &t.first, 4);
    memcpy(block + 40, &t.second, 4);
    memcpy(block + 44, &t.value, 4);
    // The hook runs before the record is returned, so a test can change the record between the
    // lookup and its use by the caller.
    if (world().timing_hook) world().timing_hook(t.record);
    return (uint64_t)t.record;
  }
  return 0;
}

void set_table_slot(layout_function_table* table, uint32_t offset, void* function) {
  // The offset is in bytes and the slots are 8 bytes wide: offset 24 is slots[3].
  table->slots[offset / 8] = function;
}

void ensure_lock() {
  // Runs once for the whole process, since a later reset must not initialize a critical section
  // that already exists.
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](PINIT_ONCE, PVOID, PVOID*) -> BOOL {
        InitializeCriticalSection(&world_mutex);
        return TRUE;
      },
      nullptr, nullptr);
}

}  // namespace

void* get_unreadable_address() {
  // Reserved but never committed, so reading or writing it raises an access violation. The same
  // address comes back on each call.
  static void* page = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  return page;
}

// Hands out zeroed memory from the front of the arena. Single objects are never freed; they stay
// valid until the next reset clears the arena, after which old pointers must not be used.
void* alloc_fake_object(uint64_t size) {
  world_lock hold;
  // Rounds up to a multiple of 16: with 20 bytes used the next object starts at 32.
  uint64_t at = (world().arena_used + 15) & ~15ull;
  if (!world().arena || at + size > world().arena_size) return nullptr;
  world().arena_used = at + size;
  return world().arena + at;
}

// No constructor runs, so T has to be a type for which all bytes zero is a valid start.
template <class T>
static T* new_fake() {
  return (T*)alloc_fake_object(sizeof(T));
}

void reset_fake_game() {
  ensure_lock();
  world_lock hold;
  fake_game& w = world();
  if (!w.arena) {
    w.arena = (uint8_t*)VirtualAlloc(nullptr, arena_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    w.arena_size = arena_bytes;
  } else {
    // Clears just the part that was handed out. This has to happen before the world is wiped
    // below, because arena_used is lost there.
    memset(w.arena, 0, w.arena_used);
  }
  // The arena outlives the wipe, so repeated resets reuse it instead of allocating another.
  uint8_t* keep_arena = w.arena;
  uint64_t keep_size = w.arena_size;
  memset((void*)&w, 0, sizeof(w));
  w.arena = keep_arena;
  w.arena_size = keep_size;

  w.context = new_fake<layout_game_context>();
  w.content_root = new_fake<layout_content_root>();
  w.context->content_root = w.content_root;
  w.context_ready = 1;
  w.build_number = 161000;
  w.frame_rate = 60;
  w.ping = 35;
  w.ping_second = 7;

  // The method tables are part of the world and were wiped with it, so each reset fills them
  // again.
  set_table_slot(&w.object_table, layout_object_agent_slot, (void*)&fake_object_agent);
  set_table_slot(&w.object_table, layout_player_slot, (void*)&fake_character_player);
  set_table_slot(&w.object_table, layout_owner_slot, (void*)&fake_character_owner);
  set_table_slot(&w.player_table, layout_guild_slot, (void*)&fake_guild);
  set_table_slot(&w.player_table, layout_build_slot, (void*)&fake_build);
  set_table_slot(&w.member_list_table, layout_member_slot, (void*)&fake_member_of);
  // The three motion methods sit around one base offset: facing 8 bytes before it, velocity at it
  // and position 56 bytes after it.
  set_table_slot(&w.motion_table, layout_motion_slot_offset - 8, (void*)&fake_motion_facing);
  set_table_slot(&w.motion_table, layout_motion_slot_offset, (void*)&fake_motion_velocity);
  set_table_slot(&w.motion_table, layout_motion_slot_offset + 56, (void*)&fake_motion_position);
}

// A slot holds one of two things: the address of a fake function, or a plain byte offset for a
// field or a method table entry. Slots that are not set here stay zero.
void install_fake_game(game_function_table* table) {
  uint64_t* s = table->slots;
  memset(s, 0, sizeof(table->slots));
  s[gfs_find_agent] = (uint64_t)&fake_find_agent;
  // An offset into the character's method table, not an address; the function itself is found
  // there through object_table.
  s[gfs_player_slot] = layout_player_slot;
  s[gfs_owner_slot] = layout_owner_slot;
  s[gfs_game_context] = (uint64_t)&fake_get_context;
  s[gfs_register_thread] = (uint64_t)&fake_register_thread;
  s[gfs_member_list] = (uint64_t)&fake_member_list;
  s[gfs_party_test] = (uint64_t)&fake_party_test;
  s[gfs_member_slot] = layout_member_slot;
  s[gfs_profession_text_key] = (uint64_t)&fake_profession_text_key;
  s[gfs_squad] = (uint64_t)&fake_squad;
  s[gfs_wide_name] = (uint64_t)&fake_wide_name;
  s[gfs_content_root_offset] = layout_content_root_offset;
  s[gfs_content_lookup_alt] = (uint64_t)&fake_content_lookup_alt;
  s[gfs_content_lookup] = (uint64_t)&fake_content_lookup;
  s[gfs_item_multiplier] = (uint64_t)&fake_item_multiplier;
  s[gfs_level_curve_0] = (uint64_t)&fake_level_curve<0>;
  s[gfs_level_curve_1] = (uint64_t)&fake_level_curve<1>;
  s[gfs_level_curve_2] = (uint64_t)&fake_level_curve<2>;
  s[gfs_level_curve_3] = (uint64_t)&fake_level_curve<3>;
  s[gfs_content_text_key] = (uint64_t)&fake_content_text_key;
  s[gfs_text_request] = (uint64_t)&fake_request_text;
  s[gfs_build_number] = (uint64_t)&fake_build_number;
  s[gfs_ping] = (uint64_t)&fake_ping;
  s[gfs_frame_rate] = (uint64_t)&fake_frame_rate;
  s[gfs_agent_link_offset] = layout_agent_link_offset;
  s[gfs_character_state_offset] = layout_character_state_offset;
  s[gfs_character_profile_offset] = layout_character_profile_offset;
  s[gfs_character_health_offset] = layout_character_health_offset;
  s[gfs_character_gear_offset] = layout_character_gear_offset;
  s[gfs_weapon_set_offset] = layout_weapon_set_offset;
  s[gfs_motion_slot_offset] = layout_motion_slot_offset;
  s[gfs_build_slot] = layout_build_slot;
  s[gfs_guild_slot] = layout_guild_slot;
  s[gfs_fact_stride] = layout_fact_stride;
  s[gfs_skill_timing] = (uint64_t)&fake_skill_timing;
}

// Health, defiance bar, motion and buff list are made for each kind, but what they are linked to
// depends on the kind. A kind that is neither gadget, attack target nor player becomes a character
// without a player. An agent already registered under the id is replaced.
fake_agent* add_fake_agent(uint16_t instance_id, uint32_t kind) {
  fake_game& w = world();
  fake_agent* a = new_fake<fake_agent>();
  if (!a) return nullptr;
  a->agent = new_fake<layout_game_agent>();
  a->agent->kind = kind;
  a->agent->instance_id = instance_id;
  a->agent->self_link = a->agent;
  a->agent->flags = layout_agent_usable;
  a->health = new_fake<layout_health>();
  a->defiance = new_fake<layout_defiance_bar>();
  a->motion = new_fake<layout_motion>();
  a->motion->table = &w.motion_table;
  a->motion->usable = 1;
  a->agent->motion = a->motion;
  a->buffs = new_fake<layout_buff_list>();
  if (kind == layout_kind_gadget) {
    a->gadget = new_fake<layout_gadget>();
    a->gadget->table = &w.object_table;
    a->gadget->object_agent = a->agent;
    a->gadget->attitude = 4;
    a->gadget->health = a->health;
    a->gadget->defiance_bar = a->defiance;
    a->gadget->buff_list = a->buffs;
    a->buffs->owner = a->gadget;
    // The link points some way into the object, not at its start, so a reader has to take the same
    // bias off again. Each kind has its own bias.
    a->agent->character_link = (uint8_t*)a->gadget + layout_gadget_link_bias;
  } else if (kind == layout_kind_attack_target) {
    // An attack target starts without an owner; set_fake_attack_target_owner links it later.
    a->attack_target = new_fake<layout_attack_target>();
    a->attack_target->table = &w.object_table;
    a->attack_target->targetable = 1;
    a->agent->character_link = (uint8_t*)a->attack_target + layout_attack_target_link_bias;
  } else {
    layout_character* c = a->character = new_fake<layout_character>();
    c->table = &w.object_table;
    c->object_agent = a->agent;
    c->game_agent = a->agent;
    c->attitude = 4;
    c->weapon_set = 3;
    c->defiance_bar = a->defiance;
    c->buff_list = a->buffs;
    a->profile = new_fake<layout_profile>();
    // The gear pointer leads to the head member inside a larger layout_gear, so the memory around
    // the head is part of the same allocation.
    a->gear = &new_fake<layout_gear>()->head;
    c->profile = a->profile;
    c->health = a->health;
    c->gear = a->gear;
    a->buffs->owner = c;
    a->agent->character_link = (uint8_t*)c + layout_character_link_bias;
    if (kind == layout_kind_player) {
      layout_player* p = a->player = new_fake<layout_player>();
      p->table = &w.player_table;
      p->character = c;
      a->member = new_fake<layout_member>();
      a->member_list = new_fake<layout_member_list>();
      a->member_list->table = &w.member_list_table;
      p->member = a->member;
      p->member_list = a->member_list;
      c->player = p;
    }
  }
  world_lock hold;
  // Registered last, so a lookup on another thread cannot meet an agent that is only half linked.
  w.agents[instance_id] = a;
  return a;
}

void remove_fake_agent(uint16_t instance_id) {
  world_lock hold;
  fake_agent* a = world().agents[instance_id];
  world().agents[instance_id] = nullptr;
  if (!a) return;
  // The memory stays in the arena, so code still holding the agent can read it and see the missing
  // link and the removed flag. restore_fake_agent undoes both.
  a->agent->self_link = nullptr;
  a->agent->flags = layout_agent_removed;
}

layout_buff_entry* add_fake_buff(fake_agent* agent, uint32_t skill_id, uint32_t duration_ms,
                                 uint32_t start_time, uint16_t active, uint64_t key) {
  layout_buff_entry* e = new_fake<layout_buff_entry>();
  if (!agent || !e) return nullptr;
  e->skill_id = skill_id;
  e->duration = duration_ms;
  e->start_time = start_time;
  e->active = active;
  layout_buff_list* list = agent->buffs;
  // Room doubles from 8 to 16, 32 and so on: the ninth buff moves the list to a new array. The old
  // array stays readable in the arena until the reset.
  if (list->count >= agent->buff_capacity) {
    int capacity = agent->buff_capacity ? agent->buff_capacity * 2 : 8;
    layout_buff_slot* grown = (layout_buff_slot*)alloc_fake_object(sizeof(layout_buff_slot) * capacity);
    if (!grown) return nullptr;
    if (list->count) memcpy(grown, list->entries, sizeof(layout_buff_slot) * list->count);
    list->entries = grown;
    agent->buff_capacity = capacity;
  }
  list->entries[list->count] = {key, e, 0};
  // Raised after the entry is written, so the count does not cover an unfilled slot.
  list->count++;
  return e;
}

// The record comes back zeroed apart from its type and id, for the caller to fill in. Duplicates
// are not refused, and null means that the arena or the content list is full.
layout_content* add_fake_content(uint32_t type, uint32_t id) {
  layout_content* r = new_fake<layout_content>();
  if (!r) return nullptr;
  r->content_type = type;
  r->own_id = id;
  world_lock hold;
  if (world().content_count >= fake_max_contents) return nullptr;
  world().contents[world().content_count++] = {type, id, r};
  return r;
}

// Asking for a squad that exists returns it with its members. Setting it absent drops the members
// too, so the next squad starts empty.
layout_squad* set_fake_squad(int present) {
  fake_game& w = world();
  if (!present) {
    w.squad = nullptr;
    return nullptr;
  }
  if (!w.squad) {
    layout_squad* s = new_fake<layout_squad>();
    if (!s) return nullptr;
    s->members = (layout_squad_member*)alloc_fake_object(sizeof(layout_squad_member) * squad_capacity);
    s->present = s;
    w.squad = s;
  }
  return w.squad;
}

layout_squad_member* add_fake_squad_member(const uint8_t identity[16], uint32_t subgroup) {
  // Creates the squad when there is none, so members can be added without calling set_fake_squad
  // first.
  layout_squad* s = set_fake_squad(1);
  if (!s || s->member_count >= squad_capacity) return nullptr;
  layout_squad_member* m = &s->members[s->member_count];
  memcpy(m->identity, identity, 16);
  m->subgroup = subgroup;
  s->member_count++;
  return m;
}

fake_text* add_fake_text(uint32_t text_id, const wchar_t* text) {
  fake_text* t = new_fake<fake_text>();
  if (!t) return nullptr;
  // The longest key, "#4294967295", takes 12 characters with its terminator and fits in 16.
  swprintf(t->key, 16, L"#%u", text_id);
  // Longer texts are cut to 63 characters; the terminator is then the zero already in the arena
  // memory.
  wcsncpy(t->text, text ? text : L"", 63);
  t->text_id = text_id;
  world_lock hold;
  if (world().text_count >= fake_max_texts) return nullptr;
  world().texts[world().text_count++] = t;
  return t;
}

// Takes the queue over under the lock and calls the completions after releasing it, so other
// threads are not held up by them. A completion may ask for more text; that request waits for the
// next call. The texts are looked up now, so the answer mode set at this moment decides. The count
// includes requests without a completion.
uint32_t complete_fake_text_requests() {
  fake_text_request taken[fake_max_requests];
  uint32_t count;
  {
    world_lock hold;
    count = world().request_count;
    memcpy(taken, world().requests, sizeof(fake_text_request) * count);
    world().request_count = 0;
  }
  for (uint32_t i = 0; i < count; i++)
    if (taken[i].completion) taken[i].completion(taken[i].context, decoded_text(taken[i].key));
  return count;
}

uint32_t count_fake_text_requests() {
  world_lock hold;
  return world().request_count;
}

void set_fake_attack_target_owner(fake_agent* target, fake_agent* owner) {
  // The target's object_agent leads to the owner's agent, not to its own; a null owner clears it.
  if (target && target->attack_target) target->attack_target->object_agent = owner ? owner->agent : nullptr;
}

fake_text* set_fake_gadget_name(fake_agent* gadget, uint32_t text_id, const wchar_t* name) {
  // The text is added even when the gadget is null or of another kind; only the link is left out
  // then.
  fake_text* t = add_fake_text(text_id, name);
  if (gadget && gadget->gadget && t) gadget->gadget->name_key = t->key;
  return t;
}

void restore_fake_agent(fake_agent* agent) {
  if (!agent) return;
  // Reverses remove_fake_agent with the id kept in the agent. It must be an agent of the current
  // world, since a reset clears the memory behind older ones.
  agent->agent->self_link = agent->agent;
  agent->agent->flags = layout_agent_usable;
  world_lock hold;
  world().agents[agent->agent->instance_id] = agent;
}

// A skill is a content record of type 63 with a definition attached. The definition is returned;
// fake_skill_record finds the record by the same id.
layout_skill_definition* add_fake_skill(uint32_t id, uint16_t flags88) {
  layout_content* r = add_fake_content(63, id);
  if (!r) return nullptr;
  layout_skill_definition* d = new_fake<layout_skill_definition>();
  r->definition = d;
  r->flags88 = flags88;
  return d;
}

layout_content* fake_skill_record(uint32_t id) {
  for (uint32_t i = 0; i < world().content_count; i++)
    if (world().contents[i].type == 63 && world().contents[i].id == id) return world().contents[i].record;
  return nullptr;
}

// Made on first use and kept in the definition, so the three kinds of facts share one block. Each
// kind has room for 32, the limit the add functions test.
layout_fact_block* fake_fact_block(layout_skill_definition* d) {
  if (!d) return nullptr;
  layout_fact_block* b = (layout_fact_block*)d->facts;
  if (b) return b;
  b = new_fake<layout_fact_block>();
  b->game_facts = (uint32_t*)alloc_fake_object(32 * 72);
  b->text_facts = new_fake<layout_text_facts>();
  b->text_facts->entries = (layout_text_fact*)alloc_fake_object(32 * sizeof(layout_text_fact));
  b->list = new_fake<layout_fact_list>();
  b->list->entries = (uint8_t*)alloc_fake_object(32 * sizeof(layout_stride_fact));
  d->facts = b;
  return b;
}

uint32_t* add_fake_game_fact(layout_skill_definition* d, const uint32_t words[18]) {
  layout_fact_block* b = fake_fact_block(d);
  if (!b || b->game_count >= 32) return nullptr;
  // The pointer moves in 4-byte words, 18 to a fact of 72 bytes: the third fact starts at word 36.
  uint32_t* at = b->game_facts + 18 * b->game_count++;
  memcpy(at, words, 72);
  return at;
}

void add_fake_text_fact(layout_skill_definition* d, const wchar_t* label, uint32_t value) {
  layout_fact_block* b = fake_fact_block(d);
  if (!b || b->text_facts->count >= 32) return;
  layout_text_fact& f = b->text_facts->entries[b->text_facts->count++];
  // The label is copied with its terminator, so the caller's string need not outlive the call.
  size_t n = wcslen(label) + 1;
  wchar_t* copy = (wchar_t*)alloc_fake_object(n * sizeof(wchar_t));
  memcpy(copy, label, n * sizeof(wchar_t));
  f.label = copy;
  f.value = value;
}

layout_fact_value* add_fake_stride_fact(layout_skill_definition* d, uint32_t type, uint32_t condition) {
  layout_fact_block* b = fake_fact_block(d);
  if (!b || b->list->count >= 32) return nullptr;
  // entries is a byte pointer; the cast binds before the addition, so the step is one whole
  // layout_stride_fact and not one byte.
  layout_stride_fact* f = (layout_stride_fact*)b->list->entries + b->list->count++;
  f->type = type;
  f->condition = condition;
  // The value lives outside the fact and comes back zeroed for the caller to fill in.
  layout_fact_value* v = new_fake<layout_fact_value>();
  f->value = v;
  return v;
}

void set_fake_skill_timing(layout_content* skill, const uint8_t* entries, int count, float first, float second,
                           float value) {
  fake_game& w = world();
  if (w.timing_count >= fake_max_timings) return;
  layout_timing_record* r = new_fake<layout_timing_record>();
  r->count = count;
  // Entries are 9 bytes each, so 3 entries copy 27 bytes. A count of zero or less still gets room
  // for one entry and is stored as given, which lets a test offer an empty or negative count with
  // a readable pointer.
  r->entries = (uint8_t*)alloc_fake_object((uint64_t)(count > 0 ? count : 1) * 9);
  if (count > 0) memcpy(r->entries, entries, (size_t)count * 9);
  w.timings[w.timing_count++] = {skill, r, first, second, value};
}
