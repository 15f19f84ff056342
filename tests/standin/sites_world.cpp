// The stand-in's world: the objects its game code (sites_game.S) works on,
// laid out as the add-on reads the game's objects, and the small routines
// that code calls. The logic tick drives the game code through a fixed
// script: agents appear, buffs come and go, combat results arrive, markers
// are drawn, the map message comes once.
#include <windows.h>
#include <mmsystem.h>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "game/game_layout.h"
#include "standin/sites.h"
#include "standin/sites_world.h"

// The game's routines in sites_game.S.
struct layout_game_agent;
extern "C" {
void sg_agent_appears(layout_game_agent* agent);
void sg_agent_leaves(void* world, void* removal);
void sg_server_tick(void* ring, uint32_t, uint32_t index, uint64_t tick);
void sg_change_target(void* holder, layout_game_agent* agent);
void sg_apply_buff(uint8_t* payload);
void sg_activate_buff(uint8_t* payload, void* entry);
void sg_reset_buff(uint8_t* payload, void* entry);
void sg_change_buff(uint8_t* payload, void* entry);
void sg_remove_all_buffs(uint8_t* payload, void* list);
void sg_remove_buff(uint8_t* payload, void* list, uint32_t index);
void sg_set_combat_state(void* character, uint64_t entering);
void sg_local_combat_result(void* record, uint32_t* out);
void sg_effect_start(uint8_t* payload);
void sg_effect_end(uint8_t* payload);
void sg_record_cast(void* cast, float seconds);
void sg_npc_tick_message(uint8_t* payload);
void sg_team_change(uint8_t* payload, void* character);
void sg_set_language(void* settings, uint64_t language);
void sg_swap_weapons(void* object, uint32_t set);
void sg_map_level_message(uint8_t* payload);
void sg_dispatch_message(void* message, void* payload);
void sg_dispatch_map_message(void* message, void* payload);
void sg_coded_message(void* connection, void* payload);
void sg_set_ui_state(void* ui, uint64_t state);
void sg_server_time_message(uint8_t* payload);
void sg_frame_start(void* frame);
void sg_game_tick(void* world);
void sg_marker_pass(void* marker);
void sg_reward_message(uint8_t* payload);
void sg_show_floating_text(void* view, void* text);
void sg_map_message(uint8_t* payload);
void sg_fatal_shutdown(uint32_t kind, const char* reason, const char* file);
void sg_game_ends(void* world, void* threads);
void sg_first_cast_timing(void* block, void* definition);
}

namespace {

// where the game's code keeps the agent-link block inside a character
constexpr uint32_t sg_character_agent_link = layout_agent_link_offset;

// Size of agent_slots, the table indexed by instance id. sg_enter_world ignores an agent whose id
// is 0x800 or more, and agent_for answers null for such an id.
constexpr uint32_t agent_capacity = 0x800;
// Indexes 0 and 2 are players, 1 and 3 are NPCs, and an agent's instance id is its index plus one.
// The tick script relies on both: id 2 in a payload means agents[1], id 4 means agents[3].
constexpr int character_count = 4;

// An offset from 122 to 334 meets both bounds. The block reaches from 40 bytes before the offset
// to 26 after it, so at 122 it starts exactly at byte 82, and at 334 it ends exactly at 360.
static_assert(sg_character_agent_link - 40 >= 82 && sg_character_agent_link + 26 <= 360,
              "the agent-link block lies in the state block's unused bytes");

// One function table per kind of object, shared by the ambient world and the fight's actors. The
// slots stay null until build_world fills them, so no routine can be reached through an object
// before that.
layout_function_table character_table;
layout_function_table player_table;
layout_function_table member_list_table;
layout_function_table motion_table;
layout_function_table buff_list_table;
layout_function_table text_view_table;

layout_game_agent agents[character_count];
sg_character characters[character_count];
layout_player players[character_count];
layout_member members[character_count];
layout_member_list member_lists[character_count];
layout_guild guild;
layout_motion motions[character_count];
layout_health healths[character_count];
layout_profile profiles[character_count];
layout_gear equipment[character_count];  // the item slots empty
sg_buff_list buff_lists[character_count];
layout_squad squad;
layout_squad_member squad_members[2];
layout_game_context context;
layout_content_root content_root;

// Agents now in the world, by instance id; null where there is none. Written by sg_enter_world and
// sg_leave_world, read through agent_for.
layout_game_agent* agent_slots[agent_capacity];

// content records the lookups find: the layout check, two skills and a map,
// then what the add-on's content set-up reads (skill 738 with its facts,
// the encounter species of the two NPCs, a trait, a type-142 record), then
// what the fight meets (its boss's species, its skills and its buff), each
// with the text id of its name
constexpr int ambient_content_count = 9;
struct sg_named_content {
  uint32_t type, id, text;
};
// The squad's buff has to stay last: build_world sets the buff flag on contents[content_count -
// 1], so a row added after it would take the flag instead. Rows are copied in this order to
// contents from index 9 on.
constexpr sg_named_content fight_content[] = {
    {66, 15438, 2001},  // the fight's boss species (an encounter of the boss list)
    {63, 5510, 2010}, {63, 5511, 2011}, {63, 5512, 2012}, {63, 5513, 2013}, {63, 5514, 2014}, {63, 5515, 2015},
    {63, 5530, 2030},  // the boss's strike
    {63, 717, 2040},   // the squad's buff
};
// 9 ambient records plus the 9 rows of fight_content give 18. The second part follows the table by
// itself, while ambient_content_count must be changed by hand together with the fixed indexes in
// build_world.
constexpr int content_count = ambient_content_count + int(sizeof(fight_content) / sizeof(fight_content[0]));
// type and id in front serve the search in sg_content_find, which hands out only the address of
// record. A reader of the record therefore needs its own copies: type at +16, id at +40 and text
// id at +52, with a flag at +88 and a definition pointer at +96 for some.
struct sg_content_entry {
  uint32_t type;
  uint32_t id;
  uint8_t record[512];
};
sg_content_entry contents[content_count];

// the game's message objects: message +0x48 -> header, header +8 ->
// descriptor (+0x10 type, +0x20 layout), header +0x10 the type again;
// message +8 -> map link, +0x28 -> map block, +0x70 the map clock
struct sg_descriptor {
  uint8_t pad0[16];
  uint32_t type;
  uint8_t pad20[12];
  uint32_t layout;
  uint32_t pad36;
};
struct sg_header {
  uint64_t pad0;
  sg_descriptor* descriptor;
  uint32_t type;
  uint32_t pad20;
};
struct sg_map_block {
  uint8_t pad0[0x70];
  uint32_t clock;
  uint32_t pad;
};
struct sg_map_link {
  uint8_t pad0[0x28];
  sg_map_block* block;
};
struct sg_message {
  uint64_t pad0;
  sg_map_link* map_link;
  uint8_t pad16[0x38];
  sg_header* header;
  uint64_t pad80;
};

// The pads in this and the following structs put the named members at fixed offsets, here state at
// +0x74 and frames at +0x78. Inserting or resizing a member shifts everything behind it, so a pad
// has to be adjusted to match.
struct sg_frame {
  uint8_t pad0[0x74];
  uint32_t state;
  uint32_t frames;
};
struct sg_world {
  void* table;
  uint8_t pad8[0x88];
  uint64_t tick;
  uint8_t upkeep[64];
};
struct sg_marker {
  uint8_t pad0[16];
  uint16_t carrier_id;
  uint8_t pad18[22];
  uint32_t flags;
  uint32_t pad44;
  void* definition;
};
struct sg_marker_definition {
  uint8_t pad0[20];
  uint32_t marker_id;
  uint8_t pad24[38];
  uint16_t flag;
};
struct sg_target_holder {
  uint8_t pad0[0x1C8];
  layout_game_agent* target;
};
// 27 ticks of 8 bytes take 216 bytes, and the pad of 4 brings capacity to +0xDC. The 27 also
// appears in build_world's capacity, in the tick's index and in standin_check_world, and all of
// them must agree.
struct sg_tick_ring {
  uint64_t ticks[27];
  uint8_t pad[0xDC - 27 * 8];
  uint32_t capacity;
};
struct sg_cast_skill {
  uint8_t pad0[20];
  uint32_t index;
};
struct sg_cast {
  uint8_t pad0[24];
  sg_cast_skill* skill;
  uint8_t pad32[16];
  float seconds;
};
struct sg_weapon_object {
  uint8_t pad0[112];
  sg_character* character;
};
struct sg_floating_text {
  uint8_t pad0[44];
  uint16_t hidden;
  uint8_t pad46[26];
  void* content;
};
struct sg_connection {
  uint32_t flags;
  uint8_t pad4[0x10C];
  uint32_t code;
  uint8_t pad[0x20];
};
struct sg_ui {
  uint32_t state;
  uint32_t map_open;
};
struct sg_settings {
  uint8_t pad0[16];
  uint64_t language;
};
// the game's local combat callback data (a hit the local player sees)
struct sg_local_record {
  // No explicit pads here: the pointers' own alignment puts source at +8, skill_definition at +16,
  // destination at +32 and damage at +40.
  uint16_t type;
  uint8_t kind;
  void* source;            // game agent
  void* skill_definition;  // content record
  uint8_t flag;
  void* destination;       // game agent
  float damage;
  float shield;
};

sg_frame frame;
sg_world world;
sg_marker markers[2];
sg_marker_definition marker_definitions[2];
sg_target_holder target_holder;
sg_tick_ring tick_ring;
sg_cast_skill cast_skill;
sg_cast cast;
sg_weapon_object weapon_object;
sg_floating_text floating_text;
struct sg_text_view {
  layout_function_table* table;
} text_view = {&text_view_table};
sg_connection connection;
sg_ui ui;
sg_settings settings;
sg_local_record local_record;
uint32_t local_result;

sg_descriptor descriptors[4];
sg_header headers[4];
sg_message messages[4];
sg_map_link map_link;
sg_map_block map_block;

// Ticks begun so far. A tick takes the old value as its number, so the first is tick 0 and the
// latest one is tick_count - 1.
uint32_t tick_count;
uint32_t threads_registered;
uint32_t effects_running;
uint32_t server_seconds;
uint32_t map_level;
uint32_t last_map_id;
// 0 until the world is completely set up, then 1 for good. sg_get_context gives null and
// sg_game_ready gives 1 while it is 0.
volatile LONG world_ready;
int world_stopped;

// text requests answered at the next tick
typedef uint64_t (*text_completion)(void* context, const wchar_t* text);
struct text_request {
  text_completion completion;
  void* context;
  uint32_t key;
};
constexpr int text_request_capacity = 1024;
// Requests wait here in the order they came, the first pending_text_count entries being in use.
// Both are touched only under text_lock, since a request need not come from the thread that runs
// the tick.
text_request pending_texts[text_request_capacity];
int pending_text_count;
CRITICAL_SECTION text_lock;

// A text key is UTF-16 text the game decodes; the stand-in keeps the text id
// behind it.
struct sg_text_key {
  wchar_t text[4];
  uint32_t id;
  uint32_t pad;
};
// Slots are reused, not allocated: 1 to 15 for professions, 16 to 31 for content texts. A key
// holds its id only until its slot is filled again; text ids 2014 and 2030, for example, both land
// in slot 30.
sg_text_key text_keys[32];

// Spreads the low 22 bits of the id over two characters from 0x2100 to 0x28FF, so neither can be
// zero and end the text early. Id 2001 (0x7D1) gives 0x28D1 and 0x2100. The whole id is kept in
// id, which is what the answer is looked up by.
sg_text_key* make_text_key(uint32_t slot, uint32_t id) {
  sg_text_key* k = &text_keys[slot % 32];
  k->text[0] = (wchar_t)(0x2100 + (id & 0x7FF));
  k->text[1] = (wchar_t)(0x2100 + ((id >> 11) & 0x7FF));
  k->text[2] = 0;
  k->id = id;
  return k;
}

// Takes the offset in bytes, as a call through the table uses it, and turns it into an index: 0x10
// is slot 2. Offsets have to be multiples of 8.
void set_slot(layout_function_table* table, uint32_t offset, void* routine) {
  table->slots[offset / 8] = routine;
}

// ---- the objects' own routines (reached through their function tables) ----
void* character_agent(layout_character* c) { return c->object_agent; }
void* character_player(layout_character* c) { return c->player; }
void* character_owner(layout_character* c) { return c->owner; }
void* player_guild(layout_player* p) { return p->guild; }
void* player_build(layout_player* p) { return p->build; }
// The list itself is not searched: each player carries a pointer to its member record, and that is
// the answer. Null for a null player.
void* list_member(layout_member_list*, layout_player* p) { return p ? p->member : nullptr; }
// Like the two after it, copies three floats to the caller's buffer and returns that buffer, so
// out needs room for 12 bytes.
void* motion_velocity(layout_motion* m, float* out) {
  memcpy(out, m->velocity, 12);
  return out;
}
void* motion_facing(layout_motion* m, float* out) {
  memcpy(out, m->facing, 12);
  return out;
}
void* motion_position(layout_motion* m, float* out) {
  memcpy(out, m->position, 12);
  return out;
}
void* buff_list_owner_agent(void* owner) { return character_agent(static_cast<layout_character*>(owner)); }
// Only clears active. The entry keeps its place and count stays, so slot positions do not shift
// during the walk; removal is left to sg_remove_skill_entries.
void buff_list_drop_expired(sg_buff_list* b) {
  uint32_t now = timeGetTime();
  for (int i = 0; i < b->list.count; i++) {
    layout_buff_entry* e = static_cast<layout_buff_entry*>(b->slots[i].entry);
    // The unsigned subtraction stays right when the millisecond clock wraps: a start at 4294967000
    // and a now of 704 give 1000 elapsed. An entry lives through the exact millisecond of its
    // duration, and one with 2147483647 or more does not run out.
    if (e && e->active && e->duration < 2147483647u && now - e->start_time > e->duration) e->active = 0;
  }
}
void text_view_show(void*, sg_floating_text*) {}

// Sets the members through which a character leads back to its agent and buffs. Shared by
// build_world and sg_build_actor, so ambient characters and fight actors are linked the same way.
void link_agent_block(sg_character* sc, layout_game_agent* agent, uint16_t species, uint32_t attitude,
                      void* buffs, uint16_t weapon_set) {
  layout_character& c = sc->c;
  c.game_agent = agent;
  c.species_id = species;
  c.attitude = attitude;
  c.buff_list = buffs;
  c.weapon_set = weapon_set;
}

// Runs once, from standin_init_world, and fills static objects in place. It counts on them being
// zero beforehand: whatever is not set here, such as the empty item slots, is meant to be zero or
// null.
void build_world() {
  set_slot(&character_table, 0x10, (void*)character_agent);
  set_slot(&character_table, layout_player_slot, (void*)character_player);
  set_slot(&character_table, layout_owner_slot, (void*)character_owner);
  set_slot(&player_table, layout_guild_slot, (void*)player_guild);
  set_slot(&player_table, layout_build_slot, (void*)player_build);
  set_slot(&member_list_table, layout_member_slot, (void*)list_member);
  set_slot(&motion_table, layout_motion_slot_offset, (void*)motion_velocity);
  set_slot(&motion_table, layout_motion_slot_offset - 8, (void*)motion_facing);
  set_slot(&motion_table, layout_motion_slot_offset + 56, (void*)motion_position);
  set_slot(&buff_list_table, 0x10, (void*)buff_list_owner_agent);
  set_slot(&buff_list_table, 0x40, (void*)buff_list_drop_expired);
  set_slot(&text_view_table, 0x10, (void*)text_view_show);

  static const wchar_t* names[character_count] = {L"Ilsa Venn", L"Grey Warden", L"Toma Reed", L"Ash Lurker"};
  static const wchar_t* accounts[character_count] = {L"ilsa.1234", L"", L"toma.5678", L""};
  guild.wide_name = L"Order of the Quiet Flame";
  // Each round wires agent, character and player to each other by address. An NPC gets a player
  // object too, but its character's player pointer is null, so the player cannot be reached from
  // the character.
  for (int i = 0; i < character_count; i++) {
    layout_game_agent& a = agents[i];
    sg_character& sc = characters[i];
    layout_player& p = players[i];
    bool is_player = i == 0 || i == 2;
    a.kind = is_player ? layout_kind_player : layout_kind_npc;
    a.instance_id = (uint16_t)(i + 1);
    // The link points layout_character_link_bias bytes past the start of the character, not at it.
    // Whoever follows it has to take the same bias off again.
    a.character_link = reinterpret_cast<uint8_t*>(&sc.c) + layout_character_link_bias;
    a.self_link = &a;
    a.flags = layout_agent_usable | (i == 0 ? layout_agent_ui_shown : 0);
    a.motion = &motions[i];
    motions[i].table = &motion_table;
    motions[i].usable = 1;
    motions[i].position[0] = 100.0f * (float)i;
    motions[i].facing[1] = 1.0f;
    sc.c.table = &character_table;
    sc.c.object_agent = &a;
    sc.c.player = is_player ? &p : nullptr;
    sc.c.owner = nullptr;
    // 0x08 goes with the local player's character, index 0 here and spec.own in sg_build_actor;
    // the agent's layout_agent_ui_shown flag is set for the same one.
    sc.c.character_flags = i == 0 ? 0x08 : 0;
    sc.c.health_visibility = 32;
    sc.c.team_id = i == 1 || i == 3 ? 9 : 1;
    healths[i].current = healths[i].maximum = 10000.0f + 1000.0f * (float)i;
    profiles[i].profession = (uint16_t)(i == 0 ? 6 : i == 2 ? 3 : 0);
    sc.c.profile = &profiles[i];
    sc.c.health = &healths[i];
    sc.c.gear = &equipment[i];
    equipment[i].head.weapon_set = 0;
    sg_buff_list& b = buff_lists[i];
    // The list's first member is declared as plain bytes, so the table pointer is copied in rather
    // than assigned. Without it the owner and expiry routines could not be reached through the
    // list.
    void* list_table = &buff_list_table;
    memcpy(b.list.pad0, &list_table, 8);
    // The list points into its own sg_buff_list, and each used slot points at an entry there. An
    // sg_buff_list must therefore stay where it is; a copy would still refer to the first one.
    b.list.entries = b.slots;
    b.list.owner = &sc.c;
    // The species ids 17172 and 19767 are also the ids of two type-66 content records below, so
    // the species of both NPCs can be looked up.
    link_agent_block(&sc, &a, (uint16_t)(i == 1 ? 17172 : i == 3 ? 19767 : 0), i == 1 || i == 3 ? 1 : 0,
                     &b.list, 0);
    p.table = &player_table;
    p.wide_name = names[i];
    p.character = &sc.c;
    p.character_name = names[i];
    p.member = &members[i];
    p.member_list = &member_lists[i];
    p.guild = &guild;
    p.identity[0] = (uint8_t)(0x40 + i);
    member_lists[i].table = &member_list_table;
    wcscpy(members[i].account_name, accounts[i]);
    members[i].in_party = i == 2;
  }
  // Copied after the loop, because the players' identities are only set there. The squad consists
  // of index 0 (0x40) and index 2 (0x42), the second in subgroup 1.
  squad_members[0].identity[0] = players[0].identity[0];
  squad_members[1].identity[0] = players[2].identity[0];
  squad_members[1].subgroup = 1;
  squad.member_count = 2;
  squad.members = squad_members;
  squad.present = &squad;
  context.content_root = &content_root;

  // content: the layout check record (311/9), two skills, a map
  contents[0].type = 311;
  contents[0].id = 9;
  uint16_t check = 4;
  memcpy(contents[0].record + 168, &check, 2);
  contents[1].type = 63;
  contents[1].id = 5491;
  contents[2].type = 63;
  contents[2].id = 740;
  contents[3].type = 44;
  contents[3].id = 1062;
  static const struct {
    uint32_t type, id;
  } set_up_content[] = {{63, 738}, {66, 17172}, {66, 19767}, {76, 2250}, {142, 1}};
  // Fills contents[4] to contents[8]. The code below reaches two of them by index, skill 738 as 4
  // and the type-142 record as 8, so the order of set_up_content matters.
  for (int i = 0; i < 5; i++) {
    contents[4 + i].type = set_up_content[i].type;
    contents[4 + i].id = set_up_content[i].id;
  }
  // the map is an ordinary open-world map (its type no competitive map has)
  uint16_t map_type = 5;
  // Two bytes at +44, directly behind the four bytes of the id at +40. The loop below writes +16,
  // +40 and +52 and so leaves this value alone.
  memcpy(contents[3].record + 44, &map_type, 2);
  // skill 738: definition data with one fact, so the content layout is the expected one
  static uint32_t facts_738[18] = {1, 2};
  // Static, like the facts and the definition: the record keeps only a pointer, and this chain has
  // to outlive build_world.
  static layout_fact_block fact_block_738;
  static layout_skill_definition definition_738;
  fact_block_738.game_facts = facts_738;
  fact_block_738.game_count = 1;
  definition_738.facts = &fact_block_738;
  void* definition = &definition_738;
  memcpy(contents[4].record + 96, &definition, 8);
  uint16_t flag = 1;
  memcpy(contents[4].record + 88, &flag, 2);
  // the type-142 record names an object whose flag the set-up writes
  static sg_marker_definition patched_marker;
  void* flagged = &patched_marker;
  // Eight bytes from +40, the place where other records hold their id. The loop below has to skip
  // this record, or it would overwrite half of the pointer.
  memcpy(contents[8].record + 40, &flagged, 8);
  // Records from index 9 on still have type 0 and id 0 at this point, so they only receive zeros
  // here; the next loop gives them their real values. The first four get text ids 1000 to 1003.
  for (int i = 0; i < content_count; i++) {
    if (contents[i].type == 142) continue;  // its +40 is the object above
    uint32_t type = contents[i].type, id = contents[i].id;
    memcpy(contents[i].record + 16, &type, 4);
    memcpy(contents[i].record + 40, &id, 4);
    uint32_t text = i < 4 ? 1000 + (uint32_t)i : 0;  // the set-up's records carry no text
    memcpy(contents[i].record + 52, &text, 4);
  }
  for (int i = ambient_content_count; i < content_count; i++) {
    const sg_named_content& n = fight_content[i - ambient_content_count];
    contents[i].type = n.type;
    contents[i].id = n.id;
    memcpy(contents[i].record + 16, &n.type, 4);
    memcpy(contents[i].record + 40, &n.id, 4);
    memcpy(contents[i].record + 52, &n.text, 4);
  }
  uint16_t buff_flag = 1;  // the squad's buff is a buff
  // Only the last fight record is marked; the other fight skills keep 0 at +88.
  memcpy(contents[content_count - 1].record + 88, &buff_flag, 2);

  // Every message slot has its own header and descriptor, while all four share one map link and so
  // one map clock.
  for (int i = 0; i < 4; i++) {
    headers[i].descriptor = &descriptors[i];
    messages[i].header = &headers[i];
    messages[i].map_link = &map_link;
  }
  map_link.block = &map_block;
  map_block.clock = 7200;

  frame.state = 1;
  // Must equal the length of ticks, as a larger value would describe slots that do not exist.
  tick_ring.capacity = 27;
  cast.skill = &cast_skill;
  cast_skill.index = 3;
  weapon_object.character = &characters[0];
  connection.flags = 4;
  for (int i = 0; i < 2; i++) {
    // The markers are carried by ids 1 and 2, which are agents[0] and agents[1].
    markers[i].carrier_id = (uint16_t)(i + 1);
    markers[i].flags = 0x100;
    markers[i].definition = &marker_definitions[i];
    marker_definitions[i].marker_id = 1000u + (uint32_t)i;
  }
  floating_text.content = contents[1].record;
  local_record.source = &agents[0];
  local_record.skill_definition = contents[1].record;
  local_record.destination = &agents[1];
  local_record.damage = -250.0f;  // the local player's damage: negative, as the game gives it
  // Has to happen before the world is announced as ready, because both the text requests and the
  // tick enter this lock.
  InitializeCriticalSection(&text_lock);
}

layout_game_agent* agent_for(uint16_t id) { return id < agent_capacity ? agent_slots[id] : nullptr; }

// the fight's characters and squad, while it plays
sg_actor* fight_actors;
int fight_actor_count;
layout_squad* fight_squad;

// the buff list of a game agent of the world or of the fight; null for others
sg_buff_list* buff_list_of(layout_game_agent* agent) {
  if (!agent) return nullptr;
  for (int i = 0; i < character_count; i++)
    if (&agents[i] == agent) return &buff_lists[i];
  for (int i = 0; i < fight_actor_count; i++)
    if (&fight_actors[i].agent == agent) return &fight_actors[i].buffs;
  return nullptr;
}

// the names of the world's content, by text id; other ids get one text for all
struct sg_text_entry {
  uint32_t id;
  const wchar_t* text;
};
// Text ids 1000 and 1002 belong to content records but have no row, so sg_text_of gives them the
// common text.
constexpr sg_text_entry named_texts[] = {
    {1001, L"Ember Lance"},  {1003, L"Emberfall Basin"},
    {2001, L"Ashen Colossus"}, {2010, L"Searing Bolt"}, {2011, L"Rending Arc"},   {2012, L"Stonebreaker"},
    {2013, L"Hail of Thorns"}, {2014, L"Tidecall"},     {2015, L"Gale Cutter"},   {2030, L"Cinder Slam"},
    {2040, L"Aegis Ward"},
};

// ---- message payloads ----
// The game's messages are sent with this little builder: a type, a layout
// value, the payload bytes.
uint8_t payload[128];
// The combat message does not hold its details itself: its payload carries this buffer's address
// at +14.
uint8_t sub_record[64];

// Copies bytes because payload fields lie at odd offsets too, such as the duration at +23, where a
// plain 16-bit store would be misaligned.
void put16(uint8_t* at, uint16_t v) { memcpy(at, &v, 2); }
void put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }

// Changes the slot in place and returns its message, so preparing the same slot again rewrites the
// earlier message. One message has to be dispatched before its slot is reused.
sg_message* prepare_message(int slot, uint32_t type, uint32_t layout) {
  descriptors[slot].type = type;
  descriptors[slot].layout = layout;
  headers[slot].type = type;
  return &messages[slot];
}

}  // namespace

// Null selects the ambient script. It has to be set before the first standin_init_world, which
// decides there, once, whether the ambient agents appear or sg_fight_prepare runs. In a fight it
// is called twice per tick, with after 0 and then 1.
void (*sg_fight_tick)(uint32_t tick, int after);

const wchar_t* sg_text_of(uint32_t text_id) {
  for (const sg_text_entry& t : named_texts)
    if (t.id == text_id) return t.text;
  return L"Stand-in text";
}

// Builds one actor with the same links as the characters in build_world. The actor is full of
// pointers into itself, so it must not be moved or copied afterwards. spec.name is kept as a
// pointer and has to outlive the actor; the account name is copied.
void sg_build_actor(sg_actor* actor, const sg_actor_spec& spec) {
  memset(actor, 0, sizeof(*actor));
  layout_game_agent& a = actor->agent;
  sg_character& sc = actor->character;
  layout_player& p = actor->player;
  a.kind = spec.is_player ? layout_kind_player : layout_kind_npc;
  a.instance_id = spec.instance_id;
  a.character_link = reinterpret_cast<uint8_t*>(&sc.c) + layout_character_link_bias;
  a.self_link = &a;
  a.flags = layout_agent_usable | (spec.own ? layout_agent_ui_shown : 0);
  a.motion = &actor->motion;
  actor->motion.table = &motion_table;
  actor->motion.usable = 1;
  memcpy(actor->motion.position, spec.position, sizeof(spec.position));
  actor->motion.facing[1] = 1.0f;
  sc.c.table = &character_table;
  sc.c.object_agent = &a;
  sc.c.player = spec.is_player ? &p : nullptr;
  sc.c.character_flags = spec.own ? 0x08 : 0;
  sc.c.health_visibility = 32;
  sc.c.team_id = spec.team;
  actor->health.current = actor->health.maximum = spec.health;
  actor->profile.profession = spec.profession;
  sc.c.profile = &actor->profile;
  sc.c.health = &actor->health;
  sc.c.gear = &actor->gear;
  sg_buff_list& b = actor->buffs;
  void* list_table = &buff_list_table;
  memcpy(b.list.pad0, &list_table, 8);
  b.list.entries = b.slots;
  b.list.owner = &sc.c;
  link_agent_block(&sc, &a, spec.is_player ? 0 : spec.species, spec.attitude, &b.list, 0);
  // An NPC ends here with its player, member and member list all zero.
  if (!spec.is_player) return;
  p.table = &player_table;
  p.wide_name = spec.name;
  p.character = &sc.c;
  p.character_name = spec.name;
  p.member = &actor->member;
  p.member_list = &actor->member_list;
  p.guild = &guild;
  actor->member_list.table = &member_list_table;
  // At most 31 characters are copied; the memset at the top has already zeroed the array, and a
  // null account leaves the name empty.
  if (spec.account) wcsncpy(actor->member.account_name, spec.account, 31);
  actor->member.in_party = 1;
}

void sg_set_fight_actors(sg_actor* actors, int count) {
  fight_actors = actors;
  fight_actor_count = count;
}
// Null brings the ambient squad back, as sg_get_squad falls back to it.
void sg_set_fight_squad(layout_squad* s) { fight_squad = s; }

void* sg_prepare_message(int slot, uint32_t type, uint32_t layout) { return prepare_message(slot, type, layout); }
uint8_t* sg_payload_buffer() { return payload; }
uint8_t* sg_sub_record_buffer() { return sub_record; }
void sg_put16(uint8_t* at, uint16_t v) { put16(at, v); }
void sg_put32(uint8_t* at, uint32_t v) { put32(at, v); }

// the game's message types handled here
enum : uint32_t {
  msg_buff = 0x70,
  msg_effect = 0x71,
  msg_special_tick = 0x72,
  msg_team = 0x73,
  msg_map_level = 0x74,
  msg_server_time = 0x75,
  msg_reward = 0x76,
  msg_combat = 84,
  msg_map = 0x4D,
};

extern "C" {

// data the game code uses
uint64_t sg_ping_samples_store[5];
// the game's text tables: +8 the table the text ids are looked up in
const void* sg_text_tables[2] = {nullptr, contents};
uint32_t sg_ping_samples[10] = {38, 41, 40, 39, 44, 37, 40, 42, 39, 40};
uint8_t sg_reward_box[0x100];
uint8_t sg_map_state[0x40];
// A const at this level is private to its source file by default. extern gives it, and the format
// below, a symbol the assembly code can link to.
extern const wchar_t sg_empty_text[1] = {0};
extern const char sg_weapon_set_format[] = "weapon set %u";

layout_game_agent** sg_agent_slots(void) { return agent_slots; }
// Cuts the id to 16 bits first, so 0x10002 finds the same agent as 2.
layout_game_agent* sg_agent_by_id(uint32_t id) { return agent_for((uint16_t)id); }
void sg_enter_world(layout_game_agent* agent) {
  if (agent->instance_id < agent_capacity) agent_slots[agent->instance_id] = agent;
}
// Clears the slot only while it still holds this very agent. If another agent has since entered
// under the same id, that one stays.
void sg_leave_world(layout_game_agent* agent) {
  if (agent->instance_id < agent_capacity && agent_slots[agent->instance_id] == agent)
    agent_slots[agent->instance_id] = nullptr;
}
void sg_target_changed(sg_target_holder*, layout_game_agent*, void*) {}
uint32_t sg_now_ms(void) { return timeGetTime(); }

// p: the message's payload, whose +18 announces the new stack's id
void sg_buff_applied(layout_game_agent* destination, const uint8_t* p, uint32_t skill, uint32_t duration,
                     uint32_t source) {
  (void)source;
  sg_buff_list* b = buff_list_of(destination);
  if (!b) return;
  // Used entries lie without gaps from 0, so the count is also the index of the next free one.
  // sg_remove_skill_entries keeps it that way by moving entries down.
  int n = b->list.count;
  if (n >= 16) {
    // the list is full: the oldest entry makes room
    memmove(&b->entries[0], &b->entries[1], sizeof(layout_buff_entry) * 15);
    n = 15;
  }
  layout_buff_entry& e = b->entries[n];
  memset(&e, 0, sizeof(e));
  e.skill_id = skill;
  memcpy(&e.stack_id, p + 18, 4);
  // Only the low 16 bits count, so a stack lasts at most 65535 ms: 5000 stays 5000, while 70000
  // would become 4464.
  e.duration = duration & 0xFFFF;
  e.start_time = timeGetTime();
  e.active = 1;
  b->slots[n].key = e.stack_id;
  b->slots[n].entry = &e;
  b->list.count = n + 1;
}
void sg_buff_touched(layout_buff_entry*) {}
// Removes every stack of one skill and closes the gaps, keeping the order of the rest. Skills 740,
// 717, 740, 5510 with 740 removed become 717, 5510 with a count of 2.
void sg_remove_skill_entries(layout_buff_list* list, uint32_t skill) {
  // Works only because list is the first member of sg_buff_list, so both have the same address. A
  // list from anywhere else must not be passed.
  sg_buff_list* b = reinterpret_cast<sg_buff_list*>(list);
  int kept = 0;
  for (int i = 0; i < b->list.count; i++) {
    if (b->entries[i].skill_id == skill) continue;
    if (kept != i) b->entries[kept] = b->entries[i];
    // Key and pointer are set again from the entry's new place, so that slot and entry with the
    // same index belong together.
    b->slots[kept].key = b->entries[kept].stack_id;
    b->slots[kept].entry = &b->entries[kept];
    kept++;
  }
  b->list.count = kept;
}
void sg_local_result_done(sg_local_record*, void*) {}
void sg_effect_started(const uint8_t*) { effects_running++; }
uint32_t* sg_effect_table(void) { return &effects_running; }
// Takes the counter that sg_effect_table hands out and lowers it, whatever the effect's id. It
// stops at 0, so an end without a start cannot wrap the unsigned value.
void sg_effect_remove(uint32_t* table, uint32_t) {
  if (*table) (*table)--;
}
void sg_cast_recorded(sg_cast*) {}
void sg_npc_ticked(uint32_t, uint64_t) {}
// Gives null when there is no definition, and sg_fill_timing_block then leaves its block as it
// was. Otherwise all callers get the same static record, whose list pointer can only be set here
// because it points into the record.
void* sg_build_timing_record(void** definition) {
  static struct {
    uint8_t pad0[44];
    int32_t count;
    uint8_t* list;
    uint8_t entries[18];
  } record = {{0}, 2, nullptr, {0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 1, 0xE8, 0x03, 0, 0, 0, 0, 0, 0}};
  record.list = record.entries;
  return definition && *definition ? &record : nullptr;
}
// Writes three floats up to byte 48, so the block must be at least that long; the tick passes 72
// bytes.
void sg_fill_timing_block(void*, uint8_t* block, void* record) {
  if (!record) return;
  float longest = 0.5f, second = 1.0f, value = 0.25f;
  memcpy(block + 36, &longest, 4);
  memcpy(block + 40, &second, 4);
  memcpy(block + 44, &value, 4);
}
// The set is stored twice, in the character's gear and in the character itself, and both have to
// change together or readers of the two would disagree. The cast relies on the weapon set's struct
// being the first thing in the gear.
void sg_weapons_swapped(sg_character* c, uint32_t set) {
  if (!c) return;
  layout_equipment* e = static_cast<layout_equipment*>(c->c.gear);
  if (e) e->weapon_set = (uint16_t)set;
  c->c.weapon_set = (uint16_t)set;
}
void sg_map_level_set(uint32_t, uint32_t level, void*) { map_level = level; }

// one message to its processing routine, by the game's type
void sg_route_message(sg_message*, uint32_t type, uint8_t* p) {
  switch (type) {
    case msg_buff: {
      // the buffs of the agent at +2 (the ambient foe's when it has none);
      // a single removal takes the stack whose id is at +18
      uint16_t id;
      memcpy(&id, p + 2, 2);
      sg_buff_list* b = buff_list_of(agent_for(id));
      if (!b) b = &buff_lists[1];
      uint32_t stack;
      memcpy(&stack, p + 18, 4);
      // Stays 0 when no stack has the id. In the ambient script the removal at tick 32 names stack
      // 232 while the buff of tick 0 named 200, so the first slot is taken.
      uint32_t index = 0;
      for (int i = 0; i < b->list.count; i++)
        if (b->slots[i].key == stack) index = (uint32_t)i;
      // Byte 1 of the payload selects the event; values above 5 do nothing. Kinds 1 to 3 work on
      // the first entry, whichever stack the payload names.
      switch (p[1]) {
        case 0: sg_apply_buff(p); break;
        case 1: sg_activate_buff(p, &b->entries[0]); break;
        case 2: sg_reset_buff(p, &b->entries[0]); break;
        case 3: sg_change_buff(p, &b->entries[0]); break;
        case 4: sg_remove_buff(p, &b->list, index); break;
        case 5: sg_remove_all_buffs(p, &b->list); break;
      }
      break;
    }
    case msg_effect:
      if (p[1] == 0)
        sg_effect_start(p);
      else
        sg_effect_end(p);
      break;
    case msg_special_tick: sg_npc_tick_message(p); break;
    // The character is fixed to characters[3], which the script's message also names, as id 4. It
    // works even while that agent is out of the world.
    case msg_team: sg_team_change(p, &characters[3].c); break;
    case msg_map_level: sg_map_level_message(p); break;
    case msg_server_time: sg_server_time_message(p); break;
    case msg_reward: sg_reward_message(p); break;
    case msg_map: sg_map_message(p); break;
    default: break;  // the combat results are the add-on's to read
  }
}
void sg_coded_dispatch(uint32_t, void*, void*) {}
uint8_t* sg_clock_object(void) { return sg_map_state + 8; }
void sg_server_time_set(void*, uint32_t seconds) { server_seconds = seconds; }
void sg_frame_begun(void) {}
// A single byte, so it wraps at 256; standin_check_world compares it with the low byte of the tick
// count.
void sg_tick_world(uint8_t* upkeep, uint64_t) { upkeep[0]++; }
void sg_marker_shown(sg_marker*) {}
void sg_reward_store(uint8_t* box, const uint8_t* from) { memcpy(box, from, 8); }
void sg_map_changed(const uint8_t* p) { memcpy(&last_map_id, p + 6, 4); }
void sg_crash_note(void*) {}
void sg_assertion_noted(const char*, uint32_t, const char*, void*) {}
// Without exception pointers the report is written with a null context. The process is ended only
// if standin_crash_running says so; otherwise control returns to the caller.
void sg_exception_seen(EXCEPTION_POINTERS* pointers, uint32_t) {
  standin_write_crash_report(pointers ? pointers->ContextRecord : nullptr, 1);
  if (standin_crash_running()) standin_end_after_crash();
}
void sg_shutdown_noted(uint32_t) {}
void sg_world_stop(void*) { world_stopped = 1; }

// game functions the add-on calls (through its function table)
uint32_t sg_game_ready(void) { return world_ready ? 0 : 1; }
layout_game_context* sg_get_context(void) { return world_ready ? &context : nullptr; }
// Counts with an interlocked increment, since several threads may register at the same time.
uint64_t sg_register_thread(void*, void*, void*, void*) {
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&threads_registered));
  return 1;
}
layout_member_list* sg_member_list(layout_player* p) { return p ? static_cast<layout_member_list*>(p->member_list) : nullptr; }
uint64_t sg_party_test(layout_member* m) { return m ? m->in_party : 0; }
const wchar_t* sg_account_of(layout_member* m) { return m ? m->account_name : nullptr; }
layout_squad* sg_get_squad(void) { return fight_squad ? fight_squad : &squad; }
// Professions 1 to 15 have a key and use text slots 1 to 15, below those of the content texts.
// Their text ids, such as 1000006, are in no table row, so the answer is the common text.
void* sg_profession_key(uint32_t profession, uint32_t) {
  return profession && profession < 16 ? make_text_key(profession, 1000000 + profession) : nullptr;
}
// Only the low 22 bits of the key are the id; higher bits are dropped before the search. Returns
// the record inside the entry, not the entry, and null when type and id do not both match.
void* sg_content_find(void*, uint32_t type, uint32_t key) {
  uint32_t id = key & 0x3FFFFF;
  for (int i = 0; i < content_count; i++)
    if (contents[i].type == type && contents[i].id == id) return contents[i].record;
  return nullptr;
}
void sg_content_prefetch(void*) {}
// Step 5 at level 80 gives 1 + 0.01 * 5 * 80 = 5. The level counts modulo 100, so level 100 gives
// 1 again.
float sg_item_scale(void*, uint32_t step, uint32_t level) { return 1.0f + 0.01f * (float)step * (float)(level % 100); }
float sg_item_unit(void) { return 1.0f; }
// Table 2 at level 80 gives 3 * 10 * 80 + 100 = 2500.
uint64_t sg_level_value(uint32_t level, uint32_t table) { return (uint64_t)(table + 1) * 10 * level + 100; }
// The key of a text id; null for an id the game has no text of. The texts
// are those of the content records (the text id at +52).
void* sg_text_key_of(const void* tables, uint32_t text_id, uint32_t) {
  const sg_content_entry* table = static_cast<const sg_content_entry*>(tables);
  // Id 0 must be turned away here: the set-up's records hold 0 at +52 and would otherwise match.
  if (!table || !text_id) return nullptr;
  for (int i = 0; i < content_count; i++) {
    uint32_t text;
    memcpy(&text, table[i].record + 52, 4);
    if (text == text_id) return make_text_key(16 + text_id % 16, text_id);
  }
  return nullptr;
}
// Notes a request whose answer the logic tick delivers later by calling completion. Returns the
// key as a sign of success, and null when the key or completion is missing or 1024 requests are
// already waiting; completion is then not called.
void* sg_text_request_queue(sg_text_key* key, text_completion completion, void* context_word,
                            uint32_t) {
  if (!key || !completion) return nullptr;
  EnterCriticalSection(&text_lock);
  void* answer = nullptr;
  if (pending_text_count < text_request_capacity) {
    // Copies the id out of the key at once, so reusing the key's slot later does not change the
    // answer.
    pending_texts[pending_text_count++] = {completion, context_word, key->id};
    answer = key;
  }
  LeaveCriticalSection(&text_lock);
  return answer;
}
uint32_t sg_build_number(void) { return standin_game_build; }
void sg_build_reported(void*, uint32_t, uint32_t) {}
uint32_t sg_frame_flags(void) { return frame.frames ? 1 : 0; }
uint64_t sg_frames_per_second(uint32_t, uint32_t) { return 60; }
void sg_format_weapon_set(void*, const char*, uint32_t, void*) {}
void sg_module_path(char* out) {
  // A result of 260 means the path was cut to fit, and the caller then gets an empty text instead
  // of half a path. out must hold 260 characters.
  DWORD n = GetModuleFileNameA(nullptr, out, 260);
  if (n >= 260) out[0] = 0;
}
char* sg_find_last_char(char* text, char c) { return strrchr(text, c); }
void sg_copy_text(char* out, const char* text) { strcpy(out, text); }

// ---- driving the game ----

void standin_init_world(void) {
  // Every tick calls this function, but the callback runs once. Threads arriving meanwhile wait
  // until it is done, so each caller returns to a finished world.
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](INIT_ONCE*, void*, void**) -> BOOL {
        build_world();
        // the fight brings its own characters into the world as it plays
        if (sg_fight_tick)
          sg_fight_prepare();
        else
          for (int i = 0; i < character_count; i++) sg_agent_appears(&agents[i]);
        // Comes last, so that sg_get_context never hands out a world still being built.
        InterlockedExchange(&world_ready, 1);
        return TRUE;
      },
      nullptr, nullptr);
}

uint32_t standin_get_tick_count(void) { return tick_count; }

// What the game does each tick, in the order it does it.
void standin_run_logic_tick(void) {
  standin_init_world();
  uint32_t t = tick_count++;
  sg_frame_start(&frame);
  // The second of two steps per tick: standin_check_world expects 2 * n, which needs one from
  // sg_frame_start as well.
  frame.frames++;

  // the answers to text requests of earlier ticks
  static text_request answered[text_request_capacity];
  int answered_count;
  // The lock covers only the copying. The completions run after it is released, so other threads
  // can queue meanwhile, and a request made inside a completion goes to the emptied queue and is
  // answered next tick.
  EnterCriticalSection(&text_lock);
  answered_count = pending_text_count;
  memcpy(answered, pending_texts, sizeof(text_request) * (size_t)answered_count);
  pending_text_count = 0;
  LeaveCriticalSection(&text_lock);
  for (int i = 0; i < answered_count; i++) answered[i].completion(answered[i].context, sg_text_of(answered[i].key));

  // The index runs through the ring's 27 slots: tick 30 writes slot 3 and replaces tick 3.
  sg_server_tick(&tick_ring, 0, t % 27, server_tick_at(t));

  // The fight takes over the whole rest of the tick. Its own step runs before and after the game
  // tick, and the return skips the ambient script with its markers, targets and combat changes.
  if (sg_fight_tick) {
    sg_fight_tick(t, 0);
    sg_game_tick(&world);
    world.tick++;
    sg_fight_tick(t, 1);
    return;
  }

  // this tick's messages
  memset(payload, 0, sizeof(payload));
  // Fills bytes 0 and 1 with a number that grows by tick. Buffs and effects then overwrite byte 1
  // with their kind, so the number has to be written first.
  put16(payload, (uint16_t)(0x100 + t));
  switch (t % 8) {
    case 0: {  // a buff on the foe, from the player
      // Moves to the next of the six buff events every 8 ticks, so a round takes 48: apply at tick
      // 0, then activate, reset, change, remove one at 32 and remove all at 40.
      payload[1] = (uint8_t)((t / 8) % 6);
      put16(payload + 2, 2);
      put16(payload + 6, 1);
      put32(payload + 10, 740);
      put32(payload + 14, 1);
      put32(payload + 18, 200 + t);
      put16(payload + 23, 5000);
      sg_dispatch_message(prepare_message(0, msg_buff, 1), payload);
      break;
    }
    case 1: {  // the player hits the foe
      put32(payload + 4, 1000 + t * 40);
      memset(sub_record, 0, sizeof(sub_record));
      sub_record[0] = '2';
      put16(sub_record + 1, 1);
      put32(sub_record + 5, 5491);
      put32(sub_record + 11, 1200 + t % 100);
      put32(sub_record + 15, 0);
      void* sub = sub_record;
      memcpy(payload + 14, &sub, 8);
      put16(payload + 2, 2);
      sg_dispatch_message(prepare_message(1, msg_combat, 22), payload);
      break;
    }
    case 2:
      // Alternates start and end: tick 2 starts effect 0x502, tick 10 ends 0x50A. The differing
      // ids do no harm to the count, as sg_effect_remove ignores the id.
      payload[1] = (uint8_t)(t / 8 % 2);
      put32(payload + 2, 0x500 + t);
      put16(payload + 7, 1);
      sg_dispatch_message(prepare_message(0, msg_effect, 1), payload);
      break;
    case 3:
      put16(payload + 2, 4);
      put16(payload + 10, (uint16_t)(t / 8 % 2));
      sg_dispatch_message(prepare_message(0, msg_special_tick, 1), payload);
      break;
    case 4:
      put16(payload + 2, 4);
      // Team 9 at tick 4, 10 at tick 12, and so on; 9 is also the team the creature starts with.
      put16(payload + 10, (uint16_t)(9 + t / 8 % 2));
      sg_dispatch_message(prepare_message(0, msg_team, 1), payload);
      break;
    case 5:
      put32(payload + 2, 80);
      sg_dispatch_message(prepare_message(0, msg_map_level, 1), payload);
      // Both messages use the same payload, so the level has to be dispatched before its field at
      // +2 is overwritten with the seconds.
      put32(payload + 2, 820000000u + t);
      sg_dispatch_message(prepare_message(2, msg_server_time, 1), payload);
      break;
    case 6: {
      static uint32_t reward_value = 77;
      // The payload carries the value's address at +30, and the value is static so that the
      // address stays good after this tick.
      uint32_t* value = &reward_value;
      memcpy(payload + 30, &value, 8);
      put16(payload + 6, 3);
      sg_dispatch_message(prepare_message(0, msg_reward, 1), payload);
      break;
    }
    case 7:
      if (t == 7) {  // the map message, once
        put32(payload + 6, 1062);
        put16(payload + 10, 3);
        put16(payload + 12, 0x2A);
        sg_dispatch_map_message(prepare_message(3, msg_map, 20), payload);
      }
      // Sent on each tick of this case, not just on tick 7. After tick 7 its payload holds nothing
      // but the number at the front.
      sg_coded_message(&connection, payload);
      break;
  }

  sg_game_tick(&world);
  world.tick++;

  // per-frame passes: markers, floating texts, the player's state
  for (auto& m : markers) sg_marker_pass(&m);
  // Cleared before each call, so that a value set during an earlier tick does not carry over.
  floating_text.hidden = 0;
  sg_show_floating_text(&text_view, &floating_text);
  // State 3 on ticks 15, 31 and so on, for one tick each; standin_check_world expects map_open to
  // be 1 after just those ticks.
  sg_set_ui_state(&ui, t % 16 == 15 ? 3 : 1);
  if (t % 32 == 2) sg_set_combat_state(&characters[0].c, 1);
  if (t % 32 == 30) sg_set_combat_state(&characters[0].c, 0);
  // Tick 4 targets agents[1], the foe, tick 20 targets agents[2], a player, and then it
  // alternates.
  if (t % 16 == 4) sg_change_target(&target_holder, &agents[1 + (t / 16) % 2]);
  // Tick 9 swaps to set 5, tick 25 to set 4. The check accepts either, since the swap's outcome
  // depends on how far the script has run.
  if (t % 16 == 9) {
    cast.seconds = 0.75f;
    sg_record_cast(&cast, 0.75f);
    sg_swap_weapons(&weapon_object, (t / 16) % 2 ? 4 : 5);
  }
  if (t == 0) sg_set_language(&settings, 2);
  if (t % 32 == 20) {  // the ambient creature walks out of range, and back later
    struct {
      uint8_t pad0[32];
      layout_game_agent* agent;
    } removal = {{0}, &agents[3]};
    sg_agent_leaves(&world, &removal);
  }
  if (t % 32 == 24) sg_agent_appears(&agents[3]);
  if (t % 32 == 12) {  // a skill's first use: the game reads its timing
    uint8_t block[72] = {};
    void* definition = contents[1].record;
    sg_first_cast_timing(block, definition);
  }
  if (t % 20 == 10) sg_local_combat_result(&local_record, &local_result);
}

void standin_game_shutdown(void) { sg_game_ends(&world, &world); }

// Returns how many checks failed, 0 for none, and also 0 before the first tick. message gets the
// first failure alone and is an empty text if there was none. It must have room for at least one
// character.
int standin_check_world(char* message, uint32_t size) {
  const uint32_t n = tick_count;
  int failed = 0;
  message[0] = 0;
  auto check = [&](bool ok, const char* what) {
    if (ok) return;
    // The increment happens on every failure, but the text is written only when the count was
    // still 0.
    if (!failed++) snprintf(message, size, "%s", what);
  };
  if (n == 0) return 0;
  uint32_t last = n - 1;
  check(world.upkeep[0] == (uint8_t)n, "the game tick's upkeep");
  check(frame.frames == 2 * n, "the frame counter");
  check(tick_ring.ticks[last % 27] == server_tick_at(last), "the server tick ring");
  if (sg_fight_tick) {
    char fight_message[160];
    int fight_failed = sg_fight_check(fight_message, sizeof(fight_message));
    // The fight's message is used only if none of the checks above failed, so the earliest failure
    // is still the one reported.
    if (fight_failed && !failed) snprintf(message, size, "%s", fight_message);
    return failed + fight_failed;
  }
  check(settings.language == 2, "the language");
  check(ui.state == (last % 16 == 15 ? 3u : 1u) && ui.map_open == (last % 16 == 15 ? 1u : 0u), "the ui state");
  if (n > 5) {
    // Steps back to the latest tick t with t % 8 == 5. For last 21 the remainder is 0 and the
    // result 21; for last 20 it is 7 and the result 13. With n above 5 it cannot go below 5.
    uint32_t t5 = last - (last + 3) % 8;  // the last tick whose message was the map level and server time
    check(map_level == 80, "the map level");
    check(server_seconds == 820000000u + t5, "the server time");
  }
  // Each guard waits until the tick that brings the value has run: the reward comes at tick 6, so
  // there must have been at least 7 ticks.
  if (n > 6) check(sg_reward_box[0x48 + 4] == 3, "the reward");
  if (n > 7) check(last_map_id == 1062, "the map");
  check(contents[8].type == 142, "the content records");
  if (n > 10) check(local_result == 0x2B, "the local combat result");
  if (n > 9) check(characters[0].c.weapon_set == 5 || characters[0].c.weapon_set == 4, "the weapon set");
  // agents[3] is left out on purpose, since the script takes it out of the world and brings it
  // back.
  check(agent_slots[1] == &agents[0] && agent_slots[2] == &agents[1], "the agents in the world");
  return failed;
}

void standin_fatal_shutdown(const char* reason, const char* file) { sg_fatal_shutdown(5, reason, file); }
}
