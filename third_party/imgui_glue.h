// The add-on's ends of the GUI library's assertion and item hooks.
#pragma once
#include "imgui.h"

struct ImRect;
typedef int ImGuiItemStatusFlags;

// Called for every failed library assertion; none: the failure is ignored.
extern void (*kx_imgui_assert_sink)(const char* expression, const char* file, int line);

// Item hooks, called only while the context's TestEngineHookItems is set.
extern void (*kx_item_add_sink)(ImGuiContext* context, const ImRect& box, ImGuiID id);
extern void (*kx_item_info_sink)(ImGuiContext* context, ImGuiID id, const char* label, ImGuiItemStatusFlags flags);
