/*
 * Draws the program's windows into the game's frames. Presents arrive through handle_render_hook
 * or hook_present, and both lead to handle_present, which does the setup still missing and then
 * calls draw_frame. install_present_hook runs on its own thread, watches present_count to see
 * whether frames arrive, patches the swap chain's table if they do not, and loads the extensions
 * last. A resize drops the render target, and the next handled present makes a new one. The state
 * shared between these paths lives in g_main_state.
 */
#include "host/render_hooks.h"

#include <d3d11.h>
#include <dxgi.h>
#include <cwchar>

#include "imgui.h"
#include "imgui_impl_dx11.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "extensions/extension_exports.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/hook_handlers.h"
#include "host/hook_stubs.h"
#include "host/icons.h"
#include "host/main_state.h"
#include "host/proxy_exports.h"
#include "host/signature_scan.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

WNDPROC game_window_procedure;
render_seams g_render_seams;
uint32_t present_poll_ms = 10;
uint32_t present_wait_ms = 1000;

namespace {

// Slots count through the inherited interfaces: IUnknown has 0 to 2, IDXGIObject 3 to 6 and
// IDXGIDeviceSubObject 7. IDXGISwapChain's own methods therefore start at 8 with Present, and
// ResizeBuffers is the sixth of them, at 13.
constexpr uint32_t present_slot = 8;
constexpr uint32_t resize_buffers_slot = 13;
constexpr int ten_waits = 10;

// The interface pointer is an explicit first argument here, because the saved table entries are
// called as plain functions.
typedef HRESULT(STDMETHODCALLTYPE* present_fn)(void*, UINT, UINT);
typedef HRESULT(STDMETHODCALLTYPE* resize_buffers_fn)(void*, UINT, UINT, UINT, UINT, UINT);

int default_renderer_init(void* device, void* context) {
  return ImGui_ImplDX11_Init(static_cast<ID3D11Device*>(device), static_cast<ID3D11DeviceContext*>(context)) ? 1 : 0;
}
void default_renderer_new_frame() { ImGui_ImplDX11_NewFrame(); }
void default_renderer_render(void* draw_data) { ImGui_ImplDX11_RenderDrawData(static_cast<ImDrawData*>(draw_data)); }
void default_renderer_invalidate() { ImGui_ImplDX11_InvalidateDeviceObjects(); }
short default_get_key_state(int key) { return GetKeyState(key); }

// The static instance fills g_render_seams during static initialization; without it the first
// frame would call through null pointers.
struct seams_at_load {
  seams_at_load() { reset_render_seams(); }
} seams_at_load_instance;

// The process's first top-level window's class name; 0 when there is no window.
int first_window_class(wchar_t* name, int capacity) {
  HWND window = find_process_window(GetCurrentProcessId());
  if (!window) return 0;
  return GetClassNameW(window, name, capacity);
}

// Learns the swap chain's function table from a throw-away device on a
// hidden window. 0 when no device could be made (reported).
int learn_swap_chain_table(main_state* m) {
  WNDCLASSEXA window_class = {};
  // 80 is sizeof(WNDCLASSEXA) in a 64-bit build.
  window_class.cbSize = 80;
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.lpszClassName = "dummy";
  RegisterClassExA(&window_class);
  HWND window = CreateWindowExA(0, "dummy", "", WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;

  // The slot may hold a chain-loaded library. The table learned below is then that of the swap
  // chain it hands out, which need not be the system's own.
  HMODULE library = g_forward_table.d3d11_slot;
  auto create = library ? (PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN)(void*)GetProcAddress(
                              library, "D3D11CreateDeviceAndSwapChain")
                        : nullptr;
  int ok = 1;
  if (!create) {
    log_printf("warning: loaded d3d11 (0x%llX) missing export D3D11CreateDeviceAndSwapChain, defaulting to system",
               (unsigned long long)(uintptr_t)library);
    wchar_t system[260], path[260];
    GetSystemDirectoryW(system, 260);
    _snwprintf(path, 259, L"%ls\\d3d11.dll", system);
    path[259] = 0;
    HMODULE system_library = LoadLibraryW(path);
    if (!system_library) {
      log_printf("error: failed to load system d3d11, aborting");
      ok = 0;
    } else {
      create = (PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN)(void*)GetProcAddress(system_library,
                                                                               "D3D11CreateDeviceAndSwapChain");
      if (!create) {
        log_printf("error: loaded d3d11 (0x%llX) missing export D3D11CreateDeviceAndSwapChain, aborting",
                   (unsigned long long)(uintptr_t)system_library);
        ok = 0;
      }
    }
  }
  if (ok) {
    const D3D_FEATURE_LEVEL levels[2] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1};
    IDXGISwapChain* chain = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    // Feature levels are tried in array order, so 11_0 is asked for before 11_1. The 7 is
    // D3D11_SDK_VERSION.
    HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, 7, &desc, &chain, &device, nullptr,
                        &context);
    if (FAILED(hr) || !chain) {
      log_printf("warning: failed to create swapchain: 0x%llX", (unsigned long long)(uint32_t)hr);
      ok = 0;
    } else {
      // The first word of a COM object points to its function table. The table belongs to the
      // implementing library and not to the object, so the pointer outlives the Release below, and
      // patching it reaches other swap chains of the same class.
      m->swap_chain_table = *reinterpret_cast<void***>(chain);
    }
    if (chain) chain->Release();
    if (device) device->Release();
    if (context) context->Release();
  }
  if (window) DestroyWindow(window);
  UnregisterClassA("dummy", nullptr);
  return ok;
}

void check_window_class() {
  wchar_t name[128] = {};
  int n = first_window_class(name, 128);
  // without a top-level window there is no class to judge yet: nothing is said
  if (n <= 0) return;
  if (!wcsstr(L"Halcyne_Gr_Window_Class", name)) log_printf("warning: unexpected window class '%S'", name);
}

}  // namespace

void reset_render_seams() {
  g_render_seams.renderer_init = default_renderer_init;
  g_render_seams.renderer_new_frame = default_renderer_new_frame;
  g_render_seams.renderer_render = default_renderer_render;
  g_render_seams.renderer_invalidate = default_renderer_invalidate;
  g_render_seams.get_key_state = default_get_key_state;
}

DWORD WINAPI install_present_hook(void*) {
  main_state* m = &g_main_state;
  // The render-code hook gets its chance first: the thread polls until a present was counted after
  // the deferred start, or until the game has run 30 frames. If one was counted, slot 8 is left
  // alone.
  if (m->render_hook_installed && m->tick_hook_address && m->game_frame_counter < 30) {
    while (!(m->present_count && m->deferred_init_state) && m->game_frame_counter < 30) sleep_ms(present_poll_ms);
  }
  if (!m->present_count) {
    // Without a table the thread ends here, so the extensions are not loaded either.
    if (!learn_swap_chain_table(m)) return 0;
    // waits runs on through both loops: up to five steps before the patch, then on to ten. With
    // 1000 ms steps, a present that still does not come is reported about five seconds after
    // patching. One that arrives during the first loop shortens the wait, but slot 8 is patched
    // all the same.
    int waits = 0;
    for (; waits < 5 && !m->present_count; waits++) sleep_ms(present_wait_ms);
    void** table = m->swap_chain_table;
    // Both fields are set before the slot changes. The game may call hook_present the moment the
    // slot is written, and that calls through saved_present; the flag makes handle_render_hook
    // stand down, so that no frame is drawn twice.
    m->saved_present = table[present_slot];
    m->present_hook_installed = 1;
    void* replacement = reinterpret_cast<void*>(hook_present);
    write_code(&replacement, &table[present_slot], sizeof replacement);
    while (!m->present_count) {
      sleep_ms(present_wait_ms);
      if (++waits >= ten_waits) {
        // A slot that still holds the replacement means the game did not present through this
        // table; any other value means something else has overwritten the slot since.
        if (table[present_slot] == replacement) log_printf("warning: present never called, hook ok");
        else log_printf("warning: present never called, hook was modified");
        break;
      }
    }
    check_window_class();
  }
  g_ui_hooks.load_extensions();
  return 0;
}

void handle_render_hook(hook_context* context) {
  InterlockedIncrement(&g_hook_handler_calls[hh_render_hook]);
  main_state* m = &g_main_state;
  if (m->present_hook_installed) return;
  // At the hook site, right before the Present call, rcx already holds that call's first argument,
  // the swap chain.
  m->swap_chain = reinterpret_cast<void*>(context->rcx);
  handle_present(m);
}

HRESULT STDMETHODCALLTYPE hook_present(void* swap_chain, UINT sync_interval, UINT flags) {
  main_state* m = &g_main_state;
  m->swap_chain = swap_chain;
  handle_present(m);
  return reinterpret_cast<present_fn>(m->saved_present)(swap_chain, sync_interval, flags);
}

HRESULT STDMETHODCALLTYPE hook_resize_buffers(void* swap_chain, UINT buffer_count, UINT width, UINT height,
                                              UINT format, UINT flags) {
  main_state* m = &g_main_state;
  m->swap_chain = swap_chain;
  // This has to come before the real call: ResizeBuffers fails while references to the old back
  // buffers are still held.
  handle_resize_buffers(m);
  return reinterpret_cast<resize_buffers_fn>(m->saved_resize_buffers)(swap_chain, buffer_count, width, height, format,
                                                                      flags);
}

// Each setup step is guarded by the field it fills, so it is done once, and one that failed is
// tried again at the next present. Before deferred_init_state is set nothing is done and no
// present is counted.
void handle_present(main_state* m) {
  if (!m->swap_chain || !m->deferred_init_state) return;
  IDXGISwapChain* chain = static_cast<IDXGISwapChain*>(m->swap_chain);
  if (!m->saved_resize_buffers) {
    void** table = *reinterpret_cast<void***>(chain);
    // The original is saved before the patch, since hook_resize_buffers calls through it. The
    // saved pointer is also the guard: a second pass would save the hook as its own original, and
    // it would then call itself without end.
    m->saved_resize_buffers = table[resize_buffers_slot];
    void* replacement = reinterpret_cast<void*>(hook_resize_buffers);
    write_code(&replacement, &table[resize_buffers_slot], sizeof replacement);
  }
  if (!m->game_window) {
    DXGI_SWAP_CHAIN_DESC desc = {};
    HWND window = SUCCEEDED(chain->GetDesc(&desc)) ? desc.OutputWindow : nullptr;
    if (!window) {
      log_printf("warning: no window in swapchain desc");
      window = find_process_window(GetCurrentProcessId());
    }
    if (window) {
      game_window_procedure = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(handle_window_message)));
      // Setting game_window ends this step. Subclassing a second time would return
      // handle_window_message as the old procedure, and the game's own would be lost.
      m->game_window = window;
      if (m->has_window_message_extension) AddClipboardFormatListener(window);
    }
  }
  if (!m->device_taken) {
    ID3D11Device* device = nullptr;
    // Both calls hand out a reference, which m->device and m->device_context go on holding. On
    // failure the present is neither counted nor drawn.
    if (FAILED(chain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))) || !device) return;
    ID3D11DeviceContext* context = nullptr;
    device->GetImmediateContext(&context);
    m->device = device;
    m->device_context = context;
    g_render_seams.renderer_init(device, context);
    m->device_taken = 1;
  }
  if (!m->render_target_view) {
    ID3D11Texture2D* buffer = nullptr;
    if (SUCCEEDED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))) && buffer) {
      ID3D11RenderTargetView* view = nullptr;
      static_cast<ID3D11Device*>(m->device)->CreateRenderTargetView(buffer, nullptr, &view);
      m->render_target_view = view;
      // The view holds its own reference to the buffer, so this one can go at once; at a resize
      // only the view is left to release.
      buffer->Release();
    }
  }
  m->present_count += 1;
  draw_frame(m);
}

void draw_frame(main_state* m) {
  uint64_t start = get_precise_time(1000000);
  panel_registry* registry = &g_panel_registry;
  // A right edge of 0 stands for a rectangle not read yet; any other is used as it is.
  if (registry->client_rect.right == 0 && m->game_window) GetClientRect(m->game_window, &registry->client_rect);

  g_render_seams.renderer_new_frame();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2((float)(registry->client_rect.right - registry->client_rect.left),
                          (float)(registry->client_rect.bottom - registry->client_rect.top));
  // The high bit of the key state says that the key is down; the low bit is only its toggle state.
  io.KeyCtrl = (g_render_seams.get_key_state(VK_CONTROL) & 0x8000) != 0;
  io.KeyShift = (g_render_seams.get_key_state(VK_SHIFT) & 0x8000) != 0;
  io.KeyAlt = (g_render_seams.get_key_state(VK_MENU) & 0x8000) != 0;
  io.KeySuper = false;
  if (io.MouseDrawCursor) SetCursor(nullptr);

  if (!m->icon_table && g_combat_context.profession_bound) build_icon_table(m);

  ImGui::NewFrame();
  ImFont* font = static_cast<ImFont*>(m->ui_font);
  // The outcome is remembered so that PopFont below matches the push, whatever happens to ui_font
  // during the frame.
  int pushed_font = font && font->IsLoaded();
  if (pushed_font) ImGui::PushFont(font);

  // Measured with the font pushed above, and only while abbreviation_width is 0. The result is the
  // widest of the 36 texts 101 to 127 and 979 to 987, plus room for "() ".
  if (m->abbreviation_width == 0) {
    float widest = 0;
    for (uint32_t id = 101; id <= 127; id++) {
      float w = ImGui::CalcTextSize(get_ui_text(id)).x;
      if (w > widest) widest = w;
    }
    for (uint32_t id = 979; id <= 987; id++) {
      float w = ImGui::CalcTextSize(get_ui_text(id)).x;
      if (w > widest) widest = w;
    }
    m->abbreviation_width = ImGui::CalcTextSize("() ").x + widest;
    m->duration_width = ImGui::CalcTextSize("19m99s").x;
    m->mode_label_width = ImGui::CalcTextSize("WW: ").x;
  }

  ImGui::PushAllowKeyboardFocus(false);
  // A hidden UI skips the panels and the extensions' windows, but the ImGui frame still runs from
  // NewFrame to Render, as the two have to be paired.
  if (!m->ui_hidden) draw_panels(registry);
  ImGui::PopAllowKeyboardFocus();

  combat_context* ctx = &g_combat_context;
  agent_record* self = get_self_agent(ctx);
  uint32_t a = 0;
  if (m->ui_state != 10 && self && self != ctx->null_agent && (read_game_u8_72_or_ff(self->game_agent) & 0x20)) a = 1;
  const settings_values& s = g_settings;
  uint32_t self_in_combat = self && self->in_combat;
  // Bit 1 is set by hide_in_combat during combat, bit 2 by show_in_combat outside it. With both
  // settings on, the value is 1 in combat and 2 otherwise. Without a self agent the player counts
  // as out of combat.
  uint32_t b = (s.hide_in_combat && self_in_combat ? 1u : 0u) | (s.show_in_combat && !self_in_combat ? 2u : 0u);
  // the UI flags and modifier words of the extension interface
  update_extension_frame_words(m->ui_hidden);
  if (!m->ui_hidden) g_ui_hooks.extensions_gui(m, a, b);

  if (pushed_font) ImGui::PopFont();
  ImGui::Render();
  // The ImGui renderer draws into whatever target is bound, so the back buffer's view is bound
  // first.
  if (m->device_context) {
    ID3D11RenderTargetView* view = static_cast<ID3D11RenderTargetView*>(m->render_target_view);
    static_cast<ID3D11DeviceContext*>(m->device_context)->OMSetRenderTargets(1, &view, nullptr);
  }
  g_render_seams.renderer_render(ImGui::GetDrawData());
  m->last_frame_time_us = get_precise_time(1000000) - start;

  ImGuiStyle& style = ImGui::GetStyle();
  // Checked after the panels and extensions have run, so a value changed in this frame is
  // corrected before the next: an Alpha of 0.1 becomes 0.25, and a first hotkey of 0 becomes 84.
  if (style.Alpha < 0.25f) style.Alpha = 0.25f;
  if (s.hotkeys[0] == 0) g_settings.hotkeys[0] = 84;
}

void handle_resize_buffers(main_state* m) {
  if (m->extended_mode) g_ui_hooks.extensions_resize(m);
  g_render_seams.renderer_invalidate();
  // A bound view keeps the back buffer referenced even after our own Release, so it is unbound
  // first.
  if (m->device_context) static_cast<ID3D11DeviceContext*>(m->device_context)->OMSetRenderTargets(0, nullptr, nullptr);
  if (m->render_target_view) {
    static_cast<ID3D11RenderTargetView*>(m->render_target_view)->Release();
    // Null makes the next handle_present create a view of the resized buffer.
    m->render_target_view = nullptr;
  }
}
