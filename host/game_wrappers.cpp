// Guarded calls into the game. Each wrapper returns its failure value without
// calling when its table entry is zero or an input fails its check, and when
// the call faults (the guard's filter counts the fault).
#include "host/game_wrappers.h"

#include "foundation/guard.h"
#include "host/game_readers.h"
#include "host/main_state.h"

namespace {

template <class F>
F table_function(uint32_t slot) {
  // The cast is unchecked, so F must match the signature of the function behind the slot. A zero
  // word becomes a null pointer, which the callers test before calling.
  return (F)game_table_word(slot);
}

// The function at (the object's function table + slot offset + adjust); null
// when the object, the slot offset, the table word or the function word is
// zero or cannot be read.
template <class F>
F virtual_function(const void* object, uint64_t slot_offset, int64_t adjust = 0) {
  // Offset 0 means a missing table entry here, so the first function of an object's table cannot
  // be reached through this helper.
  if (!object || !slot_offset) return nullptr;
  uint64_t table = 0, function = 0;
  if (!copy_guarded(object, 8, &table) || !table) return nullptr;
  // A negative adjust works because the unsigned sum wraps back. With the table at 0x1000 and slot
  // offset 0x20, an adjust of 56 reads the word at 0x1058 and -8 the one at 0x1018.
  if (!copy_guarded((const void*)(table + slot_offset + adjust), 8, &function)) return nullptr;
  return (F)function;
}

// The call's result, or fallback when it faults.
template <class R, class F>
R call_or(R fallback, F&& call) {
  // The lambda writes result by reference inside the guard. A caller cannot tell a fallback from a
  // genuine result of the same value, so null or 0 means either "none" or "failed".
  R result = fallback;
  if (!run_guarded([&] { result = call(); })) return fallback;
  return result;
}

typedef void* (*pointer_of_void)();
typedef void* (*pointer_of_pointer)(void*);
typedef void* (*pointer_of_two)(void*, void*);
typedef uint64_t (*word_of_pointer)(void*);
typedef uint64_t (*register_function)(void*, uint64_t, uint64_t, uint64_t);
typedef void* (*content_lookup)(void*, uint32_t, uint32_t);
typedef void* (*agent_lookup)(uint32_t);
// The float return type matters: the Windows x64 convention returns a float in xmm0 but integers
// and pointers in rax, so a wrong type here would read the wrong register.
typedef float (*multiplier_function)(void*, uint16_t, uint32_t);
typedef uint64_t (*curve_function)(uint32_t);
typedef void* (*text_key_function)(uint64_t, void*);
typedef void* (*text_request_function)(void*, game_text_completion, void*);
typedef uint32_t (*build_function)();
typedef uint64_t (*frame_rate_function)(uint32_t, uint32_t);
typedef uint64_t (*ping_function)(uint64_t*, uint64_t*);
typedef void (*motion_function)(void*, float*);

// call(object) -> pointer through a table slot; null on any failure
void* call_pointer_slot(void* object, uint64_t slot_offset) {
  // The object serves twice, as the source of the function table and as the first argument of the
  // call. A null object ends here, because virtual_function returns null for it.
  pointer_of_pointer fn = virtual_function<pointer_of_pointer>(object, slot_offset);
  if (!fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(object); });
}

// Unlike call_pointer_slot, this passes the argument on unchecked, null included. Callers that
// must not hand null to the game test it first, as get_game_member and get_game_wide_name do.
void* call_pointer_function(uint32_t slot, void* argument) {
  pointer_of_pointer fn = table_function<pointer_of_pointer>(slot);
  if (!fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(argument); });
}

void* call_pointer_function(uint32_t slot) {
  pointer_of_void fn = table_function<pointer_of_void>(slot);
  if (!fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(); });
}

void* lookup_content(uint32_t slot, uint32_t id, uint32_t content_type) {
  content_lookup fn = table_function<content_lookup>(slot);
  if (!id || !fn) return nullptr;
  // The root is fetched anew for each lookup, which itself calls the game for its context, so the
  // cheaper id and slot checks come first.
  uint8_t* root = (uint8_t*)get_content_root();
  if (!root) return nullptr;
  // The game's lookup takes the type before the id, the reverse of this wrapper's parameters, and
  // starts 8 bytes into the root.
  return call_or<void*>(nullptr, [&] { return fn(root + 8, content_type, id); });
}

int call_motion(void* motion, int64_t adjust, float* out) {
  // The three motion getters share one table entry and differ only in adjust, which is added to
  // that offset in bytes; one function pointer takes 8.
  motion_function fn = virtual_function<motion_function>(motion, game_table_word(gfs_motion_slot_offset), adjust);
  if (!fn) return 0;
  // Here the guard's own result is the answer, since the function returns nothing. When no call is
  // made, out keeps what the caller had in it.
  return run_guarded([&] { fn(motion, out); });
}

// 1 when the UTF-16 text has a first unit that is not 0
int has_text(const void* text) {
  uint16_t first = 0;
  // The guarded copy lets a bad pointer count as no text instead of faulting. Only the first unit
  // is read, so this says nothing about the length or the terminator.
  return text && copy_guarded(text, 2, &first) && first != 0;
}

}  // namespace

void* get_game_context() { return call_pointer_function(gfs_game_context); }

uint64_t register_game_thread(void* game_context, uint64_t arg2, uint64_t arg3, uint64_t arg4) {
  register_function fn = table_function<register_function>(gfs_register_thread);
  if (!fn) return 0;
  return call_or<uint64_t>(0, [&] { return fn(game_context, arg2, arg3, arg4); });
}

void* get_content_root() {
  // A zero offset is taken as a missing entry; without this test the context's first 8 bytes would
  // be returned as the root.
  uint64_t offset = game_table_word(gfs_content_root_offset);
  if (!offset) return nullptr;
  uint8_t* context = (uint8_t*)get_game_context();
  if (!context) return nullptr;
  void* root = nullptr;
  // The root is a pointer stored inside the context, so it is read through the guard. It can be
  // null even when the read succeeds, and lookup_content tests for that.
  if (!copy_guarded(context + offset, 8, &root)) return nullptr;
  return root;
}

void* find_game_content(uint32_t id, uint32_t content_type) {
  return lookup_content(gfs_content_lookup, id, content_type);
}

void* find_game_content_alt(uint32_t id, uint32_t content_type) {
  return lookup_content(gfs_content_lookup_alt, id, content_type);
}

void* find_game_agent(uint32_t instance_id) {
  agent_lookup fn = table_function<agent_lookup>(gfs_find_agent);
  // Instance id 0 is refused before the game is asked, so it gives null like an agent that is not
  // found.
  if (!instance_id || !fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(instance_id); });
}

void* get_game_player(void* character) { return call_pointer_slot(character, game_table_word(gfs_player_slot)); }
void* get_game_owner(void* character) { return call_pointer_slot(character, game_table_word(gfs_owner_slot)); }
// the object's own third table slot, present in every object that owns a buff list
constexpr uint32_t object_agent_slot = 16;  // its byte offset in the object's table
void* get_game_object_agent(void* object) { return call_pointer_slot(object, object_agent_slot); }

void* get_game_member_list(void* player) { return call_pointer_function(gfs_member_list, player); }

void* get_game_member(void* player) {
  if (!player) return nullptr;
  void* list = get_game_member_list(player);
  // A null list needs no test of its own: virtual_function returns null for it. The function comes
  // from the list's table and takes the list first, then the player.
  pointer_of_two fn = virtual_function<pointer_of_two>(list, game_table_word(gfs_member_slot));
  if (!fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(list, player); });
}

uint64_t is_game_member_in_party(void* member) {
  // The result is the game's raw word, so test it for nonzero; 0 also covers a null member and a
  // failed call.
  word_of_pointer fn = table_function<word_of_pointer>(gfs_party_test);
  if (!member || !fn) return 0;
  return call_or<uint64_t>(0, [&] { return fn(member); });
}

void* get_game_squad() { return call_pointer_function(gfs_squad); }
void* get_game_guild(void* player) { return call_pointer_slot(player, game_table_word(gfs_guild_slot)); }
void* get_game_player_build(void* player) { return call_pointer_slot(player, game_table_word(gfs_build_slot)); }

const wchar_t* get_game_wide_name(void* object) {
  if (!object) return nullptr;
  const wchar_t* text = (const wchar_t*)call_pointer_function(gfs_wide_name, object);
  // This is the pointer the game returned, not a copy of the text.
  return has_text(text) ? text : nullptr;
}

float get_item_stat_multiplier(void* item_definition) {
  multiplier_function fn = table_function<multiplier_function>(gfs_item_multiplier);
  if (!item_definition || !fn) return 0.0f;
  // Both fields are read from the definition before the guarded call, so the guard of call_or
  // covers only the game's function and not these reads.
  uint16_t field96 = read_game_u16_96(item_definition);
  uint32_t field76 = read_game_u32_76(item_definition);
  return call_or<float>(0.0f, [&] { return fn(item_definition, field96, field76); });
}

uint64_t get_level_scale(uint32_t curve, uint32_t level) {
  // Valid curves are 0 to 3 and levels 0 to 100, both ends included. The curve test must come
  // before the table access, because curve is added to the first slot.
  if (curve >= 4 || level > 100) return 0;
  // The four curve functions sit in consecutive slots, so curve 2 uses gfs_level_curve_0 + 2;
  // reordering those slots would select the wrong curve.
  curve_function fn = table_function<curve_function>(gfs_level_curve_0 + curve);
  if (!fn) return 0;
  return call_or<uint64_t>(0, [&] { return fn(level); });
}

void* get_content_text_key(uint64_t content) {
  text_key_function fn = table_function<text_key_function>(gfs_content_text_key);
  if (!content || !fn) return nullptr;
  // The function takes a second argument that this wrapper leaves null, whereas
  // get_profession_text_key passes on its caller's.
  return call_or<void*>(nullptr, [&] { return fn(content, nullptr); });
}

void* get_profession_text_key(uint64_t id, void* second) {
  text_key_function fn = table_function<text_key_function>(gfs_profession_text_key);
  // Only the low 32 bits decide whether the id counts as zero, but all 64 are passed on:
  // 0x100000000 is refused and 0x100000005 goes through whole.
  if (!(uint32_t)id || !fn) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(id, second); });
}

void* request_game_text(void* key, game_text_completion completion, void* context) {
  text_request_function fn = table_function<text_request_function>(gfs_text_request);
  // On this return the game has received neither the completion nor the context, so the completion
  // will not run and the context stays with the caller.
  if (!fn || !has_text(key)) return nullptr;
  return call_or<void*>(nullptr, [&] { return fn(key, completion, context); });
}

uint32_t get_game_build() {
  build_function fn = table_function<build_function>(gfs_build_number);
  if (!fn) return 0;
  return call_or<uint32_t>(0, [&] { return fn(); });
}

uint64_t get_frame_rate(uint32_t a, uint32_t b) {
  frame_rate_function fn = table_function<frame_rate_function>(gfs_frame_rate);
  if (!fn) return 0;
  return call_or<uint64_t>(0, [&] { return fn(a, b); });
}

uint64_t get_ping(uint64_t* ping, uint64_t* second) {
  ping_function fn = table_function<ping_function>(gfs_ping);
  // Both pointers are required, even by a caller that wants only one of the values, since the game
  // gets both.
  if (!ping || !second || !fn) return 0;
  return call_or<uint64_t>(0, [&] { return fn(ping, second); });
}

// With 8-byte slots, position lies seven slots after the base entry, facing one slot before it,
// and velocity at the base itself.
int get_agent_position(void* motion, float* out) { return call_motion(motion, 56, out); }
int get_agent_facing(void* motion, float* out) { return call_motion(motion, -8, out); }
int get_agent_velocity(void* motion, float* out) { return call_motion(motion, 0, out); }
