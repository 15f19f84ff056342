// A chain-loaded library for the tests: a few entries of each system library,
// each answering with a value of its own, so a caller of the proxy sees which
// library its call reached. Everything else is missing on purpose.
#include <windows.h>

extern "C" {
__declspec(dllexport) HRESULT WINAPI D3D11CreateDevice(void*, int, HMODULE, UINT, const void*, UINT, UINT,
                                                       void** device, void*, void** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  return 0x00C4A101;
}
// the add-on's hook thread makes its throw-away device through the library in
// the d3d11 slot; this one refuses it with a value of its own
__declspec(dllexport) HRESULT WINAPI D3D11CreateDeviceAndSwapChain(void*, int, HMODULE, UINT, const void*, UINT, UINT,
                                                                   const void*, void** chain, void** device, void*,
                                                                   void** context) {
  if (chain) *chain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  return 0x00C4A105;
}
__declspec(dllexport) LONG WINAPI D3DKMTCloseAdapter(void*) { return 0x00C4A102; }
__declspec(dllexport) HRESULT WINAPI CreateDXGIFactory(const void*, void** factory) {
  if (factory) *factory = nullptr;
  return 0x00C4A103;
}
__declspec(dllexport) HRESULT WINAPI CreateDXGIFactory2(UINT, const void*, void** factory) {
  if (factory) *factory = nullptr;
  return 0x00C4A104;
}
}
