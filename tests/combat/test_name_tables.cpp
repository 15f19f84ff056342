// Name tables and name requests: the placeholders, the queue and its drain,
// the completion (on a game thread, possibly inside the drain), the retry
// with its back-off, the refusals, and the cuts.
#include <vector>

#include "agent_fixture.h"
#include "foundation/fake_clock.h"
#include "foundation/string_table.h"

namespace {

// These tests drive a request by hand through its stages: get_name_entry queues it,
// drain_name_requests hands it to the fake game, and complete_fake_text_requests delivers the
// answer. Between two stages the entry and the queue can be looked at.
class names : public agent_test {
 protected:
  item_pool* species() { return ctx->name_tables[name_table_species]; }

  // a species whose name the game knows under a text id
  void know_species_name(uint32_t text_id, const wchar_t* name) { add_fake_text(text_id, name); }

  // Follows the links from the head and takes nothing off, so a test may count between steps. It
  // holds no lock and suits moments when no other thread is pushing or draining.
  uint32_t queued() {
    uint32_t n = 0;
    for (name_request* r = g_name_request_queue.head; r; r = r->next) n++;
    return n;
  }
};

// Looking up an unknown id with find_name_entry gives the default entry as well, and not null.
// Unlike get_name_entry it creates nothing, so 123 stays unknown.
TEST_F(names, id_0_is_the_default_entry_and_asks_nothing) {
  EXPECT_EQ(get_name_entry(ctx, 0, 5000, name_kind_entry, species()), ctx->default_name_entry);
  EXPECT_EQ(find_name_entry(ctx, 0, species()), ctx->default_name_entry);
  EXPECT_EQ(find_name_entry(ctx, 123, species()), ctx->default_name_entry);
  EXPECT_STREQ(ctx->default_name_entry->name, "0");
  EXPECT_EQ(queued(), 0u);
}

TEST_F(names, an_entry_shows_its_id_until_the_game_names_it) {
  know_species_name(5001, L"Moa\nBird");
  // 321 is the key in the table and the placeholder text; 5001 is the key under which the game
  // knows the name. The request carries both.
  name_entry* e = get_name_entry(ctx, 321, 5001, name_kind_entry, species());
  EXPECT_EQ(e->id, 321u);
  EXPECT_STREQ(e->name, "321");
  EXPECT_EQ(e->state, name_pending);
  EXPECT_EQ(e->tries, 1);
  EXPECT_EQ(find_name_entry(ctx, 321, species()), e);
  // asked once while pending
  EXPECT_EQ(get_name_entry(ctx, 321, 5001, name_kind_entry, species()), e);
  EXPECT_EQ(queued(), 1u);

  // Draining only hands the request over. The name stays "321" until the completion runs, which
  // may be much later.
  EXPECT_EQ(drain_name_requests(&g_name_request_queue), 1u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(count_fake_text_requests(), 1u);
  EXPECT_STREQ(e->name, "321");
  EXPECT_EQ(complete_fake_text_requests(), 1u);
  EXPECT_STREQ(e->name, "MoaBird");  // the line feed is dropped
  EXPECT_EQ(e->state, name_named);
  // A success leaves the failure time at 0, so the back-off has nothing to count from.
  EXPECT_EQ(e->last_failure, 0u);
  EXPECT_EQ(get_name_entry(ctx, 321, 5001, name_kind_entry, species()), e);
  EXPECT_EQ(queued(), 0u);
}

// Each round begins with one request queued. It fails, is refused a repeat up to 2000 ms later and
// is queued again at 2001 ms, which raises tries by one. In round ten that last ask queues nothing
// and the loop ends.
TEST_F(names, a_failed_request_is_retried_after_2000_ms_at_most_ten_times) {
  // The clock starts above 0 because 0 in last_failure is what an entry without a failure holds.
  fake_clock clock(50000);
  g_fake_game.text_answer = fake_text_none;
  know_species_name(5002, L"Skale");
  name_entry* e = get_name_entry(ctx, 400, 5002, name_kind_entry, species());
  for (uint32_t tries = 1;; tries++) {
    EXPECT_EQ(e->tries, tries);
    drain_name_requests(&g_name_request_queue);
    complete_fake_text_requests();
    // A failed answer puts the entry back to not asked. Left pending, it would never be asked for
    // again.
    EXPECT_EQ(e->state, name_not_asked);
    EXPECT_EQ(e->last_failure, fake_clock::now);
    EXPECT_STREQ(e->name, "400");
    uint32_t failed_at = fake_clock::now;
    // not within 2000 ms of the failure, 2000 included
    for (uint32_t later : {1u, 1000u, 2000u}) {
      // Times are set from the failure and not added up: after a failure at 50000, asks at 50001,
      // 51000 and 52000 are too early and 52001 is the first that counts.
      fake_clock::now = failed_at + later;
      get_name_entry(ctx, 400, 5002, name_kind_entry, species());
      EXPECT_EQ(queued(), 0u);
    }
    fake_clock::now = failed_at + 2001;
    get_name_entry(ctx, 400, 5002, name_kind_entry, species());
    if (tries == 10) break;
    EXPECT_EQ(queued(), 1u);
  }
  EXPECT_EQ(e->tries, 10);
  EXPECT_EQ(queued(), 0u);  // never asked again
  fake_clock::now += 100000;
  get_name_entry(ctx, 400, 5002, name_kind_entry, species());
  EXPECT_EQ(queued(), 0u);
  EXPECT_STREQ(e->name, "400");
}

// Unlike a failed answer, a request the game does not accept brings no completion. The drain has
// to free it itself, and the entry stays pending, which stops further asks.
TEST_F(names, requests_the_game_cannot_take_are_freed_and_leave_the_entry_pending) {
  struct {
    const char* name;
    uint32_t answer;
  } table[] = {{"unknown key", fake_text_unknown_key}, {"refused", fake_text_refused}};
  uint32_t id = 500;
  for (auto& row : table) {
    SCOPED_TRACE(row.name);
    g_fake_game.text_answer = row.answer;
    know_species_name(6000 + id, L"Never");
    // The counts are taken before the ask. One block more afterwards means that the request has a
    // block of its own while the new table entry has not.
    int64_t bytes = get_alloc_bytes();
    int64_t blocks = get_alloc_blocks();
    name_entry* e = get_name_entry(ctx, id, 6000 + id, name_kind_entry, species());
    EXPECT_EQ(get_alloc_blocks(), blocks + 1);  // the request
    EXPECT_EQ(drain_name_requests(&g_name_request_queue), 1u);
    EXPECT_EQ(get_alloc_bytes(), bytes);
    EXPECT_EQ(get_alloc_blocks(), blocks);
    EXPECT_EQ(count_fake_text_requests(), 0u);
    EXPECT_EQ(e->state, name_pending);  // never asked again
    get_name_entry(ctx, id, 6000 + id, name_kind_entry, species());
    EXPECT_EQ(queued(), 0u);
    id++;
  }
}

// push_name_request returns 1 although nothing is queued: the target has been dealt with. Setting
// it to pending keeps later calls from trying again with a key that can never work.
TEST_F(names, an_id_or_text_key_of_0_marks_the_target_pending_for_good) {
  name_entry* e = add_placeholder_name(ctx, 600, species());
  EXPECT_STREQ(e->name, "600");
  EXPECT_EQ(push_name_request(&g_name_request_queue, 600, name_kind_entry, 0, e), 1);
  EXPECT_EQ(e->state, name_pending);
  skill_entry* s = skill(77);
  EXPECT_EQ(push_name_request(&g_name_request_queue, 0, name_kind_skill, 9000, s), 1);
  EXPECT_EQ(s->name_state, name_pending);
  EXPECT_EQ(queued(), 0u);
  // through the table: an entry without a text key stays "%u"
  name_entry* f = get_name_entry(ctx, 601, 0, name_kind_entry, species());
  EXPECT_EQ(f->state, name_pending);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(names, a_completion_may_run_inside_the_drain) {
  // In this mode the fake game answers during the hand-over. The completion frees its request, so
  // the drain must have the next link in hand before it passes a request on.
  g_fake_game.text_answer = fake_text_at_once;
  know_species_name(5003, L"Raptor");
  know_species_name(5004, L"Wurm");
  name_entry* a = get_name_entry(ctx, 700, 5003, name_kind_entry, species());
  name_entry* b = get_name_entry(ctx, 701, 5004, name_kind_entry, species());
  EXPECT_EQ(drain_name_requests(&g_name_request_queue), 2u);
  EXPECT_STREQ(a->name, "Raptor");
  EXPECT_STREQ(b->name, "Wurm");
  EXPECT_EQ(queued(), 0u);
}

TEST_F(names, a_named_skill_goes_into_the_first_free_slot_of_the_named_skill_list) {
  // A slot holding 0 is free. The list has room for every test skill, so the search for a free
  // slot cannot run off its end here.
  ctx->named_skill_list = static_cast<uint32_t*>(alloc_bytes(sizeof(uint32_t) * test_skill_count));
  know_species_name(5005, L"Fireball");
  know_species_name(5006, L"Icebolt");
  know_species_name(5007, L"Defined");
  char names_of[3][128] = {};
  uint32_t ids[3] = {41, 42, 43};
  for (int i = 0; i < 3; i++) {
    // The completion writes through this pointer, so the buffers have to outlive
    // complete_fake_text_requests below.
    skill(ids[i])->name = names_of[i];
    push_name_request(&g_name_request_queue, ids[i], name_kind_skill, 5005 + i, skill(ids[i]));
  }
  // Set after the push and still honoured: the flag is read when the answer arrives, not when the
  // name is asked for.
  skill(43)->definition_flag = 1;  // named, but never listed
  drain_name_requests(&g_name_request_queue);
  complete_fake_text_requests();
  EXPECT_STREQ(names_of[0], "Fireball");
  EXPECT_STREQ(names_of[2], "Defined");
  EXPECT_EQ(skill(41)->name_state, name_named);
  // the queue is newest first: 43, 42, 41 were handed over in that order
  EXPECT_EQ(ctx->named_skill_list[0], 42u);
  // 41 was pushed first and so is answered last. 43 came before both but took no slot, which is
  // why 42 sits in slot 0.
  EXPECT_EQ(ctx->named_skill_list[1], 41u);
  EXPECT_EQ(ctx->named_skill_list[2], 0u);
}

// A size of n leaves n - 1 bytes for text. With size 8, six letters and a 2-byte letter need 8
// bytes, one too many, so the whole letter goes; five letters and the same letter need 7 and stay.
TEST_F(names, texts_are_cut_to_their_buffer_without_splitting_a_character) {
  struct {
    const wchar_t* text;
    uint32_t size;
    const char* expected;
  } table[] = {
      {L"abcdefgh", 8, "abcdefg"},                    // cut at size - 1 bytes
      {L"abcdef\u00e9", 8, "abcdef"},                 // the 2-byte letter would pass the limit
      {L"abcde\u00e9", 8, "abcde\xc3\xa9"},           // it fits exactly
      {L"ab\u20ac\u20ac", 6, "ab\xe2\x82\xac"},       // 3-byte signs
      {L"\U0001F600x", 4, ""},                        // a 4-byte one that cannot fit
      {L"short", 0, "short"},                         // size 0 means 128
  };
  for (auto& row : table) {
    char buffer[128];
    // Filled with a letter so that a missing terminator would run on into the Z's and fail the
    // comparison.
    std::memset(buffer, 'Z', sizeof(buffer));
    name_request* r = new_name_request(name_kind_text, buffer, 1);
    r->size = row.size;
    int64_t blocks = get_alloc_blocks();
    // The completion is called directly, without queue or game. The text ends at the first
    // character that does not fit: in the row with the 4-byte sign the x behind it would fit, but
    // is not pulled forward.
    EXPECT_EQ(on_name_resolved(r, row.text), 0u);
    EXPECT_EQ(get_alloc_blocks(), blocks - 1);  // the completion frees its request
    EXPECT_STREQ(buffer, row.expected);
  }
  // a table entry takes at most 127 bytes
  std::wstring long_name(300, L'x');
  name_entry* e = add_placeholder_name(ctx, 800, species());
  on_name_resolved(new_name_request(name_kind_entry, e, 800), long_name.c_str());
  // 127 bytes and the terminator make 128, the same limit that size 0 stands for in a plain text
  // request.
  EXPECT_EQ(strlen(e->name), 127u);
  EXPECT_EQ(e->reserved[0], 0);
}

TEST_F(names, a_request_of_another_kind_is_freed_without_effect) {
  // "changed" with its terminator would fit these 8 bytes exactly, so the text survives because of
  // the unknown kind and not for lack of room.
  char buffer[8] = "keep";
  name_request* r = new_name_request(7, buffer, 1);
  int64_t blocks = get_alloc_blocks();
  on_name_resolved(r, L"changed");
  EXPECT_EQ(get_alloc_blocks(), blocks - 1);
  EXPECT_STREQ(buffer, "keep");
}

// Every thread asks for the same ids, 16000 calls in all, and 2000 entries must come out. Finding
// an entry, adding it and marking it as asked have to be one step as seen by other threads, or an
// id would get two entries or two requests.
TEST_F(names, two_threads_asking_at_once_make_one_entry_and_one_request_per_id) {
  constexpr int thread_count = 8;
  constexpr uint32_t id_count = 2000;
  struct arg {
    combat_context* ctx;
    item_pool* table;
    // A manual-reset event: one SetEvent lets all waiters go, and a thread that reaches the wait
    // late still passes.
    HANDLE go;
  } a{ctx, species(), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // Captures nothing, so it converts to a thread procedure; what it needs comes through the
  // argument, which lives in this test's frame until the threads are done.
  auto run = [](void* p) -> DWORD {
    arg* a = static_cast<arg*>(p);
    WaitForSingleObject(a->go, INFINITE);  // all threads start together
    for (uint32_t id = 1; id <= id_count; id++) get_name_entry(a->ctx, id, 9000 + id, name_kind_entry, a->table);
    return 0;
  };
  HANDLE threads[thread_count];
  for (HANDLE& h : threads) h = CreateThread(nullptr, 0, run, &a, 0, nullptr);
  // Gives the threads time to reach the wait so that their loops overlap. The result does not
  // depend on it.
  Sleep(20);
  SetEvent(a.go);
  WaitForMultipleObjects(thread_count, threads, TRUE, 30000);
  CloseHandle(a.go);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_EQ(count_pool_items(species()), id_count);
  EXPECT_EQ(queued(), id_count);
  // tries counts the requests made for an entry, so 1 means that seven of the eight askers found
  // it already pending.
  for (uint32_t id = 1; id <= id_count; id++) EXPECT_EQ(find_name_entry(ctx, id, species())->tries, 1) << id;
}

TEST_F(names, a_late_answer_never_writes_into_an_agent_that_has_gone) {
  // a gadget asks for its name, then goes before the game answers
  fake_agent* f = nullptr;
  agent_record* g = spawn(30, agent_kind_gadget, &f);
  f->gadget->id_parts[0] = 900;
  set_fake_gadget_name(f, 6100, L"Ballista");
  update_agent_kind(g);
  // Kept before the removal, since the entry belongs to the table and outlives the agent that
  // pointed to it.
  name_entry* e = g->species_entry;
  remove_agent(g);
  complete_fake_text_requests();
  EXPECT_STREQ(g->name, "gd900-30");  // the removed record is left alone
  EXPECT_STREQ(e->name, "Ballista");  // the table's entry is still named

  // a player's profession text arriving after the player went is dropped
  add_fake_text(fake_profession_text_base + 4, L"Guardian");
  fake_agent* fp = nullptr;
  agent_record* p = spawn(31, agent_kind_player, &fp);
  fp->profile->profession = 4;
  update_agent_kind(p);  // outside the squad: named by its profession
  // Makes sure a request is really under way; without it the check after the removal would pass
  // with no answer to drop.
  ASSERT_EQ(count_fake_text_requests(), 1u);
  remove_agent(p);
  complete_fake_text_requests();
  // Still the placeholder built from instance id 31.
  EXPECT_STREQ(p->name, "ag31");
}

TEST_F(names, a_profession_request_the_game_refuses_is_freed) {
  agent_record* p = spawn(32, agent_kind_player);
  // Measured after the spawn, so that the figure at the end differs only if a request was left
  // behind.
  int64_t bytes = get_alloc_bytes();
  EXPECT_EQ(request_profession_name(p, 0), 0);  // profession 0 has no text
  g_fake_game.text_answer = fake_text_refused;
  add_fake_text(fake_profession_text_base + 3, L"Thief");
  EXPECT_EQ(request_profession_name(p, 3), 0);
  EXPECT_EQ(get_alloc_bytes(), bytes);
  EXPECT_EQ(count_fake_text_requests(), 0u);
}

TEST_F(names, the_wvw_and_pve_entries_take_their_ui_texts) {
  const char** saved = g_main_state.string_table;
  // set_default_strings writes into the table the global state points to, so the test lends it one
  // of its own. It must be filled before set_fixed_name_entries copies the texts out.
  g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
  set_default_strings();
  set_fixed_name_entries(ctx);
  EXPECT_STREQ(ctx->wvw_name_entry->name, "WvW");
  EXPECT_STREQ(ctx->pve_name_entry->name, "PvE");
  EXPECT_EQ(ctx->wvw_name_entry->state, name_named);
  free_bytes(g_main_state.string_table);
  // The saved table goes back so that later tests do not reach through the freed pointer.
  g_main_state.string_table = saved;
}

// add_placeholder_name does not look for an existing entry, so an id can be in the table twice.
// Taking the oldest keeps the answer the same however many duplicates follow, and get_name_entry
// then adds no third.
TEST_F(names, a_table_lookup_finds_the_oldest_entry_of_an_id) {
  name_entry* first = add_placeholder_name(ctx, 850, species());
  add_placeholder_name(ctx, 850, species());
  EXPECT_EQ(find_name_entry(ctx, 850, species()), first);
  EXPECT_EQ(get_name_entry(ctx, 850, 1, name_kind_entry, species()), first);
}

}  // namespace
