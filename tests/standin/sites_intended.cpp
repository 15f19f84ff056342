// What the add-on's signature scan must find in the stand-in's image: the
// hook sites and the values of the game function table, taken from the
// sites' own symbols and the offsets their code carries.
#include <windows.h>
#include <cstring>

#include "standin/sites.h"

extern "C" {
// Declared as arrays of unknown size so that each bare name yields the address of its label.
// Declared as a pointer instead, the name would load the bytes at the site and use them as an
// address.
extern const uint8_t standin_site_00[];
extern const uint8_t standin_site_01[];
extern const uint8_t standin_site_02[];
extern const uint8_t standin_site_03[];
extern const uint8_t standin_site_04[];
extern const uint8_t standin_site_05[];
extern const uint8_t standin_site_06[];
extern const uint8_t standin_site_07[];
extern const uint8_t standin_site_08[];
extern const uint8_t standin_site_09[];
extern const uint8_t standin_site_10[];
extern const uint8_t standin_site_11[];
extern const uint8_t standin_site_12[];
extern const uint8_t standin_site_13[];
extern const uint8_t standin_site_14[];
extern const uint8_t standin_site_15[];
extern const uint8_t standin_site_16[];
extern const uint8_t standin_site_17[];
extern const uint8_t standin_site_18[];
extern const uint8_t standin_site_19[];
extern const uint8_t standin_site_20[];
extern const uint8_t standin_site_21[];
extern const uint8_t standin_site_22[];
extern const uint8_t standin_site_23[];
extern const uint8_t standin_site_24[];
extern const uint8_t standin_site_25[];
extern const uint8_t standin_site_26[];
extern const uint8_t standin_site_27[];
extern const uint8_t standin_site_28[];
extern const uint8_t standin_site_29[];
extern const uint8_t standin_site_30[];
extern const uint8_t standin_site_31[];
extern const uint8_t standin_site_32[];
extern const uint8_t standin_site_33[];
extern const uint8_t standin_site_34[];
extern const uint8_t standin_site_35[];
extern const uint8_t standin_site_36[];
extern const uint8_t standin_site_37[];
// Kept out of the hook table below; only standin_intended_patch_site hands it out.
extern const uint8_t standin_site_70[];

// the game functions whose addresses the scan takes (their types do not
// matter here: only their addresses)
void sg_find_agent(void);
void sg_get_context(void);
void sg_register_thread(void);
void sg_member_list(void);
void sg_member_in_party(void);
void sg_profession_text_key(void);
void sg_get_squad(void);
void sg_wide_name(void);
void sg_count_list(void);
void sg_content_lookup_alt(void);
void sg_content_lookup(void);
void sg_pick_pair(void);
void sg_item_multiplier(void);
void sg_skill_timing_request(void);
void sg_level_table_6(void);
void sg_level_table_7(void);
void sg_level_table_8(void);
void sg_level_table_9(void);
void sg_content_text_key(void);
void sg_request_text(void);
void sg_build_number(void);
void sg_ping(void);
void sg_frame_rate(void);
}

namespace {
// Indexed by hook entry number, so the order matters: entry 5 must be standin_site_05. More
// initializers than standin_hook_entry_count do not compile, but fewer do, and leave null pointers
// at the end.
const uint8_t* const intended_hooks[standin_hook_entry_count] = {
    standin_site_00,
    standin_site_01,
    standin_site_02,
    standin_site_03,
    standin_site_04,
    standin_site_05,
    standin_site_06,
    standin_site_07,
    standin_site_08,
    standin_site_09,
    standin_site_10,
    standin_site_11,
    standin_site_12,
    standin_site_13,
    standin_site_14,
    standin_site_15,
    standin_site_16,
    standin_site_17,
    standin_site_18,
    standin_site_19,
    standin_site_20,
    standin_site_21,
    standin_site_22,
    standin_site_23,
    standin_site_24,
    standin_site_25,
    standin_site_26,
    standin_site_27,
    standin_site_28,
    standin_site_29,
    standin_site_30,
    standin_site_31,
    standin_site_32,
    standin_site_33,
    standin_site_34,
    standin_site_35,
    standin_site_36,
    standin_site_37
};

// the functions the slot intents name, by those names
struct named_function {
  const char* name;
  // Only turned into a number, never called through this type.
  void (*address)(void);
};
// Makes the text and the address from one token, so they cannot drift apart: NAMED(sg_ping)
// becomes {"sg_ping", sg_ping}.
#define NAMED(function) {#function, function}
// A function that a slot intent names must be declared above and listed here, or its slot resolves
// to 0. The order is free, since the lookup goes by name.
const named_function slot_functions[] = {
    NAMED(sg_find_agent), NAMED(sg_get_context), NAMED(sg_register_thread), NAMED(sg_member_list),
    NAMED(sg_member_in_party), NAMED(sg_profession_text_key), NAMED(sg_get_squad), NAMED(sg_wide_name),
    NAMED(sg_count_list), NAMED(sg_content_lookup_alt), NAMED(sg_content_lookup), NAMED(sg_pick_pair),
    NAMED(sg_item_multiplier), NAMED(sg_skill_timing_request), NAMED(sg_level_table_6),
    NAMED(sg_level_table_7), NAMED(sg_level_table_8), NAMED(sg_level_table_9), NAMED(sg_content_text_key),
    NAMED(sg_request_text), NAMED(sg_build_number), NAMED(sg_ping), NAMED(sg_frame_rate),
};
#undef NAMED
}  // namespace

extern "C" {

// Gives the address of the site itself in the image, not a copy of its bytes; null for an entry
// out of range.
const uint8_t* standin_intended_hook_site(int entry) {
  if (entry < 0 || entry >= standin_hook_entry_count) return nullptr;
  return intended_hooks[entry];
}

// Resolves a slot in one of two ways: an intent with a function symbol gives that function's
// run-time address, one without gives its stored value.
uint64_t standin_intended_slot(int slot) {
  if (slot < 0 || slot >= standin_slot_count) return 0;
  const standin_slot_intent& intent = standin_slot_intents[slot];
  // The symbol takes precedence: when it is set, the intent's value is not looked at.
  if (!intent.function_symbol) return intent.value;
  // Compares the text, because equal string literals from different source files need not share an
  // address.
  for (const named_function& f : slot_functions)
    if (strcmp(f.name, intent.function_symbol) == 0) return (uint64_t)(uintptr_t)f.address;
  // An unlisted name gives the same 0 as a slot out of range, so the caller cannot tell the two
  // apart.
  return 0;
}

// The cast changes only the pointer's type; the protection of the memory page stays as it is.
uint8_t* standin_intended_patch_site(void) { return const_cast<uint8_t*>(standin_site_70); }

// The answer is fixed when the file is built; nothing is searched at run time. The out pointer may
// be null.
int standin_has_every_site(int* missing_entry) {
#ifdef STANDIN_WITHOUT_FRAME_SITE
  // An index into intended_hooks. The table still refers to standin_site_27 in this build, so that
  // symbol has to link here too.
  if (missing_entry) *missing_entry = 27;
  return 0;
#else
  // -1 stands for no missing entry, since 0 is a valid one.
  if (missing_entry) *missing_entry = -1;
  return 1;
#endif
}
}
