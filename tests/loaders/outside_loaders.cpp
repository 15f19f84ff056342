/*
 * Plays the loader's side of two add-on interfaces against a library that is already loaded. For
 * loader A it fetches a definition, runs its load callback, compares and frees it. For loader B it
 * passes a function table: the add-on turns names into handles, turns handles into functions or
 * event ids, and subscribes with those ids, after which loader_b_raise calls the handlers. The
 * name list and g_loader_b are shared under table_lock, and unloading does not reset them, so
 * counts and handles carry over to a later load.
 */
#include "loaders/outside_loaders.h"
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

loader_a_definition* loader_a_get_definition(HMODULE library) {
  auto get = (loader_a_definition * (*)()) GetProcAddress(library, "GetAddonDef");
  return get ? get() : nullptr;
}

void loader_a_load(const loader_a_definition* definition) {
  static int argument;
  definition->load(&argument, &argument);
}

// Texts are compared by content and must not be null; the callbacks are compared by address, so
// both definitions have to come from the same loaded module to match.
int loader_a_same_definition(const loader_a_definition* a, const loader_a_definition* b) {
  return a->signature == b->signature && a->kind == b->kind && strcmp(a->name, b->name) == 0 &&
         a->version == b->version && memcmp(a->zero, b->zero, 6) == 0 && strcmp(a->author, b->author) == 0 &&
         strcmp(a->description, b->description) == 0 && a->load == b->load && a->unload == b->unload &&
         a->flags == b->flags && a->link_kind == b->link_kind && strcmp(a->update_link, b->update_link) == 0;
}

// The three texts must come from this program's C runtime heap, the structure itself from the
// process heap. update_link is not freed here.
void loader_a_release(loader_a_definition* definition) {
  free(definition->name);
  free(definition->author);
  free(definition->description);
  HeapFree(GetProcessHeap(), 0, definition);
}

loader_b_record g_loader_b;

namespace {
// Loader B's table; the add-on uses the slots at 0x00, 0x18, 0x40, 0x48 and
// 0x50, the others hold functions it must not need.
struct function_table {
  uint64_t (*get_handle)(const wchar_t* name);
  void* other_08[2];
  void* (*get_function)(uint64_t handle);
  void* other_20[4];
  int (*subscribe)(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t reserved);
  int (*unsubscribe)(uint32_t event_id, uint64_t subscriber);
  uint32_t (*get_event_id)(uint64_t handle);
  void* other_58[4];
};
static_assert(offsetof(function_table, get_function) == 0x18 && offsetof(function_table, subscribe) == 0x40 &&
              offsetof(function_table, unsubscribe) == 0x48 && offsetof(function_table, get_event_id) == 0x50);

std::vector<std::wstring> names;  // handle - 0x1000 is the index
CRITICAL_SECTION table_lock;      // guards the names and g_loader_b
struct lock_setup {
  lock_setup() { InitializeCriticalSection(&table_lock); }
} lock_at_load;

// Event ids lie apart from handles, so a mix-up of the two shows.
uint32_t event_id_of(uint64_t handle) { return (uint32_t)(handle - 0x1000) + 700; }

// Looks a name up or registers it, so the result is never 0 and a repeated name keeps its handle:
// the first name gets 0x1000, the second 0x1001. Entries are never removed, which keeps old
// handles valid.
uint64_t get_handle(const wchar_t* name) {
  EnterCriticalSection(&table_lock);
  uint64_t handle = 0;
  for (size_t i = 0; i < names.size() && !handle; i++)
    if (names[i] == name) handle = 0x1000 + i;
  if (!handle) {
    names.push_back(name);
    handle = 0x1000 + names.size() - 1;
  }
  LeaveCriticalSection(&table_lock);
  return handle;
}

void enable_event(uint32_t event, uint32_t mode) {
  printf("loader-b: enable %u %u\n", event, mode);
  // Two ten-digit numbers, the punctuation and the terminator need 24 bytes.
  char call[32];
  snprintf(call, sizeof call, "(%u,%u)", event, mode);
  EnterCriticalSection(&table_lock);
  g_loader_b.enable_calls += call;
  g_loader_b.enable_count++;
  LeaveCriticalSection(&table_lock);
}

void* get_function(uint64_t handle) {
  if (loader_b_handle_name(handle) == "D3D_wrapper_enable_event") return (void*)enable_event;
  printf("loader-b: no function for handle %llu\n", (unsigned long long)handle);
  return nullptr;
}

// Every call is recorded; one without an event id or a handler is refused
// (-1) and never raised.
int subscribe(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t reserved) {
  EnterCriticalSection(&table_lock);
  // Stored before the check, so refused calls are in the list too; only subscribe_count leaves
  // them out.
  g_loader_b.subscriptions.push_back({event_id, subscriber, handler, reserved});
  int ok = event_id && handler;
  g_loader_b.subscribe_count += ok;
  LeaveCriticalSection(&table_lock);
  return ok ? 0 : -1;
}

// -1 when there was no such subscription.
int unsubscribe(uint32_t event_id, uint64_t subscriber) {
  std::string call = loader_b_event_name(event_id) + " by " + loader_b_handle_name(subscriber);
  EnterCriticalSection(&table_lock);
  g_loader_b.unsubscribed.push_back(call);
  auto& list = g_loader_b.subscriptions;
  int removed = 0;
  // Stops after the first match: a pair subscribed twice needs two calls to go away.
  for (size_t i = 0; i < list.size() && !removed; i++)
    if (list[i].event_id == event_id && list[i].subscriber == subscriber) {
      list.erase(list.begin() + i);
      removed = 1;
    }
  g_loader_b.removed_count += removed;
  LeaveCriticalSection(&table_lock);
  return removed ? 0 : -1;
}

// The handle is not checked: 0 gives 4294963900, which subscribe accepts but which reads back as
// "?".
uint32_t get_event_id(uint64_t handle) { return event_id_of(handle); }

// Any other slot: the add-on relies on something the loader does not offer.
template <int offset>
void trap_slot() {
  printf("loader-b: the add-on called slot 0x%02X\n", offset);
  // ExitProcess bypasses the C runtime's normal exit, so the line is flushed first.
  fflush(stdout);
  ExitProcess(90);
}

function_table table = {get_handle,
                        {(void*)trap_slot<0x08>, (void*)trap_slot<0x10>},
                        get_function,
                        {(void*)trap_slot<0x20>, (void*)trap_slot<0x28>, (void*)trap_slot<0x30>,
                         (void*)trap_slot<0x38>},
                        subscribe,
                        unsubscribe,
                        get_event_id,
                        {(void*)trap_slot<0x58>, (void*)trap_slot<0x60>, (void*)trap_slot<0x68>,
                         (void*)trap_slot<0x70>}};

// What loader B hands a subscriber along with an event.
struct event_payload {
  uint32_t event_id;
  void* data;
};
}  // namespace

std::string loader_b_handle_name(uint64_t handle) {
  EnterCriticalSection(&table_lock);
  std::string name = "?";
  // The lower bound comes first because the unsigned subtraction would wrap for smaller handles.
  if (handle >= 0x1000 && handle - 0x1000 < names.size()) {
    char text[256];
    WideCharToMultiByte(CP_UTF8, 0, names[handle - 0x1000].c_str(), -1, text, 256, nullptr, nullptr);
    name = text;
  }
  LeaveCriticalSection(&table_lock);
  return name;
}

std::string loader_b_event_name(uint32_t event_id) {
  // Undoes event_id_of: 702 becomes handle 0x1002, the third name.
  return event_id < 700 ? "?" : loader_b_handle_name((uint64_t)(event_id - 700) + 0x1000);
}

loader_b_description* loader_b_get_description(HMODULE library) {
  auto get = (loader_b_description * (*)()) GetProcAddress(library, "vyraddon_get_description");
  return get ? get() : nullptr;
}

uint32_t loader_b_load(HMODULE library) {
  auto load = (uint32_t(*)(function_table*, ...))GetProcAddress(library, "vyraddon_load");
  // the loader passes more than the table; the add-on takes only the table
  return load ? load(&table, (void*)0x1234, 77) : 0xFFFFFFFF;
}

int loader_b_raise(const wchar_t* event) {
  uint32_t id = event_id_of(get_handle(event));
  event_payload payload = {id, nullptr};
  EnterCriticalSection(&table_lock);
  // Handlers run on a copy and outside the lock, so they may subscribe or unsubscribe without
  // upsetting the loop. One removed by an earlier handler is still called in this round.
  std::vector<loader_b_subscription> subscribers(g_loader_b.subscriptions);
  LeaveCriticalSection(&table_lock);
  int called = 0;
  for (const loader_b_subscription& s : subscribers)
    if (s.event_id == id && s.handler) {
      ((void (*)(event_payload*))s.handler)(&payload);
      called++;
    }
  return called;
}

uint32_t loader_b_unload(HMODULE library) {
  auto unload = (uint32_t(*)(...))GetProcAddress(library, "vyraddon_unload");
  return unload ? unload(&table) : 0xFFFFFFFF;
}
