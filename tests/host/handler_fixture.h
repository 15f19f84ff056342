// Shared set-up of the hook handler, game message and game tick tests: the
// agent-record test world (fake game, combat context, a consumer thread in
// the event thread's place that keeps every event), the game's message
// objects as the dispatch hook finds them, and a hook context to call a
// handler with.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "combat/agent_fixture.h"
#include "combat/combat_event.h"
#include "host/game_messages.h"
#include "host/hook_handlers.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"

// A message of the game as its dispatch routine holds it: the message object
// (+0x48 a header, whose +8 is the descriptor with the type at +0x10 and the
// layout value at +0x20), the payload and the sub-record the payload's +14
// points to, and the frame slot 0x18 below the frame pointer where the
// dispatch keeps the payload.
struct game_message {
  struct descriptor {
    uint8_t pad0[0x10];
    uint32_t type;
    uint8_t pad14[12];
    uint32_t layout;
    uint32_t pad24;
  };
  struct header {
    uint64_t pad0;
    descriptor* desc;
  };
  struct message_object {
    uint64_t pad0;
    void* map_link;  // +8 the map message's link (its +0x28 a block whose +0x70 is the map clock)
    uint8_t pad16[0x38];
    header* head;
    uint64_t pad80;
  };
  descriptor desc{};
  header head{};
  message_object object{};
  alignas(8) uint8_t payload[128]{};
  alignas(8) uint8_t sub[64]{};
  void* frame_slot = nullptr;  // rbp - 0x18

  game_message(uint32_t type, uint32_t layout) {
    desc.type = type;
    desc.layout = layout;
    head.desc = &desc;
    object.head = &head;
    frame_slot = payload;
    set_pointer(14, sub);
  }
  game_message(const game_message&) = delete;
  template <class T>
  void put(uint32_t offset, T value) {
    std::memcpy(payload + offset, &value, sizeof(T));
  }
  template <class T>
  void put_sub(uint32_t offset, T value) {
    std::memcpy(sub + offset, &value, sizeof(T));
  }
  void set_pointer(uint32_t offset, const void* p) { std::memcpy(payload + offset, &p, sizeof(p)); }
  // the registers the dispatch hook sees
  hook_context context() {
    hook_context c{};
    c.rbx = reinterpret_cast<uint64_t>(&object);
    c.rbp = reinterpret_cast<uint64_t>(&frame_slot) + 0x18;
    return c;
  }
  // the game dispatches the message: the hook, then the handler of its type
  void dispatch() {
    hook_context c = context();
    dispatch_game_message(&c);
  }
};

inline hook_context registers() { return hook_context{}; }

class handler_test : public agent_test {
 protected:
  main_state saved_state;

  void SetUp() override {
    agent_test::SetUp();
    std::memcpy(&saved_state, &g_main_state, sizeof(main_state));
    for (uint32_t& w : g_main_state.mismatch_warned) w = 0;
    g_main_state.layout_mismatch = 0;
    g_main_state.processing_disabled = 0;
    g_main_state.has_combat_extension = 0;
    g_main_state.extended_mode = 0;
    // no thread keeps the message of an earlier test
    *get_dispatched_message() = dispatched_message{};
  }

  void TearDown() override {
    *get_dispatched_message() = dispatched_message{};
    // the worker slots and the words the tests changed; the settings stay
    // the fixture's
    settings_values settings = g_settings;
    std::memcpy(&g_main_state, &saved_state, sizeof(main_state));
    g_settings = settings;
    agent_test::TearDown();
  }

  // the events of one kind among those queued since the last take
  static std::vector<combat_event> with_state(const std::vector<combat_event>& events, uint8_t state) {
    std::vector<combat_event> out;
    for (const combat_event& e : events)
      if (e.ev.state_change == state) out.push_back(e);
    return out;
  }
  static agent_record* src_of(const combat_event& e) { return reinterpret_cast<agent_record*>(e.ev.src); }
  static agent_record* dst_of(const combat_event& e) { return reinterpret_cast<agent_record*>(e.ev.dst); }
};
