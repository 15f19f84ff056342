// The game's server messages. The game processes every message through one
// dispatch routine; its two hooked occurrences call dispatch_game_message,
// which remembers the message object and its payload and calls the handler
// registered for the message's type in the combat context's
// message_handler_table. The eight handlers turn combat messages into
// activations, pseudo-skill hits, downs, deaths and effects; the map
// message has a hook of its own. Every handler first checks the game's
// layout value for its message: a layout the program was not built for is
// reported once and disables processing.
//
// The message being dispatched is kept per thread: the combat hooks whose
// sites lie inside the game's processing of a message run after
// dispatch_game_message has returned, on the same thread, and read the
// payload from there (copy_payload). Every read of a message, payload or
// sub-record is guarded, so a stale or short one only makes its reader do
// nothing.
#pragma once
#include <cstdint>
#include <cstring>

struct combat_context;
struct hook_context;

// A message handler: (payload, an argument it ignores, message type).
typedef void (*game_message_handler)(void* payload, void* unused, uint32_t type);

// The message the calling thread's game dispatch last handed over; both null
// on a thread that never dispatched.
struct dispatched_message {
  void* message;     // the game's message object
  uint8_t* payload;  // its payload
};
dispatched_message* get_dispatched_message();

// Copies the first size bytes of this thread's payload into out: 0 when the
// thread has no payload or it cannot be read.
int copy_payload(void* out, uint32_t size);
// Copies size bytes of the game object at address: 0 for null or unreadable.
int copy_game_bytes(const void* address, uint32_t size, void* out);

// A little-endian field of a copied block.
template <class T>
inline T field_at(const uint8_t* bytes, uint32_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

// The reported-once marks of the handlers, in main_state's order.
enum layout_mark : uint32_t {
  mark_message_33,
  mark_message_35,
  mark_message_57,
  mark_message_62,
  mark_message_67,
  mark_message_84,
  mark_message_71,
  mark_message_76,
  mark_map_message,
  layout_mark_count,
};

// The layout check every handler makes first, on this thread's message: 1
// when its descriptor's layout value is the expected one. A mismatch is
// reported once per mark (text log and channel 9), sets layout_mismatch and
// processing_disabled, and gives 0 ever after for the mark; a message whose
// descriptor cannot be read gives 0 without a report.
int check_message_layout(uint32_t mark, uint32_t expected, uint32_t type);

// Fills the handler table (run by the deferred start of the first game tick).
void install_message_handlers(combat_context* ctx);

// The eight message handlers (and the empty one of type 32).
void handle_message_32(void* payload, void* unused, uint32_t type);
void handle_message_33(void* payload, void* unused, uint32_t type);
void handle_message_35(void* payload, void* unused, uint32_t type);
void handle_message_57(void* payload, void* unused, uint32_t type);
void handle_message_62(void* payload, void* unused, uint32_t type);
void handle_message_67(void* payload, void* unused, uint32_t type);
void handle_message_71(void* payload, void* unused, uint32_t type);
void handle_message_76(void* payload, void* unused, uint32_t type);
void handle_message_84(void* payload, void* unused, uint32_t type);

// Downs and deaths of squad members that the combat messages reported since
// load (the combat context keeps no word for them).
struct squad_fall_counts {
  volatile long downs;
  volatile long deaths;
};
extern squad_fall_counts g_squad_fall_counts;
