/*
 * Turns one processed event into a self-contained notice for later delivery on a timer. The two
 * public functions share deliver_event and differ in the counter they raise and the local value
 * they pass on. Arming the timer is the last step, so the callback finds a finished notice.
 */
#include "combat/combat_notice.h"

#include <cstring>

#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "extensions/extension_delivery.h"
#include "foundation/memory.h"

namespace {

// Static storage, because the notice keeps only the pointer and is read after this call has
// returned.
const char empty_name[1] = "";

// The descriptor of one side: from its record, or the empty name and the
// event's raw id.
void fill_side(extension_agent* out, agent_record* record, uint64_t raw_id) {
  if (record) {
    g_later_hooks.fill_extension_agent(record, out);
  } else {
    out->name = empty_name;
    out->id = raw_id;
  }
}

combat_notice* deliver_event(combat_context* ctx, const evtc_event* event, agent_record* src, agent_record* dst,
                             volatile uint64_t* counter, uint32_t local) {
  combat_notice* notice = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  fill_side(&notice->source, src, event->src);
  notice->source_present = 1;
  fill_side(&notice->destination, dst, event->dst);
  notice->destination_present = 1;
  // The number is taken before arming, so a notice whose timer fails leaves a gap in the sequence.
  notice->sequence_id = (uint64_t)InterlockedIncrement64(reinterpret_cast<volatile LONG64*>(counter));
  notice->skill_name = skill_entry_by_id(ctx, event->skill_id)->name;
  memcpy(&notice->event, event, sizeof(evtc_event));
  notice->event_present = 1;
  // Once armed, the notice may be delivered and freed at once, so nothing may write to it after
  // this.
  return arm_combat_notice(notice, local) ? notice : nullptr;
}

}  // namespace

combat_notice* deliver_area_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                  agent_record* dst) {
  return deliver_event(ctx, event, src, dst, &ctx->area_notice_sequence, 0);
}

combat_notice* deliver_local_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                   agent_record* dst) {
  return deliver_event(ctx, event, src, dst, &ctx->local_notice_sequence, 1);
}
