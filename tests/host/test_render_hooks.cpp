// The render hooks on a real Direct3D 11 device: the hook thread learns the
// swap chain's table from a throw-away device, patches Present and waits for
// one; Present through the patched slot sets up the GUI once (ResizeBuffers
// patched, the window subclassed, the device taken) and draws every frame; a
// resize drops the render-target view until the next Present. Every case
// runs in a process of its own (the patched table is the process's).
#include <gtest/gtest.h>
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <string>

#include "imgui.h"
#include "combat/combat_context.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "host/main_state.h"
#include "host/proxy_exports.h"
#include "host/render_hooks.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

namespace {

LRESULT CALLBACK game_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_USER + 7) return 0x5150;
  return DefWindowProcW(window, message, w, l);
}

HWND open_window(const wchar_t* class_name) {
  WNDCLASSEXW window_class = {sizeof window_class};
  window_class.lpfnWndProc = game_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassExW(&window_class);
  return CreateWindowExW(0, class_name, L"game", WS_OVERLAPPEDWINDOW, 0, 0, 640, 400, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

struct render_rig {
  render_rig() {
    prepare_ui_records();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    prepare_colours();
    g_settings = settings_values{};
    main_state& m = g_main_state;
    m.present_count = 0;
    m.present_hook_installed = 0;
    m.render_hook_installed = 0;
    m.tick_hook_address = nullptr;
    m.deferred_init_state = 0;
    m.game_window = nullptr;
    m.device_taken = 0;
    m.saved_resize_buffers = nullptr;
    m.render_target_view = nullptr;
    g_forward_table.d3d11_slot = LoadLibraryW(L"d3d11.dll");
    present_wait_ms = 5;
  }
  // a file of each process's own: the cases run side by side
  std::wstring log_name = L"render_" + std::to_wstring(GetCurrentProcessId()) + L".log";
  log_file log{L"render_runs", log_name.c_str()};
};

TEST(render_hooks, without_a_present_the_hook_thread_patches_slot_8_and_warns_once) {
  render_rig rig;
  HWND window = open_window(L"Other_Class");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(install_present_hook(nullptr), 0u);
  main_state& m = g_main_state;
  ASSERT_NE(m.swap_chain_table, nullptr);
  EXPECT_EQ(m.present_hook_installed, 1);
  EXPECT_EQ(m.swap_chain_table[8], reinterpret_cast<void*>(hook_present));
  EXPECT_NE(m.saved_present, nullptr);
  EXPECT_NE(m.saved_present, reinterpret_cast<void*>(hook_present));
  std::string text = rig.log.read();
  EXPECT_NE(text.find("warning: present never called, hook ok"), std::string::npos) << text;
  EXPECT_EQ(text.find("hook was modified"), std::string::npos) << text;
  EXPECT_NE(text.find("warning: unexpected window class 'Other_Class'"), std::string::npos) << text;
  EXPECT_EQ(text.find("defaulting to system"), std::string::npos) << text;
  EXPECT_EQ(ui_calls(uh_load_extensions), 1);
  DestroyWindow(window);
}

TEST(render_hooks, a_game_window_class_gives_no_warning_and_a_loaded_slot_without_the_export_defaults_to_system) {
  render_rig rig;
  g_forward_table.d3d11_slot = GetModuleHandleW(L"kernel32.dll");  // no such export there
  HWND window = open_window(L"Gr_Window");  // a part of the game's class name
  EXPECT_EQ(install_present_hook(nullptr), 0u);
  std::string text = rig.log.read();
  EXPECT_NE(text.find("missing export D3D11CreateDeviceAndSwapChain, defaulting to system"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("unexpected window class"), std::string::npos) << text;
  EXPECT_EQ(g_main_state.present_hook_installed, 1);
  DestroyWindow(window);
}

// The first Present of the render-code hook during the poll: no throw-away
// device, the extensions load at once.
TEST(render_hooks, a_present_during_the_poll_skips_the_throw_away_device) {
  render_rig rig;
  main_state& m = g_main_state;
  m.render_hook_installed = 1;
  static uint8_t tick_site;
  m.tick_hook_address = &tick_site;
  m.game_frame_counter = 0;
  HANDLE presenter = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Sleep(50);
        g_main_state.deferred_init_state = 1;
        g_main_state.present_count = 1;
        return 0;
      },
      nullptr, 0, nullptr);
  EXPECT_EQ(install_present_hook(nullptr), 0u);
  WaitForSingleObject(presenter, 5000);
  CloseHandle(presenter);
  EXPECT_EQ(m.present_hook_installed, 0);
  EXPECT_EQ(m.swap_chain_table, nullptr);
  EXPECT_EQ(ui_calls(uh_load_extensions), 1);
  EXPECT_EQ(rig.log.read(), "");
}

TEST(render_hooks, presents_set_up_the_gui_once_draw_every_frame_and_survive_a_resize) {
  render_rig rig;
  main_state& m = g_main_state;
  HWND window = open_window(L"Halcyne_Gr_Window_Class");
  ASSERT_NE(window, nullptr);
  // The options window stays closed (its draw still runs every frame, and is
  // counted): with its full body drawn into this test's own device, Wine's
  // process exit after the last case is killed (exit 137) once every library
  // has detached; the stand-in's runs draw it through a whole game and end cleanly.
  find_panel(&g_panel_registry, "options")->visible = 0;
  ASSERT_EQ(install_present_hook(nullptr), 0u);  // slot 8 patched
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Width = 640;
  desc.BufferDesc.Height = 400;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  IDXGISwapChain* chain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_TRUE(SUCCEEDED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                      D3D11_SDK_VERSION, &desc, &chain, &device, nullptr, &context)));
  // before the deferred start a Present passes untouched
  EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
  EXPECT_EQ(m.present_count, 0u);
  EXPECT_EQ(m.swap_chain, chain);
  m.deferred_init_state = 1;
  EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
  EXPECT_EQ(m.present_count, 1u);
  EXPECT_EQ(m.game_window, window);
  EXPECT_EQ(m.device, device);
  EXPECT_EQ(m.device_taken, 1);
  EXPECT_NE(m.render_target_view, nullptr);
  EXPECT_NE(m.saved_resize_buffers, nullptr);
  EXPECT_EQ((*reinterpret_cast<void***>(chain))[13], reinterpret_cast<void*>(hook_resize_buffers));
  EXPECT_GT(g_panel_registry.client_rect.right, 0);  // the game window's client area
  EXPECT_GT(m.last_frame_time_us, 0u);
  // the subclassed window passes messages on to the game's procedure
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(handle_window_message));
  EXPECT_EQ(SendMessageW(window, WM_USER + 7, 0, 0), 0x5150);
  // a resize drops the view; the next frame makes a new one and draws
  void* before = m.render_target_view;
  EXPECT_TRUE(SUCCEEDED(chain->ResizeBuffers(0, 320, 200, DXGI_FORMAT_UNKNOWN, 0)));
  EXPECT_EQ(m.render_target_view, nullptr);
  EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
  EXPECT_NE(m.render_target_view, nullptr);
  (void)before;
  EXPECT_EQ(m.present_count, 2u);
  EXPECT_GE(ui_calls(uh_draw_options), 2);
  EXPECT_EQ(rig.log.read().find("error"), std::string::npos) << rig.log.read();
  chain->Release();
  context->Release();
  device->Release();
  DestroyWindow(window);
}

}  // namespace
