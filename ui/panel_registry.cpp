/*
 * Owns the windows: it creates them in pool slots, loads and saves their ini sections, draws each
 * once per frame and releases closed temporary ones. A slot's index is the window's id, and the
 * area and detail lists refer to windows by that id. init_panel_registry must run first, then
 * read_panels, which restores the saved windows and adds default ones. After that draw_panels runs
 * every frame and draw_panel also handles closing: save, close callback, and a timer that frees
 * the blocks later. Other threads ask for the errors window through an atomic flag that the
 * drawing side consumes.
 */
#include "ui/panel_registry.h"

#include "combat/view_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/game_clock.h"
#include "foundation/base64.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/area_stats.h"
#include "ui/detail_state.h"
#include "ui/detail_window.h"
#include "ui/ui_hooks.h"
#include "update/version_check.h"

// All zero until init_panel_registry runs, which is why find_panel_by_id tests the pool pointer.
panel_registry g_panel_registry;
// The one detail window that is not released on closing. read_panels makes it once the area lists
// are filled.
panel* hover_detail_panel;
// Time between closing a window and freeing its blocks: 10000 ms are 10 seconds.
uint32_t panel_release_delay_ms = 10000;

namespace {

constexpr uint32_t area_name_bytes = 64;
// An errors window was asked for (by a channel-9 message on any thread).
volatile LONG hookerr_requested;
// The ini file read_panels reads (start-up reads the window sections before
// the settings store knows its path).
const wchar_t* reading_ini_path;

// create_area_window also runs from within read_panels, and must then read the very file that is
// being loaded.
const wchar_t* panels_ini_path() { return reading_ini_path ? reading_ini_path : get_ini_path(); }

// The index doubles as the id, which makes find_panel_by_id a direct lookup. Code that wipes a
// slot has to carry the id over.
void init_panel_slot(void* item, uint32_t index) { static_cast<panel*>(item)->id = index; }
// The open-window list's slots hold their index until a window takes one;
// the window keeps it as its number and gives it back when it closes.
void init_detail_slot(void* item, uint32_t index) { *static_cast<int32_t*>(item) = (int32_t)index; }

// The copy belongs to the window and is freed by draw_panel when the window is released.
char* copy_text(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_bytes(n));
  memcpy(copy, text, n);
  return copy;
}

void* grow_block(void** block, uint32_t* size, uint32_t wanted) {
  // Blocks only grow. The options window's 2-byte blob with 12 bytes wanted becomes a new 12-byte
  // block with the 2 bytes in front; a block that is already large enough is returned unchanged.
  if (*size < wanted || !*block) {
    void* bigger = alloc_bytes(wanted ? wanted : 1);
    if (*block) {
      memcpy(bigger, *block, *size);
      // Pointers into the old block are invalid from here on, so callers must fetch the block at
      // its full size before they keep an address inside it.
      free_bytes(*block);
    }
    *block = bigger;
    *size = wanted;
  }
  return *block;
}

template <typename T>
T& state_field(panel* window, uint32_t offset) {
  // Neither the pointer nor the size is checked: the state block must already reach past offset
  // plus the size of T.
  return *reinterpret_cast<T*>(static_cast<uint8_t*>(window->state) + offset);
}

// The section name "panel_<name>" (the name widened byte by byte).
void section_name(const panel* window, wchar_t* section, size_t capacity) {
  _snwprintf(section, capacity - 1, L"panel_%S", window->name);
  section[capacity - 1] = 0;
}

// Chcli windows are recognised by their draw callback. The second test keeps a window without a
// callback from matching while the hook itself is null.
int is_chcli(const panel* window) { return window->draw == g_ui_hooks.draw_chcli && window->draw; }

// Names the byte of the visible word for the present map: 2 in WvW, 1 otherwise, and 0 on a
// special mode map, which get_or_create_area takes as nothing to flip. WvW is tested first and
// wins if both are set.
uint32_t map_kind_byte() {
  combat_context* ctx = &g_combat_context;
  if (ctx->wvw_map) return 2;
  if (ctx->special_mode_map) return 0;
  return 1;
}

// A non-zero byte becomes 0 and a zero byte becomes 1, while the others stay. With byte 1,
// 0x00000201 turns into 0x00000001, and a second flip gives 0x00000101.
void flip_byte(uint32_t* word, uint32_t byte) {
  uint32_t shift = 8 * byte;
  uint32_t value = (*word >> shift) & 0xFF;
  *word = (*word & ~(0xFFu << shift)) | ((value ? 0u : 1u) << shift);
}

// Holds what differs between the two area window kinds, so that creation, toggling and refresh can
// share their code. The offsets are valid only in a block of the kind's full size.
struct area_kind {
  const char* prefix;
  uint32_t params_bytes;
  uint32_t state_bytes;
  uint32_t last_refresh_offset;
  uint32_t list_node_offset;
  uint32_t visible_pve_offset;
  uint32_t visible_wvw_offset;
  uint32_t number_offset;
};
// Code below compares addresses to tell the kinds apart, so a copy of this table would be taken
// for the other kind.
const area_kind chcli_kind = {"chcli", chcli_params_bytes, chcli_state_bytes, chcli_last_refresh_offset,
                              chcli_list_node_offset, chcli_visible_pve_offset, chcli_visible_wvw_offset,
                              offsetof(chcli_state_head, number)};
const area_kind bufftable_kind = {"bufftable", bufftable_params_bytes, bufftable_state_bytes,
                                  bufftable_last_refresh_offset, bufftable_list_node_offset,
                                  bufftable_visible_pve_offset, bufftable_visible_wvw_offset,
                                  offsetof(bufftable_state_head, number)};

void queue_area_refresh(const area_kind& kind, panel* window) {
  // Written before the state is queued, so whoever takes it from the queue already sees the zero.
  state_field<uint64_t>(window, kind.last_refresh_offset) = 0;
  if (&kind == &chcli_kind) g_ui_hooks.queue_chcli_refresh(window->state);
  else g_ui_hooks.queue_bufftable_refresh(window->state);
}

panel* create_area_window(panel_registry* registry, const area_kind& kind, const char* name, uint32_t n) {
  panel* window = create_panel(registry, name);
  // Must come before the params are grown. read_panel loads the saved blob only while params_size
  // is 0, so growing first would make the saved settings be ignored.
  read_panel(window, panels_ini_path());
  get_panel_params(window, kind.params_bytes);
  get_panel_state(window, kind.state_bytes);
  uint8_t* visible = reinterpret_cast<uint8_t*>(&window->visible);
  // The state points back into the panel's own slot, at bytes 1 and 2 of its visible word. These
  // pointers hold only as long as the window keeps that slot.
  state_field<uint8_t*>(window, kind.visible_pve_offset) = visible + 1;
  state_field<uint8_t*>(window, kind.visible_wvw_offset) = visible + 2;
  // Names count from 0 and shown numbers from 1: "chcli0" is window 1. That leaves 0 free to mean
  // that there is no number.
  state_field<uint32_t>(window, kind.number_offset) = n + 1;
  int32_t id = (int32_t)window->id;
  item_pool* ids = &kind == &chcli_kind ? registry->chcli_ids : registry->bufftable_ids;
  // The state keeps the address of its list item. Sorting the list moves ids between items, so
  // relink_list_nodes must follow each sort.
  state_field<void*>(window, kind.list_node_offset) = append_pool_item(ids, &id);
  if (&kind == &chcli_kind) {
    window->close = g_ui_hooks.close_chcli;
    // Setting the callback is also what makes is_chcli true, and with it the choice of the right
    // state layout in get_area_window_number.
    window->draw = g_ui_hooks.draw_chcli;
  } else {
    window->close = g_ui_hooks.close_bufftable;
    window->draw = g_ui_hooks.draw_bufftable;
  }
  return window;
}

// The result is the panel's name and, behind "panel_", its ini section: n = 3 gives "chcli3" and
// the section "panel_chcli3".
void area_name(const area_kind& kind, uint32_t n, char* name) {
  _snprintf(name, area_name_bytes - 1, "%s%u", kind.prefix, n);
  name[area_name_bytes - 1] = 0;
}

// Not a plain getter: a window that exists already has its switch for the present map flipped.
// Callers that want a new window must pass a number that is not in use.
panel* get_or_create_area(panel_registry* registry, const area_kind& kind, uint32_t n) {
  char name[area_name_bytes];
  area_name(kind, n, name);
  if (panel* window = find_panel(registry, name)) {
    uint32_t byte = map_kind_byte();
    if (byte) flip_byte(&window->visible, byte);
    queue_area_refresh(kind, window);
    return window;
  }
  // A new window is not flipped; its switches come from its ini section and are 0 when there is
  // none.
  return create_area_window(registry, kind, name, n);
}

// Differs from get_or_create_area on a special mode map, where this flips byte 1 instead of
// leaving the window alone.
void toggle_area(panel_registry* registry, const area_kind& kind, uint32_t n) {
  char name[area_name_bytes];
  area_name(kind, n, name);
  if (panel* window = find_panel(registry, name)) {
    flip_byte(&window->visible, g_combat_context.wvw_map ? 2 : 1);
    queue_area_refresh(kind, window);
    return;
  }
  create_area_window(registry, kind, name, n);
}

int compare_by_window_number(const void* a, const void* b) {
  // The sort passes pointers to item pointers, hence the double indirection. Ids are turned into
  // window numbers, and an id without a window sorts first as 0.
  const int32_t* left = *static_cast<const int32_t* const*>(a);
  const int32_t* right = *static_cast<const int32_t* const*>(b);
  uint32_t x = get_area_window_number(find_panel_by_id(&g_panel_registry, (uint32_t)*left));
  uint32_t y = get_area_window_number(find_panel_by_id(&g_panel_registry, (uint32_t)*right));
  // Compared rather than subtracted, because a difference of two unsigned numbers can wrap and
  // give the wrong sign.
  return x < y ? -1 : x > y ? 1 : 0;
}

// After a sort the ids sit in other slots: every window's node follows its id.
void relink_list_nodes(item_pool* ids, uint32_t node_offset) {
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(&g_panel_registry, (uint32_t)*static_cast<int32_t*>(item));
    if (window && window->state) state_field<void*>(window, node_offset) = item;
  }
}

// The skip counts the characters in front of the number: 11 for "panel_chcli" and 15 for
// "panel_bufftable". "panel_chcli12" gives 12, and a section without digits gives 0.
uint32_t parse_number_after(const wchar_t* section, size_t skip) {
  if (wcslen(section) < skip) return 0;
  return (uint32_t)wcstoul(section + skip, nullptr, 10);
}

panel* make_builtin(panel_registry* registry, const char* name, panel_draw_callback draw) {
  panel* window = create_panel(registry, name);
  window->draw = draw;
  return window;
}

}  // namespace

// What the statistic kinds read of the windows: a window's state block by its
// panel id (the window number of the window-list sorts) and the squad
// window's params blob (the squad series bindings).
static void* panel_state_of_id(int32_t panel_id) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (panel_id < 0) return nullptr;
  panel* window = find_panel_by_id(&g_panel_registry, (uint32_t)panel_id);
  return window ? window->state : nullptr;
}
static uint8_t* squad_panel_params() {
  panel* window = find_panel(&g_panel_registry, "squad");
  // No size goes with the pointer, and the block may still be null or short before the squad
  // window has grown it.
  return window ? static_cast<uint8_t*>(window->params) : nullptr;
}

panel_registry* init_panel_registry(panel_registry* registry) {
  memset(static_cast<void*>(registry), 0, sizeof *registry);
  registry->panels = new_item_pool(32, sizeof(panel), nullptr, init_panel_slot);
  registry->chcli_ids = new_item_pool(32, sizeof(int32_t));
  registry->bufftable_ids = new_item_pool(32, sizeof(int32_t));
  registry->detail_ids = new_item_pool(32, sizeof(int32_t), nullptr, init_detail_slot);
  // Ready before the first window exists, since the state lookup and the release of windows both
  // enter this lock.
  InitializeCriticalSectionAndSpinCount(&registry->lock, 0x10000);
  hover_detail_panel = nullptr;
  hookerr_requested = 0;

  panel* options = make_builtin(registry, "options", g_ui_hooks.draw_options);
  // Holds until read_panels finds a saved section for this window. With a new ini file there is
  // none, so the options window starts open.
  options->visible = 1;
  // Its callback must run while it is closed too, because that is where it gives up a pending key
  // capture.
  options->always_draw = 1;
  options->esc_closable = 1;
  make_builtin(registry, "dps", g_ui_hooks.draw_dps);
  make_builtin(registry, "skills", g_ui_hooks.draw_skills);
  make_builtin(registry, "metrics", g_ui_hooks.draw_metrics);
  make_builtin(registry, "squad", g_ui_hooks.draw_squad);
  make_builtin(registry, "log", g_ui_hooks.draw_log)->always_draw = 1;
  // messages of channel 9 ask for the errors window; the render thread opens it
  error_window_opener = request_hookerr_window;
  // settings saving writes the window sections too
  panel_saver = write_panels;
  // Gives the combat code access to window data through function pointers, so it needs no direct
  // call into the registry.
  g_view_hooks.panel_state_by_id = panel_state_of_id;
  g_view_hooks.squad_params = squad_panel_params;
  return registry;
}

panel* create_panel(panel_registry* registry, const char* name) {
  // a released slot is taken again first; its index stays its id
  panel* window = static_cast<panel*>(insert_pool_item(registry->panels, nullptr));
  uint32_t id = window->id;
  // Clears what the slot's last user left; the id is saved around it because it belongs to the
  // slot, not to the window.
  memset(static_cast<void*>(window), 0, sizeof *window);
  window->id = id;
  // Name, page and title are separate blocks owned by the panel, and draw_panel frees the three
  // together.
  window->name = copy_text(name);
  window->page = static_cast<char*>(alloc_bytes(panel_text_bytes));
  window->title = static_cast<char*>(alloc_bytes(panel_text_bytes));
  window->size[0] = window->size[1] = 0;
  window->pos[0] = window->pos[1] = -1000.0f;
  // Set last: drawing, saving and the lookup by state skip a slot until this is 1.
  window->in_use = 1;
  return window;
}

panel* find_panel(panel_registry* registry, const char* name) {
  pool_iterator it;
  for (void* item = begin_pool_backward(registry->panels, &it); item; item = step_pool_backward(&it)) {
    panel* window = static_cast<panel*>(item);
    // Released slots have a null name. When several windows share a name, as the detail windows
    // do, the one in the highest slot is returned.
    if (window->name && strcmp(window->name, name) == 0) return window;
  }
  return nullptr;
}

panel* find_panel_by_id(panel_registry* registry, uint32_t id) {
  if (!registry->panels) return nullptr;
  return static_cast<panel*>(get_pool_item(registry->panels, id));
}

panel* find_panel_by_state(panel_registry* registry, const void* state) {
  // Without this test a null argument would match the first window that has no state block yet.
  if (!state) return nullptr;
  panel* found = nullptr;
  // draw_panel frees and wipes a window under the same lock, so a search never sees one half
  // released.
  EnterCriticalSection(&registry->lock);
  pool_iterator it;
  for (void* item = begin_pool_forward(registry->panels, &it); item; item = step_pool_forward(&it)) {
    panel* window = static_cast<panel*>(item);
    if (window->in_use && window->state == state) {
      found = window;
      break;
    }
  }
  LeaveCriticalSection(&registry->lock);
  return found;
}

// Gives back the slot and nothing else; the window's blocks must have been freed or handed over
// before.
void remove_panel(panel_registry* registry, panel* window) { remove_pool_item(registry->panels, window); }

void* get_panel_params(panel* window, uint32_t size) { return grow_block(&window->params, &window->params_size, size); }

void* get_panel_state(panel* window, uint32_t size) { return grow_block(&window->state, &window->state_size, size); }

void read_panel(panel* window, const wchar_t* ini_path) {
  wchar_t section[512];
  section_name(window, section, 512);
  // A missing key gives 0, so reading a window without a section closes it and clears its map
  // switches. Only "a" keeps its present value as default.
  window->visible = (uint32_t)read_ini_int(section, L"visible", 0, ini_path);
  char* page = read_ini_string(section, L"page", L"", ini_path);
  strncpy(window->page, page, panel_text_bytes - 1);
  window->page[panel_text_bytes - 1] = 0;
  free_bytes(page);
  window->subpage = (uint32_t)read_ini_int(section, L"subpage", 0, ini_path);
  window->x = (int32_t)read_ini_int(section, L"x", 0, ini_path);
  window->y = (int32_t)read_ini_int(section, L"y", 0, ini_path);
  window->a = (uint32_t)read_ini_int(section, L"a", window->a, ini_path);
  // Area windows are read twice at start-up, once on creation and once by read_panels. The second
  // pass must not replace the block, which has been grown by then.
  if (!window->params_size) {
    char* text = read_ini_string(section, L"params", L"AAA=", ini_path);
    void* blob = nullptr;
    uint32_t n = decode_base64(&blob, text, 0);
    free_bytes(text);
    if (n && blob) {
      // A block can exist with size 0, because grow_block allocates one byte when nothing is
      // wanted, so it is freed before the decoded one takes its place.
      if (window->params) free_bytes(window->params);
      window->params = blob;
      window->params_size = n;
    } else if (blob) {
      free_bytes(blob);
    }
  }
}

void write_panel(panel* window, const wchar_t* ini_path) {
  // Checked here as well as by the callers, so a window marked this way never reaches the file.
  if (window->no_save) return;
  wchar_t section[512];
  section_name(window, section, 512);
  // The whole word is stored as one number, map switches included. A window with 1 in byte 1 and 2
  // in byte 2 is saved as 256 + 131072 = 131328.
  write_ini_int(section, L"visible", window->visible, ini_path);
  write_ini_string(section, L"page", window->page ? window->page : "", ini_path);
  write_ini_int(section, L"subpage", window->subpage, ini_path);
  write_ini_int(section, L"x", window->x, ini_path);
  write_ini_int(section, L"y", window->y, ini_path);
  write_ini_int(section, L"a", window->a, ini_path);
  if (window->params_size && window->params) {
    char* text = nullptr;
    if (encode_base64(&text, window->params, window->params_size) && text) write_ini_string(section, L"params", text, ini_path);
    if (text) free_bytes(text);
  }
}

void write_panels(const wchar_t* ini_path) {
  pool_iterator it;
  for (void* item = begin_pool_forward(g_panel_registry.panels, &it); item; item = step_pool_forward(&it)) {
    panel* window = static_cast<panel*>(item);
    // Released slots stay in the walk's way with null text pointers, so in_use is tested before a
    // section name is built.
    if (window->in_use && !window->no_save) write_panel(window, ini_path);
  }
}

void read_panels(const wchar_t* ini_path) {
  panel_registry* registry = &g_panel_registry;
  constexpr uint32_t list_chars = 0x4000;
  wchar_t* sections = static_cast<wchar_t*>(alloc_bytes(list_chars * sizeof(wchar_t)));
  // A null section name asks for the list of section names, each with its own terminator and an
  // empty one at the end. The loop below steps from name to name and stops there.
  GetPrivateProfileStringW(nullptr, nullptr, L"0", sections, list_chars, ini_path);
  reading_ini_path = ini_path;
  uint32_t saved_chcli = 0, saved_bufftable = 0;
  for (wchar_t* section = sections; *section; section += wcslen(section) + 1) {
    if (wcsncmp(section, L"panel_", 6) != 0) continue;
    char name[panel_text_bytes];
    // A name that cannot be converted or does not fit is skipped rather than cut, since a cut name
    // could match another window.
    if (WideCharToMultiByte(CP_UTF8, 0, section + 6, -1, name, sizeof name, nullptr, nullptr) <= 0) continue;
    // Windows made by init_panel_registry are found here and just take over their saved values. Of
    // the unknown names only the two area kinds are created; other sections are ignored.
    if (panel* window = find_panel(registry, name)) {
      read_panel(window, ini_path);
    } else if (strstr(name, "chcli")) {
      panel* area = get_or_create_chcli(registry, parse_number_after(section, 11));
      read_panel(area, ini_path);
      saved_chcli++;
    } else if (strstr(name, "bufftable")) {
      panel* area = get_or_create_bufftable(registry, parse_number_after(section, 15));
      read_panel(area, ini_path);
      saved_bufftable++;
    }
  }
  free_bytes(sections);
  reading_ini_path = nullptr;
  // Sections arrive in file order, so the lists are put in number order here. Each relink has to
  // follow its own sort, as the windows still point at their old items.
  sort_pool(registry->chcli_ids, compare_by_window_number);
  relink_list_nodes(registry->chcli_ids, chcli_list_node_offset);
  sort_pool(registry->bufftable_ids, compare_by_window_number);
  relink_list_nodes(registry->bufftable_ids, bufftable_list_node_offset);
  // With no saved chcli window four are made. Only the first is shown, on both kinds of map; the
  // others stay hidden until switched on.
  if (!saved_chcli) {
    panel* first = get_or_create_chcli(registry, 0);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&first->visible);
    bytes[1] = 1;
    // Any non-zero value counts as on, so the first flip turns this 2 into 0 and the next one into
    // 1.
    bytes[2] = 2;
    for (uint32_t n = 1; n < 4; n++) get_or_create_chcli(registry, n);
  }
  if (!saved_bufftable) {
    get_or_create_bufftable(registry, 0);
    get_or_create_bufftable(registry, 1);
  }
  // Must come after the area lists are filled, because without a source window it takes its
  // defaults from the first chcli window.
  hover_detail_panel = open_detail_window(registry, g_combat_context.null_agent, nullptr, nullptr, 1);
  g_combat_context.hover_detail_window = hover_detail_panel;
}

void prepare_log_window() {
  panel* log = find_panel(&g_panel_registry, "log");
  if (!log) return;
  log_state_head* state = static_cast<log_state_head*>(get_panel_state(log, log_state_bytes));
  static const uint32_t titles[5] = {802, 803, 804, 805, 884};
  // Fills names 0 to 4. The name at index 9 is set by open_hookerr_window when the first error
  // appears.
  for (uint32_t channel = 0; channel < 5; channel++) state->channel_names[channel] = get_ui_text(titles[channel]);
}

void draw_panels(panel_registry* registry) {
  main_state* m = &g_main_state;
  if (m->extended_mode) g_ui_hooks.extensions_pre_draw(m);
  // Reads and clears the request in one step, so several errors between two frames open the window
  // once and a request from another thread is not lost.
  if (InterlockedExchange(&hookerr_requested, 0)) open_hookerr_window(registry);
  // the version check found another build: its window is made here, once
  if (update_window_requested()) open_requested_update_window(registry);
  if (registry->show_names) registry->show_names--;
  if (registry->show_ids) registry->show_ids--;
  uint32_t show = is_ui_visible() ? 1 : 0;
  agent_record* self = get_self_agent(&g_combat_context);
  // Without a known own character the frame counts as out of combat.
  uint32_t in_combat = self && self->in_combat ? 1 : 0;
  pool_iterator it;
  // Chcli windows are drawn first, in list order. The second loop meets them again, but draw_panel
  // skips those whose last_frame is already the present one.
  for (void* item = begin_pool_forward(registry->chcli_ids, &it); item; item = step_pool_forward(&it)) {
    if (panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item)))
      draw_panel(window, show, in_combat);
  }
  for (void* item = begin_pool_backward(registry->panels, &it); item; item = step_pool_backward(&it))
    draw_panel(static_cast<panel*>(item), show, in_combat);
}

void draw_panel(panel* window, uint32_t show, uint32_t in_combat) {
  const settings_values& s = g_settings;
  uint64_t frame = g_main_state.present_count;
  if (!window->in_use || window->last_frame == frame) return;
  window->last_frame = frame;
  // Cleared before the callback gets it, so a window that is drawn regardless can still tell that
  // it should be hidden.
  if (s.hide_in_combat && in_combat) show = 0;
  // With show_in_combat set and no combat, an ordinary window is not drawn. always_draw_windows
  // overrides that for every window, and a panel's always_draw for that panel.
  int draw = (show && !(s.show_in_combat && !in_combat)) || s.always_draw_windows || window->always_draw;
  if (draw && window->draw) window->draw(window, show, in_combat);
  // Tests the whole word: a temporary window stays while any of its visibility bytes is set.
  if (!window->temporary || window->visible) return;

  // a closed temporary window: saved, copied for its late release, removed
  panel_registry* registry = &g_panel_registry;
  EnterCriticalSection(&registry->lock);
  // Saved while the name is still there, as the section name is built from it.
  if (!window->no_save) write_panel(window, get_ini_path());
  if (window->draw) {
    // Runs before the copy is made, so what it changes in the panel is also seen by the late
    // release.
    if (window->close) window->close(window);
    // The state may still be referred to by a queued refresh, so it is not freed now. The copy
    // takes over params and state, and the slot can be used again at once.
    panel* copy = static_cast<panel*>(alloc_bytes(sizeof(panel)));
    *copy = *window;
    // Means that the timer handle is not known yet; release_closed_panel waits for it to be
    // replaced.
    copy->release_timer = INVALID_HANDLE_VALUE;
    HANDLE timer = nullptr;
    // The period of 0 makes the timer fire once.
    if (CreateTimerQueueTimer(&timer, nullptr, release_closed_panel, copy, panel_release_delay_ms, 0, 0))
      InterlockedExchangePointer(&copy->release_timer, timer);
  } else {
    // nothing holds the blocks for a late release: they go now
    if (window->params) free_bytes(window->params);
    if (window->state) free_bytes(window->state);
  }
  // Freed in both cases. The copy still holds these three addresses, so the late release must not
  // use them.
  free_bytes(window->title);
  free_bytes(window->name);
  free_bytes(window->page);
  uint32_t id = window->id;
  // Clears in_use and the name, so lookups pass over the slot, and with the params and state
  // pointers gone nothing can free those blocks twice.
  memset(static_cast<void*>(window), 0, sizeof *window);
  window->id = id;
  LeaveCriticalSection(&registry->lock);
  remove_panel(registry, window);
}

// Runs on a thread of the timer queue, not on the drawing thread. The panel is a private copy that
// nothing else owns, so no registry lock is taken.
void CALLBACK release_closed_panel(void* argument, BOOLEAN) {
  panel* copy = static_cast<panel*>(argument);
  // Called first, while params and state are still valid.
  if (copy->destroy) copy->destroy(copy);
  // the handle is published just after the timer starts; a very short delay
  // can run this first
  HANDLE timer;
  // Exchanging null for null is just an atomic read. The wait is bounded: 200 sleeps of at least 1
  // ms, then the release goes on without the handle.
  for (int tries = 0; (timer = InterlockedCompareExchangePointer(&copy->release_timer, nullptr, nullptr)) ==
                          INVALID_HANDLE_VALUE && tries < 200;
       tries++)
    Sleep(1);
  // The null event means not to wait for running callbacks. Waiting would block forever, because
  // this is the callback.
  if (timer && timer != INVALID_HANDLE_VALUE) DeleteTimerQueueTimer(nullptr, timer, nullptr);
  if (copy->params) free_bytes(copy->params);
  if (copy->state) free_bytes(copy->state);
  free_bytes(copy);
}

// Writes the whole word, so it suits windows that use only the open byte. Area windows are toggled
// through flip_byte, which keeps their map switches.
void toggle_panel(panel* window) { window->visible = (window->visible & 1) ? 0 : 1; }

int close_top_panel(panel_registry* registry) {
  pool_iterator it;
  // Goes from the highest slot down and closes one window per call. The result tells the caller
  // whether anything was closed; a temporary window is then released by its next draw_panel.
  for (void* item = begin_pool_backward(registry->panels, &it); item; item = step_pool_backward(&it)) {
    panel* window = static_cast<panel*>(item);
    if (window->esc_closable && window->visible) {
      window->visible = 0;
      return 1;
    }
  }
  return 0;
}

panel* get_or_create_chcli(panel_registry* registry, uint32_t n) { return get_or_create_area(registry, chcli_kind, n); }
panel* get_or_create_bufftable(panel_registry* registry, uint32_t n) {
  return get_or_create_area(registry, bufftable_kind, n);
}
void toggle_chcli(panel_registry* registry, uint32_t n) { toggle_area(registry, chcli_kind, n); }
void toggle_bufftable(panel_registry* registry, uint32_t n) { toggle_area(registry, bufftable_kind, n); }

uint32_t get_area_window_number(panel* window) {
  if (!window || !window->state) return 0;
  if (window->state_size >= chcli_state_bytes && is_chcli(window))
    return state_field<uint32_t>(window, offsetof(chcli_state_head, number));
  // Whatever is not a chcli window is read as a bufftable window if its state is large enough, so
  // the function is meant for area windows only.
  if (window->state_size >= bufftable_state_bytes) return state_field<uint32_t>(window, offsetof(bufftable_state_head, number));
  return 0;
}

namespace {

// chcli_params fields a detail window takes as its defaults.
#define KX_DEFAULT(from, to, bytes, widened) \
  { offsetof(chcli_params, from), offsetof(detail_state, to), bytes, widened }
// Each row gives an offset in the source params, an offset in the detail state and a size. Rows
// with a last value of 1 go from a byte to a u32.
const detail_default_field detail_defaults[] = {
    KX_DEFAULT(no_scroll_bar, no_scroll_bar, 1, 0),
    KX_DEFAULT(no_index, no_index, 1, 0),
    KX_DEFAULT(detail_friendly, friendly, 1, 0),
    KX_DEFAULT(detail_incoming, incoming, 1, 0),
    KX_DEFAULT(detail_activation, activation, 1, 0),
    KX_DEFAULT(detail_buffremove, buffremove, 1, 0),
    KX_DEFAULT(detail_buffapply, buffapply, 1, 0),
    KX_DEFAULT(detail_no_buffdamage, no_buffdamage, 1, 0),
    KX_DEFAULT(detail_no_strikedamage, no_strikedamage, 1, 0),
    KX_DEFAULT(detail_no_minion, no_minion, 1, 0),
    KX_DEFAULT(detail_detailed, detailed, 1, 0),
    KX_DEFAULT(detail_no_defiance, no_defiance, 1, 0),
    KX_DEFAULT(detail_no_cc, no_cc, 1, 0),
    KX_DEFAULT(detail_hidden_buffs, hidden_buffs, 1, 0),
    KX_DEFAULT(detail_no_target, no_target, 1, 0),
    KX_DEFAULT(detail_stride_ms, stride_ms, 4, 0),
    KX_DEFAULT(account_names, account_names, 1, 1),
    KX_DEFAULT(squad_duration, squad_mode, 1, 1),
    KX_DEFAULT(exclusions, exclusions, 6, 0),
};
#undef KX_DEFAULT

void copy_detail_defaults(panel* source, detail_state* state) {
  // A source with a short or missing params block leaves the state untouched, filters included.
  if (!source || !source->params || source->params_size < chcli_params_bytes) return;
  const uint8_t* params = static_cast<const uint8_t*>(source->params);
  uint8_t* target = reinterpret_cast<uint8_t*>(state);
  for (const detail_default_field& f : detail_defaults) {
    if (f.widened) {
      // The target is a full u32, so the byte is extended first: 1 is stored as 1, 0, 0, 0.
      // Copying one byte would leave the other three at their old values.
      uint32_t value = params[f.chcli_offset];
      memcpy(target + f.detail_offset, &value, 4);
    } else {
      memcpy(target + f.detail_offset, params + f.chcli_offset, f.bytes);
    }
  }
  if (state->skill_filter) state->skill_filter[0] = 0;
  if (state->target_filter) state->target_filter[0] = 0;
}

}  // namespace

panel* open_detail_window(panel_registry* registry, agent_record* agent, panel* source_window, void* source,
                          int hover) {
  panel* window = nullptr;
  int is_new = 0;
  // An agent has at most one detail window here; asking again reuses it instead of opening a
  // second.
  if (agent && agent->detail_window) window = static_cast<panel*>(agent->detail_window);
  if (!window) {
    window = create_panel(registry, "detail");
    is_new = 1;
  }
  detail_state* state = static_cast<detail_state*>(get_panel_state(window, detail_state_bytes));
  panel* defaults = source_window;
  if (!defaults) {
    pool_iterator it;
    if (void* first = begin_pool_forward(registry->chcli_ids, &it))
      defaults = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(first));
  }
  // Also done for a window that is already open, so opening it again resets these options to the
  // source window's.
  copy_detail_defaults(defaults, state);
  if (is_new) {
    window->draw = g_ui_hooks.draw_detail;
    window->close = g_ui_hooks.close_detail;
    window->destroy = g_ui_hooks.destroy_detail;
    window->no_save = 1;
    state->target_rows.capacity = 32;
    state->subgroup_rows.capacity = 50;
    state->graph_width = 4;
    state->serial = next_detail_serial();
    // The hover window gets neither visible nor temporary, so draw_panel does not release it, and
    // it takes no number from the list.
    if (hover) {
      // in no list: its node is its own number, -1
      state->number = detail_hover_number;
      state->list_node = reinterpret_cast<int32_t*>(&state->number);
    } else {
      window->visible = 1;
      window->esc_closable = 1;
      // Closing the window thereby also releases it, in the draw_panel call that finds visible at
      // 0.
      window->temporary = 1;
      if (agent) {
        agent->detail_window = window;
        state->agent = agent;
        state->agent_id = agent->id;
      }
      // the slot's content is the window's number until it closes
      lock_pool(registry->detail_ids);
      int32_t* node = static_cast<int32_t*>(insert_pool_item(registry->detail_ids, nullptr));
      // Read before the next line overwrites it. A slot that holds 3 gives the window number 3 and
      // then stores the panel id; the pool lock keeps others from seeing the steps between.
      state->number = (uint32_t)*node;
      *node = (int32_t)window->id;
      unlock_pool(registry->detail_ids);
      state->list_node = node;
      if (agent) g_ui_hooks.set_detail_source(agent, source);
    }
  } else if (!hover && agent) {
    // A reused window only changes its source; its number, list item and agent link stay.
    g_ui_hooks.set_detail_source(agent, source);
  }
  g_ui_hooks.queue_detail_refresh(window->state);
  return window;
}

// Touches nothing but the flag, so it may be called from any thread; the window itself is made by
// the next draw_panels.
void request_hookerr_window() { InterlockedExchange(&hookerr_requested, 1); }

panel* open_hookerr_window(panel_registry* registry) {
  panel* window = find_panel(registry, "hookerr");
  // A second error finds the existing window and opens it again, so there is one errors window at
  // most.
  if (!window) window = create_panel(registry, "hookerr");
  get_panel_state(window, hookerr_state_bytes);
  window->visible = 1;
  window->draw = g_ui_hooks.draw_hookerr;
  window->no_save = 1;
  window->always_draw = 1;
  if (panel* log = find_panel(registry, "log")) {
    // The log's state may not exist yet at this point, so it is grown to full size before the name
    // is stored.
    log_state_head* state = static_cast<log_state_head*>(get_panel_state(log, log_state_bytes));
    state->channel_names[9] = get_ui_text(1041);
  }
  return window;
}
