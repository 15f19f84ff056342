#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "combat/game_clock.h"
#include "foundation/fake_clock.h"
#include "foundation/guard.h"
#include "foundation/guarded_pages.h"
#include "foundation/timing.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

namespace {

// The fake world's records stand for the program's agent_records: a record is
// its fake_agent, live while the game agent is.
void* test_agent_from_game(void* game_agent) {
  // The id picks the slot and the pointer comparison then confirms it, so a game agent whose slot
  // is empty or now belongs to another agent gets no record.
  uint16_t id = read_game_u16_12(game_agent);
  fake_agent* a = g_fake_game.agents[id];
  return a && a->agent == game_agent ? a : nullptr;
}
// Budget of validity checks: each check uses one up, and at 0 further checks report the agent as
// gone. This lets a test end a walk after an exact number of entries.
int valid_checks_left = -1;  // -1: no limit
// An agent counts as live when the pointer at +56 leads back to itself and its flag byte at +72
// has bit 3 set with bits 1 and 2 clear. So 0x08 passes, while 0x0A and 0x0C fail.
int test_is_agent_valid(void* record) {
  if (valid_checks_left == 0) return 0;
  if (valid_checks_left > 0) valid_checks_left--;
  fake_agent* a = (fake_agent*)record;
  // An unreadable flag byte arrives as 0xFF, which has bits 1 and 2 set, so an agent that cannot
  // be read counts as dead without a separate test.
  uint8_t flags = read_game_u8_72_or_ff(a->agent);
  return read_game_ptr_56(a->agent) == a->agent && (flags & 8) && !(flags & 6);
}
void* test_game_character(void* record) { return record ? ((fake_agent*)record)->character : nullptr; }

// Gives each test a fresh fake world, working links and empty caches; tests then break one of
// these on purpose to see the readers fall back.
class game_readers : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_world();
    // The third link, the buff class lookup, stays null here. Tests that search by class set it to
    // test_buff_class themselves.
    g_game_reader_links = {test_agent_from_game, test_is_agent_valid, nullptr, test_game_character};
    // The caches are globals that outlive a test; without clearing them, type numbers planted by
    // one test could match in the next.
    g_reader_type_cache = {};
    g_map_type_cache = {};
    g_main_state.map_id = 0;
    // The walk test that limits the checks leaves this at 0, which would make all records look
    // dead in whichever test runs next.
    valid_checks_left = -1;
  }
  void TearDown() override {
    // The links go before the world does, so nothing can look up an agent through them while the
    // fakes are being removed.
    g_game_reader_links = {};
    remove_fake_world();
  }
  // Supplies the time that read_buff_remaining_ms compares with a buff's start; tests set
  // clock.now before the call.
  fake_clock clock;
};

// One signature for readers of differing return types, so that a single loop can drive them; the
// result is carried in 64 bits.
typedef uint64_t (*reader_call)(const void*);

// One row of the table: where the field lies, how many bytes it takes, and what the reader gives
// when it cannot read it.
struct simple_reader {
  const char* name;
  reader_call read;
  uint32_t offset;
  uint32_t width;
  // The default as a zero-extended bit pattern, to match how the macro widens results: 255 for a
  // byte, 0xFFFF for a 16-bit field, all 64 bits set for the pointer reader that gives -1.
  uint64_t fallback;
};

// Copies the result's bytes into the low end of a zeroed 64-bit value, so pointers, floats and
// signed integers are compared bit for bit, with no sign extension or conversion. The lambda
// captures nothing, which is what lets it convert to a plain function pointer.
#define READER(fn, offset, width, fallback) \
  { #fn, [](const void* o) { uint64_t v = 0; auto r = fn(o); memcpy(&v, &r, sizeof(r)); return v; }, offset, width, fallback }

// Some offsets appear in several rows because readers share a field but differ in width or
// default: +44 is read with defaults 0xFFFF, 0 and 4, and once as 32 bits. The last row,
// read_object_agent, takes its offset from a slot in g_main_state and gives null when that slot is
// 0, so it needs the slots filled before the table is used.
const simple_reader simple_readers[] = {
    READER(read_game_ptr_56, 56, 8, 0),
    READER(read_game_u8_72_or_ff, 72, 1, 255),
    READER(read_game_u16_12, 12, 2, 0),
    READER(read_game_ptr_16, 16, 8, 0),
    READER(read_game_ptr_80_or_neg1, 80, 8, ~0ull),
    READER(read_buff_list_count, 32, 4, 0),
    READER(read_game_ptr_40, 40, 8, 0),
    READER(read_game_u32_8, 8, 4, 0),
    READER(read_game_u32_12, 12, 4, 0),
    READER(read_game_u32_24, 24, 4, 0),
    READER(read_buff_start_time, 68, 4, 0),
    READER(read_buff_active, 76, 2, 0),
    READER(read_game_u32_20, 20, 4, 0),
    READER(read_game_u16_40, 40, 2, 0),
    READER(read_game_u32_40, 40, 4, 0),
    READER(read_game_u32_76, 76, 4, 0),
    READER(read_game_u16_96, 96, 2, 0),
    READER(read_item_def, 64, 8, 0),
    READER(read_game_u16_44_or_ffff, 44, 2, 0xFFFF),
    READER(read_game_u16_44, 44, 2, 0),
    READER(read_game_u16_44_or_4, 44, 2, 4),
    READER(read_game_u32_360, 360, 4, 0),
    READER(read_game_u16_62, 62, 2, 0),
    READER(read_game_u16_68, 68, 2, 0),
    READER(read_game_ptr_72, 72, 8, 0),
    READER(read_game_ptr_80, 80, 8, 0),
    READER(read_game_ptr_96, 96, 8, 0),
    READER(read_game_u16_88, 88, 2, 0),
    READER(read_game_u32_52, 52, 4, 0),
    READER(read_game_ptr_48, 48, 8, 0),
    READER(read_game_i32_44, 44, 4, 0),
    READER(read_game_i32_104, 104, 4, 0),
    READER(read_game_ptr_8, 8, 8, 0),
    READER(read_game_u16_16, 16, 2, 0),
    READER(read_game_u32_24_or_ffff, 24, 4, 0xFFFF),
    READER(read_game_u32_112, 112, 4, 0),
    READER(read_game_u8_114, 114, 1, 0),
    READER(read_game_ptr_112, 112, 8, 0),
    READER(read_game_ptr_160, 160, 8, 0),
    READER(read_game_ptr_168, 168, 8, 0),
    READER(read_game_ptr_176, 176, 8, 0),
    READER(read_game_ptr_184, 184, 8, 0),
    READER(read_game_ptr_192, 192, 8, 0),
    READER(read_game_ptr_200, 200, 8, 0),
    READER(read_game_ptr_208, 208, 8, 0),
    READER(read_game_u16_184, 184, 2, 0),
    READER(read_game_u16_192, 192, 2, 0),
    READER(read_game_u16_56, 56, 2, 0),
    READER(read_game_u16_112, 112, 2, 0),
    READER(read_game_ptr_104, 104, 8, 0),
    READER(read_game_u16_168, 168, 2, 0),
    READER(read_game_ptr_288, 288, 8, 0),
    READER(read_game_i32_144, 144, 4, 0),
    READER(read_game_f32_160, 160, 4, 0),
    READER(read_game_f32_164, 164, 4, 0),
    READER(read_game_u32_404, 404, 4, 0),
    READER(read_game_i32_56, 56, 4, 0),
    READER(read_game_ptr_240, 240, 8, 0),
    READER(read_game_ptr_152, 152, 8, 0),
    READER(read_game_u32_20_unchecked, 20, 4, 0),
    READER(read_content_type, 16, 4, 0),
    READER(read_object_agent, layout_agent_link_offset - 40, 8, 0),
};

}  // namespace

// Every simple reader reads its own field at its width, and gives its default
// for a null object, an unreadable object and a field cut by an unreadable
// page (never a half-read value).
TEST_F(game_readers, simple_readers_read_their_field_or_give_their_default) {
  guarded_pages pages;
  // Must be larger than the furthest field in the table; among the rows with literal offsets that
  // is +404 with 4 bytes, ending at 408.
  static uint8_t object[1024];
  for (const simple_reader& r : simple_readers) {
    SCOPED_TRACE(r.name);
    memset(object, 0, sizeof(object));
    // All eight bytes differ and none is zero, so a misplaced read shows: a 16-bit field should
    // give 0x2211, and a read one byte too late gives 0x0022.
    uint64_t pattern = 0x8877665544332211ull;
    memcpy(object + r.offset, &pattern, r.width);
    uint64_t expected = 0;
    memcpy(&expected, &pattern, r.width);
    EXPECT_EQ(r.read(object), expected);

    EXPECT_EQ(r.read(nullptr), r.fallback);
    // Counted after the null read, so the rise of exactly one belongs to the single read of the
    // unreadable page.
    uint64_t faults = get_guard_fault_count();
    EXPECT_EQ(r.read(pages.noaccess()), r.fallback);
    EXPECT_EQ(get_guard_fault_count(), faults + 1);
    // the field's last byte lies in the unreadable page
    uint8_t* cut = pages.noaccess() - r.offset - r.width + 1;
    // For a 4-byte field at +8, cut is 11 bytes before the bad page, so the field starts 3 bytes
    // before it. Those 3 bytes become 0x5A and the fourth cannot be read; a reader that returned
    // what it had got would show the 0x5A bytes. With width 1 nothing is filled and the whole
    // field is unreadable.
    memset(cut + r.offset, 0x5A, r.width - 1);
    EXPECT_EQ(r.read(cut), r.fallback);
  }

  layout_motion motion = {};
  EXPECT_EQ(test_game_u32_32(&motion), 0);
  // The lowest byte of 0x100 is zero, so a test of that byte alone would miss it; the result must
  // also be 1, not the raw value.
  motion.usable = 0x100;
  EXPECT_EQ(test_game_u32_32(&motion), 1);
  EXPECT_EQ(test_game_u32_32(nullptr), 0);
  EXPECT_EQ(test_game_u32_32(pages.noaccess()), 0);
}

TEST_F(game_readers, buff_duration_is_clamped_to_endless) {
  layout_buff_entry e = {};
  // Pairs of stored duration and expected result around the limit 2147483647, which means endless.
  // One below it passes unchanged, while 2147483648 and 0xFFFFFFFF, negative if taken as signed,
  // come down to the limit.
  const uint32_t cases[][2] = {{0, 0}, {5000, 5000}, {2147483646, 2147483646}, {2147483647, 2147483647},
                               {2147483648u, 2147483647}, {0xFFFFFFFF, 2147483647}};
  for (auto& c : cases) {
    e.duration = c[0];
    EXPECT_EQ(read_buff_duration(&e), c[1]) << c[0];
  }
}

// Offsets found by the scan: a slot left zero gives the default.
TEST_F(game_readers, scanned_offsets_missing_give_the_default) {
  layout_character c = {};
  layout_equipment gear = {};
  // The object points at itself simply to have a known non-null pointer to read back.
  c.game_agent = &c;
  gear.weapon_set = 2;
  EXPECT_EQ(read_object_agent(&c), &c);
  EXPECT_EQ(read_game_u16_dyn(&gear), 2);
  // A zero slot means the offset was not found, not offset 0. The two objects keep their values,
  // so the defaults that follow come from the zeroed slots alone.
  g_main_state.game_functions.slots[gfs_agent_link_offset] = 0;
  g_main_state.game_functions.slots[gfs_weapon_set_offset] = 0;
  EXPECT_EQ(read_object_agent(&c), nullptr);
  EXPECT_EQ(read_game_u16_dyn(&gear), 0);
}

TEST_F(game_readers, chained_readers_follow_each_link_and_stop_at_a_missing_one) {
  guarded_pages pages;
  // o -> +32 a -> +8 b; o -> +168 c; o -> +48 d
  static uint8_t o[256], a[64], b[64], c[64], d[64];
  void* p;
  p = a; memcpy(o + 32, &p, 8);
  p = b; memcpy(a + 8, &p, 8);
  p = c; memcpy(o + 168, &p, 8);
  p = d; memcpy(o + 48, &p, 8);
  // Markers that are compared but never dereferenced. The values at +16 of a and of b differ, so a
  // reader that stops one link early is noticed.
  void* marks[4] = {(void*)0x1111, (void*)0x2222, (void*)0x3333, (void*)0x4444};
  memcpy(a + 16, &marks[0], 8);
  uint16_t u16 = 0xBEEF; memcpy(a + 24, &u16, 2);
  memcpy(a + 32, &marks[1], 8);
  memcpy(b + 16, &marks[2], 8);
  uint32_t u32 = 0xCAFE0001; memcpy(b + 24, &u32, 4);
  memcpy(c + 8, &marks[3], 8);
  memcpy(d + 16, &marks[0], 8);

  EXPECT_EQ(read_game_ptr_32_16(o), marks[0]);
  EXPECT_EQ(read_game_u16_32_24(o), 0xBEEF);
  EXPECT_EQ(read_game_ptr_32_32(o), marks[1]);
  EXPECT_EQ(read_game_ptr_32_8_16(o), marks[2]);
  EXPECT_EQ(read_game_u32_32_8_24(o), 0xCAFE0001u);
  EXPECT_EQ(read_game_ptr_168_8(o), marks[3]);
  EXPECT_EQ(read_game_ptr_48_16(o), marks[0]);

  // the middle link points into an unreadable page
  p = pages.noaccess(); memcpy(a + 8, &p, 8);
  // Block a itself is still readable; it is the step through its +8 pointer that fails, and both
  // readers that pass through b must give their default.
  EXPECT_EQ(read_game_ptr_32_8_16(o), nullptr);
  EXPECT_EQ(read_game_u32_32_8_24(o), 0u);
  // With the first link null, a reader that went on regardless would touch address 16, 24 or 32.
  p = nullptr; memcpy(o + 32, &p, 8);
  EXPECT_EQ(read_game_ptr_32_16(o), nullptr);
  EXPECT_EQ(read_game_u16_32_24(o), 0);
  EXPECT_EQ(read_game_ptr_32_32(o), nullptr);
}

// The buff entry's tracking word and the marker and species words are written
// through a guarded write: a stale or read-only game object gives 0, no crash.
TEST_F(game_readers, writers_report_success_and_survive_bad_objects) {
  guarded_pages pages;
  layout_buff_entry entry = {};
  layout_content record = {};
  EXPECT_EQ(write_game_u32_12(&entry, 4321), 1);
  EXPECT_EQ(entry.value, 4321u);
  EXPECT_EQ(write_game_u16_62(&record, 7), 1);
  EXPECT_EQ(record.marker_flag, 7);
  EXPECT_EQ(write_game_u16_68(&record, 2), 1);
  EXPECT_EQ(record.encounter_mode, 2);

  // Five failing writes follow but four faults are expected: the null object is turned down
  // without a fault, while the unreadable and read-only pages each cost one per write.
  uint64_t faults = get_guard_fault_count();
  EXPECT_EQ(write_game_u32_12(nullptr, 1), 0);
  EXPECT_EQ(write_game_u32_12(pages.noaccess(), 1), 0);
  EXPECT_EQ(write_game_u32_12(pages.readonly(), 1), 0);
  EXPECT_EQ(write_game_u16_62(pages.readonly(), 1), 0);
  EXPECT_EQ(write_game_u16_68(pages.noaccess(), 1), 0);
  EXPECT_EQ(get_guard_fault_count(), faults + 4);
  // This page can still be read, so a 1 here would mean that the refused write had landed.
  EXPECT_EQ(read_game_u32_12(pages.readonly()), 0u);
}

TEST_F(game_readers, agent_record_back_link_round_trips_and_is_never_half_built) {
  guarded_pages pages;
  // The record pointer is kept in the game agent as two separate 32-bit halves, the high one at
  // +52 and the low one at +76. 0x00007FF612345678 is therefore stored as 0x00007FF6 and
  // 0x12345678.
  layout_game_agent agent = {};
  void* record = (void*)0x00007FF612345678ull;
  EXPECT_EQ(set_agent_record_of(&agent, record), record);
  EXPECT_EQ(agent.record_low, 0x12345678u);
  EXPECT_EQ(agent.record_high, 0x00007FF6u);
  EXPECT_EQ(get_agent_record_of(&agent), record);
  EXPECT_EQ(get_agent_record_of(nullptr), nullptr);

  // low half unreadable, high half readable
  uint8_t* low_cut = pages.noaccess() - 76;
  // The object is placed so that +76 is the first unreadable byte while +52 can be read. Filling
  // the readable half with 0x11 means that a pointer built from one half would not be null and
  // would fail the check.
  memset(low_cut + 52, 0x11, 4);
  EXPECT_EQ(get_agent_record_of(low_cut), nullptr);
  // high half unreadable, low half readable
  uint8_t* high_cut = pages.after_noaccess() - 56;
  // The mirrored case: +52 to +55 are the last four bytes of the unreadable page and +76 lies 20
  // bytes beyond it.
  memset(high_cut + 76, 0x22, 4);
  EXPECT_EQ(get_agent_record_of(high_cut), nullptr);

  // The setter gives back the record on success and null when the write fails, so callers can tell
  // whether the link was stored.
  EXPECT_EQ(set_agent_record_of(pages.readonly(), record), nullptr);
  EXPECT_EQ(set_agent_record_of(nullptr, record), nullptr);
}

TEST_F(game_readers, remaining_buff_time) {
  // Time left is start plus duration minus now, taken when the buff is active or count_down is
  // set: 1000 + 8000 - 5000 = 4000. At now 12000 the sum would be -3000, which has to become 0 and
  // not wrap to a huge unsigned number. Endless buffs skip the sum altogether.
  struct remaining_case {
    uint32_t duration, start, now;
    uint16_t active;
    int count_down;
    uint32_t expected;
  } cases[] = {
      {2147483647, 1000, 5000, 1, 1, 2147483647},   // endless, active
      {2147483647, 1000, 5000, 0, 0, 2147483647},   // endless, inactive
      {0xFFFFFFFF, 1000, 5000, 1, 0, 2147483647},   // above endless
      {8000, 1000, 5000, 0, 0, 8000},               // inactive keeps its full duration
      {8000, 1000, 5000, 1, 0, 4000},               // active counts down
      {8000, 1000, 5000, 0, 1, 4000},               // asked to count down anyway
      {8000, 1000, 9000, 1, 1, 0},                  // at the end
      {8000, 1000, 12000, 1, 1, 0},                 // past the end
      {8000, 1000, 1000, 1, 1, 8000},               // just started
  };
  for (const remaining_case& c : cases) {
    layout_buff_entry e = {};
    e.duration = c.duration;
    e.start_time = c.start;
    e.active = c.active;
    clock.now = c.now;
    EXPECT_EQ(read_buff_remaining_ms(&e, c.count_down), c.expected)
        << c.duration << " " << c.start << " " << c.now << " " << c.active << " " << c.count_down;
  }
  clock.now = 100;
  EXPECT_EQ(read_buff_remaining_ms(nullptr, 0), 0u);
  EXPECT_EQ(read_buff_remaining_ms(nullptr, 1), 0u);
}

TEST_F(game_readers, buff_max_stacks) {
  guarded_pages pages;
  // Arbitrary distinct numbers for the cached stacking types; the reader compares a definition's
  // type with these, so the rows below can use 11 to 15 directly.
  g_reader_type_cache.stacking_type_38134 = 11;
  g_reader_type_cache.stacking_type_740 = 12;
  g_reader_type_cache.stacking_type_1122 = 13;
  g_reader_type_cache.stacking_type_725 = 14;
  g_reader_type_cache.stacking_type_718 = 15;
  struct stack_case {
    uint32_t stacks, type;
    int use_type;
    uint32_t expected;
  } cases[] = {
      {5, 12, 1, 5},  {5, 0, 0, 5},   {0, 12, 0, 0}, {0, 11, 1, 1},  {0, 12, 1, 25},
      {0, 13, 1, 25}, {0, 14, 1, 9},  {0, 15, 1, 9}, {0, 99, 1, 999},
  };
  // A stack count in the definition wins over its type, so 5 stays 5. With a count of 0 and
  // use_type off the result is 0; with it on the type decides: 11 gives 1, 12 and 13 give 25, 14
  // and 15 give 9, and an unmatched type such as 99 gives 999.
  for (const stack_case& c : cases) {
    layout_skill_definition d = {};
    d.stack_count = c.stacks;
    d.stacking_type = c.type;
    EXPECT_EQ(read_buff_max_stacks(&d, c.use_type), c.expected) << c.stacks << " " << c.type << " " << c.use_type;
  }
  // A definition that cannot be read at all counts as one stack, not as the 999 of an unmatched
  // type.
  EXPECT_EQ(read_buff_max_stacks(nullptr, 1), 1u);
  EXPECT_EQ(read_buff_max_stacks(pages.noaccess(), 1), 1u);
  // stack word readable, stacking type not: the type counts as 0
  uint8_t* cut = pages.noaccess() - 12;
  memset(cut + 8, 0, 4);
  // Makes the cached type equal to the 0 that an unreadable type falls back to, so the answer 9
  // shows that the 0 really was looked up.
  g_reader_type_cache.stacking_type_725 = 0;
  EXPECT_EQ(read_buff_max_stacks(cut, 1), 9u);
}

// ---- buff-list walks ----

uint32_t classes_seen = 0;
// When set, this agent is removed from the fake world in the middle of a walk, at the second class
// lookup.
fake_agent* remove_during_walk = nullptr;
// Derives a class from the id by integer division, so 717 is class 7 and 1187 is class 11. It runs
// once per entry the class walk looks at, which makes it the place to count entries and to remove
// the owner.
uint32_t test_buff_class(uint32_t skill_id) {
  classes_seen++;
  if (remove_during_walk && classes_seen == 2) remove_fake_agent(remove_during_walk->agent->instance_id);
  return skill_id / 100;
}

TEST_F(game_readers, buff_list_walks_find_by_id_key_class_and_count) {
  fake_agent* a = add_fake_agent(40, layout_kind_player);
  layout_buff_entry* e1 = add_fake_buff(a, 717, 1000, 0, 0, 0x1001);
  layout_buff_entry* e2 = add_fake_buff(a, 717, 1000, 0, 1, 0x1002);
  layout_buff_entry* e3 = add_fake_buff(a, 1187, 1000, 0, 1, 0x1003);
  add_fake_buff(a, 717, 1000, 0, 1, 0x1004);
  g_game_reader_links.get_skill_buff_class = test_buff_class;
  classes_seen = 0;
  remove_during_walk = nullptr;
  void* list = a->buffs;

  // A last argument of 0 accepts the first entry with the id, here the inactive e1; 1 asks for an
  // active one and so passes over e1 to e2.
  EXPECT_EQ(find_buff_by_id(list, 717, 0), e1);
  EXPECT_EQ(find_buff_by_id(list, 717, 1), e2);
  EXPECT_EQ(find_buff_by_id(list, 1187, 1), e3);
  EXPECT_EQ(find_buff_by_id(list, 999, 0), nullptr);
  EXPECT_EQ(find_buff_by_key(list, 0x1003), e3);
  EXPECT_EQ(find_buff_by_key(list, 0x9999), nullptr);
  EXPECT_EQ(find_buff_by_class(list, 11), e3);
  // Counting ignores the active state: e1, e2 and the fourth entry all count.
  EXPECT_EQ(count_buffs_with_id(list, 717), 3u);
  EXPECT_EQ(count_buffs_with_id(list, 1187), 1u);
  EXPECT_EQ(count_buffs_with_id(nullptr, 717), 0u);

  // without the skill table's buff classes the class walk finds nothing
  g_game_reader_links.get_skill_buff_class = nullptr;
  EXPECT_EQ(find_buff_by_class(list, 11), nullptr);
  // the owner's record unknown: no walk at all
  g_game_reader_links.agent_from_game = nullptr;
  // A walk must first turn the list's owner into a record to check that it is alive; with no way
  // to do so it does not start, even though the list itself is intact.
  EXPECT_EQ(count_buffs_with_id(list, 717), 0u);
  EXPECT_EQ(find_buff_by_id(list, 717, 0), nullptr);
}

TEST_F(game_readers, buff_list_walk_stops_when_the_owner_dies_mid_list) {
  fake_agent* a = add_fake_agent(41, layout_kind_npc);
  const uint32_t skills[5] = {600, 610, 700, 710, 720};
  for (int i = 0; i < 5; i++) add_fake_buff(a, skills[i], 1000, 0, 1, i);
  // the owner is removed while its second entry is looked at: the third,
  // which would match, is never reached
  g_game_reader_links.get_skill_buff_class = test_buff_class;
  classes_seen = 0;
  remove_during_walk = a;
  // Entries 600 and 610 are class 6; the owner goes during the second lookup, so 700, the first of
  // class 7, is not reached.
  EXPECT_EQ(find_buff_by_class(a->buffs, 7), nullptr);
  EXPECT_EQ(classes_seen, 2u);
  classes_seen = 0;
  // The very first entry is class 6 and would match, so a null result with no lookups shows that
  // the owner is checked before any entry is read.
  EXPECT_EQ(find_buff_by_class(a->buffs, 6), nullptr);
  EXPECT_EQ(classes_seen, 0u);  // a dead owner's list is not walked
  remove_during_walk = nullptr;

  fake_agent* b = add_fake_agent(42, layout_kind_npc);
  for (int i = 0; i < 5; i++) add_fake_buff(b, 800, 1000, 0, 1, i);
  // All five entries match, so a count of 3 shows one check per entry and that the entries counted
  // before the owner vanished are kept.
  valid_checks_left = 3;  // live for three entries only
  EXPECT_EQ(count_buffs_with_id(b->buffs, 800), 3u);
}

TEST_F(game_readers, buff_list_walk_rereads_the_list_each_step) {
  guarded_pages pages;
  fake_agent* a = add_fake_agent(43, layout_kind_player);
  for (int i = 0; i < 3; i++) add_fake_buff(a, 900, 1000, 0, 1, i);
  // the game shrinks the list: the walk sees the new count
  a->buffs->count = 2;
  // Three entries were added and all are still in the array, so a result of 2 means the walk goes
  // by the list's current count.
  EXPECT_EQ(count_buffs_with_id(a->buffs, 900), 2u);
  // the game's array went away: the walk ends without a fault escaping
  a->buffs->count = 3;
  // Moves the array to 24 bytes before the unreadable page while the count still says 3. The
  // zeroed bytes there name no buff 900, so the result must be 0.
  a->buffs->entries = (layout_buff_slot*)(pages.noaccess() - 24);
  memset(pages.noaccess() - 24, 0, 24);
  EXPECT_EQ(count_buffs_with_id(a->buffs, 900), 0u);
  a->buffs->entries = nullptr;
  EXPECT_EQ(find_buff_by_id(a->buffs, 900, 0), nullptr);
}

// ---- compound readers ----

TEST_F(game_readers, first_pointer_of_the_array_at_64) {
  static void* array[2] = {(void*)0x7777, (void*)0x8888};
  layout_content r = {};
  EXPECT_EQ(read_game_ptr_64_0(&r), nullptr);
  r.list64 = array;
  EXPECT_EQ(read_game_ptr_64_0(&r), (void*)0x7777);
  // A nonzero value56 makes the reader give null although list64 still points to a filled array.
  r.value56 = 1;
  EXPECT_EQ(read_game_ptr_64_0(&r), nullptr);
}

TEST_F(game_readers, player_character_matches_only_the_agents_own) {
  fake_agent* a = add_fake_agent(50, layout_kind_player);
  fake_agent* b = add_fake_agent(51, layout_kind_player);
  // A player object yields its character only for the record that owns the same character; paired
  // with another agent's record it gives null, as it does below when the link that fetches the
  // record's character is absent.
  EXPECT_EQ(match_player_character(a->player, a), a->character);
  EXPECT_EQ(match_player_character(a->player, b), nullptr);
  EXPECT_EQ(match_player_character(nullptr, a), nullptr);
  g_game_reader_links.get_game_character = nullptr;
  EXPECT_EQ(match_player_character(a->player, a), nullptr);
}

TEST_F(game_readers, stat_list_follows_the_map_kind) {
  static int stats_pve[4], stats_wvw[4];
  layout_content item = {};
  item.list = stats_pve;
  item.value56 = 4;
  item.list64 = stats_wvw;
  item.count72 = 2;
  add_fake_content(44, 38)->type44 = 9;  // a competitive map
  add_fake_content(44, 15)->type44 = 5;  // another map
  // Has to run after both maps are in the fake content and before the reads below, because SetUp
  // left the map type cache empty.
  cache_map_types();

  g_main_state.map_id = 15;
  EXPECT_EQ(read_stat_list(&item), stats_pve);
  EXPECT_EQ(read_stat_list_count(&item), 4);
  g_main_state.map_id = 38;
  EXPECT_EQ(read_stat_list(&item), stats_wvw);
  EXPECT_EQ(read_stat_list_count(&item), 2);
  // List and count must switch back together: the common list with the competitive count, or the
  // reverse, would let a caller read the wrong number of stats.
  item.count72 = 0;  // no competitive list: the common one
  EXPECT_EQ(read_stat_list(&item), stats_pve);
  EXPECT_EQ(read_stat_list_count(&item), 4);
}

TEST_F(game_readers, team_list_byte) {
  static layout_content keyed[3];
  static layout_team_entry entries[3];
  layout_team_list list = {};
  layout_content team = {};
  for (int i = 0; i < 3; i++) {
    keyed[i].value20 = 100 + i;
    entries[i].value = (uint8_t)(7 + i);
    entries[i].object = &keyed[i];
  }
  // Its key now reads as 0 instead of 101, so a search for 0 finds this entry and its byte 8.
  entries[1].object = nullptr;  // counts as key 0
  list.entries = entries;
  list.count = 3;
  list.default_byte = 3;
  team.list = &list;
  EXPECT_EQ(find_list_byte(&team, 102), 9);
  EXPECT_EQ(find_list_byte(&team, 0), 8);
  // An unknown key gives the list's own default, 3; a missing team gives a fixed 4, so the two
  // failures can be told apart.
  EXPECT_EQ(find_list_byte(&team, 555), 3);
  EXPECT_EQ(find_list_byte(nullptr, 102), 4);
}

TEST_F(game_readers, weapon_type_by_cached_item_type) {
  g_reader_type_cache.item_type_46762 = 21;
  g_reader_type_cache.item_type_48075 = 22;
  g_reader_type_cache.item_type_39233 = 23;
  g_reader_type_cache.item_type_37039 = 24;
  static uint16_t details[20];
  details[6] = 301;   // +12
  details[4] = 302;   // +8
  details[16] = 303;  // +32
  layout_content item = {};
  item.list = details;
  const uint16_t cases[][2] = {{21, 301}, {22, 302}, {23, 303}, {24, 160}, {25, 24}};
  // The item's type decides where its weapon type comes from: 21, 22 and 23 read the details at
  // +12, +8 and +32, 24 gives a fixed 160, and a type that is not cached, such as 25, gives 24.
  for (auto& c : cases) {
    item.type44 = c[0];
    EXPECT_EQ(read_weapon_type(&item), c[1]) << c[0];
  }
  // Without a details block even the type with the fixed answer gives the default, so 24 here is
  // the fallback and not an echo of type44.
  item.list = nullptr;
  item.type44 = 24;
  EXPECT_EQ(read_weapon_type(&item), 24);
  EXPECT_EQ(read_weapon_type(nullptr), 24);
}

TEST_F(game_readers, cached_item_types_come_from_the_item_content) {
  add_fake_content(34, 46762)->type44 = 5;
  add_fake_content(34, 39233)->type44 = 7;
  cache_item_types();
  EXPECT_EQ(g_reader_type_cache.item_type_46762, 5u);
  // An item absent from the content is cached as 0xFFFF. SetUp had zeroed the cache, so this value
  // was written by cache_item_types.
  EXPECT_EQ(g_reader_type_cache.item_type_48075, 0xFFFFu);
  EXPECT_EQ(g_reader_type_cache.item_type_39233, 7u);
  EXPECT_EQ(g_reader_type_cache.item_type_37039, 0xFFFFu);
}

TEST_F(game_readers, squad_member_and_subgroup) {
  guarded_pages pages;
  uint8_t alice[16], bob[16], carol[16];
  memset(alice, 1, 16);
  memset(bob, 2, 16);
  memset(carol, 3, 16);
  EXPECT_EQ(find_squad_subgroup(alice), 0u);  // no squad
  add_fake_squad_member(alice, 0);
  // Subgroups are stored from 0 but reported from 1, so bob's 4 comes back as 5 and alice's 0 as
  // 1. That leaves 0 free to mean not found, no squad or unreadable.
  layout_squad_member* b = add_fake_squad_member(bob, 4);
  EXPECT_EQ(find_squad_member(g_fake_game.squad, bob), b);
  EXPECT_EQ(find_squad_subgroup(alice), 1u);
  EXPECT_EQ(find_squad_subgroup(bob), 5u);
  EXPECT_EQ(find_squad_subgroup(carol), 0u);
  EXPECT_EQ(find_squad_subgroup(pages.noaccess()), 0u);
  // The squad is still there but its member array cannot be read, so alice, found a moment ago,
  // must now give 0.
  g_fake_game.squad->members = (layout_squad_member*)pages.noaccess();
  EXPECT_EQ(find_squad_subgroup(alice), 0u);
}

TEST_F(game_readers, probes_give_the_field_address_when_readable) {
  guarded_pages pages;
  layout_player player = {};
  layout_guild guild = {};
  layout_squad squad = {};
  layout_member member = {};
  // A probe returns the address of the field, not its contents, once it has found the memory
  // readable.
  EXPECT_EQ(probe_player_identity(&player), (void*)player.identity);
  EXPECT_EQ(probe_guild_id(&guild), (void*)guild.guild_id);
  EXPECT_EQ(probe_squad_block(&squad), (void*)squad.block);
  EXPECT_EQ(probe_account_name(&member), (void*)member.account_name);
  EXPECT_EQ(probe_player_identity(nullptr), nullptr);
  // 8 bytes are probed: a field whose eighth byte is unreadable fails
  EXPECT_EQ(probe_player_identity(pages.noaccess() - 127), nullptr);
  // The identity lies at +120, so an object 128 bytes before the bad page has its 8 probed bytes
  // end exactly at the boundary; at 127 bytes the last of them falls on the page.
  EXPECT_EQ(probe_player_identity(pages.noaccess() - 128), (void*)(pages.noaccess() - 8));
  EXPECT_EQ(probe_guild_id(pages.noaccess()), nullptr);
  EXPECT_EQ(probe_squad_block(pages.noaccess()), nullptr);
  EXPECT_EQ(probe_account_name(pages.noaccess()), nullptr);
}
