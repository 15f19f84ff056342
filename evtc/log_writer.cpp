// The EVTC writer: the header events a log opens with, and the file a log's
// lists become when it ends.
#include "evtc/log_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/condition_tests.h"
#include "combat/game_clock.h"
#include "combat/game_read.h"
#include "combat/later_hooks.h"
#include "combat/name_tables.h"
#include "combat/skill_fact.h"
#include "combat/skill_table.h"
#include "evtc/log_agent.h"
#include "evtc/log_records.h"
#include "evtc/log_save_request.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

namespace {

constexpr uint32_t content_skill = 63;
constexpr uint32_t content_effect = 180;
constexpr uint32_t content_marker = 289;
constexpr int32_t timing_entries_max = 4096;  // a longer list is not a timing list
// Also the largest piece put_bytes can take in one call, since a piece is copied whole into the
// buffer.
constexpr uint32_t sink_bytes = 256 * 1024;

// Skills every log lists, whether or not its events name them.
constexpr uint32_t preset_skill_ids[] = {717,   718,   719,   723,   725,   726,   736,   738,   740,   742,
                                         861,   873,   1187,  9162,  10233, 12518, 13061, 14458, 14459, 15788,
                                         15790, 19426, 29025, 29466, 30328, 42883, 43499, 44871, 51683};

// ---- events the writer makes ----

// A writer event as raw bytes: every field it does not name is 0.
struct raw_event {
  uint8_t bytes[evtc_event_bytes];
  raw_event() { std::memset(bytes, 0, sizeof(bytes)); }
  template <class T>
  void put(uint32_t offset, T value) {
    // Copied byte by byte, so an offset need not be aligned for T. The caller keeps offset plus
    // sizeof(T) within evtc_event_bytes.
    std::memcpy(bytes + offset, &value, sizeof(T));
  }
};

// Takes a plain pointer so that both evtc_event and raw_event bytes fit; the source must hold
// sizeof(evtc_event) bytes. With both held flags 0, the event passes the filter of the final walk
// in write_log_file.
void append_event(item_pool* events, const void* ev) {
  log_event item;
  std::memset(&item, 0, sizeof(item));  // category 0, not held
  std::memcpy(&item.ev, ev, sizeof(evtc_event));
  append_pool_item(events, &item);
}

void append_state(item_pool* events, uint64_t time, uint8_t state, uint64_t src) {
  evtc_event e;
  std::memset(&e, 0, sizeof(e));
  e.time = time;
  e.state_change = state;
  e.src = src;
  append_event(events, &e);
}

// ---- batched writes at computed offsets ----

// Consecutive writes are gathered and go out in one write; a write that does
// not follow the last one seeks first.
struct file_sink {
  FILE* file;
  uint8_t* buffer;
  uint64_t start;  // file offset of buffer[0]
  uint32_t used;
  // Stays set after the first error: later puts and flushes then return 0 at once, so nothing is
  // written behind a gap.
  int failed;
};

// Writes the gathered bytes at their file offset. An empty buffer counts as success and does not
// touch the file.
int flush_sink(file_sink* s) {
  if (s->failed) return 0;
  if (!s->used) return 1;
  if (_fseeki64(s->file, (int64_t)s->start, SEEK_SET) != 0) {
    int error = errno;
    log_printf("error: fseek failed, error %d (%s)", error, strerror(error));
    s->failed = 1;
    return 0;
  }
  if (write_file_checked(s->buffer, 1, s->used, s->file) != s->used) {
    s->failed = 1;
    return 0;
  }
  // Moving start by what was written keeps start + used the same, so the next consecutive piece
  // still counts as following on.
  s->start += s->used;
  s->used = 0;
  return 1;
}

// Flushes first when the piece leaves a gap or would overfill the buffer. With 262,100 bytes
// gathered, a 96-byte agent record would reach 262,196, over the 262,144 limit, so the buffer goes
// out and the record opens the next one. A return of 1 means only that the piece is gathered; a
// write error can surface in a later call.
int put_bytes(file_sink* s, uint64_t offset, const void* data, uint32_t size) {
  if (s->failed) return 0;
  if (offset != s->start + s->used || s->used + size > sink_bytes) {
    if (!flush_sink(s)) return 0;
    // After a flush for lack of room this is already the value; after a jump it moves the sink to
    // the new place.
    s->start = offset;
  }
  std::memcpy(s->buffer + s->used, data, size);
  s->used += size;
  return 1;
}

// ---- the agent table ----

// Attribute values of agents that are not NPCs, gadgets or attack targets
// become 0 or 10: 10 when the value is within 1.5 of the log's largest.
struct attribute_maxima {
  // The starting values act as floors. Without them a log whose agents all have 0 would give 0 /
  // 1, which is not above 1.5, and so mark every one of them 10. With the floor of 9, a value of 5
  // gives 1.8 and becomes 0, while 6 gives exactly 1.5 and becomes 10.
  int16_t max[4] = {9, 71, 71, 71};
};

// The pointers lead into the agent itself, so writing through them changes it. Their order must
// match that of attribute_maxima::max.
int16_t* attribute_slots(log_agent* a, int16_t* out[4]) {
  out[0] = &a->attribute_1;
  out[1] = &a->attribute_2;
  out[2] = &a->attribute_3;
  out[3] = &a->attribute_4;
  return out[0];
}

// Overwrites the raw values, so the maxima must be complete before the first call.
void normalise_attributes(log_agent* a, const attribute_maxima& m) {
  int16_t* v[4];
  attribute_slots(a, v);
  for (int i = 0; i < 4; i++) {
    float value = (float)*v[i];
    // A divisor of at least 1 keeps zero and negative values from dividing by zero or turning the
    // ratio negative.
    float divisor = value > 1.0f ? value : 1.0f;
    *v[i] = (float)m.max[i] / divisor > 1.5f ? 0 : 10;
  }
}

// An event held until its agent is logged goes out once an agent of the
// list is its source or destination (or with no agent on either side, once
// the list has any agent). The ids are sorted, so each event costs a search
// instead of a pass over the agents.
void release_held_event(log_event* e, const uint64_t* ids, uint32_t id_count) {
  // An empty agent list releases nothing, not even events without agents.
  if (!id_count || !e->held_b) return;
  uint64_t src = e->ev.src, dst = e->ev.dst;
  if ((src == 0 && dst == 0) || std::binary_search(ids, ids + id_count, src) ||
      std::binary_search(ids, ids + id_count, dst)) {
    // Both flags must go, because the final walk leaves out an event with either one set.
    e->held_a = 0;
    e->held_b = 0;
  }
}

// ---- meta events of the skill table ----

// The condition of a buff formula: the value at bytes 32-35 and its kind at
// byte 60.
void put_condition(raw_event* e, const skill_fact& f) {
  // Apart from 63, the condition codes are counted from a base read at run time. A code that
  // matches no branch leaves the value and the kind at 0.
  uint32_t c = f.condition_type, v = f.condition_value, base = g_content_values.condition_bound;
  if (c == 63) {
    e->put<float>(32, (float)v);
    e->bytes[60] = 2;
  } else if (c == base + 6 || c == base + 9) {
    // Stored as an integer, while the next branch stores a float under the same kind 1: the kind
    // alone does not tell how to read bytes 32-35.
    e->put<uint32_t>(32, v);
    e->bytes[60] = 1;
  } else if (c == base + 3 || c == base + 4) {
    e->put<float>(32, (float)v);
    e->bytes[60] = 1;
  } else if (c == base + 13) {
    // Goes through a signed type so that negative values survive: 0xFFFFFFFF becomes -1, not about
    // 4.29 billion.
    e->put<float>(32, (float)(int32_t)v);
    e->bytes[60] = 1;
  }
}

// Adds one info event, then one formula event for each fact that passes the mode filter. All of
// them carry the skill id at byte 36, which ties them together.
void append_buff_meta(combat_context* ctx, item_pool* events, uint32_t id, skill_entry* entry) {
  void* data = read_game_ptr_96(entry->game_definition);
  raw_event info;
  info.put<uint32_t>(32, entry->definition_value);
  info.put<uint32_t>(36, id);
  info.put<uint16_t>(44, (uint16_t)read_buff_max_stacks(data, 1));
  info.bytes[56] = state_buff_info;
  info.bytes[57] = entry->marked;
  info.bytes[58] = (uint32_t)entry->category == ctx->category_27737 ? 1 : 0;
  info.bytes[59] = entry->buff_class;
  info.bytes[60] = (uint8_t)entry->stacking_type;
  info.bytes[61] = (uint32_t)entry->category == ctx->category_31413 ? 1 : 0;
  append_event(events, info.bytes);

  uint32_t count = entry->fact_count;
  const skill_fact* facts = entry->facts;
  for (uint32_t i = 0; facts && i < count; i++) {
    const skill_fact& f = facts[i];
    // Facts of other modes are dropped, so there can be fewer formula events than fact_count.
    if (!passes_mode_filter(ctx, f.mode, nullptr)) continue;
    raw_event formula;
    // The first 32 bytes are eight floats, whole-number fields included, so a reader must not take
    // any of them as integers.
    formula.put<float>(0, (float)f.kind);
    formula.put<float>(4, (float)f.target);
    formula.put<float>(8, (float)f.second);
    formula.put<float>(12, f.value_1);
    formula.put<float>(16, f.value_2);
    formula.put<float>(20, f.value_3);
    formula.put<float>(24, (float)f.source_build_id);
    formula.put<float>(28, (float)f.target_build_id);
    put_condition(&formula, f);
    formula.put<uint32_t>(36, id);
    formula.put<float>(40, (float)f.source_buff_id);
    formula.put<float>(44, (float)f.target_buff_id);
    formula.bytes[56] = state_buff_formula;
    append_event(events, formula.bytes);
  }
}

void append_skill_meta(combat_context* ctx, item_pool* events, uint32_t id, skill_entry* entry) {
  void* data = read_game_ptr_96(entry->game_definition);
  float value;
  // The competitive record is used only on a WvW map and only if the skill has one; otherwise the
  // value comes from the ordinary data.
  void* competitive = ctx->wvw_map ? read_game_ptr_288(data) : nullptr;
  if (competitive)
    value = (float)read_game_at<int32_t>(competitive, 4, 0);
  else
    value = (float)(uint32_t)read_game_i32_144(data);
  raw_event info;
  info.put<float>(0, value);
  info.put<float>(4, read_game_f32_160(data));
  info.put<float>(8, read_game_f32_164(data));
  info.put<float>(12, entry->longest_cast);
  info.put<uint32_t>(36, id);
  info.bytes[56] = state_skill_info;
  append_event(events, info.bytes);

  const void* record = entry->timing_record;
  const uint8_t* list = static_cast<const uint8_t*>(read_game_ptr_48(record));
  int32_t count = read_game_i32_44(record);
  // A missing list or an implausible count costs only the timing events; the info event is already
  // in the list.
  if (!list || count <= 0 || count > timing_entries_max) return;
  for (int32_t i = 0; i < count; i++) {
    // Entries are 9 bytes apart, of which the first three are used: one byte, then an unaligned
    // 16-bit number. Bytes 03 F4 01 give 3 and 500.
    uint8_t item[9];
    // An entry that cannot be read ends the list; the timings added before it stay.
    if (!copy_guarded(list + (int64_t)i * 9, sizeof(item), item)) break;
    uint16_t ms;
    std::memcpy(&ms, item + 1, 2);
    raw_event timing;
    timing.put<uint64_t>(8, item[0]);
    timing.put<uint64_t>(16, ms);
    timing.put<uint32_t>(36, id);
    timing.bytes[56] = state_skill_timing;
    append_event(events, timing.bytes);
  }
}

// Effects and markers the log names, with the first 16 bytes of their
// content record.
void append_content_meta(item_pool* events, uint32_t id, const void* record, uint32_t overstack,
                         uint32_t value, uint16_t word) {
  raw_event e;
  // If the record cannot be read, the event still goes in, with zeros for its identity.
  if (!copy_guarded(record, 16, e.bytes + 8)) std::memset(e.bytes + 8, 0, 16);
  e.put<uint32_t>(28, value);
  e.put<uint32_t>(32, overstack);
  e.put<uint32_t>(36, id);
  e.put<uint16_t>(40, word);
  e.bytes[56] = state_content_identity;
  append_event(events, e.bytes);
}

// The text gets the event's first 32 bytes. The longest fixed note below has 31 characters, which
// just leaves room for its zero.
void append_note(item_pool* events, const char* text) {
  raw_event e;
  copy_utf8_text(reinterpret_cast<char*>(e.bytes), 32, text);
  e.bytes[56] = state_note;
  append_event(events, e.bytes);
}

void append_notes(combat_context* ctx, item_pool* events, const log_save_request* r) {
  if (r->run_on_species) {
    char text[32];
    format_text(text, sizeof(text), "possible run-on species %u", r->run_on_species);
    append_note(events, text);
  }
  if (g_main_state.nonessential_missing) append_note(events, "missing nonessential patterns");
  if (g_main_state.qpc_not_invariant) append_note(events, "qpc timer not invariant");
  if (g_main_state.timegettime_not_invariant) append_note(events, "timegettime timer not invariant");
  // One zero among these three values is enough for the note.
  if (!ctx->category_762 || !g_content_values.elem0_736 || !g_content_values.elem18_19426)
    append_note(events, "simulation incomplete");
}

// Byte maps for the writer's id sets, freed with the writer's run.
struct writer_scratch {
  uint8_t* skills = nullptr;
  uint8_t* effects = nullptr;
  uint8_t* markers = nullptr;
  uint64_t* ids = nullptr;
  uint8_t* buffer = nullptr;
  // Runs on every return of write_log_file, so its early failure returns need no cleanup of their
  // own.
  ~writer_scratch() {
    free_bytes(skills);
    free_bytes(effects);
    free_bytes(markers);
    free_bytes(ids);
    free_bytes(buffer);
  }
};

// An empty map is null, which is fine because each access is behind a test of the id against the
// count. Entries must start at 0: the writer only ever sets 1s, and the skill count is the sum of
// the bytes.
uint8_t* new_map(uint32_t count) { return count ? static_cast<uint8_t*>(alloc_bytes(count)) : nullptr; }

}  // namespace

// All events here share one tick reading, so they carry the same moment. Without an event list
// nothing is done.
void add_log_header_events(combat_context* ctx, item_pool* events, int kind) {
  if (!events) return;
  uint64_t now = get_tick_ms();

  evtc_event start;
  std::memset(&start, 0, sizeof(start));
  start.time = now;
  start.state_change = state_log_start;
  start.src = program_mark;
  start.dst = (uint64_t)kind;
  // The server's clock goes in value and this machine's in buff_damage; the log end event holds
  // the same pair.
  start.value = (int32_t)get_server_unix_time();
  start.buff_damage = (int32_t)time(nullptr);
  append_event(events, &start);

  agent_record* self = get_self_agent(ctx);
  // The null agent stands for "self not known" and is written as id 0.
  append_state(events, now, state_point_of_view, self == ctx->null_agent ? 0 : self->id);
  append_state(events, now, state_language, g_main_state.language_id);

  raw_event build;
  build.put<uint64_t>(0, now);
  // Bytes 0-7 hold the time, and 8 + 48 = 56 ends the text just before the state byte.
  copy_utf8_text(reinterpret_cast<char*>(build.bytes + 8), 48, g_main_state.build_id);
  build.bytes[56] = state_build_text;
  append_event(events, build.bytes);

  append_state(events, now, state_game_build, get_game_build());
  append_state(events, now, state_shard, g_main_state.shard_id);
  append_state(events, now, state_map_id, get_map_id());
  if (g_main_state.map_level) append_state(events, now, state_map_level, g_main_state.map_level);

  evtc_event origin;
  std::memset(&origin, 0, sizeof(origin));
  origin.time = now;
  origin.state_change = state_tick_origin;
  // The local time at which the server's tick counter would have been 0, at 40 ms a tick: now
  // 1,000,000 and tick 20,000 give 200,000. The arithmetic is 32-bit and wraps, and the upper half
  // of src stays 0.
  origin.src = (uint32_t)((uint32_t)now - g_later_hooks.get_server_tick() * 40u);
  origin.value = (int32_t)g_main_state.map_clock_value;
  append_event(events, &origin);
}

// Returns the file's size in bytes, or 0 on failure. The order matters: the events are scanned for
// ids before the tables are written, the tables append meta events to the same list, and the
// events go out last so that those are included. As the request's list grows on the way, a second
// call would repeat the added events.
uint64_t write_log_file(FILE* file, log_save_request* request) {
  if (!file || !request || !request->events || !request->agents) return 0;
  combat_context* ctx = &g_combat_context;
  item_pool* events = request->events;
  item_pool* agents = request->agents;
  writer_scratch scratch;
  scratch.buffer = static_cast<uint8_t*>(alloc_bytes(sink_bytes));
  // the writer gathers its own writes: the stream needs no buffer of its own
  setvbuf(file, nullptr, _IONBF, 0);
  file_sink sink{file, scratch.buffer, 0, 0, 0};

  // header
  uint8_t header[evtc_header_bytes];
  std::memset(header, 0, sizeof(header));
  std::memcpy(header, "EVTC", 4);
  const char* build = g_main_state.build_id ? g_main_state.build_id : "";
  // At most eight characters, in bytes 4-11; a shorter build id leaves zeros behind it.
  for (int i = 0; i < 8 && build[i]; i++) header[4 + i] = (uint8_t)build[i];
  header[12] = 1;
  uint16_t log_id = (uint16_t)request->log_id;
  std::memcpy(header + 13, &log_id, 2);
  if (!put_bytes(&sink, 0, header, sizeof(header))) return 0;

  // agent table: the listed ids (sorted, for the held events' release in the
  // walk over the events below) and the attribute maxima, then the records
  uint32_t agent_count = count_pool_items(agents);
  // Room for at least one id, so an empty list does not ask for zero bytes.
  scratch.ids = static_cast<uint64_t*>(alloc_bytes((uint64_t)(agent_count ? agent_count : 1) * sizeof(uint64_t)));
  attribute_maxima maxima;
  uint32_t id_count = 0;
  pool_iterator it;
  for (log_agent* a = static_cast<log_agent*>(begin_pool_forward(agents, &it)); a && id_count < agent_count;
       a = static_cast<log_agent*>(step_pool_forward(&it))) {
    scratch.ids[id_count++] = a->agent_id;
    if (a->elite == log_agent_not_player) continue;
    int16_t* v[4];
    attribute_slots(a, v);
    for (int i = 0; i < 4; i++) maxima.max[i] = std::max(maxima.max[i], *v[i]);
  }
  // The count written to the file is the number of agents actually walked, so it agrees with the
  // records that follow.
  agent_count = id_count;
  // release_held_event searches this array by halves and needs it in order.
  std::sort(scratch.ids, scratch.ids + id_count);

  // the ids the log names: the preset skills and those of its events
  uint32_t skill_count = ctx->skill_table ? ctx->skill_count : 0;
  uint32_t effect_bound = ctx->per_effect_values ? ctx->effect_bound : 0;
  uint32_t marker_bound = ctx->marker_bound;
  scratch.skills = new_map(skill_count);
  scratch.effects = new_map(effect_bound);
  scratch.markers = new_map(marker_bound);
  for (uint32_t id : preset_skill_ids)
    if (id < skill_count) scratch.skills[id] = 1;
  // one walk over the events releases the held ones and marks their ids
  for (log_event* e = static_cast<log_event*>(begin_pool_forward(events, &it)); e;
       e = static_cast<log_event*>(step_pool_forward(&it))) {
    // Ids are marked below even when the event stays held, so the skill table may list a skill
    // that no written event names.
    release_held_event(e, scratch.ids, id_count);
    const evtc_event& ev = e->ev;
    // Other state changes do not count as naming a skill through skill_id. Ids beyond the table
    // are ignored.
    if ((e->category != category_state_change || ev.state_change == state_buff_initial ||
         ev.state_change == state_extension_combat) &&
        ev.skill_id < skill_count)
      scratch.skills[ev.skill_id] = 1;
    if (ev.state_change == state_effect && ev.skill_id < effect_bound) scratch.effects[ev.skill_id] = 1;
    // Markers are named by value, not skill_id. As unsigned, -1 becomes 4,294,967,295 and fails
    // the bound test.
    if (ev.state_change == state_marker && (uint32_t)ev.value < marker_bound) scratch.markers[(uint32_t)ev.value] = 1;
  }

  // the agent records
  if (!put_bytes(&sink, 16, &agent_count, 4)) return 0;
  uint32_t index = 0;
  for (log_agent* a = static_cast<log_agent*>(begin_pool_forward(agents, &it)); a && index < agent_count;
       a = static_cast<log_agent*>(step_pool_forward(&it)), index++) {
    // Normalised in a copy, so the agents in the request keep their raw values.
    log_agent record = *a;
    if (record.elite != log_agent_not_player) normalise_attributes(&record, maxima);
    if (!put_bytes(&sink, 20 + 96ull * index, &record, sizeof(record))) return 0;
  }

  // skill table, with each skill's meta events
  uint32_t listed = 0;
  // The count stands before the records in the file, so it is summed up ahead of the loop that
  // writes them.
  for (uint32_t id = 0; id < skill_count; id++) listed += scratch.skills[id];
  // With 3 agents the skill count lies at 20 + 288 = 308 and the first skill record at 312.
  uint64_t skills_at = 20 + 96ull * agent_count;
  if (!put_bytes(&sink, skills_at, &listed, 4)) return 0;
  uint32_t k = 0;
  for (uint32_t id = 0; id < skill_count; id++) {
    if (!scratch.skills[id]) continue;
    // A skill without an entry adds no meta events but still gets a record with its id and an
    // empty name, so the number of records matches the count.
    skill_entry* entry = g_later_hooks.ensure_skill_entry(id, nullptr);
    if (entry && read_game_u16_88(entry->game_definition))
      append_buff_meta(ctx, events, id, entry);
    else if (entry)
      append_skill_meta(ctx, events, id, entry);
    uint8_t record[evtc_skill_bytes];
    std::memset(record, 0, sizeof(record));
    std::memcpy(record, &id, 4);
    if (entry && entry->name) copy_utf8_text(reinterpret_cast<char*>(record + 4), 64, entry->name);
    // Placed by k, the position among the listed skills, not by id, so the table has no gaps.
    if (!put_bytes(&sink, skills_at + 4 + (uint64_t)evtc_skill_bytes * k, record, sizeof(record))) return 0;
    k++;
  }

  // effects, markers, notes and the log end
  for (uint32_t id = 0; id < effect_bound; id++) {
    if (!scratch.effects[id]) continue;
    void* record = find_game_content_alt(id, content_effect);
    // Effects pass 0 and markers 1 as the overstack value, which tells the two apart since both
    // use the same state. An id whose content is not found adds no event.
    if (record) append_content_meta(events, id, record, 0, ctx->per_effect_values[id], read_game_u16_40(record));
  }
  for (uint32_t id = 0; id < marker_bound; id++) {
    if (!scratch.markers[id]) continue;
    void* record = find_game_content_alt(id, content_marker);
    if (record) append_content_meta(events, id, record, 1, 0, read_game_u16_62(record));
  }
  append_notes(ctx, events, request);
  evtc_event end;
  std::memset(&end, 0, sizeof(end));
  end.time = get_tick_ms();
  end.state_change = state_log_end;
  end.src = program_mark;
  end.value = (int32_t)get_server_unix_time();
  end.buff_damage = (int32_t)time(nullptr);
  // Must be appended before the walk below, which is what puts it in the file.
  append_event(events, &end);

  // every event not held back, in list order
  uint64_t at = skills_at + 4 + (uint64_t)evtc_skill_bytes * listed;
  for (log_event* e = static_cast<log_event*>(begin_pool_forward(events, &it)); e;
       e = static_cast<log_event*>(step_pool_forward(&it))) {
    // A held event leaves no hole, because the offset moves on only after an event is put.
    if (e->held_a || e->held_b) continue;
    if (!put_bytes(&sink, at, &e->ev, evtc_event_bytes)) return 0;
    at += evtc_event_bytes;
  }
  // The last bytes are still in the sink's buffer; without this flush the end of the log would be
  // missing.
  if (!flush_sink(&sink)) return 0;
  if (fflush(file) != 0) {
    int error = errno;
    log_printf("error: fwrite failed, error %d (%s)", error, strerror(error));
    return 0;
  }
  // The offset after the last event is also the file's length. It is past the header even for an
  // empty log, so it cannot be mistaken for the 0 of a failure.
  return at;
}
