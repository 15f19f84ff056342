// The stand-in game: a window of the game's class with a Direct3D 11 device
// and swap chain, a render loop that presents through the game's render code,
// a logic thread that runs the game's frame-start and tick code, and the
// entry modes by which the add-on comes into the process.
//
//   standin_game.exe [--entry plain|d3d11|dxgi|loader-a|loader-b] [--addon FILE]
//                    [--chainload FILE] [--frames N] [--seconds S] [--png FILE]
//                    [--failure-paths 1] [--min-ticks N] [--extension FILE]...
//                    [--crash assertion|fatal|exception|report] [--setting [SECTION:]KEY=N]...
//                    [--extended-mode 1] [--update-server URL] [--input 1]
//                    [--fight default|PLAYERS:TICKS:STRIKES] [--fight-strikes FILE] [--measure-addon 1]
//                    [--draw-fight 1]
//
// --addon names the library the loaders load (default kestrix.dll);
// --chainload copies FILE into the game folder as the add-on's chain-loaded
// library (d3d11_chainload.dll, dxgi_chainload.dll or <add-on>_chainload.dll);
// --frames and --seconds end the game after that many frames or seconds (by
// default after 120 frames); --png saves the last frame, as presented, to FILE;
// --failure-paths 1 runs the game's assertion, fatal-shutdown and exception
// paths once before the game ends, harmlessly: the add-on is told to leave
// crashes of this game build to the game (ueh_filter in its kestrix.ini, unless
// a --setting names it), so it writes its crash report and the game goes on; --min-ticks keeps the game's logic running
// until it has run N ticks (48 play every message of its script). At the end the game reports its own checks
// (registers, stack and results of its code) and what the add-on did to it.
// --extension (up to four) hands an extension library to the add-on once it is
// in, as an outside loader does (addextension2), and takes it out at the end.
// --crash makes the game fail for real on its logic thread once the frames
// are drawn (the render loop goes on meanwhile): its assertion, its fatal
// shutdown, an access violation, or its crash-report generator alone, each
// through the game's own code at the places the add-on hooks. --setting (up to
// sixteen) writes a number into the add-on's kestrix.ini before the game
// starts, as a player sets it: into "session" (ueh_filter, ignore_error_log),
// or into the section named before a colon (keys:global_metrics=112,
// panel_dps:visible=1); --extended-mode 1 switches the add-on's extended mode
// on through its state block before the crash, as another module may.
// --fight plays the game's scripted fight in place of its ambient script
// (tests/standin/sites_fight.cpp): "default" is the fight players see, six
// players against a boss; PLAYERS:TICKS:STRIKES a squad of that size fighting
// that many ticks with that many strikes a tick. The game runs until the
// script has played whole, then writes the strike damage each player dealt
// the boss ("standin: fight total <name> <damage>"), the add-on's squad
// messages and what its self stats show of the local player's strikes;
// --fight-strikes also writes every strike the script sent to FILE,
// one a line: tick, striker, target, skill, amount, critical (names in UTF-8,
// fields separated by tabs). --measure-addon 1 measures what the add-on costs
// the game while the fight is fought (standin/standin_measure.h) and prints it.
// With --png as well, the frames go on until the fighting has ended, so that
// the screenshot shows what the add-on's windows make of the whole fight.
// --draw-fight 1 keeps the game drawing frames until the squad has left
// combat and one second more, so the last frame (and --png) shows the add-on's
// windows on the ended fight; the game then prints the rows of the add-on's
// open area stats and area buffs windows as it drew them
// (standin/standin_area_stats.h, standin/standin_area_buffs.h).
// --update-server points the add-on's self-update at a download server of the
// run's own (http://127.0.0.1:PORT); without it the add-on's kestrix.ini has
// check_version3=0 (unless a --setting names it), so that no run asks the
// product's download server anything.
// --input 1 plays a player's mouse and keys on the game's window once the
// add-on draws (standin/standin_input.h) and reports what reached the game;
// the game then runs until the script is through.
//
// Exit codes: 0 ran and closed normally, 2 bad options, 3 no window,
// 4 entry failed, 5 no device, 6 a Present failed, 7 no screenshot,
// 8 image tail wrong, 9 a crash ended by the game's own crash handling,
// 10 a crash mode that did not end the game, 11 the fight's strikes could not
// be written, 90 the add-on called a slot of
// loader B's table that the loader does not offer; a crash the add-on ends
// itself ends the game with its code (1).
#include <windows.h>
#include <shellapi.h>
#include <d3d11.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include "standin/standin_area_buffs.h"
#include "standin/standin_area_stats.h"
#include "standin/standin_crash.h"
#include "standin/standin_entry.h"
#include "standin/standin_extensions.h"
#include "standin/standin_input.h"
#include "standin/standin_measure.h"
#include "standin/standin_png.h"
#include "standin/standin_screen.h"
#include "standin/sites.h"
#include "standin/standin_tail.h"
#include "standin/standin_update.h"

namespace {

struct standin_options {
  int mode = entry_plain;
  const wchar_t* addon_path = L"kestrix.dll";
  const wchar_t* chainload_source = nullptr;
  uint64_t frames = 0;   // stop after this many frames (0: no limit)
  double seconds = 0;    // stop after this long (0: no limit)
  bool failure_paths = false;  // run the game's failure paths once before it ends
  uint64_t min_ticks = 0;      // game ticks to run at least before the game ends
  const wchar_t* png_path = nullptr;
  int crash = standin_crash_none;  // how the game fails once its frames are drawn
  const wchar_t* settings[16] = {};  // [SECTION:]KEY=N for the add-on's kestrix.ini, written first
  int setting_count = 0;
  uint32_t extended_mode = 0;
  const wchar_t* update_server = nullptr;
  bool input = false;  // play the input script
  uint32_t width = 640;
  uint32_t height = 400;
  standin_extensions extensions = {};
  bool fight = false;
  standin_fight_plan fight_plan = standin_default_fight;
  const wchar_t* fight_strikes_path = nullptr;
  bool measure_addon = false;
  bool draw_fight = false;
};

struct logic_loop {
  volatile LONG stop;
  volatile LONG crash;  // the game fails on this thread at its next tick
  volatile LONG64 ticks;
  DWORD tick_ms;
  uint64_t register_faults;  // registers that came back changed, all ticks together
  uint64_t faulty_ticks;
};

DWORD WINAPI run_logic_thread(void* arg) {
  auto loop = static_cast<logic_loop*>(arg);
  while (!loop->stop) {
    if (loop->crash) standin_crash(loop->crash);
    uint64_t changed = standin_checked_call(standin_run_logic_tick);
    loop->register_faults |= changed;
    loop->faulty_ticks += changed != 0;
    InterlockedIncrement64(&loop->ticks);
    Sleep(loop->tick_ms);
  }
  return 0;
}

// The fight's moments as the logic thread plays them: the measure's, and the
// end of the fighting, which a screenshot of the fight waits for.
void (*measured_fight_moment)(int which);
volatile LONG fighting_ended;
void see_fight_moment(int which) {
  if (measured_fight_moment) measured_fight_moment(which);
  if (which == 1) InterlockedExchange(&fighting_ended, 1);
}

int parse_options(int argc, wchar_t** argv, standin_options* options) {
  for (int i = 1; i < argc; i++) {
    const wchar_t* name = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      printf("standin: option %ls needs a value\n", name);
      return 0;
    }
    i++;
    if (wcscmp(name, L"--entry") == 0) {
      char text[32] = {};
      WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof(text) - 1, nullptr, nullptr);
      options->mode = parse_entry_mode(text);
      if (options->mode < 0) {
        printf("standin: unknown entry %ls\n", value);
        return 0;
      }
    } else if (wcscmp(name, L"--addon") == 0) {
      options->addon_path = value;
    } else if (wcscmp(name, L"--chainload") == 0) {
      options->chainload_source = value;
    } else if (wcscmp(name, L"--frames") == 0) {
      options->frames = wcstoull(value, nullptr, 10);
    } else if (wcscmp(name, L"--seconds") == 0) {
      options->seconds = wcstod(value, nullptr);
    } else if (wcscmp(name, L"--png") == 0) {
      options->png_path = value;
    } else if (wcscmp(name, L"--min-ticks") == 0) {
      options->min_ticks = wcstoull(value, nullptr, 10);
    } else if (wcscmp(name, L"--failure-paths") == 0) {
      options->failure_paths = wcscmp(value, L"1") == 0;
    } else if (wcscmp(name, L"--crash") == 0) {
      options->crash = parse_crash_kind(value);
      if (options->crash < 0) {
        printf("standin: unknown crash %ls\n", value);
        return 0;
      }
    } else if (wcscmp(name, L"--setting") == 0) {
      if (options->setting_count == 16 || !wcschr(value, L'=')) {
        printf("standin: at most 16 settings, each [SECTION:]KEY=N\n");
        return 0;
      }
      options->settings[options->setting_count++] = value;
    } else if (wcscmp(name, L"--input") == 0) {
      options->input = wcscmp(value, L"1") == 0;
    } else if (wcscmp(name, L"--extended-mode") == 0) {
      options->extended_mode = wcscmp(value, L"1") == 0;
    } else if (wcscmp(name, L"--fight") == 0) {
      options->fight = true;
      if (wcscmp(value, L"default") != 0) {
        unsigned players = 0, ticks = 0, strikes = 0;
        if (swscanf(value, L"%u:%u:%u", &players, &ticks, &strikes) != 3 || !players || players > 50 || !ticks) {
          printf("standin: --fight takes default or PLAYERS:TICKS:STRIKES (1 to 50 players)\n");
          return 0;
        }
        options->fight_plan = {players, ticks, strikes};
      }
    } else if (wcscmp(name, L"--measure-addon") == 0) {
      options->measure_addon = wcscmp(value, L"1") == 0;
    } else if (wcscmp(name, L"--draw-fight") == 0) {
      options->draw_fight = wcscmp(value, L"1") == 0;
    } else if (wcscmp(name, L"--fight-strikes") == 0) {
      options->fight_strikes_path = value;
    } else if (wcscmp(name, L"--update-server") == 0) {
      options->update_server = value;
    } else if (wcscmp(name, L"--extension") == 0) {
      if (options->extensions.count == standin_extension_limit) {
        printf("standin: at most %d extensions\n", standin_extension_limit);
        return 0;
      }
      options->extensions.files[options->extensions.count++] = value;
    } else {
      printf("standin: unknown option %ls\n", name);
      return 0;
    }
  }
  if (options->frames == 0 && options->seconds <= 0) options->frames = 120;
  return 1;
}

int create_device(standin_entry* entry, standin_screen* screen) {
  DXGI_SWAP_CHAIN_DESC desc = describe_swap_chain(screen);
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  D3D_DRIVER_TYPE driver = entry->adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
  // like many games, first ask for the feature level without making a device
  D3D_FEATURE_LEVEL probed = {};
  HRESULT hr = entry->create_device(entry->adapter, driver, nullptr, 0, levels, 3, D3D11_SDK_VERSION, nullptr,
                                    &probed, nullptr);
  if (FAILED(hr)) {
    printf("standin: the feature-level probe failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  printf("standin: feature level probe 0x%X\n", unsigned(probed));
  hr = entry->create_device_and_swap_chain(entry->adapter, driver, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &desc,
                                           &screen->swap_chain, &screen->device, &screen->feature_level,
                                           &screen->context);
  if (FAILED(hr)) {
    printf("standin: D3D11CreateDeviceAndSwapChain failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  printf("standin: device created, feature level 0x%X\n", unsigned(screen->feature_level));
  return prepare_screen(screen);
}

void print_image_tail(const char* when) {
  char message[160];
  check_image_tail(message, sizeof(message));
  printf("standin: image tail %s: %s\n", when, message);
}

int save_screenshot(standin_screen* screen, const wchar_t* path) {
  std::vector<uint8_t> rgba;
  if (!read_back_buffer(screen, rgba)) {
    printf("standin: the back buffer could not be read\n");
    return 0;
  }
  if (!write_png_rgba(path, rgba.data(), screen->width, screen->height, size_t(screen->width) * 4)) {
    printf("standin: %ls could not be written\n", path);
    return 0;
  }
  printf("standin: screenshot %ls (%ux%u)\n", path, screen->width, screen->height);
  return 1;
}

// Every strike the fight's script sent, one a line.
int write_fight_strikes(const wchar_t* path) {
  FILE* f = _wfopen(path, L"wb");
  if (!f) {
    printf("standin: %ls could not be written\n", path);
    return 0;
  }
  const standin_fight_strike* strikes = nullptr;
  uint32_t n = standin_fight_strikes(&strikes);
  for (uint32_t i = 0; i < n; i++) {
    const standin_fight_strike& s = strikes[i];
    fprintf(f, "%u\t%s\t%s\t%u\t%u\t%u\n", s.tick, standin_fight_name_of(s.source), standin_fight_name_of(s.target),
            s.skill, s.amount, s.critical);
  }
  fclose(f);
  printf("standin: %u fight strikes written to %ls\n", n, path);
  return 1;
}

// The game's failure paths, each once, with harmless inputs (an assertion, a
// fatal shutdown that is not the fatal kind, an access violation seen by the
// exception filter with its crash report).
void run_failure_paths() {
  standin_report_assertion("standin check", "standin.cpp", 1);
  standin_fatal_shutdown("standin check", "standin.cpp");
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  standin_unhandled_exception(&pointers);
  printf("standin: failure paths run\n");
}

int run_game(standin_options& options) {
  char message[160];
  if (!check_image_tail(message, sizeof(message))) {
    printf("standin: image tail wrong: %s\n", message);
    return 8;
  }
  printf("standin: entry %s\n", get_entry_mode_name(options.mode));
  printf("standin: image tail at start: %s\n", message);

  // the player's settings, before the add-on reads them; the harmless failure
  // paths leave crashes of this build to the game
  bool filter_given = false, update_check_given = false;
  for (int i = 0; i < options.setting_count; i++) {
    std::wstring setting = options.settings[i];
    size_t equals = setting.find(L'=');
    std::wstring key = setting.substr(0, equals);
    std::wstring section = L"session";
    size_t colon = key.find(L':');
    if (colon != std::wstring::npos) {
      section = key.substr(0, colon);
      key = key.substr(colon + 1);
    }
    uint32_t value = (uint32_t)wcstoul(setting.c_str() + equals + 1, nullptr, 0);
    filter_given |= section == L"session" && key == L"ueh_filter";
    update_check_given |= section == L"session" && key == L"check_version3";
    if (!write_addon_ini(section.c_str(), key.c_str(), value)) {
      printf("standin: the add-on's kestrix.ini could not be written\n");
      return 4;
    }
    if (section == L"session") printf("standin: add-on setting %ls = %u\n", key.c_str(), (unsigned)value);
    else printf("standin: add-on setting [%ls] %ls = %u\n", section.c_str(), key.c_str(), (unsigned)value);
  }
  if (options.failure_paths && !filter_given) {
    if (!write_addon_setting(L"ueh_filter", standin_game_build)) {
      printf("standin: the add-on's kestrix.ini could not be written\n");
      return 4;
    }
    printf("standin: add-on setting ueh_filter = %u (this game build: crashes left to the game)\n",
           (unsigned)standin_game_build);
  }

  if (options.fight) {
    standin_choose_fight(&options.fight_plan);
    uint64_t script = standin_fight_script_ticks();
    if (options.min_ticks < script) options.min_ticks = script;
    printf("standin: the fight plays (%u players, %u fighting ticks, %u strikes a tick, %llu ticks in all)\n",
           options.fight_plan.players, options.fight_plan.fight_ticks, options.fight_plan.strikes_per_tick,
           (unsigned long long)script);
  }
  if (!options.update_server && !update_check_given && !write_addon_setting(L"check_version3", 0)) {
    printf("standin: the add-on's kestrix.ini could not be written\n");
    return 4;
  }

  standin_init_world();
  standin_screen screen = {};
  if (options.input) watch_game_input();
  if (!open_game_window(&screen, options.width, options.height)) return 3;
  standin_entry entry = {};
  entry.mode = options.mode;
  entry.addon_path = options.addon_path;
  entry.chainload_source = options.chainload_source;
  if (!open_entry(&entry)) return 4;
  if (options.update_server && !point_addon_downloads(entry.addon, options.update_server)) return 4;
  if (!create_device(&entry, &screen)) return 5;
  if (!start_loader_addon(&entry)) return 4;
  if (!join_standin_extensions(entry.addon, &options.extensions)) return 4;
  if (options.measure_addon && options.fight && entry.addon && prepare_addon_measure(entry.addon))
    measured_fight_moment = note_fight_moment;
  if (options.fight) standin_fight_moment = see_fight_moment;

  logic_loop loop = {};
  loop.tick_ms = 20;
  HANDLE logic = CreateThread(nullptr, 0, run_logic_thread, &loop, 0, nullptr);

  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  int status = 0;
  uint64_t failed = 0;
  bool closed = false;
  double crash_deadline = 0;  // once the crash is asked for: the latest it may end the game
  double fight_end_seen = -1;  // when the fighting was seen to have ended
  // with --draw-fight: the tick to draw until (the combat's end, and 50 ticks
  // for the windows' refreshes and frames on the ended fight)
  uint64_t draw_until_tick = options.fight && options.draw_fight ? standin_fight_combat_end_tick() + 50 : 0;
  while (!closed) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) closed = true;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (closed) break;
    if (options.input) run_input_script(screen.window, screen.frames);
    // once a run, as a game does when its window changes: the add-on's windows keep drawing after it
    if (screen.frames == 20 && !resize_screen(&screen)) status = 6;
    draw_scene(&screen);
    raise_present_event(&entry);
    HRESULT hr = HRESULT(standin_present(screen.swap_chain, 0, 0));
    if (options.measure_addon) note_addon_frame();
    if (FAILED(hr)) {
      if (failed++ == 0) printf("standin: Present failed: 0x%08lX\n", (unsigned long)hr);
    }
    screen.frames++;
    QueryPerformanceCounter(&now);
    double elapsed = double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    bool drawn = (options.frames && screen.frames >= options.frames) || (options.seconds > 0 && elapsed >= options.seconds);
    // the input script runs to its end (or until it cannot: 60 s more at most)
    if (drawn && options.input && !is_input_script_done() &&
        elapsed < (options.seconds > 0 ? options.seconds : 0) + 60)
      drawn = false;
    // a screenshot of a fight shows the add-on's figures of all of it: the
    // frames go on until the fighting has ended and the add-on has had half a
    // second to take its last blows in (the fight is 2 minutes at most)
    if (options.fight && options.png_path) {
      if (fighting_ended && fight_end_seen < 0) fight_end_seen = elapsed;
      bool fight_shown = fight_end_seen >= 0 && elapsed >= fight_end_seen + 0.5;
      if (drawn && !fight_shown && elapsed < (options.seconds > 0 ? options.seconds : 0) + 120) drawn = false;
    }
    drawn = drawn && (uint64_t)loop.ticks >= draw_until_tick;
    if (drawn && options.crash && !crash_deadline) {
      if (options.extended_mode)
        printf("standin: extended mode %s\n", set_addon_extended_mode(1) ? "set in the add-on's state" : "not set: no add-on state");
      printf("standin: the game fails (%s) on its logic thread %lu\n", get_crash_kind_name(options.crash),
             GetThreadId(logic));
      crash_deadline = elapsed + 120;
      InterlockedExchange(&loop.crash, options.crash);
    } else if (drawn && (!options.crash || elapsed >= crash_deadline)) {
      break;
    }
    Sleep(15);
  }
  if (options.crash) {
    printf("standin: the crash did not end the game\n");
    return 10;
  }
  if (failed) status = 6;
  if (draw_until_tick) {
    print_area_stats_windows();
    print_area_buffs_windows();
  }

  // the script's whole round (48 ticks play every message once) when asked
  while ((uint64_t)loop.ticks < options.min_ticks) Sleep(5);
  InterlockedExchange(&loop.stop, 1);
  WaitForSingleObject(logic, INFINITE);
  CloseHandle(logic);
  if (options.input) print_input_report();
  printf("standin: frames %llu, failed presents %llu, ticks %lld\n", (unsigned long long)screen.frames,
         (unsigned long long)failed, (long long)loop.ticks);
  char world_message[160];
  int world_failures = standin_check_world(world_message, sizeof(world_message));
  if (world_failures || loop.faulty_ticks)
    printf("standin: game checks failed: %d world checks (first: %s), %llu ticks with registers changed (0x%llX)\n",
           world_failures, world_message, (unsigned long long)loop.faulty_ticks,
           (unsigned long long)loop.register_faults);
  else
    printf("standin: game checks passed: registers, stack and results after every tick\n");
  if (options.fight) {
    standin_fight_total totals[50];
    int n = standin_fight_totals(totals, 50);
    for (int i = 0; i < n; i++) printf("standin: fight total %s %llu\n", totals[i].name, (unsigned long long)totals[i].damage);
    print_addon_messages(&entry, 3, "squad");
    print_addon_self_stats(&entry);
    if (options.measure_addon) print_addon_measure();
    if (options.fight_strikes_path && !write_fight_strikes(options.fight_strikes_path) && status == 0) status = 11;
  }
  if (options.png_path && !closed && !save_screenshot(&screen, options.png_path) && status == 0) status = 7;
  if (options.failure_paths) run_failure_paths();
  leave_standin_extensions(entry.addon, &options.extensions);
  standin_game_shutdown();
  print_image_tail("at exit");
  print_addon_hooks(&entry);
  print_chainload_counts();
  print_addon_start(&entry, GetCurrentThreadId());
  close_entry(&entry);
  close_screen(&screen);
  printf("standin: exit %d\n", status);
  return status;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  standin_options options;
  if (!argv || !parse_options(argc, argv, &options)) return 2;
  int status = run_game(options);
  LocalFree(argv);
  return status;
}
