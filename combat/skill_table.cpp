/*
 * Builds the per-id skill table and the game values cached beside it, then completes single
 * entries on demand. The one-time part runs from run_content_setup: id ranges are measured by
 * probing, the table is attached to the context, and special functions, pseudo names and cached
 * classes are written into it. The order inside build_skill_table matters, because entries are
 * found through the context and install_fact_tables depends on layout_known. Later,
 * ensure_skill_entry fills an entry under a claim byte so that one thread does the work, and
 * read_skill_timing adds cast times to the same entry. Game memory is reached through the
 * read_game and copy_guarded helpers, with fallbacks for missing links.
 */
#include "combat/skill_table.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>

#include "combat/combat_context.h"
#include "combat/game_clock.h"
#include "combat/game_data_hooks.h"
#include "combat/game_read.h"
#include "combat/name_tables.h"
#include "combat/skill_facts.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/game_functions.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

content_values g_content_values;

namespace {

constexpr uint32_t content_skill = 63;
constexpr uint32_t content_species = 66;
constexpr uint32_t content_trait = 76;
constexpr uint32_t content_patched = 142;
constexpr uint32_t content_effect = 180;
constexpr uint32_t content_marker = 289;
constexpr uint32_t content_profession = 380;
constexpr uint32_t skill_name_bytes = 128;
constexpr uint32_t name_retry_after_ms = 2000;
constexpr uint8_t name_tries_max = 10;
constexpr int probe_miss_limit = 11;
constexpr int32_t timing_entries_max = 4096;  // a longer list is not a timing list
// Marks a class or category byte that could not be read. Bytes that were read are masked to
// 0..255, so none of them can be mistaken for it.
constexpr uint32_t unread_word = 0xFFFF;

combat_context* ctx() { return &g_combat_context; }

skill_entry* entry_at(combat_context* c, uint32_t id) { return skill_entry_by_id(c, id); }

// the definition data of a skill's content record
void* definition_data(uint32_t skill_id) { return read_game_ptr_96(find_game_content(skill_id, content_skill)); }

// word n of the skill's fact array, or fallback
uint32_t fact_element(uint32_t skill_id, uint32_t n, uint32_t fallback = 0) {
  // n counts 4-byte words, not facts: word 18 lies at byte 72 of the array and word 36 at byte
  // 144.
  void* facts = read_game_ptr_32_16(definition_data(skill_id));
  return read_game_at<uint32_t>(facts, (int64_t)n * 4, fallback);
}

// the low byte of a definition word, or unread_word
uint32_t definition_byte(uint32_t skill_id, int64_t offset) {
  void* data = definition_data(skill_id);
  // The all-ones fallback doubles as the failure mark, so a word that really holds 0xFFFFFFFF is
  // reported as unread too.
  uint32_t v = read_game_at<uint32_t>(data, offset, 0xFFFFFFFFu);
  if (!data || v == 0xFFFFFFFFu) return unread_word;
  return v & 0xFF;
}

void name_entry_text(skill_entry* e, const char* text, uint32_t id) {
  // The buffer is allocated once and published by compare-exchange, so two threads naming the same
  // entry end up with one pointer and the loser frees its own block. Later renames write into that
  // same buffer.
  if (!e->name) {
    char* block = static_cast<char*>(alloc_bytes(skill_name_bytes));
    if (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&e->name), block, nullptr))
      free_bytes(block);  // another thread named it first
  }
  // Null or empty text falls back to the decimal id, so id 23275 without a text is shown as
  // "23275" and the name is not left blank.
  if (text && text[0])
    format_text(e->name, skill_name_bytes, "%s", text);
  else
    format_text(e->name, skill_name_bytes, "%u", id);
}

// One row of the on-hit table: which skill gets shared_skill_value, in which slot, and which two
// facts of triple_skill supply its numbers. A zero in rate_interval or per_target leaves the
// entry's field as it is.
struct special_setting {
  uint32_t id;
  uint32_t triple_skill;   // 0: no triples read
  uint32_t fact_a, fact_b;
  uint32_t rate_interval;
  uint16_t per_target;
  int estimate;            // 1 the damage estimate slot, 0 the on-hit value slot
};

// Each triple is one real float followed by two raw 32-bit words kept in float slots. They move by
// memcpy because an assignment would convert the number and change the bits. The locals start from
// the present contents, so a fact that cannot be read writes back what was there.
void read_triples(skill_entry* e, uint32_t skill, uint32_t fact_a, uint32_t fact_b) {
  uint32_t b, c;
  float a = e->fact_triple_a[0];
  std::memcpy(&b, &e->fact_triple_a[1], 4);
  std::memcpy(&c, &e->fact_triple_a[2], 4);
  read_skill_fact(skill, fact_a, &a, &b, &c);
  e->fact_triple_a[0] = a;
  std::memcpy(&e->fact_triple_a[1], &b, 4);
  std::memcpy(&e->fact_triple_a[2], &c, 4);
  a = e->fact_triple_b[0];
  std::memcpy(&b, &e->fact_triple_b[1], 4);
  std::memcpy(&c, &e->fact_triple_b[2], 4);
  read_skill_fact(skill, fact_b, &a, &b, &c);
  e->fact_triple_b[0] = a;
  std::memcpy(&e->fact_triple_b[1], &b, 4);
  std::memcpy(&e->fact_triple_b[2], &c, 4);
}

// Needs the table attached to the context first, since entry_at looks entries up there.
void install_special_functions(combat_context* c) {
  static const uint32_t veto_ids[] = {13732, 14049, 14257, 26589, 63360, 29502, 42246, 33983, 35002};
  for (uint32_t id : veto_ids) entry_at(c, id)->fact_veto = fact_veto_of(id);

  // For example, the row for 13036 puts the function in on_hit_value, reads facts 0 and 1 of skill
  // 14191 and sets an interval of 40 with the per-target flag. The row for 45026 uses
  // damage_estimate, reads its own fact 0 into both triples and sets an interval of 1000.
  static const special_setting on_hit[] = {
      {26646, 28027, 1, 3, 40, 1, 0},
      {13036, 14191, 0, 1, 40, 1, 0}, {13054, 14191, 0, 1, 40, 1, 0}, {13094, 14191, 0, 1, 40, 1, 0},
      {13095, 14191, 0, 1, 40, 1, 0}, {13133, 14191, 0, 1, 40, 1, 0}, {21780, 14191, 0, 1, 40, 1, 0},
      {72975, 72975, 0, 1, 0, 0, 0},
      {75397, 75397, 0, 2, 0, 0, 0},
      {45026, 45026, 0, 0, 1000, 0, 1},
      {30285, 30566, 4, 4, 500, 0, 1},
      {13814, 13814, 4, 4, 0, 0, 1},
  };
  for (const special_setting& s : on_hit) {
    skill_entry* e = entry_at(c, s.id);
    if (s.estimate)
      e->damage_estimate = shared_skill_value;
    else
      e->on_hit_value = shared_skill_value;
    if (s.rate_interval) e->rate_interval = s.rate_interval;
    if (s.per_target) e->per_target_rate = s.per_target;
    read_triples(e, s.triple_skill, s.fact_a, s.fact_b);
  }
  entry_at(c, 72975)->extra_function = double_below_half_health;

  // Skill 51692 takes constants where the rows above read facts from the game, and both triples
  // receive the same three numbers.
  skill_entry* fixed = entry_at(c, 51692);
  fixed->damage_estimate = shared_skill_value;
  fixed->rate_interval = 500;
  const float triple[3] = {5.0f, 0.0075f, 0.0666f};
  std::memcpy(fixed->fact_triple_a, triple, sizeof(triple));
  std::memcpy(fixed->fact_triple_b, triple, sizeof(triple));

  entry_at(c, 30105)->on_hit_hook = credit_breakbar_hit;
  static const uint32_t proc_ids[] = {30070, 33423, 15090, 53180, 1870, 3138};
  for (uint32_t id : proc_ids) entry_at(c, id)->proc_flag = 1;
}

struct pseudo_name {
  uint32_t id;
  uint32_t text_id;
};
// Several ids may share one text: 23277, 23279 and 23281 all take text 967.
const pseudo_name pseudo_names[] = {
    {23275, 1099}, {23276, 1100}, {23277, 967},  {23279, 967},  {23281, 967},  {23278, 968},
    {23280, 968},  {23282, 968},  {23284, 1102}, {23285, 1101}, {23286, 1103}, {23287, 1104},
    {23288, 1105}, {23289, 1106}, {23290, 1107}, {23291, 1108}, {23292, 1109}, {23293, 1110},
    {23294, 1131}, {23295, 1132}, {23296, 1133}, {23297, 1134}, {23298, 1135}, {23299, 1136},
    {23300, 1154},
};

// Setting initialised here makes ensure_skill_entry skip the definition lookup and fact parsing
// for these ids. With no game_definition stored, no name request follows either, so the interface
// text stays.
void name_pseudo_skills(combat_context* c) {
  for (const pseudo_name& p : pseudo_names) {
    skill_entry* e = entry_at(c, p.id);
    name_entry_text(e, get_ui_text(p.text_id), p.id);
    e->initialised = 1;
  }
}

void cache_content_values(combat_context* c) {
  content_values& v = g_content_values;
  uint32_t* category_targets[] = {&c->category_762,   &c->category_52329, &c->category_27737, &c->category_31413,
                                  &c->category_872,   &c->category_791,   &c->category_27705, &c->category_72113,
                                  &c->category_72110, &c->category_72118};
  // Runs parallel to category_targets: the id at position i fills the field at position i. Both
  // lists must keep the same order and length, and the loop bound of 10 must follow them.
  static const uint32_t category_ids[] = {762, 52329, 27737, 31413, 872, 791, 27705, 72113, 72110, 72118};
  for (int i = 0; i < 10; i++) *category_targets[i] = definition_byte(category_ids[i], 20);

  v.elem0_20612 = fact_element(20612, 0);
  v.elem0_51706 = fact_element(51706, 0);
  v.elem0_45744 = fact_element(45744, 0);
  v.elem0_32134 = fact_element(32134, 0);
  v.elem0_34659 = fact_element(34659, 0);
  v.elem0_16120 = fact_element(16120, 0);
  v.elem0_15773 = fact_element(15773, 0);
  v.elem0_736 = fact_element(736, 0);
  v.elem0_7858 = fact_element(7858, 0);
  v.elem0_786 = fact_element(786, 0);
  v.elem0_26766 = fact_element(26766, 0);
  v.elem18_45744 = fact_element(45744, 18);
  v.elem18_32134 = fact_element(32134, 18);
  v.elem18_34659 = fact_element(34659, 18);
  v.elem18_28450 = fact_element(28450, 18);
  v.elem18_20197 = fact_element(20197, 18);
  v.elem18_19426 = fact_element(19426, 18);
  v.elem36_45744 = fact_element(45744, 36);
  v.elem36_34659 = fact_element(34659, 36);

  // the object behind +168, +8, +8
  void* link = read_game_at<void*>(read_game_ptr_168_8(definition_data(1001)), 8, nullptr);
  v.condition_bound = read_game_at<uint32_t>(link, 400, 0);

  reader_type_cache& types = g_reader_type_cache;
  types.stacking_type_1122 = read_game_at<uint32_t>(definition_data(1122), 12, 0);
  types.stacking_type_725 = read_game_at<uint32_t>(definition_data(725), 12, 0);
  types.stacking_type_718 = read_game_at<uint32_t>(definition_data(718), 12, 0);
  types.stacking_type_740 = read_game_at<uint32_t>(definition_data(740), 12, 0);
  types.stacking_type_38134 = read_game_at<uint32_t>(definition_data(38134), 12, 0);

  // The buff class comes from offset 24 of the definition, while the categories above come from
  // offset 20.
  c->strip_class = definition_byte(740, 24);
  v.class_762 = definition_byte(762, 24);
  c->cleanse_class = definition_byte(736, 24);
  v.class_46587 = definition_byte(46587, 24);
  v.class_46668 = definition_byte(46668, 24);
}

// Zero can be a genuine class or fact type, so those fields start from values that mean "none".
// Running first in build_skill_table, this also covers the paths that end early or skip
// cache_content_values.
void reset_content_values(combat_context* c) {
  std::memset(&g_content_values, 0, sizeof(g_content_values));
  content_values& v = g_content_values;
  v.class_762 = v.class_46587 = v.class_46668 = unread_word;
  v.type_2492 = v.type_723 = v.type_35149_a = v.type_69 = v.type_751 = v.type_9148 = v.type_35149_b = 0xFFFFFFFFu;
  c->strip_class = c->cleanse_class = unread_word;
}

int patch_one(void* record) {
  // A record without the object at +40 is passed over; patch_content_entries ignores the result
  // and goes on to the next id.
  void* object = read_game_at<void*>(record, 40, nullptr);
  return object ? write_game_u16_62(object, 1) : 0;
}

}  // namespace

// With start 68000 and step 100, if the last record found is 70000, the misses run from 70100 to
// 71100 and the result is 71200. If nothing is found at all it is 69100. Ids below start are taken
// for granted, and a gap of up to ten missed probes is bridged.
uint32_t probe_content_range(uint32_t content_type, int alt, uint32_t start, uint32_t step) {
  uint32_t id = start;
  uint32_t last = start;
  int misses = 0;
  while (misses < probe_miss_limit) {
    void* record = alt ? find_game_content_alt(id, content_type) : find_game_content(id, content_type);
    misses = record ? 0 : misses + 1;
    last = id;
    id += step;
  }
  return last + step;
}

uint32_t build_skill_table(combat_context* c) {
  reset_content_values(c);
  uint32_t count = probe_content_range(content_skill, 0, 68000, 100);
  skill_entry* table = static_cast<skill_entry*>(alloc_bytes((uint64_t)count * sizeof(skill_entry)));
  uint32_t* named = static_cast<uint32_t*>(alloc_bytes((uint64_t)count * sizeof(uint32_t)));
  // Both blocks are needed. If either is missing, the one-entry table takes over and the function
  // returns before special functions, names or fact tables are installed.
  if (!table || !named) {
    free_bytes(table);
    free_bytes(named);
    use_empty_skill_table(c);
    return c->skill_count;
  }
  for (uint32_t i = 0; i < count; i++) {
    table[i].id = i;
    table[i].second_id = i;
  }
  // The table is attached before the calls below because each of them reaches its entries through
  // the context.
  c->named_skill_list = named;
  c->skill_table = table;
  c->skill_count = count;

  install_special_functions(c);
  name_pseudo_skills(c);
  // Skill 738 serves as the layout test. If its fact array cannot be reached, the cached values
  // keep their reset state and layout_known stays 0, which also keeps install_fact_tables from
  // filling the fact-type table.
  if (read_game_ptr_32_16(definition_data(738))) {
    g_content_values.layout_known = 1;
    cache_content_values(c);
  }
  install_fact_tables(c);
  static const uint8_t filtered[] = {0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48, 56};
  if (c->state_change_filter)
    for (uint8_t code : filtered) c->state_change_filter[code] = 1;
  return count;
}

// One entry is enough for lookups to have a target, because an id beyond the table resolves to
// entry 0.
void use_empty_skill_table(combat_context* c) {
  c->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry)));
  c->skill_count = 1;
}

void probe_trait_range(combat_context* c) { c->trait_bound = probe_content_range(content_trait, 0, 2250, 100); }

void request_profession_names(combat_context* c) {
  c->profession_bound = probe_content_range(content_profession, 0, 70, 5);
  // The profession bound is already stored at this point, so a context without name buffers loses
  // just the names.
  if (!c->profession_names) return;
  for (uint32_t p = 0; p < 10; p++) {
    // The request carries the destination buffer for profession p and its size, then goes to
    // send_name_request together with the text key. Nothing here waits for the name.
    name_request* r = new_name_request(name_kind_text, c->profession_names[p], p);
    r->size = 128;
    send_name_request(get_profession_text_key(p, nullptr), r);
  }
}

// The bound found here also sizes per_effect_values, one 32-bit word per id, so an index into that
// array must stay below effect_bound.
void probe_effect_range(combat_context* c) {
  c->effect_bound = probe_content_range(content_effect, 1, 39000, 100);
  c->per_effect_values = static_cast<uint32_t*>(alloc_bytes((uint64_t)c->effect_bound * sizeof(uint32_t)));
}

void probe_marker_range(combat_context* c) { c->marker_bound = probe_content_range(content_marker, 1, 3400, 100); }

void mark_encounter_species(combat_context* c) {
  static const uint16_t mode_1[] = {
      15438, 15429, 15375, 16123, 16088, 16115, 16253, 16235, 16247, 16246, 17194, 17172, 17188, 17154, 19767, 19828,
      19691, 19536, 19844, 19450, 21105, 20934, 21964, 22006, 22000, 26725, 26774, 26867, 26712, 21333, 17021, 17028,
      16948, 17632, 17949, 17759, 23254, 25577, 26231, 22154, 22343, 22492, 22521, 22711, 24033, 23957, 24485, 24266,
      25413, 25414, 25705, 25989, 16199, 16177, 16198, 16178, 16202, 16169, 16176, 16174, 19645, 19676};
  static const uint16_t mode_2[] = {
      15434, 15372, 15404, 15430, 16125, 16137, 16286, 17208, 19651, 21089, 26771, 26742, 26862, 22315, 22481,
      22436, 24768, 25247, 23612, 24660, 24261, 23618, 24254, 25259, 25271, 25236, 25242, 25280, 25415, 25419,
      25416, 25423, 17068, 17578, 17929, 17695, 17651, 17599, 17770, 17851, 17673, 17893, 17730, 26270, 26260};
  for (uint16_t id : mode_1) write_game_u16_68(find_game_content(id, content_species), 1);
  for (uint16_t id : mode_2) write_game_u16_68(find_game_content(id, content_species), 2);
  static const uint32_t gadgets[] = {47188, 43974, 43488};
  if (c->encounter_list)
    for (uint32_t id : gadgets) {
      // The entry is assembled as raw bytes: the id in bytes 0 to 3, bytes 4 to 7 zero, then the
      // two flags. The copy takes sizeof(e) bytes from a 12-byte array, so encounter_entry must
      // not grow beyond 12 bytes.
      encounter_entry e;
      std::memset(&e, 0, sizeof(e));
      uint8_t raw[12] = {};
      std::memcpy(raw, &id, 4);
      raw[8] = 1;  // the gadget byte
      raw[9] = 1;  // category 1
      std::memcpy(&e, raw, sizeof(e));
      append_pool_item(c->encounter_list, &e);
    }
  // Called last, once the species modes are written and the gadgets are in the list.
  g_game_data_hooks.apply_encounter_modes();
}

// Walks ids upward from 1 and stops at the first one without a record, so it relies on this
// content type being numbered without gaps.
void patch_content_entries(combat_context*) {
  for (uint32_t id = 1;; id++) {
    void* record = find_game_content_alt(id, content_patched);
    if (!record) break;
    patch_one(record);
  }
}

void run_content_setup(combat_context* c) {
  build_skill_table(c);
  cache_item_types();
  probe_trait_range(c);
  request_profession_names(c);
  probe_effect_range(c);
  probe_marker_range(c);
  mark_encounter_species(c);
  cache_map_types();
  patch_content_entries(c);
}

skill_entry* ensure_skill_entry(uint32_t id, const char* text) {
  combat_context* c = ctx();
  skill_entry* e = skill_entry_by_id(c, id);
  // Once initialised is set the entry is taken as complete, and the text argument of later calls
  // is ignored.
  if (!e->initialised) {
    // one thread completes the entry; a second one waits for it
    volatile char* claim = reinterpret_cast<volatile char*>(&e->reserved[0]);
    // The first reserved byte is the claim. It moves from 0 to 1 once and is not handed back here,
    // so exactly one thread runs the block below.
    if (__sync_val_compare_and_swap(claim, (char)0, (char)1) == 0) {
      e->game_definition = find_game_content(id, content_skill);
      name_entry_text(e, text, id);
      if (!e->facts_parsed) parse_skill_facts(e);
      // The fields must be visible to other threads before initialised is, or a waiting thread
      // could return an entry with a missing name or facts.
      MemoryBarrier();
      e->initialised = 1;
    } else {
      while (!*reinterpret_cast<volatile uint8_t*>(&e->initialised)) Sleep(0);
    }
  }
  // a name request when one is due
  if (e->game_definition && e->name_state == skill_unnamed && e->tries < name_tries_max) {
    uint32_t now = timeGetTime();
    // Zero means no request time is recorded. The unsigned difference survives the wrap of the
    // millisecond clock: last 0xFFFFFF00 and now 0x00000800 give 0x900, or 2304 ms, and a retry is
    // due.
    if (e->last_name_request == 0 || (uint32_t)(now - (uint32_t)e->last_name_request) > name_retry_after_ms) {
      // one request at a time: the state moves from 0 to 1 once
      if (InterlockedCompareExchange16(reinterpret_cast<volatile SHORT*>(&e->name_state), skill_name_requested,
                                       skill_unnamed) == skill_unnamed) {
        // Counted inside the won exchange, so threads arriving together use up one of the ten
        // tries between them.
        e->tries++;
        push_name_request(&g_name_request_queue, id, name_kind_skill, read_game_u32_52(e->game_definition), e);
      }
    }
  }
  return e;
}

// Has the game fill a 72-byte block and picks up the timing record that appears in g_main_state
// during the call. The entry to fill is found by the id stored in the definition itself.
int read_skill_timing(void* definition) {
  typedef uint64_t (*timing_function)(void* block, void** definition, uint32_t pass);
  timing_function fn = reinterpret_cast<timing_function>(game_table_word(gfs_skill_timing));
  if (!definition || !fn) return 0;
  alignas(16) uint8_t block[72];
  // The block starts as zeros except for the floats at +36 and +40, which start at infinity. If
  // the call leaves either untouched, longest_cast becomes infinity.
  std::memset(block, 0, sizeof(block));
  const float infinity = INFINITY;
  std::memcpy(block + 36, &infinity, 4);
  std::memcpy(block + 40, &infinity, 4);
  void* asked = definition;
  // Cleared before the call so that a record left by an earlier skill cannot be taken for this
  // one.
  g_main_state.skill_timing_record = nullptr;
  run_guarded([&] { fn(block, &asked, 0); });
  void* record = g_main_state.skill_timing_record;

  skill_entry* e = skill_entry_by_id(ctx(), read_game_u32_40(definition));
  e->definition_flag = (uint8_t)(read_game_u16_88(definition) & 0xFF);
  e->timing_flags = read_game_u8_114(read_game_ptr_96(definition));
  float first, second, value;
  std::memcpy(&first, block + 36, 4);
  std::memcpy(&second, block + 40, 4);
  std::memcpy(&value, block + 44, 4);
  e->longest_cast = first > second ? first : second;
  e->timing_value = value;
  e->timing_record = record;
  e->timing_read = 1;

  const uint8_t* list = static_cast<const uint8_t*>(read_game_ptr_48(record));
  int32_t count = read_game_i32_44(record);
  // A null list or a count outside 1 to 4096 is skipped, leaving the cast times and threshold as
  // they were.
  if (list && count > 0 && count <= timing_entries_max) {
    for (int32_t i = 0; i < count; i++) {
      // Items are packed 9 bytes apart: a kind byte, then a 16-bit millisecond count that may be
      // unaligned, hence the memcpy. Kind 0 with 750 gives a first_cast_time of 0.75; any other
      // kind goes to second_cast_time.
      uint8_t item[9];
      if (!copy_guarded(list + (int64_t)i * 9, sizeof(item), item)) break;
      uint16_t ms;
      std::memcpy(&ms, item + 1, 2);
      float seconds = (float)ms / 1000.0f;
      if (item[0] == 0)
        e->first_cast_time = seconds;
      else
        e->second_cast_time = seconds;
      // The first non-zero time wins and is then kept, even when the skill is read again. Items of
      // 500 ms and 900 ms leave the threshold at 0.5.
      if (e->threshold == 0.0f) e->threshold = seconds;
    }
  }
  // The second pass comes after the list is read. The global is not cleared in between, so if this
  // call supplies no record, timing_record_after equals timing_record.
  run_guarded([&] { fn(block, &asked, 1); });
  e->timing_record_after = g_main_state.skill_timing_record;
  return 1;
}

void read_skill_fact(uint32_t skill_id, uint32_t fact_index, float* a, uint32_t* b, uint32_t* c) {
  void* list = read_game_ptr_32_8_16(definition_data(skill_id));
  uint64_t stride = game_table_word(gfs_fact_stride);
  if (!list || !stride) return;
  // The fact pointer sits 64 bytes into element fact_index. The element size comes from the game
  // function table because it is known only at run time.
  void* fact = read_game_at<void*>(list, (int64_t)(fact_index * stride + 64), nullptr);
  if (!fact) return;
  int32_t first;
  uint32_t second, third;
  // All three values are fetched before any output is written, so a failed read cannot leave a
  // mixed triple. read_triples depends on this.
  if (!copy_guarded(static_cast<uint8_t*>(fact) + 8, 4, &first) ||
      !copy_guarded(static_cast<uint8_t*>(fact) + 200, 4, &second) ||
      !copy_guarded(static_cast<uint8_t*>(fact) + 104, 4, &third))
    return;
  // The first value is converted from integer to float, so 240 becomes 240.0; the other two are
  // passed on as raw bits.
  if (a) *a = (float)first;
  if (b) *b = second;
  if (c) *c = third;
}
