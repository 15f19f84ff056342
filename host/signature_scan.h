// The signature scan of the game image: one search per pattern record on the
// system thread pool over the scan range (the image without its first page),
// then every record's build callback and every record's apply callback in
// table order on the calling thread. The apply callbacks below turn a match
// into a game_function_table word: a function start found by walking back,
// copied bytes, the target of a rel32, or a byte patch.
#pragma once
#include <windows.h>
#include <cstdint>

struct pattern_record;
typedef int (*pattern_build_callback)(pattern_record* record);
typedef int (*pattern_apply_callback)(pattern_record* record, void* destination);

struct pattern_record {
  int32_t found;           // 1 once the match that counts was seen
  int32_t compare_length;  // pattern bytes compared
  int32_t size;            // bytes at the result (hook jump, copy, patch)
  int32_t offset;          // result = match + offset
  int32_t skip_count;      // matches passed over before one counts
  int32_t stub_length;     // built stub length; a resolver's second-pattern length
  int32_t xmm_mask;        // XMM registers a hook stub saves
  int32_t nonessential;    // 1 when a miss counts as nonessential
  uint8_t* result;         // match + offset, set at every match seen
  uint8_t* result_end;     // result + size
  const uint8_t* pattern;
  pattern_build_callback build_callback;
  pattern_apply_callback apply_callback;
  void* output;            // table slot, patch source bytes, or null for hooks
  void* stub;              // built hook stub, or a resolver's second pattern
};

// Records a table has room for.
constexpr uint32_t pattern_table_capacity = 256;

// A search's work item: allocated per search, freed by the worker.
struct pattern_search_item {
  pattern_record* record;
  uint8_t* scan_start;
  uint64_t scan_length;    // scan_size - 32
  volatile uint32_t* counter;
};

typedef uint32_t (*pattern_fill_routine)(pattern_record* table);

// The lock that guards the completion count: the start lock, handed over by
// the start-up (a lock of the scan's own is used while none is set).
extern CRITICAL_SECTION* scan_counter_lock;

// Builds the table with fill, runs every search, then the build and apply
// callbacks; frees the table. Returns the number of records.
uint32_t attach_hooks(pattern_fill_routine fill);

// Queues one search (QueueUserWorkItem, default flags); 1 when queued. The
// counter is raised under scan_counter_lock when the search ends.
int queue_pattern_search(pattern_record* record, volatile uint32_t* counter);
// The work item (also callable directly on one thread).
DWORD WINAPI search_pattern_worker(void* item);
// Reads the completion counter under its lock.
uint32_t read_scan_counter(volatile uint32_t* counter);

// 1 when the match at address is the one that counts (see skip_count).
int match_pattern_at(pattern_record* record, uint8_t* address);
// Calls the record's apply callback with its output; 1 when it has one.
int run_apply_callback(pattern_record* record);
// Adds one to nonessential_missing or essential_missing of main_state.
void count_missing_pattern(pattern_record* record);

// Apply callbacks (record, destination).
int resolve_function_start(pattern_record* record, void* destination);
int copy_match_bytes(pattern_record* record, void* destination);
int resolve_rel32(pattern_record* record, void* destination);
int patch_match_bytes(pattern_record* record, void* source);
// Build callbacks: the chains write consecutive slots from the record's
// output (four level curves; seven structure offsets, the last first).
int resolve_forward_chain(pattern_record* record);
int resolve_backward_chain(pattern_record* record);

// Writes into executable memory (host/hook_stubs.h).
int write_code(const void* source, void* destination, uint32_t length);
