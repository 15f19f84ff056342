/*
 * Turns one combat event into one line of colour markup, cut to fit the caller's buffer. A
 * formatter first gathers the texts it needs in local buffers of fixed size: the sides, the skill
 * and, in the timed modes, a time prefix. It then chooses a format and hands the pieces to put,
 * which does the writing and the cutting. Some long lines are built in two steps, the second put
 * continuing at the length the first one returned. A null agent is read through the context's null
 * agent, which therefore has to exist before names are formatted.
 */
#include "combat/event_text.h"

#include <cstdarg>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/game_values.h"
#include "combat/name_tables.h"
#include "foundation/format.h"

namespace {

// Size of the buffers that agent_text, side_text and skill_text fill. These take no size argument,
// so a buffer passed to them must hold at least this many bytes.
constexpr uint32_t name_text_bytes = 64;
constexpr uint32_t side_name_chars = 8;
// Room for the duration that follows the leading "-". The prefix array adds two bytes: one for
// that sign and one at the end that stays zero.
constexpr uint32_t prefix_bytes = 63;

// the filter bits that name the kind of each side
constexpr uint8_t target_npc_bit = 1u << 1;
constexpr uint8_t target_gadget_bit = 1u << 2;
constexpr uint8_t source_npc_bit = 1u << 4;
constexpr uint8_t source_gadget_bit = 1u << 5;

// The colours are bare hex digits because the formats themselves write the "<c=#" and ">" around
// them.
const char* const skill_colour = "60FFFF";
const char* const buff_skill_colour = "FF60FF";
const char* const defiance_skill_colour = "6060FF";
const char* const amount_colour = "F38400";
const char* const detail_colour = "A0A0A0";
const char* const result_colour = "A08080";
const char* const minion_colour = "808080";
const char* const stunbreak_colour = "FFFF60";

// Appends a formatted text at length `at` of out, within size; the result is
// cut on a UTF-8 boundary. Returns the new length.
__attribute__((format(gnu_printf, 4, 5))) uint32_t put(char* out, uint32_t size, uint32_t at, const char* format,
                                                       ...) {
  // With no more than one byte left there is only room for the terminator, so the length comes
  // back unchanged. A second put after a first one that filled the buffer therefore adds nothing.
  if (size == 0 || at + 1 >= size) return at;
  va_list args;
  va_start(args, format);
  int n = format_text_v(out + at, size - at, format, args);
  va_end(args);
  // After a failed format the line is ended again at its old length, so the parts written before
  // it survive.
  if (n < 0) {
    out[at] = 0;
    return at;
  }
  // The limit keeps one byte for the terminator: with size 384 and at 300, no more than 83 further
  // bytes are kept.
  return at + cut_utf8_text(out + at, (uint32_t)n, size - at - 1);
}

// Stands in for a missing agent, so callers can read its name, owner, instance and attitude
// without testing for null.
agent_record* agent_or_null(agent_record* a) { return a ? a : g_combat_context.null_agent; }

// "name:instance", with the owner of a minion in front.
void agent_text(agent_record* a, char* out) {
  combat_context* c = &g_combat_context;
  char name[name_text_bytes];
  a = agent_or_null(a);
  agent_record* owner = a->owner;
  // A minion appears under its owner's name and instance, with its own instance added behind:
  // owner 12 and minion 340 give "name:12 (minion:340)" inside the markup. An agent that is its
  // own owner, or whose owner is the null agent, counts as having none.
  if (owner && owner != c->null_agent && owner != a) {
    copy_markup_text(name, sizeof(name), owner->name);
    put(out, name_text_bytes, 0, "%s:%u <c=#%s>(minion:%u)</c>", name, owner->instance_id, minion_colour,
        a->instance_id);
  } else {
    copy_markup_text(name, sizeof(name), a->name);
    put(out, name_text_bytes, 0, "%s:%u", name, a->instance_id);
  }
}

// The species, gadget or profession name of one side, at most 8 characters.
void side_text(uint8_t filter_bits, uint8_t npc_bit, uint8_t gadget_bit, uint16_t id, char* out) {
  combat_context* c = &g_combat_context;
  // This text remains when neither bit is set and the id is outside 1 to 9 or has no profession
  // name.
  const char* name = "0";
  // The npc bit is tested first and wins if both are set. The same id is looked up in a different
  // table for each bit, and is a profession only when neither is set.
  if (filter_bits & npc_bit) name = find_name_entry(c, id, c->name_tables[name_table_species])->name;
  else if (filter_bits & gadget_bit) name = find_name_entry(c, id, c->name_tables[name_table_gadget])->name;
  else if (id >= 1 && id <= 9 && c->profession_names && c->profession_names[id]) name = c->profession_names[id];
  char cut[name_text_bytes];
  copy_utf8_text(cut, sizeof(cut), name);
  // The cut is made on the raw name before the markup copy, so the limit counts characters of the
  // name itself. The array index is a byte offset, which is why the character count goes through
  // get_utf8_prefix_length.
  cut[get_utf8_prefix_length(cut, side_name_chars)] = 0;
  copy_markup_text(out, name_text_bytes, cut);
}

void skill_text(uint32_t skill_id, char* out) {
  const char* name = skill_entry_by_id(&g_combat_context, skill_id)->name;
  // A skill without a name gives an empty text; the line then shows just ":" and the id.
  copy_markup_text(out, name_text_bytes, name ? name : "");
}

// The pieces of one line. The struct is zeroed before use, so a side that is not filled in prints
// as empty text, as does the prefix in names mode.
struct line_parts {
  char prefix[prefix_bytes + 2];
  char src[name_text_bytes];
  char dst[name_text_bytes];
  char skill[name_text_bytes];
  const char* src_colour;
  const char* dst_colour;
};

}  // namespace

// Serves both the attitude of an agent and the iff value of an event. Codes above 4 get the
// default white.
const char* pick_iff_colour(uint32_t code) {
  switch (code) {
    case 0:
    case 3:
      return "60FF60";
    case 2:
    case 4:
      return "FFFF60";
    case 1:
      return "FF6060";
    default:
      return "FFFFFF";
  }
}

// Shields take precedence over the result: result 1 gives FF6060 without shields but FFFF60 with
// them. Results other than 1 and 2 share the ordinary amount colour.
const char* pick_result_colour(uint32_t result, uint32_t shields) {
  if (shields) return "FFFF60";
  if (result == 1) return "FF6060";
  if (result == 2) return "8040FF";
  return "F38400";
}

// A nonzero buff gives the colour that format_event_text uses for the skill of buff damage, zero
// the one it uses for direct hits.
const char* pick_buff_colour(uint32_t buff) { return buff ? "FF60FF" : "60FFFF"; }

// The event must not be null, but either agent may be: names mode replaces a null one and the
// timed modes read neither. The buffer is emptied before anything else, so an event that returns 0
// also leaves an empty text.
uint32_t format_event_text(const combat_event* event, agent_record* source, agent_record* target, char* out,
                           uint32_t size, int side_mode, uint64_t reference_time, int long_form) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const evtc_event& e = event->ev;
  line_parts p;
  std::memset(&p, 0, sizeof(p));
  if (side_mode == side_mode_names) {
    agent_text(source, p.src);
    agent_text(target, p.dst);
    p.src_colour = pick_iff_colour(get_agent_attitude(agent_or_null(source)));
    p.dst_colour = pick_iff_colour(get_agent_attitude(agent_or_null(target)));
  } else {
    // The times are unsigned, so an event later than the reference is shown as 0 instead of a huge
    // wrapped difference. Reference 12500 and event 10000 give 2.5 seconds.
    float seconds = reference_time > e.time ? (float)(reference_time - e.time) / 1000.0f : 0.0f;
    p.prefix[0] = '-';
    format_duration(seconds, p.prefix + 1, prefix_bytes, 0, 0, 1);
    // The timed modes name one side only. A state change takes this branch in both of them, so src
    // stays empty and its line carries the time without a name.
    if (side_mode == side_mode_target || event->category == category_state_change) {
      side_text(event->filter_bits, target_npc_bit, target_gadget_bit, event->dst_prof, p.dst);
      // The unnamed side gets the colour of code 0, the named one that of the event's iff value.
      // An empty source still shows its colour in the short forms, on the sign printed inside its
      // tag.
      p.src_colour = pick_iff_colour(0);
      p.dst_colour = pick_iff_colour(e.iff);
    } else {
      side_text(event->filter_bits, source_npc_bit, source_gadget_bit, event->src_prof, p.src);
      p.src_colour = pick_iff_colour(e.iff);
      p.dst_colour = pick_iff_colour(0);
    }
  }
  skill_text(e.skill_id, p.skill);
  const char* pre = p.prefix;
  const char* sc = p.src_colour;
  const char* s = p.src;
  const char* dc = p.dst_colour;
  const char* d = p.dst;
  const char* k = p.skill;
  uint32_t id = e.skill_id;
  uint32_t n = 0;

  switch (event->category) {
    case category_state_change:
      // These lines print the source and not the target; a code not listed has no line. In the
      // short forms the sign after the name tells the kind: "!" for an activated buff, "?" for a
      // reset one and "=" for the rest.
      switch (e.state_change) {
        case 3:
          n = long_form ? put(out, size, 0, "%s<c=#%s>%s</c> is up", pre, sc, s)
                        : put(out, size, 0, "%s <c=#%s>%s=</c> up", pre, sc, s);
          break;
        case 4:
          n = long_form ? put(out, size, 0, "%s<c=#%s>%s</c> is dead", pre, sc, s)
                        : put(out, size, 0, "%s <c=#%s>%s=</c> dead", pre, sc, s);
          break;
        case 5:
          n = long_form ? put(out, size, 0, "%s<c=#%s>%s</c> is down", pre, sc, s)
                        : put(out, size, 0, "%s <c=#%s>%s=</c> down", pre, sc, s);
          break;
        case 27:
          n = long_form ? put(out, size, 0,
                              "%s<c=#%s>%s</c> activated buff <c=#%s>%s:%u</c> with duration <c=#%s>%d</c>", pre,
                              sc, s, skill_colour, k, id, amount_colour, e.value)
                        : put(out, size, 0, "%s <c=#%s>%s!</c> <c=#%s>%s:%u</c> > <c=#%s>%d</c>", pre, sc, s,
                              skill_colour, k, id, amount_colour, e.value);
          break;
        case 28:
          n = long_form ? put(out, size, 0,
                              "%s<c=#%s>%s</c> reset buff <c=#%s>%s:%u</c> with duration <c=#%s>%d</c>", pre, sc,
                              s, skill_colour, k, id, amount_colour, e.value)
                        : put(out, size, 0, "%s <c=#%s>%s?</c> <c=#%s>%s:%u</c> > <c=#%s>%d</c>", pre, sc, s,
                              skill_colour, k, id, amount_colour, e.value);
          break;
        case 56:
          n = long_form ? put(out, size, 0, "%s<c=#%s>%s</c> stunbreak with <c=#%s>%d</c>", pre, sc, s,
                              stunbreak_colour, e.value)
                        : put(out, size, 0, "%s <c=#%s>%s=</c> break <c=#%s>%d</c>", pre, sc, s, stunbreak_colour,
                              e.value);
          break;
        default:
          return 0;
      }
      break;

    case category_activation: {
      // The two numbers swap meaning with the activation code. A start prints value as expected
      // and buff_damage as return; the other codes print buff_damage as scaled and value as
      // elapsed. The casts match the %u in the formats.
      uint32_t value = (uint32_t)e.value, scaled = (uint32_t)e.buff_damage, result = e.result;
      switch (e.activation) {
        case 1:
          n = long_form
                  ? put(out, size, 0,
                        "%s<c=#%s>%s</c> started activating <c=#%s>%s:%u</c> expected <c=#%s>%u</c> return "
                        "<c=#%s>%u</c> result <c=#%s>%u</c>",
                        pre, sc, s, skill_colour, k, id, amount_colour, value, detail_colour, scaled,
                        result_colour, result)
                  : put(out, size, 0, "%s <c=#%s>%s+ </c><c=#%s>%s:%u</c> <c=#%s>(%u)</c>", pre, sc, s,
                        skill_colour, k, id, amount_colour, value);
          break;
        case 3:
        case 4:
        case 5: {
          // The three codes share a long form and differ in the verb. In the short form 3 and 4
          // look the same, and 5 shows no number.
          const char* verb = e.activation == 3   ? "finished activating"
                             : e.activation == 4 ? "interrupted activating"
                                                 : "sequence reset after";
          if (long_form)
            n = put(out, size, 0,
                    "%s<c=#%s>%s</c> %s <c=#%s>%s:%u</c> scaled <c=#%s>%u</c> elapsed <c=#%s>%u</c> result "
                    "<c=#%s>%u</c>",
                    pre, sc, s, verb, skill_colour, k, id, amount_colour, scaled, detail_colour, value,
                    result_colour, result);
          else if (e.activation == 5)
            n = put(out, size, 0, "%s <c=#%s>%s- </c><c=#%s>%s:%u</c>", pre, sc, s, skill_colour, k, id);
          else
            n = put(out, size, 0, "%s <c=#%s>%s- </c><c=#%s>%s:%u</c> <c=#%s>(%u)</c>", pre, sc, s,
                    skill_colour, k, id, amount_colour, scaled);
          break;
        }
        default:
          return 0;
      }
      break;
    }

    case category_buff_remove:
      // This kind of removal has no line in either form. The other kinds are told apart in the
      // long form only, by the number after "type".
      if (e.buff_remove == 3) return 0;
      if (long_form) {
        n = put(out, size, 0,
                "%s<c=#%s>%s</c> removed buff <c=#%s>%s:%u</c> from <c=#%s>%s</c> duration remaining "
                "<c=#%s>%d</c>",
                pre, sc, s, skill_colour, k, id, dc, d, amount_colour, e.value);
        n = put(out, size, n, " type <c=#%s>%u</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>", result_colour,
                e.buff_remove, detail_colour, e.iff, detail_colour, e.shields);
      } else {
        n = put(out, size, 0, "%s <c=#%s>%s-</c><c=#%s>%s:%u</c> > <c=#%s>%s</c> <c=#%s>(%d)</c>", pre, sc, s,
                skill_colour, k, id, dc, d, amount_colour, e.value);
      }
      break;

    case category_buff_apply:
      if (long_form) {
        // With off_cycle set, value is printed as the time added and overstack, in the second
        // part, as the duration. Otherwise value is the duration and overstack appears under its
        // own name.
        if (e.off_cycle)
          n = put(out, size, 0,
                  "%s<c=#%s>%s</c> changed buff <c=#%s>%s:%u</c> on <c=#%s>%s</c> added <c=#%s>%d</c>", pre, sc,
                  s, skill_colour, k, id, dc, d, amount_colour, e.value);
        else
          n = put(out, size, 0,
                  "%s<c=#%s>%s</c> applied buff <c=#%s>%s:%u</c> on <c=#%s>%s</c> duration <c=#%s>%d</c>", pre,
                  sc, s, skill_colour, k, id, dc, d, amount_colour, e.value);
        // One argument list serves both formats, so they must keep the same eight conversions in
        // the same order.
        n = put(out, size, n,
                e.off_cycle ? " duration <c=#%s>%u</c> result <c=#%s>%u</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>"
                            : " overstack <c=#%s>%u</c> result <c=#%s>%u</c> iff <c=#%s>%u</c> active "
                              "<c=#%s>%u</c>",
                amount_colour, e.overstack, result_colour, e.buff, detail_colour, e.iff, detail_colour,
                e.shields);
      } else {
        // The two formats differ only in the sign after the source, "*" for a change and "+" for
        // an application.
        n = put(out, size, 0,
                e.off_cycle ? "%s <c=#%s>%s*</c><c=#%s>%s:%u</c> > <c=#%s>%s</c> <c=#%s>(%d)</c>"
                            : "%s <c=#%s>%s+</c><c=#%s>%s:%u</c> > <c=#%s>%s</c> <c=#%s>(%d)</c>",
                pre, sc, s, skill_colour, k, id, dc, d, amount_colour, e.value);
      }
      break;

    case category_buff_damage:
    case category_direct_hit:
    case category_defiance:
    case category_crowd_control: {
      const char* amount_col;
      const char* skill_col;
      int32_t amount;
      const char* what;  // the long form's word before the amount
      if (event->category == category_buff_damage) {
        // The result is passed as 0, so only shields can change the colour here. The event's own
        // result is still printed in the line.
        amount_col = pick_result_colour(0, e.shields);
        // Buff damage has its amount in buff_damage, the other three categories have it in value.
        amount = e.buff_damage;
        skill_col = buff_skill_colour;
        what = "for";
      } else {
        // Defiance and crowd control have a line only when the result is the one belonging to
        // their category.
        if (event->category == category_defiance && e.result != result_defiance_damage) return 0;
        if (event->category == category_crowd_control && e.result != result_crowd_control) return 0;
        amount_col = pick_result_colour(e.result, e.shields);
        amount = e.value;
        skill_col = event->category == category_direct_hit ? skill_colour : defiance_skill_colour;
        what = event->category == category_direct_hit ? "for"
               : event->category == category_defiance ? "defiance"
                                                       : "crowdcontrol";
      }
      if (long_form) {
        n = put(out, size, 0,
                "%s<c=#%s>%s</c> hit <c=#%s>%s</c> %s <c=#%s>%d</c> with <c=#%s>%s:%u</c> result <c=#%s>%u</c>",
                pre, sc, s, dc, d, what, amount_col, amount, skill_col, k, id, result_colour, e.result);
        n = put(out, size, n, " iff <c=#%s>%u</c>", detail_colour, e.iff);
      } else {
        n = put(out, size, 0, "%s <c=#%s>%s></c> <c=#%s>%s</c>: <c=#%s>%d</c> <c=#%s>%s:%u</c> <c=#%s>(%u)</c>",
                pre, sc, s, dc, d, amount_col, amount, skill_col, k, id, result_colour, e.result);
      }
      break;
    }

    default:
      return 0;
  }
  return n;
}

// Does not look at the category: each event gets the same hit line, with names and attitude
// colours chosen as in names mode. Either agent may be null, the event may not.
uint32_t format_local_event_text(const combat_event* event, agent_record* source, agent_record* target,
                                 char* out, uint32_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const evtc_event& e = event->ev;
  char src[name_text_bytes], dst[name_text_bytes], skill[name_text_bytes];
  agent_text(source, src);
  agent_text(target, dst);
  skill_text(e.skill_id, skill);
  // A zero value falls back to the other amount field: value 0 with buff_damage 120 shows 120.
  int32_t amount = e.value ? e.value : e.buff_damage;
  // Only the number falls back to activation. The name beside it is still the one looked up for
  // skill_id, even when that is zero.
  uint32_t shown_id = e.skill_id ? e.skill_id : e.activation;
  // The result is printed in hexadecimal here, so 10 appears as "a", while format_event_text
  // prints it in decimal. The cast to unsigned long matches %lx.
  return put(out, size, 0,
             "<c=#%s>%s</c> hit <c=#%s>%s</c> for <c=#%s>%d</c> with <c=#%s>%s:%u</c> result <c=#%s>%lx</c> "
             "<c=#%s>iff %u</c>",
             pick_iff_colour(get_agent_attitude(agent_or_null(source))), src,
             pick_iff_colour(get_agent_attitude(agent_or_null(target))), dst, pick_result_colour(e.result, e.shields),
             amount, pick_buff_colour(e.buff), skill, shown_id, result_colour, (unsigned long)e.result, "C0C0C0",
             e.iff);
}
