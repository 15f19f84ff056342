// The extension table: the slot array and the words around it, the claim and
// release of slots, and the guarded calls into extension code.
//
// The words live in main_state; the table points at them. Until start-up
// binds the table to main_state (bind_extension_fields) it points at words of
// its own, which is also what the tests use.
//
// Calls into an extension run under a guard. A fault is caught, written to the
// text log and to message channel 9 with the extension's name, and that
// extension gets no further callbacks; the game and the other extensions go
// on. Every callback is counted while it runs (per slot), so that releasing an
// extension waits until no other thread is inside it before its library goes;
// a release from inside the extension's own callback is finished when that
// callback, the outermost one of the extension on that thread, returns.
#pragma once
#include <windows.h>
#include <cstdint>

#include "extensions/extension_slot.h"

struct extension_fields {
  extension_slot* slots;      // extension_slots: 129 slots, zeroed
  uint64_t* slot_refs;        // extension_slot_refs: what each init published (pointer)
  uint32_t* slot_values;      // extension_slot_values: what each init published (size)
  volatile uint32_t* count;   // extension_count: highest claimed index + 1; never decreases
  volatile uint32_t* has_combat_extension;
  volatile uint32_t* has_options_tab_extension;
  volatile uint32_t* has_options_windows_extension;
  volatile uint32_t* has_window_message_extension;
  volatile uint32_t* extended_mode;        // gates the extended callbacks; set by no code of ours
  volatile uint32_t* processing_disabled;  // stops combat delivery
  void* volatile* swap_chain;              // the game's swap chain as the render hooks saw it
};

// The table as the delivery loops and the exports see it.
extern extension_fields g_extension_table;

// Points the table at main_state's words; the three blocks are allocated
// when they are null. Call before anything is loaded.
void bind_extension_fields(const extension_fields* fields);
// Puts the table back on its own words, zeroed (tests).
void reset_extension_table();

inline uint32_t extension_count() { return *g_extension_table.count; }
inline extension_slot* extension_slot_at(uint32_t index) { return &g_extension_table.slots[index]; }

// Under the start lock: the first free slot of the 128, marked loading, its
// index at +12, the count raised to cover it. Null when all are taken.
extension_slot* claim_extension_slot();
// A loaded slot (not one still loading) carrying the signature, or null.
extension_slot* find_extension_by_signature(uint32_t signature);
// A loaded slot holding the module, or null.
extension_slot* find_extension_by_module(HMODULE module);

// Clears the slot (when given) under the start lock, waits until no other
// thread runs a callback of it, then calls the extension's release function
// and, with free_library set, FreeLibrary. From inside one of that
// extension's callbacks the release function and FreeLibrary run when the
// outermost of them returns.
void release_extension(extension_slot* slot, HMODULE module, uint32_t free_library);

// Calls the export (get_init_addr or get_release_addr) with the host's seven
// arguments; its result, or 0 when it is missing or faulted (reported).
uint64_t call_extension_export(HMODULE module, const char* export_name);

// The seven arguments. The build text: main_state's, else one made here.
const char* extension_build_text();

// One callback in flight: the slot's count is held while it runs, and the
// frame tells a release on this thread that it runs inside the extension.
struct extension_call_frame {
  extension_call_frame* outer;
  uint64_t module;
  uint32_t index;
};
// Begins a call of the callback at the given byte offset of slot index:
// returns the callback (null: nothing to call; the call has ended already).
void* begin_extension_call(uint32_t index, uint32_t offset, extension_call_frame* frame);
// Ends it: faulted 1 disables the extension (reported once, naming the slot).
void end_extension_call(extension_call_frame* frame, uint32_t faulted, const char* slot_name);

// Reports a fault in extension code and disables the slot's extension when
// index is a slot of it. who: the extension's name or its file's path.
void report_extension_fault(const char* who, const char* where);
// Whether a fault disabled the extension of the slot.
uint32_t is_extension_disabled(uint32_t index);
// Callbacks of the slot that are running now.
uint32_t get_extension_calls_in_flight(uint32_t index);
