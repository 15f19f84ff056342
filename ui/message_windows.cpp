/*
 * Draws two windows that read the message log's rings: one lists a chosen channel, narrowed by
 * text and message kind, and the other lists ring 9 alone. Each frame, the first corrects its
 * params and state, draws the option boxes, then the channel list, then the matching entries, so a
 * change made in the window already applies to the entries drawn below it. Both windows read ring
 * records in place, which is why walking and drawing happen while the log's lock is held. Size
 * limits are set before the window begins, and once begun, a window is ended even when its content
 * is not drawn.
 */
#include "ui/message_windows.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "foundation/appearance.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/record_ring.h"
#include "foundation/string_table.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"

static_assert(sizeof(log_params) == log_params_bytes, "the log window's params size");
// log_state_head is laid over a block of log_state_bytes taken from the panel, so its fields must
// keep these offsets and its size must stay within that block.
static_assert(offsetof(log_state_head, hover_flag) == 8 && offsetof(log_state_head, channel_names) == 16 &&
              offsetof(log_state_head, filter) == 104 && sizeof(log_state_head) <= log_state_bytes,
              "log_state layout");

namespace {

// The names of the channels, by text id, so a language file renames them;
// a channel is listed while the log state names it.
const uint32_t channel_text_ids[log_channel_count] = {802, 803, 804, 805, 884, 0, 0, 0, 0, 1041, 0};

// Null means out of range or unnamed, which the channel list uses to skip a channel and draw_log
// to fall back to channel 0. A text id of 0 shows the state's own string: channel 9 reads UI text
// 1041, channel 5 reads channel_names[5].
const char* channel_name(const log_state_head* state, uint32_t channel) {
  if (channel >= log_channel_count || !state->channel_names[channel]) return nullptr;
  uint32_t id = channel_text_ids[channel];
  return id ? get_ui_text(id) : state->channel_names[channel];
}

// The hide byte of each message kind (0: the kind is never hidden).
int is_kind_hidden(const log_params* p, uint32_t kind) {
  // Indexed by kind; kinds 2 and 10 share hide_activation, so one box governs both. The offsets
  // are held in bytes, so a hide field must lie within the first 256 bytes of log_params.
  static const uint8_t hide_offsets[12] = {0,
                                           offsetof(log_params, hide_statechange),
                                           offsetof(log_params, hide_activation),
                                           offsetof(log_params, hide_buffremove),
                                           offsetof(log_params, hide_buffapply),
                                           offsetof(log_params, hide_buffdamage),
                                           offsetof(log_params, hide_kind_6),
                                           offsetof(log_params, hide_strikedamage),
                                           offsetof(log_params, hide_kind_8),
                                           offsetof(log_params, hide_defiance),
                                           offsetof(log_params, hide_activation),
                                           offsetof(log_params, hide_crowdcontrol)};
  // Slot 0 is a placeholder, not a real hide byte, and kinds from 12 up would read past the table;
  // both count as shown.
  if (kind == 0 || kind >= 12) return 0;
  return reinterpret_cast<const uint8_t*>(p)[hide_offsets[kind]] != 0;
}

// ImGui applies the constraint to the next window begun, so this must run just before it. With a
// 13 pixel line the minimum is 494 by 124.
void set_log_size_constraints() {
  float line = ImGui::GetTextLineHeight();
  ImGui::SetNextWindowSizeConstraints(ImVec2(ceilf(38 * line), ceilf(9.5f * line)), ImVec2(2000, 2000));
}

void draw_entry(const message_entry* entry) {
  ImGui::TextColored(core_row_colour(CCOL_LGREY), "%s", entry->time_text);
  ImGui::SameLine();
  draw_markup_text(entry->text, 1);
}

void spaced_same_line() {
  ImGui::SameLine();
  ImGui::TextUnformatted(" ");
  ImGui::SameLine();
}

// The entries of one channel the window lists, newest first, at most
// `lines`; drawn oldest first. Called under the message log's lock.
void draw_channel(message_log* log, uint32_t channel, const log_params* p, const char* filter) {
  // These point into the ring, not at copies, so they are good only until the lock is released;
  // each call overwrites them.
  static const message_entry* collected[log_lines_most];
  uint32_t limit = (uint32_t)p->lines;
  // Keeps the array in bounds whatever the params hold: a lines value of -1 casts to 4294967295
  // and is cut to log_lines_most.
  if (limit > (uint32_t)log_lines_most) limit = log_lines_most;
  uint32_t count = 0;
  record_ring* ring = log->rings[channel];
  void* newest = get_prev_ring_record(ring, nullptr, nullptr);
  for (void* record = newest; record && count < limit;
       record = get_prev_ring_record(ring, record, newest)) {
    const message_entry* entry = static_cast<const message_entry*>(record);
    // An empty text ends the walk instead of being skipped, so nothing older is looked at.
    if (!entry->text[0]) break;
    // The match is case-sensitive and runs on the raw text, colour markup included. Rejected
    // entries don't use up the limit, so the walk goes further back to fill it.
    if (filter[0] && !strstr(entry->text, filter)) continue;
    if (is_kind_hidden(p, entry->kind)) continue;
    collected[count++] = entry;
  }
  // The decrement happens in the test, so a count of 3 draws 2, 1, 0 and a count of 0 draws
  // nothing.
  for (uint32_t i = count; i-- > 0;) draw_entry(collected[i]);
}

void draw_channel_list(log_params* p, log_state_head* state) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  state->hover_flag = 0;
  ImGui::TextUnformatted(get_ui_text(418));
  ImGui::Indent(7);
  for (uint32_t channel = 0; channel < log_channel_count; channel++) {
    const char* name = channel_name(state, channel);
    if (!name) continue;
    // A name is coloured before its own hover test, so the highlight comes from the channel
    // hovered in the previous frame; hover wins over selection.
    uint32_t row = state->hovered_channel == channel ? CCOL_WHITE : p->channel == channel ? CCOL_LWHITE : CCOL_LGREY;
    ImGui::PushID((int)channel);
    ImGui::TextColored(core_row_colour(row), "%s", name);
    if (ImGui::IsItemHovered()) {
      state->hovered_channel = channel;
      state->hover_flag = 1;
    }
    if (ImGui::IsItemClicked(0)) p->channel = (uint8_t)channel;
    ImGui::PopID();
  }
  ImGui::Unindent(7);
  ImGui::Spacing();
  // 255 matches no listed channel, so the highlight goes once the mouse leaves the names.
  if (!state->hover_flag) state->hovered_channel = 255;
  if (p->channel < 3) {
    ImGui::TextUnformatted(get_ui_text(426));
    float indent = ceilf(0.2f * ImGui::GetTextLineHeight());
    ImGui::Indent(indent);
    checkbox_byte_inverted(get_ui_text(427), &p->hide_statechange);
    checkbox_byte_inverted(get_ui_text(428), &p->hide_activation);
    checkbox_byte_inverted(get_ui_text(429), &p->hide_buffremove);
    checkbox_byte_inverted(get_ui_text(430), &p->hide_buffapply);
    checkbox_byte_inverted(get_ui_text(431), &p->hide_buffdamage);
    checkbox_byte_inverted(get_ui_text(433), &p->hide_strikedamage);
    checkbox_byte_inverted(get_ui_text(437), &p->hide_defiance);
    checkbox_byte_inverted(get_ui_text(439), &p->hide_crowdcontrol);
    ImGui::Unindent(indent);
  }
  ImGui::PopStyleVar(1);
}

}  // namespace

void draw_log(panel* window, uint32_t, uint32_t) {
  if (!window->visible) return;
  log_params* p = static_cast<log_params*>(get_panel_params(window, log_params_bytes));
  log_state_head* state = static_cast<log_state_head*>(get_panel_state(window, log_state_bytes));
  if (p->lines <= 0) p->lines = log_lines_default;
  if (p->lines > log_lines_most) p->lines = log_lines_corrected;
  // the byte may name any of 256 channels: out of range or unnamed is channel 0
  if (!channel_name(state, p->channel)) p->channel = 0;
  // The filter is read as a C string by InputText and strstr, so it must end inside its buffer
  // whatever the state block held.
  state->filter[sizeof state->filter - 1] = 0;

  // ImGui takes the window's identity from what follows "###", so the visible title can change
  // with the language. _snprintf leaves a cut text unterminated, hence the explicit zero after it.
  _snprintf(window->title, panel_text_bytes - 1, "%s###%s", get_ui_text(390), window->name);
  window->title[panel_text_bytes - 1] = 0;
  set_log_size_constraints();
  int drawn = begin_panel_window(
      window, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse);
  if (drawn) {
    store_panel_rect(window);
    float line = ImGui::GetTextLineHeight();
    char label[128];

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    _snprintf(label, sizeof label - 1, "%s###loglines", get_ui_text(422));
    label[sizeof label - 1] = 0;
    ImGui::SetNextItemWidth(ceilf(5 * line));
    ImGui::InputInt(label, &p->lines);
    spaced_same_line();
    _snprintf(label, sizeof label - 1, "%s###logfilter", get_ui_text(398));
    label[sizeof label - 1] = 0;
    ImGui::SetNextItemWidth(ceilf(10 * line));
    ImGui::InputText(label, state->filter, sizeof state->filter);
    spaced_same_line();
    checkbox_byte_inverted(get_ui_text(438), &p->no_auto_scroll);
    spaced_same_line();
    // This box and the text log one edit values outside the window's params, so they take effect
    // beyond this window.
    checkbox_u32(get_ui_text(423), &suppress_messages);
    spaced_same_line();
    message_log* log = get_message_log();
    checkbox_u32(get_ui_text(830), &log->copy_to_text_log);
    ImGui::PopStyleVar(1);
    // what was typed this frame is corrected before it is used
    if (p->lines <= 0) p->lines = log_lines_default;
    if (p->lines > log_lines_most) p->lines = log_lines_corrected;

    if (ImGui::BeginTable("###tblogmain", 2)) {
      ImGui::TableSetupColumn("###collogopts", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("###collogtext", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      draw_channel_list(p, state);
      ImGui::TableSetColumnIndex(1);
      ImGui::Spacing();
      ImGui::Spacing();
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
      // The child fills the rest of the cell and does the scrolling that the outer window has
      // turned off. EndChild is due whatever BeginChild returns.
      ImGui::BeginChild("###logmessages", ImVec2(0, 0));
      enter_lock(&log->lock);
      draw_channel(log, p->channel, p, state->filter);
      leave_lock(&log->lock);
      // Follows new entries only when the view is already at the bottom: at 300 of 300 it moves to
      // the last line, at 120 of 300 it stays where the reader left it.
      if (!p->no_auto_scroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
      ImGui::EndChild();
      ImGui::PopStyleVar(1);
      ImGui::EndTable();
    }
  }
  ImGui::End();
}

void draw_hookerr(panel* window, uint32_t, uint32_t) {
  if (!window->visible) return;
  uint8_t* show_old = static_cast<uint8_t*>(get_panel_state(window, hookerr_state_bytes));
  _snprintf(window->title, panel_text_bytes - 1, "%s###%s", "kestrix", "hookerr");
  window->title[panel_text_bytes - 1] = 0;
  set_log_size_constraints();
  if (begin_panel_window(window, 0)) {
    if (begin_area_menu()) {
      checkbox_byte("show old messages", show_old);
      // begin_area_menu leaves one style variable pushed when it returns true, so it is popped
      // here before the popup ends.
      ImGui::PopStyleVar(1);
      ImGui::EndPopup();
    }
    message_log* log = get_message_log();
    record_ring* ring = log->rings[9];
    enter_lock(&log->lock);
    void* newest = get_prev_ring_record(ring, nullptr, nullptr);
    uint32_t walked = 0;
    // Unlike draw_channel, this draws newest first, and walked also counts the entries passed
    // over, so fewer than hookerr_lines_most may appear.
    for (void* record = newest; record && walked < hookerr_lines_most;
         record = get_prev_ring_record(ring, record, newest), walked++) {
      const message_entry* entry = static_cast<const message_entry*>(record);
      if (!entry->text[0]) break;
      // Entries of kind 0 appear only while the show_old byte is set.
      if (*show_old || entry->kind) draw_entry(entry);
    }
    leave_lock(&log->lock);
  }
  ImGui::End();
}
