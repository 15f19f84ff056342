/*
 * Passes the GUI library's failed assertions and item hooks on to three replaceable function
 * pointers, which start out null, and a call that arrives while its pointer is null does nothing.
 */
#include "imgui_glue.h"
#include "imgui_internal.h"

void (*kx_imgui_assert_sink)(const char* expression, const char* file, int line) = nullptr;
void (*kx_item_add_sink)(ImGuiContext* context, const ImRect& box, ImGuiID id) = nullptr;
void (*kx_item_info_sink)(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) = nullptr;

void kx_imgui_assert_failed(const char* expression, const char* file, int line) {
  if (kx_imgui_assert_sink) kx_imgui_assert_sink(expression, file, line);
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* context, const ImRect& box, ImGuiID id) {
  if (kx_item_add_sink) kx_item_add_sink(context, box, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  if (kx_item_info_sink) kx_item_info_sink(context, id, label, flags);
}

// The library declares this hook for test-engine builds; its log text is dropped here.
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
