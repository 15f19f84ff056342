// The game's objects as the program reads them, laid out once for the fake
// game functions of the unit tests and for the stand-in game. Fields the
// program reads sit at the game's own offsets; the offsets that the signature
// scan finds in a real client (the agent link inside a character, the
// function-table slots, ...) are fixed below at the values the stand-in game
// carries. Words marked "fake" are the fakes' own bookkeeping: the program
// never reads them.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- offsets and slot offsets the scan finds (game_function_table words) ----
// The scan reads this offset from one byte of the game's code (the byte
// before 00 00 00 04), so it lies below 256.
constexpr uint32_t layout_agent_link_offset = 200;
constexpr uint32_t layout_character_state_offset = 64;
constexpr uint32_t layout_character_profile_offset = 448;
constexpr uint32_t layout_character_health_offset = 456;
constexpr uint32_t layout_character_gear_offset = 464;
constexpr uint32_t layout_weapon_set_offset = 88;     // inside the equipment object
constexpr uint32_t layout_motion_slot_offset = 0x40;  // velocity; facing -8, position +56
constexpr uint32_t layout_player_slot = 0x28;         // character table: its player
constexpr uint32_t layout_owner_slot = 0x30;          // character table: its owner
constexpr uint32_t layout_guild_slot = 0x18;          // player table: guild
constexpr uint32_t layout_build_slot = 0x20;          // player table: build
constexpr uint32_t layout_member_slot = 0x08;         // member-list table: member of a player
constexpr uint32_t layout_content_root_offset = 48;   // inside the game context
constexpr uint32_t layout_fact_stride = 104;          // a skill's fact entries

// a slot offset fixed in the game (no scan finds it): the third slot of a
// character's or gadget's table, its game agent
constexpr uint32_t layout_object_agent_slot = 16;

// links from a game agent's character link to the object it names
constexpr uint32_t layout_character_link_bias = 72;
constexpr uint32_t layout_gadget_link_bias = 48;
constexpr uint32_t layout_attack_target_link_bias = 16;

// agent kinds
constexpr uint32_t layout_kind_player = 0x3000;
constexpr uint32_t layout_kind_npc = 0x2000;
constexpr uint32_t layout_kind_gadget = 10;
constexpr uint32_t layout_kind_attack_target = 11;

// game-agent flags byte: a usable agent has bit 3 set and bits 1 and 2 clear;
// bit 5 lets the program's windows show
constexpr uint8_t layout_agent_usable = 0x08;
constexpr uint8_t layout_agent_removed = 0x02;  // a removed agent: bit 1, no longer usable
constexpr uint8_t layout_agent_ui_shown = 0x20;

// a function table: the first word of every object the game calls into
struct layout_function_table {
  void* slots[32];
};

// ---- game agent ----
struct layout_game_agent {
  void* table;               // +0 fake: unused
  uint16_t kind;             // +8 agent kind
  uint16_t type;             // +10 read when the kind word is 0
  uint16_t instance_id;      // +12
  uint16_t pad14;
  void* character_link;      // +16 object + its link bias
  uint8_t pad24[28];
  uint32_t record_high;      // +52 high half of the program's agent_record
  void* self_link;           // +56 the agent itself while live
  uint8_t pad64[8];
  uint8_t flags;             // +72
  uint8_t pad73[3];
  uint32_t record_low;       // +76 low half of the program's agent_record
  void* motion;              // +80
  uint8_t pad88[40];
  float size_value;          // +128 logged at classification
  uint32_t pad132;
};
static_assert(offsetof(layout_game_agent, kind) == 8);
static_assert(offsetof(layout_game_agent, type) == 10);
static_assert(offsetof(layout_game_agent, size_value) == 128);
static_assert(offsetof(layout_game_agent, instance_id) == 12);
static_assert(offsetof(layout_game_agent, character_link) == 16);
static_assert(offsetof(layout_game_agent, record_high) == 52);
static_assert(offsetof(layout_game_agent, self_link) == 56);
static_assert(offsetof(layout_game_agent, flags) == 72);
static_assert(offsetof(layout_game_agent, record_low) == 76);
static_assert(offsetof(layout_game_agent, motion) == 80);

// ---- character (players and NPCs) ----
struct layout_character {
  layout_function_table* table;  // +0 slot 2: its game agent; player and owner slots
  void* player;                  // +8 fake: answer of the player slot
  void* owner;                   // +16 fake: answer of the owner slot
  void* object_agent;            // +24 fake: answer of slot 2
  uint8_t pad32[32];
  // state block at layout_character_state_offset
  uint8_t character_flags;       // +0 bit 3 own character, bit 5 in combat
  uint8_t pad65;
  uint8_t health_visibility;     // +2 8 hides barrier and maximum health
  uint8_t pad67;
  uint8_t targetability;         // +4 bit 1: not targetable
  uint8_t pad69[11];
  uint16_t vital_state;          // +16 0 alive, 1 dead, 2 downed
  uint8_t pad82[78];
  // agent-link block around layout_agent_link_offset, inside the state block
  void* game_agent;              // link - 40
  uint16_t species_id;           // link - 32
  uint8_t pad170[30];
  uint32_t attitude;             // link
  uint32_t pad204;
  void* defiance_bar;            // link + 8
  void* buff_list;               // link + 16
  uint16_t weapon_set;           // link + 24
  uint8_t pad226[134];
  uint16_t team_id;              // state block +296
  uint8_t pad362[82];
  float size_value;              // link + 244, logged at classification
  void* profile;                 // layout_character_profile_offset
  void* health;                  // layout_character_health_offset
  void* gear;                    // layout_character_gear_offset
  uint8_t pad472[8];
};
static_assert(offsetof(layout_character, character_flags) == layout_character_state_offset);
static_assert(offsetof(layout_character, health_visibility) == layout_character_state_offset + 2);
static_assert(offsetof(layout_character, targetability) == layout_character_state_offset + 4);
static_assert(offsetof(layout_character, vital_state) == layout_character_state_offset + 16);
static_assert(offsetof(layout_character, team_id) == layout_character_state_offset + 296);
static_assert(offsetof(layout_character, game_agent) == layout_agent_link_offset - 40);
static_assert(offsetof(layout_character, species_id) == layout_agent_link_offset - 32);
static_assert(offsetof(layout_character, attitude) == layout_agent_link_offset);
static_assert(offsetof(layout_character, defiance_bar) == layout_agent_link_offset + 8);
static_assert(offsetof(layout_character, buff_list) == layout_agent_link_offset + 16);
static_assert(offsetof(layout_character, weapon_set) == layout_agent_link_offset + 24);
static_assert(offsetof(layout_character, size_value) == layout_agent_link_offset + 244);
static_assert(offsetof(layout_character, profile) == layout_character_profile_offset);
static_assert(offsetof(layout_character, health) == layout_character_health_offset);
static_assert(offsetof(layout_character, gear) == layout_character_gear_offset);

// character profile
struct layout_profile {
  uint8_t pad0[172];
  uint16_t first_level_select;   // +172 nonzero: +512 is the first level value
  uint8_t pad174[50];
  uint16_t second_level_select;  // +224 nonzero: +564 is the second level value
  uint8_t pad226[74];
  uint16_t profession;           // +300
  uint8_t pad302[210];
  uint16_t first_level;          // +512
  uint8_t pad514[50];
  uint16_t second_level;         // +564
  uint16_t pad566;
};
static_assert(offsetof(layout_profile, first_level_select) == 172);
static_assert(offsetof(layout_profile, second_level_select) == 224);
static_assert(offsetof(layout_profile, profession) == 300);
static_assert(offsetof(layout_profile, first_level) == 512);
static_assert(offsetof(layout_profile, second_level) == 564);

// equipment object
struct layout_equipment {
  uint8_t pad0[layout_weapon_set_offset];
  uint16_t weapon_set;           // layout_weapon_set_offset
  uint8_t pad90[70];
  void* slots[7];                // +160 .. +208
};
static_assert(offsetof(layout_equipment, weapon_set) == layout_weapon_set_offset);
static_assert(offsetof(layout_equipment, slots) == 160);

// ---- gadget and attack target ----
struct layout_gadget {
  layout_function_table* table;  // +0 slot 2: its game agent
  void* name_key;                // +8 text key of the gadget's name
  void* pad16;
  void* object_agent;            // +24 fake: answer of slot 2
  uint8_t pad32[68];
  uint32_t attitude;             // +100
  uint8_t pad104[256];
  void* defiance_bar;            // +360
  void* buff_list;               // +368
  uint8_t pad376[156];
  uint32_t owner_instance_id;    // +532
  void* health;                  // +536
  uint8_t pad544[20];
  float gadget_value;            // +564
  uint8_t pad568[8];
  uint32_t level;                // +576
  uint8_t pad580[16];
  uint16_t id_parts[5];          // +596 .. +604, summed to the gadget id
  uint8_t pad606[2];
};
static_assert(offsetof(layout_gadget, name_key) == 8);
static_assert(offsetof(layout_gadget, attitude) == 100);
static_assert(offsetof(layout_gadget, defiance_bar) == 360);
static_assert(offsetof(layout_gadget, buff_list) == 368);
static_assert(offsetof(layout_gadget, owner_instance_id) == 532);
static_assert(offsetof(layout_gadget, health) == 536);
static_assert(offsetof(layout_gadget, gadget_value) == 564);
static_assert(offsetof(layout_gadget, level) == 576);
static_assert(offsetof(layout_gadget, id_parts) == 596);

struct layout_attack_target {
  layout_function_table* table;  // +0 slot 2: the game agent of its owner gadget
  uint8_t pad8[16];
  void* object_agent;            // +24 fake: answer of slot 2
  uint8_t pad32[20];
  uint16_t targetable;           // +52 bit 0 while targetable
  uint8_t pad54[10];
};
static_assert(offsetof(layout_attack_target, object_agent) == 24);
static_assert(offsetof(layout_attack_target, targetable) == 52);

// ---- health, defiance, motion ----
struct layout_health {
  uint8_t pad0[12];
  float current;                 // +12
  float maximum;                 // +16
  uint8_t pad20[20];
  float barrier;                 // +40
  uint32_t pad44;
};
static_assert(offsetof(layout_health, current) == 12);
static_assert(offsetof(layout_health, maximum) == 16);
static_assert(offsetof(layout_health, barrier) == 40);

struct layout_defiance_bar {
  uint8_t pad0[64];
  uint16_t state;                // +64
  uint16_t pad66;
  float fraction;                // +68 0..1
};
static_assert(offsetof(layout_defiance_bar, state) == 64);
static_assert(offsetof(layout_defiance_bar, fraction) == 68);

struct layout_motion {
  layout_function_table* table;  // +0 motion functions at layout_motion_slot_offset
  uint8_t pad8[24];
  uint32_t usable;               // +32 nonzero while usable
  float position[3];             // +36 fake: answer of the position function
  float facing[3];               // +48 fake: answer of the facing function
  float velocity[3];             // +60 fake: answer of the velocity function
  uint32_t pad72[2];
};
static_assert(offsetof(layout_motion, usable) == 32);

// ---- buffs ----
struct layout_buff_slot {        // one 24-byte entry of a buff list's array
  uint64_t key;
  void* entry;
  uint64_t unused;
};
static_assert(sizeof(layout_buff_slot) == 24);

struct layout_buff_list {
  uint8_t pad0[32];
  int32_t count;                 // +32
  uint32_t pad36;
  layout_buff_slot* entries;     // +40
  uint8_t pad48[128];
  void* owner;                   // +176 object whose slot 2 gives its game agent
};
static_assert(offsetof(layout_buff_list, count) == 32);
static_assert(offsetof(layout_buff_list, entries) == 40);
static_assert(offsetof(layout_buff_list, owner) == 176);

struct layout_buff_entry {
  uint64_t pad0;
  uint32_t skill_id;             // +8
  uint32_t value;                // +12 tracking word the program writes back
  void* object;                  // +16
  uint32_t stack_id;             // +24
  uint8_t pad28[12];
  void* source;                  // +40 source object
  uint8_t pad48[16];
  uint32_t duration;             // +64 ms; 2147483647 and above: endless
  uint32_t start_time;           // +68 timeGetTime ms
  uint32_t pad72;
  uint16_t active;               // +76
  uint16_t pad78;
};
static_assert(offsetof(layout_buff_entry, skill_id) == 8);
static_assert(offsetof(layout_buff_entry, value) == 12);
static_assert(offsetof(layout_buff_entry, object) == 16);
static_assert(offsetof(layout_buff_entry, stack_id) == 24);
static_assert(offsetof(layout_buff_entry, source) == 40);
static_assert(offsetof(layout_buff_entry, duration) == 64);
static_assert(offsetof(layout_buff_entry, start_time) == 68);
static_assert(offsetof(layout_buff_entry, active) == 76);

// ---- squad, player, member, guild ----
struct layout_squad_member {     // 28-byte entry of the member array
  uint8_t identity[16];
  uint32_t pad16;
  uint32_t subgroup;             // +20 from 0
  uint32_t pad24;
};
static_assert(sizeof(layout_squad_member) == 28);
static_assert(offsetof(layout_squad_member, subgroup) == 20);

struct layout_squad {
  uint8_t pad0[144];
  int32_t member_count;          // +144
  uint32_t pad148;
  layout_squad_member* members;  // +152
  uint8_t pad160[80];
  void* present;                 // +240 nonzero while a squad exists
  uint8_t pad248[80];
  uint8_t block[8];              // +328
  uint8_t markers_rest[120];     // +336: the eight 16-byte marker entries start at +328
};
static_assert(offsetof(layout_squad, member_count) == 144);
static_assert(offsetof(layout_squad, members) == 152);
static_assert(offsetof(layout_squad, present) == 240);
static_assert(offsetof(layout_squad, block) == 328);

struct layout_player {
  layout_function_table* table;  // +0 guild and build slots
  const wchar_t* wide_name;      // +8 fake: answer of the wide-name function
  void* member;                  // +16 fake: answer of the member slot
  void* member_list;             // +24 fake: answer of the member-list function
  void* character;               // +32
  void* guild;                   // +40 fake: answer of the guild slot
  void* build;                   // +48 fake: answer of the build slot
  uint8_t pad56[48];
  const wchar_t* character_name; // +104
  uint8_t pad112[8];
  uint8_t identity[16];          // +120
};
static_assert(offsetof(layout_player, character) == 32);
static_assert(offsetof(layout_player, character_name) == 104);
static_assert(offsetof(layout_player, identity) == 120);

struct layout_member_list {
  layout_function_table* table;  // member slot
  uint64_t pad8;
};

struct layout_member {
  uint64_t pad0;
  uint32_t in_party;             // +8 fake: answer of the group test
  uint8_t pad12[628];
  wchar_t account_name[32];      // +640
};
static_assert(offsetof(layout_member, account_name) == 640);

struct layout_guild {
  uint64_t pad0;
  const wchar_t* wide_name;      // +8 fake: answer of the wide-name function
  uint8_t pad16[420];
  uint8_t guild_id[16];          // +436
  uint32_t pad452;
};
static_assert(offsetof(layout_guild, guild_id) == 436);

// ---- game context and content ----
struct layout_content_root {
  uint64_t pad0;
  uint8_t tables[8];             // +8 what the content lookups are given
};

struct layout_game_context {
  uint8_t pad0[layout_content_root_offset];
  layout_content_root* content_root;  // layout_content_root_offset
  uint64_t pad56;
};
static_assert(offsetof(layout_game_context, content_root) == layout_content_root_offset);

// A content record as found by the content lookups. The words from +44 on
// are read differently by record type, so some fields overlap: a record never
// carries both of two overlapping fields.
struct layout_content {
  uint64_t pad0[2];
  uint32_t content_type;         // +16 (63 a skill, 44 a map, 34 an item, ...)
  uint32_t value20;              // +20 marker id; definition fields
  uint8_t pad24[16];
  uint32_t own_id;               // +40
  union {
    int32_t list_length;         // +44 timing list length
    uint16_t type44;             // +44 map type; item type; team default byte
  };
  union {
    void* list;                  // +48 timing list; item details; team object
    struct {
      uint32_t pad48;
      uint32_t text_id;          // +52
    };
  };
  int32_t value56;               // +56 item: stat count
  uint16_t pad60;
  uint16_t marker_flag;          // +62 marker flag (the program writes it)
  union {
    void* list64;                // +64 item: competitive stat list
    struct {
      uint32_t pad64;
      uint16_t encounter_mode;   // +68 species (the program writes it)
      uint16_t pad70;
    };
  };
  union {
    void* multiplier;            // +72 species multiplier object
    struct {
      int32_t count72;           // +72 item: competitive stat count
      uint32_t value76;          // +76 item definition field
    };
  };
  void* base_data;               // +80
  uint16_t flags88;              // +88
  uint8_t pad90[6];
  union {
    void* definition;            // +96 definition data
    uint16_t value96;            // +96 item definition field
  };
  uint8_t pad104[256];
  uint32_t value360;             // +360 map definition value
  uint32_t pad364;
};
static_assert(offsetof(layout_content, content_type) == 16);
static_assert(offsetof(layout_content, value20) == 20);
static_assert(offsetof(layout_content, own_id) == 40);
static_assert(offsetof(layout_content, type44) == 44);
static_assert(offsetof(layout_content, list) == 48);
static_assert(offsetof(layout_content, text_id) == 52);
static_assert(offsetof(layout_content, value56) == 56);
static_assert(offsetof(layout_content, marker_flag) == 62);
static_assert(offsetof(layout_content, list64) == 64);
static_assert(offsetof(layout_content, encounter_mode) == 68);
static_assert(offsetof(layout_content, multiplier) == 72);
static_assert(offsetof(layout_content, value76) == 76);
static_assert(offsetof(layout_content, base_data) == 80);
static_assert(offsetof(layout_content, flags88) == 88);
static_assert(offsetof(layout_content, definition) == 96);
static_assert(offsetof(layout_content, value360) == 360);

// team record's list object (the team record's +48)
struct layout_team_entry {       // 16 bytes: first byte, then the keyed object
  uint8_t value;
  uint8_t pad1[7];
  void* object;                  // its u32 +20 is the key
};
struct layout_team_list {
  uint8_t pad0[44];
  uint16_t default_byte;         // +44
  uint8_t pad46[50];
  layout_team_entry* entries;    // +96
  uint32_t count;                // +104
  uint32_t pad108;
};
static_assert(sizeof(layout_team_entry) == 16);
static_assert(offsetof(layout_team_list, default_byte) == 44);
static_assert(offsetof(layout_team_list, entries) == 96);
static_assert(offsetof(layout_team_list, count) == 104);

// a skill's definition data (the content record's +96)
struct layout_skill_definition {
  uint64_t pad0;
  uint32_t stack_count;          // +8
  uint32_t stacking_type;        // +12
  uint32_t pad16;
  uint32_t category;             // +20
  uint32_t buff_class;           // +24
  uint32_t pad28;
  void* facts;                   // +32 fact sub-records
  uint8_t pad40[72];
  union {
    uint32_t value112;           // +112
    struct {
      uint16_t pad112;
      uint8_t timing_flags;      // +114
      uint8_t pad115;
    };
  };
  uint8_t pad116[52];
  void* sub168;                  // +168 a further sub-record
};
static_assert(offsetof(layout_skill_definition, stack_count) == 8);
static_assert(offsetof(layout_skill_definition, stacking_type) == 12);
static_assert(offsetof(layout_skill_definition, buff_class) == 24);
static_assert(offsetof(layout_skill_definition, facts) == 32);
static_assert(offsetof(layout_skill_definition, value112) == 112);
static_assert(offsetof(layout_skill_definition, timing_flags) == 114);
static_assert(offsetof(layout_skill_definition, sub168) == 168);

// ---- skill facts (the definition data's +32) ----
// game facts: 72-byte entries of 18 words; text facts: 64-byte entries
struct layout_text_fact {
  const wchar_t* label;          // +0
  uint8_t pad8[16];
  uint32_t value;                // +24 (u16, or the 4 bytes as a float)
  uint8_t pad28[36];
};
static_assert(sizeof(layout_text_fact) == 64);
struct layout_text_facts {
  uint64_t pad0;
  layout_text_fact* entries;     // +8
  uint16_t count;                // +16
  uint8_t pad18[6];
};
struct layout_fact_list {        // the stride list the fact readers and conversions walk
  uint8_t pad0[16];
  uint8_t* entries;              // +16 entries of the fact stride
  uint32_t count;                // +24
  uint32_t pad28;
};
struct layout_fact_block {
  uint64_t pad0;
  layout_fact_list* list;        // +8
  uint32_t* game_facts;          // +16 18 words per fact
  uint16_t game_count;           // +24
  uint8_t pad26[6];
  layout_text_facts* text_facts; // +32
};
static_assert(offsetof(layout_fact_block, list) == 8);
static_assert(offsetof(layout_fact_block, game_facts) == 16);
static_assert(offsetof(layout_fact_block, game_count) == 24);
static_assert(offsetof(layout_fact_block, text_facts) == 32);
// one entry of the stride list (layout_fact_stride bytes)
struct layout_stride_fact {
  uint8_t pad0[64];
  void* value;                   // +64 value record
  uint32_t type;                 // +72
  uint8_t pad76[20];
  uint32_t condition;            // +96
  uint32_t pad100;
};
static_assert(sizeof(layout_stride_fact) == layout_fact_stride);
static_assert(offsetof(layout_stride_fact, type) == 72 && offsetof(layout_stride_fact, condition) == 96);
// the value record of a stride fact
struct layout_fact_value {
  uint64_t pad0;
  int32_t first;                 // +8 (a conversion's source index)
  uint8_t pad12[44];
  uint32_t target;               // +56
  uint8_t pad60[44];
  float third;                   // +104 (a conversion's percentage)
  uint8_t pad108[92];
  float second;                  // +200
  uint32_t pad204;
};
static_assert(offsetof(layout_fact_value, first) == 8 && offsetof(layout_fact_value, target) == 56 &&
              offsetof(layout_fact_value, third) == 104 && offsetof(layout_fact_value, second) == 200);

// a timing record the skill timing request hands the timing hook
struct layout_timing_record {
  uint8_t pad0[44];
  int32_t count;                 // +44
  uint8_t* entries;              // +48 9-byte entries {kind, u16 ms, ...}
};
static_assert(offsetof(layout_timing_record, count) == 44 && offsetof(layout_timing_record, entries) == 48);

// ---- equipment, items, builds ----
struct layout_item_stats {       // a stats object: stat list at +48 / count +56, its skill at +80
  uint8_t pad0[48];
  void* stats;                   // +48 8-byte entries {u32 attribute id, f32 value}
  int32_t count;                 // +56
  uint8_t pad60[20];
  void* skill;                   // +80 an object whose id (+40) names a skill
};
static_assert(offsetof(layout_item_stats, stats) == 48 && offsetof(layout_item_stats, skill) == 80);
struct layout_upgrade_tiers {
  uint8_t pad0[56];
  uint16_t count;                // +56
  uint8_t pad58[6];
  void* tiers[6][2];             // +64 16-byte entries: the bonus skill object first
};
static_assert(offsetof(layout_upgrade_tiers, tiers) == 64);
struct layout_upgrade {          // an upgrade component
  uint8_t pad0[40];
  uint32_t id;                   // +40
  uint8_t pad44[124];
  layout_upgrade_tiers* tiers;   // +168
  uint8_t pad176[8];
  layout_item_stats* stats;      // +184
};
static_assert(offsetof(layout_upgrade, tiers) == 168 && offsetof(layout_upgrade, stats) == 184);
struct layout_equipped_item {
  uint8_t pad0[64];
  layout_content* definition;    // +64 item definition (type 34)
  uint8_t pad72[88];
  layout_item_stats* armour_stats;  // +160
  layout_item_stats* weapon_stats;  // +168
  void** armour_upgrades;        // +176
  union {
    uint16_t armour_upgrade_count;  // +184
    void** weapon_upgrades;      // +184
  };
  union {
    layout_upgrade* armour_component;  // +192
    uint16_t weapon_upgrade_count;     // +192
  };
  layout_upgrade* weapon_component;    // +200
  layout_upgrade* weapon_second;       // +208
};
static_assert(offsetof(layout_equipped_item, definition) == 64 && offsetof(layout_equipped_item, armour_stats) == 160 &&
              offsetof(layout_equipped_item, weapon_stats) == 168 && offsetof(layout_equipped_item, armour_upgrades) == 176 &&
              offsetof(layout_equipped_item, armour_component) == 192 &&
              offsetof(layout_equipped_item, weapon_component) == 200 && offsetof(layout_equipped_item, weapon_second) == 208);
// a character's equipment object in full: the slots from +352
struct layout_gear {
  layout_equipment head;         // +0 .. +216 (the weapon set at layout_weapon_set_offset)
  uint8_t pad216[136];
  layout_equipped_item* slots[37];  // +352 .. +648, one per 8 bytes
};
static_assert(offsetof(layout_gear, slots) == 352);
inline layout_equipped_item*& gear_slot(layout_gear* g, uint32_t offset) { return g->slots[(offset - 352) / 8]; }
// a trait entry of a build
struct layout_trait {
  uint8_t pad0[40];
  uint32_t id;                   // +40
  uint8_t pad44[12];
  int32_t conversions_off;       // +56 0: its conversions count
  uint32_t pad60;
  void** skill;                  // +64 array whose first pointer is the trait's skill record
};
static_assert(offsetof(layout_trait, id) == 40 && offsetof(layout_trait, conversions_off) == 56 &&
              offsetof(layout_trait, skill) == 64);
struct layout_trait_list {       // +104 list, u16 +112 count
  uint8_t pad0[40];
  uint32_t id;                   // +40
  uint8_t pad44[12];
  uint16_t elite;                // +56 nonzero: the specialisation is an elite
  uint8_t pad58[46];
  layout_trait** entries;        // +104
  uint16_t count;                // +112
  uint8_t pad114[6];
};
static_assert(offsetof(layout_trait_list, elite) == 56 && offsetof(layout_trait_list, entries) == 104 &&
              offsetof(layout_trait_list, count) == 112);
struct layout_build {
  uint8_t pad0[32];
  void* flag32;                  // +32
  uint8_t pad40[40];
  layout_trait_list* lists[3];   // +80, +88, +96 (the last the specialisation)
  void* object104;               // +104
  uint8_t pad112[8];
  layout_trait* fixed[9];        // +120 .. +184
};
static_assert(offsetof(layout_build, lists) == 80 && offsetof(layout_build, object104) == 104 &&
              offsetof(layout_build, fixed) == 120);
