// What the extension tests share: the journal the fixture extensions write
// to (exported from the test program as "fixture_journal"), copies of the
// fixture libraries with their configuration, a test's own text log, and the
// extension table put back to empty before every case.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "extensions/extension_loader.h"
#include "extensions/extension_table.h"
#include "foundation/log_file_fixture.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/test_files.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "rig/child_process.h"

namespace journal_detail {
inline std::mutex& lock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& lines() {
  static std::vector<std::string> v;
  return v;
}
}  // namespace journal_detail

// The fixtures' sink (one definition per test program: each includes this once).
extern "C" void fixture_journal(const char* line) {
  std::lock_guard<std::mutex> guard(journal_detail::lock());
  journal_detail::lines().push_back(line);
}

inline std::vector<std::string> journal() {
  std::lock_guard<std::mutex> guard(journal_detail::lock());
  return journal_detail::lines();
}
inline void clear_journal() {
  std::lock_guard<std::mutex> guard(journal_detail::lock());
  journal_detail::lines().clear();
}
// The journal's lines that start with prefix, in order.
inline std::vector<std::string> journal_of(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : journal())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}
inline bool journal_has(const std::string& line) {
  std::vector<std::string> all = journal();
  return std::find(all.begin(), all.end(), line) != all.end();
}
// Position of a line in the journal (-1 when absent).
inline int journal_index(const std::string& line) {
  std::vector<std::string> all = journal();
  auto at = std::find(all.begin(), all.end(), line);
  return at == all.end() ? -1 : (int)(at - all.begin());
}
inline bool wait_for_journal(const std::string& line, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (!journal_has(line)) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(5);
  }
  return true;
}

inline std::wstring fixture_library(const wchar_t* name) {
  return program_folder() + L"extension_fixtures\\" + name;
}

inline std::string narrow(const std::wstring& text) {
  std::string out(text.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size(), nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// The newest messages of a channel, newest first.
inline std::vector<std::string> recent_messages(uint32_t channel, uint32_t count) {
  std::vector<std::string> out;
  record_ring* ring = get_message_log()->rings[channel];
  void* start = get_prev_ring_record(ring, nullptr, nullptr);
  void* at = start;
  while (at && out.size() < count) {
    out.push_back(static_cast<message_entry*>(at)->text);
    at = get_prev_ring_record(ring, at, start);
  }
  return out;
}
inline bool channel_has(uint32_t channel, const std::string& text) {
  for (const std::string& m : recent_messages(channel, 64))
    if (m == text) return true;
  return false;
}

// Claims a slot for the library at path and loads it on this thread, as
// discovery (silent 0) or addextension2 (silent 1) would.
inline uint32_t load_library_as_extension(const std::wstring& path, uint32_t silent = 0) {
  extension_slot* slot = claim_extension_slot();
  if (!slot) return 0xFFFFFFFF;
  wchar_t* block = static_cast<wchar_t*>(alloc_bytes(520));
  wcsncpy(block, path.c_str(), 259);
  slot_path(slot) = block;
  slot_copy_limit(slot) = extension_slot_size;
  slot_silent_flag(slot) = silent;
  return load_extension(slot);
}

inline extension_slot* loaded_slot(const char* name) {
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* s = extension_slot_at(i);
    if (s->module && s->module != slot_loading && s->name && strcmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

// A case with an empty extension table, the test program as the host module
// (its exports are the extension interface) and a text log of its own.
struct extension_host_test : ::testing::Test {
  scratch_folder scratch;
  log_file* log = nullptr;

  void SetUp() override {
    reset_extension_table();
    clear_journal();
    get_message_log();
    own_module = GetModuleHandleW(nullptr);
    g_settings.check_version3_ext = 0;
    log = new log_file(scratch.path.c_str(), L"kestrix.log");
  }
  void TearDown() override {
    wait_for_extension_loads(10000);
    // free what the case loaded, so its files can go with the scratch folder
    for (uint32_t i = 0; i < extension_count(); i++) {
      extension_slot* s = extension_slot_at(i);
      if (s->module && s->module != slot_loading) release_extension(s, reinterpret_cast<HMODULE>(s->module), 1);
    }
    delete log;
    reset_extension_table();
  }

  // A copy of a fixture library under name in the scratch folder, with its
  // configuration (none: the fixture's defaults).
  std::wstring place(const wchar_t* name, const std::string& config = "",
                     const wchar_t* library = L"kx_ext_fixture.dll") {
    std::wstring path = scratch.file(name);
    EXPECT_TRUE(CopyFileW(fixture_library(library).c_str(), path.c_str(), FALSE)) << narrow(path);
    if (!config.empty()) write_whole_file(path + L".cfg", config);
    return path;
  }
  std::string log_text() { return log->read(); }
  bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }
};
