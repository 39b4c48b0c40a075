// Animated files opened and played on a real device: the limits of what may be played,
// the budget's load line, a still when the window does not fit or no thread can be made,
// and every streaming thread ended by the shutdown's wait.
#include <gtest/gtest.h>

#include "viewer_decode/pela_decode_test_source.h"
#include "decode/pela_animated_image.h"
#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "pela_workers.h"

#include "harness/log_capture.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/ov_text.h"
#include "viewer/pela_image_test_bytes.h"

#include <d3d11.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

using namespace pela_test;

namespace
{
  // This is a reference to the slot that DecodeTestDevice returns, so assigning it in
  // SetUpTestSuite changes the device for everyone who reads that slot, not a copy local to these
  // tests. s_fakeSize is bound in the same way.
  ID3D11Device*&         s_device   = pela_test::DecodeTestDevice ();
  std::atomic<uint64_t>& s_fakeSize = pela_test::DecodeTestFileSize ();
  std::atomic<double> s_spare { -1.0 };      // below 0: unknown
  std::atomic<bool>   s_failThread { false };

  const PELA_DecodeSource_s& kSource = pela_test::DecodeTestSource ();

  // The real clock, tick and threads are kept, so streams run at true speed. Only the memory
  // reading and the success of a thread start are under the tests' control. The lambdas capture
  // nothing and read the atomics above, which a test may change between two loads.
  const PELA_AnimationSystem_s kSystem = {
    PELA_SystemAnimationSystem ().clock, PELA_SystemAnimationSystem ().tick,
    [] (ID3D11Device*, double* spare) {
      // The answer "unknown" leaves spare unwritten, so the caller has to go by the return value
      // alone.
      if (s_spare < 0)
        return false;
      *spare = s_spare;
      return true;
    },
    [] (std::function<void ()> body) {
      // This is the exception std::thread itself throws when the system has no thread to give. It
      // leaves before body is handed on, so nothing of the stream has run.
      if (s_failThread)
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
      PELA_SystemAnimationSystem ().startThread (std::move (body));
    },
    [] {} };

  // Each pointer in the queue stands for one reference, which is given up here. The loop ends at
  // the first null popped, so a null must never be pushed as an entry.
  size_t Drain (void)
  {
    size_t n = 0;
    while (IUnknown* object = NARO_ResourcesToFree.pop ())
    {
      object->Release ();
      ++n;
    }
    return n;
  }

  std::wstring Write (const wchar_t* name, const bytes_t& bytes)
  {
    wchar_t dir [MAX_PATH];
    GetTempPathW (MAX_PATH, dir);
    const std::wstring path = std::wstring (dir) + name;
    // The stream is a temporary that dies at the end of this statement, so the file is flushed and
    // closed before its path is returned. An existing file of the same name is replaced, and
    // binary mode keeps 0x0A bytes from being expanded.
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
    return path;
  }

  // A w x h GIF of n frames alternating red and green, each shown for delay (1/100 s).
  bytes_t Frames (uint16_t w, uint16_t h, int n, uint16_t delay = 5)
  {
    std::vector<gif_frame_s> frames;
    for (int i = 0; i < n; ++i)
      frames.push_back ({ 0, 0, w, h, 0, delay, std::vector<uint8_t> (size_t (w) * h, uint8_t (1 + i % 2)) });
    return GifOf (w, h, frames);
  }

  // An APNG header of canvas w x h with two frames (their data is not decoded to open).
  bytes_t WideApng (uint32_t w, uint32_t h)
  {
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, w); Put32 (ihdr, h);
    // 8 bits a channel, colour type 6 (RGBA), then the default compression and filter methods and
    // no interlacing.
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    Append (png, PngChunk ("IHDR", ihdr));
    bytes_t actl; Put32 (actl, 2); Put32 (actl, 0);
    Append (png, PngChunk ("acTL", actl));
    for (uint32_t i = 0; i < 2; ++i)
    {
      bytes_t fctl;
      Put32 (fctl, 2 * i); Put32 (fctl, w); Put32 (fctl, h); Put32 (fctl, 0); Put32 (fctl, 0);
      // The delay is a fraction, 1/10 of a second, followed by the dispose and blend bytes, both
      // 0.
      Put16 (fctl, 1); Put16 (fctl, 10); fctl.push_back (0); fctl.push_back (0);
      Append (png, PngChunk ("fcTL", fctl));
      if (i == 0)
        Append (png, PngChunk ("IDAT", { 0x78, 0x9C, 0x03, 0x00 }));
      else
      {
        bytes_t fdat; Put32 (fdat, 2 * i + 1); fdat.insert (fdat.end (), { 0x78, 0x9C, 0x03, 0x00 });
        Append (png, PngChunk ("fdAT", fdat));
      }
    }
    Append (png, PngChunk ("IEND", { }));
    return png;
  }

  // One device serves the whole suite, while the fake values, the decode source and the animation
  // system are set afresh for each test. A test may therefore leave any of them changed without
  // affecting the next.
  class PelaAnimLoad : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite (void)
    {
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      // The device can come back null, so the tests that upload frames assert it first; those that
      // only open or decode files do not need it.
      s_device = pela_test::MakeDecodeTestDevice ();
    }
    static void TearDownTestSuite (void)
    {
      if (s_device != nullptr)
        s_device->Release ();
      s_device = nullptr;
    }
    void SetUp (void) override
    {
      s_fakeSize = 0;
      s_spare = -1.0;
      s_failThread = false;
      PELA_SetDecodeSource (&kSource);
      PELA_SetAnimationSystem (&kSystem);
    }
    void TearDown (void) override
    {
      // The threads are ended first because a running one could still call through the source and
      // system taken out below. The queue is drained last, so that the views are released while
      // the device still exists.
      EXPECT_TRUE (PELA_Workers_StopAndWait (5000));
      PELA_SetAnimationSystem (nullptr);
      PELA_SetDecodeSource (nullptr);
      Drain ();
    }

    // Decodes path as the image store does; the record's views are dropped after.
    bool Load (const std::wstring& path, image_s& image)
    {
      PELA_DecodeRequest request;
      request.path    = path;
      request.animate = true;
      // The toasts are dropped with this call; the tests judge a load by the image record and the
      // captured log.
      std::vector<ImGuiToast> toasts;
      return PELA_Image_Decode (request, image, toasts, nullptr);
    }
    static void Drop (image_s& image)
    {
      // The stream is stopped before its views are given away. The views are queued rather than
      // released, and reset comes last because the pointers are still read from the record until
      // then.
      if (image.anim)
        image.anim->Stop ();
      for (IUnknown* view : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_srv),
                              static_cast<IUnknown*> (image.analysis_uav) })
        if (view != nullptr)
          NARO_ResourcesToFree.push (view);
      image.reset ();
    }
  };

  // Polls done under the stream's lock, which is let go before each sleep so that the thread can
  // take it to make progress. After 20 seconds it gives up with false, so a stuck stream fails the
  // test instead of hanging it.
  bool WaitDone (image_anim_s& anim)
  {
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    while (std::chrono::steady_clock::now () < deadline)
    {
      {
        std::lock_guard<std::mutex> hold (anim.stream->lock);
        if (anim.stream->done)
          return true;
      }
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
  }
}

TEST_F (PelaAnimLoad, OpeningLimits)
{
  // A fakeSize of 0 means the file's own size counts, and a null line means the log is not
  // checked. The size case reports 1,073,741,825 bytes, one more than 1 GiB, for a file of a few
  // bytes.
  struct case_s { const char* why; bytes_t bytes; uint64_t fakeSize; bool opens; const char* line; };
  const bytes_t two = Frames (4, 4, 2);
  const case_s cases [] = {
    { "a 2-frame GIF",          two,                   0,              true,  nullptr },
    { "15 bytes",               bytes_t (two.begin (), two.begin () + 15), 0, false, nullptr },
    { "over 1 GiB (size)",      two,                   1073741825ull,  false, nullptr },
    { "one frame: a still",     Frames (4, 4, 1),      0,              false, nullptr },
    { "10,000 frames",          Frames (1, 1, 10000),  0,              true,  nullptr },
    { "10,001 frames",          Frames (1, 1, 10001),  0,              false, "Animated image has too many frames to play (10001)" },
    { "16,384 wide",            WideApng (16384, 1),   0,              true,  nullptr },
    { "16,385 wide",            WideApng (16385, 1),   0,              false, nullptr },
    { "16,385 high",            WideApng (1, 16385),   0,              false, nullptr },
    { "not an animation",       bytes_t (64, 0x41),    0,              false, nullptr },
  };
  for (const case_s& c : cases)
  {
    // A fresh capture for each case keeps a line logged by an earlier one from satisfying this
    // one.
    ovtest::LogCapture log;
    s_fakeSize = c.fakeSize;
    animated_image_s image;
    // GIF and PNG data both go under the same .bin name, so the kind has to be found from the
    // content. The image dies at the end of each pass, before the next one rewrites the file.
    EXPECT_EQ (_OpenAnimatedImage (Write (L"pal_open.bin", c.bytes), image), c.opens) << c.why;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.why;
    }
  }
}

TEST_F (PelaAnimLoad, SmallGifIsKeptWholeAndPlaysItsDurations)
{
  ASSERT_NE (s_device, nullptr);
  ovtest::LogCapture log;
  image_s image;
  // Delays of 0 and 10 ms play for 100 ms; 20 ms stays.
  std::vector<gif_frame_s> frames = {
    { 0, 0, 100, 100, 0, 0, std::vector<uint8_t> (10000, 1) },
    { 0, 0, 100, 100, 0, 1, std::vector<uint8_t> (10000, 2) },
    { 0, 0, 100, 100, 0, 2, std::vector<uint8_t> (10000, 3) } };
  ASSERT_TRUE (Load (Write (L"pal_small.gif", GifOf (100, 100, frames)), image));
  ASSERT_TRUE (image.anim);
  EXPECT_NE (image.srv, nullptr);
  EXPECT_EQ (image.width, 100.0f);
  EXPECT_FALSE (image.is_hdr);
  // 100 x 100 pixels of 4 bytes are 40,000 bytes, yet a frame is counted as 64 KiB.
  EXPECT_EQ (image.anim->frame_bytes, 65536u);
  EXPECT_FALSE (image.anim->streamed);
  EXPECT_FALSE (image.anim->scrgb);
  ASSERT_TRUE (WaitDone (*image.anim)) << "every frame kept: the thread ends after one pass";
  // Durations are in microseconds: 100 ms, 100 ms and 20 ms.
  EXPECT_EQ (image.anim->TotalDuration (), 100000u + 100000u + 20000u);
  EXPECT_EQ (image.anim->FrameDuration (2), 20000u);
  EXPECT_TRUE (log.has ("Loaded an animated image (3 frames, 100x100) in "));
  // Three frames of 64 KiB are 192 KiB, which prints as 0 MB.
  EXPECT_TRUE (log.has (" ms: all 3 frames (0 MB) are kept at a time"));
  // Starts at 0 so that the check below proves CurrentFrame has set it.
  int  wake    = 0;
  bool changed = false;
  EXPECT_EQ (image.anim->CurrentFrame (wake, changed), image.srv);
  EXPECT_NE (wake, 0);
  Drop (image);
}

TEST_F (PelaAnimLoad, StillWhenTheWindowDoesNotFitOrNoThreadStarts)
{
  ASSERT_NE (s_device, nullptr);
  const std::wstring path = Write (L"pal_forty.gif", Frames (100, 100, 40));
  {
    // 40 frames of 64 KiB with 1 MiB to spare: not even 24 of them fit in three quarters.
    ovtest::LogCapture log;
    // Three quarters of 1 MiB is 768 KiB, room for 12 frames of 64 KiB, while 24 need 1,536 KiB.
    s_spare = 1048576.0;
    image_s image;
    ASSERT_TRUE (Load (path, image)) << "shown as a still";
    EXPECT_FALSE (image.anim);
    EXPECT_TRUE (log.has ("Animated image is too large to play (100x100, 1 MB of video memory to spare): showing its first frame"));
    Drop (image);
  }
  {
    ovtest::LogCapture log;
    // With the budget unknown again, the failed thread start is the only thing left that can turn
    // this file into a still.
    s_spare = -1.0;
    s_failThread = true;
    image_s image;
    ASSERT_TRUE (Load (path, image)) << "shown as a still";
    EXPECT_FALSE (image.anim);
    EXPECT_TRUE (log.has ("Could not start the thread that plays the animated image"));
    // The worker that never started must not stay counted.
    EXPECT_EQ (PELA_Workers_Running (), 0u);
    Drop (image);
  }
}

TEST_F (PelaAnimLoad, ShutdownEndsEveryStreamWithinItsBound)
{
  ASSERT_NE (s_device, nullptr);
  // 3 MiB to spare: 40 frames of 64 KiB are streamed, 24 at a time; each thread then
  // waits for the shown frame to move.
  s_spare = 3.0 * 1048576.0;
  const std::wstring path = Write (L"pal_streamed.gif", Frames (100, 100, 40));
  ovtest::LogCapture log;
  image_s images [3];
  for (image_s& image : images)
  {
    ASSERT_TRUE (Load (path, image));
    ASSERT_TRUE (image.anim);
    EXPECT_TRUE (image.anim->streamed);
  }
  EXPECT_TRUE (log.has ("streamed, at most 24 frames (1 MB) are kept at a time"));
  EXPECT_EQ (PELA_Workers_Running (), 3u);
  const auto t0 = std::chrono::steady_clock::now ();
  EXPECT_TRUE (PELA_Workers_StopAndWait (PELA_WORKERS_EXIT_WAIT_MS));
  EXPECT_LT (std::chrono::steady_clock::now () - t0, std::chrono::milliseconds (PELA_WORKERS_EXIT_WAIT_MS));
  for (image_s& image : images)
  {
    std::lock_guard<std::mutex> hold (image.anim->stream->lock);
    EXPECT_TRUE (image.anim->stream->done);
    // The one reference left is the image's own.
    EXPECT_EQ (image.anim->stream.use_count (), 1) << "the thread let go of the stream";
  }
  for (image_s& image : images)
    Drop (image);
}

TEST_F (PelaAnimLoad, EachKindDeliversItsFramesInOrder)
{
  struct case_s { const char* why; bytes_t bytes; };
  const case_s cases [] = {
    { "GIF", Frames (64, 48, 3) },
    { "WebP", AnimatedWebP (64, 48, { { 48, 0xFF0000FFu }, { 48, 0x00FF00FFu }, { 48, 0xFF0000FFu } }) },
  };
  for (const case_s& c : cases)
  {
    animated_image_s image;
    ASSERT_TRUE (_OpenAnimatedImage (Write (L"pal_kinds.bin", c.bytes), image)) << c.why;
    std::vector<uint32_t> firstPixels;
    const int n = image.Decode ([&] (const anim_frame_s& f, uint32_t) {
      EXPECT_NE (f.rgba8, nullptr);
      // Packed as RRGGBBAA to match the colours given to AnimatedWebP, so opaque red is
      // 0xFF0000FF.
      firstPixels.push_back (uint32_t (f.rgba8 [0]) << 24 | uint32_t (f.rgba8 [1]) << 16 | uint32_t (f.rgba8 [2]) << 8 | f.rgba8 [3]);
      return true;
    });
    EXPECT_EQ (n, 3) << c.why;
    EXPECT_EQ (firstPixels, (std::vector<uint32_t> { 0xFF0000FFu, 0x00FF00FFu, 0xFF0000FFu })) << c.why;
  }
}

TEST_F (PelaAnimLoad, DamagedFilesPlayWhatTheyHaveOrOpenAsStills)
{
  ASSERT_NE (s_device, nullptr);
  // 3 frames of 64 x 48; the cut lands inside the third frame's data.
  const bytes_t gif = Frames (64, 48, 3);
  const bytes_t cutGif (gif.begin (), gif.end () - 200);
  // An APNG whose second frame's data inflates to a hundred times what its 8 x 8 frame needs.
  bytes_t png = PngSignature ();
  bytes_t ihdr;
  Put32 (ihdr, 8); Put32 (ihdr, 8);
  ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
  Append (png, PngChunk ("IHDR", ihdr));
  bytes_t actl; Put32 (actl, 2); Put32 (actl, 0);
  Append (png, PngChunk ("acTL", actl));
  auto fctl = [] (uint32_t seq) {
    bytes_t d;
    Put32 (d, seq); Put32 (d, 8); Put32 (d, 8); Put32 (d, 0); Put32 (d, 0);
    Put16 (d, 1); Put16 (d, 10); d.push_back (0); d.push_back (0);
    return d;
  };
  bytes_t rows;
  // Each row is a filter byte of 0 and 8 pixels of 4 bytes, 33 bytes in all, so the frame needs
  // 264.
  for (int y = 0; y < 8; ++y) { rows.push_back (0); rows.insert (rows.end (), 32, 0x7F); }
  Append (png, PngChunk ("fcTL", fctl (0)));
  Append (png, PngChunk ("IDAT", Zlib (rows)));
  Append (png, PngChunk ("fcTL", fctl (1)));
  // The sequence number 2 follows the 0 and 1 of the two fcTL chunks, which share one count with
  // fdAT. The data inflates to 26,400 bytes but is tiny when compressed, so the chunk's length
  // gives no sign of it.
  bytes_t fdat; Put32 (fdat, 2); Append (fdat, Zlib (bytes_t (rows.size () * 100, 0)));
  Append (png, PngChunk ("fdAT", fdat));
  Append (png, PngChunk ("IEND", { }));
  // IEND takes 12 of the 30 bytes, so the cut goes 18 bytes into the fdAT chunk before it.
  const bytes_t cutPng (png.begin (), png.end () - 30);

  struct case_s { const wchar_t* name; bytes_t bytes; bool animated; const char* line; };
  const case_s cases [] = {
    { L"pal_cut.gif", cutGif, true, nullptr },
    { L"pal_cut.png", cutPng, false, nullptr },
    { L"pal_big_fdat.png", png, true, "Animated image: could not decode frame " },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    image_s image;
    const bool ok = Load (Write (c.name, c.bytes), image);
    EXPECT_EQ (bool (image.anim), c.animated) << OV_WideToUTF8 (c.name);
    if (image.anim)
    {
      EXPECT_TRUE (ok);
      // A stream that meets damage must still report done, or this wait runs out.
      EXPECT_TRUE (WaitDone (*image.anim));
      EXPECT_GE (image.anim->FrameCount (), 1u);
    }
    if (c.line != nullptr)
    {
      // Looked up after the wait, since the line may come from the stream's thread. The text stops
      // before the frame number, which is left open.
      EXPECT_TRUE (log.has (c.line)) << OV_WideToUTF8 (c.name);
    }
    Drop (image);
  }
}
