// The add-on's start-up in the stand-in game: the time of the start itself
// (the start-up sequence with the scan of the game image and every hook
// installed), measured by the stand-in around loader A's load callback, in
// which the whole start runs on the game's thread. Wine's loading of Direct3D
// and the device creation come before it and are not counted. Each run starts
// twice in a folder of its own: first as on a new installation (the add-on
// makes its folder and files), then as on every later start (it finds them).
// Beside the totals, the median of each stage, from the add-on's own marks.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include "rig/child_process.h"

namespace {
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The figures of one kind of start over the runs.
struct start_figures {
  std::vector<double> times;
  std::vector<std::string> order;  // stage names in the order printed
  std::map<std::string, std::vector<double>> stages;
};

// Runs the stand-in with the add-on in the folder; 1 when it printed its start time.
int run_start(const std::wstring& folder, start_figures* figures, double* ms) {
  std::wstring exe = folder + L"\\standin_game.exe";
  child_run r = run_child(exe, L"\"" + exe + L"\" --entry loader-a --frames 5", folder, nullptr, 120000, 0xDEAD);
  const std::string key = "loader-a: the add-on's start took ";
  size_t at = r.output.find(key);
  if (at == std::string::npos) {
    printf("no start time in the stand-in's output:\n%s\n", r.output.c_str());
    return 0;
  }
  *ms = atof(r.output.c_str() + at + key.size());
  figures->times.push_back(*ms);
  const std::string stage_key = "standin: add-on start stage ";
  for (size_t p = r.output.find(stage_key); p != std::string::npos; p = r.output.find(stage_key, p + 1)) {
    size_t name_at = p + stage_key.size();
    size_t space = r.output.find(' ', name_at);
    if (space == std::string::npos) break;
    std::string name = r.output.substr(name_at, space - name_at);
    if (!figures->stages.count(name)) figures->order.push_back(name);
    figures->stages[name].push_back(atof(r.output.c_str() + space + 1));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 9;
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring here(own);
  here = here.substr(0, here.find_last_of(L'\\') + 1);
  // a first start makes the add-on's folder and files; a later one finds them
  start_figures first, later;
  for (int run = 0; run < runs; run++) {
    std::wstring folder = here + L"bench_startup_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                          std::to_wstring(run);
    CreateDirectoryW(folder.c_str(), nullptr);
    CopyFileW((here + L"standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(), FALSE);
    CopyFileW((here + L"..\\kestrix.dll").c_str(), (folder + L"\\kestrix.dll").c_str(), FALSE);
    double first_ms = 0, later_ms = 0;
    if (!run_start(folder, &first, &first_ms) || !run_start(folder, &later, &later_ms)) continue;
    printf("run %d: start_program %.2f ms (first start), %.2f ms (later start)\n", run, first_ms, later_ms);
  }
  if (first.times.empty() || later.times.empty()) return 1;
  printf("stages of the start (median of %d runs):  first start   later start\n", int(first.times.size()));
  double first_sum = 0, later_sum = 0;
  for (const std::string& name : first.order) {
    double a = median(first.stages[name]);
    double b = later.stages.count(name) ? median(later.stages[name]) : 0;
    first_sum += a;
    later_sum += b;
    printf("  %-14s %22.3f ms %10.3f ms\n", name.c_str(), a, b);
  }
  printf("  %-14s %22.3f ms %10.3f ms (sums of the medians)\n", "all", first_sum, later_sum);
  for (start_figures* f : {&first, &later}) {
    std::sort(f->times.begin(), f->times.end());
    printf("start-up in the stand-in (start-up, scan, 38 hooks), %s: median %.2f ms, best %.2f ms, worst %.2f ms "
           "(target: under 150 ms)\n",
           f == &first ? "first start" : "later start", f->times[f->times.size() / 2], f->times.front(),
           f->times.back());
  }
  return 0;
}
