#include "combat/combat_notice.h"

#include <cstring>

#include "combat/combat_context.h"
#include "combat/event_hooks.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"

BOOL(WINAPI* create_notice_timer)(PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, DWORD, DWORD,
                                  ULONG) = CreateTimerQueueTimer;

namespace {

const char empty_name[1] = "";

// The descriptor of one side: from its record, or the empty name and the
// event's raw id.
void fill_side(extension_agent* out, agent_record* record, uint64_t raw_id) {
  if (record) {
    g_event_hooks.fill_extension_agent(record, out);
  } else {
    out->name = empty_name;
    out->id = raw_id;
  }
}

// A timer may fire before CreateTimerQueueTimer has stored its handle in the
// notice; the callback, which deletes the timer, waits for the handle.
HANDLE stored_timer(combat_notice* n) {
  HANDLE t;
  while (!(t = *static_cast<HANDLE volatile*>(&n->timer))) YieldProcessor();
  return t;
}

void CALLBACK fire_area_notice(void* notice, BOOLEAN fired) {
  stored_timer(static_cast<combat_notice*>(notice));
  g_event_hooks.notify_extensions_combat(notice, fired);
}
void CALLBACK fire_local_notice(void* notice, BOOLEAN fired) {
  stored_timer(static_cast<combat_notice*>(notice));
  g_event_hooks.notify_extensions_local(notice, fired);
}

combat_notice* deliver_event(combat_context* ctx, const evtc_event* event, agent_record* src, agent_record* dst,
                             volatile uint64_t* counter, WAITORTIMERCALLBACK callback, uint32_t delay) {
  combat_notice* n = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  fill_side(&n->source, src, event->src);
  n->source_present = 1;
  fill_side(&n->destination, dst, event->dst);
  n->destination_present = 1;
  n->sequence_id = (uint64_t)InterlockedIncrement64(reinterpret_cast<volatile LONG64*>(counter));
  n->skill_name = skill_entry_by_id(ctx, event->skill_id)->name;
  std::memcpy(&n->event, event, sizeof(evtc_event));
  n->event_present = 1;
  if (!create_notice_timer(&n->timer, nullptr, callback, n, delay, 0, 0)) {
    // no timer will ever run for it
    free_bytes(n);
    return nullptr;
  }
  return n;
}

}  // namespace

combat_notice* deliver_area_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                  agent_record* dst) {
  return deliver_event(ctx, event, src, dst, &ctx->area_notice_sequence, fire_area_notice, area_notice_delay_ms);
}

combat_notice* deliver_local_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                   agent_record* dst) {
  return deliver_event(ctx, event, src, dst, &ctx->local_notice_sequence, fire_local_notice, min_timer_delay);
}
