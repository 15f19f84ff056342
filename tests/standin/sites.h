// The stand-in game's own code at the places the add-on looks for: every
// hooked instruction and every function, offset and value that the add-on's
// signature scan takes from the game image lives in the library
// kx_standin_sites (hand-written machine code in sites_*.S, with the C++ glue
// in sites_*.cpp). The stand-in program links it and drives it through the
// calls below; the scan verifier reads the table of intended results.
//
// What the stand-in program itself must provide (the add-on relies on it):
// - the 8 bytes that lie 17 bytes before the end of its image are zero, and
//   the 100 bytes before the end of its image are writable (the add-on keeps
//   its instance marker and a block of pointers there);
// - a render thread that presents every frame through standin_present, and a
//   logic thread that calls standin_run_logic_tick every game tick (after
//   standin_init_world, before the first frame);
// - standin_game_shutdown once when the game ends (the add-on stops its
//   threads there).
#pragma once
#include <cstdint>
#include "game/game_layout.h"

extern "C" {

// ---- driving the game ----

// Builds the stand-in's world (agents, players, content, the game context).
// Call once before anything else; later calls do nothing.
void standin_init_world(void);

// Presents the frame through the game's render call site: loads the
// arguments and calls slot 8 (Present) of the swap chain's function table.
// swap_chain is an IDXGISwapChain*. Returns Present's HRESULT.
long standin_present(void* swap_chain, uint32_t sync_interval, uint32_t flags);

// One game tick on the logic thread: the frame start, the server messages
// of this tick (agents appearing, buffs, effects, combat results, the map
// message once), the game tick itself and the per-frame marker pass.
void standin_run_logic_tick(void);

// Number of ticks run so far, and the value the frame-start code keeps.
uint32_t standin_get_tick_count(void);

// The game ends: its shutdown path (the add-on stops its threads there).
void standin_game_shutdown(void);

// The game's own checks of what its code did, hooked or not: the results the
// ticks run so far must have left in its world (the levels, clocks, maps and
// states the script sets through the game code). Returns the number of
// checks that failed and names the first in message.
int standin_check_world(char* message, uint32_t size);

// Runs routine with the registers a caller keeps (rbx, rbp, rsi, rdi, r12 to
// r15, xmm6 to xmm15) and the stack pointer watched: 0 when all came back
// unchanged, else a bit per register (bit 16 the stack pointer).
uint64_t standin_checked_call(void (*routine)(void));

// The game's failure paths, for crash tests. Each runs the game code that
// the add-on hooks; without the add-on they only return.
void standin_report_assertion(const char* text, const char* file, uint32_t line);
void standin_fatal_shutdown(const char* reason, const char* file);
// exception_pointers: an EXCEPTION_POINTERS*; the game writes its crash
// report (below) for every exception but a breakpoint. Returns 0.
long standin_unhandled_exception(void* exception_pointers);
// The game's crash-report generator; thread_context is a CONTEXT*, kind 0
// or 2 for a short report, anything else for a full one.
void standin_write_crash_report(void* thread_context, uint32_t kind);

// ---- the game failing for real ----

// The game's build number, as its build function reports it.
enum { standin_game_build = 151515 };

// How the game fails in a crash mode (standin_crash).
enum standin_crash_kind {
  standin_crash_none = 0,
  standin_crash_assertion = 1,  // its assertion routine, then its crash-report generator
  standin_crash_fatal = 2,      // its fatal-shutdown routine, then its crash-report generator
  standin_crash_exception = 3,  // an access violation through its unhandled-exception path
  standin_crash_report = 4,     // its crash-report generator alone, with no cause known
};

// The texts of the assertion and the fatal shutdown the crash modes report.
inline constexpr const char standin_crash_assertion_text[] = "self agent lost from the agent table";
inline constexpr const char standin_crash_assertion_file[] = "game\\agents.cpp";
inline constexpr uint32_t standin_crash_assertion_line = 321;
inline constexpr const char standin_crash_fatal_reason[] = "out of game memory";
inline constexpr const char standin_crash_fatal_file[] = "game\\memory.cpp";

// The marks every general register but rsp and rcx holds where the game
// fails (RAX, RBX, RDX, RBP, RSI, RDI, R8 to R15 in this order); at the fault
// rcx holds the bad address 0x10.
inline constexpr uint64_t standin_crash_marks[14] = {
    0x1111111111111111, 0x2222222222222222, 0x4444444444444444, 0x5555555555555555, 0x6666666666666666,
    0x7777777777777777, 0x8888888888888888, 0x9999999999999999, 0xAAAAAAAAAAAAAAAA, 0xBBBBBBBBBBBBBBBB,
    0xCCCCCCCCCCCCCCCC, 0xDDDDDDDDDDDDDDDD, 0xEEEEEEEEEEEEEEEE, 0x0F0F0F0F0F0F0F0F};
inline constexpr const char* const standin_crash_mark_names[14] = {"RAX", "RBX", "RDX", "RBP", "RSI", "RDI", "R8",
                                                                  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};

// The game fails on the calling thread as kind says, through its own code at
// the places the add-on hooks; never returns. What the game does once its
// crash-report generator returns (with the add-on: when the add-on leaves the
// crash to the game) is its own crash handling: it says so and ends the game
// with exit code 9.
void standin_crash(int kind);
// 1 once a crash mode runs: the game's failure paths then end the game.
int standin_crash_running(void);
// The game's own crash handling: says so and ends the game (exit code 9).
void standin_end_after_crash(void);

// The faulting instruction of the exception mode (89 01), and the place of
// the context the other modes hand to the crash-report generator (its RIP).
extern const uint8_t standin_crash_fault_site[];
extern const uint8_t standin_crash_capture_site[];

// ---- the scripted fight ----

// A fight the game plays in place of its ambient script: a squad fights a
// boss, all of it through the game's own code (tests/standin/sites_fight.cpp
// holds the whole script). Chosen before standin_init_world.
struct standin_fight_plan {
  uint32_t players;           // squad players, 1 to 50; the first six have names of their own
  uint32_t fight_ticks;       // ticks of fighting between the combat entry and the boss's death
  uint32_t strikes_per_tick;  // the squad's strikes on the boss in each fighting tick
};
// The fight players see: six players, 540 ticks of fighting, one strike a tick.
inline constexpr standin_fight_plan standin_default_fight = {6, 540, 1};
void standin_choose_fight(const standin_fight_plan* plan);
// The ticks the whole script takes: from the map message to the last
// character leaving the world.
uint32_t standin_fight_script_ticks(void);
// The tick in which the squad and the boss leave combat (after the boss's
// death, 100 ticks before the boss leaves the world).
uint32_t standin_fight_combat_end_tick(void);
// The strike damage each squad player dealt the boss so far, as the script
// sent it (strikes only), in squad order. Returns the number of players.
struct standin_fight_total {
  const char* name;  // UTF-8
  uint64_t damage;
  uint32_t strikes;
};
int standin_fight_totals(standin_fight_total* out, int capacity);
// The strikes the script sent so far (the first 20000), in order: each with
// its tick, the instance ids of striker and target, the skill, the amount and
// whether it was critical. Returns their number.
struct standin_fight_strike {
  uint32_t tick;
  uint16_t source;
  uint16_t target;
  uint32_t skill;
  uint32_t amount;
  uint32_t critical;
};
uint32_t standin_fight_strikes(const standin_fight_strike** strikes);
// The name (UTF-8) of the fight's character with this instance id; "" for none.
const char* standin_fight_name_of(uint16_t instance_id);
// When set, called on the logic thread as the fighting starts (0, before the
// first strike) and ends (1, before the boss's death).
extern void (*standin_fight_moment)(int which);

// ---- what the signature scan must find ----

enum {
  standin_hook_entry_count = 38,
  standin_slot_count = 41,
};

// The address that hook entry `entry` (0..37) must resolve to: the first
// byte of the game instructions a hook replaces. Null for other entries.
const uint8_t* standin_intended_hook_site(int entry);

// The value the scan must leave in slot `slot` (0..40) of the add-on's
// game function table (a function address, an offset or a small value).
uint64_t standin_intended_slot(int slot);

// The intent by name (standin_intended_slot reads it too), for a verifier
// that reads a stand-in image from its file (addresses then come from the
// image's symbol table): each slot's function symbol, or null where the slot
// holds the value given.
struct standin_slot_intent {
  const char* function_symbol;
  uint64_t value;
};
inline constexpr standin_slot_intent standin_slot_intents[standin_slot_count] = {
    {"sg_find_agent", 0},
    {nullptr, layout_player_slot},
    {nullptr, layout_owner_slot},
    {"sg_get_context", 0},
    {"sg_register_thread", 0},
    {"sg_member_list", 0},
    {"sg_member_in_party", 0},
    {nullptr, layout_member_slot},
    {"sg_profession_text_key", 0},
    {"sg_get_squad", 0},
    {"sg_wide_name", 0},
    {nullptr, layout_content_root_offset},
    {"sg_count_list", 0},
    {"sg_content_lookup_alt", 0},
    {"sg_content_lookup", 0},
    {"sg_pick_pair", 0},
    {"sg_item_multiplier", 0},
    {"sg_skill_timing_request", 0},
    {"sg_level_table_6", 0},
    {"sg_level_table_7", 0},
    {"sg_level_table_8", 0},
    {"sg_level_table_9", 0},
    {"sg_content_text_key", 0},
    {"sg_request_text", 0},
    {"sg_build_number", 0},
    {"sg_ping", 0},
    {"sg_frame_rate", 0},
    {nullptr, layout_agent_link_offset},
    {nullptr, layout_character_state_offset},
    {nullptr, layout_character_profile_offset},
    {nullptr, 472},  // slots 30 and 33 to 35: other pointers the reset clears
    {nullptr, layout_character_health_offset},
    {nullptr, layout_character_gear_offset},
    {nullptr, 320},
    {nullptr, 328},
    {nullptr, 336},
    {nullptr, layout_weapon_set_offset},
    {nullptr, layout_motion_slot_offset},
    {nullptr, layout_build_slot},
    {nullptr, layout_guild_slot},
    {nullptr, layout_fact_stride},
};

// The 8 bytes entry 70 overwrites, and the bytes that must be there after.
uint8_t* standin_intended_patch_site(void);

// 1 when this build carries every site; the variant built without the
// frame-start site returns 0 and names the entry it lacks in *missing_entry.
int standin_has_every_site(int* missing_entry);
}
