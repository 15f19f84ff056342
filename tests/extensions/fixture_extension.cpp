// A test extension with every callback slot. What it declares and does comes
// from "<its own path>.cfg" (key=value lines, read when the host first calls
// it), so one build serves every case under many file names:
//
//   name=, build=         the table's texts (default: the file's base name,
//                         FIXTURE_BUILD)
//   signature=            (default: a hash of the file name; 0 refuses)
//   reason=               the refusal text ("null": none)
//   version=              the GUI version declared (default: the linked one)
//   size=                 the table's size field (default 192)
//   callbacks=            "all" (default), "none" or a list of slot names
//   init=                 table | null | fault; getter= fn | null | fault
//   url=                  what get_update_url returns (default: it returns null)
//   fault=                slots whose callback faults
//   release=fault         the release function faults
//   remove_self=          slot: there the extension removes itself (once)
//   remove=slot:sig       there it removes another extension (once)
//   post=, log=, list=    slots: there it posts e9 and e10 / writes e3 and e8 /
//                         lists the extensions
//   sleep=slot:ms         it sleeps inside that callback
//   message_result=       what window_message_cb and hotkey_cb return
//   draw=1                imgui_cb draws a window into the host's GUI context
//   journal=0             no journal lines (for the benchmark)
//
// Everything it sees goes as a text line to the host process's
// "fixture_journal" export when there is one, prefixed with the file's base
// name ("tag").
#include <windows.h>
#include <imgui.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "combat/combat_event.h"
#include "extensions/extension_agent.h"
#include "extensions/extension_slot.h"

#ifndef FIXTURE_BUILD
#define FIXTURE_BUILD "fixture 1"
#endif

namespace {

// Set in DllMain when the library attaches. It locates the configuration file and lets the journal
// tell this module from another.
HMODULE self_module;
char tag[128];
// The raw configuration text. value_of searches it anew on each call, so it must not change once
// callbacks run.
std::string config;
volatile LONG config_read;
// Handed to the host by address from init. It and the text buffers below are static, so the
// pointers in it hold as long as the library stays loaded.
extension_info table;
char name_text[128];
char build_text[128];
char reason_text[256];
std::string init_mode = "table", getter_mode = "fn";
std::wstring update_url;
uint32_t journal_on = 1;
uint32_t draw_window;
// 0xFFFFFFFF means nothing was configured; the two message callbacks then return the message
// number they were given.
uint32_t message_result = 0xFFFFFFFF;
uint32_t has_behaviours;  // any of the keys act() looks at
void* gui_context;
void* (*host_malloc)(size_t);
void (*host_free)(void*);
HMODULE host;
// Taken with an interlocked exchange, so that of several callbacks, even on different threads, one
// alone does the removal.
volatile LONG removed_self, removed_other;

typedef void (*journal_fn)(const char* line);

// The fixture's own counters, for the benchmark.
struct fixture_counters {
  // Indexed by the number each callback passes to act, 0 to 13 at present. A new callback needs a
  // free index below 24.
  volatile LONG64 calls[24];
};
fixture_counters counters;

// Formats one line behind the tag and passes it to the host process's export, which is looked up
// once at the first line written. Text beyond the 768 bytes is cut. The buffer is on the stack, so
// the sink has to copy what it wants to keep.
void journal(const char* format, ...) {
  if (!journal_on) return;
  static journal_fn sink = reinterpret_cast<journal_fn>(GetProcAddress(GetModuleHandleW(nullptr), "fixture_journal"));
  char line[768];
  int n = snprintf(line, sizeof line, "%s ", tag);
  va_list args;
  va_start(args, format);
  vsnprintf(line + n, sizeof line - n, format, args);
  va_end(args);
  if (sink) sink(line);
}

// Returns the text behind "key=" on the first line that starts with it, without a trailing
// carriage return. Because the equals sign is part of the comparison, "remove" does not match a
// "remove_self=" line. A missing key and an empty value both give "".
std::string value_of(const char* key) {
  std::string k = std::string(key) + "=";
  size_t at = 0;
  while (at < config.size()) {
    size_t end = config.find('\n', at);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, k.size(), k) == 0) return line.substr(k.size());
    at = end + 1;
  }
  return "";
}

// A key with nothing after the equals sign counts as absent, so "name=" still leaves the default
// name.
int has(const char* key) { return !value_of(key).empty(); }

// Whether the comma list under key names the slot.
int lists(const char* key, const char* slot) {
  // Commas on both sides make whole names match: "imgui_cb,combat_cb" becomes
  // ",imgui_cb,combat_cb," and is searched for ",combat_cb,". Spaces are not trimmed, so a list
  // must not contain them.
  std::string list = "," + value_of(key) + ",";
  return list.find(std::string(",") + slot + ",") != std::string::npos;
}

// "slot:value" under key: the value when the slot matches.
std::string for_slot(const char* key, const char* slot) {
  // One key holds one pair: with sleep=game_tick_cb:20, the slot game_tick_cb gets "20" and every
  // other slot gets "".
  std::string v = value_of(key);
  std::string prefix = std::string(slot) + ":";
  if (v.compare(0, prefix.size(), prefix) == 0) return v.substr(prefix.size());
  return "";
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. The fallback applies to empty
// text only; text without digits gives 0. Larger values keep their low 32 bits.
uint32_t number(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  return (uint32_t)strtoull(text.c_str(), nullptr, 0);
}

// Looks up a host export by name, with the function type taken from the caller's variable. The
// result is null without a host module or without that export, so callers test it before the call.
template <class T>
void host_entry(const char* name, T* out) {
  *out = host ? reinterpret_cast<T>(GetProcAddress(host, name)) : nullptr;
}

void fault_now() {
  // volatile keeps the compiler from dropping the write through the null pointer, which raises the
  // access violation.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

void read_config() {
  // The exchange returns the old value, so the first caller gets 0 and reads the file, while later
  // calls from the other exports return here.
  if (InterlockedExchange(&config_read, 1)) return;
  // The extra 8 characters leave room for ".cfg" behind a path of full length.
  wchar_t path[MAX_PATH + 8] = {};
  GetModuleFileNameW(self_module, path, MAX_PATH);
  wcscat(path, L".cfg");
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Without a file, config stays empty and every setting below takes its default.
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD got = 0;
    // A single read of at most 4096 bytes; text beyond that is not seen.
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    config.assign(buffer, got);
    CloseHandle(file);
  }
  snprintf(name_text, sizeof name_text, "%s", has("name") ? value_of("name").c_str() : tag);
  snprintf(build_text, sizeof build_text, "%s", has("build") ? value_of("build").c_str() : FIXTURE_BUILD);
  uint32_t hash = 2166136261u;
  for (const char* c = tag; *c; c++) hash = (hash ^ (uint8_t)*c) * 16777619u;
  // Setting the lowest bit makes the default signature odd and so never 0, since 0 declares a
  // refusal. Only an explicit signature=0 gets there.
  table.signature = number(value_of("signature"), hash | 1);
  table.imgui_version = number(value_of("version"), IMGUI_VERSION_NUM);
  table.size = number(value_of("size"), sizeof(extension_info));
  // In a refusal the size field carries the address of the reason text instead of a size, or 0 for
  // reason=null. This replaces whatever size= said.
  if (table.signature == 0) {
    std::string reason = value_of("reason");
    snprintf(reason_text, sizeof reason_text, "%s", reason.c_str());
    table.size = reason == "null" ? 0 : reinterpret_cast<uint64_t>(reason_text);
  }
  if (has("init")) init_mode = value_of("init");
  if (has("getter")) getter_mode = value_of("getter");
  std::string url = value_of("url");
  // Each byte becomes one wide character, so the address in the configuration has to be plain
  // ASCII.
  update_url.assign(url.begin(), url.end());
  journal_on = number(value_of("journal"), 1);
  draw_window = number(value_of("draw"), 0);
  message_result = number(value_of("message_result"), 0xFFFFFFFF);
  // A new behaviour in act needs its key in this list, or act returns before reaching it. release=
  // is not listed because release looks it up itself.
  for (const char* key : {"sleep", "log", "post", "list", "remove_self", "remove", "fault"}) has_behaviours |= has(key);
}

const char* text_or_null(const char* text) { return text ? text : "(null)"; }

// Writes name/id/prof/elite/self/team. A null agent gives "null", while an agent without a name
// starts with "(null)", so a test can tell the two apart.
void describe_agent(char* out, size_t size, const extension_agent* a) {
  if (!a)
    snprintf(out, size, "null");
  else
    snprintf(out, size, "%s/%llu/%u/%u/%u/%u", a->name ? a->name : "(null)", (unsigned long long)a->id, a->prof,
             a->elite, a->self, a->team);
}

// What every callback does besides recording: the configured behaviours.
void act(const char* slot, int index) {
  // Counted before the early return, so the benchmark's counters move even when no behaviour is
  // configured.
  InterlockedIncrement64(&counters.calls[index]);
  if (!has_behaviours) return;
  // The begin and end lines bracket the pause, so whatever the journal shows between them happened
  // while this callback was still running.
  std::string pause = for_slot("sleep", slot);
  if (!pause.empty()) {
    journal("%s begin", slot);
    Sleep(number(pause, 0));
    journal("%s end", slot);
  }
  if (lists("log", slot)) {
    void (*e3)(const char*);
    void (*e8)(const char*);
    host_entry("e3", &e3);
    host_entry("e8", &e8);
    // Both texts contain percent signs and conversion letters. They come out unchanged only if the
    // host never uses them as a format string.
    if (e3) e3("fixture: 100% of %s and %d stay as they are");
    if (e8) e8("fixture: 50% %s in the log window");
  }
  if (lists("post", slot)) {
    uint32_t (*e9)(evtc_event*, uint32_t);
    uint32_t (*e10)(evtc_event*, uint32_t);
    host_entry("e9", &e9);
    host_entry("e10", &e10);
    evtc_event e = {};
    e.src = 1001;
    e.dst = 1002;
    e.value = 77;
    e.skill_id = 5555;
    uint32_t a = e9 ? e9(&e, table.signature) : 0;
    // Read after the call, from the same event that was passed by address, so the line shows what
    // the host left in it.
    journal("%s e9 -> %u state=%u tail=%u", slot, a, e.state_change, *reinterpret_cast<uint32_t*>(e.pad));
    // The copy is taken after e9 has returned and so carries over anything written into e. Only
    // the time and the value are set anew.
    evtc_event f = e;
    f.time = 0;
    f.value = 78;
    uint32_t b = e10 ? e10(&f, table.signature) : 0;
    journal("%s e10 -> %u state=%u", slot, b, f.state_change);
  }
  if (lists("list", slot)) {
    void (*listextension)(void (*)(extension_slot*));
    host_entry("listextension", &listextension);
    if (listextension)
      listextension([](extension_slot* s) {
        // For a slot that is still loading, the marker is tested first and its name and build are
        // not read. The lambda captures nothing, which lets it convert to the plain function
        // pointer the export takes.
        journal("list %s %s", s->module == slot_loading ? "(loading)" : text_or_null(s->name),
                s->module == slot_loading ? "" : text_or_null(s->build));
      });
  }
  // The slot is compared before the flag is taken, so callbacks in other slots do not use up the
  // one removal.
  if (value_of("remove_self") == slot && !InterlockedExchange(&removed_self, 1)) {
    HMODULE (*removeextension2)(uint32_t);
    host_entry("removeextension2", &removeextension2);
    HMODULE gone = removeextension2 ? removeextension2(table.signature) : nullptr;
    // This line still runs from the library that was just removed, so its code has to stay mapped
    // until the callback has returned.
    journal("%s removed self -> %s", slot, gone == self_module ? "own module" : gone ? "other" : "null");
  }
  std::string other = for_slot("remove", slot);
  // The value is the other extension's signature: remove=imgui_cb:0x1234 removes that one at the
  // first imgui_cb call. "null" in the journal means that the host returned no module.
  if (!other.empty() && !InterlockedExchange(&removed_other, 1)) {
    HMODULE (*removeextension2)(uint32_t);
    host_entry("removeextension2", &removeextension2);
    HMODULE gone = removeextension2 ? removeextension2(number(other, 0)) : nullptr;
    journal("%s removed %s -> %s", slot, other.c_str(), gone ? "module" : "null");
  }
  // Comes last, so the other configured behaviours have run and are in the journal before the
  // callback faults.
  if (lists("fault", slot)) fault_now();
}

uint32_t CALLBACK on_window_message(HWND window, uint32_t message, WPARAM w, LPARAM l) {
  journal("window_message_cb %p %u %llu %lld", (void*)window, message, (unsigned long long)w, (long long)l);
  act("window_message_cb", 0);
  // A configured result replaces the message number whatever came in; message_result=0 therefore
  // returns 0 for every message.
  return message_result == 0xFFFFFFFF ? message : message_result;
}
uint32_t on_hotkey(HWND window, uint32_t message, WPARAM w, LPARAM l) {
  journal("hotkey_cb %p %u %llu %lld", (void*)window, message, (unsigned long long)w, (long long)l);
  act("hotkey_cb", 1);
  return message_result == 0xFFFFFFFF ? message : message_result;
}

// Serves both combat callbacks, which differ in slot name and counter index. Either pointer to an
// agent, the event and the skill name may be null.
void record_combat(const char* slot, int index, evtc_event* e, extension_agent* src, extension_agent* dst,
                   const char* skill, uint64_t id, uint64_t revision) {
  // Tested here as well as in journal, so that a silent run skips the text formatting too and the
  // benchmark does not count it.
  if (journal_on) {
    char s[160], d[160], ev[96];
    describe_agent(s, sizeof s, src);
    describe_agent(d, sizeof d, dst);
    if (e)
      snprintf(ev, sizeof ev, "%llu/%llu/%d/%u", (unsigned long long)e->src, (unsigned long long)e->dst, e->value,
               e->state_change);
    else
      snprintf(ev, sizeof ev, "null");
    journal("%s ev=%s src=%s dst=%s skill=%s id=%llu rev=%llu", slot, ev, s, d, text_or_null(skill),
            (unsigned long long)id, (unsigned long long)revision);
  }
  act(slot, index);
}
void on_combat(evtc_event* e, extension_agent* src, extension_agent* dst, const char* skill, uint64_t id,
               uint64_t revision) {
  record_combat("combat_cb", 2, e, src, dst, skill, id, revision);
}
void on_combat_local(evtc_event* e, extension_agent* src, extension_agent* dst, const char* skill, uint64_t id,
                     uint64_t revision) {
  record_combat("combat_local_cb", 3, e, src, dst, skill, id, revision);
}

void on_imgui(uint32_t shown, uint32_t hide) {
  journal("imgui_cb %u %u", shown, hide);
  // Needs both draw=1 and a context received through one of the getters; without them the call is
  // only recorded.
  if (draw_window && gui_context) {
    // ImGui draws into whichever context is current, so the host's is selected before the window
    // is begun. Begin and End must stay paired whatever Begin returns.
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(gui_context));
    ImGui::Begin(name_text);
    ImGui::Text("drawn by %s", name_text);
    ImGui::End();
  }
  act("imgui_cb", 4);
}
void on_options_tab() {
  journal("options_tab_cb");
  act("options_tab_cb", 5);
}
void on_options_windows(const char* window) {
  journal("options_windows_cb %s", text_or_null(window));
  act("options_windows_cb", 6);
}
// The three pointers are printed and never followed, so a test or the benchmark may pass null or
// made-up values.
void on_game_tick(agent_record* self, void* character, void* player) {
  journal("game_tick_cb %p %p %p", (void*)self, character, player);
  act("game_tick_cb", 7);
}
void on_agent_added(agent_record* agent) {
  journal("agent_added_cb %p", (void*)agent);
  act("agent_added_cb", 8);
}
void on_agent_removed(agent_record* agent, uint32_t is_self) {
  journal("agent_removed_cb %p %u", (void*)agent, is_self);
  act("agent_removed_cb", 9);
}
void on_game_message() {
  journal("game_message_cb");
  act("game_message_cb", 10);
}
void on_coded_message() {
  journal("coded_message_cb");
  act("coded_message_cb", 11);
}
void on_resize_buffers() {
  journal("resize_buffers_cb");
  act("resize_buffers_cb", 12);
}
void on_pre_draw() {
  journal("pre_draw_cb");
  act("pre_draw_cb", 13);
}

// The line is written before the fault, so the journal shows that the host made the call in either
// case.
void release() {
  journal("release");
  if (value_of("release") == "fault") fault_now();
}

template <class F>
void offer(F* field, F fn, const char* slot) {
  // No callbacks= line means all of them. With callbacks=game_tick_cb,combat_cb those two fields
  // are set and the other twelve are null, which is how the host sees a slot that is not offered.
  std::string list = value_of("callbacks");
  int wanted = list.empty() || list == "all" || (list != "none" && lists("callbacks", slot));
  *field = wanted ? fn : nullptr;
}

// Reached through the address get_init_addr returns, so the configuration and the host's pointers
// are already in place. The incoming published values are written to the journal before they are
// replaced, and a configured fault or null leaves them and the callback fields untouched.
extension_info* init(HMODULE module, uint64_t* published, uint32_t* published_size, uint32_t version) {
  journal("init module=%s published=%llu/%u version=%u", module == self_module ? "own" : "other",
          (unsigned long long)*published, *published_size, version);
  if (init_mode == "fault") fault_now();
  if (init_mode == "null") return nullptr;
  *published = reinterpret_cast<uint64_t>(&counters);
  *published_size = 77;
  // The table gets its texts only here, so a name seen in it also shows that init got past its
  // failure modes.
  table.name = name_text;
  table.build = build_text;
  offer(&table.window_message_cb, &on_window_message, "window_message_cb");
  offer(&table.combat_cb, &on_combat, "combat_cb");
  offer(&table.imgui_cb, &on_imgui, "imgui_cb");
  offer(&table.options_tab_cb, &on_options_tab, "options_tab_cb");
  offer(&table.combat_local_cb, &on_combat_local, "combat_local_cb");
  offer(&table.hotkey_cb, &on_hotkey, "hotkey_cb");
  offer(&table.options_windows_cb, &on_options_windows, "options_windows_cb");
  offer(&table.game_tick_cb, &on_game_tick, "game_tick_cb");
  offer(&table.agent_added_cb, &on_agent_added, "agent_added_cb");
  offer(&table.agent_removed_cb, &on_agent_removed, "agent_removed_cb");
  offer(&table.game_message_cb, &on_game_message, "game_message_cb");
  offer(&table.coded_message_cb, &on_coded_message, "coded_message_cb");
  offer(&table.resize_buffers_cb, &on_resize_buffers, "resize_buffers_cb");
  offer(&table.pre_draw_cb, &on_pre_draw, "pre_draw_cb");
  // bytes the host must copy but never call or read
  table.reserved_a[0] = 0xA1;
  table.reserved_b[1] = 0xB2;
  table.active = 0;
  memcpy(table.spare, "SPAR", 4);
  return &table;
}

// Keeps what the host passes to either getter for later use: host for the export lookups, the
// context and the allocators for drawing. It has to run before any callback that draws or calls
// back into the host.
void record_getter(const char* which, const char* build, void* context, void* swap_chain, HMODULE own,
                   void* (*allocate)(size_t), void (*release_block)(void*), uint32_t constant) {
  gui_context = context;
  host_malloc = allocate;
  host_free = release_block;
  host = own;
  // the allocators work as the runtime's own
  int allocators = 0;
  // Tries a small block only when both functions were given; works=1 in the journal means that the
  // allocation succeeded.
  if (allocate && release_block) {
    void* block = allocate(64);
    allocators = block != nullptr;
    memset(block, 0x5A, 64);
    release_block(block);
  }
  journal("%s build=%s context=%p swap=%p host=%p malloc=%p free=%p works=%d constant=%u", which, build, context,
          swap_chain, (void*)own, (void*)allocate, (void*)release_block, allocators, constant);
  // With the host's context in use, memory may be allocated on one side and freed on the other, so
  // ImGui here must use the host's functions. The lambdas only drop the user data argument that
  // ImGui adds.
  if (context && allocate) ImGui::SetAllocatorFunctions([](size_t n, void*) { return host_malloc(n); },
                                                        [](void* p, void*) { host_free(p); });
}

}  // namespace

extern "C" {

// The configuration is read first because the journal switch and the getter mode come from it. The
// arguments are in the journal before a configured fault or null takes effect.
__declspec(dllexport) void* get_init_addr(const char* build, void* context, void* swap_chain, HMODULE own,
                                          void* (*allocate)(size_t), void (*release_block)(void*),
                                          uint32_t constant) {
  read_config();
  record_getter("get_init_addr", build, context, swap_chain, own, allocate, release_block, constant);
  if (getter_mode == "fault") fault_now();
  if (getter_mode == "null") return nullptr;
  return reinterpret_cast<void*>(&init);
}

// The getter setting does not apply here: the release function is returned even when get_init_addr
// faults or gives null.
__declspec(dllexport) void* get_release_addr(const char* build, void* context, void* swap_chain, HMODULE own,
                                             void* (*allocate)(size_t), void (*release_block)(void*),
                                             uint32_t constant) {
  read_config();
  record_getter("get_release_addr", build, context, swap_chain, own, allocate, release_block, constant);
  return reinterpret_cast<void*>(&release);
}

__declspec(dllexport) const wchar_t* get_update_url(const char* build, uint32_t constant) {
  read_config();
  journal("get_update_url build=%s constant=%u", build, constant);
  // The pointer refers to the library's own string, so it must not be freed and ends with the
  // library.
  return update_url.empty() ? nullptr : update_url.c_str();
}

// The counters of the calls each callback had (benchmark).
__declspec(dllexport) fixture_counters* fixture_calls() { return &counters; }
}

// Attaching only derives the tag from the file name. Reading the file waits for the first exported
// call, which keeps work under the loader lock small.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self_module = instance;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(instance, path, MAX_PATH);
    const wchar_t* file = wcsrchr(path, L'\\');
    file = file ? file + 1 : path;
    WideCharToMultiByte(CP_UTF8, 0, file, -1, tag, sizeof tag - 1, nullptr, nullptr);
    // Cuts at the first dot: "bench0.dll" gives "bench0", and "a.b.dll" would give just "a". Names
    // that differ only behind the first dot share a tag and so a default signature.
    char* dot = strchr(tag, '.');
    if (dot) *dot = 0;
  } else if (reason == DLL_PROCESS_DETACH) {
    // Shows a test that the library was really unloaded, not just taken out of the host's table.
    journal("detach");
  }
  return TRUE;
}
