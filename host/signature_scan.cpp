/*
 * Finds byte patterns in the game's image and runs the callbacks that use the matches.
 * attach_hooks gets its records from a fill routine, queues one search per record on the thread
 * pool and waits until a shared counter reaches the number of records. Only then do the build
 * callbacks and after them the apply callbacks run, on the calling thread. Of the records, a
 * search writes only its own; the counter and the wake event are guarded by one lock. The
 * functions at the end turn a match into an address, a value or a patch.
 */
#include "host/signature_scan.h"

#include <emmintrin.h>
#include <cstring>

#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "host/startup.h"

CRITICAL_SECTION* scan_counter_lock = nullptr;

namespace {

// The wait of attach_hooks: each completed search wakes it, so a sleep of
// the wait ends as soon as the last search is done instead of at its full
// length. Set for the wait's duration; read and written under the counter lock.
HANDLE search_wake = nullptr;

CRITICAL_SECTION own_counter_lock;
INIT_ONCE own_counter_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK init_own_counter_lock(INIT_ONCE*, void*, void**) {
  init_lock(&own_counter_lock);
  return TRUE;
}

CRITICAL_SECTION* get_counter_lock() {
  // An outside lock takes the place of the own one when set. It must be set before the searches
  // start, as threads holding different locks would not exclude each other.
  if (scan_counter_lock) return scan_counter_lock;
  InitOnceExecuteOnce(&own_counter_lock_once, init_own_counter_lock, nullptr, nullptr);
  return &own_counter_lock;
}

// Bytes that machine code and padding are full of: a poor filter.
int rate_filter_byte(uint8_t b) {
  switch (b) {
    case 0x00: case 0xFF: case 0xCC: case 0x90: return 4;
    case 0x48: case 0x8B: case 0x89: case 0x24: case 0x4C: case 0x44: return 3;
    case 0x01: case 0x08: case 0x10: case 0x20: case 0x40: case 0xE8: case 0x85: case 0xC0:
    case 0x0F: case 0x83: case 0x74: case 0x75: case 0x8D: return 2;
    default: return 1;
  }
}

// Picks the two pattern positions whose bytes are least common.
void choose_filter_positions(const uint8_t* pattern, int length, int* first, int* second) {
  // Lower ratings are rarer bytes, and the first of equals wins. The second position starts at the
  // last byte, or at 0 when that is taken, so the two differ for any length from 2. Example: 48 8B
  // 05 E8 rates 3, 3, 1, 2, which picks positions 2 and 3.
  int best = 0;
  for (int i = 1; i < length; i++)
    if (rate_filter_byte(pattern[i]) < rate_filter_byte(pattern[best])) best = i;
  int other = best == length - 1 ? 0 : length - 1;
  for (int i = 0; i < length; i++)
    if (i != best && rate_filter_byte(pattern[i]) < rate_filter_byte(pattern[other])) other = i;
  *first = best;
  *second = other;
}

// Offers match_pattern_at every position below length whose bytes could
// start a match, in address order; stops at the first that counts. Only the
// two filter bytes are tested here, match_pattern_at compares the pattern.
void search_range(pattern_record* record, uint8_t* start, uint64_t length) {
  const int plen = record->compare_length;
  // A record without a pattern stays unfound, but its search still counts as done.
  if (plen <= 0 || !record->pattern) return;
  if (plen < 2 || plen > 16) {  // the block filter's loads are sized for patterns of 2 to 16 bytes
    for (uint64_t i = 0; i < length; i++)
      if (match_pattern_at(record, start + i)) return;
    return;
  }
  int a, b;
  choose_filter_positions(record->pattern, plen, &a, &b);
  const __m128i fa = _mm_set1_epi8((char)record->pattern[a]);
  const __m128i fb = _mm_set1_epi8((char)record->pattern[b]);
  // Whole 16-position blocks as long as their loads stay inside the range
  // (the range keeps 32 bytes behind it, a pattern is at most 16 bytes).
  for (uint64_t i = 0; i < length; i += 16) {
    // The farthest byte read is 29 past the end of the range: i is at most length - 1, the filter
    // position at most 15, and the load adds 15 more.
    __m128i va = _mm_loadu_si128((const __m128i*)(start + i + a));
    __m128i vb = _mm_loadu_si128((const __m128i*)(start + i + b));
    // Bit k is set when both filter bytes fit a match that starts at i + k.
    uint32_t mask = (uint32_t)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(va, fa), _mm_cmpeq_epi8(vb, fb)));
    // Drops positions past the end in the last block: with length 20 and i 16, four remain and the
    // mask is 0xF.
    if (length - i < 16) mask &= (1u << (length - i)) - 1;
    // The lowest bit goes first, which keeps the address order that skip_count depends on; mask &
    // (mask - 1) clears that bit.
    while (mask) {
      uint32_t bit = (uint32_t)__builtin_ctz(mask);
      if (match_pattern_at(record, start + i + bit)) return;
      mask &= mask - 1;
    }
  }
}

DWORD WINAPI search_pattern_work(void* item) { return search_pattern_worker(item); }

// One sleep of the wait: milliseconds long, or shorter when every search is
// done before it ends.
void sleep_while_searching(volatile uint32_t* counter, uint32_t count, HANDLE wake, uint32_t milliseconds) {
  if (!wake) {
    sleep_ms((int32_t)milliseconds);
    return;
  }
  // Each finished search signals the event, not just the last, so a wake-up only leads to another
  // look at the counter. The fixed end keeps the total: woken after 20 of 50 ms, the next wait
  // lasts 30.
  const uint64_t end = get_precise_time(1000) + milliseconds;
  for (;;) {
    if (read_scan_counter(counter) >= count) return;
    uint64_t now = get_precise_time(1000);
    if (now >= end) return;
    WaitForSingleObject(wake, (DWORD)(end - now));
  }
}

void set_search_wake(HANDLE wake) {
  CRITICAL_SECTION* lock = get_counter_lock();
  enter_lock(lock);
  search_wake = wake;
  leave_lock(lock);
}

}  // namespace

int match_pattern_at(pattern_record* record, uint8_t* address) {
  if (memcmp(address, record->pattern, (size_t)record->compare_length) != 0) return 0;
  // Set for skipped matches too, so result means something only together with found. With a
  // skip_count of 2 the third match counts.
  record->result = address + record->offset;
  record->result_end = record->result + record->size;
  if (record->skip_count > 0) {
    record->skip_count--;
    return 0;
  }
  record->found = 1;
  return 1;
}

DWORD WINAPI search_pattern_worker(void* work) {
  pattern_search_item* item = static_cast<pattern_search_item*>(work);
  search_range(item->record, item->scan_start, item->scan_length);
  CRITICAL_SECTION* lock = get_counter_lock();
  // Nothing may touch the record after this step: once the last search is counted, attach_hooks
  // goes on and frees the table, and the counter on its stack ends with it.
  enter_lock(lock);
  *item->counter = *item->counter + 1;
  if (search_wake) SetEvent(search_wake);
  leave_lock(lock);
  free_bytes(item);
  return 0;
}

uint32_t read_scan_counter(volatile uint32_t* counter) {
  CRITICAL_SECTION* lock = get_counter_lock();
  enter_lock(lock);
  uint32_t value = *counter;
  leave_lock(lock);
  return value;
}

int queue_pattern_search(pattern_record* record, volatile uint32_t* counter) {
  pattern_search_item* item = static_cast<pattern_search_item*>(alloc_bytes(sizeof(pattern_search_item)));
  item->record = record;
  item->scan_start = g_main_state.scan_start;
  // The last 32 bytes are no start positions; they are the reserve that the block loads of
  // search_range run into. An image of 32 bytes or fewer gives an empty range.
  item->scan_length = g_main_state.scan_size > 32 ? g_main_state.scan_size - 32 : 0;
  item->counter = counter;
  // Called for its effect: the lock exists before a worker can ask for it.
  get_counter_lock();
  if (QueueUserWorkItem(search_pattern_work, item, WT_EXECUTEDEFAULT)) return 1;
  // The pool refused the item: search here so that the count still completes.
  search_pattern_worker(item);
  return 0;
}

int run_apply_callback(pattern_record* record) {
  if (!record->apply_callback) return 0;
  record->apply_callback(record, record->output);
  return 1;
}

void count_missing_pattern(pattern_record* record) {
  if (record->nonessential)
    g_main_state.nonessential_missing++;
  else
    g_main_state.essential_missing++;
}

uint32_t attach_hooks(pattern_fill_routine fill) {
  pattern_record* table = static_cast<pattern_record*>(alloc_bytes(sizeof(pattern_record) * pattern_table_capacity));
  uint32_t count = fill(table);
  if (count > pattern_table_capacity) count = pattern_table_capacity;
  volatile uint32_t counter = 0;
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  set_search_wake(wake);
  for (uint32_t i = 0; i < count; i++) queue_pattern_search(&table[i], &counter);
  mark_startup_stage(stage_scan_wait);
  uint32_t sleeps = 0;
  for (;;) {
    uint32_t done = read_scan_counter(&counter);
    if (done >= count) break;
    sleep_while_searching(&counter, count, wake, 50);
    // 250 sleeps of 50 ms are about 12.5 seconds. The equality reports this once, and the wait
    // then goes on, because the running searches still write to the table and the counter.
    if (++sleeps == 250) {
      done = read_scan_counter(&counter);
      log_printf("error: attach timeout at %u/%u", done, count);
      add_message(get_message_log(), 9, "<c=#%s>error</c>: attach timeout at %u/%u", "FF6060", done, count);
    }
  }
  // Taken back before the handle is closed. A worker tests and signals search_wake inside the
  // lock, so it cannot signal a closed handle.
  set_search_wake(nullptr);
  if (wake) CloseHandle(wake);
  mark_startup_stage(stage_hook_builds);
  // Two passes, so that every build callback has returned before the first apply callback changes
  // anything.
  for (uint32_t i = 0; i < count; i++)
    if (table[i].build_callback) table[i].build_callback(&table[i]);
  mark_startup_stage(stage_hook_applies);
  for (uint32_t i = 0; i < count; i++) run_apply_callback(&table[i]);
  free_bytes(table);
  return count;
}

int resolve_function_start(pattern_record* record, void* destination) {
  if (!record->found) {
    count_missing_pattern(record);
    return 0;
  }
  uint8_t* answer = record->result;
  // For this callback the stub fields hold a second pattern, searched backwards from the match;
  // the nearest hit is the answer. Without one, the match itself is.
  const uint8_t* second = static_cast<const uint8_t*>(record->stub);
  const int length = record->stub_length;
  if (length > 0 && second) {
    answer = nullptr;
    for (uint8_t* at = record->result; at > g_main_state.scan_start; at--) {
      if (memcmp(at, second, (size_t)length) == 0) {
        answer = at;
        break;
      }
    }
  }
  // When the second pattern is not found, 0 is stored and 0 returned, but the record does not
  // count as missing.
  if (destination) *static_cast<uint64_t*>(destination) = (uint64_t)(uintptr_t)answer;
  return answer != nullptr;
}

int copy_match_bytes(pattern_record* record, void* destination) {
  if (!record->found) {
    count_missing_pattern(record);
    return 0;
  }
  uint32_t value;
  memcpy(&value, record->result, 4);
  // Four zero bytes at the match count as no value, and the destination keeps what it had.
  if (value == 0) return 0;
  if (destination) memcpy(destination, record->result, (size_t)record->size);
  return 1;
}

int resolve_rel32(pattern_record* record, void* destination) {
  if (!record->found) {
    count_missing_pattern(record);
    return 0;
  }
  // The displacement counts from the end of its own 4 bytes: at 0x1000, a value of 0x20 gives
  // 0x1024, and -0x20 gives 0xFE4.
  int32_t displacement;
  memcpy(&displacement, record->result, 4);
  if (displacement == 0 || !destination) return 0;
  *static_cast<uint64_t*>(destination) = (uint64_t)(uintptr_t)(record->result + displacement + 4);
  return 1;
}

int patch_match_bytes(pattern_record* record, void* source) {
  if (!record->found) {
    count_missing_pattern(record);
    return 0;
  }
  uint32_t value;
  memcpy(&value, record->result, 4);
  if (value == 0 || !source) return 0;
  if (!write_code(source, record->result, (uint32_t)record->size)) {
    // the site was found, so this is no missing signature: only the log says it
    DWORD error = GetLastError();
    log_printf("error: code patch at 0x%012llX not written: virtualprotect failed: error %u (%s)",
               (unsigned long long)(uintptr_t)record->result, (unsigned)error, get_error_text(error));
    return 0;
  }
  return 1;
}

int resolve_forward_chain(pattern_record* record) {
  if (!record->found || !record->output) return 0;
  uint64_t* slots = static_cast<uint64_t*>(record->output);
  // The last address at which the whole pattern still fits into the image.
  uint8_t* end = g_main_state.scan_start + g_main_state.scan_size - record->compare_length;
  uint8_t* at = record->result - record->offset;  // occurrence 1: the match itself
  int stored = 0;
  // Occurrences 7 to 10 are stored in slots 0 to 3, so output needs room for four. If the chain
  // ends sooner, the remaining slots keep their old values and the return value tells how many
  // were written.
  for (int occurrence = 1; occurrence < 10; ) {
    uint8_t* next = nullptr;
    for (uint8_t* p = at + 1; p <= end; p++) {
      if (memcmp(p, record->pattern, (size_t)record->compare_length) == 0) {
        next = p;
        break;
      }
    }
    if (!next) break;
    at = next;
    occurrence++;
    if (occurrence >= 7) {
      slots[occurrence - 7] = (uint64_t)(uintptr_t)(at + record->offset);
      stored++;
    }
  }
  return stored;
}

int resolve_backward_chain(pattern_record* record) {
  if (!record->found || !record->output || !record->stub || record->stub_length <= 0) return 0;
  uint64_t* slots = static_cast<uint64_t*>(record->output);
  const uint8_t* second = static_cast<const uint8_t*>(record->stub);
  int hits = 0;
  for (uint8_t* at = record->result; at > g_main_state.scan_start && hits < 7; at--) {
    if (memcmp(at, second, (size_t)record->stub_length) != 0) continue;
    uint32_t value;
    memcpy(&value, at - 4, 4);
    // Hits come nearest first and fill the slots from the back, so the slots end up in address
    // order; three hits fill 6, 5 and 4. The stored value is the 4 bytes before the hit, widened
    // with zeros.
    slots[6 - hits] = value;
    hits++;
  }
  return hits;
}

