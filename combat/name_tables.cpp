/*
 * Looks up display names by id and fills them in later, when the game delivers the decoded text. A
 * lookup that misses appends an entry showing the number, marks it pending and queues a request.
 * The drain passes queued requests to the game with on_name_resolved as the callback, which writes
 * the text into the request's target and sets its state. Table entries are found and added under
 * their table's lock, the queue under its own, and a request block belongs to whoever must free it
 * next: queue, drain or callback.
 */
#include "combat/name_tables.h"

#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"

name_request_queue g_name_request_queue;

namespace {

// Counts UTF-16 units for the wide buffer and bytes for the converted one, so a long text in a
// multi-byte script is cut during conversion.
constexpr uint32_t converted_text_bytes = 384;
constexpr uint32_t default_text_size = 128;
constexpr uint32_t agent_name_bytes = 64;

// Runs before main. Push and drain repeat the set-up, so they also work if another file's static
// constructor calls them first.
struct queue_at_load {
  queue_at_load() { init_name_request_queue(&g_name_request_queue); }
} queue_at_load_instance;

// The entry with the id, oldest first; the caller holds the table's lock.
name_entry* find_in_table(item_pool* table, uint32_t id) {
  pool_iterator it;
  for (void* p = begin_pool_forward(table, &it); p; p = step_pool_forward(&it)) {
    name_entry* e = static_cast<name_entry*>(p);
    if (e->id == id) return e;
  }
  return nullptr;
}

// The caller holds the table's lock. Zeroed fields mean not asked, no tries and no failure, so the
// new entry is due for a request at once.
name_entry* append_placeholder(item_pool* table, uint32_t id) {
  name_entry fresh;
  std::memset(&fresh, 0, sizeof(fresh));
  fresh.id = id;
  format_text(fresh.name, sizeof(fresh.name), "%u", id);
  return static_cast<name_entry*>(append_pool_item(table, &fresh));
}

// The request's agent is still the registered record it was when the request
// was made (its id read back under a guard: the record may be freed).
int owner_still_registered(const name_request* r) {
  // Requests without an owner write to no agent's memory, so there is nothing to check.
  if (!r->owner) return 1;
  combat_context* ctx = &g_combat_context;
  uint16_t instance = 0;
  uint64_t id = 0;
  if (!copy_guarded(&r->owner->instance_id, sizeof(instance), &instance)) return 0;
  if (!copy_guarded(&r->owner->id, sizeof(id), &id)) return 0;
  // The id comparison catches a freed block reused for another agent; the pointer comparison below
  // catches an instance id that now belongs to another record.
  if (id != r->owner_id || !ctx->in_use || !ctx->in_use[instance]) return 0;
  return agent_by_instance_id(ctx, instance) == r->owner;
}

// Puts a skill id into the first free slot of the named-skill list.
void note_named_skill(combat_context* ctx, uint32_t skill_id) {
  uint32_t* list = ctx->named_skill_list;
  if (!list) return;
  for (uint32_t i = 0; i < ctx->skill_count; i++) {
    if (list[i] == skill_id) return;
    // Zero marks a free slot. The exchange claims it atomically; if another thread took it first,
    // the loop moves on. With {5, 9, 0, 0}, id 7 lands in the third slot. A full list leaves the
    // id out.
    if (list[i] == 0 &&
        InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&list[i]), (LONG)skill_id, 0) == 0)
      return;
  }
}

}  // namespace

void init_name_request_queue(name_request_queue* queue) {
  // A second run would lose the queued requests and reinitialise a lock that may be held.
  if (queue->ready) return;
  init_lock(&queue->lock);
  queue->head = nullptr;
  queue->ready = 1;
}

// ---- text helpers ----

uint32_t copy_utf8_text(char* out, uint32_t size, const char* text) {
  if (!out || size == 0) return 0;
  if (!text) text = "";
  // The scan stops at size, so length equal to size means the text and its terminator do not fit.
  // With size 4, "abcd" gives 4 and is stored as "abc".
  uint32_t length = (uint32_t)strnlen(text, size);
  if (length >= size) {
    std::memcpy(out, text, size - 1);
    out[size - 1] = 0;
    return cut_utf8_text(out, size, size - 1);
  }
  std::memcpy(out, text, length + 1);
  return length;
}

uint32_t wide_to_utf8(char* out, uint32_t size, const wchar_t* text) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!text || !text[0]) return 0;
  // The length -1 makes the count include the terminator, hence need - 1 below: a two-byte
  // character alone needs 3 and returns 2.
  int need = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return 0;
  if ((uint32_t)need <= size) {
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)size, nullptr, nullptr);
    return (uint32_t)need - 1;
  }
  // too long for the buffer: convert whole, then cut on a sequence boundary
  char* whole = static_cast<char*>(alloc_bytes((uint64_t)need));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, whole, need, nullptr, nullptr);
  uint32_t length = copy_utf8_text(out, size, whole);
  free_bytes(whole);
  return length;
}

uint32_t copy_game_wide_text(const wchar_t* text, wchar_t* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  uint32_t n = 0;
  while (text && n + 1 < capacity) {
    wchar_t unit = 0;
    // Reading one unit at a time keeps everything before an unreadable address.
    if (!copy_guarded(text + n, sizeof(unit), &unit) || unit == 0) break;
    out[n++] = unit;
  }
  out[n] = 0;
  return n;
}

// Replaces one character by one, so the length stays valid: "<c=#ff0000>Bob</c>" becomes
// "(c=#ff0000>Bob(/c>", while "<3" is left alone.
uint32_t copy_markup_text(char* out, uint32_t size, const char* text) {
  uint32_t length = copy_utf8_text(out, size, text);
  for (uint32_t i = 0; i < length; i++) {
    if (out[i] != '<') continue;
    if (std::strncmp(out + i, "<c=#", 4) == 0 || std::strncmp(out + i, "</c>", 4) == 0) out[i] = '(';
  }
  return length;
}

// ---- tables ----

name_entry* find_name_entry(combat_context* ctx, uint32_t id, item_pool* table) {
  if (id == 0 || !table) return ctx->default_name_entry;
  lock_pool(table);
  name_entry* e = find_in_table(table, id);
  unlock_pool(table);
  return e ? e : ctx->default_name_entry;
}

// Does not look for an existing id; lookups return the oldest match, so a later duplicate stays
// hidden.
name_entry* add_placeholder_name(combat_context* ctx, uint32_t id, item_pool* table) {
  if (!table) return ctx->default_name_entry;
  lock_pool(table);
  name_entry* e = append_placeholder(table, id);
  unlock_pool(table);
  return e;
}

name_entry* get_name_entry(combat_context* ctx, uint32_t id, uint32_t text_key, uint32_t kind,
                           item_pool* table) {
  if (id == 0 || !table) return ctx->default_name_entry;
  // one lock over the look-up, the append and the state change, so two
  // threads asking at once make one entry and one request
  lock_pool(table);
  name_entry* e = find_in_table(table, id);
  if (!e) e = append_placeholder(table, id);
  // The unsigned difference survives the 32-bit tick wrap: a failure at 0xFFFFFF00 seen at 0x100
  // is 512 ms old, still too recent.
  if (e->state == name_not_asked &&
      !(e->last_failure != 0 && (uint32_t)(get_tick_ms() - (uint32_t)e->last_failure) <= name_retry_ms) &&
      e->tries < name_max_tries) {
    e->state = name_pending;
    e->tries++;
    // Takes the queue lock while the table lock is held, so code holding the queue lock must not
    // wait for a table lock. The request keeps the entry's address, so the entry must stay in
    // place until the answer.
    push_name_request(&g_name_request_queue, id, kind, text_key, e);
  }
  unlock_pool(table);
  return e;
}

void set_fixed_name_entries(combat_context* ctx) {
  struct {
    name_entry* entry;
    uint32_t text;
  } fixed[] = {{ctx->wvw_name_entry, 920}, {ctx->pve_name_entry, 1166}};
  for (auto& f : fixed) {
    if (!f.entry) continue;
    copy_utf8_text(f.entry->name, sizeof(f.entry->name), get_ui_text(f.text));
    f.entry->state = name_named;
  }
}

// ---- requests ----

name_request* new_name_request(uint32_t kind, void* target, uint32_t id) {
  // Relies on zeroed memory: size 0 later selects 128 bytes, and a null owner skips the
  // registration check.
  name_request* r = static_cast<name_request*>(alloc_bytes(sizeof(name_request)));
  r->kind = kind;
  r->target = target;
  r->id = id;
  return r;
}

void set_request_owner(name_request* request, agent_record* agent) {
  request->owner = agent;
  request->owner_id = agent ? agent->id : 0;
}

int push_name_request(name_request_queue* queue, uint32_t id, uint32_t kind, uint32_t text_key,
                      void* target) {
  if (id == 0 || text_key == 0) {
    // nothing to ask: the target keeps its "%u" name for good
    if (kind == name_kind_skill && target) static_cast<skill_entry*>(target)->name_state = name_pending;
    else if (kind == name_kind_entry && target) static_cast<name_entry*>(target)->state = name_pending;
    return 1;
  }
  name_request* r = new_name_request(kind, target, id);
  r->text_key = text_key;
  init_name_request_queue(queue);
  enter_lock(&queue->lock);
  r->next = queue->head;
  queue->head = r;
  leave_lock(&queue->lock);
  return 1;
}

uint32_t drain_name_requests(name_request_queue* queue) {
  init_name_request_queue(queue);
  uint32_t handled = 0;
  enter_lock(&queue->lock);
  // The head is read afresh each round, so requests pushed during the loop by this same thread are
  // handled too.
  while (name_request* r = queue->head) {
    // the completion may run at once and free r
    queue->head = r->next;
    r->next = nullptr;
    void* key = get_content_text_key(r->text_key);
    if (key) {
      // Once accepted, the request belongs to the callback and must not be touched here.
      if (!request_game_text(key, on_name_resolved, r)) free_bytes(r);  // refused: its target stays pending
    } else {
      free_bytes(r);  // a key the game does not know: the target stays pending
    }
    handled++;
  }
  leave_lock(&queue->lock);
  return handled;
}

// Consumes the request whatever the result, so the caller must fill in every field first and not
// use it afterwards.
int send_name_request(void* key, name_request* request) {
  if (!request) return 0;
  if (!key || !request_game_text(key, on_name_resolved, request)) {
    free_bytes(request);
    return 0;
  }
  return 1;
}

int request_profession_name(agent_record* agent, uint32_t profession) {
  if (!agent || !agent->name) return 0;
  name_request* r = new_name_request(name_kind_text, agent->name, profession);
  r->size = agent_name_bytes;
  set_request_owner(r, agent);
  // Profession 0 passes a null key, which frees the request and returns 0.
  return send_name_request(profession ? get_profession_text_key(profession, nullptr) : nullptr, r);
}

// Selects the target's buffer, state and failure time by kind, then writes the text or records the
// failure. Every path with a request frees it.
uint64_t on_name_resolved(void* request, const wchar_t* text) {
  name_request* r = static_cast<name_request*>(request);
  if (!r) return 0;
  combat_context* ctx = &g_combat_context;
  uint32_t size = r->size ? r->size : default_text_size;
  char* buffer = nullptr;
  uint16_t* state = nullptr;
  uint64_t* failure = nullptr;
  skill_entry* skill = nullptr;
  switch (r->kind) {
    case name_kind_skill:
      skill = static_cast<skill_entry*>(r->target);
      if (skill) {
        buffer = skill->name;
        state = &skill->name_state;
        failure = &skill->last_name_request;
      }
      break;
    case name_kind_entry: {
      name_entry* e = static_cast<name_entry*>(r->target);
      if (e) {
        buffer = e->name;
        state = &e->state;
        failure = &e->last_failure;
        if (size > sizeof(e->name)) size = sizeof(e->name);
      }
      break;
    }
    case name_kind_text:
      buffer = static_cast<char*>(r->target);
      break;
    default:
      free_bytes(r);
      return 0;
  }
  // an agent that has gone meanwhile gets nothing: a text buffer of its own
  // is dropped with it, a table entry is still named
  int owner_alive = owner_still_registered(r);
  if (!owner_alive && r->kind == name_kind_text) {
    free_bytes(r);
    return 0;
  }

  wchar_t wide[converted_text_bytes];
  uint32_t units = copy_game_wide_text(text, wide, converted_text_bytes);
  // Null, empty or unreadable text gives 0 units and counts as a failed try.
  if (units > 0) {
    char converted[converted_text_bytes];
    wide_to_utf8(converted, sizeof(converted), wide);
    if (buffer) {
      copy_utf8_text(buffer, size, converted);
      remove_char(buffer, '\n');
    }
    // Copies from the finished buffer, so the agent gets the text already shortened and without
    // newlines, cut again to 64 bytes.
    if (r->copy_target && buffer && owner_alive) {
      copy_utf8_text(r->copy_target->name, agent_name_bytes, buffer);
      r->copy_target->species_name_taken = 1;
    }
    if (skill && !skill->definition_flag) note_named_skill(ctx, skill->id);
    if (state) *state = name_named;
    if (failure) *failure = 0;
  } else {
    // Makes a table entry eligible again after the retry delay. Its tries count is kept, so
    // repeated failures still reach the limit.
    if (state) *state = name_not_asked;
    if (failure) *failure = get_tick_ms();
  }
  free_bytes(r);
  return 0;
}
