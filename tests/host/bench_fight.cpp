// What the add-on costs a game while a big fight is fought: the stand-in
// plays a 50-player fight of 3000 ticks, 200 strikes a tick (60 s of game
// time at 10,000 strikes a second when a tick takes its 20 ms; slower where
// the game's thread spends longer in the add-on's hooks, which the figures
// show), with the add-on as its d3d11.dll and
// measures the add-on from its side (its four threads' CPU times, the time
// inside its hook handlers on the game's threads, the peak of its counted
// allocations). Beside it, the bare cost of queueing the same number of
// events under Wine: a 104-byte block allocated and queued as an
// asynchronous procedure call to a thread that frees it, measured as the
// handlers are (the time the producer spends in its queue calls, waiting on
// Wine's server included) plus the consumer's CPU.
//   bench_fight.exe [PLAYERS:TICKS:STRIKES]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/memory.h"
#include "foundation/folder_tree.h"
#include "rig/child_process.h"

namespace {

uint64_t cpu_100ns(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(thread, &created, &exited, &kernel, &user);
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return k.QuadPart + u.QuadPart;
}

volatile LONG stop_consumer;
DWORD WINAPI consume(void*) {
  while (!stop_consumer) SleepEx(INFINITE, TRUE);
  return 0;
}
void CALLBACK free_event(ULONG_PTR block) { free_uncounted(reinterpret_cast<void*>(block)); }
void CALLBACK halt(ULONG_PTR) { stop_consumer = 1; }

// The bare queueing of n events, the way the producers hand them to the
// event thread, in bursts of `burst` as a game tick's messages come; returns
// the ms the producer spent queueing plus the consumer's CPU ms.
double bare_queueing_ms(uint64_t n, uint32_t burst) {
  stop_consumer = 0;
  HANDLE consumer = CreateThread(nullptr, 0, consume, nullptr, 0, nullptr);
  LARGE_INTEGER frequency, a, b;
  QueryPerformanceFrequency(&frequency);
  double producing_ms = 0;
  for (uint64_t done = 0; done < n;) {
    QueryPerformanceCounter(&a);
    for (uint32_t k = 0; k < burst && done < n; k++, done++) {
      void* block = alloc_uncounted(104);
      memset(block, 0, 104);
      if (!QueueUserAPC(free_event, consumer, reinterpret_cast<ULONG_PTR>(block))) free_uncounted(block);
    }
    QueryPerformanceCounter(&b);
    producing_ms += 1000.0 * double(b.QuadPart - a.QuadPart) / double(frequency.QuadPart);
    Sleep(20);  // the game's next tick
  }
  QueueUserAPC(halt, consumer, 0);
  WaitForSingleObject(consumer, INFINITE);
  uint64_t consumed = cpu_100ns(consumer);
  CloseHandle(consumer);
  return producing_ms + double(consumed) / 10000.0;
}

double number_after(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? -1.0 : atof(text.c_str() + at + key.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string plan = argc > 1 ? argv[1] : "50:3000:200";
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring here(own);
  here = here.substr(0, here.find_last_of(L'\\') + 1);
  std::wstring folder = here + L"bench_fight_" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  CopyFileW((here + L"standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(), FALSE);
  CopyFileW((here + L"..\\kestrix.dll").c_str(), (folder + L"\\d3d11.dll").c_str(), FALSE);
  set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false);
  std::wstring exe = folder + L"\\standin_game.exe";
  std::wstring wide_plan(plan.begin(), plan.end());
  child_run r = run_child(exe, L"\"" + exe + L"\" --entry d3d11 --frames 10 --fight " + wide_plan + L" --measure-addon 1",
                          folder, nullptr, 600000, 0xDEAD);
  double seconds = number_after(r.output, "standin: add-on measure: fight ");
  double events = number_after(r.output, " s of game time, ");
  double total_ms = number_after(r.output, "standin: add-on measure: total ");
  if (!r.finished || seconds <= 0 || events < 0 || total_ms < 0) {
    printf("the stand-in gave no figures (its folder is kept: %ls):\n%s\n", folder.c_str(), r.output.c_str());
    return 1;
  }
  delete_tree(folder);
  printf("a %s fight (players:ticks:strikes a tick) in the stand-in with the add-on, as measured by the game:\n",
         plan.c_str());
  size_t at = 0;
  const std::string key = "standin: add-on measure: ";
  while ((at = r.output.find(key, at)) != std::string::npos) {
    size_t end = r.output.find('\n', at);
    std::string line = r.output.substr(at + key.size(), end - at - key.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    printf("  %s\n", line.c_str());
    at = end;
  }
  unsigned players = 50, ticks = 3000, strikes = 200;
  sscanf(plan.c_str(), "%u:%u:%u", &players, &ticks, &strikes);
  double bare_ms = bare_queueing_ms((uint64_t)events, (uint32_t)(events / (ticks ? ticks : 1)) + 1);
  double addon_per_second = total_ms / seconds;
  double bare_per_second = bare_ms / seconds;
  printf("bare queueing of the same %.0f events under Wine: %.1f ms, %.3f ms per second of game time\n", events,
         bare_ms, bare_per_second);
  printf("the add-on: %.2f%% of one core; without the bare queueing cost %.2f%% (target: under 5%%)\n",
         addon_per_second / 10.0, (addon_per_second - bare_per_second) / 10.0);
  return 0;
}
