// The options of an area stats window that the damage summary and the
// comparators read, at their places in the window's 324-byte params blob.
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t area_params_bytes = 324;

enum area_param_offset : uint32_t {
  area_param_taken = 112,            // byte: incoming damage instead of outgoing
  area_param_friendly = 114,         // byte: the friend half of the summaries
  area_param_sort_per_second = 119,  // byte
  area_param_sort_target = 120,      // byte
  area_param_stat_kind = 142,        // u16: 0 built-in damage, 1..44 a stat kind
  area_param_last_ms = 168,          // u32: only the last milliseconds; 0 the whole fight
};

inline uint8_t read_area_byte(const void* params, uint32_t offset) {
  return static_cast<const uint8_t*>(params)[offset];
}
inline uint16_t read_area_stat_kind(const void* params) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(params) + area_param_stat_kind, sizeof(v));
  return v;
}
inline uint32_t read_area_last_ms(const void* params) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(params) + area_param_last_ms, sizeof(v));
  return v;
}
