// The once-only start inside one process: the library's entries are linked
// into this test program, which then stands where a game would call them.
// Every case runs in a process of its own, so each sees a fresh start. The
// start-up sequence itself is left out (this program is no game image: it
// even holds the signatures themselves); the hand-over to it is counted.
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <vector>
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "host/loader_exports.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "host/proxy_exports.h"

// the forwarding entries by their exported names
extern "C" void forward_kmt_close_adapter() __asm__("D3DKMTCloseAdapter");
extern "C" void forward_create_factory2() __asm__("CreateDXGIFactory2");
extern "C" void forward_pix_capture_state() __asm__("PIXGetCaptureState");
extern "C" void forward_performance_marker() __asm__("D3DPerformance_SetMarker");
extern "C" void forward_open_adapter10_2() __asm__("OpenAdapter10_2");
extern "C" void forward_adapter_removal() __asm__("DXGIDeclareAdapterRemovalSupport");
extern "C" HRESULT WINAPI forward_factory2(UINT, REFIID, void**) __asm__("CreateDXGIFactory2");
extern "C" HRESULT WINAPI core_create_device(IDXGIFactory*, IDXGIAdapter*, UINT, const D3D_FEATURE_LEVEL*, UINT,
                                             ID3D11Device**) __asm__("D3D11CoreCreateDevice");

namespace {

void no_start_up() {}
struct start_up_left_out {
  start_up_left_out() { start_program_routine = no_start_up; }
} start_up_left_out_instance;

struct seen_exception {
  DWORD code;
  DWORD flags;
  DWORD arguments;
  int count;
};
seen_exception seen;

LONG WINAPI note_exception(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == 0xC0000002) {
    seen.code = pointers->ExceptionRecord->ExceptionCode;
    seen.flags = pointers->ExceptionRecord->ExceptionFlags;
    seen.arguments = pointers->ExceptionRecord->NumberParameters;
    seen.count++;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Calls an entry under a guard: 1 when it raised 0xC0000002, non-continuable
// and without arguments.
int raises_unresolved(void (*entry)()) {
  seen = {};
  PVOID handler = AddVectoredExceptionHandler(1, note_exception);
  int returned = call_guarded([](void* e) { ((void (*)())e)(); }, (void*)entry);
  RemoveVectoredExceptionHandler(handler);
  return !returned && seen.count == 1 && seen.code == 0xC0000002 && (seen.flags & EXCEPTION_NONCONTINUABLE) &&
         seen.arguments == 0;
}

HRESULT create_device() {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 &device, nullptr, &context);
  if (context) context->Release();
  if (device) device->Release();
  return hr;
}

DWORD WINAPI create_device_thread(void* result) {
  *(HRESULT*)result = create_device();
  return 0;
}

TEST(proxy_start, unresolved_forwards_raise_and_start_nothing) {
  void (*const entries[])() = {forward_kmt_close_adapter, forward_create_factory2, forward_pix_capture_state,
                               forward_performance_marker, forward_open_adapter10_2};
  for (auto entry : entries) EXPECT_TRUE(raises_unresolved(entry));
  EXPECT_EQ(0u, start_flag);
  EXPECT_EQ(0, start_program_calls);
  EXPECT_EQ(nullptr, g_forward_table.d3d11_slot);
}

TEST(proxy_start, the_first_entry_starts_once_on_its_own_thread) {
  record_load_values(GetModuleHandleW(nullptr));
  HRESULT hr = E_FAIL;
  DWORD first_thread = 0;
  HANDLE thread = CreateThread(nullptr, 0, create_device_thread, &hr, 0, &first_thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(1, start_program_calls);
  EXPECT_EQ(first_thread, start_program_thread);
  EXPECT_EQ(11u, entry_family);
  EXPECT_EQ(0u, dxgi_entry_family);
  EXPECT_EQ(4u, entry_id);

  // later calls of any entry only forward
  EXPECT_EQ(S_OK, create_device());
  IDXGIFactory1* factory = nullptr;
  EXPECT_EQ(S_OK, CreateDXGIFactory1(__uuidof(IDXGIFactory1), (void**)&factory));
  if (factory) factory->Release();
  IDXGIFactory2* factory2 = nullptr;
  EXPECT_EQ(S_OK, forward_factory2(0, __uuidof(IDXGIFactory2), (void**)&factory2));
  if (factory2) factory2->Release();
  EXPECT_EQ(1, start_program_calls);
  EXPECT_EQ(4u, entry_id);

  // named plainly (not d3d11 or dxgi), the program gets the system libraries
  // by plain name
  EXPECT_EQ(GetModuleHandleW(L"d3d11.dll"), g_forward_table.d3d11_slot);
  EXPECT_EQ(GetModuleHandleW(L"dxgi.dll"), g_forward_table.dxgi_slot);
  EXPECT_EQ(0u, chainloading_flag);

  // an entry the library in the dxgi slot lacks stays unresolved and raises:
  // shown with a library of the tests' own there, which has only a few
  // entries (whether the system's dxgi has this one depends on its version)
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  *(wcsrchr(path, L'\\') + 1) = 0;
  wcscat(path, L"chain_test.dll");
  HMODULE own_library = LoadLibraryW(path);
  ASSERT_NE(nullptr, own_library);
  ASSERT_EQ(nullptr, GetProcAddress(own_library, "DXGIDeclareAdapterRemovalSupport"));
  HMODULE system_dxgi = g_forward_table.dxgi_slot;
  g_forward_table.dxgi_slot = own_library;
  resolve_forwards();
  EXPECT_TRUE(raises_unresolved(forward_adapter_removal));
  factory2 = nullptr;
  EXPECT_EQ(0x00C4A104, forward_factory2(0, __uuidof(IDXGIFactory2), (void**)&factory2));  // its own answer
  g_forward_table.dxgi_slot = system_dxgi;
  resolve_forwards();
  EXPECT_EQ(S_OK, forward_factory2(0, __uuidof(IDXGIFactory2), (void**)&factory2));
  if (factory2) factory2->Release();
}

// Each creating entry records its kind when it comes first.
struct entry_case {
  const char* name;
  uint32_t family, dxgi_family, id;
};

class creating_entry : public ::testing::TestWithParam<entry_case> {};

HRESULT call_creating_entry(const char* name) {
  if (strcmp(name, "CreateDXGIFactory") == 0 || strcmp(name, "CreateDXGIFactory1") == 0) {
    IDXGIFactory* factory = nullptr;
    HRESULT hr = name[17] ? CreateDXGIFactory1(__uuidof(IDXGIFactory1), (void**)&factory)
                          : CreateDXGIFactory(__uuidof(IDXGIFactory), (void**)&factory);
    if (factory) factory->Release();
    return hr;
  }
  if (strcmp(name, "D3D11CreateDevice") == 0) return create_device();
  if (strcmp(name, "D3D11CreateDeviceAndSwapChain") == 0) {
    // without a swap chain description it makes the device alone
    ID3D11Device* device = nullptr;
    HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                               D3D11_SDK_VERSION, nullptr, nullptr, &device, nullptr, nullptr);
    if (device) device->Release();
    return hr;
  }
  // the core entry wants the factory and adapter of the system dxgi
  typedef HRESULT(WINAPI * factory_function)(REFIID, void**);
  auto system_factory = (factory_function)GetProcAddress(LoadLibraryW(L"dxgi.dll"), "CreateDXGIFactory1");
  IDXGIFactory1* factory = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  if (!system_factory || FAILED(system_factory(__uuidof(IDXGIFactory1), (void**)&factory))) return E_FAIL;
  HRESULT hr = factory->EnumAdapters1(0, &adapter);
  ID3D11Device* device = nullptr;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (SUCCEEDED(hr)) hr = core_create_device(factory, adapter, 0, &level, 1, &device);
  if (device) device->Release();
  if (adapter) adapter->Release();
  factory->Release();
  return hr;
}

TEST_P(creating_entry, records_the_kind_of_entry) {
  const entry_case& c = GetParam();
  DWORD before = GetCurrentThreadId();
  HRESULT hr = call_creating_entry(c.name);
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  EXPECT_EQ(1u, start_flag);
  EXPECT_EQ(1, start_program_calls);
  EXPECT_EQ(before, start_program_thread);
  EXPECT_EQ(c.family, entry_family);
  EXPECT_EQ(c.dxgi_family, dxgi_entry_family);
  EXPECT_EQ(c.id, entry_id);
}

INSTANTIATE_TEST_SUITE_P(entries, creating_entry,
                         ::testing::Values(entry_case{"D3D11CoreCreateDevice", 11, 0, 3},
                                           entry_case{"D3D11CreateDevice", 11, 0, 4},
                                           entry_case{"D3D11CreateDeviceAndSwapChain", 11, 0, 5},
                                           entry_case{"CreateDXGIFactory", 0, 1, 6},
                                           entry_case{"CreateDXGIFactory1", 0, 2, 7}),
                         [](const ::testing::TestParamInfo<entry_case>& info) { return std::string(info.param.name); });

TEST(proxy_start, simultaneous_first_calls_start_once) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct racer {
    HANDLE go;
    HRESULT hr;
    DWORD id;
  };
  std::vector<racer> racers(8, racer{go, E_FAIL, 0});
  std::vector<HANDLE> threads;
  for (racer& r : racers)
    threads.push_back(CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          racer* r = (racer*)p;
          WaitForSingleObject(r->go, INFINITE);
          r->hr = create_device();
          return 0;
        },
        &r, 0, &r.id));
  Sleep(50);
  SetEvent(go);
  WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, INFINITE);
  int first = 0;
  for (size_t i = 0; i < racers.size(); i++) {
    EXPECT_EQ(S_OK, racers[i].hr);
    first += racers[i].id == start_program_thread;
    CloseHandle(threads[i]);
  }
  CloseHandle(go);
  EXPECT_EQ(1, start_program_calls);
  EXPECT_EQ(1, first);
}

TEST(proxy_start, an_add_on_start_records_no_proxy_entry) {
  start_once();
  start_once();
  handle_addon_load(nullptr, nullptr);
  EXPECT_EQ(1, start_program_calls);
  EXPECT_EQ(GetCurrentThreadId(), start_program_thread);
  EXPECT_EQ(1u, entry_family);
  EXPECT_EQ(0u, dxgi_entry_family);
  EXPECT_EQ(0u, entry_id);
  EXPECT_NE(nullptr, g_forward_table.entries[fwd_d3d11_create_device]);
  // a loader that unloads without having loaded gets no call through a table
  EXPECT_EQ(0u, vyraddon_unload());
}

TEST(proxy_start, load_values_are_recorded_once) {
  HMODULE self = GetModuleHandleW(nullptr);
  MODULEINFO info = {};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), self, &info, sizeof info));
  EXPECT_EQ(1, record_load_values(self));
  EXPECT_EQ(self, own_module);
  EXPECT_EQ(GetCurrentProcess(), process_handle);
  EXPECT_EQ(GetProcessHeap(), g_alloc_stats.heap);
  EXPECT_EQ((uint8_t*)info.lpBaseOfDll + 4096, scan_range_start);
  EXPECT_EQ((uint64_t)info.SizeOfImage - 4096, scan_range_size);
  // the start-up copies the range into main_state; the scan reads it there
  EXPECT_EQ(scan_range_start, g_main_state.scan_start);
  EXPECT_EQ(scan_range_size, g_main_state.scan_size);
  EXPECT_EQ(info.lpBaseOfDll, own_module_info.lpBaseOfDll);
  EXPECT_EQ(info.SizeOfImage, own_module_info.SizeOfImage);
  EXPECT_GT(qpc_period, 0.0);
  EXPECT_TRUE(TryEnterCriticalSection(&start_lock));
  LeaveCriticalSection(&start_lock);

  scan_range_start = (uint8_t*)0x1234;
  EXPECT_EQ(0, record_load_values((HMODULE)0x5000));
  EXPECT_EQ(self, own_module);
  EXPECT_EQ((uint8_t*)0x1234, scan_range_start);
}

}  // namespace
