// Animation playback: the streaming passes over a scripted frame source and a counting
// texture maker, the shown frame's clock through the seam, and the release of every view
// through the deferred-release queue.
#include <gtest/gtest.h>

#include "decode/pela_animation.h"

#include "harness/log_capture.h"
#include "utility/ov_utility/naro_process_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
  // Drives the streaming loop on a real thread against a scripted decoder and counted fake views,
  // and checks which frames get textures, what the shown frame reports and that references are
  // given back. The script hands frames to the loop's callback, the loop asks it for a view per
  // wanted frame, and the tests move the position or the fake clock and poll the stream under its
  // lock. Views leave through the global release queue, so the thread must be joined before the
  // queue is drained and the live count read. The counts and clocks are globals, reset before each
  // test.
  std::atomic<int> s_liveViews { 0 };

  // A view that counts itself; the streaming code only adds and drops references.
  class FakeView final : public ID3D11ShaderResourceView
  {
  public:
    explicit FakeView (size_t index) : m_index (index) { ++s_liveViews; }
    size_t Index (void) const { return m_index; }

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef (void) override { return ULONG (++m_refs); }
    ULONG STDMETHODCALLTYPE Release (void) override
    {
      const int left = --m_refs;
      if (left == 0)
      {
        --s_liveViews;
        delete this;
      }
      return ULONG (left);
    }
    void STDMETHODCALLTYPE GetDevice (ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE GetResource (ID3D11Resource** resource) override { *resource = nullptr; }
    void STDMETHODCALLTYPE GetDesc (D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override { *desc = { }; }

  private:
    // Starts at one, the reference that Make hands to its caller; the view deletes itself when the
    // count reaches zero.
    std::atomic<int> m_refs { 1 };
    size_t           m_index;
  };

  // Pops until the queue gives null and drops one reference per entry. The result counts
  // references, not views: a view queued twice adds two and dies at the second.
  size_t DrainAnimation (void)
  {
    size_t n = 0;
    while (IUnknown* object = NARO_ResourcesToFree.pop ())
    {
      object->Release ();
      ++n;
    }
    return n;
  }

  // The injected clocks and a count of wake messages.
  std::atomic<uint64_t> s_now { 1000000 };
  std::atomic<uint32_t> s_tick { 5000 };
  std::atomic<int>      s_wakes { 0 };
  // Time stands still unless a test moves it. The lambdas capture nothing, so their state has to
  // live in the atomics above, which the streaming thread may also touch. Only the thread start is
  // the real one.
  const PELA_AnimationSystem_s kFakeSystem = {
    [] { return s_now.load (); }, [] { return s_tick.load (); }, [] (ID3D11Device*, double*) { return false; },
    PELA_SystemAnimationSystem ().startThread, [] { ++s_wakes; } };

  // A scripted file: per frame a duration; the source stops where told (a shrinking file)
  // or fails at a frame; every frame handed to the maker is recorded with its pass.
  struct script_s
  {
    std::vector<uint32_t> durations;
    size_t                frames_in_file = SIZE_MAX;  // fewer than durations: the file shrank
    size_t                fail_decode_at = SIZE_MAX;  // the decoder fails at this frame (-1)
    size_t                fail_texture_at = SIZE_MAX;
    std::function<void (size_t)> before_frame;         // may block (a slow decoder)

    std::mutex                          lock;
    std::vector<std::vector<size_t>>    made;       // per pass
    std::atomic<size_t>                 offered { 0 };  // the index last handed to the callback
    std::atomic<int>                    passes { 0 };

    // Plays one pass from frame 0, as a decoder that cannot seek would. It returns the number of
    // frames handed over, including the one at which the callback said stop, or -1 at the scripted
    // failure.
    int Decode (const anim_frame_callback& callback)
    {
      ++passes;
      const uint8_t pixel [4] = { 1, 2, 3, 4 };
      anim_frame_s  f;
      f.rgba8 = pixel;
      int delivered = 0;
      for (size_t i = 0; i < std::min (frames_in_file, durations.size ()); ++i)
      {
        if (i == fail_decode_at)
          return -1;
        if (before_frame)
          before_frame (i);
        // Set before the callback, which blocks while the window is full. A test that sees offered
        // at 18 with frames 0 to 17 filled therefore knows that the thread has reached the
        // window's end.
        offered = i;
        ++delivered;
        if (! callback (f, durations [i]))
          return delivered;
      }
      return delivered;
    }

    // Gives the caller a view holding one reference. A scripted failure returns null before
    // recording, so made lists only frames that got a view. The lock is the script's own, because
    // tests read made while the thread is still running.
    ID3D11ShaderResourceView* Make (size_t index, size_t pass)
    {
      if (index == fail_texture_at)
        return nullptr;
      std::lock_guard<std::mutex> hold (lock);
      if (made.size () <= pass)
        made.resize (pass + 1);
      made [pass].push_back (index);
      return new FakeView (index);
    }
  };

  struct playback_s
  {
    std::shared_ptr<image_anim_stream_s> stream = std::make_shared<image_anim_stream_s> ();
    image_anim_s                         anim;
    std::thread                          thread;

    // The thread keeps a reference to the script and a pointer to this object, so the script must
    // be declared before the playback, and the playback must stay where it was built. The stream
    // is set up in full before the thread starts.
    playback_s (script_s& script, size_t count, size_t behind, size_t ahead, bool keepAll)
    {
      stream->count = count;
      stream->frames.assign (count, nullptr);
      stream->durations.assign (count, 0);
      stream->behind   = behind;
      stream->ahead    = ahead;
      stream->keep_all = keepAll;
      anim.stream      = stream;
      thread = std::thread ([this, &script] {
        _StreamAnimationLoop (*stream, [&script] (const anim_frame_callback& cb) { return script.Decode (cb); },
                              [&script] (const anim_frame_s&, size_t i, size_t pass) { return script.Make (i, pass); });
      });
    }
    // The order matters: Stop lets a waiting thread leave its callback, the join ends its use of
    // the stream, and only then are both shared pointers dropped and the queued references
    // released. A test may have joined already, hence the joinable check.
    ~playback_s (void)
    {
      anim.Stop ();
      if (thread.joinable ())
        thread.join ();
      stream.reset ();
      anim.stream.reset ();
      DrainAnimation ();
    }

    // Polls under the stream's lock until pred holds or 10 s passed.
    bool WaitFor (const std::function<bool (image_anim_stream_s&)>& pred)
    {
      const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (10);
      for (;;)
      {
        {
          // Held only for the check, so the streaming thread can fill slots between polls. The
          // predicate must not take this lock again, since the mutex is not recursive.
          std::lock_guard<std::mutex> hold (stream->lock);
          if (pred (*stream))
            return true;
        }
        if (std::chrono::steady_clock::now () > deadline)
          return false;
        std::this_thread::yield ();
      }
    }
    bool Filled (size_t from, size_t to)   // inclusive
    {
      // The whole range is checked under one hold of the lock, so the frames must be present
      // together, not merely one after another.
      return WaitFor ([&] (image_anim_stream_s& s) {
        for (size_t i = from; i <= to; ++i)
          if (! s.Filled (i))
            return false;
        return true;
      });
    }
  };

  class PelaAnimStream : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // Drained before the counter is zeroed, because releasing a leftover view afterwards would
      // take the count below zero.
      DrainAnimation ();
      s_liveViews = 0;
      s_wakes     = 0;
      s_now       = 1000000;
      s_tick      = 5000;
      PELA_SetAnimationSystem (&kFakeSystem);
    }
    void TearDown (void) override
    {
      PELA_SetAnimationSystem (nullptr);
      DrainAnimation ();
      EXPECT_EQ (s_liveViews.load (), 0) << "every view went through the release queue";
    }
  };

  std::vector<size_t> Range (size_t from, size_t to)
  {
    std::vector<size_t> r;
    for (size_t i = from; i <= to; ++i)
      r.push_back (i);
    return r;
  }
}

TEST_F (PelaAnimStream, SteppingBackRestartsThePassAtTheWindow)
{
  script_s script;
  script.durations.assign (500, 40000);
  // With 17 frames ahead of position 0 the window is 0 to 17, which makes 18 textures; frame 18 is
  // decoded but has to wait.
  playback_s p (script, 500, 6, 17, false);
  ASSERT_TRUE (p.Filled (0, 17));
  ASSERT_TRUE (p.WaitFor ([&] (image_anim_stream_s&) { return script.offered == 18; })) << "waits at the window's end";

  // To frame 100: the thread skips ahead within its pass and stops at 118.
  p.anim.Step (100);
  // Frames 18 to 99 pass through the callback without a texture, so the same pass reaches 100 and
  // fills 100 to 117. Frame 0 is now outside the window and its slot is emptied.
  ASSERT_TRUE (p.Filled (100, 117));
  ASSERT_TRUE (p.WaitFor ([&] (image_anim_stream_s& s) { return script.offered == 118 && ! s.Filled (0); }));
  EXPECT_EQ (script.passes.load (), 1);

  // Back 40 to frame 60, behind the thread: a new pass from the file's start.
  p.anim.Step (-40);
  ASSERT_TRUE (p.Filled (60, 77));
  ASSERT_TRUE (p.WaitFor ([&] (image_anim_stream_s&) { return script.offered == 78; }));
  // The thread is waiting at frame 78 by now, so made is stable. This guard is declared after the
  // playback and is released before the playback's destructor joins the thread.
  std::lock_guard<std::mutex> hold (script.lock);
  ASSERT_EQ (script.made.size (), 2u);
  std::vector<size_t> first = Range (0, 17), later = Range (100, 117);
  first.insert (first.end (), later.begin (), later.end ());
  EXPECT_EQ (script.made [0], first);
  EXPECT_EQ (script.made [1], Range (60, 77)) << "nothing before 60";
}

TEST_F (PelaAnimStream, StepBackFromFrameZeroShowsTheLastFrame)
{
  script_s script;
  script.durations.assign (500, 40000);
  playback_s p (script, 500, 6, 17, false);
  ASSERT_TRUE (p.Filled (0, 17));
  // One back from 0 wraps to 499, the last of 500 frames.
  p.anim.Step (-1);
  ASSERT_TRUE (p.Filled (499, 499));
  int  wake    = 0;
  bool changed = false;
  ID3D11ShaderResourceView* shown = p.anim.CurrentFrame (wake, changed);
  ASSERT_NE (shown, nullptr);
  EXPECT_EQ (static_cast<FakeView*> (shown)->Index (), 499u);
  EXPECT_TRUE (changed);
  EXPECT_EQ (wake, 0) << "stepping pauses";
}

TEST_F (PelaAnimStream, PassEndingsKeepWhatPlays)
{
  struct case_s
  {
    const char* why;
    size_t      scanned, in_file, fail_decode, fail_texture;
    size_t      count_after;
    // Indices of the slots still filled at the end; a null line below means that the log is not
    // checked.
    std::vector<size_t> kept;
    const char* line;
    uint64_t    total;   // TotalDuration: 0 while a frame was never decoded
  };
  const case_s cases [] = {
    { "all kept: one pass",   2, SIZE_MAX, SIZE_MAX, SIZE_MAX, 2, { 0, 1 }, nullptr, 300000 },
    // Under two frames the count stays: the empty slots are never reached.
    { "file shrank to 1",     3, 1, SIZE_MAX, SIZE_MAX, 3, { 0 }, "Animated image has 1 frames, not the 3 it was scanned to have", 0 },
    { "file shrank to 2",     3, 2, SIZE_MAX, SIZE_MAX, 2, { 0, 1 }, "Animated image has 2 frames, not the 3 it was scanned to have", 300000 },
    { "texture failure",      4, SIZE_MAX, SIZE_MAX, 2, 4, { 0, 1 },
      "Animated image: could not create the texture of frame 3 (out of video memory?): its frames are no longer decoded", 0 },
    { "decoder failure",      4, SIZE_MAX, 3, SIZE_MAX, 4, { 0, 1, 2 },
      "Animated image: could not decode frame 3 (out of video memory?): its frames are no longer decoded", 0 },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    script_s script;
    script.durations = { 100000, 200000, 300000, 400000 };
    // Cuts the four durations to the scanned count. With two frames the total is 100000 + 200000 =
    // 300000, and the file that shrank from three to two gives the same sum.
    script.durations.resize (c.scanned);
    script.frames_in_file  = c.in_file;
    script.fail_decode_at  = c.fail_decode;
    script.fail_texture_at = c.fail_texture;
    {
      playback_s p (script, c.scanned, 0, 0, true);
      ASSERT_TRUE (p.WaitFor ([] (image_anim_stream_s& s) { return s.done; })) << c.why;
      // After the join nothing else touches the stream, so the slots below are read without its
      // lock.
      p.thread.join ();
      EXPECT_EQ (script.passes.load (), 1) << c.why;
      std::vector<size_t> kept;
      for (size_t i = 0; i < p.stream->frames.size (); ++i)
        if (p.stream->Filled (i))
          kept.push_back (i);
      EXPECT_EQ (kept, c.kept) << c.why;
      EXPECT_EQ (p.anim.FrameCount (), c.count_after) << c.why;
      int  wake    = 0;
      bool changed = false;
      EXPECT_NE (p.anim.CurrentFrame (wake, changed), nullptr) << c.why;
      // True for the rows that end with empty slots, such as one kept frame of three. There the
      // next frame is missing, so a later look must still be asked for.
      if (c.kept.size () < c.count_after)
      {
        EXPECT_GT (wake, 0) << c.why << ": the frame stays and the loop looks again in 100 ms";
      }
      if (c.line != nullptr)
      {
        EXPECT_TRUE (log.has (c.line)) << c.why;
      }
      EXPECT_EQ (p.anim.TotalDuration (), c.total) << c.why;
      // The index one past the last frame is out of range and gives zero.
      EXPECT_EQ (p.anim.FrameDuration (c.count_after), 0u);
    }
  }
}

TEST_F (PelaAnimStream, WaitingForAFrameWakesTheLoopOnce)
{
  std::mutex              gate;
  std::condition_variable opened;
  bool                    open = false;
  script_s script;
  script.durations = { 100000, 100000, 100000 };
  // Holds the decoder just before it offers frame 1, so slot 0 is filled and slot 1 stays empty
  // until the gate opens. The gate's variables are declared before the playback and so outlive its
  // thread.
  script.before_frame = [&] (size_t i) {
    if (i != 1)
      return;
    std::unique_lock<std::mutex> hold (gate);
    opened.wait (hold, [&] { return open; });
  };
  playback_s p (script, 3, 0, 0, true);
  ASSERT_TRUE (p.Filled (0, 0));

  int  wake    = 0;
  bool changed = false;
  EXPECT_NE (p.anim.CurrentFrame (wake, changed), nullptr);
  EXPECT_TRUE (changed);
  EXPECT_GE (uint32_t (wake), 5000u + 100u) << "at least 100 ms ahead while the next frame is missing";
  // Moves past frame 0's duration of 100000, so frame 1 is due but its slot is empty. The tick
  // stays at 5000, which makes the next wake 5000 + 100 = 5100.
  s_now += 150000;
  p.anim.CurrentFrame (wake, changed);
  EXPECT_FALSE (changed) << "never into an empty slot";
  EXPECT_EQ (uint32_t (wake), 5100u);
  EXPECT_EQ (s_wakes.load (), 0);

  {
    // The flag changes under the mutex, so the decoder cannot miss the notification between
    // testing it and going to sleep.
    std::lock_guard<std::mutex> hold (gate);
    open = true;
  }
  opened.notify_all ();
  ASSERT_TRUE (p.WaitFor ([] (image_anim_stream_s& s) { return s.done; }));
  p.thread.join ();
  // Frames 1 and 2 both arrive after the gate opens, but the loop's request is used up by the
  // first wake.
  EXPECT_EQ (s_wakes.load (), 1) << "one wake per request";

  // The clock has not moved since the last call; the frame changes now because its slot has been
  // filled.
  p.anim.CurrentFrame (wake, changed);
  EXPECT_TRUE (changed);
  EXPECT_NE (wake, 0);
  p.anim.Pause ();
  p.anim.CurrentFrame (wake, changed);
  EXPECT_EQ (wake, 0);
}

TEST_F (PelaAnimStream, StopReleasesEveryViewAndEndsAWaitingThread)
{
  script_s script;
  script.durations.assign (100, 40000);
  // One behind and two ahead of frame 0 fills slots 0 to 2, and the thread then waits with the
  // rest of the file unread.
  playback_s p (script, 100, 1, 2, false);
  ASSERT_TRUE (p.Filled (0, 2));
  int  wake    = 0;
  bool changed = false;
  ASSERT_NE (p.anim.CurrentFrame (wake, changed), nullptr);
  p.anim.Stop ();
  ASSERT_TRUE (p.WaitFor ([] (image_anim_stream_s& s) { return s.done; })) << "the waiting thread sees stop";
  // Joined before draining, so the thread can queue nothing more while the references are counted.
  p.thread.join ();
  // Frame 0 is counted twice, once for its slot and once for the reference held by the shown
  // texture: 3 + 1 = 4 entries for three views.
  EXPECT_EQ (DrainAnimation (), 4u) << "three frames and the shown texture";
  EXPECT_EQ (s_liveViews.load (), 0);
  EXPECT_EQ (p.anim.CurrentFrame (wake, changed), nullptr);
}
