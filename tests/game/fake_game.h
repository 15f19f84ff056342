// Fake game functions over a small fake world, for the unit tests.
// install_fake_game fills a game_function_table with the fakes and with the
// offsets of game/game_layout.h, as the signature scan would in
// a real client. The fakes answer as the game does:
//   get_game_context      the context once the world is ready, else null
//   register_game_thread  counts the call; 1 for the world's context, else 0
//   content lookups       (the root's tables, type, id) -> record or null
//   agent lookup          the game agent now holding the instance id, or null
//   player/owner slots    a character's player object; its owner's character
//   object slot 2         a character's or gadget's game agent
//   member list / member  the player's member list; its member record
//   group test            the member's in_party word
//   squad                 the squad object, null while there is none
//   guild / build slots   the player's guild and build objects
//   wide name             an object's UTF-16 name; "" when it has none
//   item multiplier       (u16 +96 + u32 +76) / 1000
//   level curve n         (n + 1) * (level * level + 10 * level + 100)
//   content text key      the key of a text id added with add_fake_text
//   profession text key   the key of text id fake_profession_text_base + id
//   text request          queued; complete_fake_text_requests runs the
//                         completion once with the text (null when empty);
//                         text_answer switches to other answers (below)
//   build, ping, frame rate  the world's words; ping writes ping and second
//   motion functions      copy the motion object's position, facing or velocity
//   skill timing request  fills the request block of a skill given timings
//                         with set_fake_skill_timing and hands its timing
//                         record to timing_hook (the game's hooked site)
// Any fake faults with a real access violation while its bit is set in
// fault_slots (bit = the game_function_table slot it stands for).
#pragma once
#include <windows.h>
#include <cstdint>

#include "game/game_layout.h"
#include "host/game_functions.h"
#include "host/game_wrappers.h"

constexpr uint32_t fake_profession_text_base = 1000000;
constexpr uint32_t fake_fault_object_agent = 63;  // fault bit of the object-agent slot

// the objects of one agent
struct fake_agent {
  layout_game_agent* agent;
  layout_character* character;          // players and NPCs
  layout_gadget* gadget;                // gadgets
  layout_attack_target* attack_target;  // attack targets
  layout_health* health;
  layout_defiance_bar* defiance;
  layout_motion* motion;
  layout_buff_list* buffs;
  layout_profile* profile;
  layout_equipment* gear;
  layout_player* player;  // players
  layout_member* member;  // players
  layout_member_list* member_list;
  int buff_capacity;
};

// a text key object: the key the game decodes, the text it decodes to
struct fake_text {
  wchar_t key[16];
  wchar_t text[64];
  uint32_t text_id;
};

struct fake_text_request {
  void* key;
  game_text_completion completion;
  void* context;
};

// How the fake game answers text requests.
enum fake_text_answer : uint32_t {
  fake_text_normal = 0,       // queued; completed with the text
  fake_text_none = 1,         // queued; completed with no text
  fake_text_unknown_key = 2,  // the content text key is unknown (null)
  fake_text_refused = 3,      // the request is refused (null, never completed)
  fake_text_at_once = 4,      // completed inside the request call, with the text
};

constexpr uint32_t fake_max_contents = 4096;
constexpr uint32_t fake_max_texts = 512;
constexpr uint32_t fake_max_requests = 1024;

struct fake_content_entry {
  uint32_t type;
  uint32_t id;
  layout_content* record;
};

struct fake_timing {
  layout_content* skill;
  layout_timing_record* record;
  float first, second, value;
};
constexpr uint32_t fake_max_timings = 64;

struct fake_game {
  uint8_t* arena;         // objects of the world
  uint64_t arena_used;
  uint64_t arena_size;
  layout_game_context* context;
  layout_content_root* content_root;
  int context_ready;
  layout_squad* squad;
  uint32_t build_number;
  uint64_t frame_rate;
  uint64_t ping;
  uint64_t ping_second;
  uint32_t frame_rate_args[2];
  volatile LONG registered_threads;
  fake_content_entry contents[fake_max_contents];
  uint32_t content_count;
  fake_text* texts[fake_max_texts];
  uint32_t text_count;
  fake_text_request requests[fake_max_requests];
  uint32_t request_count;
  uint64_t fault_slots;
  uint32_t text_answer;  // fake_text_answer
  volatile LONG calls[64];  // calls of each fake by slot
  layout_function_table object_table;  // characters and gadgets
  layout_function_table player_table;
  layout_function_table member_list_table;
  layout_function_table motion_table;
  fake_agent* agents[65536];
  fake_timing timings[fake_max_timings];
  uint32_t timing_count;
  // called with the timing record while the timing request runs (null: none)
  void (*timing_hook)(void* record);
};
extern fake_game g_fake_game;

// Empties the world and builds its context and tables (ready at once).
void reset_fake_game();
// Writes the fakes and the layout offsets into table.
void install_fake_game(game_function_table* table);

// zero-filled memory of the world, 16-byte aligned
void* alloc_fake_object(uint64_t size);
// an address whose page cannot be read or written
void* get_unreadable_address();

// a live agent of kind player, npc, gadget or attack target
fake_agent* add_fake_agent(uint16_t instance_id, uint32_t kind);
// the lookup forgets the agent and the agent stops being live; its objects
// stay readable, as a stale game object does
void remove_fake_agent(uint16_t instance_id);
layout_buff_entry* add_fake_buff(fake_agent* agent, uint32_t skill_id, uint32_t duration_ms,
                                 uint32_t start_time, uint16_t active, uint64_t key);

layout_content* add_fake_content(uint32_t type, uint32_t id);
layout_squad* set_fake_squad(int present);
layout_squad_member* add_fake_squad_member(const uint8_t identity[16], uint32_t subgroup);
// a text with its key; an empty text decodes to null
fake_text* add_fake_text(uint32_t text_id, const wchar_t* text);
// runs the queued text completions; returns how many ran
uint32_t complete_fake_text_requests();
// text requests waiting for their completion
uint32_t count_fake_text_requests();
// the attack target's owner gadget (what its object slot 2 answers)
void set_fake_attack_target_owner(fake_agent* target, fake_agent* owner);
// the gadget's name: a text with its key, the key kept in the gadget
fake_text* set_fake_gadget_name(fake_agent* gadget, uint32_t text_id, const wchar_t* name);
// the agent live again under its instance id after remove_fake_agent
void restore_fake_agent(fake_agent* agent);

// ---- content the game-data code reads ----
// a skill record (type 63) with definition data; flags88 is its flag word
layout_skill_definition* add_fake_skill(uint32_t id, uint16_t flags88);
// the record a definition belongs to
layout_content* fake_skill_record(uint32_t id);
// the definition's fact block (made on first use, room for 32 facts of each
// kind)
layout_fact_block* fake_fact_block(layout_skill_definition* definition);
// a game fact of 18 words
uint32_t* add_fake_game_fact(layout_skill_definition* definition, const uint32_t words[18]);
void add_fake_text_fact(layout_skill_definition* definition, const wchar_t* label, uint32_t value);
// an entry of the stride list with its value record
layout_fact_value* add_fake_stride_fact(layout_skill_definition* definition, uint32_t type, uint32_t condition);
// the timing the skill timing request reports for a skill record: 9-byte
// entries, the two cast times and the further value
void set_fake_skill_timing(layout_content* skill, const uint8_t* entries, int count, float first, float second,
                           float value);
