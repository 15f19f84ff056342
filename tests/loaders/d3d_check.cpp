/*
 * Checks a device by its output: a creation function makes the device, a small target is cleared
 * on it, and one texel is read back through a copy the CPU can map. The creation result and the
 * pixel are kept apart, so a device that was created but cannot draw shows as success with pixel
 * 0.
 */
#include "loaders/d3d_check.h"

uint32_t clear_and_read_pixel(ID3D11Device* device, ID3D11DeviceContext* context) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = 4;
  desc.Height = 4;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  uint32_t pixel = 0;
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &target)) &&
      SUCCEEDED(device->CreateRenderTargetView(target, nullptr, &view))) {
    // The CPU cannot map a default-usage target, and a staging texture may have no bind flags.
    // Size and format stay the same because CopyResource needs them to match.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging))) {
      // Each n / 255 converts back to exactly n in this format, so a working device yields
      // 0xFFC08040.
      const float colour[4] = {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 1.0f};
      context->ClearRenderTargetView(view, colour);
      context->CopyResource(staging, target);
      D3D11_MAPPED_SUBRESOURCE mapped;
      if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        pixel = *(const uint32_t*)mapped.pData;
        context->Unmap(staging, 0);
      }
    }
  }
  if (staging) staging->Release();
  if (view) view->Release();
  if (target) target->Release();
  return pixel;
}

HRESULT create_and_check_device(create_device_function create, IDXGIAdapter* adapter, uint32_t* pixel) {
  *pixel = 0;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level = {};
  // Direct3D rejects an explicit adapter combined with the hardware driver type.
  HRESULT hr = create(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                      D3D11_SDK_VERSION, &device, &level, &context);
  if (SUCCEEDED(hr) && device && context) *pixel = clear_and_read_pixel(device, context);
  if (context) context->Release();
  if (device) device->Release();
  return hr;
}
