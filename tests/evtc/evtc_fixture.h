// Shared set-up of the log writer and log saving tests: the statistics test
// world on a hand-set clock, main-state words the header reads at known
// values (restored afterwards), a log's two lists, and helpers that build
// the log's agents and events and a skill table fixture on the skill
// table's own layout.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "combat/skill_table.h"
#include "combat/stats_fixture.h"
#include "evtc/log_agent.h"
#include "evtc/log_records.h"
#include "evtc/log_save_request.h"
#include "evtc_reader.h"
#include "foundation/fake_clock.h"
#include "foundation/test_files.h"

constexpr uint32_t fixture_server_seconds = 800000000;  // seconds since 2001
constexpr uint32_t seconds_to_2001 = 978307200;
inline char fixture_build_id[64] = "20250320.210713-560-x64";

class log_file_test : public stats_test {
 protected:
  fake_clock* clock = nullptr;
  main_state kept_state;
  content_values kept_values;
  log_save_request* request = nullptr;

  void SetUp() override {
    stats_test::SetUp();
    clock = new fake_clock(3000000);
    std::memcpy(static_cast<void*>(&kept_state), &g_main_state, sizeof(main_state));
    kept_values = g_content_values;
    main_state& m = g_main_state;
    m.build_id = fixture_build_id;
    m.language_id = 5;
    m.shard_id = 1017;
    m.map_id = 1206;
    m.map_level = 0;
    m.map_clock_value = 0x5150;
    m.server_seconds = fixture_server_seconds;
    m.server_seconds_time = fake_clock::now;
    m.nonessential_missing = 0;
    m.qpc_not_invariant = 0;
    m.timegettime_not_invariant = 0;
    m.processing_disabled = 0;
    g_content_values.elem0_736 = 9002;
    g_content_values.elem18_19426 = 9004;
    g_content_values.condition_bound = 100;
    ctx->category_762 = 14;
    ctx->category_27737 = 21;
    ctx->category_31413 = 22;
    g_later_hooks.get_server_tick = [] { return 1000u; };
    request = new_log_save_request();
    request->events = new_item_pool(64, sizeof(log_event));
    request->agents = new_item_pool(16, sizeof(log_agent));
    request->log_id = 15438;
  }
  void TearDown() override {
    if (request) free_log_save_request(request);
    free_bytes(ctx->per_effect_values);
    ctx->per_effect_values = nullptr;
    ctx->effect_bound = ctx->marker_bound = 0;
    g_content_values = kept_values;
    std::memcpy(static_cast<void*>(&g_main_state), &kept_state, sizeof(main_state));
    delete clock;
    stats_test::TearDown();
  }

  uint32_t unix_now() const { return fixture_server_seconds + seconds_to_2001; }

  // a record of the log's agent list
  log_agent* add_agent(uint64_t id, uint32_t profession, uint32_t elite, std::vector<int16_t> values = {0, 0, 0, 0},
                       const char* name = "agent") {
    log_agent a;
    std::memset(&a, 0, sizeof(a));
    a.agent_id = id;
    a.profession = profession;
    a.elite = elite;
    values.resize(4);
    a.attribute_1 = values[0];
    a.attribute_2 = values[1];
    a.attribute_3 = values[2];
    a.attribute_4 = values[3];
    std::strncpy(a.names, name, sizeof(a.names) - 1);
    return static_cast<log_agent*>(append_pool_item(request->agents, &a));
  }
  // an event of the log's event list
  log_event* add_event(uint8_t category, uint8_t state, uint64_t src, uint64_t dst, uint32_t skill,
                       int32_t value = 0, uint8_t held_a = 0, uint8_t held_b = 0) {
    log_event e;
    std::memset(&e, 0, sizeof(e));
    e.ev.time = fake_clock::now;
    e.ev.src = src;
    e.ev.dst = dst;
    e.ev.skill_id = skill;
    e.ev.value = value;
    e.ev.state_change = state;
    e.category = category;
    e.held_a = held_a;
    e.held_b = held_b;
    return static_cast<log_event*>(append_pool_item(request->events, &e));
  }
  // a skill of the fixture table, complete as the set-up leaves it (named,
  // no name request due)
  skill_entry* fixture_skill(uint32_t id, const char* name, void* definition = nullptr) {
    skill_entry* e = &ctx->skill_table[id];
    if (!e->name) e->name = static_cast<char*>(alloc_bytes(128));
    std::strncpy(e->name, name, 127);
    e->game_definition = definition;
    e->initialised = 1;
    e->facts_parsed = 1;
    e->name_state = skill_named;
    return e;
  }
};
