// The two outside add-on loaders as a program drives them: loader A takes the
// definition from GetAddonDef, owns it and calls its load callback; loader B
// hands vyraddon_load a function table of its own, raises named events to the
// subscribers and ends with vyraddon_unload. The loader harnesses and the
// stand-in game use these.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

// The definition as loader A reads it (72 bytes).
struct loader_a_definition {
  uint32_t signature;
  uint32_t kind;
  char* name;
  uint16_t version;
  uint8_t zero[6];
  char* author;
  char* description;
  void (*load)(void*, void*);
  void (*unload)();
  uint32_t flags;
  uint32_t link_kind;
  const char* update_link;
};
static_assert(sizeof(loader_a_definition) == 72);

// GetAddonDef of the library; null when it has none.
loader_a_definition* loader_a_get_definition(HMODULE library);
// Calls the definition's load callback as loader A does.
void loader_a_load(const loader_a_definition* definition);
// 1 when two definitions say the same.
int loader_a_same_definition(const loader_a_definition* a, const loader_a_definition* b);
// Gives the definition and its texts back (loader A owns them).
void loader_a_release(loader_a_definition* definition);

// The description as loader B reads it (96 bytes).
struct loader_b_description {
  const wchar_t* name;
  const wchar_t* text;
  uint16_t kind;
  uint32_t version;
  loader_b_description* required;
  uint8_t zero[64];
};
static_assert(sizeof(loader_b_description) == 96);

struct loader_b_subscription {
  uint32_t event_id;
  uint64_t subscriber;
  void* handler;
  uint64_t reserved;
};

// What loader B saw of the add-on. Its table also prints "loader-b: enable
// <event> <mode>" for every call of the enable function, and a call of a slot
// the add-on must not need prints "loader-b: the add-on called slot 0x<NN>"
// and ends the process with exit code 90.
struct loader_b_record {
  std::string enable_calls;  // "(event,mode)" for every call of the enable function
  int enable_count;          // calls of the enable function
  std::vector<loader_b_subscription> subscriptions;  // every subscription not taken back
  int subscribe_count;                    // subscriptions taken (with an event id and a handler)
  std::vector<std::string> unsubscribed;  // "<event> by <subscriber>"
  int removed_count;                      // subscriptions that unsubscribing removed
};
extern loader_b_record g_loader_b;

loader_b_description* loader_b_get_description(HMODULE library);
// vyraddon_load with loader B's table; returns its result (0xFFFFFFFF when
// the library has no such entry).
uint32_t loader_b_load(HMODULE library);
// Calls every subscriber of the named event; returns how many were called.
int loader_b_raise(const wchar_t* event);
// vyraddon_unload; its result (0xFFFFFFFF when missing).
uint32_t loader_b_unload(HMODULE library);
// The names behind loader B's handles and event ids ("?" for unknown ones).
std::string loader_b_handle_name(uint64_t handle);
std::string loader_b_event_name(uint32_t event_id);
