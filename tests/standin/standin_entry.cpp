#include "standin/standin_entry.h"
#include "loaders/kestrix_probe.h"
#include <dxgi.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

// the names of the entry modes, in the order of enum entry_mode
static const char* const entry_mode_names[] = {"plain", "d3d11", "dxgi", "loader-a", "loader-b"};
constexpr int entry_mode_count = int(sizeof entry_mode_names / sizeof entry_mode_names[0]);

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

// The definition as loader A reads it.
struct addon_def_view {
  uint32_t signature;
  uint32_t kind;
  const char* name;
  uint16_t version;
  uint8_t zero[6];
  const char* author;
  const char* description;
  void (*load)(void* swap_chain, void* device, void* context);
  void (*unload)();
  uint32_t value_56;
  uint32_t value_60;
  const char* update_link;
};
static_assert(sizeof(addon_def_view) == 72);

static int open_loader_a(standin_entry* entry) {
  auto get_def = (void* (*)())GetProcAddress(entry->addon, "GetAddonDef");
  if (!get_def) {
    printf("loader-a: the add-on has no GetAddonDef\n");
    return 0;
  }
  auto def = static_cast<addon_def_view*>(get_def());
  if (!def || def->signature != 0xFFF694D1u || !def->load) {
    printf("loader-a: the add-on's definition is not usable\n");
    return 0;
  }
  printf("loader-a: %s by %s (%s), version %u, link %s\n", def->name ? def->name : "?",
         def->author ? def->author : "?", def->description ? def->description : "?", def->version,
         def->update_link ? def->update_link : "?");
  entry->addon_def = def;
  return 1;
}

// ---- loader B -------------------------------------------------------------

namespace {
// What loader B's table saw (for the summary lines).
struct loader_b_counts {
  int enable_calls;
  int subscriptions;
  int unsubscriptions;
  int swap_chain_events;
  int present_events;
};
struct named_handle {
  wchar_t name[64];
};
struct subscription {
  uint32_t event_id;
  uint64_t subscriber;
  void (*handler)(void* data);
};
named_handle g_names[64];
int g_name_count;
subscription g_subscriptions[32];
int g_subscription_count;
loader_b_counts g_counts;
loader_b_table g_table;
CRITICAL_SECTION g_table_lock;
}  // namespace

static const wchar_t enable_event_name[] = L"D3D_wrapper_enable_event";
constexpr uint32_t event_id_base = 1000;

// handles are 1 + the index of the name; unknown names are added
static uint64_t get_loader_handle(const wchar_t* name) {
  if (!name || !*name || wcslen(name) >= 64) return 0;
  EnterCriticalSection(&g_table_lock);
  uint64_t handle = 0;
  for (int i = 0; i < g_name_count && !handle; i++)
    if (wcscmp(g_names[i].name, name) == 0) handle = uint64_t(i) + 1;
  if (!handle && g_name_count < 64) {
    wcscpy(g_names[g_name_count].name, name);
    handle = uint64_t(++g_name_count);
  }
  LeaveCriticalSection(&g_table_lock);
  return handle;
}

static void enable_loader_event(uint32_t id, uint32_t value) {
  printf("loader-b: enable %u %u\n", id, value);
  g_counts.enable_calls++;
}

static void* get_loader_function(uint64_t handle) {
  if (handle == get_loader_handle(enable_event_name)) return (void*)&enable_loader_event;
  printf("loader-b: no function for handle %llu\n", (unsigned long long)handle);
  return nullptr;
}

static uint32_t get_loader_event_id(uint64_t handle) { return handle ? event_id_base + uint32_t(handle) : 0; }

static int subscribe_loader_event(uint32_t event_id, uint64_t subscriber, void* handler, uint64_t) {
  EnterCriticalSection(&g_table_lock);
  int ok = 0;
  if (event_id && handler && g_subscription_count < 32) {
    g_subscriptions[g_subscription_count++] = {event_id, subscriber, (void (*)(void*))handler};
    g_counts.subscriptions++;
    ok = 1;
  }
  LeaveCriticalSection(&g_table_lock);
  return ok ? 0 : -1;
}

static int unsubscribe_loader_event(uint32_t event_id, uint64_t subscriber) {
  EnterCriticalSection(&g_table_lock);
  int removed = 0;
  for (int i = 0; i < g_subscription_count;) {
    if (g_subscriptions[i].event_id == event_id && g_subscriptions[i].subscriber == subscriber) {
      g_subscriptions[i] = g_subscriptions[--g_subscription_count];
      removed++;
    } else {
      i++;
    }
  }
  g_counts.unsubscriptions += removed;
  LeaveCriticalSection(&g_table_lock);
  return removed ? 0 : -1;
}

// Any other slot: the add-on relies on something the loader does not offer.
template <int offset>
static void trap_loader_slot() {
  printf("loader-b: the add-on called slot 0x%02X\n", offset);
  fflush(stdout);
  ExitProcess(90);
}

static void raise_loader_event(const wchar_t* name, int* counter) {
  uint32_t id = get_loader_event_id(get_loader_handle(name));
  subscription copy[32];
  EnterCriticalSection(&g_table_lock);
  int n = g_subscription_count;
  memcpy(copy, g_subscriptions, sizeof(subscription) * n);
  LeaveCriticalSection(&g_table_lock);
  for (int i = 0; i < n; i++) {
    if (copy[i].event_id != id) continue;
    (*counter)++;
    copy[i].handler(nullptr);
  }
}

static int open_loader_b(standin_entry* entry) {
  InitializeCriticalSection(&g_table_lock);
  auto get_description = (void* (*)())GetProcAddress(entry->addon, "vyraddon_get_description");
  auto load = (int (*)(loader_b_table*, void*))GetProcAddress(entry->addon, "vyraddon_load");
  if (!get_description || !load || !GetProcAddress(entry->addon, "vyraddon_unload")) {
    printf("loader-b: the add-on lacks a vyraddon_ export\n");
    return 0;
  }
  auto description = static_cast<const uint8_t*>(get_description());
  if (!description) {
    printf("loader-b: no description\n");
    return 0;
  }
  const wchar_t* name = *(const wchar_t* const*)description;
  const wchar_t* text = *(const wchar_t* const*)(description + 8);
  auto required = *(const uint8_t* const*)(description + 24);
  const wchar_t* required_name = required ? *(const wchar_t* const*)required : nullptr;
  printf("loader-b: %ls (%ls), version %u, requires %ls\n", name ? name : L"?", text ? text : L"?",
         *(const uint32_t*)(description + 20), required_name ? required_name : L"nothing");

  g_table.get_handle = get_loader_handle;
  g_table.slot_08 = (void*)&trap_loader_slot<0x08>;
  g_table.slot_10 = (void*)&trap_loader_slot<0x10>;
  g_table.get_function = get_loader_function;
  g_table.slot_20 = (void*)&trap_loader_slot<0x20>;
  g_table.slot_28 = (void*)&trap_loader_slot<0x28>;
  g_table.slot_30 = (void*)&trap_loader_slot<0x30>;
  g_table.slot_38 = (void*)&trap_loader_slot<0x38>;
  g_table.subscribe = subscribe_loader_event;
  g_table.unsubscribe = unsubscribe_loader_event;
  g_table.get_event_id = get_loader_event_id;
  g_table.slot_58 = (void*)&trap_loader_slot<0x58>;
  g_table.slot_60 = (void*)&trap_loader_slot<0x60>;
  g_table.slot_68 = (void*)&trap_loader_slot<0x68>;
  int result = load(&g_table, nullptr);
  printf("loader-b: vyraddon_load returned %d\n", result);
  entry->addon_loaded = 1;
  return result == 0;
}

// ---- the entry ------------------------------------------------------------

// Copies the chain-loaded library into the game folder under the name the
// add-on looks for: its own base name followed by "_chainload.dll".
static int place_chainload(const standin_entry* entry) {
  const wchar_t* base = entry->mode == entry_d3d11 ? L"d3d11" : entry->mode == entry_dxgi ? L"dxgi" : nullptr;
  wchar_t addon_base[MAX_PATH] = {};
  if (!base) {
    const wchar_t* name = wcsrchr(entry->addon_path, L'\\');
    name = name ? name + 1 : entry->addon_path;
    wcsncpy(addon_base, name, MAX_PATH - 1);
    if (wchar_t* dot = wcschr(addon_base, L'.')) *dot = 0;
    base = addon_base;
  }
  wchar_t folder[MAX_PATH], target[MAX_PATH];
  GetModuleFileNameW(nullptr, folder, MAX_PATH);
  if (wchar_t* slash = wcsrchr(folder, L'\\')) slash[1] = 0;
  swprintf(target, MAX_PATH, L"%ls%ls_chainload.dll", folder, base);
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

int open_entry(standin_entry* entry) {
#if STANDIN_IMPORTS_D3D11
  print_module_path("d3d11.dll imported at load", GetModuleHandleW(L"d3d11.dll"));
#endif
  if (entry->chainload_source && !place_chainload(entry)) return 0;
  if (entry->mode == entry_dxgi) {
    // the game makes its factory first, through the dxgi.dll of its folder
    entry->dxgi = LoadLibraryW(L"dxgi.dll");
    if (!entry->dxgi) {
      printf("standin: dxgi.dll did not load: %lu\n", GetLastError());
      return 0;
    }
    print_module_path("dxgi.dll", entry->dxgi);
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
    factory->Release();
    if (FAILED(hr)) {
      printf("standin: no adapter: 0x%08lX\n", (unsigned long)hr);
      return 0;
    }
    DXGI_ADAPTER_DESC1 desc = {};
    adapter->GetDesc1(&desc);
    printf("standin: adapter %ls\n", desc.Description);
    entry->adapter = adapter;
  }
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

int start_loader_addon(standin_entry* entry) {
  if (entry->mode == entry_loader_a) {
    auto def = static_cast<addon_def_view*>(entry->addon_def);
    def->load(nullptr, nullptr, nullptr);
    entry->addon_loaded = 1;
    printf("loader-a: load callback returned\n");
  } else if (entry->mode == entry_loader_b) {
    raise_loader_event(L"D3D9_POST_DXGI_CreateSwapChain", &g_counts.swap_chain_events);
  }
  return 1;
}

void raise_present_event(standin_entry* entry) {
  if (entry->mode == entry_loader_b) raise_loader_event(L"D3D9_PRE_SWC_Present", &g_counts.present_events);
}

void close_entry(standin_entry* entry) {
  if (entry->mode == entry_loader_b && entry->addon_loaded) {
    auto unload = (int (*)(void*))GetProcAddress(entry->addon, "vyraddon_unload");
    int result = unload ? unload(nullptr) : -1;
    printf("loader-b: vyraddon_unload returned %d\n", result);
    printf("loader-b: enable calls %d, subscriptions %d, unsubscriptions %d, left %d\n", g_counts.enable_calls,
           g_counts.subscriptions, g_counts.unsubscriptions, g_subscription_count);
    printf("loader-b: swap-chain events %d, present events %d\n", g_counts.swap_chain_events,
           g_counts.present_events);
  }
  if (entry->adapter) entry->adapter->Release();
  entry->adapter = nullptr;
}

void print_chainload_counts() {
  for (const wchar_t* name : {L"d3d11_chainload.dll", L"dxgi_chainload.dll", L"kestrix_chainload.dll"}) {
    HMODULE module = GetModuleHandleW(name);
    if (!module) continue;
    auto get_counts = (void (*)(int*, int*))GetProcAddress(module, "standin_chainload_counts");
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
  printf("standin: add-on start-up ran %ld time(s), %s\n", long(view.start_calls),
         view.start_thread == entry_thread ? "on the entry's thread" : "on another thread");
}
