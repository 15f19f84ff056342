// The area buffs window's context menu "###pconf": the mode and method, the
// sort orders, the two buff lists (each a submenu whose slots can be
// reordered by dragging), the exclusions and combat time, the display and
// style switches and the placement.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "combat/combat_context.h"
#include "combat/skill_entry.h"
#include "foundation/appearance.h"
#include "foundation/string_table.h"
#include "ui/area_buffs.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

namespace {

bufftable_params* params_of(panel* window) {
  return static_cast<bufftable_params*>(get_panel_params(window, bufftable_params_bytes));
}
bufftable_state* state_of(panel* window) {
  return static_cast<bufftable_state*>(get_panel_state(window, bufftable_state_bytes));
}

// Queues the work instead of doing it here. A change of list or slot order needs it because the
// stored rows follow the slots and are filled for one list.
void refresh(panel* window) { request_bufftable_refresh(state_of(window)); }

// Two boxes of which at most one is on: turning one on turns the other off.
void either_box(uint32_t first_text, uint8_t* first, uint32_t second_text, uint8_t* second) {
  // The other flag is cleared only when a click turns this one on, so both may be off, which is a
  // third choice: clicking a set box again leaves 0 and 0.
  if (checkbox_byte(get_ui_text(first_text), first) && *first) *second = 0;
  if (checkbox_byte(get_ui_text(second_text), second) && *second) *first = 0;
}

// A slot's buff name, or its id, or nothing for an empty slot.
void slot_label(uint32_t id, uint32_t slot, char* out, size_t bytes) {
  // The entry's own id is compared before its name is used, so an entry holding another id yields
  // the plain number.
  skill_entry* entry = skill_entry_by_id(&g_combat_context, id);
  // ImGui takes a widget's identity from the text after ###, so the box stays the same one while
  // its visible label changes from a number to a name.
  if (!id) _snprintf(out, bytes - 1, "###bufflist%u", slot);
  else if (entry->id == id && entry->name && entry->name[0]) _snprintf(out, bytes - 1, "%s###bufflist%u", entry->name, slot);
  else _snprintf(out, bytes - 1, "%u###bufflist%u", id, slot);
  // _snprintf writes no terminator when the text is cut, so the last byte is set by hand.
  out[bytes - 1] = 0;
}

// The three arrays are matched by slot number, so both flags must move with their id.
void swap_slots(uint32_t* ids, uint8_t* ignore, uint8_t* uptime, uint32_t j, uint32_t k) {
  uint32_t id = ids[j];
  ids[j] = ids[k];
  ids[k] = id;
  uint8_t b = ignore[j];
  ignore[j] = ignore[k];
  ignore[k] = b;
  b = uptime[j];
  uptime[j] = uptime[k];
  uptime[k] = b;
}

// The mode and method boxes ask for no refresh: a stored row holds the hit, poll, received and
// given sums side by side, and the draw picks among them.
void data_section(panel* window, bufftable_params* p, bufftable_state* s) {
  float deep = scale_by_font_size(0.8f), shallow = scale_by_font_size(0.2f);
  draw_history_heading(&s->history_hover);

  ImGui::Indent(shallow);
  checkbox_byte(get_ui_text(670), &p->incoming);
  hover_tip(990);
  // Each list keeps its own pair of hit filters, so these boxes edit the pair of the selected
  // list.
  uint8_t* hits_taken = p->second_list ? &p->hits_taken_2 : &p->hits_taken_1;
  uint8_t* hits_boss = p->second_list ? &p->hits_boss_2 : &p->hits_boss_1;
  if (!p->incoming) {
    either_box(1023, &p->volume_squad, 1024, &p->volume_subgroup);
  } else {
    either_box(989, &p->by_polls, 988, &p->by_hits);
    checkbox_byte(get_ui_text(991), hits_taken);
    checkbox_byte(get_ui_text(1005), hits_boss);
  }
  if (checkbox_byte(get_ui_text(1065), &p->sort_profession)) p->sort_match = 0;
  if (checkbox_byte(get_ui_text(1090), &p->sort_match)) p->sort_profession = 0;
  if (ImGui::IsItemHovered()) {
    hover_tip(1198);
    g_panel_registry.show_ids = 2;
  }
  if (p->sort_match) {
    draw_match_window_input(&p->match_window);
  }
  ImGui::Unindent(shallow);
  ImGui::Spacing();
  ImGui::Spacing();

  ImGui::Indent(deep);
  draw_buff_list_menu(window, 0);
  draw_buff_list_menu(window, 1);
  // Exclusions and fight duration go into the stored rows, so changing them needs new rows. The
  // first menu is handed the queue routine, the second reports a change through its result.
  draw_exclusion_menu(window, p->exclusions, get_ui_text(1180), g_ui_hooks.queue_bufftable_refresh);
  if (draw_combat_time_menu(&p->squad_duration, &p->last_ms, 1)) refresh(window);
  ImGui::Unindent(deep);
}

void display_menu(bufftable_params* p) {
  if (!ImGui::BeginMenu(get_ui_text(691))) return;
  grey_text(get_ui_text(762));
  checkbox_byte(get_ui_text(893), &p->subgroup_average);
  // With averages off, the flag is forced to 0 on every frame this submenu is open, so it cannot
  // stay set while its box is hidden.
  if (p->subgroup_average) checkbox_byte(get_ui_text(963), &p->subgroup_average_only);
  else p->subgroup_average_only = 0;
  checkbox_byte(get_ui_text(992), &p->subgroup_only);
  checkbox_byte_inverted(get_ui_text(791), &p->no_bars);
  checkbox_byte(get_ui_text(692), &p->bar_colour_subgroup);
  checkbox_byte_inverted(get_ui_text(1047), &p->show_zero_columns);
  checkbox_byte(get_ui_text(1095), &p->hide_header);
  checkbox_byte(get_ui_text(902), &p->limit_nominal_max);
  checkbox_byte(get_ui_text(905), &p->limit_nominal_min);
  checkbox_byte(get_ui_text(965), &p->edge_lines);
  draw_row_switches(p);
  checkbox_byte(get_ui_text(592), &p->title_from_list);
  draw_list_size_inputs(&p->max_name_length, &p->max_displayed);
  ImGui::EndMenu();
}

void style_menu(bufftable_params* p) {
  if (!ImGui::BeginMenu(get_ui_text(688))) return;
  grey_text(get_ui_text(763));
  checkbox_byte_inverted(get_ui_text(671), &p->no_title_bar);
  checkbox_byte_inverted(get_ui_text(1086), &p->no_mode_buttons);
  checkbox_byte_inverted(get_ui_text(1087), &p->no_list_buttons);
  checkbox_byte_inverted(get_ui_text(1088), &p->no_method_buttons);
  checkbox_byte(get_ui_text(705), &p->window_style_title);
  checkbox_byte_inverted(get_ui_text(675), &p->no_scroll_bar);
  checkbox_byte_inverted(get_ui_text(663), &p->no_background);
  menu_input_float2(662, "areapad", "%.0f", p->window_padding);
  menu_input_float2(1037, "areabarpad", "%.0f", p->bar_padding);
  menu_input_text(885, "areacustomname", p->custom_name, sizeof p->custom_name, 5);
  ImGui::EndMenu();
}

}  // namespace

// The argument names the list being edited, which need not be the selected one. The pointers
// chosen here let the rest serve either list.
void draw_buff_list_menu(panel* window, uint32_t which) {
  bufftable_params* p = params_of(window);
  uint32_t* ids = which ? p->buff_list_2 : p->buff_list_1;
  uint8_t* ignore = which ? p->ignore_active_2 : p->ignore_active_1;
  uint8_t* uptime = which ? p->uptime_2 : p->uptime_1;
  char* name = which ? p->list_name_2 : p->list_name_1;
  char* title_format = which ? p->title_format_2 : p->title_format_1;
  // a value of the list's own: its place in the blob
  unsigned long long unique = (unsigned long long)(uintptr_t)ids;
  char label[160];
  // The name may change while the submenu is open, since only the part after ### identifies it.
  // The precision of 23 keeps the read within the 24-byte field.
  if (name[0]) _snprintf(label, sizeof label - 1, "%s (%.23s)###bufflist%llx", get_ui_text(901), name, unique);
  else _snprintf(label, sizeof label - 1, "%s###bufflist%llx", get_ui_text(901), unique);
  label[sizeof label - 1] = 0;
  if (!ImGui::BeginMenu(label)) return;

  grey_text(get_ui_text(900));
  ImGui::Spacing();
  bool used = p->second_list == which;
  // One list is always selected, so a click on either box switches to the other list: unticking
  // list 1 turns second_list from 0 to 1.
  if (ImGui::Checkbox(get_ui_text(1098), &used)) {
    p->second_list = p->second_list ? 0 : 1;
    refresh(window);
  }

  char payload_type[32];
  // The payload carries only a slot number, so its type names the list and a drop from the other
  // list is not accepted. Ten letters and at most 16 hex digits fit ImGui's 32-character limit.
  _snprintf(payload_type, sizeof payload_type - 1, "bufflistdd%llx", unique);
  payload_type[sizeof payload_type - 1] = 0;
  float font = ImGui::GetFontSize();
  int empty_seen = 0;
  // Stops at slot 22, so slot 23 keeps its closing 0.
  for (uint32_t k = 0; k + 1 < buff_list_slots; k++) {
    // Ids 5, 0, 7, 0 draw slots 0 to 2 and stop at slot 3, the second empty one. Clearing the flag
    // keeps it from passing to an id typed here later.
    if (!ids[k]) {
      ignore[k] = 0;
      // the list shows its ids and one empty slot for a new id
      if (empty_seen++) break;
    }
    char text[160];
    _snprintf(text, sizeof text - 1, " == ###bufflistdd%u", k);
    text[sizeof text - 1] = 0;
    ImGui::Button(text);
    hover_tip(1075);
    // Drag source and drop target both attach to the last item submitted, the handle button, so
    // they must come before the next widget.
    if (ImGui::BeginDragDropSource()) {
      int32_t slot = (int32_t)k;
      ImGui::SetDragDropPayload(payload_type, &slot, sizeof slot);
      ImGui::Text("%u", ids[k]);
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* dropped = ImGui::AcceptDragDropPayload(payload_type)) {
        // A payload of the wrong size becomes -1 and fails the range test, which admits slots 0 to
        // 22. Dropping a slot on itself changes nothing.
        int32_t from = dropped->DataSize == 4 ? *static_cast<const int32_t*>(dropped->Data) : -1;
        if (from >= 0 && from + 1 < (int32_t)buff_list_slots && (uint32_t)from != k) {
          // Exchanges two slots without shifting the others: dragging slot 0 onto slot 3 leaves 1
          // and 2 in place.
          swap_slots(ids, ignore, uptime, (uint32_t)from, k);
          refresh(window);
        }
      }
      ImGui::EndDragDropTarget();
    }
    ImGui::SameLine();
    _snprintf(text, sizeof text - 1, "###bufflistaa%x", k);
    text[sizeof text - 1] = 0;
    checkbox_byte(text, &ignore[k]);
    hover_tip(1179);
    ImGui::SameLine();
    _snprintf(text, sizeof text - 1, "###bufflistss%x", k);
    text[sizeof text - 1] = 0;
    checkbox_byte(text, &uptime[k]);
    hover_tip(1201);
    ImGui::SameLine();
    slot_label(ids[k], k, text, sizeof text);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ceilf(font * 0.3f), 0));
    ImGui::PushItemWidth(ceilf(font * 5));
    // InputInt edits a signed number, so larger ids are shown capped. The slot is written only on
    // an edit, so drawing alone keeps such an id, and a typed -5 becomes 0, an empty slot.
    int32_t id = ids[k] > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)ids[k];
    if (ImGui::InputInt(text, &id, 0, 0)) ids[k] = id < 0 ? 0 : (uint32_t)id;
    ImGui::PopItemWidth();
    ImGui::PopStyleVar(1);
  }

  labelled format_label(1207, "areatitlefmt");
  ImGui::PushItemWidth(ceilf(font * 10));
  // The size comes from the array member because title_format is a pointer, whose sizeof would be
  // 8 in a 64-bit build. Both format fields are 32 bytes.
  ImGui::InputText(format_label.text, title_format, sizeof p->title_format_1);
  ImGui::PopItemWidth();
  title_format[sizeof p->title_format_1 - 1] = 0;
  hover_tip(1208);
  // This flag is shared by the two lists, so the box in either submenu changes both.
  checkbox_byte_inverted(get_ui_text(697), &p->custom_title_only);
  char name_id[48];
  _snprintf(name_id, sizeof name_id - 1, "areacustomname%llx", unique);
  name_id[sizeof name_id - 1] = 0;
  menu_input_text(885, name_id, name, sizeof p->list_name_1, 10);

  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ceilf(font * 0.15f), ceilf(font * 0.1f)));
  if (ImGui::Button(get_ui_text(1068))) {
    // the next draw puts the default ids back
    memset(ids, 0, buff_list_slots * sizeof(uint32_t));
    // The flags belong to slots, so without this the default ids would inherit the settings of the
    // buffs they replace.
    memset(ignore, 0, buff_list_slots);
    memset(uptime, 0, buff_list_slots);
  }
  ImGui::PopStyleVar(1);
  ImGui::EndMenu();
}

void draw_bufftable_menu(panel* window) {
  // When the menu is not open, nothing is drawn and end_area_menu must not run, as it closes what
  // begin_area_menu opened.
  if (!begin_area_menu()) return;
  bufftable_params* p = params_of(window);
  bufftable_state* s = state_of(window);
  data_section(window, p, s);
  ImGui::Spacing();
  ImGui::Spacing();
  display_menu(p);
  style_menu(p);
  end_area_menu(window, p->custom_name, s->number);
}
