/*
 * Paints a test picture in memory and sends it through a texture into the back buffer of a swap
 * chain on its own window. The calls share one `standin_screen`: open_game_window sets the window
 * and size, describe_swap_chain turns those into a description, and once the caller has stored
 * device, context and swap chain, prepare_screen makes what draw_scene needs. draw_scene reads
 * `frames` but does not advance it. Failures leave finished objects in the struct for
 * close_screen, which skips null fields, so the struct has to start zeroed.
 */
#include "standin/standin_screen.h"
#include <cstdio>
#include <cstring>

// Null until someone sets it, and then messages go straight to the window procedure's own switch.
LRESULT (*game_window_input_hook)(HWND window, UINT message, WPARAM wparam, LPARAM lparam, int* handled);

// Closing runs in two steps: WM_CLOSE destroys the window, which sends WM_DESTROY back through
// here, and that posts the quit message that ends a message loop.
static LRESULT CALLBACK handle_game_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (game_window_input_hook) {
    // Starts at 0, so a hook that leaves it alone lets the message through.
    int handled = 0;
    LRESULT result = game_window_input_hook(window, message, wparam, lparam, &handled);
    if (handled) return result;
  }
  switch (message) {
  case WM_CLOSE:
    DestroyWindow(window);
    return 0;
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Multiplies before dividing to keep the fraction: a height of 400 gives row 240, the first row of
// ground.
uint32_t get_horizon(uint32_t height) { return height * 3 / 5; }

// The house stands on the horizon: at 640 x 400 it covers x 80 to 186 and y 160 to 240, right and
// bottom excluded.
scene_rect get_house_rect(uint32_t width, uint32_t height) {
  uint32_t horizon = get_horizon(height);
  return {width / 8, horizon - height / 5, width / 8 + width / 6, horizon};
}

// The four bars touch each other and end width / 32 before the right edge. At 640 x 400 each is 40
// wide, so bar 0 starts at 640 - 20 - 160 = 460 and bar 3 ends at 620. `bar` has to be 0 to 3.
scene_rect get_bar_rect(uint32_t width, uint32_t height, int bar) {
  uint32_t bar_width = width / 16;
  uint32_t left = width - width / 32 - 4 * bar_width + uint32_t(bar) * bar_width;
  return {left, height - height / 8, left + bar_width, height - height / 32};
}

void get_sun(uint32_t width, uint32_t height, uint64_t frame, int* cx, int* cy, int* radius) {
  // the sun crosses the upper sky band, one pixel per frame
  *radius = int(height / 12);
  // The number of positions the centre can take. At 640 x 400 the radius is 33 and the span 640 -
  // 64 - 213 - 66 = 297, so frame 39 puts the centre at x 285 and frame 297 starts again at 246.
  int span = int(width - width / 10 - width / 3) - 2 * *radius;
  // Keeps the modulo below from dividing by zero when the picture is too narrow for the sun to
  // move.
  if (span < 1) span = 1;
  *cx = int(width / 3) + *radius + int(frame % uint64_t(span));
  *cy = int(height / 6);
}

// Right and bottom are exclusive, so an empty rectangle paints nothing. Nothing is clipped: the
// rectangle has to lie inside the picture.
static void fill_rect(uint8_t* rgba, uint32_t width, scene_rect r, scene_colour c) {
  for (uint32_t y = r.top; y < r.bottom; y++) {
    uint8_t* p = rgba + (size_t(y) * width + r.left) * 4;
    for (uint32_t x = r.left; x < r.right; x++, p += 4) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  }
}

// Later parts paint over earlier ones, so sky and ground come first. The buffer must already hold
// width * height * 4 bytes.
void paint_scene(uint8_t* rgba, uint32_t width, uint32_t height, uint64_t frame) {
  uint32_t horizon = get_horizon(height);
  fill_rect(rgba, width, {0, 0, width, horizon}, scene_sky);
  fill_rect(rgba, width, {0, horizon, width, height}, scene_ground);
  fill_rect(rgba, width, get_house_rect(width, height), scene_house);
  for (int bar = 0; bar < 4; bar++) fill_rect(rgba, width, get_bar_rect(width, height, bar), scene_bars[bar]);
  int cx, cy, radius;
  get_sun(width, height, frame, &cx, &cy, &radius);
  for (int y = cy - radius; y <= cy + radius; y++) {
    for (int x = cx - radius; x <= cx + radius; x++) {
      // Points exactly on the radius count, so the sun's middle row is 2 * radius + 1 pixels wide,
      // 67 for a radius of 33.
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      uint8_t* p = rgba + (size_t(y) * width + size_t(x)) * 4;
      p[0] = scene_sun.r;
      p[1] = scene_sun.g;
      p[2] = scene_sun.b;
      p[3] = 255;
    }
  }
}

int open_game_window(standin_screen* screen, uint32_t width, uint32_t height) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = handle_game_window_message;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
  wc.lpszClassName = STANDIN_WINDOW_CLASS;
  // Fails if the class is already registered in this process, so a second call without
  // unregistering it returns 0.
  if (!RegisterClassExW(&wc)) {
    printf("standin: RegisterClassEx failed: %lu\n", GetLastError());
    return 0;
  }
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r = {0, 0, LONG(width), LONG(height)};
  // Grows the client rectangle by the borders and caption; left and top turn negative, which is
  // why the outer size is taken as differences.
  AdjustWindowRect(&r, style, FALSE);
  screen->window = CreateWindowExW(0, STANDIN_WINDOW_CLASS, L"Veyrath", style, 40, 40, r.right - r.left,
                                   r.bottom - r.top, nullptr, nullptr, instance, nullptr);
  if (!screen->window) {
    printf("standin: CreateWindowEx failed: %lu\n", GetLastError());
    return 0;
  }
  screen->width = width;
  screen->height = height;
  ShowWindow(screen->window, SW_SHOWNORMAL);
  UpdateWindow(screen->window);
  return 1;
}

DXGI_SWAP_CHAIN_DESC describe_swap_chain(const standin_screen* screen) {
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Width = screen->width;
  desc.BufferDesc.Height = screen->height;
  // Same format, size and sample count as the picture texture, since CopyResource in draw_scene
  // cannot convert or scale.
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferDesc.RefreshRate = {60, 1};
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = screen->window;
  desc.Windowed = TRUE;
  // the blit model keeps the back buffer's contents after Present, so the
  // last frame, overlay included, can be read back as the player saw it
  desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
  return desc;
}

int prepare_screen(standin_screen* screen) {
  ID3D11Texture2D* back = nullptr;
  HRESULT hr = screen->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back);
  if (FAILED(hr)) {
    printf("standin: GetBuffer failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  hr = screen->device->CreateRenderTargetView(back, nullptr, &screen->target);
  // The view keeps its own reference to the buffer, so the local one goes whether or not the view
  // was made.
  back->Release();
  if (FAILED(hr)) {
    printf("standin: CreateRenderTargetView failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = screen->width;
  desc.Height = screen->height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  hr = screen->device->CreateTexture2D(&desc, nullptr, &screen->scene);
  if (FAILED(hr)) {
    printf("standin: CreateTexture2D failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  // draw_scene paints into this without sizing it, so it has to match the texture's dimensions.
  screen->pixels.assign(size_t(screen->width) * screen->height * 4, 0);
  return 1;
}

int resize_screen(standin_screen* screen) {
  // every reference to the back buffer goes before its resize
  screen->context->OMSetRenderTargets(0, nullptr, nullptr);
  if (screen->target) screen->target->Release();
  // Cleared so that a failure below does not leave a released pointer for close_screen to release
  // again.
  screen->target = nullptr;
  // Zero buffers and the unknown format mean that the present count and format are kept.
  HRESULT hr = screen->swap_chain->ResizeBuffers(0, screen->width, screen->height, DXGI_FORMAT_UNKNOWN, 0);
  if (FAILED(hr)) {
    printf("standin: ResizeBuffers failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  ID3D11Texture2D* back = nullptr;
  hr = screen->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back);
  if (SUCCEEDED(hr)) {
    hr = screen->device->CreateRenderTargetView(back, nullptr, &screen->target);
    back->Release();
  }
  if (FAILED(hr)) {
    printf("standin: render target after the resize failed: 0x%08lX\n", (unsigned long)hr);
    return 0;
  }
  printf("standin: swap chain resized at frame %llu\n", (unsigned long long)screen->frames);
  return 1;
}

void draw_scene(standin_screen* screen) {
  paint_scene(screen->pixels.data(), screen->width, screen->height, screen->frames);
  screen->context->UpdateSubresource(screen->scene, 0, nullptr, screen->pixels.data(), screen->width * 4, 0);
  ID3D11Texture2D* back = nullptr;
  if (SUCCEEDED(screen->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back))) {
    screen->context->CopyResource(back, screen->scene);
    back->Release();
  }
  // The copy needs no bound target; this leaves the back buffer bound for whatever draws over the
  // picture before Present.
  screen->context->OMSetRenderTargets(1, &screen->target, nullptr);
}

int read_back_buffer(standin_screen* screen, std::vector<uint8_t>& rgba) {
  ID3D11Texture2D* back = nullptr;
  if (FAILED(screen->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), (void**)&back))) return 0;
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  // A staging texture is one the processor can map, and it may have no bind flags; size and format
  // stay those of the back buffer, as the copy requires.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  HRESULT hr = screen->device->CreateTexture2D(&desc, nullptr, &staging);
  if (FAILED(hr)) {
    back->Release();
    return 0;
  }
  screen->context->CopyResource(staging, back);
  back->Release();
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Waits until the copy has finished on the graphics side.
  hr = screen->context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    staging->Release();
    return 0;
  }
  bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
  rgba.resize(size_t(desc.Width) * desc.Height * 4);
  for (uint32_t y = 0; y < desc.Height; y++) {
    // Mapped rows may be padded, so the source steps by RowPitch while the output stays tightly
    // packed.
    const uint8_t* src = static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch;
    uint8_t* dst = rgba.data() + size_t(y) * desc.Width * 4;
    for (uint32_t x = 0; x < desc.Width; x++, src += 4, dst += 4) {
      dst[0] = bgra ? src[2] : src[0];
      dst[1] = src[1];
      dst[2] = bgra ? src[0] : src[2];
      dst[3] = 255;
    }
  }
  screen->context->Unmap(staging, 0);
  staging->Release();
  return 1;
}

void close_screen(standin_screen* screen) {
  // Unbinds the render target first, so the context holds no reference to it when it is released.
  if (screen->context) screen->context->ClearState();
  if (screen->scene) screen->scene->Release();
  if (screen->target) screen->target->Release();
  if (screen->swap_chain) screen->swap_chain->Release();
  if (screen->context) screen->context->Release();
  if (screen->device) screen->device->Release();
  screen->scene = nullptr;
  screen->target = nullptr;
  screen->swap_chain = nullptr;
  screen->context = nullptr;
  screen->device = nullptr;
  // The handle may be stale: WM_CLOSE destroys the window without clearing this field.
  if (screen->window && IsWindow(screen->window)) DestroyWindow(screen->window);
  screen->window = nullptr;
}
