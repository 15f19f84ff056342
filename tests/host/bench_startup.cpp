// The add-on's start-up in the stand-in game: the time of the start itself
// (the start-up sequence with the scan of the game image and every hook
// installed), measured by the stand-in around loader A's load callback, in
// which the whole start runs on the game's thread. Wine's loading of Direct3D
// and the device creation come before it and are not counted. Beside it, the
// median of each stage of the start, from the add-on's own marks.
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
}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 9;
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring here(own);
  here = here.substr(0, here.find_last_of(L'\\') + 1);
  std::vector<double> times;
  std::vector<std::string> order;  // stage names in the order printed
  std::map<std::string, std::vector<double>> stages;
  for (int run = 0; run < runs; run++) {
    std::wstring folder = here + L"bench_startup_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                          std::to_wstring(run);
    CreateDirectoryW(folder.c_str(), nullptr);
    CopyFileW((here + L"standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(), FALSE);
    CopyFileW((here + L"..\\kestrix.dll").c_str(), (folder + L"\\kestrix.dll").c_str(), FALSE);
    std::wstring exe = folder + L"\\standin_game.exe";
    child_run r = run_child(exe, L"\"" + exe + L"\" --entry loader-a --frames 5", folder, nullptr, 120000, 0xDEAD);
    const std::string key = "loader-a: the add-on's start took ";
    size_t at = r.output.find(key);
    if (at == std::string::npos) {
      printf("run %d: no start time in the stand-in's output:\n%s\n", run, r.output.c_str());
      continue;
    }
    double ms = atof(r.output.c_str() + at + key.size());
    times.push_back(ms);
    printf("run %d: start_program %.2f ms\n", run, ms);
    const std::string stage_key = "loader-a: start stage ";
    for (size_t p = r.output.find(stage_key); p != std::string::npos; p = r.output.find(stage_key, p + 1)) {
      size_t name_at = p + stage_key.size();
      size_t space = r.output.find(' ', name_at);
      if (space == std::string::npos) break;
      std::string name = r.output.substr(name_at, space - name_at);
      if (!stages.count(name)) order.push_back(name);
      stages[name].push_back(atof(r.output.c_str() + space + 1));
    }
  }
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  if (!order.empty()) {
    printf("stages of the start (median of %d runs):\n", int(times.size()));
    double sum = 0;
    for (const std::string& name : order) {
      double m = median(stages[name]);
      sum += m;
      printf("  %-14s %8.3f ms\n", name.c_str(), m);
    }
    printf("  %-14s %8.3f ms (sum of the medians)\n", "all", sum);
  }
  printf("start-up in the stand-in (start-up, scan, 38 hooks): median %.2f ms, best %.2f ms, worst %.2f ms "
         "(target: under 150 ms)\n",
         times[times.size() / 2], times.front(), times.back());
  return 0;
}
