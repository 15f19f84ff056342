// Drives the GUI library headless, as the frame pass would, and reads back
// what a frame drew: the windows from the context, items by label through
// the library's item hooks, and text with its colour and position from the
// glyph quads of the draw lists. Display 1920x1080, a fixed frame time, no
// ini file, the library's default font. A failed library assertion fails
// the running test.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_glue.h"
#include "ui/headless_gui.h"
#include "ui/placement.h"

struct drawn_item {
  ImGuiID id = 0;
  std::string label;
  ImRect box;
  ImGuiItemStatusFlags flags = 0;
  std::string window;
};

struct drawn_text {
  std::string text;
  ImVec2 pos;      // top-left of the first glyph's quad
  ImU32 colour = 0;  // the first glyph's vertex colour
  std::string window;
  std::vector<ImU32> colours;  // each glyph's (spaces take the next glyph's)
  std::vector<float> xs;       // each glyph's pen position
};

class frame_harness {
 public:
  explicit frame_harness(bool items = true) {
    previous_context = ImGui::GetCurrentContext();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    set_up_headless_io();
    ImGui::GetIO().Fonts->SetTexID((ImTextureID)(intptr_t)1);
    context->TestEngineHookItems = items;
    current = this;
    kx_imgui_assert_sink = fail_assertion;
    kx_item_add_sink = on_item_add;
    kx_item_info_sink = on_item_info;
    previous_cursor = read_cursor_position;
    read_cursor_position = read_harness_cursor;
  }
  ~frame_harness() {
    kx_item_add_sink = nullptr;
    kx_item_info_sink = nullptr;
    kx_imgui_assert_sink = nullptr;
    read_cursor_position = previous_cursor;
    current = nullptr;
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous_context);
  }

  // NewFrame with the mouse where the test put it.
  void begin_frame() {
    items.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = mouse_down;
    ImGui::NewFrame();
  }
  void end_frame() { ImGui::Render(); }
  template <typename F>
  void frame(F draw) {
    begin_frame();
    draw();
    end_frame();
  }
  // A left click at a point: press over one frame, release over the next.
  template <typename F>
  void click(ImVec2 at, F draw) {
    mouse = at;
    frame(draw);
    mouse_down = true;
    frame(draw);
    mouse_down = false;
    frame(draw);
  }

  ImGuiWindow* window(const char* name_or_title) {
    for (ImGuiWindow* w : context->Windows) {
      if (!w->Active && !w->WasActive) continue;
      const char* id = strstr(w->Name, "###");
      if (strcmp(w->Name, name_or_title) == 0 || (id && strcmp(id + 3, name_or_title) == 0)) return w;
    }
    return nullptr;
  }
  const drawn_item* item(const std::string& label) const {
    for (const drawn_item& i : items)
      if (i.label == label) return &i;
    return nullptr;
  }

  // The first (or the last) item whose label ends with the text: a "###" id
  // or a whole label.
  const drawn_item* item_ending(const std::string& end, bool last = false) const {
    const drawn_item* found = nullptr;
    for (const drawn_item& i : items)
      if (i.label.size() >= end.size() && i.label.compare(i.label.size() - end.size(), end.size(), end) == 0 &&
          (!found || last))
        found = &i;
    return found;
  }

  const drawn_item* item(ImGuiID id) const {
    for (const drawn_item& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }

  // Every run of glyphs drawn on one line, in draw order.
  std::vector<drawn_text> texts() {
    std::vector<drawn_text> runs;
    ImDrawData* data = ImGui::GetDrawData();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    if (!data) return runs;
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    float space_width = space ? space->AdvanceX : 4.0f;
    for (int l = 0; l < data->CmdListsCount; l++) {
      const ImDrawList* list = data->CmdLists[l];
      std::string owner = list->_OwnerName ? list->_OwnerName : "";
      drawn_text run;
      float last_right = -1e9f, last_y = -1e9f;
      // triangles come in threes; a glyph is a quad of two: (v, v+1, v+2), (v, v+2, v+3)
      for (int i = 0; i + 2 < list->IdxBuffer.Size;) {
        const ImDrawIdx* x = &list->IdxBuffer[i];
        bool quad = i + 5 < list->IdxBuffer.Size && x[1] == x[0] + 1 && x[2] == x[0] + 2 && x[3] == x[0] &&
                    x[4] == x[0] + 2 && x[5] == x[0] + 3;
        const ImDrawVert& a = list->VtxBuffer[x[0]];
        const ImFontGlyph* glyph = quad ? glyph_at(font, a.uv) : nullptr;
        i += quad ? 6 : 3;
        if (!glyph) {
          if (!run.text.empty()) runs.push_back(run);
          run = drawn_text();
          last_right = -1e9f;
          continue;
        }
        // a run cut by a shape starts again with its own position
        bool same_line = !run.text.empty() && std::fabs(a.pos.y - glyph->Y0 - last_y) < 0.5f &&
                         a.pos.x >= last_right - 0.5f;
        if (!same_line) {
          if (!run.text.empty()) runs.push_back(run);
          run = drawn_text();
          run.pos = a.pos;
          run.colour = a.col;
          run.window = owner;
        } else if (a.pos.x - glyph->X0 - last_right > space_width * 0.6f) {
          run.text += ' ';
          run.colours.push_back(a.col);
          run.xs.push_back(last_right);
        }
        run.colours.push_back(a.col);
        run.xs.push_back(a.pos.x - glyph->X0);
        char utf8[8] = {};
        ImTextCharToUtf8(utf8, glyph->Codepoint);
        run.text += utf8;
        last_right = a.pos.x - glyph->X0 + glyph->AdvanceX;
        last_y = a.pos.y - glyph->Y0;
      }
      if (!run.text.empty()) runs.push_back(run);
    }
    return runs;
  }
  // The first run holding the text.
  bool find_text(const std::string& wanted, drawn_text* found = nullptr) {
    for (const drawn_text& t : texts())
      if (t.text.find(wanted) != std::string::npos) {
        if (found) *found = t;
        return true;
      }
    return false;
  }
  std::string all_text() {
    std::string s;
    for (const drawn_text& t : texts()) s += t.text + "\n";
    return s;
  }

  ImGuiContext* context = nullptr;
  std::vector<drawn_item> items;
  ImVec2 mouse = ImVec2(-1000, -1000);
  bool mouse_down = false;
  int32_t cursor_x = 0, cursor_y = 0;

 private:
  static const ImFontGlyph* glyph_at(ImFont* font, ImVec2 uv) {
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible && std::fabs(g.U0 - uv.x) < 1e-6f && std::fabs(g.V0 - uv.y) < 1e-6f) return &g;
    return nullptr;
  }
  static void fail_assertion(const char* expression, const char* file, int line) {
    ADD_FAILURE() << "GUI assertion failed: " << expression << " (" << file << ":" << line << ")";
  }
  static void on_item_add(ImGuiContext* ctx, const ImRect& box, ImGuiID id) {
    if (!current) return;
    drawn_item item;
    item.id = id;
    item.box = box;
    item.window = ctx->CurrentWindow ? ctx->CurrentWindow->Name : "";
    current->items.push_back(item);
  }
  static void on_item_info(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (!current) return;
    for (auto it = current->items.rbegin(); it != current->items.rend(); ++it)
      if (it->id == id) {
        it->label = label ? label : "";
        it->flags = flags;
        return;
      }
  }
  static int read_harness_cursor(int32_t* x, int32_t* y) {
    if (!current) return 0;
    *x = current->cursor_x;
    *y = current->cursor_y;
    return 1;
  }

  static inline frame_harness* current = nullptr;
  ImGuiContext* previous_context = nullptr;
  int (*previous_cursor)(int32_t*, int32_t*) = nullptr;
};
