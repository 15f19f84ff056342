// A reader of EVTC files for the tests, written from the file layout alone
// (it shares no code with the writer): the 16-byte header, the agent count
// and its 96-byte agents, the skill count and its 68-byte skills, and
// 64-byte events to the end of the file. Fields are read at their byte
// offsets.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One agent, copied out field by field, so the order of members here need not follow the file:
// size_2 lies between the third and fourth attribute there.
struct evtc_read_agent {
  uint64_t id;
  uint32_t profession;
  uint32_t elite;
  int16_t attribute[4];  // values 1 to 4 (bytes 16, 18, 20 and 24)
  int16_t size_1;        // bytes 26
  int16_t size_2;        // bytes 22
  std::vector<std::string> names;  // the texts of the 64-byte block, zero by zero
  uint8_t squad;
  uint8_t fought_squad;
};

struct evtc_read_skill {
  uint32_t id;
  std::string name;
};

// Keeps the record's bytes as they are and decodes a field when asked. The memcpy in at() reads
// any offset without alignment or aliasing trouble; the caller must keep offset plus the size of T
// within 64.
struct evtc_read_event {
  uint8_t raw[64];
  template <class T>
  T at(uint32_t offset) const {
    T v;
    std::memcpy(&v, raw + offset, sizeof(T));
    return v;
  }
  uint64_t time() const { return at<uint64_t>(0); }
  uint64_t src() const { return at<uint64_t>(8); }
  uint64_t dst() const { return at<uint64_t>(16); }
  int32_t value() const { return at<int32_t>(24); }
  int32_t buff_damage() const { return at<int32_t>(28); }
  uint32_t overstack() const { return at<uint32_t>(32); }
  uint32_t skill_id() const { return at<uint32_t>(36); }
  uint8_t state_change() const { return raw[56]; }
  // For events that hold text from byte 0, where others have time and ids. A text filling all 32
  // bytes has no ending zero, hence the bounded length.
  std::string text() const { return std::string(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), 32)); }
};

struct evtc_file {
  // Set only once the whole file has been read. After a failure, error says where reading stopped
  // and the parts read before it remain.
  bool ok = false;
  std::string error;
  std::string magic;
  std::string build_date;
  uint8_t revision = 0;
  uint16_t log_id = 0;
  // Starts nonzero, so a check for zero cannot pass on a header that was never read.
  uint8_t header_zero = 0xFF;
  std::vector<evtc_read_agent> agents;
  std::vector<evtc_read_skill> skills;
  std::vector<evtc_read_event> events;

  // The pointers refer to this object's events, so it must outlive them and its events must not
  // change meanwhile.
  std::vector<const evtc_read_event*> with_state(uint8_t state) const {
    std::vector<const evtc_read_event*> out;
    for (const evtc_read_event& e : events)
      if (e.state_change() == state) out.push_back(&e);
    return out;
  }
};

// Walks the file with one cursor, at, and checks that a whole record is left before reading it. An
// agent or skill count larger than the file can hold thus ends in an error instead of a read past
// the end.
inline evtc_file read_evtc(const std::vector<uint8_t>& bytes) {
  evtc_file f;
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= bytes.size(); };
  auto u32 = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  };
  // The 16-byte header and the agent count that follows it.
  if (!need(20)) {
    f.error = "short header";
    return f;
  }
  f.magic.assign(reinterpret_cast<const char*>(bytes.data()), 4);
  f.build_date.assign(reinterpret_cast<const char*>(bytes.data() + 4), strnlen(reinterpret_cast<const char*>(bytes.data() + 4), 8));
  f.revision = bytes[12];
  // Offset 13 is odd, so the value is copied rather than read through a pointer.
  std::memcpy(&f.log_id, bytes.data() + 13, 2);
  f.header_zero = bytes[15];
  uint32_t agent_count = u32(16);
  at = 20;
  for (uint32_t i = 0; i < agent_count; i++) {
    if (!need(96)) {
      f.error = "short agent table";
      return f;
    }
    const uint8_t* p = bytes.data() + at;
    evtc_read_agent a;
    std::memcpy(&a.id, p, 8);
    std::memcpy(&a.profession, p + 8, 4);
    std::memcpy(&a.elite, p + 12, 4);
    const uint32_t attribute_at[4] = {16, 18, 20, 24};
    for (int k = 0; k < 4; k++) std::memcpy(&a.attribute[k], p + attribute_at[k], 2);
    std::memcpy(&a.size_2, p + 22, 2);
    std::memcpy(&a.size_1, p + 26, 2);
    const char* block = reinterpret_cast<const char*>(p + 28);
    size_t k = 0;
    // Stops at the first empty text or the end of the block. "Bob", zero, "3", zero gives two
    // texts; an empty name gives none, whatever follows it.
    while (k < 64 && block[k]) {
      size_t n = strnlen(block + k, 64 - k);
      a.names.emplace_back(block + k, n);
      k += n + 1;
    }
    a.squad = p[92];
    a.fought_squad = p[93];
    f.agents.push_back(a);
    at += 96;
  }
  if (!need(4)) {
    f.error = "no skill count";
    return f;
  }
  uint32_t skill_count = u32(at);
  at += 4;
  for (uint32_t i = 0; i < skill_count; i++) {
    if (!need(68)) {
      f.error = "short skill table";
      return f;
    }
    evtc_read_skill s;
    s.id = u32(at);
    const char* name = reinterpret_cast<const char*>(bytes.data() + at + 4);
    s.name.assign(name, strnlen(name, 64));
    f.skills.push_back(s);
    at += 68;
  }
  // Events have no count of their own, so the rest of the file must divide evenly: 128 bytes are
  // two events, 130 are an error.
  if ((bytes.size() - at) % 64) {
    f.error = "the events do not end on a record";
    return f;
  }
  for (; at < bytes.size(); at += 64) {
    evtc_read_event e;
    std::memcpy(e.raw, bytes.data() + at, 64);
    f.events.push_back(e);
  }
  f.ok = true;
  return f;
}
