// The squad combat: from the moment the squad starts fighting until no
// living squad member is in combat any more (or, on WvW maps, until the
// squad has landed no hit for a while). Each squad combat is one combat log:
// start_combat opens it, check_combat_end watches for its end on every game
// tick, and stop_combat closes it, deciding whether the log is saved and
// whether the fight enters the fight history. Also the stats worker's purge
// of departed squad members and old history, and the two statistics resets.
//
// Locks: the combat lock for the whole of the combat work, each agent's own
// lock inside it, the saved-agent list's lock on its own.
#pragma once
#include <cstdint>

struct combat_context;
struct item_pool;

void start_combat(combat_context* ctx);
void check_combat_end(combat_context* ctx);
void stop_combat(combat_context* ctx);
void purge_saved_agents(combat_context* ctx);
void reset_all_totals(combat_context* ctx);
void reset_squad_totals(combat_context* ctx);

// ---- the save decision ----
// What stop_combat knows about the combat that ends.
struct log_save_facts {
  uint32_t encounter;      // a PvE or map-type log
  uint32_t wvw;            // a WvW log
  uint32_t seconds;        // whole seconds since the combat start
  uint32_t squad_count;    // squad members in the log that did not fight the squad
  uint32_t enemy_count;    // players in the log that fought the squad
  uint32_t squad_size;     // polled squad members
  uint32_t player_interaction;
  uint32_t target_interaction;
};

struct log_save_conditions {
  uint8_t valid_type;
  uint8_t long_enough;
  uint8_t minimum_met;
  uint8_t over_maximum;
  uint8_t percent_met;
  uint8_t enemies_met;
  uint8_t saving_on;
};

// In the order the decision checks them; the first that applies decides.
enum log_save_verdict : uint32_t {
  save_refused_map_type,
  save_refused_disabled,
  save_refused_short,
  save_refused_squad_minimum,
  save_refused_squad_maximum,
  save_refused_squad_percent,
  save_refused_enemy_minimum,
  save_accepted,
  save_refused_no_interact,
};

// The conditions from the facts and the settings (minimum durations, squad
// limits, saving switches).
void evaluate_log_save(const log_save_facts* facts, log_save_conditions* out);
log_save_verdict decide_log_save(const log_save_facts* facts, const log_save_conditions* conditions);
// The channel-3 message of a refusal ("%s" takes the colour); null for save_accepted.
const char* log_save_refusal_text(log_save_verdict verdict);
// Whether a stopped combat enters the fight history (the saving switches
// play no part).
int qualifies_for_history(const log_save_facts* facts, const log_save_conditions* conditions,
                          uint32_t pve_log, uint32_t map_type_log);
// Squad and enemy counts over a log's log_agent list.
void count_log_participation(item_pool* agents, uint32_t* squad_count, uint32_t* enemy_count);
