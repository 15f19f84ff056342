// The drawing kit: what every window draws its content with, inside a window
// the caller began. Colour-markup text with word wrapping, paired progress
// bars, label/value rows, the skill, buff, subgroup and target tables with
// their tooltips, fight-history menus, profession abbreviations and icons,
// and the UI font. Texts are UI string-table entries, colours rows of the
// appearance tables. Nothing here keeps state between frames except what the
// caller passes in (hover slots, selections).
//
// Colour markup: "<c=#RRGGBB>" starts a colour (the ">" at offset 10),
// "</c>" ends the innermost one (a stray one is dropped), a newline breaks
// the line; the rest is drawn word by word, a word moving to the next line
// when it does not fit what is left of the line.
#pragma once
#include <cstdint>
#include "imgui.h"
#include "foundation/item_pool.h"
#include "ui/kit_rows.h"

struct agent_record;
struct agent_fight_segment;

// Marks of a hover slot when no row is hovered.
constexpr uint64_t skill_hover_none = 0xFFFFFFFFull;
constexpr uint64_t target_hover_none = 0xFFFFFFFFEEEEull;
constexpr uint64_t minion_row_bits = 0xF0000000ull;

// Flags of the skill and target tables.
enum kit_table_flags : uint32_t {
  kit_buff_mode = 1,
  kit_index_friend_row = 2,
  kit_index_column = 4,
  kit_unlisted_buffs = 8,
  kit_totals_mode = 0x20,
};

// Row n of the core colour table, as the GUI takes it.
ImVec4 core_row_colour(uint32_t row);

void draw_markup_text(const char* text, int indent_continuation);
int has_n_chars(const char* text, uint32_t n);
uint32_t measure_markup_word(const char* text);
void draw_stacked_bars(uint32_t index, float a, float b, float width, float extra_height, uint32_t palette);
void draw_label_int(const char* label_format, const char* label_argument, const char* value_format, int64_t value,
                    float right_margin);
void draw_label_float(const char* label_format, const char* label_argument, const char* value_format,
                      const float* value, float right_margin);
// A label and a value text on one line: the value right-aligned, right_margin
// short of the content's edge, in the zero colour when zero is set.
void label_value(const char* label, const char* value, int zero, float right_margin = 0);
// A tooltip whose width is at least min_width and whose height follows its
// lines (never clamped to nothing).
void begin_sized_tooltip(float min_width);

uint32_t draw_skill_table(skill_row** rows, uint32_t count, float combat_seconds, agent_record* agent,
                          uint64_t* hover_slot, const char* search, uint32_t limit, uint32_t flags, int history);
void draw_skill_tooltip_outcomes(skill_row* row, agent_record* agent);
void draw_skill_tooltip_totals(skill_row* row, agent_record* agent);
void draw_skill_tooltip(skill_row* row, agent_record* agent);
void draw_skill_list_tooltip(item_pool* items, pool_comparator comparator, int count_first);
void draw_buff_list(agent_record* agent, item_pool* items, uint8_t list_key, uint32_t limit, int history);
uint32_t draw_subgroup_bars(subgroup_row** rows, uint32_t count, agent_record* agent, uint64_t* hover_slot,
                            uint32_t limit, uint32_t flags, int history);
uint32_t draw_target_table(target_row** rows, uint32_t count, float combat_seconds, agent_record* agent,
                           uint64_t* hover_slot, const char* search, uint32_t limit, uint32_t flags);
void draw_target_tooltip(target_row* row, agent_record* agent, int mode, int alternate);
struct damage_parts {
  float strike;
  float condition;
  float minions;
  float vs_shield;
};
void draw_damage_split_tooltip(float total, float seconds, const damage_parts* parts);
void draw_ratio_tooltip(const char* name, float percent, float total, float minion_percent, float minion_total);
uint32_t draw_history_menu(agent_record* agent, agent_fight_segment** hover_slot);
uint32_t draw_group_history_menu(void** hover_slot);

const char* get_profession_name(uint32_t profession, uint32_t elite, const char** string_table);
void* get_profession_icon(uint32_t profession, uint32_t elite);
void load_ui_font(struct main_state* state);
// The built-in font's name (also the one the frame harness loads).
extern const char builtin_font_name[];
