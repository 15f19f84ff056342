// Which window an agent's detail window was opened from (an area stats or
// area buffs window, or none): a click on a name in that window closes the
// detail window again, a click in another window takes it over. Kept beside
// the agent records, whose layout has no room for it.
#pragma once

struct agent_record;

void remember_detail_source(agent_record* agent, void* source);
// The source last remembered for the agent, or null.
void* detail_source_of(agent_record* agent);
