/*
 * Serves the interface that extensions call back into. Adding, removing and listing work on the
 * slots of the extension table, while the published pointers and packed words are plain globals
 * that the getters read without a lock and that stay null or zero until the publish and update
 * functions have run. Posted events are copied and handed to the event thread as an asynchronous
 * procedure call, so the caller's event is not needed after the post returns.
 */
#include "extensions/extension_exports.h"

#include <cstring>

#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "extensions/extension_loader.h"
#include "extensions/extension_table.h"
#include "extensions/extension_text.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"

namespace {

const wchar_t* volatile published_ini_path;
void* volatile published_colours[5];
volatile uint64_t ui_flags_word;
volatile uint64_t modifier_word;

// On the event thread: the posted copy becomes a combat event.
void CALLBACK on_posted_event(ULONG_PTR copy) {
  queue_extension_event(reinterpret_cast<const evtc_event*>(copy));
  free_uncounted(reinterpret_cast<void*>(copy));
}

}  // namespace

uint32_t add_extension(HMODULE module) {
  // no library: GetModuleFileNameW would name the game itself
  if (!module) return load_failed;
  extension_slot* slot = claim_extension_slot();
  wchar_t* path = static_cast<wchar_t*>(alloc_bytes(260 * sizeof(wchar_t)));
  // Fetched even when no slot was free, because the warning below names the file.
  GetModuleFileNameW(module, path, 260);
  if (!slot) {
    char shown[384];
    wide_to_utf8(path, shown, sizeof shown);
    log_printf("warning: skipped loading \"%s\": %s", shown, "no free extension slot");
    free_bytes(path);
    return load_failed;
  }
  // The path block now belongs to the load: load_extension takes it out of the slot and frees it
  // on success and failure alike.
  slot_path(slot) = path;
  slot_copy_limit(slot) = extension_slot_size;
  // Keeps load_extension from writing its warnings about a refused, mismatched or duplicate
  // library; the caller learns of these from the result.
  slot_silent_flag(slot) = 1;
  LoadLibraryW(path);  // one more reference, never given back
  return load_extension(slot);
}

HMODULE remove_extension(uint32_t signature) {
  uint32_t count = extension_count();
  for (uint32_t i = 0; i < count; i++) {
    extension_slot* s = extension_slot_at(i);
    uint64_t module = s->module;
    // The active flag is set last in a load, so a slot that passes this test has its signature and
    // callbacks in place. The first match is enough, as load_extension refuses a second slot with
    // the same signature.
    if (!module || module == slot_loading || !s->active || s->signature != signature) continue;
    release_extension(s, reinterpret_cast<HMODULE>(module), 1);
    return reinterpret_cast<HMODULE>(module);
  }
  return nullptr;
}

void list_extensions(void (*callback)(extension_slot* slot)) {
  if (!callback) return;
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* s = extension_slot_at(i);
    if (s->module) callback(s);
  }
}

void publish_extension_interface(const wchar_t* ini_path, const colour_tables* colours) {
  published_ini_path = ini_path;
  // Null colours leave the earlier table pointers standing, though the ini path has been replaced.
  // Only pointers are kept, so the tables must outlive every reader.
  if (!colours) return;
  published_colours[0] = colours->core;
  published_colours[1] = (void*)colours->profession_b;
  published_colours[2] = (void*)colours->profession_t;
  published_colours[3] = (void*)colours->squad_b;
  published_colours[4] = (void*)colours->squad_t;
}

void update_extension_frame_words(uint32_t ui_hidden) {
  const settings_values& s = g_settings;
  uint64_t flags = 0;
  if (ui_hidden) flags |= 1;
  if (s.always_draw_windows) flags |= 2;
  if (s.movelock_altui) flags |= 4;
  if (s.clicklock_altui) flags |= 8;
  if (s.window_fastclose) flags |= 16;
  // Built in a local and stored once, so a reader on another thread does not meet a half-built set
  // of flags.
  ui_flags_word = flags;
  // Modifier 1 fills bits 0 to 15, modifier 2 bits 16 to 31, and bits 32 to 47 are all set. With
  // 0x10 and 0x12 the word is 0xFFFF00120010.
  modifier_word = (uint64_t)(s.global_mod1 & 0xFFFF) | ((uint64_t)(s.global_mod2 & 0xFFFF) << 16) |
                  (0xFFFFull << 32);
}

const wchar_t* get_published_ini_path() { return published_ini_path; }

void write_extension_log_line(const char* text) {
  if (text) append_log_line(text, 0);
}

colour_row* get_published_core_colours() { return static_cast<colour_row*>(published_colours[0]); }

void get_published_colour_tables(void** out) {
  if (!out) return;
  // The caller's array must have room for five pointers.
  for (int i = 0; i < 5; i++) out[i] = published_colours[i];
}

uint64_t get_extension_ui_flags() { return ui_flags_word; }
uint64_t get_extension_modifiers() { return modifier_word; }

void add_extension_message(const char* text) {
  // Passed as an argument and not as the format, so percent signs in an extension's text are
  // printed as they are.
  if (text) add_message(get_message_log(), 4, "%s", text);
}

uint32_t post_extension_event(evtc_event* event, uint32_t signature, uint8_t state_change) {
  if (!event) return 0;
  // This and the signature are written into the caller's own event, and stay there even when
  // nothing is queued.
  event->state_change = state_change;
  memcpy(event->pad, &signature, sizeof signature);
  HANDLE thread = get_event_thread();
  if (!thread || thread == INVALID_HANDLE_VALUE) return 0;
  void* copy = alloc_uncounted(sizeof(evtc_event));
  memcpy(copy, event, sizeof(evtc_event));
  DWORD queued = QueueUserAPC(on_posted_event, thread, reinterpret_cast<ULONG_PTR>(copy));
  // A queued copy is freed by on_posted_event. When queueing fails that function never runs, so
  // the copy is freed here.
  if (!queued) free_uncounted(copy);
  return queued;
}
