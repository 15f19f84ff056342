/*
 * Draws the settings window, whose controls write straight into g_settings, g_settings_store and
 * the visibility bytes of other panels. The draw callback grows the window's two blocks first,
 * then runs the page of the selected tab. Key binding spans frames: an active key field raises
 * key_capture_requested, a later draw takes the code found in captured_key, and the callback drops
 * the request once no field is active. Area windows are added through the registry at once, but
 * removal only sets flags that the registry acts on when it next draws the window. ImGui begin/end
 * and push/pop calls must stay paired on every path.
 */
#include "ui/options_window.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>
#include <psapi.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imgui.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/skill_table.h"
#include "evtc/encounter_modes.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_table.h"
#include "foundation/item_pool.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "host/proxy_exports.h"
#include "host/render_hooks.h"
#include "ui/area_buffs.h"
#include "ui/area_stats.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

// Zero until shell_at_load_instance is constructed below. Both objects are in this source file, so
// the pointers are set during static initialization, before any normal call can use them.
options_shell g_options_shell;

void push_padding(float x_font_sizes, float y_font_sizes) {
  // Replaces the zero frame padding that draw_options pushes around most pages. ImGui pops style
  // variables by count and not by name, so the matching pop must come before the page returns.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(scale_by_font_size(x_font_sizes), scale_by_font_size(y_font_sizes)));
}

void int_field(const char* label, float width, uint32_t* setting, uint32_t tip) {
  ImGui::PushItemWidth(scale_by_font_size(width));
  // The u32 is edited through a signed view and no range is applied here: -1 typed into the field
  // is stored as 4294967295. Both step arguments are 0, which is what hides the step buttons.
  ImGui::InputInt(label, reinterpret_cast<int*>(setting), 0, 0);
  ImGui::PopItemWidth();
  if (tip) hover_tip(tip);
}
void int_field(uint32_t text_id, float width, uint32_t* setting, uint32_t tip) {
  // The shown text is also the ImGui id, so two fields with the same text in one table need
  // int_field_id instead.
  int_field(get_ui_text(text_id), width, setting, tip);
}

namespace {

// The result is an error code returned directly, not through GetLastError. Missing parent folders
// are created as well.
int shell_create_directory(const wchar_t* path) { return SHCreateDirectoryExW(nullptr, path, nullptr); }
void shell_open_folder(const wchar_t* path) { ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL); }

struct shell_at_load {
  shell_at_load() { reset_options_shell(); }
} shell_at_load_instance;

// A key field was active in this frame (capture is asked for only then).
int key_field_active = 0;

void heading(uint32_t text_id) { grey_text(get_ui_text(text_id)); }

// "check": a box bound to a u32 setting (non-zero = on).
void check(uint32_t text_id, uint32_t* setting, uint32_t tip = 0) {
  checkbox_u32(get_ui_text(text_id), setting);
  if (tip) hover_tip(tip);
}

// The same with a fixed id behind the shown text.
void int_field_id(uint32_t text_id, const char* id, float width, uint32_t* setting, uint32_t tip = 0) {
  char label[192];
  // ImGui hashes only the part from "###" on. Text 1182 labels both the "mindurpve" and the
  // "mindurwvw" field on the logging page; with the text alone as id, the two would be taken for
  // one control.
  _snprintf(label, sizeof label - 1, "%s###%s", get_ui_text(text_id), id);
  // _snprintf writes no terminator when the text fills or exceeds the given count, so the last
  // byte is set by hand. The same pair of lines recurs wherever a label contains text of unknown
  // length.
  label[sizeof label - 1] = 0;
  int_field(label, width, setting, tip);
}

// The open byte of a built-in window, when that window exists.
void window_check(uint32_t text_id, const char* name) {
  // Looked up by name every frame, so no panel pointer is kept that could outlive the window.
  panel* window = find_panel(&g_panel_registry, name);
  // The box gets only the lowest byte of the visible word. Bytes 1 and 2 are the per-map switches
  // that the area windows use, and a write to the whole word would clear them.
  if (window) checkbox_byte(get_ui_text(text_id), reinterpret_cast<uint8_t*>(&window->visible));
}

// ---- the area windows ----

struct area_kind {
  // A function rather than a pool pointer, because the registry creates its pools at run time,
  // after these constant tables are set up.
  item_pool* (*ids)();
  uint32_t title_id;       // "Area Stats" / "Area Buffs"
  const char* list_id;     // child region
  const char* name_id;     // "%s###chcliname%u"
  const char* add_id;
  const char* remove_id;
  // Smallest state block for which removed_offset may be used; params_bytes plays the same part
  // for custom_name_offset. Blocks start small or absent and grow later, so both sizes are checked
  // before an offset is applied.
  uint32_t state_bytes;
  uint32_t params_bytes;
  size_t custom_name_offset;
  size_t removed_offset;
  // Takes the zero-based number used in the panel's name, which is one less than the number shown
  // to the player.
  panel* (*get_or_create)(panel_registry* registry, uint32_t n);
};

item_pool* chcli_list() { return g_panel_registry.chcli_ids; }
item_pool* bufftable_list() { return g_panel_registry.bufftable_ids; }

const area_kind chcli_kind = {
    chcli_list, 995, "###areastatslist", "%s###chcliname%u", " + ###chcliadd", " - ###chcliremove",
    chcli_state_bytes, chcli_params_bytes, offsetof(chcli_params, custom_name), offsetof(chcli_state, removed),
    get_or_create_chcli};
const area_kind bufftable_kind = {
    bufftable_list, 996, "###areabuffslist", "%s###buffsname%u", " + ###buffsadd", " - ###buffsremove",
    bufftable_state_bytes, bufftable_params_bytes, offsetof(bufftable_params, custom_name),
    offsetof(bufftable_state, removed), get_or_create_bufftable};

// The kind's live windows in list order (at most capacity).
uint32_t collect_area_windows(const area_kind& kind, panel** out, uint32_t capacity) {
  item_pool* ids = kind.ids();
  uint32_t n = 0;
  if (!ids) return 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item && n < capacity; item = step_pool_forward(&it)) {
    // A list item is a panel id, not a pointer, so it has to be resolved through the registry and
    // may find nothing.
    panel* window = find_panel_by_id(&g_panel_registry, (uint32_t)*static_cast<int32_t*>(item));
    // This size test is what allows removed_flag to apply a fixed offset without a check of its
    // own.
    if (window && window->state && window->state_size >= kind.state_bytes) out[n++] = window;
  }
  return n;
}

// The window must come from collect_area_windows, which guarantees a state block of the kind's
// full size.
uint8_t* removed_flag(const area_kind& kind, panel* window) {
  return static_cast<uint8_t*>(window->state) + kind.removed_offset;
}

// The window's own name from its params (a bounded field), else "Area Stats N".
void area_window_label(const area_kind& kind, panel* window, char* out, size_t size) {
  char name[32] = {};
  // With a missing or short params block the name stays empty and the numbered label is used.
  if (window->params && window->params_size >= kind.params_bytes) {
    const char* field = static_cast<const char*>(window->params) + kind.custom_name_offset;
    // the windows keep the field's last byte a terminator: at most 23 bytes
    memcpy(name, field, 23);
    name[23] = 0;
  }
  // With an empty custom name, the window numbered 3 is labelled with the kind's title followed by
  // 3. The number comes from the state block, so the label stays the same when other windows are
  // removed.
  if (name[0]) _snprintf(out, size - 1, "%s", name);
  else _snprintf(out, size - 1, "%s %u", get_ui_text(kind.title_id), get_area_window_number(window));
  out[size - 1] = 0;
}

// After a new area buffs window: its two skill lists' ids get skill entries.
void ensure_buff_list_skills(panel* window) {
  // A params block below full size has no complete lists to read.
  if (!window || !window->params || window->params_size < bufftable_params_bytes) return;
  const bufftable_params* p = static_cast<const bufftable_params*>(window->params);
  // A list ends at its first zero or after buff_list_slots entries. With 5, 9, 0, 7 in a list,
  // entries are made for 5 and 9, and 7 is not reached.
  for (const uint32_t* list : {p->buff_list_1, p->buff_list_2})
    for (uint32_t i = 0; i < buff_list_slots && list[i]; i++) g_later_hooks.ensure_skill_entry(list[i], nullptr);
}

void draw_area_windows(const area_kind& kind, int wvw) {
  constexpr uint32_t capacity = 256;
  panel* windows[capacity];
  // Collected once, so that the rows, the next free number and the choice of the window to remove
  // all rest on the same set in this frame.
  uint32_t count = collect_area_windows(kind, windows, capacity);

  heading(kind.title_id);
  ImGui::SameLine();
  ImGui::Text("(%s)", get_ui_text(wvw ? 857 : 858));

  // A zero height would give the region all the room left, so no windows
  // draw no region.
  if (count) {
    // The region grows with the list up to eight rows and scrolls beyond that: 3 windows give a
    // height of 3 lines, 20 windows give 8.
    float height = scale_by_line_height((float)(count < 8 ? count : 8));
    if (ImGui::BeginChild(kind.list_id, ImVec2(0, height))) {
      for (uint32_t i = 0; i < count; i++) {
        panel* window = windows[i];
        char name[96], label[192];
        area_window_label(kind, window, name, sizeof name);
        // The window number is part of the id, so two windows that were given the same custom name
        // still have separate boxes.
        _snprintf(label, sizeof label - 1, kind.name_id, name, get_area_window_number(window));
        label[sizeof label - 1] = 0;
        // Byte 2 of the visible word is the switch for WvW maps and byte 1 the one for other maps.
        // The box changes just the switch for the present kind of map and leaves the other as it
        // was.
        checkbox_byte(label, reinterpret_cast<uint8_t*>(&window->visible) + (wvw ? 2 : 1));
        hover_tip(994);
      }
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
    // Tables, tab bars and tab items are the opposite: their end call belongs only to a begin that
    // returned true.
    ImGui::EndChild();
  }

  // A window waiting for its release still counts here. If its number were free already, the add
  // button would find the closing window by name and flip its switch instead of creating a new
  // one.
  uint32_t highest = 0;
  panel* last = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t number = get_area_window_number(windows[i]);
    if (number > highest) highest = number;
    // a window removed a moment ago waits for its release: not removed twice
    if (!*removed_flag(kind, windows[i]) && (!last || number > get_area_window_number(last))) last = windows[i];
  }

  push_padding(0.15f, 0.1f);
  if (ImGui::Button(kind.add_id)) {
    // A window's number is its name number plus one, so the highest number is the next free name
    // number. With windows 1 to 4 this asks for "chcli4", which gets number 5; with none it asks
    // for "chcli0", number 1.
    panel* made = kind.get_or_create(&g_panel_registry, highest);
    // The two kinds are told apart by address; there is one constant table for each.
    if (&kind == &bufftable_kind) ensure_buff_list_skills(made);
  }
  ImGui::SameLine();
  // With nothing to remove the button is only greyed. It can still be pressed, and the test of
  // last below ignores the press.
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(last ? CCOL_LWHITE : CCOL_MGREY));
  // The press is acted on after hover_tip and the pops, because the tooltip belongs to the item
  // drawn last and the style stack has to be level again.
  int pressed = ImGui::Button(kind.remove_id) ? 1 : 0;
  ImGui::PopStyleColor(1);
  hover_tip(1189);
  ImGui::PopStyleVar(1);
  if (pressed && last) {
    // the registry releases it at its next draw; its close deletes its section
    *removed_flag(kind, last) = 1;
    // draw_panel releases a window when temporary is set and visible is zero, so both are needed.
    last->temporary = 1;
    // Without this the registry would save the section on the way out, and the window could return
    // at the next start.
    last->no_save = 1;
    // Clears the whole word, not just the open byte: a map switch left on in byte 1 or 2 would
    // keep the window from being released.
    last->visible = 0;
  }
}

void draw_windows_table(int wvw) {
  // This table sits inside the first column of the interface page's own table. A false result
  // means that no table was opened, so EndTable must not be reached.
  if (!ImGui::BeginTable("###tbwindows", 2)) return;
  ImGui::TableNextColumn();
  draw_area_windows(chcli_kind, wvw);
  draw_area_windows(bufftable_kind, wvw);

  ImGui::TableNextColumn();
  heading(491);
  window_check(906, "squad");
  window_check(200, "dps");
  window_check(240, "skills");
  window_check(450, "metrics");
  // The flag is read through a pointer on every draw, so the section follows an extension that is
  // loaded or removed while the game runs.
  if (*g_extension_table.has_options_windows_extension) {
    heading(1091);
    for (const char* name : {"squad", "dps", "skills", "metrics", "error"}) deliver_options_windows(name);
    deliver_options_windows(nullptr);
    ImGui::Spacing();
    ImGui::Spacing();
  }
  ImGui::EndTable();
}

void draw_keys(settings_values& s) {
  heading(820);
  draw_key_binding(get_ui_text(822), &s.global_mod1);
  draw_key_binding(get_ui_text(823), &s.global_mod2);
  draw_key_binding(get_ui_text(825), &s.global_hide);
  draw_key_binding(get_ui_text(1006), &s.global_close);
  draw_key_binding(get_ui_text(826), &s.hotkeys[HOTKEY_OPTIONS]);
  char label[96];
  for (uint32_t i = 0; i < 8; i++) {
    // The player counts from 1 and the slots from 0: the row ending in 1 edits HOTKEY_CHCLI_FIRST.
    // The label also goes into the ImGui id of the key field, so the number keeps the rows apart.
    _snprintf(label, sizeof label - 1, "%s %u", get_ui_text(827), i + 1);
    label[sizeof label - 1] = 0;
    draw_key_binding(label, &s.hotkeys[HOTKEY_CHCLI_FIRST + i]);
  }
  for (uint32_t i = 0; i < 4; i++) {
    _snprintf(label, sizeof label - 1, "%s %u", get_ui_text(828), i + 1);
    label[sizeof label - 1] = 0;
    draw_key_binding(label, &s.hotkeys[HOTKEY_BUFFS_FIRST + i]);
  }
  draw_key_binding(get_ui_text(919), &s.global_graphs);
  draw_key_binding(get_ui_text(1076), &s.global_selfstats);
  draw_key_binding(get_ui_text(1077), &s.global_selfskills);
  draw_key_binding(get_ui_text(1078), &s.global_metrics);
  draw_key_binding(get_ui_text(829), &s.hotkeys[HOTKEY_SELF]);
}

void draw_interface_tab() {
  settings_values& s = g_settings;
  if (!ImGui::BeginTable("###tbinterface", 2)) return;
  ImGui::TableNextColumn();
  draw_windows_table(g_combat_context.wvw_map ? 1 : 0);
  heading(922);
  int_field(809, 3, &s.history_length);
  int_field(1085, 3, &s.history_length_individual);
  check(1042, &s.historyselfonly2);
  int_field(925, 3, &s.minimum_fight_duration, 1080);
  check(1199, &s.ignore_wvw_conditions_historical, 1200);
  int_field(921, 3, &s.target_mb_usage, 1082);
  int_field(1079, 3, &s.disconnected_history_time, 1081);
  heading(863);
  check(768, &s.reset_on_partychange);
  check(769, &s.reset_on_profchange);
  check(787, &s.reset_on_buildchange);
  check(973, &s.reset_on_mapchange);

  ImGui::TableNextColumn();
  draw_keys(s);
  heading(758);
  check(682, &s.check_version3);
  check(1056, &s.check_version3_ext, 1089);
  check(1084, &s.check_version3_lang);
  check(767, &s.always_draw_windows);
  check(806, &s.hide_in_combat);
  check(1040, &s.show_in_combat);
  check(531, &s.movelock_altui);
  // only while both hotkey modifiers are held at this moment
  ImGui::BeginDisabled(!check_hotkey_modifiers(&g_main_state));
  checkbox_u32(get_ui_text(534), &s.clicklock_altui);
  ImGui::EndDisabled();
  // Without this flag ImGui reports a disabled item as not hovered, and the tooltip would be
  // absent just when the box is greyed out.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(get_ui_text(887));
    ImGui::EndTooltip();
  }
  check(541, &s.window_fastclose);
  heading(807);
  check(1066, &s.ignore_error_log);
  check(1083, &s.no_warn_nonessential_patterns);
  int_field(810, 3.8f, &s.ueh_filter, 997);
  ImGui::EndTable();
}

// ---- logging ----

void draw_boss_list() {
  item_pool* pool = g_settings_store.encounter_pool;
  push_padding(0.15f, 0.1f);
  // The pool is tested after the button call, so the button is drawn even when there is no pool.
  if (ImGui::Button(get_ui_text(1000)) && pool) {
    // A new row starts enabled, with id 0 and the gadget box clear, and is then filled in place.
    // The list is drawn backward, so the appended entry shows at the top.
    encounter_entry entry = {};
    entry.enabled = 1;
    append_pool_item(pool, &entry);
  }
  ImGui::SameLine();
  if (ImGui::Button(get_ui_text(819))) apply_encounter_modes();
  hover_tip(1193);
  ImGui::PopStyleVar(1);
  // Leaves only after the padding is popped and before the lock is taken, so nothing stays open.
  if (!pool) return;

  // Held while the rows are drawn, because ImGui gets pointers straight into the pool's entries.
  // There must be no return before unlock_pool.
  lock_pool(pool);
  uint32_t entries = count_pool_items(pool);
  if (entries) {
    float start = ImGui::GetCursorPosX();
    ImVec4 grey = core_row_colour(CCOL_LGREY);
    // The offsets 1.3 and 8 font sizes, counted from the row start, place the two captions over
    // the columns of the rows below.
    ImGui::SetCursorPosX(start + scale_by_font_size(1.3f));
    ImGui::TextColored(grey, "%s", get_ui_text(999));
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + scale_by_font_size(8));
    ImGui::TextColored(grey, "%s", get_ui_text(998));
    uint32_t lines = entries < 7 ? entries : 7;
    // Only noted during the walk and removed after it, so the iterator never stands on an item
    // that is gone.
    encounter_entry* removed = nullptr;
    if (ImGui::BeginChild("###adbossid", ImVec2(0, scale_by_line_height((float)lines)))) {
      pool_iterator it;
      for (void* item = begin_pool_backward(pool, &it); item; item = step_pool_backward(&it)) {
        encounter_entry* e = static_cast<encounter_entry*>(item);
        // Rows have no text of their own to tell them apart, so the entry's address serves as id.
        // It is unique within the pool and, unlike a row index, does not change when a neighbour
        // is removed.
        unsigned long long address = (unsigned long long)(uintptr_t)e;
        char id[48];
        push_padding(0.15f, 0);
        // The longest result has 9 fixed characters and 16 hex digits, 25 in all, so 48 bytes hold
        // it with its terminator and no manual cut is needed.
        _snprintf(id, sizeof id, " x ###rem%llx", address);
        if (ImGui::Button(id)) removed = e;
        ImGui::PopStyleVar(1);
        ImGui::SameLine();
        _snprintf(id, sizeof id, "###ac%llx", address);
        checkbox_byte(id, &e->enabled);
        ImGui::SameLine();
        _snprintf(id, sizeof id, "###id%llx", address);
        int_field(id, 5, &e->id);
        ImGui::SameLine();
        _snprintf(id, sizeof id, "###gd%llx", address);
        checkbox_byte(id, &e->is_gadget);
      }
    }
    ImGui::EndChild();
    // At most one entry goes per frame, after the child region has been closed.
    if (removed) remove_pool_item(pool, removed);
  }
  unlock_pool(pool);
}

void draw_logging_tab() {
  settings_values& s = g_settings;
  settings_store& store = g_settings_store;
  if (!ImGui::BeginTable("###tblogging", 2)) return;
  ImGui::TableNextColumn();
  heading(759);
  check(506, &s.boss_encounter_saving, 1188);
  int_field_id(1182, "mindurpve", 2.8f, &s.minimum_log_duration_pve, 1080);
  heading(1009);
  check(1007, &s.boss_encounter_savemap, 1008);
  check(1010, &s.boss_encounter_savemap_disableatlaunch);
  heading(814);
  check(507, &s.boss_encounter_npc_dirs);
  check(527, &s.boss_encounter_player_dirs);
  check(522, &s.boss_encounter_guild_dirs);
  push_padding(0.15f, 0.1f);
  ImGui::PushItemWidth(scale_by_font_size(14));
  ImGui::InputText("###optionsbosspath", store.boss_encounter_path_utf8, sizeof store.boss_encounter_path_utf8);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar(1);
  // Terminated before the conversion below, which reads up to the terminator. If the conversion
  // fails, the wide path becomes empty, and open_log_folder then uses the documents add-on folder.
  store.boss_encounter_path_utf8[sizeof store.boss_encounter_path_utf8 - 1] = 0;
  // the wide path follows the text every frame (383 bytes make at most 383 characters)
  if (!MultiByteToWideChar(CP_UTF8, 0, store.boss_encounter_path_utf8, -1, store.boss_encounter_path, 384))
    store.boss_encounter_path[0] = 0;
  store.boss_encounter_path[383] = 0;
  ImGui::SameLine();
  // Comes after the conversion, so the button opens the path as it stands in the field in this
  // frame.
  if (ImGui::Button(get_ui_text(542))) open_log_folder();

  ImGui::TableNextColumn();
  heading(775);
  check(772, &s.boss_encounter_savewvw);
  int_field(773, 2.8f, &s.boss_encounter_minsq);
  int_field(774, 2.8f, &s.boss_encounter_maxsq);
  int_field(966, 2.8f, &s.boss_encounter_pctsq);
  int_field(778, 2.8f, &s.boss_encounter_minenemy);
  int_field_id(1182, "mindurwvw", 2.8f, &s.minimum_log_duration, 1080);
  int_field(978, 2.8f, &s.wvwinactive, 1080);
  heading(817);
  draw_boss_list();
  ImGui::EndTable();
}

void draw_extras_tab() {
  settings_values& s = g_settings;
  if (!ImGui::BeginTable("###tbextras", 2)) return;
  ImGui::TableNextColumn();
  heading(760);
  check(685, &s.no_obl_combattext);
  check(964, &s.no_obl_alltext);
  check(731, &s.slowva);
  ImGui::EndTable();
}

// ---- extensions ----

int is_loaded_slot(const extension_slot* slot) { return slot->module && slot->module != slot_loading; }

void draw_extensions_tab(options_state* state) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The page buttons are made flatter than the style's own padding; the difference is held at 0
  // because it could otherwise become negative.
  float y = style.FramePadding.y - scale_by_font_size(0.15f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, y > 0 ? y : 0));

  // the selection names a loaded extension, else the first with a page
  int32_t selected = -1, first = -1;
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* slot = extension_slot_at(i);
    if (!is_loaded_slot(slot) || !slot->options_tab_cb) continue;
    if (first < 0) first = (int32_t)i;
    // The choice is remembered by its callback and not by its slot index, so it still names the
    // same page when slots shift.
    if (slot->options_tab_cb == state->selected_tab && selected < 0) selected = (int32_t)i;
  }
  if (selected < 0 && first >= 0) {
    selected = first;
    state->selected_tab = extension_slot_at((uint32_t)first)->options_tab_cb;
  }
  // With no page left the old callback is dropped, so no pointer into an unloaded extension stays
  // in the state.
  if (first < 0) state->selected_tab = nullptr;

  float line = 0;
  int follows = 0;
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* slot = extension_slot_at(i);
    if (!is_loaded_slot(slot) || !slot->options_tab_cb) continue;
    if (follows) ImGui::SameLine();
    const char* name = slot->name ? slot->name : "";
    char label[160];
    _snprintf(label, sizeof label - 1, "%s###extpage%u", name, i);
    label[sizeof label - 1] = 0;
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[(int32_t)i == selected ? ImGuiCol_TabActive : ImGuiCol_Tab]);
    // A press takes effect at once for the page drawn below, while the pressed button itself gets
    // the active colour in the next frame.
    if (ImGui::Button(label)) {
      selected = (int32_t)i;
      state->selected_tab = slot->options_tab_cb;
    }
    ImGui::PopStyleColor(1);
    float width = ImGui::CalcTextSize(name).x;
    // Decides, after a button is drawn, whether the next one starts a new line. With a row width
    // of 300 and names 80 wide, the tests give 120, 200, 280 and 360: the fourth button still
    // joins the row and the fifth begins the next one.
    if (1.5f * width + line > state->tab_row_width) {
      follows = 0;
      line = 0;
    } else {
      line += width;
      follows = 1;
    }
  }
  // Popped before the extension draws, so its page gets the normal frame padding.
  ImGui::PopStyleVar(1);
  if (selected >= 0) {
    ImGui::NewLine();
    deliver_options_tab((uint32_t)selected);
  }
}

// ---- about ----

void text_wide(const char* format, const wchar_t* wide) {
  // The format must contain exactly one %s. The buffer is zeroed and its last byte is kept out of
  // the conversion, so the text is terminated even when it is cut; a null path prints as empty.
  char utf8[1200] = {};
  if (wide) WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
  ImGui::Text(format, utf8);
}

void draw_about_tab() {
  main_state& m = g_main_state;
  float indent = scale_by_font_size(1.5f);
  ImVec4 grey = core_row_colour(CCOL_LGREY);

  ImGui::TextUnformatted("kestrix");
  ImGui::Indent(indent);
  ImGui::PushStyleColor(ImGuiCol_Text, grey);
  ImGui::Text("build:\n\t%s", m.build_id ? m.build_id : "");
  if (m.processing_disabled) {
    ImGui::SameLine();
    ImGui::TextUnformatted("(degraded)");
  }
  text_wide("location:\n\t%s", m.own_path);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  if (panel* log = find_panel(&g_panel_registry, "log"))
    checkbox_byte("log", reinterpret_cast<uint8_t*>(&log->visible));
  // This panel is created when an error first asks for it, so the box is missing until then.
  if (panel* errors = find_panel(&g_panel_registry, "hookerr"))
    checkbox_byte(get_ui_text(1041), reinterpret_cast<uint8_t*>(&errors->visible));
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(1);
  ImGui::Unindent(indent);

  ImGui::TextUnformatted("extensions");
  ImGui::Indent(indent);
  ImGui::PushStyleColor(ImGuiCol_Text, grey);
  uint32_t shown = 0;
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* slot = extension_slot_at(i);
    // a slot still loading holds its path where the name goes
    if (!is_loaded_slot(slot)) continue;
    ImGui::Text("%s: %s", slot->name ? slot->name : "", slot->build ? slot->build : "");
    wchar_t path[MAX_PATH + 1] = {};
    // The loading marker was filtered out above, so module is a real handle here. The zeroed extra
    // element keeps a path cut at MAX_PATH terminated.
    GetModuleFileNameW((HMODULE)slot->module, path, MAX_PATH);
    text_wide("\t%s", path);
    shown++;
  }
  if (!shown) ImGui::TextUnformatted("-");
  ImGui::PopStyleColor(1);
  ImGui::Unindent(indent);

  ImGui::TextUnformatted("mode");
  ImGui::Indent(indent);
  ImGui::PushStyleColor(ImGuiCol_Text, grey);
  if (chainloading_flag == 1) {
    ImGui::TextUnformatted("chainloading");
    ImGui::SameLine();
  }
  // A zero entry_id means the add-on way of loading and prints method 0. Otherwise the number is
  // shown with a word that tells whether the present hook is installed.
  if (entry_id) ImGui::Text("%s method %u %s", "proxy", entry_id, m.present_hook_installed ? "vt" : "native");
  else ImGui::Text("%s method %u %s", "addon", 0u, "");
  ImGui::PopStyleColor(1);
  ImGui::Unindent(indent);
}

float measure_tab_row() {
  float padding = ImGui::GetStyle().FramePadding.x, width = 0;
  // These ids must match the tabs opened in draw_options. 993 is counted even while the extensions
  // tab is absent, so the wrap width does not depend on it.
  for (uint32_t id : {493u, 536u, 681u, 549u, 993u, 1001u}) width += ImGui::CalcTextSize(get_ui_text(id)).x + padding;
  return width;
}

}  // namespace

void reset_options_shell() {
  g_options_shell.create_directory = shell_create_directory;
  g_options_shell.open_folder = shell_open_folder;
}

uint32_t get_key_name(uint32_t key, char* out, uint32_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  UINT scan = MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
  // GetKeyNameText expects the scan code in bits 16 to 23, as in a key message: scan code 0x1E is
  // passed as 0x1E0000. A failure returns 0 and leaves an empty name.
  int n = GetKeyNameTextA((LONG)(scan << 16), out, (int)(size < 64 ? size : 64));
  if (n < 0) n = 0;
  out[size - 1] = 0;
  // Keeps the returned length within the buffer, so that the terminator written next and the
  // caller's use of the length stay in range.
  if ((uint32_t)n >= size) n = (int)size - 1;
  out[n] = 0;
  return (uint32_t)n;
}

// The label must differ from row to row, because the field's id is built from it. The name column
// comes last and shows text 821 when the key is 0.
void draw_key_binding(const char* label, uint32_t* key) {
  settings_values& s = g_settings;
  ImVec2 start = ImGui::GetCursorPos();
  ImGui::Text("%s:", label);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(start.x + scale_by_font_size(9), start.y));

  char name[64];
  // Read before the field runs, so the name of a key captured below appears from the next frame
  // on.
  get_key_name(*key, name, sizeof name);

  char field[160];
  _snprintf(field, sizeof field - 1, "###optionskey%s", label);
  field[sizeof field - 1] = 0;
  // One byte holds just the terminator, so nothing typed can stay in the field. It serves only to
  // take the keyboard focus.
  char empty[1] = {0};
  ImGui::PushItemWidth(scale_by_font_size(2));
  ImGui::InputText(field, empty, sizeof empty);
  ImGui::PopItemWidth();
  int active = ImGui::IsItemActive() ? 1 : 0;
  if (active) {
    key_field_active = 1;
    s.key_capture_requested = 1;
  }
  // a key that also ends the field's editing (Enter, Esc) lands in the frame
  // the field lets go
  if (active || ImGui::IsItemDeactivated()) {
    uint32_t captured = s.captured_key;
    if (captured) {
      // Backspace leaves the binding as it is; clearing it is the job of the " x " button. The
      // code is used up in either case, so the next frame does not take it again.
      if (captured != VK_BACK) *key = captured;
      s.captured_key = 0;
    }
  }

  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREY));
  push_padding(0.15f, 0);
  char button[48];
  _snprintf(button, sizeof button, " x ###rem%llx", (unsigned long long)(uintptr_t)key);
  if (ImGui::Button(button)) *key = 0;
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(1);
  hover_tip(1051);
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREY));
  ImGui::TextUnformatted(*key ? name : get_ui_text(821));
  ImGui::PopStyleColor(1);
}

int open_log_folder() {
  const settings_store& store = g_settings_store;
  // An empty configured path selects the documents add-on folder.
  const wchar_t* base = store.boss_encounter_path[0] ? store.boss_encounter_path : g_main_state.documents_addon_folder;
  wchar_t folder[MAX_PATH + 1] = {};
  int length = _snwprintf(folder, MAX_PATH, L"%s\\kestrix.cbtlogs\\", base ? base : L"");
  // _snwprintf gives a negative value when the text does not fit and MAX_PATH when it fits without
  // a terminator. Both are refused here, so a cut path is never created as a folder.
  int result = length < 0 || length >= MAX_PATH ? ERROR_FILENAME_EXCED_RANGE
                                                : g_options_shell.create_directory(folder);
  // A folder that is already there counts as success, which is the usual case from the second
  // press on.
  if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8, so 260 units take up to 780 of these 1040
    // bytes.
    char utf8[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    add_message(get_message_log(), 9, "<c=#%s>error</c>: failed to create \"%s\": error %d (%s)", "FF6060", utf8,
                result, get_error_text((uint32_t)result));
    return 0;
  }
  g_options_shell.open_folder(folder);
  return 1;
}

void bind_options_params(panel_registry* registry) {
  panel* window = find_panel(registry, "options");
  if (!window) return;
  uint8_t* params = static_cast<uint8_t*>(get_panel_params(window, options_params_bytes));
  set_advanced_style_source(params + offsetof(options_params, advanced_style));
}

void draw_options(panel* window, uint32_t, uint32_t) {
  // counted like the slot it fills: the frame pass's checks read how often it ran
  InterlockedIncrement(&g_ui_hook_calls[uh_draw_options]);
  settings_values& s = g_settings;
  // Only the open byte decides. The panel is marked always_draw, so this callback also runs while
  // the window is closed, and the branch relies on that to give up a pending key capture.
  if (!(window->visible & 0xFF)) {
    // a key field closed with the window asks for no key any more
    if (key_field_active) s.key_capture_requested = s.captured_key = 0;
    key_field_active = 0;
    return;
  }
  options_params* params = static_cast<options_params*>(get_panel_params(window, options_params_bytes));
  options_state* state = static_cast<options_state*>(get_panel_state(window, options_state_bytes));
  // the block is at its full size now and never moves again
  set_advanced_style_source(&params->advanced_style);

  // Last frame's flag is kept while the key rows set the new one. A change from 1 to 0, by lost
  // focus or a change of tab, ends the capture at the bottom.
  int was_active = key_field_active;
  key_field_active = 0;

  set_panel_title(window, get_ui_text(490));
  if (begin_panel_window(window, ImGuiWindowFlags_AlwaysAutoResize)) {
    store_panel_rect(window);
    // Measured before any page runs, because draw_extensions_tab wraps its buttons at this width.
    state->tab_row_width = measure_tab_row();
    if (ImGui::BeginTabBar("optsrowprimary")) {
      // the controls of the pages have no frame padding (buttons push their own)
      for (auto [text_id, page] : {std::pair<uint32_t, void (*)()>{493, draw_interface_tab},
                                   {536, draw_logging_tab}, {681, draw_extras_tab}}) {
        // True for the selected tab alone, so one page runs per frame and key fields on other tabs
        // are not drawn.
        if (!ImGui::BeginTabItem(get_ui_text(text_id))) continue;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        page();
        ImGui::PopStyleVar(1);
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem(get_ui_text(549))) {
        draw_options_appearance(window, state);
        ImGui::EndTabItem();
      }
      // The flag is tested first, so the tab is not offered at all while no extension has a page.
      if (*g_extension_table.has_options_tab_extension && ImGui::BeginTabItem(get_ui_text(993))) {
        draw_extensions_tab(state);
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem(get_ui_text(1001))) {
        draw_about_tab();
        ImGui::EndTabItem();
      }
      ImGui::EndTabBar();
    }
  }
  // Needed whatever begin_panel_window returned, as ImGui pairs End with every Begin.
  ImGui::End();
  // a key field left without a key: the next key press is the game's again
  if (was_active && !key_field_active) s.key_capture_requested = s.captured_key = 0;
}
