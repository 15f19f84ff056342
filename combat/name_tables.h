// Name tables and name requests. The game gives the names of species,
// gadgets, maps and skills only as text keys it decodes asynchronously. The
// program keeps the names it asked for in tables of name_entry (one table per
// kind of id), shows the id itself ("%u") until the game's name arrives, and
// asks the game in the background: requests are queued under a lock by any
// thread, handed to the game once per game tick by drain_name_requests, and
// completed by on_name_resolved on whatever thread the game decodes on.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct agent_record;
struct combat_context;
struct item_pool;

enum name_state : uint16_t {
  name_not_asked = 0,  // or the last try failed
  name_pending = 1,
  name_named = 2,
};

// A name-table entry (152 bytes).
struct name_entry {
  uint64_t last_failure;  // timeGetTime ms of the last try without text; 0 after success
  uint32_t id;
  uint16_t state;
  uint8_t tries;          // at most name_max_tries
  char name[128];         // UTF-8; "%u" of the id until the name arrives
  uint8_t reserved[9];
};
static_assert(sizeof(name_entry) == 152, "name_entry is 152 bytes");
static_assert(offsetof(name_entry, id) == 8 && offsetof(name_entry, state) == 12 &&
              offsetof(name_entry, tries) == 14 && offsetof(name_entry, name) == 15,
              "name_entry field offsets");

constexpr uint8_t name_max_tries = 10;
constexpr uint32_t name_retry_ms = 2000;

// The six tables of the combat_context, in order.
enum name_table_index {
  name_table_species = 0,
  name_table_gadget = 1,
  name_table_map = 5,
  name_table_count = 6,
};

enum name_request_kind : uint32_t {
  name_kind_skill = 0,  // target: a skill_entry
  name_kind_entry = 1,  // target: a name_entry
  name_kind_text = 2,   // target: a text buffer of size bytes (0: 128)
};

// One request, a zeroed heap block freed by its completion (or by the drain
// when the game has no key for it).
struct name_request {
  name_request* next;
  void* target;
  uint32_t id;
  uint32_t kind;
  uint32_t text_key;
  uint32_t size;
  agent_record* copy_target;  // its name takes a copy of the text
  // the agent whose memory the request writes (the copy target, or the owner
  // of a text buffer), and its id: the text is written only while that agent
  // is still registered, so a late answer never lands in a freed record
  agent_record* owner;
  uint64_t owner_id;
};

struct name_request_queue {
  name_request* head;  // newest first
  CRITICAL_SECTION lock;
  uint32_t ready;
};
extern name_request_queue g_name_request_queue;

// Sets up the queue's lock (idempotent; also done at load).
void init_name_request_queue(name_request_queue* queue);

// The entry with this id (made with the "%u" name when missing), asked for
// when due: never while pending or named, not within name_retry_ms of a
// failure, at most name_max_tries times. Id 0 gives the default entry.
name_entry* get_name_entry(combat_context* ctx, uint32_t id, uint32_t text_key, uint32_t kind,
                           item_pool* table);
// The oldest entry with this id, or the default entry (also for id 0).
name_entry* find_name_entry(combat_context* ctx, uint32_t id, item_pool* table);
// Appends an entry with the id and the name "%u"; returns the table's copy.
name_entry* add_placeholder_name(combat_context* ctx, uint32_t id, item_pool* table);

// Queues a request; with id or text key 0 nothing is queued and the target
// stays pending for good. Returns 1.
int push_name_request(name_request_queue* queue, uint32_t id, uint32_t kind, uint32_t text_key,
                      void* target);
// Hands every queued request to the game; returns how many were handled.
uint32_t drain_name_requests(name_request_queue* queue);
// The completion given to the game's text request.
uint64_t on_name_resolved(void* request, const wchar_t* text);

// A request handed straight to the game (no queue) for key; a request the
// game refuses (no key, or the call fails) is freed. 1 when the game took it.
int send_name_request(void* key, name_request* request);
// A new zeroed request block.
name_request* new_name_request(uint32_t kind, void* target, uint32_t id);
// The agent whose memory a request writes (see name_request.owner).
void set_request_owner(name_request* request, agent_record* agent);
// Asks the game for the text of a profession, written into the agent's
// 64-byte name. 1 when the game took the request.
int request_profession_name(agent_record* agent, uint32_t profession);

// Names the WvW and PvE entries from their UI texts (920 and 1166); run by
// the start-up once the UI texts exist.
void set_fixed_name_entries(combat_context* ctx);

// ---- text helpers shared by the name writers ----
// Copies a UTF-8 text into size bytes, never splitting a sequence; returns
// the length written.
uint32_t copy_utf8_text(char* out, uint32_t size, const char* text);
// Converts UTF-16 to UTF-8 into size bytes, cut without splitting a sequence.
uint32_t wide_to_utf8(char* out, uint32_t size, const wchar_t* text);
// Copies a UTF-16 text out of game memory under a guard (at most capacity - 1
// units; stops at an unreadable unit). Returns the units copied.
uint32_t copy_game_wide_text(const wchar_t* text, wchar_t* out, uint32_t capacity);
// Copies a name into markup as plain text: a "<" that would open a colour tag
// or close one ("<c=#", "</c>") becomes "(", so a name never changes the
// colours around it. Returns the length written.
uint32_t copy_markup_text(char* out, uint32_t size, const char* text);
