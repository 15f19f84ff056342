// The stand-in game plays its scripted fight with the add-on as its
// d3d11.dll and log saving on: the add-on sees the fight only through its
// hooks, and the combat log it saves is read back here with the tests' own
// reader of the file layout. It must hold the squad and the boss, every
// strike the game's script sent, and per player the strike damage total the
// game printed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "evtc/evtc_reader.h"
#include "foundation/folder_tree.h"
#include "foundation/test_files.h"
#include "rig/child_process.h"
#include "zip.h"

namespace {


// every .zevtc below folder
void find_archives(const std::wstring& folder, std::vector<std::wstring>* out) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      find_archives(path, out);
    else if (name.size() > 6 && name.compare(name.size() - 6, 6, L".zevtc") == 0)
      out->push_back(path);
  } while (FindNextFileW(h, &data));
  FindClose(h);
}

// the one entry of a .zevtc
std::vector<uint8_t> unpack(const std::wstring& path, size_t* entries) {
  std::vector<uint8_t> bytes;
  zip_t* z = zip_open(narrow_utf8(path).c_str(), 0, 'r');
  if (!z) return bytes;
  *entries = (size_t)zip_entries_total(z);
  if (zip_entry_openbyindex(z, 0) == 0) {
    void* buffer = nullptr;
    size_t size = 0;
    if (zip_entry_read(z, &buffer, &size) >= 0 && buffer) bytes.assign((uint8_t*)buffer, (uint8_t*)buffer + size);
    free(buffer);
    zip_entry_close(z);
  }
  zip_close(z);
  return bytes;
}

bool has_line(const std::string& output, const std::string& line) {
  for (const std::string& l : text_lines(output))
    if (l == line) return true;
  return false;
}

// A fresh game folder standin_runs\<name>_<process id> below the working
// folder, holding the stand-in game and the add-on as its d3d11.dll.
void make_game_folder(const std::wstring& name, std::wstring* folder) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  *folder = std::wstring(cwd) + L"\\standin_runs";
  CreateDirectoryW(folder->c_str(), nullptr);
  *folder += L"\\" + name + L"_" + std::to_wstring(GetCurrentProcessId());
  delete_tree(*folder);
  CreateDirectoryW(folder->c_str(), nullptr);
  std::wstring own = program_folder();
  ASSERT_TRUE(CopyFileW((own + L"standin_game.exe").c_str(), (*folder + L"\\standin_game.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((own + L"..\\kestrix.dll").c_str(), (*folder + L"\\d3d11.dll").c_str(), FALSE));
}

// The add-on's settings folder in the game folder, made; the ini's path.
std::wstring make_settings_folder(const std::wstring& folder) {
  CreateDirectoryW((folder + L"\\addons").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\addons\\kestrix").c_str(), nullptr);
  return folder + L"\\addons\\kestrix\\kestrix.ini";
}

// The folder's game run with the add-on loaded as its d3d11.dll (arguments:
// what follows the program's name), to its clean end.
void run_game(const std::wstring& folder, const std::wstring& arguments, child_run* run) {
  ASSERT_TRUE(set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false));
  std::wstring exe = folder + L"\\standin_game.exe";
  *run = run_child(exe, L"\"" + exe + L"\" " + arguments, folder, nullptr, 240000, 0xDEAD);
  ASSERT_TRUE(run->started);
  ASSERT_TRUE(run->finished) << run->output;
  EXPECT_EQ(run->exit_code, 0u) << run->output;
}

struct squad_player {
  const char* name;
  const char* account;
  const char* subgroup;
  uint32_t profession;
};
const squad_player squad[6] = {
    {"Mira Coldwater", "mira.4821", "1", 1},   {"Tobin Ashgrove", "tobin.1193", "1", 2},
    {"Sela Brightwind", "sela.7720", "1", 3},  {"Corin Halloway", "corin.3054", "2", 4},
    {"Ysolde Marr", "ysolde.6617", "2", 5},    {"Brannock Tull", "brannock.2288", "2", 7},
};

TEST(standin_fight, the_saved_log_holds_the_squad_the_boss_and_every_strike_of_the_fight) {
  std::wstring folder;
  ASSERT_NO_FATAL_FAILURE(make_game_folder(L"fight", &folder));
  // a player's settings: boss logs saved, into a folder of the game's own
  std::wstring logs = folder + L"\\logs";
  std::wstring ini = make_settings_folder(folder);
  ASSERT_TRUE(write_whole_file(
      ini, "[session]\r\nboss_encounter_saving=1\r\nboss_encounter_path=" + narrow_utf8(logs) + "\r\n"));

  child_run run;
  ASSERT_NO_FATAL_FAILURE(
      run_game(folder, L"--entry d3d11 --frames 10 --fight default --fight-strikes strikes.txt", &run));
  EXPECT_NE(run.output.find("standin: game checks passed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("standin: add-on squad message: squad: <c=#FFFF60>combat set to 15438:0 (Ashen Colossus)"),
            std::string::npos)
      << run.output;

  // what the game printed: each player's strike damage on the boss
  std::map<std::string, uint64_t> printed;
  for (const std::string& line : text_lines(run.output)) {
    const std::string key = "standin: fight total ";
    if (line.compare(0, key.size(), key) != 0) continue;
    size_t space = line.find_last_of(' ');
    printed[line.substr(key.size(), space - key.size())] = std::stoull(line.substr(space + 1));
  }
  ASSERT_EQ(printed.size(), 6u) << run.output;

  std::vector<std::wstring> archives;
  find_archives(logs, &archives);
  ASSERT_EQ(archives.size(), 1u) << run.output;
  EXPECT_NE(archives[0].find(L"\\kestrix.cbtlogs\\Ashen Colossus (15438)\\"), std::wstring::npos);
  size_t entries = 0;
  evtc_file log = read_evtc(unpack(archives[0], &entries));
  ASSERT_TRUE(log.ok) << log.error;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(log.magic, "EVTC");
  EXPECT_EQ(log.log_id, 15438);

  // the squad: names, accounts, subgroups and professions; the boss
  std::map<std::string, uint64_t> id_of;
  for (const evtc_read_agent& a : log.agents)
    if (!a.names.empty()) id_of[a.names[0]] = a.id;
  for (const squad_player& p : squad) {
    SCOPED_TRACE(p.name);
    auto found = std::find_if(log.agents.begin(), log.agents.end(),
                              [&](const evtc_read_agent& a) { return !a.names.empty() && a.names[0] == p.name; });
    ASSERT_NE(found, log.agents.end());
    ASSERT_GE(found->names.size(), 3u);
    EXPECT_EQ(found->names[1], p.account);
    EXPECT_EQ(found->names[2], p.subgroup);
    EXPECT_EQ(found->profession, p.profession);
    EXPECT_EQ(found->squad, 2);  // in the squad
  }
  auto boss = std::find_if(log.agents.begin(), log.agents.end(), [](const evtc_read_agent& a) {
    return !a.names.empty() && a.names[0] == "Ashen Colossus";
  });
  ASSERT_NE(boss, log.agents.end());
  EXPECT_EQ(boss->profession, 15438u);
  EXPECT_EQ(boss->elite, 0xFFFFFFFFu);

  // every strike the script sent, as a direct hit: striker, target, skill,
  // amount and whether it was critical; nothing else on the boss
  using strike = std::tuple<uint64_t, uint64_t, uint32_t, int32_t, uint8_t>;
  std::vector<strike> sent, logged;
  for (const std::string& line : text_lines(read_file_text(folder + L"\\strikes.txt"))) {
    char source[64], target[64];
    unsigned tick, skill, amount, critical;
    if (sscanf(line.c_str(), "%u\t%63[^\t]\t%63[^\t]\t%u\t%u\t%u", &tick, source, target, &skill, &amount,
               &critical) != 6)
      continue;
    ASSERT_TRUE(id_of.count(source) && id_of.count(target)) << line;
    sent.emplace_back(id_of[source], id_of[target], skill, (int32_t)amount, critical ? 1 : 0);
  }
  ASSERT_GT(sent.size(), 500u);
  std::map<uint64_t, uint64_t> dealt;  // strike damage on the boss by the striker's id
  for (const evtc_read_event& e : log.events) {
    bool plain_hit = e.state_change() == 0 && !e.raw[51] && !e.raw[52] && !e.raw[49] && e.raw[50] <= 2;
    if (!plain_hit || e.value() == 0) continue;
    logged.emplace_back(e.src(), e.dst(), e.skill_id(), e.value() - (int32_t)e.overstack(), e.raw[50]);
    if (e.dst() == boss->id) dealt[e.src()] += (uint64_t)(e.value() - (int32_t)e.overstack());
  }
  std::sort(sent.begin(), sent.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, sent);
  for (const squad_player& p : squad) EXPECT_EQ(dealt[id_of[p.name]], printed[p.name]) << p.name;

  // the local player's strikes also came as the game's own combat record,
  // damage negative: the add-on's self stats count them as strike damage,
  // hits and crits on a foe, and none of it as healing
  uint64_t self = id_of[squad[0].name];
  int self_hits = 0, self_crits = 0;
  for (const strike& s : sent)
    if (std::get<0>(s) == self) self_hits++, self_crits += std::get<4>(s);
  ASSERT_GT(self_hits, 50);
  EXPECT_TRUE(has_line(run.output, "standin: add-on self stats: strike " + std::to_string(printed[squad[0].name]) +
                                       ", hits " + std::to_string(self_hits) + ", crits " +
                                       std::to_string(self_crits) + ", healing 0, barrier 0"))
      << run.output;

  // the rest of the fight: the squad's buff applied and removed, a player
  // down and up again, the boss's death, the squad entering combat
  size_t applied = 0, removed = 0;
  for (const evtc_read_event& e : log.events) {
    if (e.state_change() || e.skill_id() != 717) continue;
    if (e.raw[52]) removed++;
    else if (e.raw[49]) applied++;
  }
  EXPECT_GE(applied, 6u);
  EXPECT_GE(removed, 2u);
  auto on = [&](uint8_t state, uint64_t id) {
    size_t n = 0;
    for (const evtc_read_event* e : log.with_state(state)) n += e->src() == id;
    return n;
  };
  EXPECT_EQ(on(5, id_of["Brannock Tull"]), 1u);  // down
  EXPECT_EQ(on(3, id_of["Brannock Tull"]), 1u);  // up
  EXPECT_EQ(on(4, boss->id), 1u);                // dead
  // into combat: the squad after the first player (whose entry starts the log)
  EXPECT_GE(log.with_state(1).size(), 5u);
  EXPECT_EQ(log.with_state(47).size(), 1u);      // the target chosen
  if (!testing::Test::HasFailure()) delete_tree(folder);
}

// The fight's totals the game printed, by player name.
std::map<std::string, uint64_t> printed_totals(const std::string& output) {
  std::map<std::string, uint64_t> printed;
  const std::string key = "standin: fight total ";
  for (const std::string& line : text_lines(output)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    size_t space = line.find_last_of(' ');
    printed[line.substr(key.size(), space - key.size())] = std::stoull(line.substr(space + 1));
  }
  return printed;
}

// An area stats window opened by the player's kestrix.ini (the Options window
// closed) ranks the squad by the fight's damage: the rows the add-on drew on
// the ended fight are the six players, the most damage first, each with the
// strike damage the game's script dealt the boss.
TEST(standin_fight, an_area_stats_window_ranks_the_squad_by_the_damage_the_script_dealt) {
  std::wstring folder;
  ASSERT_NO_FATAL_FAILURE(make_game_folder(L"area_stats", &folder));
  std::wstring ini = make_settings_folder(folder);
  // open, and shown on PvE maps; its params are the defaults (an empty blob)
  ASSERT_TRUE(write_whole_file(ini, "[panel_options]\r\nvisible=0\r\n[panel_chcli0]\r\nvisible=257\r\nx=40\r\ny=40\r\n"));

  child_run run;
  ASSERT_NO_FATAL_FAILURE(
      run_game(folder, L"--entry d3d11 --frames 10 --fight default --draw-fight 1 --png screenshot.png", &run));
  std::map<std::string, uint64_t> printed = printed_totals(run.output);
  ASSERT_EQ(printed.size(), 6u) << run.output;

  // the windows the game found open: chcli0 alone, titled by its kind
  std::vector<std::string> headers;
  std::vector<std::pair<std::string, uint64_t>> rows;
  for (const std::string& line : text_lines(run.output)) {
    const std::string key = "standin: area stats ";
    if (line.compare(0, key.size(), key) != 0) continue;
    char name[64];
    unsigned long long amount = 0;
    int row = 0, n = 0;
    if (sscanf(line.c_str(), "standin: area stats chcli0 row %d: %n", &row, &n) == 1 && n > 0) {
      std::string rest = line.substr(n);
      size_t space = rest.find_last_of(' ');
      ASSERT_NE(space, std::string::npos) << line;
      ASSERT_EQ(sscanf(rest.c_str() + space + 1, "%llu", &amount), 1) << line;
      ASSERT_EQ(row, (int)rows.size() + 1) << line;
      rows.emplace_back(rest.substr(0, space), amount);
    } else if (sscanf(line.c_str(), "standin: area stats %63s", name) == 1) {
      headers.push_back(line);
    }
  }
  ASSERT_EQ(headers.size(), 1u) << run.output;
  EXPECT_EQ(headers[0], "standin: area stats chcli0 \"Damage\": 6 rows");

  // the order of the script's totals, the most damage first
  std::vector<std::pair<std::string, uint64_t>> ranked(printed.begin(), printed.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 1; i < ranked.size(); i++) ASSERT_NE(ranked[i - 1].second, ranked[i].second) << "a tie in the script";
  EXPECT_EQ(rows, ranked) << run.output;

  WIN32_FILE_ATTRIBUTE_DATA shot = {};
  EXPECT_TRUE(GetFileAttributesExW((folder + L"\\screenshot.png").c_str(), GetFileExInfoStandard, &shot));
  EXPECT_GT(shot.nFileSizeLow, 0u);
  if (!testing::Test::HasFailure()) delete_tree(folder);
}

// The squad window during the fight: a player drags a time range across its
// first graph with the pointer really moved; the add-on reads the pointer
// back and holds the range for the squad's views.
TEST(standin_fight, a_range_dragged_on_the_squad_graphs_with_the_pointer_is_held_for_the_squad) {
  std::wstring folder;
  ASSERT_NO_FATAL_FAILURE(make_game_folder(L"graphs", &folder));
  // the player's squad window, open at a spot of the screen the drag knows
  std::wstring window = L" --setting panel_squad:visible=1 --setting panel_squad:subpage=1 --setting panel_squad:a=0"
                        L" --setting panel_squad:x=40 --setting panel_squad:y=200";
  child_run run;
  ASSERT_NO_FATAL_FAILURE(run_game(folder, L"--entry d3d11 --frames 10 --fight default --graph-drag 1" + window, &run));
  unsigned long long held = 0, held_end = 1, start = 0, end = 0, length = 0;
  bool pressed = false, set = false;
  for (const std::string& line : text_lines(run.output)) {
    if (sscanf(line.c_str(), "standin: squad graph range start while held %llu, end %llu", &held, &held_end) == 2)
      pressed = true;
    if (sscanf(line.c_str(), "standin: squad graph range %llu - %llu ms (%llu ms)", &start, &end, &length) == 3) {
      set = true;
      printf("%s\n", line.c_str());
    }
  }
  ASSERT_TRUE(pressed && set) << run.output;
  // the press set the start; the release, 200 pixels on, the end
  EXPECT_NE(held, 0u) << run.output;
  EXPECT_EQ(held_end, 0u) << run.output;
  EXPECT_EQ(start, held) << run.output;
  EXPECT_GT(end, start) << run.output;
  // a part of the fight, which lasts about 11 s
  EXPECT_LT(length, 15000u) << run.output;
  if (!testing::Test::HasFailure()) delete_tree(folder);
}

}  // namespace

namespace {

std::string base64_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = (uint32_t)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (uint32_t)bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// An area buffs window opened by the player's kestrix.ini on its second buff
// list (whose first buff is the squad's Aegis Ward, 717) shows, on the ended
// fight, the buff time each player applied per second of its fight: only
// Sela Brightwind gave it, 6000 ms a stack, to all six at the fight's start
// and to the first subgroup's three every 60 ticks (nine times): 198000 ms.
// The other listed buffs nobody had are no columns. A second window on the
// same list samples the stacks each player held.
TEST(standin_fight, an_area_buffs_window_shows_the_buff_time_the_script_gave) {
  std::wstring folder;
  ASSERT_NO_FATAL_FAILURE(make_game_folder(L"area_buffs", &folder));
  std::wstring ini = make_settings_folder(folder);
  // the window's params: the defaults (a zero blob) but for the second list
  std::vector<uint8_t> params(616, 0);
  params[36] = 1;
  // and a second window on the same list, incoming, as percentage polled
  std::vector<uint8_t> polled = params;
  polled[4] = 1;
  polled[286] = 1;
  ASSERT_TRUE(write_whole_file(ini,
                         "[panel_options]\r\nvisible=0\r\n[panel_chcli0]\r\nvisible=0\r\n[panel_bufftable0]\r\n"
                         "visible=257\r\nx=40\r\ny=40\r\nparams=" +
                             base64_of(params) + "\r\n[panel_bufftable1]\r\nvisible=257\r\nx=40\r\ny=400\r\nparams=" +
                             base64_of(polled) + "\r\n"));

  child_run run;
  ASSERT_NO_FATAL_FAILURE(run_game(folder, L"--entry d3d11 --frames 10 --fight default --draw-fight 1", &run));

  std::vector<std::string> headers, rows;
  std::map<std::string, std::string> sums;
  const std::string key = "standin: area buffs bufftable0 ";
  for (const std::string& line : text_lines(run.output)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string rest = line.substr(key.size());
    if (rest.compare(0, 4, "row ") == 0) {
      rows.push_back(rest.substr(rest.find(": ") + 2));
    } else if (rest.compare(0, 5, "sums ") == 0) {
      size_t colon = rest.find(": ");
      sums[rest.substr(5, colon - 5)] = rest.substr(colon + 2);
    } else {
      headers.push_back(rest);
    }
  }
  ASSERT_EQ(headers.size(), 1u) << run.output;
  EXPECT_EQ(headers[0], "\"Area Buffs\": 6 rows, columns 717") << run.output;
  ASSERT_EQ(rows.size(), 6u) << run.output;
  ASSERT_EQ(sums.size(), 6u) << run.output;

  // the first subgroup's three, then the second's
  const char* first_subgroup[] = {"Mira Coldwater", "Tobin Ashgrove", "Sela Brightwind"};
  for (size_t i = 0; i < rows.size(); i++) {
    std::string name = rows[i].substr(0, rows[i].find(" |"));
    bool first = std::find_if(std::begin(first_subgroup), std::end(first_subgroup),
                              [&](const char* n) { return name == n; }) != std::end(first_subgroup);
    EXPECT_EQ(first, i < 3) << rows[i];
    double duration = 0, given = 0, received = 0;
    ASSERT_EQ(sscanf(sums[name].c_str(), "duration %lf | 717 given %lf received %lf", &duration, &given, &received), 3)
        << sums[name];
    EXPECT_GT(duration, 10000) << name;
    // the stacks each player got: one at the start, nine more in the first subgroup
    EXPECT_EQ(received, first ? 60000 : 6000) << name;
    if (name == "Sela Brightwind") {
      EXPECT_EQ(given, 198000) << name;
      char shown[32];
      snprintf(shown, sizeof shown, "%.0f", given / duration * 100);
      EXPECT_EQ(rows[i], name + " | 717=" + shown);
    } else {
      EXPECT_EQ(given, 0) << name;
      EXPECT_EQ(rows[i], name + " | 717=0");
    }
  }

  // the polled window: the average stack count at polls every 200 ms. The
  // second subgroup's players held their one stack from the fight's start
  // until the script took it (player q at tick 55 + 60 q): that share of
  // the combat's ticks. The first subgroup got a stack every 60 ticks, and
  // held more than one on average.
  const std::string polled_key = "standin: area buffs bufftable1 row ";
  std::map<std::string, int> shown;
  for (const std::string& line : text_lines(run.output)) {
    if (line.compare(0, polled_key.size(), polled_key) != 0) continue;
    std::string rest = line.substr(line.find(": ", polled_key.size()) + 2);
    size_t bar = rest.find(" | 717=");
    ASSERT_NE(bar, std::string::npos) << line;
    shown[rest.substr(0, bar)] = atoi(rest.c_str() + bar + 7);
  }
  ASSERT_EQ(shown.size(), 6u) << run.output;
  const uint32_t combat_ticks = 545 - 3, first_buff = 4;
  const std::pair<const char*, uint32_t> taken[] = {
      {"Corin Halloway", 55 + 60 * 3}, {"Ysolde Marr", 55 + 60 * 4}, {"Brannock Tull", 55 + 60 * 5}};
  for (const auto& t : taken)
    EXPECT_NEAR(shown[t.first], 100.0 * (t.second - first_buff) / combat_ticks, 6) << t.first;
  for (const char* name : first_subgroup) EXPECT_GT(shown[name], 100) << name;
  if (!testing::Test::HasFailure()) delete_tree(folder);
}

}  // namespace
