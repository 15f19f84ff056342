/*
 * Keeps the extension slots and controls every entry into and exit from extension code. A slot is
 * claimed under start_lock; callbacks then go through begin_extension_call and end_extension_call,
 * which hold the slot's in_flight count and a per-thread chain of frames. release_extension
 * empties the slot, waits for other threads' counts to drop, and either finishes the release or,
 * when the chain shows this thread inside the same module, leaves it to end_extension_call. A
 * faulted callback sets the slot's disabled flag, after which begin_extension_call returns null.
 */
#include "extensions/extension_table.h"

#include <imgui.h>

#include <cstdlib>
#include <cstring>

#include "foundation/build_info.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"

namespace {

// The table's own words, used until start-up binds main_state's.
struct own_words {
  uint32_t count;
  uint32_t has_combat_extension;
  uint32_t has_options_tab_extension;
  uint32_t has_options_windows_extension;
  uint32_t has_window_message_extension;
  uint32_t extended_mode;
  uint32_t processing_disabled;
  void* swap_chain;
} own;

extension_fields own_fields() {
  extension_fields f = {};
  f.count = &own.count;
  f.has_combat_extension = &own.has_combat_extension;
  f.has_options_tab_extension = &own.has_options_tab_extension;
  f.has_options_windows_extension = &own.has_options_windows_extension;
  f.has_window_message_extension = &own.has_window_message_extension;
  f.extended_mode = &own.extended_mode;
  f.processing_disabled = &own.processing_disabled;
  f.swap_chain = &own.swap_chain;
  return f;
}

// Per slot, on a cache line of its own: the callbacks running now, and
// whether a fault disabled the slot's extension.
struct alignas(64) slot_state {
  volatile LONG in_flight;
  volatile LONG disabled;
};
// Kept outside the 192-byte slots, so clearing a slot leaves its running count intact for
// release_extension to wait on.
slot_state states[extension_slot_allocated];

// A release waiting for the outermost callback of its extension on this
// thread to return.
struct deferred_release {
  deferred_release* next;
  uint64_t module;
  uint32_t free_library;
};

// Per thread: the innermost callback frame and the deferred releases.
DWORD frame_index = TLS_OUT_OF_INDEXES;
DWORD deferred_index = TLS_OUT_OF_INDEXES;
volatile LONG tls_ready;

// tls_ready goes from 0 (untouched) to 1 (one thread is allocating) to 2 (both indexes usable).
// Threads that lose the exchange spin until 2, so none continues with TLS_OUT_OF_INDEXES while the
// allocation is under way.
void ensure_tls() {
  if (tls_ready == 2) return;
  if (InterlockedCompareExchange(&tls_ready, 1, 0) == 0) {
    frame_index = TlsAlloc();
    deferred_index = TlsAlloc();
    InterlockedExchange(&tls_ready, 2);
  }
  while (tls_ready != 2) YieldProcessor();
}

struct tls_setup {
  tls_setup() { ensure_tls(); }
} tls_at_load;

// TlsGetValue clears the thread's last error; the game's threads keep theirs.
void* tls_get(DWORD index) {
  DWORD error = GetLastError();
  void* value = TlsGetValue(index);
  SetLastError(error);
  return value;
}
void tls_set(DWORD index, void* value) {
  DWORD error = GetLastError();
  TlsSetValue(index, value);
  SetLastError(error);
}

// Slot words are cleared and written eight bytes at a time: a reader without
// the lock sees each pointer either before or after, never in part.
void clear_slot_words(extension_slot* slot) {
  volatile uint64_t* words = reinterpret_cast<volatile uint64_t*>(slot);
  // Words 1 to 23 go first and the module word last, since claim_extension_slot takes a zero
  // module as a free slot.
  for (uint32_t i = 1; i < extension_slot_size / 8; i++) words[i] = 0;
  words[0] = 0;  // the slot is free only once it is empty
}

void ensure_blocks() {
  extension_fields& t = g_extension_table;
  if (!t.slots) t.slots = static_cast<extension_slot*>(alloc_bytes(extension_slot_allocated * sizeof(extension_slot)));
  if (!t.slot_refs) t.slot_refs = static_cast<uint64_t*>(alloc_bytes(extension_slot_allocated * sizeof(uint64_t)));
  if (!t.slot_values) t.slot_values = static_cast<uint32_t*>(alloc_bytes(extension_slot_allocated * sizeof(uint32_t)));
}

// Counts the frames matching either key; ~0u switches the index test off and module 0 the module
// test. The module key still works after the slot has been cleared.
uint32_t frames_on_this_thread(uint32_t index, uint64_t module) {
  uint32_t n = 0;
  for (auto* f = static_cast<extension_call_frame*>(tls_get(frame_index)); f; f = f->outer)
    if ((index != ~0u && f->index == index) || (module && f->module == module)) n++;
  return n;
}

// The file path of a module, as UTF-8 (for reports).
void module_label(HMODULE module, char* out, uint32_t size) {
  wchar_t path[384] = {};
  GetModuleFileNameW(module, path, 384);
  out[0] = 0;
  // A path that does not fit can leave the buffer without a terminator, so the last byte is kept
  // out of the call and set to zero afterwards.
  WideCharToMultiByte(CP_UTF8, 0, path, -1, out, (int)size - 1, nullptr, nullptr);
  out[size - 1] = 0;
}

// A fault in the release function is reported, but the library is still freed when free_library is
// set. Null and the loading marker are not module handles and end here.
void finish_release(uint64_t module_word, uint32_t free_library) {
  HMODULE module = reinterpret_cast<HMODULE>(module_word);
  if (!module || module_word == slot_loading) return;
  uint64_t release = call_extension_export(module, "get_release_addr");
  if (release) {
    auto fn = reinterpret_cast<void (*)()>(release);
    if (!run_guarded([&] { fn(); })) {
      char label[384];
      module_label(module, label, sizeof label);
      report_extension_fault(label, "release");
    }
  }
  if (free_library) FreeLibrary(module);
}

// Runs the deferred releases whose extension no longer has a callback
// frame on this thread.
void run_ready_releases() {
  auto* head = static_cast<deferred_release*>(tls_get(deferred_index));
  deferred_release** link = &head;
  while (*link) {
    deferred_release* d = *link;
    if (frames_on_this_thread(~0u, d->module)) {
      link = &d->next;
      continue;
    }
    *link = d->next;
    // The shortened list is stored before the release function runs, because that function may
    // queue or finish releases itself. For the same reason the head is read again afterwards and
    // the walk starts over.
    tls_set(deferred_index, head);
    finish_release(d->module, d->free_library);
    free_uncounted(d);
    head = static_cast<deferred_release*>(tls_get(deferred_index));
    link = &head;
  }
  tls_set(deferred_index, head);
}

void disable_slot(uint32_t index, uint64_t module, const char* where) {
  char name[384] = {};
  int report = 0;
  enter_lock(&start_lock);
  extension_slot* s = extension_slot_at(index);
  // The callback's count is already dropped here, so the slot may have been released and claimed
  // again. Comparing modules keeps the fault from disabling its new owner, and the flag test
  // limits the report to the first fault.
  if (s->module == module && !states[index].disabled) {
    states[index].disabled = 1;
    report = 1;
    if (s->name)
      strncpy(name, s->name, sizeof name - 1);
    else
      module_label(reinterpret_cast<HMODULE>(module), name, sizeof name);
  }
  leave_lock(&start_lock);
  if (report) report_extension_fault(name, where);
}

}  // namespace

// Until the blocks are allocated slots is null, but count is 0 as well, so the find functions
// return without indexing it.
extension_fields g_extension_table = own_fields();

void bind_extension_fields(const extension_fields* fields) {
  g_extension_table = *fields;
  ensure_blocks();
}

void reset_extension_table() {
  // own_fields returns null block pointers, so the three blocks are carried over by hand and
  // zeroed rather than allocated anew.
  extension_fields& t = g_extension_table;
  extension_slot* slots = t.slots;
  uint64_t* refs = t.slot_refs;
  uint32_t* values = t.slot_values;
  own = {};
  t = own_fields();
  t.slots = slots;
  t.slot_refs = refs;
  t.slot_values = values;
  ensure_blocks();
  memset(t.slots, 0, extension_slot_allocated * sizeof(extension_slot));
  memset(t.slot_refs, 0, extension_slot_allocated * sizeof(uint64_t));
  memset(t.slot_values, 0, extension_slot_allocated * sizeof(uint32_t));
  memset(states, 0, sizeof states);
}

extension_slot* claim_extension_slot() {
  extension_slot* found = nullptr;
  enter_lock(&start_lock);
  ensure_blocks();
  for (uint32_t i = 0; i < extension_slot_capacity; i++) {
    extension_slot* s = extension_slot_at(i);
    if (s->module) continue;
    s->module = slot_loading;
    slot_index_field(s) = i;
    // A fault of the slot's previous extension must not silence the new one. in_flight is left
    // alone, as another thread may be holding it at this moment.
    states[i].disabled = 0;
    // With slots 0 and 1 taken, claiming slot 2 raises the count to 3; reclaiming slot 0 later
    // leaves it at 3.
    if (*g_extension_table.count < i + 1) *g_extension_table.count = i + 1;
    found = s;
    break;
  }
  leave_lock(&start_lock);
  return found;
}

extension_slot* find_extension_by_signature(uint32_t signature) {
  uint32_t count = extension_count();
  for (uint32_t i = 0; i < count; i++) {
    extension_slot* s = extension_slot_at(i);
    uint64_t module = s->module;
    // a claimed slot's +8 is its copy limit, not a signature
    if (module && module != slot_loading && s->signature == signature) return s;
  }
  return nullptr;
}

extension_slot* find_extension_by_module(HMODULE module) {
  uint32_t count = extension_count();
  for (uint32_t i = 0; i < count; i++) {
    extension_slot* s = extension_slot_at(i);
    // The null test matters: free slots hold 0 and would otherwise match a null module.
    if (module && s->module == reinterpret_cast<uint64_t>(module)) return s;
  }
  return nullptr;
}

void release_extension(extension_slot* slot, HMODULE module, uint32_t free_library) {
  uint32_t index = ~0u;
  if (slot) {
    index = static_cast<uint32_t>(slot - g_extension_table.slots);
    enter_lock(&start_lock);
    clear_slot_words(slot);
    leave_lock(&start_lock);
  }
  // Pairs with the interlocked increment in begin_extension_call: either that call sees the
  // emptied slot and backs out, or the loop below sees its count. The wait is outside start_lock,
  // so a callback needing that lock can still finish.
  MemoryBarrier();
  if (index != ~0u) {
    // every other thread's callback of this slot has to return first
    uint32_t own_calls = frames_on_this_thread(index, 0);
    // This thread's own callbacks cannot return while it waits here, so they are subtracted: with
    // 3 in flight and 2 of them on this thread, the loop ends once the count is 2.
    for (uint32_t spins = 0; (uint32_t)states[index].in_flight > own_calls; spins++) {
      if (spins < 64)
        SwitchToThread();
      else
        Sleep(1);
    }
  }
  uint64_t module_word = reinterpret_cast<uint64_t>(module);
  // Freeing the library now would unmap code this thread still has to return into, so the release
  // is queued on the thread and end_extension_call runs it.
  if (module && frames_on_this_thread(~0u, module_word)) {
    ensure_tls();
    auto* d = static_cast<deferred_release*>(alloc_uncounted(sizeof(deferred_release)));
    d->module = module_word;
    d->free_library = free_library;
    d->next = static_cast<deferred_release*>(tls_get(deferred_index));
    tls_set(deferred_index, d);
    return;
  }
  finish_release(module_word, free_library);
}

const char* extension_build_text() {
  if (g_main_state.build_id && g_main_state.build_id[0]) return g_main_state.build_id;
  static char own_build[build_id_size];
  // Threads arriving together wait for the first one to fill the buffer, so none reads a
  // half-written text.
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](INIT_ONCE*, void*, void**) -> BOOL {
        format_build_id(own_build);
        return TRUE;
      },
      nullptr, nullptr);
  return own_build;
}

// Returns 0 alike for a missing export, a fault and an export that itself returned 0; only the
// fault is reported.
uint64_t call_extension_export(HMODULE module, const char* export_name) {
  if (!module || reinterpret_cast<uint64_t>(module) == slot_loading) return 0;
  FARPROC found = GetProcAddress(module, export_name);
  if (!found) return 0;
  typedef uint64_t (*getter)(const char*, void*, void*, HMODULE, void* (*)(size_t), void (*)(void*), uint32_t);
  getter fn = reinterpret_cast<getter>(found);
  const char* build = extension_build_text();
  void* context = ImGui::GetCurrentContext();
  void* swap_chain = *g_extension_table.swap_chain;
  HMODULE self = own_module;
  volatile uint64_t result = 0;
  if (!run_guarded([&] { result = fn(build, context, swap_chain, self, malloc, free, extension_getter_constant); })) {
    char label[384];
    module_label(module, label, sizeof label);
    report_extension_fault(label, export_name);
    return 0;
  }
  return result;
}

void* begin_extension_call(uint32_t index, uint32_t offset, extension_call_frame* frame) {
  slot_state* st = &states[index];
  InterlockedIncrement(&st->in_flight);  // a full barrier before the slot is read
  extension_slot* s = extension_slot_at(index);
  uint64_t module = *reinterpret_cast<volatile uint64_t*>(&s->module);
  void* fn = *reinterpret_cast<void* volatile*>(reinterpret_cast<uint8_t*>(s) + offset);
  // The loading test is needed because a claimed slot's fields hold load arguments: for a silent
  // load the word at offset 32, window_message_cb, is 1 and would be called as an address.
  if (!fn || !module || module == slot_loading || st->disabled) {
    InterlockedDecrement(&st->in_flight);
    return nullptr;
  }
  frame->module = module;
  frame->index = index;
  // The frame is linked, not copied, so the caller's storage must stay valid until
  // end_extension_call. After a null return no frame is linked and end_extension_call must not be
  // called.
  frame->outer = static_cast<extension_call_frame*>(tls_get(frame_index));
  tls_set(frame_index, frame);
  return fn;
}

void end_extension_call(extension_call_frame* frame, uint32_t faulted, const char* slot_name) {
  // a fault may have left inner frames behind: this frame's outer is the truth
  tls_set(frame_index, frame->outer);
  InterlockedDecrement(&states[frame->index].in_flight);
  if (faulted) disable_slot(frame->index, frame->module, slot_name);
  // Runs after the frame is unlinked; otherwise the frame would still count as being inside the
  // module and its release would stay queued.
  if (tls_get(deferred_index)) run_ready_releases();
}

void report_extension_fault(const char* who, const char* where) {
  log_printf("error: extension \"%s\" faulted in %s and was disabled", who, where);
  add_message(get_message_log(), 9, "<c=#%s>error</c>: extension \"%s\" faulted in %s and was disabled", "FF6060",
              who, where);
}

uint32_t is_extension_disabled(uint32_t index) { return states[index].disabled ? 1 : 0; }

// A momentary value: begin_extension_call also raises it briefly for calls that turn out to have
// nothing to run.
uint32_t get_extension_calls_in_flight(uint32_t index) { return (uint32_t)states[index].in_flight; }
