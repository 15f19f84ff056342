// The user's list of encounter targets (settings boss_encounter_ids2, kept in
// the settings store's encounter pool as encounter_entry items) and the
// encounter modes it writes into the game's species records.
#pragma once

// Writes each species entry's enabled flag into its species record's
// encounter mode (u16 +68), oldest entry first, through a guarded write: a
// missing or unwritable record is left alone. Ids 0 (a row not filled in
// yet) and above 0xFFFFFE are skipped; gadget entries are matched by id
// where gadgets are classified and change no record.
void apply_encounter_modes();
