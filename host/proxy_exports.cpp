/*
 * Stands in for the system's graphics libraries by keeping two module slots and a table of entry
 * pointers that the forwarding stubs jump through. load_system_modules fills the slots, with a
 * chain-loaded library or with the system's d3d11 and dxgi, and must run before resolve_forwards,
 * which looks the names up in those slots. The library's own file name steers both the
 * chain-loaded file's name and the way the system libraries are loaded. A missing module ends the
 * process at once, while a missing entry only leaves a null pointer.
 */
#include "host/proxy_exports.h"
#include "host/once_start.h"
#include "host/main_state.h"
#include <cwchar>

forward_table g_forward_table;
uint64_t chainloading_flag = 1;

// A name's position is its index in g_forward_table.entries, and it also decides the slot: 0 to 50
// are looked up in d3d11_slot, 51 to 70 in dxgi_slot. A name added or moved means changing the two
// counts and forward_index with it.
const char* const forward_names[forward_count] = {
    "D3D11CoreCreateDevice",  // 0
    "D3D11CreateDevice",  // 1
    "D3D11CreateDeviceAndSwapChain",  // 2
    "D3D11CoreCreateLayeredDevice",  // 3
    "D3D11CoreGetLayeredDeviceSize",  // 4
    "D3D11CoreRegisterLayers",  // 5
    "D3D11CreateDeviceForD3D12",  // 6
    "D3D11On12CreateDevice",  // 7
    "CreateDirect3D11DeviceFromDXGIDevice",  // 8
    "CreateDirect3D11SurfaceFromDXGISurface",  // 9
    "EnableFeatureLevelUpgrade",  // 10
    "OpenAdapter10",  // 11
    "OpenAdapter10_2",  // 12
    "D3DKMTCloseAdapter",  // 13
    "D3DKMTCreateAllocation",  // 14
    "D3DKMTCreateContext",  // 15
    "D3DKMTCreateDevice",  // 16
    "D3DKMTCreateSynchronizationObject",  // 17
    "D3DKMTDestroyAllocation",  // 18
    "D3DKMTDestroyContext",  // 19
    "D3DKMTDestroyDevice",  // 20
    "D3DKMTDestroySynchronizationObject",  // 21
    "D3DKMTEscape",  // 22
    "D3DKMTGetContextSchedulingPriority",  // 23
    "D3DKMTGetDeviceState",  // 24
    "D3DKMTGetDisplayModeList",  // 25
    "D3DKMTGetMultisampleMethodList",  // 26
    "D3DKMTGetRuntimeData",  // 27
    "D3DKMTGetSharedPrimaryHandle",  // 28
    "D3DKMTLock",  // 29
    "D3DKMTOpenAdapterFromHdc",  // 30
    "D3DKMTOpenResource",  // 31
    "D3DKMTPresent",  // 32
    "D3DKMTQueryAdapterInfo",  // 33
    "D3DKMTQueryAllocationResidency",  // 34
    "D3DKMTQueryResourceInfo",  // 35
    "D3DKMTRender",  // 36
    "D3DKMTSetAllocationPriority",  // 37
    "D3DKMTSetContextSchedulingPriority",  // 38
    "D3DKMTSetDisplayMode",  // 39
    "D3DKMTSetDisplayPrivateDriverFormat",  // 40
    "D3DKMTSetGammaRamp",  // 41
    "D3DKMTSetVidPnSourceOwner",  // 42
    "D3DKMTSignalSynchronizationObject",  // 43
    "D3DKMTUnlock",  // 44
    "D3DKMTWaitForSynchronizationObject",  // 45
    "D3DKMTWaitForVerticalBlankEvent",  // 46
    "D3DPerformance_BeginEvent",  // 47
    "D3DPerformance_EndEvent",  // 48
    "D3DPerformance_GetStatus",  // 49
    "D3DPerformance_SetMarker",  // 50
    "CreateDXGIFactory",  // 51
    "CreateDXGIFactory1",  // 52
    "CreateDXGIFactory2",  // 53
    "DXGID3D10CreateDevice",  // 54
    "DXGID3D10CreateLayeredDevice",  // 55
    "DXGID3D10GetLayeredDeviceSize",  // 56
    "DXGID3D10RegisterLayers",  // 57
    "DXGIDeclareAdapterRemovalSupport",  // 58
    "DXGIDisableVBlankVirtualization",  // 59
    "DXGIDumpJournal",  // 60
    "DXGIGetDebugInterface1",  // 61
    "DXGIReportAdapterConfiguration",  // 62
    "ApplyCompatResolutionQuirking",  // 63
    "CompatString",  // 64
    "CompatValue",  // 65
    "SetAppCompatStringPointer",  // 66
    "UpdateHMDEmulationStatus",  // 67
    "PIXBeginCapture",  // 68
    "PIXEndCapture",  // 69
    "PIXGetCaptureState",  // 70
};

void raise_unresolved_forward() {
  RaiseException(0xC0000002, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // a handler cannot continue a non-continuable exception
  for (;;) ExitProcess(0xC0000002);
}

namespace {

// Cuts a path after its last backslash: the folder with its backslash stays.
void cut_after_last_backslash(wchar_t* path) {
  // The character after the backslash is cleared, so "C:\Game\game.exe" becomes "C:\Game\". A path
  // without a backslash becomes empty, which leaves a bare file name once the caller appends to
  // it.
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash) slash[1] = 0;
  else path[0] = 0;
}

HMODULE load_system_module(const wchar_t* own_base, const wchar_t* base, const wchar_t* system_folder) {
  // Named like the system library, the plain name would find this very
  // module again: the system one is then loaded by its full path. Module
  // names are matched without regard to case, so the test is too.
  if (_wcsicmp(own_base, base) == 0) {
    wchar_t path[384];
    _snwprintf(path, 384, L"%ls\\%ls.dll", system_folder, base);
    // _snwprintf writes no terminator when the text fills the buffer, so the last element is set
    // by hand.
    path[383] = 0;
    return LoadLibraryW(path);
  }
  wchar_t name[64];
  _snwprintf(name, 64, L"%ls.dll", base);
  name[63] = 0;
  return LoadLibraryW(name);
}

}  // namespace

uint32_t get_own_base_name(wchar_t* name, uint32_t capacity) {
  wchar_t path[384] = {};
  GetModuleFileNameW(own_module, path, 384);
  path[383] = 0;
  wchar_t* slash = wcsrchr(path, L'\\');
  wchar_t* base = slash ? slash + 1 : path;
  // The cut is at the first dot after the folder, not the last: "d3d11.dll" gives "d3d11", and
  // "a.b.dll" gives "a".
  wchar_t* dot = wcschr(base, L'.');
  if (dot) *dot = 0;
  uint32_t length = 0;
  // One element is kept back for the terminator: with capacity 4, "d3d11" is stored as "d3d" and 3
  // is returned. A capacity of 0 writes nothing and returns 0.
  while (base[length] && length + 1 < capacity) {
    name[length] = base[length];
    length++;
  }
  if (capacity) name[length] = 0;
  return length;
}

void load_system_modules() {
  wchar_t own_base[384];
  get_own_base_name(own_base, 384);
  // one more reference on the own module, never given back: the library
  // stays for good once it has started
  LoadLibraryExW(own_base, nullptr, 0);

  wchar_t chain_path[384];
  {
    wchar_t game_folder[384] = {};
    GetModuleFileNameW(nullptr, game_folder, 384);
    game_folder[383] = 0;
    cut_after_last_backslash(game_folder);
    // The folder is that of the process's executable, the name that of this library: loaded as
    // d3d11.dll, it looks for d3d11_chainload.dll beside the game.
    _snwprintf(chain_path, 384, L"%ls%ls_chainload.dll", game_folder, own_base);
    chain_path[383] = 0;
  }
  HMODULE chain = LoadLibraryW(chain_path);
  if (chain) {
    // The chain-loaded library takes one slot at most, and the other is filled from the system
    // below.
    if (entry_family == 11) g_forward_table.d3d11_slot = chain;
    else if (dxgi_entry_family != 0) g_forward_table.dxgi_slot = chain;
    else chainloading_flag = 0;  // an add-on start: loaded, but in no slot
  } else {
    chainloading_flag = 0;
  }

  wchar_t system_folder[260] = {};
  GetSystemDirectoryW(system_folder, 260);
  system_folder[259] = 0;
  // Only an empty slot is filled, so a chain-loaded library keeps the one it took.
  if (!g_forward_table.d3d11_slot) g_forward_table.d3d11_slot = load_system_module(own_base, L"d3d11", system_folder);
  if (!g_forward_table.dxgi_slot) g_forward_table.dxgi_slot = load_system_module(own_base, L"dxgi", system_folder);
  if (!g_forward_table.d3d11_slot || !g_forward_table.dxgi_slot) {
    MessageBoxW(nullptr, L"kestrix: missing system dll, exiting", nullptr, MB_OK);
    ExitProcess(0);
  }
}

void resolve_forwards() {
  for (uint32_t i = 0; i < forward_count; i++) {
    // There is no second lookup elsewhere: a name that a chain-loaded library does not export
    // stays null, even if the system library has it.
    HMODULE slot = i < forward_d3d11_count ? g_forward_table.d3d11_slot : g_forward_table.dxgi_slot;
    g_forward_table.entries[i] = (void*)GetProcAddress(slot, forward_names[i]);
  }
}
