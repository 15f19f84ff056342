// log_agent: one agent of a running combat log, 96 bytes, written verbatim
// as an agent record of the EVTC file. A log keeps its agents in an item_pool
// of these (pool_chunk_bytes x 8 / 96 per chunk), each added once by
// add_log_agent.
#pragma once
#include <cstddef>
#include <cstdint>

struct agent_record;
struct combat_context;
struct item_pool;

struct log_agent {
  uint64_t agent_id;
  uint32_t profession;  // players: profession; NPCs: species; gadgets and attack targets: 0xFFFF0000 + gadget id
  uint32_t elite;       // players: elite specialisation; NPCs, gadgets, attack targets: 0xFFFFFFFF
  int16_t attribute_1;
  int16_t attribute_2;
  int16_t attribute_3;
  int16_t size_2;       // second size value, rounded
  int16_t attribute_4;
  int16_t size_1;       // first size value, rounded
  char names[64];       // name, then for squad players the account and the subgroup, each ended by a zero
  uint8_t squad;        // players: 1 outside the squad, 2 inside; 0 for others
  uint8_t fought_squad; // players: the fought-the-squad byte
  uint8_t reserved[2];
};
static_assert(sizeof(log_agent) == 96, "log_agent is 96 bytes");
static_assert(offsetof(log_agent, profession) == 8 && offsetof(log_agent, elite) == 12 &&
              offsetof(log_agent, attribute_1) == 16 && offsetof(log_agent, attribute_2) == 18 &&
              offsetof(log_agent, attribute_3) == 20 && offsetof(log_agent, size_2) == 22 &&
              offsetof(log_agent, attribute_4) == 24 && offsetof(log_agent, size_1) == 26 &&
              offsetof(log_agent, names) == 28 && offsetof(log_agent, squad) == 92 &&
              offsetof(log_agent, fought_squad) == 93 && offsetof(log_agent, reserved) == 94,
              "log_agent field offsets");

// Elite field of NPCs, gadgets and attack targets.
constexpr uint32_t log_agent_not_player = 0xFFFFFFFFu;

// Which agents enter the encounter log (asked only while no map-type log
// runs): the agent's owner, or the agent itself when it has none, must be a
// squad player, a player or NPC stamped for the running combat (it exchanged
// a hit with the squad), an attack target seen near the squad, a gadget seen
// near with a health block, or of another kind. 1 when it may enter.
int log_agent_filter(combat_context* ctx, agent_record* agent);

// Fills the record of the agent as the log writes it (the caller holds the
// agent's own lock).
void build_log_agent(combat_context* ctx, agent_record* agent, log_agent* out);

// Adds the agent to a log's agent list (which: 0 the encounter log, 1 the map
// log) with its team event in the log's events. 1 when it was added or was in
// the list already, 0 when it is not loggable, already marked for this log or
// filtered out. The caller holds the combat lock (taken here again for the
// list) and then the agent's own lock.
int add_log_agent(combat_context* ctx, agent_record* agent, item_pool* list, item_pool* events, int which);
