/*
 * Turns the messages the game dispatches into combat events and state of the add-on. The dispatch
 * hook takes the message and payload from the game's registers and stack, keeps both in a
 * per-thread record and calls the handler stored under the message type by
 * install_message_handlers. A working handler first compares the message's layout value with the
 * one it was written for, then copies payload and sub-record into local buffers and emits events
 * from those copies. A layout mismatch is reported once per mark and sets processing_disabled.
 * Coded messages use a second table and leave the per-thread record alone.
 */
#include "host/game_messages.h"

#include <windows.h>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/attributes.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "combat/game_clock.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/skill_entry.h"
#include "combat/squad_combat.h"
#include "extensions/extension_delivery.h"
#include "foundation/guard.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/hook_handlers.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"

// Raised by combat_death and combat_down for agents in the squad, with interlocked increments so
// that no count is lost between threads.
squad_fall_counts g_squad_fall_counts;

namespace {

constexpr char error_colour[] = "FF6060";
// The handler table must hold this many pointers, since types below it are looked up without a
// further test. It also covers the full range of a 16-bit code.
constexpr uint32_t handler_slots = 65536;

// the game's message object: +0x48 a header whose +8 is the descriptor; the
// descriptor's +0x10 is the message type, its +0x20 the layout value
constexpr uint32_t message_header_offset = 0x48;
constexpr uint32_t header_descriptor_offset = 8;
constexpr uint32_t descriptor_type_offset = 0x10;
constexpr uint32_t descriptor_layout_offset = 0x20;
// the hooked dispatch keeps the payload 0x18 bytes below its frame pointer
constexpr uint64_t payload_frame_offset = 0x18;
// the payload's pointer to its sub-record
constexpr uint32_t sub_record_offset = 14;

// Filled by dispatch_game_message before it calls a handler. The handlers leave their payload
// argument unnamed and read from here through copy_payload. The pointers lead into the game's
// memory and are meant for the running dispatch; the next one on this thread replaces them.
thread_local dispatched_message t_dispatched;

combat_context* ctx() { return &g_combat_context; }

// Walks from the message through its header to the descriptor. Returns 0 when the chain breaks or
// the guarded copy fails, and the word must not be used then.
int read_descriptor_word(void* message, uint32_t offset, uint32_t* out) {
  void* descriptor = read_game_chain(message, message_header_offset, header_descriptor_offset);
  return descriptor && copy_guarded(static_cast<uint8_t*>(descriptor) + offset, sizeof(*out), out) ? 1 : 0;
}

// ---- what a handler reads ----

// The message's agent: the instance id at payload +2.
agent_record* message_agent(const uint8_t* payload) {
  // Expects a local copy of at least 4 bytes, as the id takes bytes 2 and 3.
  return agent_by_instance_id(ctx(), field_at<uint16_t>(payload, 2));
}

// The payload's sub-record, size bytes of it copied into out; 0 without one.
int copy_sub_record(const uint8_t* payload, uint32_t size, uint8_t* out) {
  // The pointer fills payload bytes 14 to 21, which is why handlers with a sub-record copy at
  // least 22 bytes of payload first.
  void* sub = field_at<void*>(payload, sub_record_offset);
  return copy_game_bytes(sub, size, out);
}

// src(n): the agent (or instance id) named by the sub-record's u16 at n.
agent_record* sub_source(const uint8_t* sub, uint32_t offset) {
  return agent_or_instance_id(ctx(), field_at<uint16_t>(sub, offset));
}

// Events need some skill id, so a zero in the record is replaced by the caller's pseudo id: a
// death without a skill is logged under 23288.
uint32_t skill_or(const uint8_t* sub, uint32_t offset, uint32_t pseudo) {
  uint32_t id = field_at<uint32_t>(sub, offset);
  return id ? id : pseudo;
}

// the result of a hit from the game's flag byte: 2 with bit 0x10, 1 with bit
// 0x01, else 0
uint8_t hit_result(uint8_t flags) { return flags & 0x10 ? 2 : (flags & 0x01 ? 1 : 0); }

// The handlers read an agent's fields without testing the pointer and ask this before they count
// or mark anything, so that the shared null_agent stays unmarked.
bool is_null(agent_record* agent) { return agent == ctx()->null_agent; }

// the agent counts as taking the downed state back at once (a profession-6
// player under buff 5620)
bool rallies_at_once(agent_record* agent) {
  return agent->profession == 6 && has_active_buff(agent, 5620);
}

uint32_t now_ms() { return get_tick_ms(); }

// ---- the handlers of the combat messages ----

// 84: the sub-record bytes each sub-kind reads (0: a sub-kind without work)
uint32_t combat_sub_record_bytes(uint8_t kind) {
  // Each size is the end of the last field that handle_message_84 reads: 0x32 reads its flags at
  // byte 19 and needs 20, 0x36 reads four bytes at 54 and needs 58. A new sub-kind must be added
  // here too, or it is dropped as having no work. No size may exceed the 58-byte buffer, and one
  // too small would leave the last fields unfilled.
  switch (kind) {
    case 0x2D: case 0x38: case 0x3C: case 0x3D: case 0x42: return 9;
    case 0x30: return 18;
    case 0x87: return 11;
    case 0x32: return 20;
    case 0x8E: return 19;
    case 0x33: case 0x34: return 10;
    case 0x49: return 1;
    case 0x31: return 2;
    case 0x45: case 0x46: case 0x47: return 1;
    case 0x35: return 5;
    case 0x36: case 0x90: return 58;
    case 0x37: case 0x91: return 21;
    case 0x4C: return 18;
    default: return 0;
  }
}

void combat_death(agent_record* agent, const uint8_t* sub) {
  // The running activation is closed before the death is logged, so the events come in the order
  // end, state change, hit. The events go out for null_agent as well; the counters do not move for
  // it.
  emit_activation_end(agent, 9, 1);
  if (!is_null(agent)) {
    add_stat_counter(&agent->stats, stat_counter::times_died, 1.0f);
    if (agent->in_squad) InterlockedIncrement(&g_squad_fall_counts.deaths);
  }
  emit_state_change(agent, 4, 0);
  emit_direct_hit(sub_source(sub, 8), agent, skill_or(sub, 4, 23288), 0, 0, 8);
}

void combat_down(agent_record* agent, const uint8_t* sub) {
  emit_activation_end(agent, 10, 1);
  if (!is_null(agent)) {
    uint32_t now = now_ms();
    if (rallies_at_once(agent)) {
      // the down is taken back: it counts neither for the agent nor for the
      // squad, and its credit window opens a little later
      agent->down_window_start = (uint32_t)(now + 2000);
    } else {
      add_stat_counter(&agent->stats, stat_counter::times_downed, 1.0f);
      if (agent->in_squad) InterlockedIncrement(&g_squad_fall_counts.downs);
      // handle_message_76 reads this time and reports no stun break until more than 1000 ms have
      // passed. A down that is taken back at once leaves it unchanged.
      agent->last_downed_time = now;
    }
  }
  emit_state_change(agent, 5, 0);
  emit_direct_hit(sub_source(sub, 8), agent, skill_or(sub, 4, 23289), 0, 0, 9);
}

// The layouts differ in where the second word lies (13 or 17). The third word takes bytes 54 to
// 57, so with_third may be set only for the sub-kinds whose 58 bytes were copied.
void combat_effect(agent_record* agent, const uint8_t* sub, uint32_t word_2_offset, bool with_third) {
  agent_record* src = sub_source(sub, 1);
  int32_t third = with_third ? field_at<int32_t>(sub, 54) : 0;
  emit_effect(src, agent, (uint32_t)field_at<int32_t>(sub, 9), (uint32_t)field_at<int32_t>(sub, word_2_offset),
              (uint32_t)third, nullptr, nullptr, nullptr, 0);
}

}  // namespace

dispatched_message* get_dispatched_message() { return &t_dispatched; }

int copy_game_bytes(const void* address, uint32_t size, void* out) {
  return address && copy_guarded(address, size, out) ? 1 : 0;
}

// Copies from the message last dispatched on the calling thread; on a thread that has had none the
// payload is null and the result is 0.
int copy_payload(void* out, uint32_t size) { return copy_game_bytes(t_dispatched.payload, size, out); }

// Returns 1 only on an exact match. A layout that cannot be read gives 0 without a report and
// without disabling anything; a handler stops on either result.
int check_message_layout(uint32_t mark, uint32_t expected, uint32_t type) {
  uint32_t layout = 0;
  if (!read_descriptor_word(t_dispatched.message, descriptor_layout_offset, &layout)) return 0;
  if (layout == expected) return 1;
  main_state* m = &g_main_state;
  // The mark indexes mismatch_warned below, so an unknown one leaves here, unreported.
  if (mark >= layout_mark_count) return 0;
  // reported once, even when two threads meet the mismatch together
  if (InterlockedExchange(reinterpret_cast<volatile LONG*>(&m->mismatch_warned[mark]), 1)) return 0;
  m->layout_mismatch = 1;
  if (mark == mark_map_message) {
    log_printf("error: map data mismatch");
    add_message(get_message_log(), 9, "<c=#%s>error</c>: map data mismatch, expected 0x%x but got 0x%x", error_colour,
                expected, layout);
  } else {
    log_printf("error: data mismatch (0x%lx)", (unsigned long)type);
    add_message(get_message_log(), 9, "<c=#%s>error</c>: data mismatch (0x%lx), expected 0x%x but got 0x%x",
                error_colour, (unsigned long)type, expected, layout);
  }
  // Reached by the first mismatch of a mark, as the exchange above sends later ones back early.
  m->processing_disabled = 1;
  return 0;
}

// ---- the dispatch hooks ----

void dispatch_game_message(hook_context* context) {
  count_hook_call(hh_game_message);
  main_state* m = &g_main_state;
  combat_context* c = ctx();
  // The hooked code holds the message in rbx. The payload pointer is not in a register and is
  // fetched from the game's stack frame below.
  void* message = reinterpret_cast<void*>(context->rbx);
  m->current_message = message;
  uint32_t type = 0;
  int typed = read_descriptor_word(message, descriptor_type_offset, &type);
  uint8_t* payload = static_cast<uint8_t*>(read_game_at<void*>(reinterpret_cast<void*>(context->rbp - payload_frame_offset), 0, nullptr));
  m->current_payload = payload;
  // kept for the hooks inside the rest of this dispatch, on this thread
  t_dispatched.message = message;
  // Must be set before the handler runs: check_message_layout and copy_payload work on this
  // record, not on the handler's arguments.
  t_dispatched.payload = payload;
  // only the low byte counts, wrapping at 256
  c->message_counter = (c->message_counter & ~0xFFu) | ((c->message_counter + 1) & 0xFFu);
  // An unreadable type skips the handler but not the delivery below; type would otherwise still be
  // 0 and select slot 0.
  if (typed && type < handler_slots && c->message_handler_table) {
    auto handler = reinterpret_cast<game_message_handler>(c->message_handler_table[type]);
    if (handler) handler(payload, nullptr, type);
  }
  // Comes after the handler, so the add-on's own events for this message are emitted before the
  // delivery.
  if (m->extended_mode) deliver_game_message();
}

void dispatch_coded_message(hook_context* context) {
  count_hook_call(hh_coded_message);
  main_state* m = &g_main_state;
  combat_context* c = ctx();
  m->coded_message_values[0] = context->rsi;
  m->coded_message_values[1] = context->rdx;
  m->coded_message_values[2] = context->rsp;
  void* payload = reinterpret_cast<void*>(context->rsi);
  uint16_t code = 0;
  // The code is the payload's first 16-bit word. It cannot exceed 65535, so it needs no range test
  // as the type does above. t_dispatched is not set on this path, so a coded handler must use its
  // payload argument and not copy_payload.
  if (c->coded_handler_table && copy_game_bytes(payload, sizeof(code), &code)) {
    auto handler = reinterpret_cast<game_message_handler>(c->coded_handler_table[code]);
    if (handler) handler(payload, nullptr, code);
  }
  if (m->extended_mode) deliver_coded_message();
}

void handle_map_message(hook_context* context) {
  count_hook_call(hh_map_message);
  main_state* m = &g_main_state;
  if (!t_dispatched.payload) return;
  // Placed ahead of the layout check, so the clock starts over even when the message cannot be
  // decoded.
  record_server_tick(0);  // a new map: the server clock starts over
  if (!check_message_layout(mark_map_message, 20, 0)) return;
  uint8_t p[14];
  if (copy_payload(p, sizeof(p))) {
    uint32_t map = field_at<uint32_t>(p, 6);
    // The ids are taken only if the payload names the map the game holds in rax. The two top bits
    // are ignored: 0x40000012 matches 0x12, and the id stored is the low 16 bits, 0x12.
    if ((map & 0x3FFFFFFF) == (context->rax & 0x3FFFFFFF)) {
      m->map_message_id = field_at<uint16_t>(p, 6);
      m->shard_id = field_at<uint16_t>(p, 10);
      m->shard_hex = field_at<uint16_t>(p, 12);
    }
  }
  void* block = read_game_chain(t_dispatched.message, 8, 0x28);
  uint32_t clock = 0;
  // A broken chain or failed read keeps the previous clock value.
  if (block && copy_guarded(static_cast<uint8_t*>(block) + 0x70, sizeof(clock), &clock)) m->map_clock_value = clock;
  // Runs even if the ids or the clock could not be read, but not after a layout mismatch, which
  // has already returned.
  if (g_settings.reset_on_mapchange) {
    reset_all_totals(ctx());
    reset_squad_totals(ctx());
  }
}

// ---- the message handlers ----

void handle_message_32(void*, void*, uint32_t) {}

void handle_message_33(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_33, 17, type)) return;
  uint8_t p[17];
  if (!copy_payload(p, sizeof(p))) return;
  // The 64-bit field at 9 ends at byte 17, the size copied; both it and the marker at byte 8 must
  // fit before the activation is ended.
  if (field_at<uint64_t>(p, 9) != 0 && p[8] == 0x72) emit_activation_end(message_agent(p), 12, 1);
}

void handle_message_35(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_35, 38, type)) return;
  uint8_t p[36], sub[12];
  if (!copy_payload(p, sizeof(p))) return;
  uint8_t kind = p[13];
  // A zero kind leaves before the server tick is recorded, so such a message does not move the
  // clock.
  if (!kind || !copy_sub_record(p, sizeof(sub), sub)) return;
  record_server_tick(field_at<uint32_t>(p, 4));
  agent_record* agent = message_agent(p);
  // Read unsigned, so values above 32767 stay positive in the sums below.
  int32_t c = field_at<uint16_t>(p, 34);
  switch (kind) {
    case 13:
      // The previous activation is ended before the new one starts. This kind returns early
      // because the closing call after the switch would end the new activation at once.
      emit_activation_end(agent, 3, 1);
      // the position lies in the payload: handed over as the copy of it
      emit_activation_start(agent, (uint32_t)field_at<int32_t>(sub, 2), 1, reinterpret_cast<const float*>(p + 22));
      return;
    // The two amounts add up to the record's word: with 100 in the record and c at 30 they are 30
    // and 70.
    case 12: emit_direct_hit(sub_source(sub, 2), agent, 23300, c, field_at<int16_t>(sub, 10) - c, 12); break;
    case 9: emit_direct_hit(sub_source(sub, 2), agent, 23294, c + field_at<int16_t>(sub, 7) + 1000, 0, 12); break;
    case 8: emit_direct_hit(sub_source(sub, 2), agent, 23296, field_at<int16_t>(sub, 6), 0, 12); break;
    default: return;
  }
  // Reached by kinds 8, 9 and 12, after their hit is logged; the others have returned.
  emit_activation_end(agent, 11, 1);
}

void handle_message_57(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_57, 62, type)) return;
  uint8_t p[22], sub[14];
  if (!copy_payload(p, sizeof(p))) return;
  uint8_t kind = p[13];
  if (!kind || !copy_sub_record(p, sizeof(sub), sub)) return;
  record_server_tick(field_at<uint32_t>(p, 4));
  agent_record* agent = message_agent(p);
  switch (kind) {
    case 14: {
      int32_t h = field_at<int16_t>(sub, 12);
      // The word is split around a fixed 680: 1000 becomes 320 and 680. A zero word logs nothing.
      if (h) emit_direct_hit(sub_source(sub, 2), agent, 23297, h - 680, 680, 12);
      break;
    }
    case 13:
      emit_activation_end(agent, 16, 1);
      emit_activation_start(agent, (uint32_t)field_at<int32_t>(sub, 2), 4, nullptr);
      break;
    // Here the fixed part is 320 and comes first: a word of 500 becomes 320 and 180.
    case 12: emit_direct_hit(sub_source(sub, 2), agent, 23295, 320, field_at<int16_t>(sub, 10) - 320, 12); break;
    case 8: emit_direct_hit(sub_source(sub, 2), agent, 23298, field_at<int16_t>(sub, 6), 0, 12); break;
    default: break;
  }
}

void handle_message_62(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_62, 30, type)) return;
  uint8_t p[4];
  if (!copy_payload(p, sizeof(p))) return;
  agent_record* agent = message_agent(p);
  // Counted only while the agent is in combat.
  if (!is_null(agent) && agent->in_combat)
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&agent->stats.type62_count));
}

void handle_message_67(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_67, 69, type)) return;
  uint8_t p[22], sub[6];
  if (!copy_payload(p, sizeof(p)) || p[13] != 13 || !copy_sub_record(p, sizeof(sub), sub)) return;
  agent_record* agent = message_agent(p);
  emit_activation_end(agent, 13, 1);
  emit_activation_start(agent, (uint32_t)field_at<int32_t>(sub, 2), 5, nullptr);
  // handle_message_76 reads this byte and, when it is set, ends the activation with code 15.
  if (!is_null(agent)) agent->message_bytes[1] = 1;
}

void handle_message_71(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_71, 14, type)) return;
  uint8_t p[14];
  if (!copy_payload(p, sizeof(p)) || p[9] != 0) return;
  agent_record* agent = message_agent(p);
  float f = field_at<float>(p, 10);
  // Exact comparison works because the message carries these same single-precision values. The f
  // suffix matters for 391.02, which has no exact binary form: compared as a double it would not
  // match.
  if (f == 367.0f || f == 360.0f || f == 391.02f) {
    emit_activation_end(agent, 14, 1);
    emit_activation_start(agent, 23275, 2, nullptr);
    if (!is_null(agent)) agent->pseudo_cast = 1;
  } else if (agent->pseudo_cast) {
    agent->pseudo_cast = 0;
    skill_entry* cast = agent->cast.entry;
    // Ends the cast only if it is still the pseudo skill started above; a different cast begun
    // since then is left running.
    if (cast && cast->id == 23275) emit_activation_end(agent, 5, 0);
  }
}

void handle_message_76(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_76, 9, type)) return;
  uint8_t p[4];
  if (!copy_payload(p, sizeof(p))) return;
  agent_record* agent = message_agent(p);
  if (agent->message_bytes[1]) emit_activation_end(agent, 15, 1);
  if (is_null(agent)) return;
  uint32_t now = now_ms();
  uint32_t start = (uint32_t)agent->stun_window[0], end = (uint32_t)agent->stun_window[1];
  // Signed differences keep the test right across a clock wrap: with start 0xFFFFFF00, end 0x200
  // and now 0x10 they are 272 and 496, both positive, so now is inside. Exactly on either edge
  // counts as outside.
  bool inside = (int32_t)(now - start) > 0 && (int32_t)(end - now) > 0;
  if (inside && get_agent_vital_state(agent) == 0 && has_elapsed(agent->last_downed_time, 1000)) {
    // Passes the stun time still left, 496 ms in a window ending at 0x200 when now is 0x10.
    emit_stunbreak(agent, (int32_t)(end - now));
    agent->stun_window[1] = 0;
  }
}

void handle_message_84(void*, void*, uint32_t type) {
  if (!check_message_layout(mark_message_84, 22, type)) return;
  uint8_t p[22], sub[58];
  if (!copy_payload(p, sizeof(p))) return;
  record_server_tick(field_at<uint32_t>(p, 4));
  // The length depends on the sub-kind in the first byte, so that byte is read alone and the
  // record is then copied at its proper size. Asking for 58 bytes at once could fail on a shorter
  // record near the end of readable memory.
  if (!copy_sub_record(p, 1, sub)) return;
  uint8_t kind = sub[0];
  uint32_t need = combat_sub_record_bytes(kind);
  if (!need || !copy_sub_record(p, need, sub)) return;
  agent_record* agent = message_agent(p);
  switch (kind) {
    case 0x2D: emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23286), 0, 0, 3); break;
    case 0x38: emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23290), 0, 0, 4); break;
    case 0x3C:
      emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23291), 0, 0, 5);
      emit_activation_end(agent, 8, 1);
      break;
    case 0x3D: emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23292), 0, 0, 6); break;
    case 0x42: emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23293), 0, 0, 7); break;
    case 0x30: {
      // The float is scaled by 1000 and cut to a whole number, so 1.5 is logged as 1500; an exact
      // zero is not logged.
      float x = field_at<float>(sub, 5);
      if (x != 0.0f) emit_direct_hit(sub_source(sub, 9), agent, skill_or(sub, 14, 23276), (int32_t)(x * 1000.0f), 0, 10);
      break;
    }
    case 0x87: {
      // The same scaling as 0x30, but this record is 11 bytes long and has no skill field, so the
      // pseudo id is used directly.
      float x = field_at<float>(sub, 5);
      if (x != 0.0f) emit_direct_hit(sub_source(sub, 9), agent, 23276, (int32_t)(x * 1000.0f), 0, 10);
      break;
    }
    case 0x32:
      emit_direct_hit(sub_source(sub, 1), agent, skill_or(sub, 5, 23287), field_at<int32_t>(sub, 11),
                      field_at<int32_t>(sub, 15), hit_result(sub[19]));
      break;
    case 0x8E:
      // This layout starts with the amount as a float, cut to a whole number, with skill at 9,
      // source at 13 and flags at 18, unlike 0x32 with its integer amounts.
      emit_direct_hit(sub_source(sub, 13), agent, skill_or(sub, 9, 23287), (int32_t)field_at<float>(sub, 1), 0,
                      hit_result(sub[18]));
      break;
    case 0x33: combat_death(agent, sub); break;
    case 0x34: combat_down(agent, sub); break;
    case 0x49:
      // An agent whose vital state is already 0 gets no event.
      if (get_agent_vital_state(agent) != 0) emit_state_change(agent, 3, rallies_at_once(agent) ? 1 : 0);
      break;
    case 0x31: {
      emit_activation_end(agent, 7, 0);
      uint8_t t = sub[1];
      // Values 1 and 3 give 23284, 0 and 2 give 23285; for any other value just the running
      // activation is ended. The chosen skill is started and ended at once, so it stays no open
      // cast.
      uint32_t skill = t == 1 || t == 3 ? 23284 : (t == 0 || t == 2 ? 23285 : 0);
      if (!skill) break;
      emit_activation_start(agent, skill, 3, nullptr);
      emit_activation_end(agent, 5, 0);
      break;
    }
    case 0x45: emit_activation_end(agent, 5, 0); break;
    case 0x46: emit_activation_end(agent, 6, 1); break;
    case 0x47: emit_activation_end(agent, 4, 1); break;
    case 0x35: emit_effect(nullptr, nullptr, 0, 0, field_at<uint32_t>(sub, 1), nullptr, nullptr, nullptr, 0); break;
    case 0x36: {
      combat_effect(agent, sub, 13, true);
      // Comparing pointers limits this to effects the agent put on itself; sub-kind 0x90 has the
      // same layout but not this extra hit.
      if (!is_null(agent) && agent->species_id == 17172 && sub_source(sub, 1) == agent)
        emit_paced_activation_hit(agent, 300, 23278, 23277);
      break;
    }
    case 0x90: combat_effect(agent, sub, 13, true); break;
    case 0x37:
    case 0x91: combat_effect(agent, sub, 17, false); break;
    case 0x4C: {
      // One nonzero component is enough. Negative zero compares equal to zero and does not count
      // as moved.
      bool moved = field_at<float>(sub, 6) != 0.0f || field_at<float>(sub, 10) != 0.0f || field_at<float>(sub, 14) != 0.0f;
      emit_vector_flag(agent, moved ? 1 : 0);
      break;
    }
    default: break;
  }
}

void install_message_handlers(combat_context* c) {
  // The table must exist before this call, otherwise nothing is installed. Slots not named here
  // keep their content. The map message has no slot, as handle_map_message is reached through its
  // own hook.
  if (!c->message_handler_table) return;
  void** table = c->message_handler_table;
  table[32] = reinterpret_cast<void*>(handle_message_32);
  table[33] = reinterpret_cast<void*>(handle_message_33);
  table[35] = reinterpret_cast<void*>(handle_message_35);
  table[57] = reinterpret_cast<void*>(handle_message_57);
  table[62] = reinterpret_cast<void*>(handle_message_62);
  table[67] = reinterpret_cast<void*>(handle_message_67);
  table[71] = reinterpret_cast<void*>(handle_message_71);
  table[76] = reinterpret_cast<void*>(handle_message_76);
  table[84] = reinterpret_cast<void*>(handle_message_84);
}
