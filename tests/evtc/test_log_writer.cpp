// The EVTC writer, read back with the tests' own reader: the events a log
// opens with, the agent table with its attribute values, the skill table
// with its meta events, effects, markers, notes and the log end, held events
// and their release, and a write that fails.
#include <cstdio>
#include <map>
#include <ctime>

#include "combat/condition_tests.h"
#include "combat/skill_fact.h"
#include "evtc/log_writer.h"
#include "foundation/log_file_fixture.h"
#include "evtc_fixture.h"

namespace {

class log_writer : public log_file_test {
 protected:
  // writes the request's file into a scratch file and reads it back
  evtc_file write(uint64_t* size_out = nullptr) {
    scratch_folder folder;
    std::wstring path = folder.file(L"log.evtc");
    FILE* f = _wfopen(path.c_str(), L"w+b");
    EXPECT_NE(f, nullptr);
    uint64_t size = write_log_file(f, request);
    fclose(f);
    std::vector<uint8_t> bytes = read_whole_file(path);
    DeleteFileW(path.c_str());
    EXPECT_EQ(size, bytes.size());
    if (size_out) *size_out = size;
    evtc_file file = read_evtc(bytes);
    EXPECT_TRUE(file.ok) << file.error;
    return file;
  }
  std::vector<uint32_t> skill_ids(const evtc_file& f) {
    std::vector<uint32_t> ids;
    for (const evtc_read_skill& s : f.skills) ids.push_back(s.id);
    return ids;
  }
  // the events before the writer's own (meta events, notes, log end)
  std::vector<const evtc_read_event*> logged(const evtc_file& f) {
    std::vector<const evtc_read_event*> out;
    for (const evtc_read_event& e : f.events) {
      uint8_t s = e.state_change();
      if (s == 30 || s == 31 || s == 32 || s == 33 || s == 36 || s == 46 || s == 10) break;
      out.push_back(&e);
    }
    return out;
  }
};

TEST_F(log_writer, a_log_opens_with_its_header_events) {
  agent_record* self = make_agent(10, agent_kind_player);
  static agent_record* flagged;
  flagged = self;
  g_later_hooks.get_character_flags = [](agent_record* a) -> uint8_t { return a == flagged ? 0x08 : 0; };
  ctx->self_agent = self;
  g_fake_game.build_number = 161234;
  g_later_hooks.get_server_tick = [] { return 0x7000000u; };  // x 40 wraps past 2^32
  struct {
    int kind;
    uint32_t map_level;
    bool self_flag;
    std::vector<uint8_t> states;
  } table[] = {
      {3, 0, true, {9, 13, 14, 54, 15, 16, 25, 42}},
      {2, 80, true, {9, 13, 14, 54, 15, 16, 25, 50, 42}},
      {3, 0, false, {9, 13, 14, 54, 15, 16, 25, 42}},
  };
  for (auto& row : table) {
    g_main_state.map_level = row.map_level;
    flagged = row.self_flag ? self : nullptr;
    clear_pool(request->events);
    time_t before = time(nullptr);
    add_log_header_events(ctx, request->events, row.kind);
    std::vector<log_event> got;
    pool_iterator it;
    for (auto* e = static_cast<log_event*>(begin_pool_forward(request->events, &it)); e;
         e = static_cast<log_event*>(step_pool_forward(&it)))
      got.push_back(*e);
    std::vector<uint8_t> states;
    for (const log_event& e : got) {
      states.push_back(e.ev.state_change);
      EXPECT_EQ(e.ev.time, fake_clock::now);
      EXPECT_EQ(e.category, 0);
      EXPECT_EQ(e.held_a | e.held_b, 0);
    }
    ASSERT_EQ(states, row.states) << row.kind;
    const evtc_event& start = got[0].ev;
    EXPECT_EQ(start.src, 0x78726Bu);  // "krx"
    EXPECT_EQ(start.dst, (uint64_t)row.kind);
    EXPECT_EQ((uint32_t)start.value, unix_now());
    EXPECT_GE(start.buff_damage, (int32_t)before);
    EXPECT_LE(start.buff_damage, (int32_t)time(nullptr));
    EXPECT_EQ(got[1].ev.src, row.self_flag ? self->id : 0u);
    EXPECT_EQ(got[2].ev.src, 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&got[3].ev) + 8, "20250320.210713-560-x64");
    EXPECT_EQ(got[4].ev.src, 161234u);
    EXPECT_EQ(got[5].ev.src, 1017u);
    EXPECT_EQ(got[6].ev.src, 1206u);
    if (row.map_level) {
      EXPECT_EQ(got[7].ev.src, 80u);
    }
    const evtc_event& origin = got.back().ev;
    EXPECT_EQ(origin.src, (uint32_t)(fake_clock::now - 0x18000000u));  // (0x7000000 x 40) mod 2^32
    EXPECT_EQ(origin.value, 0x5150);
  }
}

TEST_F(log_writer, the_file_holds_agents_skills_events_meta_events_notes_and_the_log_end) {
  // agents: two squad players whose values are normalised, an NPC and a
  // gadget written as they are
  add_agent(5001, 4, 40, {1500, 80, 0, 71}, "Ranger Bob");
  add_agent(5002, 6, 0, {900, 50, 0, 48}, "Mesmer Ann");
  add_agent(5003, 15438, 0xFFFFFFFF, {1200, 0, 900, 900}, "Vale Guardian");
  add_agent(5004, 0xFFFF1234, 0xFFFFFFFF, {}, "gd1-13");
  add_agent(5005, 2, 0, {1000, 0, 0, 0}, "Exactly Half");  // 1500 / 1000 is not above 1.5

  // the fixture table: a buff with facts, a skill with its definition data
  // and timing, a skill named beyond the name field
  layout_skill_definition* buff_data = add_fake_skill(5200, 1);
  buff_data->stack_count = 25;
  skill_entry* buff = fixture_skill(5200, "Might", fake_skill_record(5200));
  buff->definition_value = 77;
  buff->marked = 1;
  buff->category = 21;  // that of skill 27737
  buff->buff_class = 3;
  buff->stacking_type = 0x0105;
  skill_fact facts[6];
  std::memset(facts, 0, sizeof(facts));
  const uint32_t conditions[6][2] = {{63, 7}, {106, 0x12345678}, {103, 9}, {113, (uint32_t)-5}, {50, 3}, {63, 1}};
  for (int i = 0; i < 6; i++) {
    facts[i].kind = 10 + i;
    facts[i].target = 3;
    facts[i].second = 4;
    facts[i].value_1 = 1.5f;
    facts[i].value_2 = 2.5f;
    facts[i].value_3 = 3.5f;
    facts[i].source_build_id = 2300;
    facts[i].target_build_id = 2301;
    facts[i].source_buff_id = 740;
    facts[i].target_buff_id = 0;
    facts[i].condition_type = conditions[i][0];
    facts[i].condition_value = conditions[i][1];
  }
  facts[5].mode = fact_mode_wvw;  // not on this map: no formula
  buff->facts = facts;
  buff->fact_count = 6;

  layout_content* strike_record = add_fake_content(63, 5100);
  uint8_t* strike_data = static_cast<uint8_t*>(alloc_fake_object(320));
  strike_record->definition = strike_data;
  uint32_t u144 = 250;
  float f160 = 1.25f, f164 = 2.75f;
  std::memcpy(strike_data + 144, &u144, 4);
  std::memcpy(strike_data + 160, &f160, 4);
  std::memcpy(strike_data + 164, &f164, 4);
  uint8_t* competitive = static_cast<uint8_t*>(alloc_fake_object(16));
  int32_t competitive_value = 900;
  std::memcpy(competitive + 4, &competitive_value, 4);
  std::memcpy(strike_data + 288, &competitive, 8);
  layout_timing_record* timing = static_cast<layout_timing_record*>(alloc_fake_object(sizeof(layout_timing_record)));
  uint8_t timing_entries[18] = {0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 3, 0xB0, 0x04, 0, 0, 0, 0, 0, 0};
  timing->count = 2;
  timing->entries = timing_entries;
  skill_entry* strike = fixture_skill(5100, "Strike", strike_record);
  strike->longest_cast = 0.75f;
  strike->timing_record = timing;
  std::string long_name;
  for (int i = 0; i < 40; i++) long_name += "\xC3\xA9";  // 80 bytes of two-byte characters
  fixture_skill(5300, long_name.c_str());

  // effects and markers: two of each named, one of each with a record
  ctx->effect_bound = 40100;
  ctx->per_effect_values = static_cast<uint32_t*>(alloc_bytes(40100 * sizeof(uint32_t)));
  ctx->per_effect_values[40001] = 0xABCD;
  layout_content* effect = add_fake_content(180, 40001);
  std::memset(effect, 0x11, 16);
  ctx->marker_bound = 3500;
  layout_content* marker = add_fake_content(289, 3401);
  std::memset(marker, 0x22, 16);
  marker->marker_flag = 7;

  add_log_header_events(ctx, request->events, 3);
  add_event(category_direct_hit, 0, 5001, 5003, 5100, -800);
  add_event(category_buff_apply, 0, 5002, 5001, 5200, 3000);
  add_event(category_state_change, 18, 5001, 0, 5300);   // buff present at the start: listed
  add_event(category_state_change, 27, 5001, 0, 5400);   // another state change: not listed
  add_event(category_direct_hit, 0, 5001, 5003, 40000);  // beyond the table: not listed
  add_event(category_state_change, 51, 5003, 0, 40001);
  add_event(category_state_change, 51, 5003, 0, 40002);  // no record: no meta event
  add_event(category_state_change, 51, 5003, 0, 40200);  // beyond the effect bound
  add_event(category_state_change, 37, 5001, 0, 0, 3401);
  add_event(category_state_change, 37, 5001, 0, 0, 3402);  // no record
  add_event(category_state_change, 22, 9999, 0, 0, 705, 0, 1);  // held: its agent is never logged
  request->run_on_species = 4294967295u;
  g_main_state.nonessential_missing = 1;
  g_main_state.qpc_not_invariant = 1;
  g_main_state.timegettime_not_invariant = 1;
  uint32_t before_writer = count_pool_items(request->events);

  uint64_t size = 0;
  evtc_file f = write(&size);
  // header
  EXPECT_EQ(f.magic, "EVTC");
  EXPECT_EQ(f.build_date, "20250320");
  EXPECT_EQ(f.revision, 1);
  EXPECT_EQ(f.log_id, 15438);
  EXPECT_EQ(f.header_zero, 0);

  // agents in list order; values of the two players against the log's
  // largest (1500, 80, 71 at least, 71): 10 within a factor 1.5, else 0
  ASSERT_EQ(f.agents.size(), 5u);
  EXPECT_EQ(f.agents[0].id, 5001u);
  EXPECT_EQ(f.agents[0].names, std::vector<std::string>{"Ranger Bob"});
  const int16_t expected[5][4] = {
      {10, 10, 0, 10}, {0, 0, 0, 10}, {1200, 0, 900, 900}, {0, 0, 0, 0}, {10, 0, 0, 0}};
  for (int a = 0; a < 5; a++)
    for (int v = 0; v < 4; v++) EXPECT_EQ(f.agents[a].attribute[v], expected[a][v]) << a << " " << v;
  EXPECT_EQ(f.agents[3].profession, 0xFFFF1234u);

  // skills ascending: id 0 (the header events), the preset ids below the
  // table's 30000, and the ids the events name
  std::vector<uint32_t> want = {0, 717, 718, 719, 723, 725, 726, 736, 738, 740, 742, 861, 873, 1187,
                                5100, 5200, 5300, 9162, 10233, 12518, 13061, 14458, 14459, 15788, 15790,
                                19426, 29025, 29466};
  EXPECT_EQ(skill_ids(f), want);
  std::map<uint32_t, std::string> names;
  for (const evtc_read_skill& s : f.skills) names[s.id] = s.name;
  EXPECT_EQ(names[5200], "Might");
  EXPECT_EQ(names[717], "717");                    // no definition: its id
  EXPECT_EQ(names[5300], long_name.substr(0, 62));  // cut on a character

  // the events not held, in order, then the writer's
  std::vector<const evtc_read_event*> events = logged(f);
  EXPECT_EQ(events.size(), before_writer - 1);  // the held one stays out
  for (const evtc_read_event* e : events) EXPECT_NE(e->src(), 9999u);
  EXPECT_EQ(events[8]->skill_id(), 5100u);
  EXPECT_EQ(events[8]->value(), -800);

  // buff information and the formulas that pass the mode test
  auto info = f.with_state(30);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]->skill_id(), 5200u);
  EXPECT_EQ(info[0]->overstack(), 77u);
  EXPECT_EQ(info[0]->at<uint16_t>(44), 25);
  EXPECT_EQ(info[0]->raw[57], 1);
  EXPECT_EQ(info[0]->raw[58], 1);
  EXPECT_EQ(info[0]->raw[59], 3);
  EXPECT_EQ(info[0]->raw[60], 5);
  EXPECT_EQ(info[0]->raw[61], 0);
  auto formulas = f.with_state(31);
  ASSERT_EQ(formulas.size(), 5u);
  struct {
    uint32_t bytes;
    uint8_t kind;
  } condition[5] = {{0x40E00000, 2}, {0x12345678, 1}, {0x41100000, 1}, {0xC0A00000, 1}, {0, 0}};  // 7.0, raw, 9.0, -5.0, none
  for (int i = 0; i < 5; i++) {
    const evtc_read_event* e = formulas[i];
    EXPECT_EQ(e->at<float>(0), (float)(10 + i));
    EXPECT_EQ(e->at<float>(4), 3.0f);
    EXPECT_EQ(e->at<float>(8), 4.0f);
    EXPECT_EQ(e->at<float>(12), 1.5f);
    EXPECT_EQ(e->at<float>(20), 3.5f);
    EXPECT_EQ(e->at<float>(24), 2300.0f);
    EXPECT_EQ(e->at<float>(28), 2301.0f);
    EXPECT_EQ(e->at<uint32_t>(32), condition[i].bytes) << i;
    EXPECT_EQ(e->raw[60], condition[i].kind) << i;
    EXPECT_EQ(e->skill_id(), 5200u);
    EXPECT_EQ(e->at<float>(40), 740.0f);
    EXPECT_EQ(e->at<float>(44), 0.0f);
  }

  // skill information and timing of the other listed ids
  auto skills = f.with_state(32);
  EXPECT_EQ(skills.size(), want.size() - 1);
  const evtc_read_event* strike_info = nullptr;
  for (auto* e : skills)
    if (e->skill_id() == 5100) strike_info = e;
  ASSERT_NE(strike_info, nullptr);
  EXPECT_EQ(strike_info->at<float>(0), 250.0f);
  EXPECT_EQ(strike_info->at<float>(4), 1.25f);
  EXPECT_EQ(strike_info->at<float>(8), 2.75f);
  EXPECT_EQ(strike_info->at<float>(12), 0.75f);
  auto timings = f.with_state(33);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0]->src(), 0u);
  EXPECT_EQ(timings[0]->dst(), 500u);
  EXPECT_EQ(timings[1]->src(), 3u);
  EXPECT_EQ(timings[1]->dst(), 1200u);
  EXPECT_EQ(timings[1]->skill_id(), 5100u);

  // one effect and one marker with records
  auto content = f.with_state(46);
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]->skill_id(), 40001u);
  EXPECT_EQ(content[0]->overstack(), 0u);
  EXPECT_EQ(content[0]->at<uint64_t>(8), 0x1111111111111111u);
  EXPECT_EQ(content[0]->at<uint32_t>(28), 0xABCDu);
  EXPECT_EQ(content[0]->at<uint16_t>(40), 40001);
  EXPECT_EQ(content[1]->skill_id(), 3401u);
  EXPECT_EQ(content[1]->overstack(), 1u);
  EXPECT_EQ(content[1]->at<uint64_t>(16), 0x2222222222222222u);
  EXPECT_EQ(content[1]->at<uint16_t>(40), 7);

  // notes in order, the run-on species cut to 31 characters, then the end
  std::vector<std::string> notes;
  for (auto* e : f.with_state(36)) notes.push_back(e->text());
  EXPECT_EQ(notes, (std::vector<std::string>{"possible run-on species 4294967", "missing nonessential patterns",
                                             "qpc timer not invariant", "timegettime timer not invariant"}));
  const evtc_read_event& end = f.events.back();
  EXPECT_EQ(end.state_change(), 10);
  EXPECT_EQ(end.src(), 0x78726Bu);
  EXPECT_EQ(end.time(), fake_clock::now);
  EXPECT_EQ((uint32_t)end.value(), unix_now());

  // the writer's events follow the log's in the file and in the list
  size_t writer_events = f.events.size() - events.size();
  EXPECT_EQ(writer_events, 1 + 5 + (want.size() - 1) + 2 + 2 + 4 + 1);
  EXPECT_EQ(count_pool_items(request->events), before_writer + writer_events);
  EXPECT_EQ(size, 24 + 96 * 5 + 68 * want.size() + 64 * f.events.size());
}

TEST_F(log_writer, on_a_wvw_map_the_skill_value_comes_from_the_competitive_data) {
  layout_content* record = add_fake_content(63, 5100);
  uint8_t* data = static_cast<uint8_t*>(alloc_fake_object(320));
  record->definition = data;
  uint32_t u144 = 250;
  std::memcpy(data + 144, &u144, 4);
  uint8_t* competitive = static_cast<uint8_t*>(alloc_fake_object(16));
  int32_t value = -900;
  std::memcpy(competitive + 4, &value, 4);
  fixture_skill(5100, "Strike", record);
  add_event(category_direct_hit, 0, 1, 2, 5100);
  for (int with_object : {1, 0}) {
    uint8_t* object = with_object ? competitive : nullptr;
    std::memcpy(data + 288, &object, 8);
    ctx->wvw_map = 1;
    evtc_file f = write();
    float got = 0.0f;
    for (auto* e : f.with_state(32))
      if (e->skill_id() == 5100) got = e->at<float>(0);
    EXPECT_EQ(got, with_object ? -900.0f : 250.0f);
  }
  ctx->wvw_map = 0;
}

TEST_F(log_writer, held_events_go_out_once_an_agent_of_theirs_is_logged) {
  // the value names the row
  struct {
    uint64_t src, dst;
    uint8_t held_a, held_b;
    bool written;
  } table[] = {
      {5001, 0, 0, 1, true},      // its source is logged
      {7777, 5002, 1, 1, true},   // its destination is, and both flags go
      {0, 0, 0, 1, true},         // no agent on either side: any logged agent releases it
      {7777, 8888, 0, 1, false},  // neither side logged
      {5001, 5002, 1, 0, false},  // left out of the encounter log, not waiting for an agent
      {5001, 5002, 0, 0, true},
  };
  add_agent(5001, 1, 1);
  add_agent(5002, 2, 1);
  for (int i = 0; i < 6; i++)
    add_event(category_state_change, 22, table[i].src, table[i].dst, 0, 100 + i, table[i].held_a, table[i].held_b);
  evtc_file f = write();
  std::vector<int32_t> written;
  for (auto* e : logged(f)) written.push_back(e->value());
  std::vector<int32_t> want;
  for (int i = 0; i < 6; i++)
    if (table[i].written) want.push_back(100 + i);
  EXPECT_EQ(written, want);

  // without any agent even the event without sides stays held
  delete_item_pool(request->agents);
  request->agents = new_item_pool(16, sizeof(log_agent));
  clear_pool(request->events);
  add_event(category_state_change, 22, 0, 0, 0, 100, 0, 1);
  f = write();
  EXPECT_TRUE(logged(f).empty());
  EXPECT_TRUE(f.agents.empty());
}

TEST_F(log_writer, a_log_without_effects_or_markers_has_no_content_events_and_a_short_simulation_note) {
  ctx->effect_bound = 40100;
  ctx->per_effect_values = static_cast<uint32_t*>(alloc_bytes(40100 * sizeof(uint32_t)));
  ctx->marker_bound = 3500;
  add_fake_content(180, 40001);
  add_fake_content(289, 3401);
  add_event(category_direct_hit, 0, 1, 2, 40001);  // an effect's id as a skill: no effect
  add_event(category_state_change, 22, 1, 0, 0, 3401);
  g_content_values.elem18_19426 = 0;  // a cached content value missing
  evtc_file f = write();
  EXPECT_TRUE(f.with_state(46).empty());
  std::vector<std::string> notes;
  for (auto* e : f.with_state(36)) notes.push_back(e->text());
  EXPECT_EQ(notes, std::vector<std::string>{"simulation incomplete"});
}

TEST_F(log_writer, a_write_that_fails_returns_0_and_is_on_the_text_log) {
  scratch_folder folder;
  log_file text_log(folder.path.c_str(), L"kestrix.log");
  std::wstring path = folder.file(L"read_only.evtc");
  write_whole_file(path, "x", 1);
  FILE* f = _wfopen(path.c_str(), L"rb");  // open, but not for writing
  ASSERT_NE(f, nullptr);
  add_agent(5001, 1, 1);
  add_event(category_direct_hit, 0, 5001, 0, 5100);
  EXPECT_EQ(write_log_file(f, request), 0u);
  fclose(f);
  EXPECT_NE(text_log.read().find("error: fwrite failed"), std::string::npos);
  DeleteFileW(path.c_str());
}

}  // namespace
