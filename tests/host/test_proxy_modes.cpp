// Each way into a process, run for real: a harness program is copied into a
// folder of its own, under the case's name, with kestrix.dll under the name
// it is to have (and a chain-loaded or stand-in library where the case needs
// one), run under the Wine load order the case asks for, and its report read
// line by line.
#include <gtest/gtest.h>
#include <windows.h>
#include "kestrix_file.h"
#include "rig/child_process.h"
#include <string>
#include <vector>

namespace {

std::wstring current_folder() {
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  return folder;
}

struct placed_file {
  const char* source;  // "kestrix" for the product, else a file of the test folder
  const char* name;    // its name in the case's folder
};

// One row of the table. The title also becomes the folder name, the program's file name and the
// test's name, so it must be unique and made of letters, digits and underscores only.
struct mode_case {
  const char* title;
  const char* program;  // harness program, copied into the folder
  std::vector<placed_file> files;
  // Wine's own syntax: "d3d11=n,b" tries a native file before the built-in one, which lets the
  // copy in the case's folder win, and "dxgi=" disables the library.
  const char* overrides;  // added to the Wine load order, "" for none
  // For proxy_harness.exe these are steps carried out from left to right, so their order decides
  // which entry of the library is called first.
  const char* arguments;
  DWORD exit_code;
  std::vector<const char*> expected;  // substrings, each in the line of the one before or later
  std::vector<const char*> absent;    // substrings no line may hold
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const mode_case& c, std::ostream* out) { *out << c.title; }

// exit_code means something only when finished is 1. A child that did not start or did not end
// leaves both at 0.
struct run_result {
  int finished;
  DWORD exit_code;
  std::vector<std::string> lines;
};

std::wstring make_case_folder(const char* title) {
  std::wstring root = current_folder() + L"\\proxy_modes";
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring folder = root + L"\\" + widen_utf8(title);
  CreateDirectoryW(folder.c_str(), nullptr);
  // Clears what an earlier run left, because a library from an older form of the case could still
  // be picked up by the loader and change the outcome.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Folders are skipped, so the addons folder survives; its settings file is written anew
      // below.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // the player has update checks off: no case asks the product's download server
  std::wstring addon = folder + L"\\addons";
  CreateDirectoryW(addon.c_str(), nullptr);
  addon += L"\\kestrix";
  CreateDirectoryW(addon.c_str(), nullptr);
  // The file is UTF-16 and begins with a byte order mark. The hex escape ends at the bracket only
  // because that is no hex digit; a letter from a to f in its place would be taken into the
  // escape.
  static const wchar_t settings[] = L"\xFEFF[session]\r\ncheck_version3=0\r\n";
  HANDLE ini = CreateFileW((addon + L"\\kestrix.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ini != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // wcslen leaves out the terminator, so no null character ends up in the file.
    WriteFile(ini, settings, (DWORD)(wcslen(settings) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(ini);
  }
  return folder;
}

// The environment of this process with the Wine load order extended.
std::vector<wchar_t> environment_with(const char* overrides) {
  std::vector<wchar_t> block;
  std::wstring load_order;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one, so each step moves past
  // a string and its terminator.
  for (wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    // The inherited value is lifted out, not copied, so the new block holds the variable once. 17
    // is the length of the name with its equals sign.
    if (_wcsnicmp(entry, L"WINEDLLOVERRIDES=", 17) == 0) {
      load_order = entry + 17;
      continue;
    }
    block.insert(block.end(), entry, entry + wcslen(entry) + 1);
  }
  FreeEnvironmentStringsW(strings);
  // The case's setting goes behind the inherited one: "mscoree=" and "d3d11=n,b" become
  // "mscoree=;d3d11=n,b". The separator is left out when nothing was inherited.
  if (*overrides) load_order += (load_order.empty() ? L"" : L";") + widen_utf8(overrides);
  std::wstring entry = L"WINEDLLOVERRIDES=" + load_order;
  // The extra 1 takes the string's terminator along; the null pushed next closes the whole block.
  block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  block.push_back(0);
  return block;
}

run_result run_case(const mode_case& c) {
  run_result result = {0, 0, {}};
  std::wstring folder = make_case_folder(c.title);
  std::wstring program_name = widen_utf8(c.title) + L".exe";
  std::wstring program = folder + L"\\" + program_name;
  // The load order is set for the program by its file name as well as in the environment below. As
  // each case has its own program name, settings made by name do not mix between cases.
  EXPECT_TRUE(set_program_load_order(program_name, c.overrides, true));
  EXPECT_TRUE(CopyFileW((current_folder() + L"\\" + widen_utf8(c.program)).c_str(), program.c_str(), FALSE));
  for (const placed_file& f : c.files) {
    std::wstring source =
        std::string(f.source) == "kestrix" ? kestrix_file() : current_folder() + L"\\" + widen_utf8(f.source);
    EXPECT_TRUE(CopyFileW(source.c_str(), (folder + L"\\" + widen_utf8(f.name)).c_str(), FALSE)) << f.name;
  }

  // The quotes keep a path with spaces together as the first argument.
  std::wstring command = L"\"" + program + L"\" " + widen_utf8(c.arguments);
  std::vector<wchar_t> environment = environment_with(c.overrides);
  child_run run = run_child(program, command, folder, environment.data(), 120000, 99);
  EXPECT_TRUE(run.started) << run.start_error;
  // finished is still 0 here, so the caller's assertion stops the test before the exit code is
  // looked at.
  if (!run.started) return result;
  if (run.finished) {
    result.finished = 1;
    result.exit_code = run.exit_code;
  }
  size_t start = 0;
  const std::string& text = run.output;
  // Splits at line feeds and drops a carriage return before them: "a\r\nb" gives "a" and "b". A
  // last line without an ending is kept, empty lines in between are kept, and a final line feed
  // adds no empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.lines.push_back(line);
    start = end + 1;
  }
  return result;
}

// Joins the lines again for failure messages, so that a failed check shows the child's whole
// report.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class proxy_mode : public ::testing::TestWithParam<mode_case> {};

TEST_P(proxy_mode, reports_what_the_mode_must_show) {
  const mode_case& c = GetParam();
  run_result r = run_case(c);
  // Fatal, because a report that was cut short would make every later check fail as well and hide
  // the cause.
  ASSERT_TRUE(r.finished) << "the harness did not end; it said:\n" << joined(r.lines);
  EXPECT_EQ(c.exit_code, r.exit_code) << joined(r.lines);
  size_t next = 0;
  for (const char* expected : c.expected) {
    // The search starts at the line of the last match, not after it, so several substrings may
    // match one line, as the two parts of the link in loader_a do.
    size_t i = next;
    while (i < r.lines.size() && r.lines[i].find(expected) == std::string::npos) i++;
    EXPECT_LT(i, r.lines.size()) << "missing (in order): " << expected << "\n" << joined(r.lines);
    // After a miss the position stays put, so the remaining substrings are still searched for and
    // one run can show several gaps.
    if (i < r.lines.size()) next = i;
  }
  // Unlike the expected strings, these are looked for in the whole report, whatever the position.
  for (const char* absent : c.absent)
    for (const std::string& line : r.lines) EXPECT_EQ(std::string::npos, line.find(absent)) << line;
}

// Shared by the cases where D3D11 calls must end in the system's library: the slot shows its full
// path in lower case, and self=0 is expected beside it.
const char* const system_d3d11 = "d3d11_slot=c:\\windows\\system32\\d3d11.dll self=0";
const char* const system_dxgi = "dxgi_slot=c:\\windows\\system32\\dxgi.dll self=0";

// In the proxy_harness rows, entry_id follows the entry called first: device 4, swapchain 5,
// factory0 6, factory1 7. That call also decides which family a chain-loaded library serves. In
// chain_takes_d3d11, device comes first, so the chain answers it and dxgi stays with the system;
// in chain_takes_dxgi, factory0 comes first and the roles swap. simultaneous_first_calls leaves
// the step number open because any of the eight threads may win, and excludes -1 and 0 through its
// absent strings. Reordering a row's steps therefore changes what it must expect.
const mode_case mode_cases[] = {
    {"as_d3d11",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll device factory2 swapchain kmt state",
     0,
     {"load ok=1", "device hr=0x00000000 pixel=0xFFC08040", "factory2 hr=0x00000000",
      "swapchain hr=0x00000000 pixel=0xFFC08040 present=0x00000000", "kmt status=",
      "start_flag=1 start_calls=1 start_on_step=1", "entry_family=11 dxgi_entry_family=0 entry_id=4 chainloading=0",
      system_d3d11, system_dxgi, "done"},
     {"exception"}},
    {"as_d3d11_swap_chain_first",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll swapchain device state",
     0,
     {"swapchain hr=0x00000000 pixel=0xFFC08040", "device hr=0x00000000 pixel=0xFFC08040",
      "start_calls=1 start_on_step=1", "entry_family=11 dxgi_entry_family=0 entry_id=5", "done"},
     {"exception"}},
    {"as_d3d11_factory_first",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll factory0 device state",
     0,
     {"factory0 hr=0x00000000", "device hr=0x00000000 pixel=0xFFC08040", "start_calls=1 start_on_step=1",
      "entry_family=0 dxgi_entry_family=1 entry_id=6", system_d3d11, system_dxgi, "done"},
     {"exception"}},
    {"as_dxgi",
     "proxy_harness.exe",
     {{"kestrix", "dxgi.dll"}},
     "dxgi=n,b",
     "load=dxgi.dll factory1 adapter_device factory2 state",
     0,
     {"factory1 hr=0x00000000", "adapter_device adapter=0x00000000 hr=0x00000000 pixel=0xFFC08040",
      "factory2 hr=0x00000000", "start_calls=1 start_on_step=1",
      "entry_family=0 dxgi_entry_family=2 entry_id=7 chainloading=0", system_d3d11, system_dxgi, "done"},
     {"exception"}},
    // Named dxgi.dll, the library loads the system dxgi by its full path and
    // d3d11 by plain name, which finds the stand-in next to the program.
    {"as_dxgi_plain_named_d3d11",
     "proxy_harness.exe",
     {{"kestrix", "dxgi.dll"}, {"chain_test.dll", "d3d11.dll"}},
     "dxgi,d3d11=n,b",
     "load=dxgi.dll factory0 device state",
     0,
     {"factory0 hr=0x00000000", "device hr=0x00C4A101", "entry_family=0 dxgi_entry_family=1 entry_id=6 chainloading=0",
      "state d3d11_slot=z:", system_dxgi, "done"},
     {"exception"}},
    {"unresolved_before_the_start",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll factory2 state",
     3,
     {"load ok=1", "exception code=0xC0000002 noncontinuable=1"},
     {"factory2 hr", "state", "done"}},
    {"unresolved_after_the_start",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll device call=DXGIDeclareAdapterRemovalSupport state",
     3,
     {"device hr=0x00000000 pixel=0xFFC08040", "exception code=0xC0000002 noncontinuable=1"},
     {"returned", "done"}},
    {"chain_takes_d3d11",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}, {"chain_test.dll", "d3d11_chainload.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll device core kmt factory2 state",
     0,
     {"device hr=0x00C4A101", "core hr=0x887A0004", "kmt status=0x00C4A102", "factory2 hr=0x00000000",
      "entry_family=11 dxgi_entry_family=0 entry_id=4 chainloading=1", "\\d3d11_chainload.dll self=0", system_dxgi,
      "done"},
     {"exception"}},
    {"chain_takes_dxgi",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}, {"chain_test.dll", "d3d11_chainload.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll factory0 factory1 factory2 device state",
     0,
     {"factory0 hr=0x00C4A103", "factory1 hr=0x887A0004", "factory2 hr=0x00C4A104",
      "device hr=0x00000000 pixel=0xFFC08040", "entry_family=0 dxgi_entry_family=1 entry_id=6 chainloading=1",
      system_d3d11, "\\d3d11_chainload.dll self=0", "done"},
     {"exception"}},
    {"missing_system_library",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b;dxgi=",
     "watch load=d3d11.dll device state",
     0,
     {"load ok=1", "message_box text=kestrix: missing system dll, exiting"},
     {"device hr", "state", "done"}},
    {"simultaneous_first_calls",
     "proxy_harness.exe",
     {{"kestrix", "d3d11.dll"}},
     "d3d11=n,b",
     "load=d3d11.dll race=8 state",
     0,
     {"race threads=8 succeeded=8", "start_calls=1 start_on_step=", "entry_id=4", "done"},
     {"start_on_step=-1", "start_on_step=0", "exception"}},
    {"loader_a",
     "loader_a.exe",
     {{"kestrix", "kestrix.dll"}, {"chain_test.dll", "kestrix_chainload.dll"}},
     "",
     "kestrix.dll",
     0,
     {"load ok=1", "def signature=0xFFF694D1 kind=1 version=0x0230 zero=1 flags=7 link_kind=3 unload=0",
      "def name=kestrix author=ambervale description=combat metrics", "def link=https://",
      "/kestrix/x64/d3d11.dll", "def text_blocks=384,384,384", "def distinct=1 same=1",
      "start_flag=0 start_calls=0 start_on_step=-1", "device hr=0x00000000 pixel=0xFFC08040", "identifier=0x230",
      "start_flag=1 start_calls=1 start_on_step=0", "entry_family=1 dxgi_entry_family=0 entry_id=0 chainloading=0",
      system_d3d11, system_dxgi, "has kestrix_chainload.dll=1", "done"},
     {"exception"}},
    {"loader_a_plain_names",
     "loader_a.exe",
     {{"kestrix", "kestrix.dll"}, {"chain_test.dll", "d3d11.dll"}},
     "d3d11=n,b",
     "kestrix.dll",
     0,
     {"device hr=0x00C4A101", "start_calls=1 start_on_step=0", "chainloading=0", "state d3d11_slot=z:",
      system_dxgi, "done"},
     {"exception"}},
    {"loader_b",
     "loader_b.exe",
     {{"kestrix", "kestrix.dll"}},
     "",
     "kestrix.dll",
     0,
     {"description name=kestrix kind=1 version=0x230 zero=1", "description text=combat metrics",
      "required name=d3d9_wrapper kind=2 version=0x0 zero=1",
      "required text=Wrapper for d3d9 API that includes hooking and custom d3d9 loading", "description distinct=1",
      "load result=0", "enable calls=(213,1)(218,1)(256,2)",
      "subscribe event=D3D9_PRE_SWC_Present subscriber=kestrix handler=other reserved=0",
      "subscribe event=D3D9_PRE_SWC_ResizeBuffers subscriber=kestrix handler=other reserved=0",
      "subscribe event=D3D9_POST_DXGI_CreateSwapChain subscriber=kestrix handler=start reserved=0",
      "start_flag=0 start_calls=0 start_on_step=-1", "device hr=0x00000000 pixel=0xFFC08040",
      "start_flag=1 start_calls=1 start_on_step=2", "entry_family=1 dxgi_entry_family=0 entry_id=0 chainloading=0",
      "unload result=0", "unsubscribe D3D9_PRE_SWC_Present by kestrix",
      "unsubscribe D3D9_PRE_SWC_ResizeBuffers by kestrix", "unsubscribe D3D9_POST_DXGI_CreateSwapChain by kestrix",
      "subscriptions left=0", "done"},
     {"exception"}},
};

// Uses the title as the test's name, so one case can be picked by filter, for example
// modes/proxy_mode.reports_what_the_mode_must_show/as_dxgi.
INSTANTIATE_TEST_SUITE_P(modes, proxy_mode, ::testing::ValuesIn(mode_cases),
                         [](const ::testing::TestParamInfo<mode_case>& info) { return std::string(info.param.title); });

}  // namespace
