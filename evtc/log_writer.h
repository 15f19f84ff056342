// The EVTC file: a running combat log's two lists (its log_events and its
// log_agents) become one file when the log ends. Layout, all integers
// little-endian:
//   0             16-byte header: "EVTC", the build date (8 characters),
//                 revision 1, the u16 log id, 0
//   16            u32 agent count n, then n 96-byte log_agent records
//   20 + 96n      u32 skill count m, then m 68-byte skill records
//                 {u32 id, 64-byte zero-padded name}, ascending by id
//   24+96n+68m    64-byte evtc_events to the end of the file: every event of
//                 the list not held back, then the meta events, notes and
//                 log end the writer appends
#pragma once
#include <cstdint>
#include <cstdio>

struct combat_context;
struct item_pool;
struct log_save_request;

// The program's mark in the log start and log end events: "krx" read as a
// little-endian integer.
constexpr uint64_t program_mark = 0x78726B;

constexpr uint32_t evtc_header_bytes = 16;
constexpr uint32_t evtc_skill_bytes = 68;
constexpr uint32_t evtc_event_bytes = 64;

// Log kinds of the log start event.
enum log_kind : int { log_kind_map = 2, log_kind_encounter = 3 };

// Appends the events that open a log (start, point of view, language, build
// text, game build, shard, map, map level, tick offset), all at now.
void add_log_header_events(combat_context* ctx, item_pool* events, int kind);

// Writes the file of the request's lists into an open file, appending the
// meta events, notes and log end to the request's event list. Returns the
// file's size, or 0 as soon as a write fails (what was written stays).
uint64_t write_log_file(FILE* file, log_save_request* request);
