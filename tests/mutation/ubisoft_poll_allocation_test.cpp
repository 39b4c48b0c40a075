// The Ubisoft configurations file is read by the GUI thread's poll: a read whose buffer
// cannot be allocated must leave the poll running on the products read before.  The
// failure is a real one, from this program's own heap (allocations from a size on fail).
#include <gtest/gtest.h>

#include <harness/log_capture.h>
#include <harness/mutator.h>
#include <stores/Ubisoft/ubisoft_library.h>

#include "harness/launcher/ubisoft_test_support.h"

namespace
{
  // Allocations of at least the given size fail while alive.
  class FailingLargeAllocations
  {
  public:
    explicit FailingLargeAllocations (size_t from) { ovtest::MutationHeap ().failFrom (from); }
    ~FailingLargeAllocations (void) { ovtest::MutationHeap ().failFrom (0); }
  };

  // The game's configuration among enough other products that the file is some MiB while
  // every single text stays small.
  std::string Configurations (const std::string& gameText)
  {
    ubisofttest::wire_s wire;
    wire.product (55, gameText);
    const std::string filler = ubisofttest::Config ("Filler", { "bin/filler.exe" }) + std::string (1500, '#') + "\n";
    for (uint64_t id = 1000; id < 2500; ++id)
      wire.product (id, filler);
    return wire.bytes;
  }
}

TEST (UbisoftPollAllocation, AReadThatCannotBeAllocatedLeavesThePollRunning)
{
  ASSERT_NE (ovtest::MutationHeap ().failFrom, nullptr);
  storetest::FrameClock clock;
  ubisofttest::Client   client (L"poll-alloc");
  const std::wstring    game = client / L"Games\\Poll";
  storetest::MakeFile (game + L"\\poll.exe");
  storetest::MakeFile (game + L"\\other.exe");
  client.writeConfigurations (Configurations (ubisofttest::Config ("Poll", { "poll.exe" })));
  client.install (L"55", game);

  uint32_t now = 1000;
  clock.set (now);
  app_list_t list;
  NARO_Ubisoft_GetInstalledAppIDs (list);
  ASSERT_EQ (list.size (), 1u);
  auto poll = [&] { now += NARO_Ubisoft_PollIntervalMs + 1; clock.set (now); return NARO_Ubisoft_PollInstallChanges (); };
  EXPECT_FALSE (poll ());

  // The game's text changes in a file too large to allocate now.
  const std::string changed = Configurations (ubisofttest::Config ("Poll", { "other.exe" }));
  ASSERT_GT (changed.size (), 2u << 20);
  client.writeConfigurations (changed);
  {
    ovtest::LogCapture      log;
    FailingLargeAllocations failing (1u << 20);
    bool                    reported = true;
    EXPECT_NO_THROW (reported = poll ());
    EXPECT_FALSE (reported) << "the products read before stand";
    EXPECT_TRUE (log.has ("Out of memory reading ")) << "the failed read has its line";
  }
  // A file that could not be read is tried again once it changes.
  EXPECT_FALSE (poll ());
  client.writeConfigurations (changed + ubisofttest::wire_s ().product (3000, "x: 1\n").bytes);
  EXPECT_TRUE (poll ()) << "once memory is there, the change is read";
  EXPECT_FALSE (poll ());
}
