// The GUI library headless, as the tests' frame harness and the benchmarks
// drive it (no test framework needed).
#pragma once
#include "imgui.h"
#include "foundation/appearance.h"
#include "ui/ui_hooks.h"

// The current context's display of 1920x1080 at 60 frames a second, no ini
// file, and the default font built.
inline void set_up_headless_io() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1920, 1080);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// A headless GUI context; the add-on's appearance read with the library's
// default style kept, and the UI hooks at their defaults.
inline void start_headless_gui() {
  ImGui::CreateContext();
  set_up_headless_io();
  ImGuiStyle style = ImGui::GetStyle();
  read_appearance(L"", 1);
  ImGui::GetStyle() = style;
  reset_ui_hooks();
}
