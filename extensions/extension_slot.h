// The extension slot: one 192-byte record per loaded extension. Its bytes are
// the extension's own extension_info table, copied verbatim, with the module
// handle, the name and build copies and the active flag written over by the
// host. Extensions read slots through listextension, so every offset is fixed.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct agent_record;
struct evtc_event;
struct extension_agent;

// Callback slots (arguments and callers: extensions/extension_delivery.h).
typedef uint32_t (*window_message_callback)(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
typedef void (*combat_callback)(evtc_event* event, extension_agent* source, extension_agent* destination,
                                const char* skill_name, uint64_t id, uint64_t revision);
typedef void (*imgui_callback)(uint32_t game_ui_shown, uint32_t hide_flags);
typedef void (*plain_callback)();
typedef void (*options_windows_callback)(const char* window_name);
typedef void (*game_tick_callback)(agent_record* self, void* character, void* player);
typedef void (*agent_added_callback)(agent_record* agent);
typedef void (*agent_removed_callback)(agent_record* agent, uint32_t is_self);

// What an extension's init function returns (same offsets as the slot).
struct extension_info {
  uint64_t size;  // bytes of the table; with signature 0: the reason text (char*), or null
  uint32_t signature;  // non-zero identifies the extension; 0 refuses to load
  uint32_t imgui_version;
  const char* name;
  const char* build;
  window_message_callback window_message_cb;
  combat_callback combat_cb;
  imgui_callback imgui_cb;
  plain_callback options_tab_cb;
  combat_callback combat_local_cb;
  window_message_callback hotkey_cb;
  options_windows_callback options_windows_cb;
  uint64_t reserved_a[3];  // copied, never called
  game_tick_callback game_tick_cb;
  uint64_t reserved_b[2];  // copied, never called
  agent_added_callback agent_added_cb;
  agent_removed_callback agent_removed_cb;
  plain_callback game_message_cb;
  plain_callback coded_message_cb;
  plain_callback resize_buffers_cb;
  plain_callback pre_draw_cb;
  uint32_t active;  // the host's own flag in a slot
  uint8_t spare[4];
};

// A loaded slot. While a slot is claimed and not yet loaded its module field
// is all ones and three fields carry the load's arguments (see the accessors
// below); a free slot is all zeroes.
struct extension_slot {
  uint64_t module;            // HMODULE; all ones while loading; 0 = free
  uint32_t signature;         // while claimed: the copy limit (192)
  uint32_t imgui_version;     // while claimed: the slot index
  union {
    char* name;               // host's copy
    wchar_t* loading_path;    // while claimed: the wide path of the library
  };
  char* build;                // host's copy
  union {
    window_message_callback window_message_cb;
    uint64_t loading_silent;  // while claimed: 1 for a join through addextension2
  };
  combat_callback combat_cb;
  imgui_callback imgui_cb;
  plain_callback options_tab_cb;
  combat_callback combat_local_cb;
  window_message_callback hotkey_cb;
  options_windows_callback options_windows_cb;
  uint64_t reserved_a[3];
  game_tick_callback game_tick_cb;
  uint64_t reserved_b[2];
  agent_added_callback agent_added_cb;
  agent_removed_callback agent_removed_cb;
  plain_callback game_message_cb;
  plain_callback coded_message_cb;
  plain_callback resize_buffers_cb;
  plain_callback pre_draw_cb;
  volatile uint32_t active;   // 1 after a successful load
  uint8_t spare[4];           // copied, not read
};

constexpr uint64_t slot_loading = ~0ull;
constexpr uint32_t extension_slot_size = 192;
constexpr uint32_t extension_slot_capacity = 128;   // slots ever claimed
constexpr uint32_t extension_slot_allocated = 129;  // slots allocated
// The host's interface version word, handed to every init function.
constexpr uint32_t extension_interface_version = 560;
// The constant handed to the exported getters.
constexpr uint32_t extension_getter_constant = 11;

// load_extension's and addextension2's results.
enum load_result : uint32_t {
  load_ok = 0,             // loaded, or silently skipped (not an extension of this system)
  load_refused = 1,        // signature 0
  load_imgui_mismatch = 2, // GUI callbacks built against another GUI version
  load_duplicate = 4,      // that signature is already loaded
  load_no_table = 5,       // the init function gave no table
  load_no_init = 6,        // no get_init_addr export
  load_failed = 7,         // the library would not load
};

// The loading meanings of a claimed slot's fields.
inline wchar_t*& slot_path(extension_slot* s) { return s->loading_path; }
inline uint32_t& slot_copy_limit(extension_slot* s) { return s->signature; }
inline uint32_t& slot_index_field(extension_slot* s) { return s->imgui_version; }
inline uint64_t& slot_silent_flag(extension_slot* s) { return s->loading_silent; }

#define KX_SLOT_OFFSETS(T)                                                                                   \
  static_assert(sizeof(T) == 192, #T " is 192 bytes");                                                      \
  static_assert(offsetof(T, signature) == 8 && offsetof(T, imgui_version) == 12 && offsetof(T, name) == 16 && \
                    offsetof(T, build) == 24 && offsetof(T, window_message_cb) == 32 &&                      \
                    offsetof(T, combat_cb) == 40 && offsetof(T, imgui_cb) == 48 &&                           \
                    offsetof(T, options_tab_cb) == 56 && offsetof(T, combat_local_cb) == 64 &&               \
                    offsetof(T, hotkey_cb) == 72 && offsetof(T, options_windows_cb) == 80 &&                 \
                    offsetof(T, reserved_a) == 88 && offsetof(T, game_tick_cb) == 112 &&                     \
                    offsetof(T, reserved_b) == 120 && offsetof(T, agent_added_cb) == 136 &&                  \
                    offsetof(T, agent_removed_cb) == 144 && offsetof(T, game_message_cb) == 152 &&           \
                    offsetof(T, coded_message_cb) == 160 && offsetof(T, resize_buffers_cb) == 168 &&         \
                    offsetof(T, pre_draw_cb) == 176 && offsetof(T, active) == 184 && offsetof(T, spare) == 188, \
                #T " field offsets")
KX_SLOT_OFFSETS(extension_info);
KX_SLOT_OFFSETS(extension_slot);
#undef KX_SLOT_OFFSETS
