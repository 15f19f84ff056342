#include "ui/area_windows.h"

#include <cstdio>
#include <cstring>

#include "combat/combat_context.h"
#include "combat/worker_passes.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"

// ---- the id lists ----

panel* area_window_at(item_pool* ids, uint32_t position) {
  int32_t id = area_id_at(ids, (int32_t)position);
  return id >= 0 ? find_panel_by_id(&g_panel_registry, (uint32_t)id) : nullptr;
}

int32_t area_id_at(item_pool* ids, int32_t position) {
  if (!ids || position < 0) return -1;
  pool_iterator it;
  int32_t i = 0;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it), i++)
    if (i == position) return *static_cast<int32_t*>(item);
  return -1;
}

void close_area_window(panel* window, item_pool* ids, void** list_node, int removed) {
  combat_context* c = &g_combat_context;
  enter_list_lock(c);
  if (list_node && *list_node) {
    remove_pool_item(ids, *list_node);
    *list_node = nullptr;
  }
  if (removed) {
    wchar_t name[65] = {};
    int n = MultiByteToWideChar(CP_UTF8, 0, window->name ? window->name : "", -1, name, 65);
    if (n <= 0) {
      // longer than 64 characters: the first 64 of them
      wchar_t whole[panel_text_bytes] = {};
      MultiByteToWideChar(CP_UTF8, 0, window->name ? window->name : "", -1, whole, panel_text_bytes);
      wcsncpy(name, whole, 64);
    }
    name[64] = 0;
    wchar_t section[80];
    _snwprintf(section, 79, L"panel_%s", name);
    section[79] = 0;
    delete_ini_section(section, get_ini_path());
  } else {
    write_panel(window, get_ini_path());
  }
  leave_list_lock(c);
}

// ---- refreshes on the stats worker ----

int stats_worker_ready(HANDLE worker) { return worker && worker != INVALID_HANDLE_VALUE; }

panel* area_window_of_state(const area_refresh_kind& kind, const void* state) {
  panel* window = find_panel_by_state(&g_panel_registry, state);
  return window && kind.is_window(window) ? window : nullptr;
}

void queue_area_window_refreshes(const area_refresh_kind& kind, HANDLE worker) {
  panel_registry* registry = &g_panel_registry;
  item_pool* ids = kind.ids();
  if (!stats_worker_ready(worker) || !ids) return;
  EnterCriticalSection(&registry->lock);
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    if (window && kind.is_window(window))
      QueueUserAPC(kind.apc, worker, reinterpret_cast<ULONG_PTR>(window->state));
  }
  LeaveCriticalSection(&registry->lock);
}

void refresh_area_windows(const area_refresh_kind& kind, uint32_t count, agent_record** players) {
  panel_registry* registry = &g_panel_registry;
  item_pool* ids = kind.ids();
  if (!ids || !registry->panels) return;
  // the windows of this pass, by their state blocks
  EnterCriticalSection(&registry->lock);
  uint32_t capacity = count_pool_items(ids);
  void** blocks = static_cast<void**>(alloc_bytes((capacity + 1) * sizeof(void*)));
  uint32_t n = 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item && n < capacity; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    if (window && kind.is_window(window)) blocks[n++] = window->state;
  }
  LeaveCriticalSection(&registry->lock);

  uint32_t now = get_tick_ms();
  for (uint32_t i = 0; i < n; i++) {
    EnterCriticalSection(&registry->lock);
    panel* window = area_window_of_state(kind, blocks[i]);
    int due = window && panel_refresh_due(kind.last_refresh(blocks[i]), kind.interval_ms(window),
                                          kind.one_now ? now : get_tick_ms());
    LeaveCriticalSection(&registry->lock);
    if (!due) continue;
    uint64_t start = get_precise_time(1000);
    kind.refresh(window, blocks[i], count, players);
    yield_after_refresh(start);
  }
  free_bytes(blocks);
}

// ---- drawing and menu pieces ----

void text_at(float x, float y, const ImVec4& colour, const char* text) {
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

void grey_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour_of(g_colour_tables.core[CCOL_MGREY]));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

void hover_tip(const char* text) {
  if (!text || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
}
void hover_tip(uint32_t text_id) { hover_tip(get_ui_text(text_id)); }

labelled::labelled(uint32_t text_id, const char* id) {
  _snprintf(text, sizeof text - 1, "%s###%s", get_ui_text(text_id), id);
  text[sizeof text - 1] = 0;
}

int menu_input_int(uint32_t text_id, float width_factor, int32_t* value) {
  ImGui::PushItemWidth(scale_by_font_size(width_factor));
  int changed = ImGui::InputInt(get_ui_text(text_id), value) ? 1 : 0;
  ImGui::PopItemWidth();
  return changed;
}

void menu_input_float2(uint32_t text_id, const char* id, const char* format, float* values) {
  labelled label(text_id, id);
  ImGui::PushItemWidth(scale_by_font_size(5));
  ImGui::InputFloat2(label.text, values, format);
  ImGui::PopItemWidth();
}

void menu_input_text(uint32_t text_id, const char* id, char* buffer, size_t bytes, float width_factor) {
  labelled label(text_id, id);
  ImGui::PushItemWidth(scale_by_font_size(width_factor));
  ImGui::InputText(label.text, buffer, bytes);
  ImGui::PopItemWidth();
  buffer[bytes - 1] = 0;
}
