// Stands in for a program that loads kestrix as its d3d11.dll or dxgi.dll.
// The command line is a list of steps, each run on a thread of its own:
//   load=<file>   load the proxy (plain name: the program's own folder first)
//   device        D3D11CreateDevice through the proxy, checked by a clear
//   swapchain     D3D11CreateDeviceAndSwapChain through the proxy, with a window
//   factory0      CreateDXGIFactory through the proxy
//   factory1      CreateDXGIFactory1 through the proxy (the factory is kept)
//   adapter_device  D3D11CreateDevice of the plain-named d3d11.dll on adapter 0
//                 of the kept factory (kestrix as dxgi.dll)
//   factory2      CreateDXGIFactory2 through the proxy
//   core          D3D11CoreCreateDevice through the proxy (all arguments null)
//   kmt           D3DKMTCloseAdapter through the proxy
//   race=<n>      n threads call D3D11CreateDevice through the proxy at once
//   call=<entry>  calls an entry of the proxy without arguments (for entries
//                 expected to be unresolved)
//   has=<file>    whether a module of that name is loaded
//   state         the proxy's start state
//   watch         report and close the first message box of the process
// Each step prints a line; "done" ends a run that came through.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "loaders/d3d_check.h"
#include "loaders/harness_common.h"

namespace {
HMODULE proxy;
IDXGIFactory1* kept_factory;
std::vector<DWORD> step_threads;

typedef HRESULT(WINAPI* create_factory_function)(REFIID, void**);
typedef HRESULT(WINAPI* create_factory2_function)(UINT, REFIID, void**);

FARPROC get_entry(const char* name) {
  FARPROC entry = proxy ? GetProcAddress(proxy, name) : nullptr;
  if (!entry) {
    report("error: no entry %s", name);
    ExitProcess(2);
  }
  return entry;
}

void step_device(void*) { report_device_check((create_device_function)get_entry("D3D11CreateDevice")); }

void step_swapchain(void*) {
  typedef HRESULT(WINAPI * create_function)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*,
                                             UINT, UINT, const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                             ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  auto create = (create_function)get_entry("D3D11CreateDeviceAndSwapChain");
  HWND window = CreateWindowExW(0, L"STATIC", L"harness", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                nullptr, nullptr);
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferCount = 1;
  desc.BufferDesc.Width = 64;
  desc.BufferDesc.Height = 64;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = window;
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  IDXGISwapChain* swap_chain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &desc,
                      &swap_chain, &device, nullptr, &context);
  uint32_t pixel = 0;
  HRESULT present = E_FAIL;
  if (SUCCEEDED(hr) && device) {
    pixel = clear_and_read_pixel(device, context);
    present = swap_chain->Present(0, 0);
  }
  report("swapchain hr=0x%08lX pixel=0x%08X present=0x%08lX", hr, pixel, present);
  if (swap_chain) swap_chain->Release();
  if (context) context->Release();
  if (device) device->Release();
  DestroyWindow(window);
}

void step_factory0(void*) {
  IDXGIFactory* factory = nullptr;
  HRESULT hr = ((create_factory_function)get_entry("CreateDXGIFactory"))(__uuidof(IDXGIFactory), (void**)&factory);
  report("factory0 hr=0x%08lX", hr);
  if (SUCCEEDED(hr) && factory && hr == S_OK) factory->Release();
}

void step_factory1(void*) {
  HRESULT hr =
      ((create_factory_function)get_entry("CreateDXGIFactory1"))(__uuidof(IDXGIFactory1), (void**)&kept_factory);
  report("factory1 hr=0x%08lX", hr);
  if (hr != S_OK) kept_factory = nullptr;
}

void step_adapter_device(void*) {
  IDXGIAdapter1* adapter = nullptr;
  HRESULT hr = kept_factory ? kept_factory->EnumAdapters1(0, &adapter) : E_POINTER;
  uint32_t pixel = 0;
  HRESULT device_hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    HMODULE d3d11 = LoadLibraryW(L"d3d11.dll");
    auto create = d3d11 ? (create_device_function)GetProcAddress(d3d11, "D3D11CreateDevice") : nullptr;
    if (create) device_hr = create_and_check_device(create, adapter, &pixel);
    adapter->Release();
  }
  report("adapter_device adapter=0x%08lX hr=0x%08lX pixel=0x%08X", hr, device_hr, pixel);
}

void step_factory2(void*) {
  IDXGIFactory2* factory = nullptr;
  HRESULT hr = ((create_factory2_function)get_entry("CreateDXGIFactory2"))(0, __uuidof(IDXGIFactory2),
                                                                            (void**)&factory);
  report("factory2 hr=0x%08lX", hr);
  if (hr == S_OK && factory) factory->Release();
}

void step_core(void*) {
  typedef HRESULT(WINAPI * core_function)(void*, void*, UINT, const void*, UINT, void**);
  void* device = nullptr;
  HRESULT hr = ((core_function)get_entry("D3D11CoreCreateDevice"))(nullptr, nullptr, 0, nullptr, 0, &device);
  report("core hr=0x%08lX", hr);
}

void step_kmt(void*) {
  typedef LONG(WINAPI * close_function)(void*);
  uint32_t close_adapter[2] = {};
  LONG status = ((close_function)get_entry("D3DKMTCloseAdapter"))(close_adapter);
  report("kmt status=0x%08lX", status);
}

struct race {
  HANDLE go;
  volatile LONG succeeded;
};

DWORD WINAPI race_thread(void* p) {
  race* r = (race*)p;
  WaitForSingleObject(r->go, INFINITE);
  uint32_t pixel = 0;
  HRESULT hr = create_and_check_device((create_device_function)get_entry("D3D11CreateDevice"), nullptr, &pixel);
  if (hr == S_OK && pixel) InterlockedIncrement(&r->succeeded);
  return 0;
}

void run_race(uint32_t count) {
  race r = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  std::vector<HANDLE> threads;
  for (uint32_t i = 0; i < count; i++) {
    DWORD id = 0;
    threads.push_back(CreateThread(nullptr, 0, race_thread, &r, 0, &id));
    step_threads.push_back(id);
  }
  Sleep(50);
  SetEvent(r.go);
  WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  report("race threads=%u succeeded=%ld", count, r.succeeded);
}

struct named_step {
  const char* name;
  void (*step)(void*);
};
const named_step steps[] = {{"device", step_device},       {"swapchain", step_swapchain},
                            {"factory0", step_factory0},   {"factory1", step_factory1},
                            {"adapter_device", step_adapter_device}, {"factory2", step_factory2},
                            {"core", step_core},           {"kmt", step_kmt}};
}  // namespace

int main(int argc, char** argv) {
  report_unhandled_exceptions();
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (strncmp(arg, "load=", 5) == 0) {
      wchar_t name[MAX_PATH];
      MultiByteToWideChar(CP_UTF8, 0, arg + 5, -1, name, MAX_PATH);
      proxy = LoadLibraryW(name);
      char path[MAX_PATH];
      get_module_name(proxy, path, MAX_PATH);
      report("load ok=%d path=%s", proxy ? 1 : 0, path);
      if (!proxy) return 2;
      step_threads.push_back(GetCurrentThreadId());
    } else if (strcmp(arg, "watch") == 0) {
      watch_message_boxes();
    } else if (strncmp(arg, "has=", 4) == 0) {
      report("has %s=%d", arg + 4, GetModuleHandleA(arg + 4) ? 1 : 0);
    } else if (strncmp(arg, "call=", 5) == 0) {
      struct named_call {
        const char* name;
        static void run(void* p) {
          ((void (*)())get_entry(((named_call*)p)->name))();
          report("call %s returned", ((named_call*)p)->name);
        }
      } call = {arg + 5};
      step_threads.push_back(run_on_new_thread(named_call::run, &call));
    } else if (strncmp(arg, "race=", 5) == 0) {
      run_race((uint32_t)atoi(arg + 5));
    } else if (strcmp(arg, "state") == 0) {
      report_start_state(proxy, step_threads.data(), (uint32_t)step_threads.size());
    } else {
      const named_step* found = nullptr;
      for (const named_step& s : steps)
        if (strcmp(s.name, arg) == 0) found = &s;
      if (!found) {
        report("error: unknown step %s", arg);
        return 2;
      }
      step_threads.push_back(run_on_new_thread(found->step, nullptr));
    }
  }
  if (kept_factory) kept_factory->Release();
  report("done");
  return 0;
}
