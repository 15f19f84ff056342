/*
 * Brings the add-on into the process in one of five ways and reports what it did there. open_entry
 * loads the libraries and keeps their handles, the device functions and the adapter in the
 * caller's standin_entry; start_loader_addon, raise_present_event and close_entry then work from
 * that record, so open_entry has to succeed first. In the d3d11 and dxgi modes the add-on is the
 * library loaded under that system name, in the loader modes it is loaded by path. The print
 * functions read the add-on's exported globals and the state block near the end of the program's
 * image.
 */
#include "standin/standin_entry.h"
#include "loaders/kestrix_probe.h"
#include "loaders/outside_loaders.h"
#include "combat/combat_context.h"
#include "combat/fight_view.h"
#include "foundation/message_log.h"
#include "host/main_state.h"
#include "host/startup.h"
#include "standin/sites.h"
#include "standin/standin_windows.h"
#include <dxgi.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

// the names of the entry modes, in the order of enum entry_mode
static const char* const entry_mode_names[] = {"plain", "d3d11", "dxgi", "loader-a", "loader-b"};
constexpr int entry_mode_count = int(sizeof entry_mode_names / sizeof entry_mode_names[0]);

// The returned index is used as the enum entry_mode value, so the table and the enum must keep the
// same order.
int parse_entry_mode(const char* text) {
  for (int i = 0; i < entry_mode_count; i++)
    if (strcmp(text, entry_mode_names[i]) == 0) return i;
  return -1;
}

const char* get_entry_mode_name(int mode) {
  return mode >= 0 && mode < entry_mode_count ? entry_mode_names[mode] : "?";
}

static void print_module_path(const char* label, HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  printf("standin: %s from %ls\n", label, path);
}

// ---- loader A -------------------------------------------------------------

static int open_loader_a(standin_entry* entry) {
  // Checked first so that a library without the export gets its own message, apart from one whose
  // definition is unusable.
  if (!GetProcAddress(entry->addon, "GetAddonDef")) {
    printf("loader-a: the add-on has no GetAddonDef\n");
    return 0;
  }
  loader_a_definition* def = loader_a_get_definition(entry->addon);
  if (!def || def->signature != 0xFFF694D1u || !def->load) {
    printf("loader-a: the add-on's definition is not usable\n");
    return 0;
  }
  printf("loader-a: %s by %s (%s), version %u, link %s\n", def->name ? def->name : "?",
         def->author ? def->author : "?", def->description ? def->description : "?", def->version,
         def->update_link ? def->update_link : "?");
  // Only kept here; the load callback runs later, in start_loader_addon.
  entry->addon_def = def;
  return 1;
}

// ---- loader B -------------------------------------------------------------

// what loader B raised to the subscribers (for the summary lines)
static int swap_chain_events, present_events;

static int open_loader_b(standin_entry* entry) {
  // All three exports are required up front, because close_entry calls the unload one long after
  // this check.
  if (!GetProcAddress(entry->addon, "vyraddon_get_description") || !GetProcAddress(entry->addon, "vyraddon_load") ||
      !GetProcAddress(entry->addon, "vyraddon_unload")) {
    printf("loader-b: the add-on lacks a vyraddon_ export\n");
    return 0;
  }
  const loader_b_description* description = loader_b_get_description(entry->addon);
  if (!description) {
    printf("loader-b: no description\n");
    return 0;
  }
  const wchar_t* required_name = description->required ? description->required->name : nullptr;
  printf("loader-b: %ls (%ls), version %u, requires %ls\n", description->name ? description->name : L"?",
         description->text ? description->text : L"?", description->version,
         required_name ? required_name : L"nothing");
  int result = int(loader_b_load(entry->addon));
  printf("loader-b: vyraddon_load returned %d\n", result);
  // Set whatever the result was, so close_entry calls the unload export even after a load that
  // returned nonzero.
  entry->addon_loaded = 1;
  return result == 0;
}

// ---- the entry ------------------------------------------------------------

// Copies the chain-loaded library into the game folder under the name the
// add-on looks for: its own base name followed by "_chainload.dll".
static int place_chainload(const standin_entry* entry) {
  // The two system-name modes have a fixed base name; for the others it is taken from the add-on's
  // own path.
  const wchar_t* base = entry->mode == entry_d3d11 ? L"d3d11" : entry->mode == entry_dxgi ? L"dxgi" : nullptr;
  wchar_t addon_base[MAX_PATH] = {};
  if (!base) {
    const wchar_t* name = wcsrchr(entry->addon_path, L'\\');
    name = name ? name + 1 : entry->addon_path;
    wcsncpy(addon_base, name, MAX_PATH - 1);
    // Cuts at the first dot, not the last: "kestrix.dll" gives "kestrix" and so
    // kestrix_chainload.dll, one of the names print_chainload_counts looks for.
    if (wchar_t* dot = wcschr(addon_base, L'.')) *dot = 0;
    base = addon_base;
  }
  wchar_t folder[MAX_PATH], target[MAX_PATH];
  GetModuleFileNameW(nullptr, folder, MAX_PATH);
  // Ending the string after the backslash keeps the separator, so the file name can follow
  // directly.
  if (wchar_t* slash = wcsrchr(folder, L'\\')) slash[1] = 0;
  swprintf(target, MAX_PATH, L"%ls%ls_chainload.dll", folder, base);
  // FALSE lets the copy replace a library left by an earlier run.
  if (!CopyFileW(entry->chainload_source, target, FALSE)) {
    printf("standin: %ls could not be placed as %ls: %lu\n", entry->chainload_source, target, GetLastError());
    return 0;
  }
  printf("standin: chain-loaded library placed as %ls\n", target);
  return 1;
}

#if STANDIN_IMPORTS_D3D11
// The import that makes the loader bring d3d11.dll in with the program.
extern "C" void* const standin_d3d11_import = (void*)&D3D11CreateDeviceAndSwapChain;
#endif

// Returns 0 at the first step that fails, with a line saying which. What was stored in the entry
// before that stays there, so an adapter already obtained is still released by close_entry.
int open_entry(standin_entry* entry) {
#if STANDIN_IMPORTS_D3D11
  print_module_path("d3d11.dll imported at load", GetModuleHandleW(L"d3d11.dll"));
#endif
  // The copy is made before the LoadLibraryW calls below, so it is in place when the add-on starts
  // looking for it.
  if (entry->chainload_source && !place_chainload(entry)) return 0;
  if (entry->mode == entry_dxgi) {
    // the game makes its factory first, through the dxgi.dll of its folder
    entry->dxgi = LoadLibraryW(L"dxgi.dll");
    if (!entry->dxgi) {
      printf("standin: dxgi.dll did not load: %lu\n", GetLastError());
      return 0;
    }
    print_module_path("dxgi.dll", entry->dxgi);
    // In this mode the dxgi.dll just loaded is itself the add-on, and the later reports look up
    // its globals through this handle.
    entry->addon = entry->dxgi;
    auto create_factory = (HRESULT(WINAPI*)(REFIID, void**))GetProcAddress(entry->dxgi, "CreateDXGIFactory1");
    if (!create_factory) {
      printf("standin: dxgi.dll has no CreateDXGIFactory1\n");
      return 0;
    }
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = create_factory(__uuidof(IDXGIFactory1), (void**)&factory);
    if (FAILED(hr)) {
      printf("standin: CreateDXGIFactory1 failed: 0x%08lX\n", (unsigned long)hr);
      return 0;
    }
    IDXGIAdapter1* adapter = nullptr;
    hr = factory->EnumAdapters1(0, &adapter);
    // Released before the result is checked, so the failing path does not leak it. An adapter that
    // was returned holds its own reference and stays usable.
    factory->Release();
    if (FAILED(hr)) {
      printf("standin: no adapter: 0x%08lX\n", (unsigned long)hr);
      return 0;
    }
    DXGI_ADAPTER_DESC1 desc = {};
    adapter->GetDesc1(&desc);
    printf("standin: adapter %ls\n", desc.Description);
    // The reference passes to the entry; close_entry gives it back.
    entry->adapter = adapter;
  }
  // Every mode needs d3d11.dll for the device functions; only in the d3d11 mode is it also the
  // add-on.
  entry->d3d11 = LoadLibraryW(L"d3d11.dll");
  if (!entry->d3d11) {
    printf("standin: d3d11.dll did not load: %lu\n", GetLastError());
    return 0;
  }
  print_module_path("d3d11.dll", entry->d3d11);
  if (entry->mode == entry_d3d11) entry->addon = entry->d3d11;
  entry->create_device = (PFN_D3D11_CREATE_DEVICE)GetProcAddress(entry->d3d11, "D3D11CreateDevice");
  entry->create_device_and_swap_chain =
      (PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN)GetProcAddress(entry->d3d11, "D3D11CreateDeviceAndSwapChain");
  if (!entry->create_device || !entry->create_device_and_swap_chain) {
    printf("standin: d3d11.dll lacks D3D11CreateDevice or D3D11CreateDeviceAndSwapChain\n");
    return 0;
  }
  // The loader modes load the add-on after d3d11.dll and by its path. Loader A only has its
  // definition checked here, while loader B's load export already runs.
  if (entry->mode == entry_loader_a || entry->mode == entry_loader_b) {
    entry->addon = LoadLibraryW(entry->addon_path);
    if (!entry->addon) {
      printf("standin: the add-on %ls did not load: %lu\n", entry->addon_path, GetLastError());
      return 0;
    }
    print_module_path("add-on", entry->addon);
    return entry->mode == entry_loader_a ? open_loader_a(entry) : open_loader_b(entry);
  }
  return 1;
}

// The add-on's own marks of its start (host/startup.h), stage by stage.
static void print_start_stages(HMODULE addon) {
  // One name fewer than there are marks: a stage's time is the distance to a later mark, so the
  // last mark only closes the stage before it. The names must follow the order of the marks.
  static const char* const names[startup_stage_count - 1] = {
      "program",      "records",    "texts",       "addon_folder", "text_log",     "documents",
      "build_line",   "cave",       "process_line", "own_line",    "own_library",  "wine",
      "image_check",  "ini_files",  "stop_points", "scan_queue",   "scan_wait",    "hook_builds",
      "hook_applies", "levels",     "gui",         "settings",     "finish",       "hook_thread"};
  auto marks = addon ? (const uint64_t*)find_module_global(addon, "startup_marks") : nullptr;
  if (!marks) {
    printf("standin: the add-on's start stages cannot be read\n");
    return;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (uint32_t s = 0; s + 1 < startup_stage_count; s++) {
    // a stage that did not run (an early stop) has no mark; it lasts until the next one that ran
    if (!marks[s]) continue;
    // With marks 1000, 0 and 1500, the first stage lasts 500 ticks and the second prints nothing.
    // At 10 MHz those 500 ticks print as 0.050 ms.
    uint32_t next = s + 1;
    while (next < startup_end && !marks[next]) next++;
    // A stage with no later mark has no end. A smaller later mark is skipped too, as the unsigned
    // difference would wrap to a huge time.
    if (!marks[next] || marks[next] < marks[s]) continue;
    printf("standin: add-on start stage %s %.3f ms\n", names[s],
           1000.0 * double(marks[next] - marks[s]) / double(frequency.QuadPart));
  }
}

// Does work only in the loader modes: A runs the definition's load callback, B gets the event for
// a created swap chain. The other modes return 1 at once. For loader A, open_entry must have
// stored addon_def.
int start_loader_addon(standin_entry* entry) {
  if (entry->mode == entry_loader_a) {
    // the add-on's whole start-up runs inside the callback, on this thread
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    loader_a_load(static_cast<loader_a_definition*>(entry->addon_def));
    QueryPerformanceCounter(&after);
    entry->addon_loaded = 1;
    printf("loader-a: load callback returned\n");
    printf("loader-a: the add-on's start took %.2f ms\n",
           1000.0 * double(after.QuadPart - before.QuadPart) / double(frequency.QuadPart));
  } else if (entry->mode == entry_loader_b) {
    swap_chain_events += loader_b_raise(L"D3D9_POST_DXGI_CreateSwapChain");
  }
  return 1;
}

// Meant to be called once per present; the values loader_b_raise returns add up to the total that
// close_entry prints.
void raise_present_event(standin_entry* entry) {
  if (entry->mode == entry_loader_b) present_events += loader_b_raise(L"D3D9_PRE_SWC_Present");
}

// The unload export is called only for loader B and only after its load was called. The library
// handles in the entry are not freed here.
void close_entry(standin_entry* entry) {
  if (entry->mode == entry_loader_b && entry->addon_loaded) {
    printf("loader-b: vyraddon_unload returned %d\n", int(loader_b_unload(entry->addon)));
    printf("loader-b: enable calls %d, subscriptions %d, unsubscriptions %d, left %d\n", g_loader_b.enable_count,
           g_loader_b.subscribe_count, g_loader_b.removed_count, int(g_loader_b.subscriptions.size()));
    printf("loader-b: swap-chain events %d, present events %d\n", swap_chain_events, present_events);
  }
  if (entry->adapter) entry->adapter->Release();
  // Cleared so that a second call does not release the adapter twice.
  entry->adapter = nullptr;
}

void print_chainload_counts() {
  // GetModuleHandleW finds only libraries already in the process, so a copy that was placed but
  // never loaded prints no line.
  for (const wchar_t* name : {L"d3d11_chainload.dll", L"dxgi_chainload.dll", L"kestrix_chainload.dll"}) {
    HMODULE module = GetModuleHandleW(name);
    if (!module) continue;
    auto get_counts = (void (*)(int*, int*))GetProcAddress(module, "standin_chainload_counts");
    // Stays -1 when the module lacks the counting export, which sets that case apart from zero
    // calls.
    int d3d11_calls = -1, dxgi_calls = -1;
    if (get_counts) get_counts(&d3d11_calls, &dxgi_calls);
    printf("standin: %ls loaded, creating calls d3d11 %d, dxgi %d\n", name, d3d11_calls, dxgi_calls);
  }
}

void print_addon_start(const standin_entry* entry, DWORD entry_thread) {
  if (!entry->addon) return;
  start_view view;
  if (!read_start_view(entry->addon, &view)) {
    printf("standin: the add-on's start-up cannot be watched\n");
    return;
  }
  // The caller passes the id of the thread that ran the entry, so the line shows whether the
  // start-up happened there or on a thread of its own.
  printf("standin: add-on start-up ran %ld time(s), %s\n", long(view.start_calls),
         view.start_thread == entry_thread ? "on the entry's thread" : "on another thread");
  print_start_stages(entry->addon);
}

// Counts the hook sites whose code now begins with a jump and checks where those jumps lead, then
// prints the add-on's frame figures and which of its handlers have been called.
void print_addon_hooks(const standin_entry* entry) {
  auto base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  // SizeOfImage comes from the program's PE header; the block of state pointers starts 100 bytes
  // before that end. It is copied out with memcpy because the address need not be aligned.
  uint8_t* end = base + nt->OptionalHeader.SizeOfImage;
  shared_pointer_block block;
  memcpy(&block, end - 100, sizeof block);
  if (!block.state) {
    printf("standin: no add-on state in the image\n");
    return;
  }
  const main_state* state = block.state;
  int hooked = 0, in_reach = 0;
  for (int e = 0; e < standin_hook_entry_count; e++) {
    const uint8_t* site = standin_intended_hook_site(e);
    // 0xE9 is the x86 near jump with a 32-bit displacement. A site starting with another byte
    // counts as not hooked.
    if (site[0] != 0xE9) continue;
    hooked++;
    int32_t d;
    memcpy(&d, site + 1, 4);
    // The displacement counts from the end of the 5-byte jump: a site at 0x1000 with displacement
    // 0x200 leads to 0x1205. The target counts as in the cave when it lies less than 0x10000 bytes
    // below cave_pointer.
    const uint8_t* target = site + 5 + d;
    // the stubs lie in the cave, below its next free byte
    in_reach += state->cave_pointer && target < state->cave_pointer && target + 0x10000 > state->cave_pointer;
  }
  printf("standin: add-on started %u, processing %s, hooked sites %d of %d, %d into its cave within 2 GB\n",
         state->started, state->processing_disabled ? "disabled" : "enabled", hooked, int(standin_hook_entry_count),
         in_reach);
  // the add-on's own frame pass: frames drawn and the last pass's time
  printf("standin: add-on frames drawn %llu, last frame pass %llu us\n", (unsigned long long)state->present_count,
         (unsigned long long)state->last_frame_time_us);
  auto calls = entry->addon ? (volatile long*)find_module_global(entry->addon, "g_hook_handler_calls") : nullptr;
  if (!calls) return;
  int reached = 0;
  // Must not exceed the length of the add-on's g_hook_handler_calls, which is read through a bare
  // pointer with no size.
  const int handler_count = 37;
  // Room for the full list: ten one-digit numbers take 20 characters and 27 two-digit ones 81, so
  // 101 in all. Each append is bounded by the space left.
  char missing[160] = "";
  for (int h = 0; h < handler_count; h++) {
    if (calls[h] > 0) {
      reached++;
    } else {
      size_t n = strlen(missing);
      snprintf(missing + n, sizeof(missing) - n, " %d", h);
    }
  }
  printf("standin: add-on handlers reached %d of %d%s%s\n", reached, handler_count, *missing ? ", not:" : "", missing);
}

void print_addon_messages(const standin_entry* entry, uint32_t channel, const char* label) {
  // The channel indexes rings below, so 11 and above is turned away first.
  if (!entry->addon || channel >= 11) return;
  shared_pointer_block block = read_shared_block();
  if (!block.messages) return;
  record_ring* ring = block.messages->rings[channel];
  if (!ring) return;
  // the ring hands its records out in turn: from the next one round, oldest first
  EnterCriticalSection(&ring->lock);
  // With 4 slots and next_index 2 the order is 2, 3, 0, 1. The lock is held over the printing
  // because the entries are read in place, not copied.
  for (uint32_t n = 0; n < ring->slot_count; n++) {
    auto e = static_cast<const message_entry*>(ring->slots[(ring->next_index + n) % ring->slot_count]);
    // Empty slots, empty texts and entries of another channel are passed over.
    if (e && e->text[0] && e->channel == channel) printf("standin: add-on %s message: %s\n", label, e->text);
  }
  LeaveCriticalSection(&ring->lock);
}

void print_addon_self_stats(const standin_entry* entry) {
  if (!entry->addon) return;
  shared_pointer_block block = read_shared_block();
  using tally_routine = int (*)(self_stats_tally*, self_stats_tally*, agent_record*);
  // The mangled name spells the function's three pointer parameters but not its return type, so
  // tally_routine must be kept in step with the add-on's declaration by hand.
  auto tally = reinterpret_cast<tally_routine>(
      find_module_global(entry->addon, "_Z16tally_self_statsP16self_stats_tallyS0_P12agent_record"));
  // The tally needs the agent the add-on keeps its self stats for, so nothing is called until one
  // is set.
  if (!block.combat || !block.combat->self_stats_agent || !tally) {
    printf("standin: the add-on's self stats cannot be read\n");
    return;
  }
  // The routine takes two tallies, both zeroed first; only the outgoing half of the first is
  // printed.
  self_stats_tally all = {}, target = {};
  tally(&all, &target, block.combat->self_stats_agent);
  const self_stats_half& out = all.outgoing;
  printf("standin: add-on self stats: strike %d, hits %d, crits %.0f, healing %d, barrier %d\n", out.strike, out.hits,
         (double)out.crits, out.healing, out.barrier);
}
