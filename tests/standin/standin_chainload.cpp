// A chain-loaded library for the stand-in's folder: it passes every device and
// factory entry on to the system's d3d11.dll and dxgi.dll (loaded by full
// path) and counts the calls of the creating entries, so a test sees that the
// add-on handed them to it.
#include <windows.h>

extern "C" {
void* chain_targets[16];
volatile LONG chain_d3d11_calls;
volatile LONG chain_dxgi_calls;
}

// index, exported name, system library (0 d3d11, 1 dxgi), what runs before the jump
#define CHAIN_ENTRIES(X)                                       \
  X(0, D3D11CoreCreateDevice, 0, COUNT_d3d11)            \
  X(1, D3D11CreateDevice, 0, COUNT_d3d11)                \
  X(2, D3D11CreateDeviceAndSwapChain, 0, COUNT_d3d11)    \
  X(3, D3D11CoreCreateLayeredDevice, 0, "")                      \
  X(4, D3D11CoreGetLayeredDeviceSize, 0, "")                     \
  X(5, D3D11CoreRegisterLayers, 0, "")                           \
  X(6, D3D11On12CreateDevice, 0, "")                             \
  X(7, CreateDXGIFactory, 1, COUNT_dxgi)                 \
  X(8, CreateDXGIFactory1, 1, COUNT_dxgi)                \
  X(9, CreateDXGIFactory2, 1, COUNT_dxgi)                \
  X(10, DXGID3D10CreateDevice, 1, "")                            \
  X(11, DXGID3D10CreateLayeredDevice, 1, "")                     \
  X(12, DXGID3D10GetLayeredDeviceSize, 1, "")                    \
  X(13, DXGID3D10RegisterLayers, 1, "")                          \
  X(14, DXGIGetDebugInterface1, 1, "")

// each entry jumps to its target with the caller's registers and stack as
// they were; a creating entry first adds one to its counter
#define COUNT_d3d11 "  lock incl chain_d3d11_calls(%rip)\n"
#define COUNT_dxgi "  lock incl chain_dxgi_calls(%rip)\n"
#define CHAIN_STUB(index, name, lib, before) \
  asm(".text\n"                             \
      ".globl chain_" #name "\n"            \
      "chain_" #name ":\n" before           \
      "  jmp *chain_targets+8*" #index "(%rip)\n");
CHAIN_ENTRIES(CHAIN_STUB)

static void resolve_chain_targets() {
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  HMODULE libs[2];
  wsprintfW(path, L"%s\\d3d11.dll", folder);
  libs[0] = LoadLibraryW(path);
  wsprintfW(path, L"%s\\dxgi.dll", folder);
  libs[1] = LoadLibraryW(path);
#define CHAIN_RESOLVE(index, name, lib, before) \
  chain_targets[index] = libs[lib] ? (void*)GetProcAddress(libs[lib], #name) : nullptr;
  CHAIN_ENTRIES(CHAIN_RESOLVE)
}

extern "C" __declspec(dllexport) void standin_chainload_counts(int* d3d11_calls, int* dxgi_calls) {
  *d3d11_calls = chain_d3d11_calls;
  *dxgi_calls = chain_dxgi_calls;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) resolve_chain_targets();
  return TRUE;
}
