// extension_agent: the agent descriptor handed to the extensions' combat
// callbacks (two per call: source and destination). An interface format.
#pragma once
#include <cstddef>
#include <cstdint>

struct extension_agent {
  const char* name;  // NUL-terminated UTF-8, or null (a player outside the squad)
  uint64_t id;       // agent id; a player outside the squad: its profession
  uint32_t prof;     // players: profession; others: species or gadget id (gadgets and
                     // attack targets with 0xFFFF0000 added)
  uint32_t elite;    // players: elite specialisation; others: 0xFFFFFFFF
  uint32_t self;     // players: 1 for the self agent
  uint16_t team;
  uint8_t padding[2];
};

static_assert(sizeof(extension_agent) == 32, "extension_agent is 32 bytes");
static_assert(offsetof(extension_agent, id) == 8 && offsetof(extension_agent, prof) == 16 &&
                  offsetof(extension_agent, elite) == 20 && offsetof(extension_agent, self) == 24 &&
                  offsetof(extension_agent, team) == 28,
              "extension_agent field offsets");
