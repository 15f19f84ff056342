// What the add-on's signature scan must find in the stand-in's image: the
// hook sites and the values of the game function table, taken from the
// sites' own symbols.
#include "standin/sites.h"

extern "C" {
extern const uint8_t standin_site_present[];
}

namespace {
const uint8_t* const intended_hooks[standin_hook_entry_count] = {
    standin_site_present,
};
}

extern "C" {

const uint8_t* standin_intended_hook_site(int entry) {
  if (entry < 0 || entry >= standin_hook_entry_count) return nullptr;
  return intended_hooks[entry];
}

uint64_t standin_intended_slot(int) { return 0; }
uint8_t* standin_intended_patch_site(void) { return nullptr; }
int standin_has_every_site(int* missing_entry) {
  if (missing_entry) *missing_entry = -1;
  return 0;
}
const uint8_t* standin_sites_begin(void) { return nullptr; }
const uint8_t* standin_sites_end(void) { return nullptr; }
}
