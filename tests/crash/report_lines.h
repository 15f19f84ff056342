// Reading back what the crash handling wrote: the lines of a text, the
// frame lines of a stack trace and the sections of a crash report.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The lines of a text, without their line feeds (a last line without one too).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

inline bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// "\t0x<pc>: 0x<frame> :0+<rva>[ module][@symbol[ (via export)]]", the numbers
// with at least 12, 12 and 7 digits
struct trace_frame {
  unsigned long long pc = 0, frame = 0, rva = 0;
  std::string module, symbol;
};

// Reads at least `digits` hex digits at text; the position behind them, or
// null when there are fewer.
inline const char* read_hex(const char* text, int digits, unsigned long long* value) {
  char* end = nullptr;
  *value = strtoull(text, &end, 16);
  return end - text >= digits && (*text != '+' && *text != '-' && *text != ' ') ? end : nullptr;
}

inline bool parse_trace_frame(const std::string& line, trace_frame* f) {
  const char* p = line.c_str();
  if (strncmp(p, "\t0x", 3) != 0 || !(p = read_hex(p + 3, 12, &f->pc)) || strncmp(p, ": 0x", 4) != 0 ||
      !(p = read_hex(p + 4, 12, &f->frame)) || strncmp(p, " :0+", 4) != 0 || !(p = read_hex(p + 4, 7, &f->rva)))
    return false;
  std::string rest = p;
  f->module.clear();
  f->symbol.clear();
  if (starts_with(rest, " ")) {
    size_t at = rest.find('@');
    f->module = rest.substr(1, at == std::string::npos ? std::string::npos : at - 1);
    rest = at == std::string::npos ? "" : rest.substr(at);
  }
  if (starts_with(rest, "@")) f->symbol = rest.substr(1);
  else if (!rest.empty()) return false;
  return true;
}

// One section of a crash report: its middle header line and the lines after
// its closing rule, up to the next section's opening rule.
struct report_section {
  std::string header;
  std::vector<std::string> lines;
};

inline bool is_rule(const std::string& line) {
  if (line.size() < 10 || line[0] != '\t') return false;
  for (size_t i = 1; i < line.size(); i++)
    if (line[i] != '-') return false;
  return true;
}

// The middle header lines of a report's sections in their order: the info
// section (only after a fault), then the ones every report has.
inline const char report_info_header[] = "\t---- info -----------";
inline const std::vector<std::string> report_section_headers = {
    "\t---- system -------",
    "\t---- module range ----------- file ------------------------------------------------",
    "\t---- thread start --- RIP ---------- file short -------------",
    "\t---- registers --------------------------------",
    "\t---- code ----- 0 ------ 4 ------ 8 ------ C ------",
    "\t---- stack ---- 0 ------ 4 ------ 8 ------ C ------",
    "\t---- trace ---- frame -------- RVA ------ file short ---",
};

// The sections of the report text that starts at the first opening rule.
inline std::vector<report_section> report_sections(const std::vector<std::string>& lines) {
  std::vector<report_section> sections;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i + 2 < lines.size() && is_rule(lines[i]) && starts_with(lines[i + 1], "\t---- ") && lines[i + 2] == lines[i]) {
      sections.push_back({lines[i + 1], {}});
      i += 2;
      continue;
    }
    if (!sections.empty()) sections.back().lines.push_back(lines[i]);
  }
  return sections;
}

// A dump row: "\t0x<address 12><mark> <4 groups of 8 hex digits>"
struct dump_row {
  unsigned long long address = 0;
  char mark = 0;
  unsigned char bytes[16] = {};
};

inline bool parse_dump_row(const std::string& line, dump_row* row) {
  if (line.size() != 16 + 36 || line.compare(0, 3, "\t0x") != 0) return false;
  char* end = nullptr;
  row->address = strtoull(line.c_str() + 3, &end, 16);
  if (end != line.c_str() + 15) return false;
  row->mark = line[15];
  for (int i = 0; i < 16; i++) {
    size_t at = 17 + (size_t)(i / 4) * 9 + (size_t)(i % 4) * 2;
    char digits[3] = {line[at], line[at + 1], 0};
    row->bytes[i] = (unsigned char)strtoul(digits, nullptr, 16);
  }
  return true;
}
