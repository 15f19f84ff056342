/*
 * Loads each listed library, hands its module to the add-on through exports looked up by name, and
 * later takes it out again. Joining fills the struct's modules, and the table listing that follows
 * fills its signatures. Leaving needs both arrays, so the same struct has to go through the join
 * first.
 */
#include "standin/standin_extensions.h"

#include <cstdint>
#include <cstdio>

#include "extensions/extension_slot.h"

// The test extensions' journal: every line they write, printed.
extern "C" __declspec(dllexport) void fixture_journal(const char* line) { printf("extension: %s\n", line); }

namespace {

typedef uint32_t (*add_entry)(HMODULE);
typedef HMODULE (*remove_entry)(uint32_t);
typedef void (*list_entry)(void (*)(extension_slot*));

// The list callback receives only a slot, so print_slot reaches the struct being joined through
// this pointer, which is set just for the list call.
standin_extensions* listing;

// Besides printing, stores the signature of a slot whose module is one of the joined ones, since
// removal goes by signature.
void print_slot(extension_slot* s) {
  if (s->module == slot_loading) {
    printf("standin: extension slot (loading)\n");
    return;
  }
  printf("standin: extension slot: %s, build %s, signature 0x%X, active %u\n", s->name ? s->name : "(no name)",
         s->build ? s->build : "(none)", s->signature, s->active);
  for (int i = 0; listing && i < listing->count; i++)
    if (listing->modules[i] == reinterpret_cast<HMODULE>(s->module)) listing->signatures[i] = s->signature;
}

}  // namespace

int join_standin_extensions(HMODULE addon, standin_extensions* extensions) {
  if (!extensions->count) return 1;
  auto add = reinterpret_cast<add_entry>(GetProcAddress(addon, "addextension2"));
  auto list = reinterpret_cast<list_entry>(GetProcAddress(addon, "listextension"));
  if (!add || !list) {
    printf("standin: the add-on has no extension interface\n");
    return 0;
  }
  for (int i = 0; i < extensions->count; i++) {
    extensions->modules[i] = LoadLibraryW(extensions->files[i]);
    if (!extensions->modules[i]) {
      printf("standin: extension %ls did not load: %lu\n", extensions->files[i], GetLastError());
      // The module stays null, so the leave step skips this entry while the remaining files still
      // join.
      continue;
    }
    printf("standin: extension %ls: addextension2 -> %u\n", extensions->files[i], add(extensions->modules[i]));
  }
  listing = extensions;
  list(print_slot);
  listing = nullptr;
  return 1;
}

void leave_standin_extensions(HMODULE addon, standin_extensions* extensions) {
  auto remove = reinterpret_cast<remove_entry>(GetProcAddress(addon, "removeextension2"));
  if (!remove) return;
  for (int i = 0; i < extensions->count; i++) {
    if (!extensions->modules[i] || !extensions->signatures[i]) continue;
    HMODULE gone = remove(extensions->signatures[i]);
    printf("standin: extension %ls: removeextension2 -> %s\n", extensions->files[i],
           gone == extensions->modules[i] ? "its module" : gone ? "another module" : "none");
    FreeLibrary(extensions->modules[i]);
  }
}
