// The doors of the two outside add-on loaders: loader A takes the add-on
// definition from GetAddonDef and later calls its load callback; loader B
// takes the description, loads the add-on with a function table of its own
// and raises named events.
#pragma once
#include <cstdint>

// Handed to loader A (72 bytes; loader A owns it and its texts).
struct addon_def {
  uint32_t signature;  // 0xFFF694D1
  uint32_t kind;       // 1
  char* name;          // 384-byte calloc block: "kestrix"
  uint16_t version;    // 0x0230
  uint8_t zero[6];
  char* author;        // 384-byte calloc block
  char* description;   // 384-byte calloc block
  void (*load)(void*, void*);
  void (*unload)();    // none
  uint32_t flags;      // 7
  uint32_t link_kind;  // 3
  const char* update_link;
};
static_assert(sizeof(addon_def) == 72);

// Handed to loader B (96 bytes, never freed).
struct addon_description {
  const wchar_t* name;
  const wchar_t* description;
  uint16_t kind;  // 1: this add-on; 2: a required add-on
  uint32_t version;
  addon_description* required_addon;
  uint8_t zero[64];
};
static_assert(sizeof(addon_description) == 96);

// Loader B's function table, as far as it is used (slots by byte offset).
struct loader_api {
  uint64_t (*get_handle)(const wchar_t* name);  // 0x00
  void* unused_08[2];
  void* (*get_function)(uint64_t handle);  // 0x18
  void* unused_20[4];
  void (*subscribe)(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t zero);  // 0x40
  void (*unsubscribe)(uint32_t event_id, uint64_t subscriber);                              // 0x48
  uint32_t (*get_event_id)(uint64_t handle);                                                // 0x50
};
static_assert(__builtin_offsetof(loader_api, get_function) == 0x18);
static_assert(__builtin_offsetof(loader_api, subscribe) == 0x40);
static_assert(__builtin_offsetof(loader_api, get_event_id) == 0x50);

// The function loader B hands out for "D3D_wrapper_enable_event".
typedef void (*enable_event_function)(uint32_t event, uint32_t mode);

// The table loader B passed to vyraddon_load.
extern loader_api* g_loader_api;

// The library's address for its own updates.
extern const char addon_update_link[];

extern "C" {
addon_def* GetAddonDef();
void handle_addon_load(void*, void*);
addon_description* vyraddon_get_description();
uint32_t vyraddon_load(loader_api* api, ...);
uint32_t vyraddon_unload(...);
uint32_t kestrix_identifier_export();
}
