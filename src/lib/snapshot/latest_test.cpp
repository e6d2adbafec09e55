#include "lib/snapshot/latest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/snapshot/cell.hpp"

namespace orv::snapshot {
namespace {

std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A record that counts how many of its kind are alive.
struct Counted {
  std::string text;
  int* alive;
  Counted(std::string t, int* a) : text(std::move(t)), alive(a) { ++*alive; }
  ~Counted() { --*alive; }
};

// Each store is what the next load gives, on the storing thread and on threads that had read
// the record before, however many loads came between.
TEST(Latest, EveryLoadAfterAStoreGivesTheStoredRecord) {
  Latest<std::string> latest(Text("first"));
  EXPECT_EQ(*latest.Load(), "first");
  EXPECT_EQ(*latest.Load(), "first");

  // A thread that keeps loading sees each store at its next load.
  std::atomic<int> stored{0};
  std::atomic<bool> wrong{false};
  std::thread reader([&] {
    for (int seen = 0; seen < 100;) {
      const int before = stored.load(std::memory_order_acquire);
      const std::string text = *latest.Load();
      if (before > 0 && std::stoi(text) < before) wrong = true;  // older than a store done
      seen = std::max(seen, before);
    }
  });
  for (int i = 1; i <= 100; ++i) {
    latest.Store(Text(std::to_string(i)));
    stored.store(i, std::memory_order_release);
    EXPECT_EQ(*latest.Load(), std::to_string(i));
  }
  reader.join();
  EXPECT_FALSE(wrong);

  latest.Store(nullptr);
  EXPECT_EQ(latest.Load(), nullptr);
}

// Records of one type in several holders, read in turn on one thread (more of them than a
// thread keeps places for), each give their own; so does a holder made where another was.
TEST(Latest, HoldersOfOneTypeNeverAnswerForEachOther) {
  std::vector<std::unique_ptr<Latest<std::string>>> holders;
  for (int i = 0; i < 9; ++i) {
    holders.push_back(std::make_unique<Latest<std::string>>(Text("holder " + std::to_string(i))));
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(*holders[i]->Load(), "holder " + std::to_string(i));
    }
  }
  std::optional<Latest<std::string>> in_place;
  in_place.emplace(Text("before"));
  EXPECT_EQ(*in_place->Load(), "before");
  in_place.reset();
  in_place.emplace(Text("after"));  // the same address, the same version number
  EXPECT_EQ(*in_place->Load(), "after");
}

// A thread holds the record it read last only until its next load: a replaced record is freed
// once the threads that read it have loaded again, and a copy handed out stays valid as long
// as it is held, whatever is stored meanwhile.
TEST(Latest, AReplacedRecordLivesOnlyAsLongAsSomeoneHoldsIt) {
  int alive = 0;
  Latest<Counted> latest(std::make_shared<const Counted>("old", &alive));
  std::shared_ptr<const Counted> held = latest.Load();
  std::thread([&] { EXPECT_EQ(latest.Load()->text, "old"); }).join();  // its thread ended
  latest.Store(std::make_shared<const Counted>("new", &alive));
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(latest.Load()->text, "new");  // this thread lets go of its own handle on "old"
  EXPECT_EQ(held->text, "old");
  EXPECT_EQ(alive, 2);
  held.reset();
  EXPECT_EQ(alive, 1);
  // This thread's own handle is the last one: it goes at the thread's next load, so that no
  // record outlives `alive` in the thread's places (its destructor would write to a frame long
  // gone when the thread ends).
  latest.Store(nullptr);
  EXPECT_EQ(latest.Load(), nullptr);
  EXPECT_EQ(alive, 0);
}

// A borrow lends the record a load would give, without keeping it: a record replaced while
// lent is let go of at the thread's next borrow, as at its next load.
TEST(Latest, ABorrowLendsWhatALoadGivesAndKeepsNothing) {
  int alive = 0;
  Latest<Counted> latest(std::make_shared<const Counted>("old", &alive));
  const Counted* lent = latest.Borrow();
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent->text, "old");
  EXPECT_EQ(lent, latest.Load().get());
  latest.Store(std::make_shared<const Counted>("new", &alive));
  EXPECT_EQ(alive, 2);  // this thread's handle still holds "old"
  EXPECT_EQ(latest.Borrow()->text, "new");
  EXPECT_EQ(alive, 1);
  std::string elsewhere;
  std::thread([&] { elsewhere = latest.Borrow()->text; }).join();
  EXPECT_EQ(elsewhere, "new");
  latest.Store(nullptr);
  EXPECT_EQ(latest.Borrow(), nullptr);
  EXPECT_EQ(alive, 0);
}

// A cell's edits are seen by the next read on any thread.
TEST(Cell, AnEditIsWhatTheNextReadGives) {
  Cell<std::string> cell;
  EXPECT_EQ(*cell.Load(), "");
  cell.Edit([](std::string& s) { s = "one"; });
  EXPECT_EQ(*cell.Load(), "one");
  cell.Edit([](std::string& s) { s += " two"; });
  std::string elsewhere;
  std::thread([&] { elsewhere = *cell.Load(); }).join();
  EXPECT_EQ(elsewhere, "one two");
  EXPECT_EQ(*cell.Load(), "one two");
}

}  // namespace
}  // namespace orv::snapshot
