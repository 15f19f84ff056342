// Cost of saving a large combat log: 200,000 events of 50 agents naming 300
// skills, written to its EVTC file and packed into its .zevtc archive by the
// save (save_log_thread, run on this thread), next to miniz compressing the
// same EVTC bytes in memory at level 6 (the raw deflate the archive holds).
// The writer alone (to a file) is timed as well. Prints figures; never
// judges them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "evtc/log_agent.h"
#include "evtc/log_records.h"
#include "evtc/log_save_request.h"
#include "evtc/log_saving.h"
#include "evtc/log_writer.h"
#include "foundation/folder_tree.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "host/main_state.h"

#define MINIZ_HEADER_FILE_ONLY
#include "miniz.h"

namespace {

// Sizes of the synthetic log: fill_log draws agents and skills from ranges of these lengths, and
// the skill table is named for exactly that range of skills.
constexpr int event_count = 200000;
constexpr int agent_count = 50;
constexpr int skill_count = 300;
// An odd count, so median picks a true middle value: index 5 / 2 = 2 of the five sorted times.
constexpr int rounds = 5;

// A fixed seed makes each run build the same log, so figures of two runs can be compared. The
// state is shared by fill_log and new_request, so the order of their calls decides the values.
uint32_t g_seed = 12345;
uint32_t next_random() {
  // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus. The low bits of
  // such a generator repeat quickly, so the result drops eight of them and lies below 2^24.
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

double now_ms() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

// a fight's log: the agents, then hits, buff applications and state changes
// among them, a few milliseconds apart
void fill_log(item_pool* events, item_pool* agents) {
  for (int i = 0; i < agent_count; i++) {
    log_agent a;
    // Zeroing first leaves the name block all zeros, so the texts written below are terminated and
    // nothing follows the last one.
    std::memset(&a, 0, sizeof(a));
    a.agent_id = 2000 + (uint64_t)i;
    a.profession = 1 + (uint32_t)i % 9;
    // The first 45 agents are players with an elite of 40 to 59; the last five get the all-ones
    // value that agents other than players carry, and no account text.
    a.elite = i < 45 ? 40 + (uint32_t)i % 20 : 0xFFFFFFFF;
    a.attribute_1 = (int16_t)(900 + next_random() % 800);
    a.attribute_2 = (int16_t)(next_random() % 200);
    std::snprintf(a.names, sizeof(a.names), "Player %d", i);
    // The account goes right after the zero that ends the name, as in "Player 3", zero,
    // ":player.0003", zero. That text takes 13 of the 20 bytes allowed.
    if (i < 45) std::snprintf(a.names + std::strlen(a.names) + 1, 20, ":player.%04d", i);
    append_pool_item(agents, &a);
  }
  uint64_t time = 3000000;
  for (int i = 0; i < event_count; i++) {
    log_event e;
    std::memset(&e, 0, sizeof(e));
    // Steps of 0 to 7 ms keep the times from ever decreasing while letting neighbours share one.
    // At 3.5 ms on average the log spans about 700 seconds.
    time += next_random() % 8;
    e.ev.time = time;
    e.ev.src = 2000 + next_random() % agent_count;
    e.ev.dst = 2000 + next_random() % agent_count;
    e.ev.skill_id = 1000 + next_random() % skill_count;
    // Ids 2000 to 2049 become instances 100 to 149, which fit 16 bits.
    e.ev.src_instance = (uint16_t)(e.ev.src - 1900);
    e.ev.dst_instance = (uint16_t)(e.ev.dst - 1900);
    // Six in ten events are hits, three are buff applications and one is a state change.
    uint32_t kind = next_random() % 10;
    if (kind < 6) {
      e.category = category_direct_hit;
      e.ev.value = (int32_t)(next_random() % 6000);
      e.ev.result = (uint8_t)(next_random() % 3);
    } else if (kind < 9) {
      e.category = category_buff_apply;
      e.ev.value = (int32_t)(1000 + next_random() % 9000);
      e.ev.buff = 1;
    } else {
      e.category = category_state_change;
      e.ev.state_change = (uint8_t)(19 + next_random() % 3);  // position, velocity, facing
      // Replaces the agent id drawn above with arbitrary bits, since these events carry data in
      // dst.
      e.ev.dst = next_random();
    }
    e.ev.iff = (uint8_t)(next_random() % 2);
    append_pool_item(events, &e);
  }
}

// The save frees the request it is given, lists included, so each timed run needs its own copy of
// the events and agents.
log_save_request* new_request(item_pool* events, item_pool* agents) {
  log_save_request* r = new_log_save_request();
  r->events = new_item_pool(4096, sizeof(log_event));
  r->agents = new_item_pool(64, sizeof(log_agent));
  copy_pool_items(events, r->events);
  copy_pool_items(agents, r->agents);
  r->log_id = 15438;
  // Spreads the end times over 100,000 seconds, so the archives of the rounds seldom compete for
  // one time-stamped name.
  r->time = 1700000000 + next_random() % 100000;
  return r;
}

// Sorts its own copy, so the caller's vector keeps its order. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  init_timing();
  get_message_log();
  init_settings_store();
  static char build_id[] = "20250320.210713-560-x64";
  g_main_state.build_id = build_id;
  // With this off, the log folder is named by the log id alone; the search for the archive further
  // down relies on the path ending in 15438.
  g_settings.boss_encounter_npc_dirs = 0;
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  init_placeholder_agents(ctx);
  ctx->skill_count = 30000;
  ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * ctx->skill_count));
  // Static because the skill table keeps pointers into these buffers.
  static char names[skill_count][32];
  for (uint32_t i = 0; i < ctx->skill_count; i++) ctx->skill_table[i].id = i;
  for (int i = 0; i < skill_count; i++) {
    // Entries 1000 to 1299 are named, the same range fill_log draws its skill ids from.
    skill_entry* e = &ctx->skill_table[1000 + i];
    std::snprintf(names[i], sizeof(names[i]), "Skill Number %d", 1000 + i);
    e->name = names[i];
    e->initialised = 1;
  }
  // Shortens the wait before freed lists are released, so the sleep at the end outlasts it.
  pool_release_delay_ms = 50;

  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring root = std::wstring(cwd) + L"\\kx_bench_logs";
  // Archives left by an earlier run would otherwise be found and measured in place of this run's.
  delete_tree(root);
  CreateDirectoryW(root.c_str(), nullptr);
  wcsncpy(g_settings_store.boss_encounter_path, root.c_str(), 383);

  item_pool* events = new_item_pool(4096, sizeof(log_event));
  item_pool* agents = new_item_pool(64, sizeof(log_agent));
  fill_log(events, agents);

  // the EVTC bytes of this log, once
  std::wstring raw_path = root + L"\\raw.evtc";
  log_save_request* first = new_request(events, agents);
  FILE* f = _wfopen(raw_path.c_str(), L"w+b");
  uint64_t size = write_log_file(f, first);
  fclose(f);
  free_log_save_request(first);
  std::vector<uint8_t> bytes(size);
  f = _wfopen(raw_path.c_str(), L"rb");
  size_t got = fread(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  DeleteFileW(raw_path.c_str());
  // The comparison only means something if miniz gets as many bytes as the writer reported.
  if (got != size) {
    std::printf("bench: could not read the log back\n");
    return 1;
  }

  std::vector<double> write_ms, save_ms, memory_ms;
  size_t compressed = 0;
  uint64_t archive_size = 0;
  // Negative window bits ask miniz for raw deflate, without the zlib header and checksum.
  const mz_uint flags = tdefl_create_comp_flags_from_zip_params(6, -15, MZ_DEFAULT_STRATEGY);
  for (int round = 0; round < rounds; round++) {
    // the writer alone
    log_save_request* r = new_request(events, agents);
    f = _wfopen(raw_path.c_str(), L"w+b");
    // The request is copied and the file opened before the clock starts, so neither counts as
    // writing.
    double t0 = now_ms();
    write_log_file(f, r);
    // Closing belongs to the timed part because it flushes what stdio still buffers.
    fclose(f);
    write_ms.push_back(now_ms() - t0);
    DeleteFileW(raw_path.c_str());
    free_log_save_request(r);

    // the whole save: folder, file, archive, rename, delete, reports
    r = new_request(events, agents);
    t0 = now_ms();
    // Runs on this thread, so the call returns when the save is done and no thread start is timed.
    // It frees r.
    save_log_thread(r);
    save_ms.push_back(now_ms() - t0);

    // miniz on the same bytes in memory
    t0 = now_ms();
    size_t out_length = 0;
    // The output is allocated by miniz during the timed call and released with mz_free after the
    // time is taken.
    void* out = tdefl_compress_mem_to_heap(bytes.data(), bytes.size(), &out_length, flags);
    memory_ms.push_back(now_ms() - t0);
    compressed = out_length;
    mz_free(out);
  }
  WIN32_FIND_DATAW found;
  // One archive is enough, as each round saves the same events and agents. If none is found, the
  // printed archive size stays 0.
  HANDLE find = FindFirstFileW((root + L"\\kestrix.cbtlogs\\15438\\*.zevtc").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    archive_size = ((uint64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow;
    FindClose(find);
  }

  std::printf("log save of %d events, %d agents, naming %d skills: EVTC file %.2f MB, archive %.2f MB\n", event_count,
              agent_count, skill_count, (double)size / 1e6, (double)archive_size / 1e6);
  std::printf("  write_log_file to a file:                 %8.1f ms (median of %d)\n", median(write_ms), rounds);
  std::printf("  the save (write, zip, rename, reports):   %8.1f ms\n", median(save_ms));
  std::printf("  miniz, the same bytes in memory, level 6: %8.1f ms (%.2f MB)\n", median(memory_ms),
              (double)compressed / 1e6);
  std::printf("  the save against miniz in memory:         %8.2fx (target at most 1.3x)\n",
              median(save_ms) / median(memory_ms));
  Sleep(200);  // the released lists
  delete_tree(root);
  return 0;
}
