// Guarded readers of game objects. A null object or a fault inside the copy
// gives the reader's default; a partial copy is never returned.
#include "host/game_readers.h"

#include <cstring>

#include "combat/game_clock.h"
#include "foundation/guard.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

// Turns byte offsets inside game objects into typed values, with read_at and write_at doing the
// guarded copies that the named readers build on. Pointer reads fall back to null and a null
// object is accepted, so a chain of reads can break at one link and still end in the last reader's
// default. The buff searches share walk_buff_list, which reaches the combat model through these
// links and finds nothing until agent_from_game and is_agent_valid are set. Weapon types and some
// stack limits depend on g_reader_type_cache, so it has to be filled before their results mean
// anything.
game_reader_links g_game_reader_links;
// As a global this starts as zeros. cache_item_types fills only the four item types; the stacking
// types have to be set separately before read_buff_max_stacks can tell them apart.
reader_type_cache g_reader_type_cache;

namespace {

// The largest signed 32-bit value serves both as the mark of an endless buff and as the cap for
// times, so callers can test for one number.
constexpr uint32_t endless_ms = 2147483647;

// The field is copied into a local first and returned only if the whole copy succeeded. The
// fallback is also a value the field could really hold, so callers that must tell the two apart
// need a reader with a distinct default.
template <class T>
T read_at(const void* object, uint64_t offset, T fallback) {
  if (!object) return fallback;
  T value;
  if (!copy_guarded((const uint8_t*)object + offset, sizeof(T), &value)) return fallback;
  return value;
}

// Gives 1 only when all bytes of the value were written, and 0 for a null object or a failed
// write. The offset is in bytes, whatever T is.
template <class T>
int write_at(void* object, uint64_t offset, T value) {
  if (!object) return 0;
  return write_guarded((uint8_t*)object + offset, &value, sizeof(T)) ? 1 : 0;
}

// Null stands for both a stored null and a failed read, which lets nested calls pass a broken link
// on without a check at each level.
void* read_ptr(const void* object, uint64_t offset) { return read_at<void*>(object, offset, nullptr); }

// Returns the address of the field inside the game object, not its content. Only 8 bytes are
// tested, and only at this moment, so a longer field, or one used later, still needs a guarded
// copy.
void* probe_field(const void* object, uint64_t offset) {
  if (!object) return nullptr;
  const uint8_t* field = (const uint8_t*)object + offset;
  return probe_readable(field, 8) ? (void*)field : nullptr;
}

// One walk over a buff list: the owner's record must stay live for every
// step, and count and array are re-read each step since the game may change
// the list meanwhile. visit returns 1 to stop at the entry.
template <class V>
void* walk_buff_list(const void* list, V&& visit) {
  if (!list) return nullptr;
  // The list leads to its owner through the object at +176: that object gives the game agent, and
  // the agent gives the record whose validity is tested at each step.
  void* owner_agent = get_game_object_agent(read_ptr(list, 176));
  void* record = g_game_reader_links.agent_from_game && owner_agent
                     ? g_game_reader_links.agent_from_game(owner_agent)
                     : nullptr;
  int32_t count = read_buff_list_count(list);
  // Settles the empty cases before the loop. The count is signed, so a negative one is treated as
  // empty too.
  if (!record || count <= 0 || !read_game_ptr_40(list)) return nullptr;
  for (int32_t i = 0;; i++) {
    // Tested before the array is touched in each round: once the owner is gone the list may be
    // gone with it, and the walk ends as if nothing matched.
    if (!g_game_reader_links.is_agent_valid || !g_game_reader_links.is_agent_valid(record)) return nullptr;
    count = read_buff_list_count(list);
    const uint8_t* array = (const uint8_t*)read_game_ptr_40(list);
    if (!array || i >= count) return nullptr;
    // Slots are 24 bytes: the key in the first word, the entry pointer in the second, and a third
    // word that is not used here. Slot 3, for example, starts at byte 72.
    uint64_t slot[3];
    if (!copy_guarded(array + (uint64_t)i * 24, sizeof(slot), slot)) return nullptr;
    void* entry = (void*)slot[1];
    if (visit(slot[0], entry)) return entry;
  }
}

}  // namespace

// The slot is used as an index without a range check, so callers must pass one of the table's own
// slot constants.
uint64_t game_table_word(uint32_t slot) { return g_main_state.game_functions.slots[slot]; }

// ---- game agent ----
void* read_game_ptr_56(const void* o) { return read_ptr(o, 56); }
uint8_t read_game_u8_72_or_ff(const void* o) { return read_at<uint8_t>(o, 72, 255); }
uint16_t read_game_u16_12(const void* o) { return read_at<uint16_t>(o, 12, 0); }
void* read_game_ptr_16(const void* o) { return read_ptr(o, 16); }
// All ones keeps a failed read apart from a motion pointer that is really null.
void* read_game_ptr_80_or_neg1(const void* o) { return read_at<void*>(o, 80, (void*)~(uintptr_t)0); }
int test_game_u32_32(const void* o) { return read_at<uint32_t>(o, 32, 0) ? 1 : 0; }

void* read_object_agent(const void* character) {
  uint64_t link = game_table_word(gfs_agent_link_offset);
  // A missing offset must be caught before the subtraction below, which would otherwise wrap to a
  // huge offset.
  if (!link) return nullptr;
  // The table's offset counts from 40 bytes before the pointer passed in here, so a table word of
  // 152 means reading at character + 112.
  return read_ptr(character, link - 40);
}

// The record pointer is stored as two separate 32-bit halves, the low one at +76 and the high one
// at +52. A record at 0x123456780 has 0x23456780 at +76 and 1 at +52. Both halves must be
// readable, or the result is null.
void* get_agent_record_of(const void* game_agent) {
  if (!game_agent) return nullptr;
  uint32_t low = 0, high = 0;
  if (!copy_guarded((const uint8_t*)game_agent + 76, 4, &low)) return nullptr;
  if (!copy_guarded((const uint8_t*)game_agent + 52, 4, &high)) return nullptr;
  return (void*)(((uint64_t)high << 32) | low);
}

// Splits the pointer the way get_agent_record_of joins it, so the two offsets must be changed in
// both places together. Null means a half could not be written, but storing a null record also
// returns null on success.
void* set_agent_record_of(void* game_agent, void* record) {
  uint64_t word = (uint64_t)record;
  if (!write_at<uint32_t>(game_agent, 76, (uint32_t)word)) return nullptr;
  if (!write_at<uint32_t>(game_agent, 52, (uint32_t)(word >> 32))) return nullptr;
  return record;
}

// ---- buff lists and entries ----
int32_t read_buff_list_count(const void* o) { return read_at<int32_t>(o, 32, 0); }
void* read_game_ptr_40(const void* o) { return read_ptr(o, 40); }
uint32_t read_game_u32_8(const void* o) { return read_at<uint32_t>(o, 8, 0); }
uint32_t read_game_u32_12(const void* o) { return read_at<uint32_t>(o, 12, 0); }
int write_game_u32_12(void* o, uint32_t value) { return write_at<uint32_t>(o, 12, value); }
uint32_t read_game_u32_24(const void* o) { return read_at<uint32_t>(o, 24, 0); }

uint32_t read_buff_duration(const void* entry) {
  uint32_t d = read_at<uint32_t>(entry, 64, 0);
  // Anything above the cap counts as endless, so a stored 0xFFFFFFFF comes out as 2147483647. An
  // unreadable entry has duration 0, not endless.
  return d > endless_ms ? endless_ms : d;
}
uint32_t read_buff_start_time(const void* entry) { return read_at<uint32_t>(entry, 68, 0); }
uint16_t read_buff_active(const void* entry) { return read_at<uint16_t>(entry, 76, 0); }

// Computes start plus duration minus the current tick. With start 10000 and duration 5000, tick
// 12000 gives 3000 and tick 15000 gives 0.
uint32_t read_buff_remaining_ms(const void* entry, int count_down) {
  uint32_t d = read_buff_duration(entry);
  // Endless has to leave before the arithmetic, or it would be counted down like an ordinary
  // duration.
  if (d == endless_ms) return d;
  // An inactive entry reports its full duration, as if its time were not running, unless the
  // caller asks for the countdown regardless.
  if (!count_down && !read_buff_active(entry)) return d;
  uint32_t end = read_buff_start_time(entry) + d;
  uint32_t now = get_tick_ms();
  if (now >= end) return 0;
  uint32_t left = end - now;
  return left > endless_ms ? endless_ms : left;
}

// A nonzero limit in the definition wins. A stored 0 is returned as it is unless use_stacking_type
// is set, and then the type at +12 decides: 1, 25, 9, or 999 for a type not in the cache. A null
// or unreadable definition gives 1.
uint32_t read_buff_max_stacks(const void* definition, int use_stacking_type) {
  uint32_t stacks;
  if (!definition || !copy_guarded((const uint8_t*)definition + 8, 4, &stacks)) return 1;
  if (stacks != 0 || !use_stacking_type) return stacks;
  uint32_t type = read_at<uint32_t>(definition, 12, 0);
  const reader_type_cache& c = g_reader_type_cache;
  if (type == c.stacking_type_38134) return 1;
  if (type == c.stacking_type_740 || type == c.stacking_type_1122) return 25;
  if (type == c.stacking_type_725 || type == c.stacking_type_718) return 9;
  return 999;
}

void* find_buff_by_class(const void* list, uint32_t buff_class) {
  // The visitor below calls this link for each entry, so it has to be present before the walk
  // starts.
  if (!g_game_reader_links.get_skill_buff_class) return nullptr;
  return walk_buff_list(list, [&](uint64_t, void* entry) {
    // The class is looked up from the entry's skill id, not read from the entry. The first match
    // in list order wins.
    return g_game_reader_links.get_skill_buff_class(read_game_u32_8(entry)) == buff_class;
  });
}

void* find_buff_by_id(const void* list, uint32_t skill_id, int active_only) {
  return walk_buff_list(list, [&](uint64_t, void* entry) {
    // With active_only set, inactive entries of the same skill are passed over and the search goes
    // on to later ones.
    return read_game_u32_8(entry) == skill_id && (!active_only || read_buff_active(entry) != 0);
  });
}

void* find_buff_by_key(const void* list, uint32_t key) {
  // Compares the slot's whole 64-bit key with the widened 32-bit one, so a key with any high bit
  // set cannot match. The entry itself is not read.
  return walk_buff_list(list, [&](uint64_t entry_key, void*) { return entry_key == (uint64_t)key; });
}

uint32_t count_buffs_with_id(const void* list, uint32_t skill_id) {
  uint32_t count = 0;
  walk_buff_list(list, [&](uint64_t, void* entry) {
    if (read_game_u32_8(entry) == skill_id) count++;
    // Never stopping makes the walk cover the whole list. If it is cut short, for instance because
    // the owner becomes invalid, the count reached so far is returned.
    return false;
  });
  return count;
}

// ---- content records, definitions, items, markers, species ----
uint32_t read_game_u32_20(const void* o) { return read_at<uint32_t>(o, 20, 0); }
uint16_t read_game_u16_40(const void* o) { return read_at<uint16_t>(o, 40, 0); }
uint32_t read_game_u32_40(const void* o) { return read_at<uint32_t>(o, 40, 0); }
uint32_t read_game_u32_76(const void* o) { return read_at<uint32_t>(o, 76, 0); }
uint16_t read_game_u16_96(const void* o) { return read_at<uint16_t>(o, 96, 0); }
void* read_item_def(const void* o) { return read_ptr(o, 64); }
uint16_t read_game_u16_44_or_ffff(const void* o) { return read_at<uint16_t>(o, 44, 0xFFFF); }
uint16_t read_game_u16_44(const void* o) { return read_at<uint16_t>(o, 44, 0); }
uint16_t read_game_u16_44_or_4(const void* o) { return read_at<uint16_t>(o, 44, 4); }
uint32_t read_game_u32_360(const void* o) { return read_at<uint32_t>(o, 360, 0); }
uint16_t read_game_u16_62(const void* o) { return read_at<uint16_t>(o, 62, 0); }
int write_game_u16_62(void* o, uint16_t value) { return write_at<uint16_t>(o, 62, value); }
uint16_t read_game_u16_68(const void* o) { return read_at<uint16_t>(o, 68, 0); }
int write_game_u16_68(void* o, uint16_t value) { return write_at<uint16_t>(o, 68, value); }
void* read_game_ptr_72(const void* o) { return read_ptr(o, 72); }
void* read_game_ptr_80(const void* o) { return read_ptr(o, 80); }
void* read_game_ptr_96(const void* o) { return read_ptr(o, 96); }
uint16_t read_game_u16_88(const void* o) { return read_at<uint16_t>(o, 88, 0); }
uint32_t read_game_u32_52(const void* o) { return read_at<uint32_t>(o, 52, 0); }
void* read_game_ptr_48(const void* o) { return read_ptr(o, 48); }
int32_t read_game_i32_44(const void* o) { return read_at<int32_t>(o, 44, 0); }
int32_t read_game_i32_104(const void* o) { return read_at<int32_t>(o, 104, 0); }
void* read_game_ptr_8(const void* o) { return read_ptr(o, 8); }
uint16_t read_game_u16_16(const void* o) { return read_at<uint16_t>(o, 16, 0); }
uint32_t read_game_u32_24_or_ffff(const void* o) { return read_at<uint32_t>(o, 24, 0xFFFF); }
uint32_t read_game_u32_112(const void* o) { return read_at<uint32_t>(o, 112, 0); }
// This byte lies inside the word that read_game_u32_112 reads: on the same object, a word of
// 0x00AB0000 gives 0xAB here.
uint8_t read_game_u8_114(const void* o) { return read_at<uint8_t>(o, 114, 0); }
void* read_game_ptr_112(const void* o) { return read_ptr(o, 112); }
void* read_game_ptr_32_16(const void* o) { return read_ptr(read_ptr(o, 32), 16); }
uint16_t read_game_u16_32_24(const void* o) { return read_at<uint16_t>(read_ptr(o, 32), 24, 0); }
void* read_game_ptr_32_32(const void* o) { return read_ptr(read_ptr(o, 32), 32); }
void* read_game_ptr_32_8_16(const void* o) { return read_ptr(read_ptr(read_ptr(o, 32), 8), 16); }
uint32_t read_game_u32_32_8_24(const void* o) {
  return read_at<uint32_t>(read_ptr(read_ptr(o, 32), 8), 24, 0);
}
void* read_game_ptr_168_8(const void* o) { return read_ptr(read_ptr(o, 168), 8); }
void* read_game_ptr_48_16(const void* o) { return read_ptr(read_ptr(o, 48), 16); }
void* read_game_ptr_160(const void* o) { return read_ptr(o, 160); }
void* read_game_ptr_168(const void* o) { return read_ptr(o, 168); }
void* read_game_ptr_176(const void* o) { return read_ptr(o, 176); }
void* read_game_ptr_184(const void* o) { return read_ptr(o, 184); }
void* read_game_ptr_192(const void* o) { return read_ptr(o, 192); }
void* read_game_ptr_200(const void* o) { return read_ptr(o, 200); }
void* read_game_ptr_208(const void* o) { return read_ptr(o, 208); }
uint16_t read_game_u16_184(const void* o) { return read_at<uint16_t>(o, 184, 0); }
uint16_t read_game_u16_192(const void* o) { return read_at<uint16_t>(o, 192, 0); }
uint16_t read_game_u16_56(const void* o) { return read_at<uint16_t>(o, 56, 0); }
uint16_t read_game_u16_112(const void* o) { return read_at<uint16_t>(o, 112, 0); }
void* read_game_ptr_104(const void* o) { return read_ptr(o, 104); }
uint16_t read_game_u16_168(const void* o) { return read_at<uint16_t>(o, 168, 0); }
void* read_game_ptr_288(const void* o) { return read_ptr(o, 288); }
int32_t read_game_i32_144(const void* o) { return read_at<int32_t>(o, 144, 0); }
float read_game_f32_160(const void* o) { return read_at<float>(o, 160, 0.0f); }
float read_game_f32_164(const void* o) { return read_at<float>(o, 164, 0.0f); }
uint32_t read_game_u32_404(const void* o) { return read_at<uint32_t>(o, 404, 0); }
int32_t read_game_i32_56(const void* o) { return read_at<int32_t>(o, 56, 0); }
void* read_game_ptr_240(const void* o) { return read_ptr(o, 240); }
void* read_game_ptr_152(const void* o) { return read_ptr(o, 152); }

uint16_t read_game_u16_dyn(const void* equipment) {
  uint64_t offset = game_table_word(gfs_weapon_set_offset);
  // Without an offset from the table the read would land on the object's first bytes, so 0 is
  // returned instead.
  if (!offset) return 0;
  return read_at<uint16_t>(equipment, offset, 0);
}

// Guarded exactly as read_game_u32_20 is, with the same offset and default, despite its name.
uint32_t read_game_u32_20_unchecked(const void* o) { return read_at<uint32_t>(o, 20, 0); }
uint32_t read_content_type(const void* o) { return read_at<uint32_t>(o, 16, 0); }

void* read_game_ptr_64_0(const void* o) {
  void* array = read_ptr(o, 64);
  // The word at +56 must be 0 for the first element to count; any other value, negative ones
  // included, gives null.
  if (!array || read_game_i32_56(o) != 0) return nullptr;
  return read_ptr(array, 0);
}

void* match_player_character(const void* player, void* agent) {
  void* character = read_ptr(player, 32);
  // Rejecting a null character first keeps two missing characters from comparing as equal below.
  if (!character || !g_game_reader_links.get_game_character) return nullptr;
  return g_game_reader_links.get_game_character(agent) == character ? character : nullptr;
}

// The competitive stat list applies on WvW maps while it has entries.
static int uses_competitive_stats(const void* definition) {
  // An unreadable count reads as 0 and so selects the ordinary list.
  return is_wvw_map() && read_at<int32_t>(definition, 72, 0) != 0;
}

// The lists pair up as pointer +64 with count +72 and pointer +48 with count +56. This and
// read_stat_list_count make the same choice through uses_competitive_stats, and must keep doing
// so, or a caller would walk one list with the other's length.
void* read_stat_list(const void* definition) {
  return read_ptr(definition, uses_competitive_stats(definition) ? 64 : 48);
}

int32_t read_stat_list_count(const void* definition) {
  return read_at<int32_t>(definition, uses_competitive_stats(definition) ? 72 : 56, 0);
}

// The list hangs off the team record at +48, with its entries at +96 and their count at +104. Each
// 16-byte entry holds the value in its first word and a pointer to the keyed object in its second.
uint16_t find_list_byte(const void* team_record, uint32_t key) {
  const void* list = read_ptr(team_record, 48);
  const uint8_t* entries = (const uint8_t*)read_ptr(list, 96);
  int32_t count = read_game_i32_104(list);
  for (int32_t i = 0; entries && i < count; i++) {
    uint64_t entry[2];
    if (!copy_guarded(entries + (uint64_t)i * 16, sizeof(entry), entry)) break;
    // The key is the u32 at +20 of the object the entry points to. Only the lowest byte of the
    // first word is returned, so 0x0107 gives 7.
    if (read_game_u32_20((const void*)entry[1]) == key) return (uint8_t)entry[0];
  }
  // Reached when no entry matches or one cannot be read. The list's own u16 at +44 is the answer
  // then, or 4 if that cannot be read either.
  return read_game_u16_44_or_4(list);
}

// The item's type decides where in its details the weapon type lies, so cache_item_types must have
// run first. An item of the same type as item 46762 has it at details + 12; one of item 37039's
// type is 160 without a read, though its details pointer must still be present.
uint16_t read_weapon_type(const void* item_definition) {
  const uint8_t* details = (const uint8_t*)read_ptr(item_definition, 48);
  uint32_t type = read_game_u16_44_or_ffff(item_definition);
  if (!details) return 24;
  const reader_type_cache& c = g_reader_type_cache;
  uint64_t field;
  if (type == c.item_type_46762) field = 12;
  else if (type == c.item_type_48075) field = 8;
  else if (type == c.item_type_39233) field = 32;
  else if (type == c.item_type_37039) return 160;
  else return 24;
  uint16_t value;
  if (!copy_guarded(details + field, 2, &value)) return 24;
  return value;
}

// Learns the type numbers from known sample items, so read_weapon_type needs none written into it.
// A sample that is not found leaves 0xFFFF.
void cache_item_types() {
  reader_type_cache& c = g_reader_type_cache;
  c.item_type_46762 = read_game_u16_44_or_ffff(find_game_content(46762, 34));
  c.item_type_48075 = read_game_u16_44_or_ffff(find_game_content(48075, 34));
  c.item_type_39233 = read_game_u16_44_or_ffff(find_game_content(39233, 34));
  c.item_type_37039 = read_game_u16_44_or_ffff(find_game_content(37039, 34));
}

// ---- squad, player, member, guild ----
void* find_squad_member(const void* squad, const void* identity) {
  uint8_t wanted[16];
  // The wanted identity is copied once, so the comparisons below work on a fixed local value and
  // do not touch the caller's pointer again.
  if (!squad || !copy_guarded(identity, sizeof(wanted), wanted)) return nullptr;
  for (int32_t i = 0;; i++) {
    // Count and array are read again for each member, because the game may resize or move the list
    // during the search.
    int32_t count = read_game_i32_144(squad);
    const uint8_t* members = (const uint8_t*)read_game_ptr_152(squad);
    if (!members || i >= count) return nullptr;
    // The result is this address in the game's own array, not a copy, so its fields still need
    // guarded reads, as find_squad_subgroup does for +20.
    const uint8_t* entry = members + (uint64_t)i * 28;
    uint8_t seen[16];
    if (!copy_guarded(entry, sizeof(seen), seen)) return nullptr;
    if (memcmp(seen, wanted, sizeof(seen)) == 0) return (void*)entry;
  }
}

uint32_t find_squad_subgroup(const void* identity) {
  void* member = find_squad_member(get_game_squad(), identity);
  uint32_t subgroup;
  if (!member || !copy_guarded((const uint8_t*)member + 20, 4, &subgroup)) return 0;
  // The game counts subgroups from 0. Adding 1 keeps 0 free for an absent member: a stored 0
  // becomes 1 and a stored 2 becomes 3.
  return subgroup + 1;
}

// The identity that find_squad_member compares is 16 bytes long and the probe tests 8, which is
// why that search copies it under a guard of its own.
void* probe_player_identity(const void* player) { return probe_field(player, 120); }
void* probe_guild_id(const void* guild) { return probe_field(guild, 436); }
void* probe_squad_block(const void* squad) { return probe_field(squad, 328); }
void* probe_account_name(const void* member) { return probe_field(member, 640); }
