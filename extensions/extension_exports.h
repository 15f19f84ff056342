// The work behind the library's extension interface exports (addextension2,
// removeextension2, listextension, e0, e3 to e10; host/dll/own_entries.cpp),
// and the words they publish. Each can be called from any thread.
#pragma once
#include <windows.h>
#include <cstdint>

#include "extensions/extension_slot.h"
#include "foundation/appearance.h"

struct evtc_event;

// addextension2: joins a library the caller has loaded; no load warning is
// written. A full table (with a text-log line) or a null module gives
// load_failed.
uint32_t add_extension(HMODULE module);
// removeextension2: releases the loaded extension of that signature and
// frees its library once; its module handle, or null when none matched.
HMODULE remove_extension(uint32_t signature);
// listextension: every slot holding a module (loading ones too), in order.
void list_extensions(void (*callback)(extension_slot* slot));

// Published at start-up: the ini path and the colour tables.
void publish_extension_interface(const wchar_t* ini_path, const colour_tables* colours);
// Recomputed on every drawn frame from the settings (the render pass).
void update_extension_frame_words(uint32_t ui_hidden);

const wchar_t* get_published_ini_path();        // e0
void write_extension_log_line(const char* text);  // e3
colour_row* get_published_core_colours();       // e4
void get_published_colour_tables(void** out);   // e5: core, profession b, profession t, squad b, squad t
uint64_t get_extension_ui_flags();              // e6
uint64_t get_extension_modifiers();             // e7
void add_extension_message(const char* text);   // e8

// e9 (state change 40) and e10 (49): the caller's event gets the state change
// and the signature in its last four bytes; a copy goes to the event thread.
// Non-zero when it was queued; 0 without a running event thread.
uint32_t post_extension_event(evtc_event* event, uint32_t signature, uint8_t state_change);
