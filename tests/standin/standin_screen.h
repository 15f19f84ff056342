// The stand-in game's screen: its window, its Direct3D 11 device and swap
// chain, the picture it draws every frame and the copy of its back buffer.
#pragma once
#include <windows.h>
#include <d3d11.h>
#include <cstdint>
#include <vector>

#define STANDIN_WINDOW_CLASS L"Halcyne_Gr_Window_Class"

struct standin_screen {
  HWND window;
  uint32_t width;
  uint32_t height;
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  IDXGISwapChain* swap_chain;
  ID3D11RenderTargetView* target;
  ID3D11Texture2D* scene;  // the picture, filled by the processor and copied to the back buffer
  D3D_FEATURE_LEVEL feature_level;
  uint64_t frames;
  std::vector<uint8_t> pixels;  // RGBA rows of the picture
};

// The picture's fixed parts, which the screenshot checks look for. The sun
// moves along the sky band and never enters the rectangles named here.
struct scene_colour {
  uint8_t r, g, b;
};
constexpr scene_colour scene_sky = {70, 130, 200};
constexpr scene_colour scene_ground = {60, 150, 60};
constexpr scene_colour scene_house = {200, 40, 40};
constexpr scene_colour scene_sun = {250, 220, 40};
constexpr scene_colour scene_bars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Where the picture's parts lie in a width x height picture.
struct scene_rect {
  uint32_t left, top, right, bottom;
};
scene_rect get_house_rect(uint32_t width, uint32_t height);
scene_rect get_bar_rect(uint32_t width, uint32_t height, int bar);
uint32_t get_horizon(uint32_t height);
// The sun's centre and radius in frame number `frame`.
void get_sun(uint32_t width, uint32_t height, uint64_t frame, int* cx, int* cy, int* radius);

// Sees every message of the game's window procedure first when set; handled
// set to 1 takes the message (its result is returned).
extern LRESULT (*game_window_input_hook)(HWND window, UINT message, WPARAM wparam, LPARAM lparam, int* handled);

// Registers the window class and opens a visible window with a client area
// of width x height. Returns 1, or 0 with a message on stdout.
int open_game_window(standin_screen* screen, uint32_t width, uint32_t height);

// The swap-chain description the stand-in uses for its window.
DXGI_SWAP_CHAIN_DESC describe_swap_chain(const standin_screen* screen);

// Takes the new device, context and swap chain (already created through the
// entry in use) and prepares the render target and the picture texture.
int prepare_screen(standin_screen* screen);

// Resizes the swap chain's buffers (to the same size, as a game does after
// a mode change) and makes the render target again. Returns 1, or 0 with a
// message on stdout.
int resize_screen(standin_screen* screen);

// Draws frame number `screen->frames` into the back buffer (Present not included).
void draw_scene(standin_screen* screen);

// Fills `rgba` (width * height * 4 bytes) with the picture of one frame.
void paint_scene(uint8_t* rgba, uint32_t width, uint32_t height, uint64_t frame);

// Copies back buffer 0 into `rgba` (alpha forced to 255). Returns 1 on success.
int read_back_buffer(standin_screen* screen, std::vector<uint8_t>& rgba);

// Releases every Direct3D object and destroys the window.
void close_screen(standin_screen* screen);
