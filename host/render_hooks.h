// The render hooks and the per-frame GUI pass. The program draws its windows
// into the game's swap chain just before the game presents each frame. It
// reaches Present in two ways: the hook in the game's render code right
// before its Present call (entry 0, a post-hook), and slot 8 (Present) of the
// swap chain's function table, which the hook thread patches after learning
// the table from a throw-away device; once slot 8 is patched the render-code
// hook stands down. The first handled Present after the deferred start also
// patches slot 13 (ResizeBuffers), subclasses the game window, takes the
// game's device and immediate context and starts the GUI renderer; every
// handled Present runs draw_frame.
#pragma once
#include <windows.h>
#include <cstdint>

struct main_state;
struct hook_context;

// The hook thread's routine (started once the start completed); returns 0.
DWORD WINAPI install_present_hook(void* unused);
// Replacements of slots 8 and 13 of the swap chain's function table.
HRESULT STDMETHODCALLTYPE hook_present(void* swap_chain, UINT sync_interval, UINT flags);
HRESULT STDMETHODCALLTYPE hook_resize_buffers(void* swap_chain, UINT buffer_count, UINT width, UINT height,
                                              UINT format, UINT flags);
void handle_present(main_state* state);
void draw_frame(main_state* state);
void handle_resize_buffers(main_state* state);

// The game window's replacement procedure, the game's own (kept when the
// window was subclassed) and the hotkey modifier test.
#include "host/window_procedure.h"

// Seams of the frame pass: the renderer's steps and the key reads, which the
// frame harness replaces to run the pass without a device.
struct render_seams {
  int (*renderer_init)(void* device, void* context);
  void (*renderer_new_frame)();
  void (*renderer_render)(void* draw_data);
  void (*renderer_invalidate)();
  short (*get_key_state)(int key);
};
extern render_seams g_render_seams;
void reset_render_seams();

// Steps of the hook thread's waits (tests shorten them): the poll while the
// first Present may come (10 ms) and the waits after the table is known (1000 ms).
extern uint32_t present_poll_ms;
extern uint32_t present_wait_ms;
