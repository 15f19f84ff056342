// Delivery to 8 recording extensions: what the host adds per delivered
// callback on the game-tick path and on the combat-notice path, beyond the
// callbacks' own work (the same callbacks called directly), and what the one
// timer per notice costs.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_notice.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_loader.h"
#include "extensions/extension_table.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"

namespace {

constexpr uint32_t extension_total = 8;

// Reads the performance counter as seconds. The zero point has no meaning, so only the difference
// between two calls is used.
double now_s() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

std::wstring folder_of_program() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.rfind(L'\\') + 1);
}

// The caller owns the returned block. Both names and the skill text have static storage, so a
// notice that was never delivered needs no more than free_bytes on the block itself.
combat_notice* bench_notice() {
  auto* n = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  static const char source[] = "Source Name";
  static const char destination[] = "Destination Name";
  n->sequence_id = 2;
  n->skill_name = "Skill";
  n->source_present = 1;
  n->source.name = source;
  n->destination_present = 1;
  n->destination.name = destination;
  n->event_present = 1;
  n->event.value = 100;
  return n;
}

}  // namespace

int main() {
  // Without buffering, each result line is out at once, even if a later step ends the process.
  setvbuf(stdout, nullptr, _IONBF, 0);
  own_module = GetModuleHandleW(nullptr);
  // The process id in the folder name keeps two runs at the same time from sharing or deleting
  // each other's copies.
  std::wstring folder = folder_of_program() + L"kx_bench_extensions_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring fixture = folder_of_program() + L"extension_fixtures\\kx_ext_fixture.dll";
  std::vector<std::wstring> files;
  // Each extension needs its own file name: Windows would hand back the already loaded module for
  // a repeated path, and the fixture derives its default signature from the name. bench0.dll to
  // bench7.dll therefore give eight modules with separate globals.
  for (uint32_t i = 0; i < extension_total; i++) {
    std::wstring path = folder + L"bench" + std::to_wstring(i) + L".dll";
    CopyFileW(fixture.c_str(), path.c_str(), FALSE);
    // With the journal off and no behaviour keys, a callback does little more than raise its
    // counter, so the direct calls stay cheap beside the host's share. Only the two slots measured
    // here are filled.
    const char config[] = "journal=0\ncallbacks=game_tick_cb,combat_cb\n";
    HANDLE f = CreateFileW((path + L".cfg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    // The count leaves out the literal's terminating zero, which would otherwise end up in the
    // configuration text.
    WriteFile(f, config, sizeof config - 1, &written, nullptr);
    CloseHandle(f);
    files.push_back(path);
  }

  // the empty loop first: no extension loaded
  const uint32_t ticks = 200000;
  double t0 = now_s();
  for (uint32_t i = 0; i < ticks; i++) deliver_game_tick(nullptr, nullptr, nullptr);
  double empty_tick = (now_s() - t0) / ticks;

  for (const std::wstring& path : files) {
    extension_slot* slot = claim_extension_slot();
    // 520 bytes hold 260 wide characters of two bytes. At most 259 are copied, which keeps the
    // last one for the terminator.
    wchar_t* block = static_cast<wchar_t*>(alloc_bytes(520));
    wcsncpy(block, path.c_str(), 259);
    slot_path(slot) = block;
    slot_copy_limit(slot) = extension_slot_size;
    // Any result but 0 ends the run, because the later figures divide by extension_total and would
    // be wrong with fewer extensions loaded.
    if (load_extension(slot) != 0) {
      printf("bench: %ls did not load\n", path.c_str());
      return 1;
    }
  }
  // The pointers come out of the loaded slots, so the direct loops call exactly the functions that
  // delivery calls.
  game_tick_callback tick_cbs[extension_total];
  combat_callback combat_cbs[extension_total];
  for (uint32_t i = 0; i < extension_total; i++) {
    tick_cbs[i] = extension_slot_at(i)->game_tick_cb;
    combat_cbs[i] = extension_slot_at(i)->combat_cb;
  }

  // game ticks: through the loop, then the same callbacks called directly
  for (uint32_t i = 0; i < 10000; i++) deliver_game_tick(nullptr, nullptr, nullptr);
  // The clock starts after 10000 untimed ticks, which keeps first-use costs such as cold caches
  // out of the measurement.
  t0 = now_s();
  for (uint32_t i = 0; i < ticks; i++) deliver_game_tick(nullptr, nullptr, nullptr);
  double delivered = now_s() - t0;
  t0 = now_s();
  for (uint32_t i = 0; i < ticks; i++)
    for (uint32_t e = 0; e < extension_total; e++) tick_cbs[e](nullptr, nullptr, nullptr);
  double direct = now_s() - t0;
  // The difference is spread over every callback made: 0.40 s delivered and 0.08 s direct leave
  // 0.32 s over 200000 * 8 calls, which is 200 ns each.
  double tick_host_ns = (delivered - direct) / (double(ticks) * extension_total) * 1e9;
  printf("bench: game tick, no extension loaded: %.1f ns per tick\n", empty_tick * 1e9);
  printf("bench: game tick to %u extensions: %.1f ns per tick delivered, %.1f ns of it the callbacks' own\n",
         extension_total, delivered / ticks * 1e9, direct / ticks * 1e9);
  printf("bench: game tick host cost: %.1f ns per callback per extension (target at most 200)\n", tick_host_ns);

  // combat notices: the timer callback run directly on built notices (their
  // timer handed over already), against the callbacks called directly
  const uint32_t notices = 50000;
  // Delivery frees its notice, so each round needs a fresh one. Building them all beforehand keeps
  // that allocation out of the timed loop.
  std::vector<combat_notice*> batch(notices);
  for (uint32_t i = 0; i < notices; i++) {
    batch[i] = bench_notice();
    batch[i]->timer_stage = 1;
  }
  t0 = now_s();
  // TRUE is the value a timer queue passes to its callback when a timer fires.
  for (uint32_t i = 0; i < notices; i++) notify_extensions_combat(batch[i], TRUE);
  double notified = now_s() - t0;
  // One sample serves all direct calls, since the callbacks do not free it. The id 2 passed to
  // them is the sample's sequence_id.
  combat_notice* sample = bench_notice();
  t0 = now_s();
  for (uint32_t i = 0; i < notices; i++)
    for (uint32_t e = 0; e < extension_total; e++)
      combat_cbs[e](&sample->event, &sample->source, &sample->destination, sample->skill_name, 2, 1);
  double combat_direct = now_s() - t0;
  free_bytes(sample);
  double per_notice_host = (notified - combat_direct) / notices;
  printf("bench: combat notice to %u extensions: %.1f ns per notice delivered and freed, %.1f ns of it the "
         "callbacks' own\n",
         extension_total, notified / notices * 1e9, combat_direct / notices * 1e9);
  printf("bench: combat notice host cost: %.1f ns per notice (name copies, frees, loop), %.1f ns per callback "
         "per extension (target at most 200)\n",
         per_notice_host * 1e9, per_notice_host / extension_total * 1e9);

  // the timer per notice: arming (CreateTimerQueueTimer), and a timer made
  // and deleted before it fires; then end to end on the local delay
  const uint32_t timers = 2000;
  // the notices run by hand above were never counted as armed
  uint32_t settled = get_pending_notices();
  t0 = now_s();
  for (uint32_t i = 0; i < timers; i++) {
    HANDLE t = nullptr;
    // Due in 600000 ms, ten minutes, so the timer cannot fire before the next line deletes it.
    CreateTimerQueueTimer(&t, nullptr, [](void*, BOOLEAN) {}, nullptr, 600000, 0, 0);
    // INVALID_HANDLE_VALUE makes the deletion wait for a running callback to finish, so nothing of
    // this timer is left for the next round.
    DeleteTimerQueueTimer(nullptr, t, INVALID_HANDLE_VALUE);
  }
  double create_delete = (now_s() - t0) / timers;
  t0 = now_s();
  // The time per notice includes building it, not just creating its timer.
  for (uint32_t i = 0; i < timers; i++) arm_combat_notice(bench_notice(), 1);
  double arm = (now_s() - t0) / timers;
  // The wait polls until the pending count is back at settled rather than at zero, because the
  // notices run by hand may have shifted the counter. Sleep(1) limits how finely the end is seen.
  double armed_at = now_s();
  while (get_pending_notices() != settled) Sleep(1);
  double drained = now_s() - armed_at;
  printf("bench: timer per notice (Wine): %.1f us to arm, %.1f us to make and delete one unfired\n", arm * 1e6,
         create_delete * 1e6);
  printf("bench: %u notices armed with the local delay (%u ms) all delivered %.1f ms after the last was armed\n",
         timers, min_timer_delay, drained * 1e3);

  // The libraries must be released first: Windows refuses to delete a DLL that is still mapped,
  // and the folder can only be removed once it is empty.
  for (uint32_t i = 0; i < extension_total; i++) {
    extension_slot* s = extension_slot_at(i);
    release_extension(s, reinterpret_cast<HMODULE>(s->module), 1);
  }
  for (const std::wstring& path : files) {
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".cfg").c_str());
  }
  RemoveDirectoryW(folder.c_str());
  return 0;
}
