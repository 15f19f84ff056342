// The stand-in game failing for real with the add-on as its d3d11.dll: its
// assertion, its fatal shutdown, an access violation through its
// unhandled-exception path, and its crash-report generator alone. Each run
// reads the whole crash report back from the game's kestrix.log and checks it
// against what the game did (the faulting module and offset, the thread, the
// registers it set, the bytes at the place it failed), the crash message box
// (found and dismissed), the saved kestrix_lastcrash.log and the exit code of
// the end the add-on chose.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crash/crash_box.h"
#include "crash/log_viewer.h"
#include "crash/report_lines.h"
#include "foundation/test_files.h"
#include "loaders/image_symbols.h"
#include "rig/child_process.h"
#include "standin/sites.h"

namespace {

// A fresh game folder: the stand-in and the add-on as its d3d11.dll.
std::wstring make_game_folder(const std::string& name) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring root = std::wstring(cwd) + L"\\standin_crash_runs";
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring folder = root + L"\\" + std::wstring(name.begin(), name.end()) + L"_" +
                        std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  EXPECT_TRUE(CopyFileW((tests_folder() + L"\\standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(),
                        FALSE));
  EXPECT_TRUE(CopyFileW((tests_folder() + L"\\..\\kestrix.dll").c_str(), (folder + L"\\d3d11.dll").c_str(), FALSE));
  return folder;
}

struct game_run {
  DWORD exit_code = 0xFFFFFFFF;
  bool finished = false;
  int boxes = 0;
  std::string output;
};

// Runs the stand-in in folder with its output read, and presses OK on every
// crash box it or its message process shows.
game_run run_game(const std::wstring& folder, const std::wstring& arguments) {
  game_run run;
  EXPECT_TRUE(set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false));
  // the message process loads the add-on by its path in the game folder;
  // Wine would take its own d3d11.dll for that name, Windows takes the file
  EXPECT_TRUE(set_program_load_order(L"rundll32.exe", "d3d11,dxgi=n,b", false));
  std::wstring exe = folder + L"\\standin_game.exe";
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  running_child child;
  if (!start_child(&child, exe, command, folder, nullptr)) {
    ADD_FAILURE() << "the stand-in does not start: error " << child.result.start_error;
    return run;
  }
  crash_box_watch watch(child.process.dwProcessId);
  child_run ran = finish_child(&child, 150000, 99);
  run.boxes = watch.stop();
  run.exit_code = ran.exit_code;
  run.finished = ran.finished != 0;
  run.output = ran.output;
  return run;
}

// The line of text that starts with start ("" when none does).
std::string line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (starts_with(line, start)) return line;
  return "";
}

unsigned long long hex_after(const std::string& line, const std::string& label) {
  size_t at = line.find(label);
  return at == std::string::npos ? 0 : strtoull(line.c_str() + at + label.size(), nullptr, 16);
}

std::string hex12(unsigned long long value) {
  char text[32];
  snprintf(text, sizeof text, "0x%012llX", value);
  return text;
}

struct crash_case {
  const char* name;
  const wchar_t* arguments;  // beside --entry d3d11 --frames 20
  int kind;                  // how the game fails
  bool addon_ends_it;        // the add-on ends the game (1) rather than the game's own handling (9)
  bool log_opened;           // the saved log is opened once the box is closed
};

void PrintTo(const crash_case& c, std::ostream* os) { *os << c.name; }

class standin_crash : public testing::TestWithParam<crash_case> {};

TEST_P(standin_crash, the_report_matches_what_the_game_did_and_the_end_follows_the_decision) {
  const crash_case& c = GetParam();
  register_log_viewer();
  size_t opened_offset = read_file_text(opened_record()).size();
  std::wstring folder = make_game_folder(c.name);
  game_run run = run_game(folder, std::wstring(L"--entry d3d11 --frames 20 ") + c.arguments);
  ASSERT_TRUE(run.finished) << run.output;
  const std::string& out = run.output;

  // the end: the add-on's own (exit 1 after its message) or the game's (9)
  EXPECT_EQ(run.exit_code, c.addon_ends_it ? 1u : 9u) << out;
  EXPECT_EQ(run.boxes, c.addon_ends_it ? 1 : 0) << out;
  EXPECT_EQ(out.find("standin: the game's own crash handling ends the game") != std::string::npos, !c.addon_ends_it)
      << out;
  std::string log = read_file_text(folder + L"\\addons\\kestrix\\kestrix.log");
  std::wstring saved_path = folder + L"\\addons\\kestrix\\kestrix_lastcrash.log";
  if (c.addon_ends_it) {
    EXPECT_EQ(read_file_text(saved_path), log) << "the saved log is the whole text log";
  } else {
    EXPECT_EQ(GetFileAttributesW(saved_path.c_str()), INVALID_FILE_ATTRIBUTES);
  }

  // the failing thread, as the game names it
  const std::string fails = "standin: the game fails (";
  size_t at = out.find(fails);
  ASSERT_NE(at, std::string::npos) << out;
  unsigned long failing_thread = strtoul(out.c_str() + out.find(" thread ", at) + 8, nullptr, 10);
  ASSERT_NE(failing_thread, 0u) << out;

  // the place the game failed, from the game's own file
  std::vector<uint8_t> image;
  ASSERT_TRUE(read_whole_file((folder + L"\\standin_game.exe").c_str(), image));
  bool fault = c.kind == standin_crash_exception;
  uint32_t site_rva = find_symbol_rva(image, fault ? "standin_crash_fault_site" : "standin_crash_capture_site");
  ASSERT_NE(site_rva, 0u);

  std::vector<std::string> lines = split_lines(log);
  // the stamped lines of the crash, in order, before the report
  std::string game_file = utf8(folder) + "\\standin_game.exe";
  std::vector<std::string> stamped;
  for (const std::string& line : lines)
    if (line.find(": error: ") != std::string::npos) stamped.push_back(line.substr(line.find(": error: ") + 2));
  std::vector<std::string> expected_stamped;
  char text[1024];
  if (c.kind == standin_crash_assertion) {
    snprintf(text, sizeof text, "error: intercepted vyr assertion fail \"%s\", file \"%s\", line %u",
             standin_crash_assertion_text, standin_crash_assertion_file, standin_crash_assertion_line);
    expected_stamped.push_back(text);
  } else if (c.kind == standin_crash_fatal) {
    snprintf(text, sizeof text, "error: intercepted vyr shutdown \"%s\", file \"%s\"", standin_crash_fatal_reason,
             standin_crash_fatal_file);
    expected_stamped.push_back(text);
  } else if (fault) {
    snprintf(text, sizeof text, "error: intercepted unhandled hardware exception at \"%s :0+x%X\" thread %lu",
             game_file.c_str(), site_rva, failing_thread);
    expected_stamped.push_back(text);
  } else {
    expected_stamped.push_back("error: client crash report generator called, crash reason unknown");
  }
  EXPECT_EQ(stamped, expected_stamped) << log;

  // every section in order with its exact headers
  std::vector<report_section> sections = report_sections(lines);
  std::vector<std::string> headers;
  for (const report_section& s : sections) headers.push_back(s.header);
  std::vector<std::string> expected_headers = report_section_headers;
  if (fault) expected_headers.insert(expected_headers.begin(), report_info_header);
  ASSERT_EQ(headers, expected_headers) << log;
  auto section = [&](const std::string& header) -> const std::vector<std::string>& {
    for (const report_section& s : sections)
      if (s.header == header) return s.lines;
    static const std::vector<std::string> none;
    return none;
  };

  // modules: the game first, with the add-on among the others
  const std::vector<std::string>& modules = section(report_section_headers[1]);
  ASSERT_FALSE(modules.empty());
  EXPECT_NE(modules[0].find(" " + game_file), std::string::npos) << modules[0];
  unsigned long long game_base = strtoull(modules[0].c_str() + 3, nullptr, 16) - 4096;
  bool addon_listed = false;
  for (const std::string& line : modules) addon_listed |= line.find(utf8(folder) + "\\d3d11.dll") != std::string::npos;
  EXPECT_TRUE(addon_listed) << log;
  unsigned long long site = game_base + site_rva;

  if (fault) {
    const std::vector<std::string>& info = section(report_info_header);
    snprintf(text, sizeof text, "\taddress: %12llX", site);
    std::vector<std::string> expected_info = {"\tcode:        C0000005", text, "\tflags:              0"};
    EXPECT_EQ(info, expected_info);
  }

  // system: the lines of this machine, wine's version last
  const std::vector<std::string>& system = section(report_section_headers[0]);
  ASSERT_GE(system.size(), 4u);
  EXPECT_TRUE(starts_with(system[0], "\twindows: ")) << system[0];
  EXPECT_TRUE(starts_with(system[1], "\tcpu: ")) << system[1];
  EXPECT_TRUE(starts_with(system[2], "\tram: ") && system[2].find("MB used") != std::string::npos) << system[2];
  std::string wine;
  for (const std::string& line : lines)
    if (line.find(": info: detected wine ") != std::string::npos)
      wine = "\twine: " + line.substr(line.find(": info: detected wine ") + 22);
  EXPECT_EQ(system.back(), wine);

  // threads: the failing one without a read RIP, the render loop's main thread with one
  const std::vector<std::string>& threads = section(report_section_headers[2]);
  char tid[16];
  snprintf(tid, sizeof tid, "\t%5lu: 0x", failing_thread);
  std::string failing = line_starting(threads, tid);
  std::string short_game = "...\\" + utf8(folder.substr(folder.rfind(L'\\') + 1)) + "\\standin_game.exe";
  EXPECT_NE(failing.find(" 0x<callthread> " + short_game), std::string::npos) << failing << "\n" << log;
  int with_rip = 0;
  for (const std::string& line : threads) with_rip += line.find("<callthread>") == std::string::npos;
  EXPECT_GE(with_rip, 1) << log;

  // registers: the game's marks, the place it failed
  const std::vector<std::string>& registers = section(report_section_headers[3]);
  std::string all_registers;
  for (const std::string& line : registers) all_registers += line + "\n";
  for (int i = 0; i < 14; i++) {
    char mark[64];
    std::string name = standin_crash_mark_names[i];
    snprintf(mark, sizeof mark, "%s:%s0x%016llX", name.c_str(), name.size() == 2 ? "  " : name.size() == 3 ? " " : "",
             (unsigned long long)standin_crash_marks[i]);
    EXPECT_NE(all_registers.find(mark), std::string::npos) << mark << "\n" << all_registers;
  }
  if (fault) {
    EXPECT_NE(all_registers.find("\tRCX: 0x0000000000000010 "), std::string::npos) << all_registers;
  }
  unsigned long long rip = hex_after(all_registers, "\tRIP: 0x");
  unsigned long long rsp = hex_after(all_registers, "\tRSP: 0x");
  EXPECT_EQ(rip, site) << all_registers;
  EXPECT_TRUE(starts_with(registers.back(), "\terrno: ")) << registers.back();

  // code: from 64 bytes before the place, its row marked, the game's instruction there
  const std::vector<std::string>& code = section(report_section_headers[4]);
  std::vector<dump_row> rows;
  for (const std::string& line : code) {
    dump_row row;
    ASSERT_TRUE(parse_dump_row(line, &row)) << line;
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 8u) << log;
  EXPECT_EQ(rows[0].address, rip - 64);
  EXPECT_EQ(rows[4].address, rip);
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i].mark, i == 4 ? '>' : ':') << code[i];
  // mov [rcx], eax at the fault; add rsp, 0x28 behind the context capture
  const std::vector<uint8_t> instruction = fault ? std::vector<uint8_t>{0x89, 0x01}
                                                 : std::vector<uint8_t>{0x48, 0x83, 0xC4, 0x28};
  EXPECT_EQ(std::vector<uint8_t>(rows[4].bytes, rows[4].bytes + instruction.size()), instruction) << code[4];

  // stack: from 96 bytes below RSP to 512 above, its row marked
  const std::vector<std::string>& stack = section(report_section_headers[5]);
  ASSERT_EQ(stack.size(), (96u + 512u) / 16u) << log;
  dump_row first, marked;
  ASSERT_TRUE(parse_dump_row(stack[0], &first));
  ASSERT_TRUE(parse_dump_row(stack[6], &marked));
  EXPECT_EQ(first.address, rsp - 96);
  EXPECT_EQ(marked.address, rsp);
  EXPECT_EQ(marked.mark, '>');

  // trace: from the place the game failed, through the game's frames
  const std::vector<std::string>& trace = section(report_section_headers[6]);
  ASSERT_GE(trace.size(), 2u) << log;
  trace_frame frame;
  ASSERT_TRUE(parse_trace_frame(trace[0], &frame)) << trace[0];
  EXPECT_EQ(frame.pc, rip);
  EXPECT_EQ(frame.rva, site_rva);
  EXPECT_TRUE(starts_with(frame.module, "standin_game")) << trace[0];
  EXPECT_EQ(trace[0].substr(0, 15), "\t" + hex12(rip)) << trace[0];
  std::string named;
  for (const std::string& line : trace)
    if (parse_trace_frame(line, &frame) && starts_with(frame.module, "standin_game")) named += frame.symbol + " ";
  EXPECT_NE(named.find("run_logic_thread"), std::string::npos) << "the game's frames by name\n" << log;

  // the saved log opened for the player, once the box was closed
  std::vector<std::string> opened;
  for (DWORD waited = 0; waited < (c.log_opened ? 10000u : 2000u) && opened.empty(); waited += 100) {
    Sleep(100);
    opened = opened_in(folder, opened_offset);
  }
  EXPECT_EQ(opened.size(), c.log_opened ? 1u : 0u);
  if (!opened.empty()) {
    EXPECT_NE(opened[0].find("kestrix_lastcrash.log"), std::string::npos) << opened[0];
  }
}

const crash_case crash_cases[] = {
    {"assertion", L"--crash assertion", standin_crash_assertion, true, true},
    {"fatal_shutdown", L"--crash fatal", standin_crash_fatal, true, true},
    {"exception", L"--crash exception", standin_crash_exception, true, true},
    // the message shows all the same; only the log is not opened
    {"exception_ignore_error_log", L"--crash exception --setting ignore_error_log=1", standin_crash_exception,
     true, false},
    // no cause intercepted: the report, then the game's own handling
    {"report_without_a_cause", L"--crash report", standin_crash_report, false, false},
    // the player leaves crashes of this game build to the game
    {"exception_on_the_filtered_build", L"--crash exception --setting ueh_filter=151515", standin_crash_exception,
     false, false},
    {"assertion_on_another_build", L"--crash assertion --setting ueh_filter=151514", standin_crash_assertion, true,
     true},
    // another module switched the extended mode on
    {"exception_in_extended_mode", L"--crash exception --extended-mode 1", standin_crash_exception, false, false},
};

INSTANTIATE_TEST_SUITE_P(modes, standin_crash, testing::ValuesIn(crash_cases),
                         [](const testing::TestParamInfo<crash_case>& info) { return std::string(info.param.name); });

}  // namespace
