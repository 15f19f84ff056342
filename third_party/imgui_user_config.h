// Build options of the one GUI library build that the add-on and its tests
// share. A failed library assertion goes to a sink that the add-on points at
// its text log (the game goes on) and the tests at a test failure. The item
// hooks are compiled in; they stay silent until a test switches them on
// (ImGuiContext::TestEngineHookItems).
#pragma once

void kx_imgui_assert_failed(const char* expression, const char* file, int line);
#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : kx_imgui_assert_failed(#_EXPR, __FILE__, __LINE__))

#define IMGUI_ENABLE_TEST_ENGINE
