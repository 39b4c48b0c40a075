// Animated files opened and played on a real device: the limits of what may be played,
// the budget's load line, a still when the window does not fit or no thread can be made,
// every streaming thread ended by the shutdown's wait, a request dropped while frame 0 is
// awaited, colours through a profile and HDR with its light, and AVIF sequences and
// animated JPEG XL made by the shipped codec libraries.
#include <gtest/gtest.h>

#include "harness/viewer/pela_codec_fixtures.h"
#include "viewer/decode/pela_decode_test_source.h"
#include "decode/pela_animated_image.h"
#include "decode/pela_animation.h"
#include "decode/pela_avif_gpu.h"
#include "decode/pela_decode.h"
#include "output/pela_codecs.h"
#include "shell/pela_workers.h"

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/ov_text.h"
#include "harness/pela_image_test_bytes.h"

#include <d3d11.h>
#include <objbase.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

using namespace pela_test;

namespace
{
  // References to the harness's own variables, so the device made for the suite and a file size
  // set by a test are seen by the shared decode source too.
  ID3D11Device*&         s_device   = pela_test::DecodeTestDevice ();
  std::atomic<uint64_t>& s_fakeSize = pela_test::DecodeTestFileSize ();
  // These three are atomic because a loading or streaming thread may read them while the test's
  // thread sets them. SetUp puts them back before each test.
  std::atomic<double> s_spare { -1.0 };      // below 0: unknown
  std::atomic<bool>   s_failThread { false };
  std::atomic<int>    s_threadDelayMs { 0 };  // the streaming thread starts this late

  const PELA_DecodeSource_s& kSource = pela_test::DecodeTestSource ();

  // The real clock and tick with a scripted memory reading and thread start. The entries are
  // matched by position, so their order must follow the structure's members.
  const PELA_AnimationSystem_s kSystem = {
    PELA_SystemAnimationSystem ().clock, PELA_SystemAnimationSystem ().tick,
    [] (ID3D11Device*, double* spare) {
      // Returning false leaves the spare memory unknown, so only the fixed byte limits apply.
      if (s_spare < 0)
        return false;
      *spare = s_spare;
      return true;
    },
    [] (std::function<void ()> body) {
      // The same exception type that std::thread throws when the system has no thread to give, so
      // the loader meets a realistic failure before any body has run.
      if (s_failThread)
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
      // The delay is put inside the body and so runs on the new thread; the loader gets its call
      // back at once and really has to wait for frame 0.
      if (const int delay = s_threadDelayMs.load ())
        body = [delay, inner = std::move (body)] {
          Sleep (DWORD (delay));
          inner ();
        };
      PELA_SystemAnimationSystem ().startThread (std::move (body));
    },
    [] {} };

  // Releases what the code under test queued for the render thread, which does not run here. The
  // queue gives null when it is empty, and that ends the loop.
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
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned. A second call with the same name overwrites it.
    std::ofstream (path.c_str (), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data ()), std::streamsize (bytes.size ()));
    return path;
  }

  // A w x h GIF of n frames alternating red and green, each shown for delay (1/100 s).
  bytes_t Frames (uint16_t w, uint16_t h, int n, uint16_t delay = 5)
  {
    // Pixel values are palette entries: 1 + i % 2 gives 1, 2, 1, and so on, which the playback
    // test below reads as red, green, red.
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
    // Eight bits a channel and colour type 6, which is RGBA in PNG.
    ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
    Append (png, PngChunk ("IHDR", ihdr));
    bytes_t actl; Put32 (actl, 2); Put32 (actl, 0);
    Append (png, PngChunk ("acTL", actl));
    for (uint32_t i = 0; i < 2; ++i)
    {
      bytes_t fctl;
      Put32 (fctl, 2 * i); Put32 (fctl, w); Put32 (fctl, h); Put32 (fctl, 0); Put32 (fctl, 0);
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

  class PelaAnimLoad : public ::testing::Test
  {
  protected:
    // One device serves the whole suite, as making one for each test would be slow. It may be
    // null, so tests that draw check it first.
    static void SetUpTestSuite (void)
    {
      CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      s_device = pela_test::MakeDecodeTestDevice ();
    }
    static void TearDownTestSuite (void)
    {
      if (s_device != nullptr)
        s_device->Release ();
      s_device = nullptr;
    }
    // Every switch is reset here, so a test that ended early on a failed assertion cannot pass its
    // settings on to the next one.
    void SetUp (void) override
    {
      s_fakeSize = 0;
      s_spare = -1.0;
      s_failThread = false;
      s_threadDelayMs = 0;
      PELA_SetDecodeSource (&kSource);
      PELA_SetAnimationSystem (&kSystem);
    }
    void TearDown (void) override
    {
      PELA_AVIF_FailShaderCreation (false);
      // The threads must have ended before the scripted system and source are taken away, since a
      // running stream may still call them. The queue is drained last, when no thread can add to
      // it.
      EXPECT_TRUE (PELA_Workers_StopAndWait (5000));
      PELA_SetAnimationSystem (nullptr);
      PELA_SetDecodeSource (nullptr);
      Drain ();
    }

    // Decodes path as the image store does; the record's views are dropped after.
    bool Load (const std::wstring& path, image_s& image, std::function<bool ()> keep_going = nullptr)
    {
      // An empty keep_going is a request that nobody drops. The file goes through the full
      // dispatcher, so a file that cannot play can still come back as a still, with no anim in the
      // record.
      PELA_DecodeRequest request;
      request.path       = path;
      request.animate    = true;
      request.keep_going = std::move (keep_going);
      std::vector<ImGuiToast> toasts;
      return PELA_Image_Decode (request, image, toasts, nullptr);
    }
    static void Drop (image_s& image)
    {
      // The stream is stopped first. The views are then queued instead of released, as the viewer
      // does for objects a frame may still draw, and they have to be read out before reset clears
      // the record.
      if (image.anim)
        image.anim->Stop ();
      for (IUnknown* view : { static_cast<IUnknown*> (image.srv), static_cast<IUnknown*> (image.analysis_srv),
                              static_cast<IUnknown*> (image.analysis_uav) })
        if (view != nullptr)
          NARO_ResourcesToFree.push (view);
      image.reset ();
    }
  };

  bool WaitDone (image_anim_s& anim)
  {
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    // Polls for at most 20 s, so a stream that never ends gives a failed test and not a hung run.
    // The lock is held only to read done and is given back before the sleep, or the thread could
    // hardly set it.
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
  // A fakeSize of 0 leaves the file its real size. The other value is one byte over 1 GiB, so the
  // size limit is tested without writing such a file.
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
    { "16,385 wide",            WideApng (16385, 1),   0,              false,
      "Animated image claims a canvas larger than a texture can be (16385x1): " },
    { "16,385 high",            WideApng (1, 16385),   0,              false,
      "Animated image claims a canvas larger than a texture can be (1x16385): " },
    { "not an animation",       bytes_t (64, 0x41),    0,              false, nullptr },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    s_fakeSize = c.fakeSize;
    // Only the opening is tested: no device, no thread and no textures take part, which is why a
    // canvas of 16,384 pixels costs nothing here.
    animated_image_s image;
    EXPECT_EQ (_OpenAnimatedImage (Write (L"pal_open.bin", c.bytes), image), c.opens) << c.why;
    if (c.line != nullptr)
    {
      // Exactly one line is wanted, so a limit that is reported twice on its way up also fails.
      EXPECT_EQ (log.count (c.line), 1u) << c.why;
      if (std::strstr (c.line, "canvas") != nullptr)
      {
        EXPECT_EQ (log.count ("pal_open.bin"), 1u) << c.why << ": the line names the file";
      }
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
  // 100 x 100 pixels of 4 bytes are 40,000 bytes, which take one 64 KiB page.
  EXPECT_EQ (image.anim->frame_bytes, 65536u);
  EXPECT_FALSE (image.anim->streamed);
  EXPECT_FALSE (image.anim->scrgb);
  // Three pages are far below the limit for all frames, so nothing has to be decoded a second time
  // and the thread has no reason to stay.
  ASSERT_TRUE (WaitDone (*image.anim)) << "every frame kept: the thread ends after one pass";
  EXPECT_EQ (image.anim->TotalDuration (), 100000u + 100000u + 20000u);
  EXPECT_EQ (image.anim->FrameDuration (2), 20000u);
  EXPECT_TRUE (log.has ("Loaded an animated image (3 frames, 100x100) in "));
  EXPECT_TRUE (log.has (" ms: all 3 frames (0 MB) are kept at a time"));
  int  wake    = 0;
  bool changed = false;
  // Frame 0 is the very view the record holds as its still, and it is still on screen as the clock
  // starts with this call.
  EXPECT_EQ (image.anim->CurrentFrame (wake, changed), image.srv);
  // A wake time other than 0 tells the window to draw again when the next frame is due.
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
    // The 40 frames need 2.5 MiB, more than half of the 1 MiB to spare, and a window of 24 needs
    // 1.5 MiB where three quarters are 768 KiB. Neither way fits, so the budget refuses.
    s_spare = 1048576.0;
    image_s image;
    // The load as a whole succeeds even though the animation is refused; only the missing anim
    // tells the two outcomes apart.
    ASSERT_TRUE (Load (path, image)) << "shown as a still";
    EXPECT_FALSE (image.anim);
    EXPECT_TRUE (log.has ("Animated image is too large to play (100x100, 1 MB of video memory to spare): showing its first frame"));
    Drop (image);
  }
  {
    ovtest::LogCapture log;
    s_spare = -1.0;
    s_failThread = true;
    image_s image;
    ASSERT_TRUE (Load (path, image)) << "shown as a still";
    EXPECT_FALSE (image.anim);
    EXPECT_TRUE (log.has ("Could not start the thread that plays the animated image"));
    // A thread that never started must not stay counted, or the shutdown would wait its full time
    // for it.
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
  // Nobody calls CurrentFrame in this test, so the shown frame stays at 0, no slot of the window
  // comes free, and all three threads are still waiting when the shutdown begins.
  EXPECT_EQ (PELA_Workers_Running (), 3u);
  const auto t0 = std::chrono::steady_clock::now ();
  EXPECT_TRUE (PELA_Workers_StopAndWait (PELA_WORKERS_EXIT_WAIT_MS));
  // The bound is checked as well as the result: the wait must return because the threads ended,
  // not because its time ran out.
  EXPECT_LT (std::chrono::steady_clock::now () - t0, std::chrono::milliseconds (PELA_WORKERS_EXIT_WAIT_MS));
  for (image_s& image : images)
  {
    std::lock_guard<std::mutex> hold (image.anim->stream->lock);
    EXPECT_TRUE (image.anim->stream->done);
    // Only the record still holds the stream. If a thread kept its reference, it could touch the
    // stream, or free it, after the shutdown had been reported as finished.
    EXPECT_EQ (image.anim->stream.use_count (), 1) << "the thread let go of the stream";
  }
  for (image_s& image : images)
    Drop (image);
}

TEST_F (PelaAnimLoad, EachKindDeliversItsFramesInOrder)
{
  struct case_s { const char* why; bytes_t bytes; };
  // Both files hold red, green and red at the same size, so one list of expected pixels serves for
  // two decoders.
  const case_s cases [] = {
    { "GIF", Frames (64, 48, 3) },
    { "WebP", AnimatedWebP (64, 48, { { 48, 0xFF0000FFu }, { 48, 0x00FF00FFu }, { 48, 0xFF0000FFu } }) },
  };
  for (const case_s& c : cases)
  {
    animated_image_s image;
    ASSERT_TRUE (_OpenAnimatedImage (Write (L"pal_kinds.bin", c.bytes), image)) << c.why;
    std::vector<uint32_t> firstPixels;
    // Decode runs one pass on this thread and hands over each finished canvas. The callback
    // returns true to go on, so the result is the full count.
    const int n = image.Decode ([&] (const anim_frame_s& f, uint32_t) {
      EXPECT_NE (f.rgba8, nullptr);
      // The bytes are put together as R, G, B, A from the top, which gives the same numbers as the
      // colours in the WebP fixture whatever the byte order of the machine.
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
  // Whole frames before the cut are enough to play, so this one is still expected to be an
  // animation.
  const bytes_t cutGif (gif.begin (), gif.end () - 200);
  // An APNG whose second frame's data inflates to a hundred times what its 8 x 8 frame needs.
  bytes_t png = PngSignature ();
  bytes_t ihdr;
  Put32 (ihdr, 8); Put32 (ihdr, 8);
  ihdr.insert (ihdr.end (), { 8, 6, 0, 0, 0 });
  Append (png, PngChunk ("IHDR", ihdr));
  bytes_t actl; Put32 (actl, 2); Put32 (actl, 0);
  Append (png, PngChunk ("acTL", actl));
  // The frame control chunk of an 8 x 8 frame at 0, 0, shown 1/10 s. Its sequence number is passed
  // in because fcTL and fdAT share one count: here 0, 1 and then 2 for the fdAT.
  auto fctl = [] (uint32_t seq) {
    bytes_t d;
    Put32 (d, seq); Put32 (d, 8); Put32 (d, 8); Put32 (d, 0); Put32 (d, 0);
    Put16 (d, 1); Put16 (d, 10); d.push_back (0); d.push_back (0);
    return d;
  };
  bytes_t rows;
  // Each row is a filter byte of 0 and 8 RGBA pixels, 33 bytes, so a full frame is 264 bytes.
  for (int y = 0; y < 8; ++y) { rows.push_back (0); rows.insert (rows.end (), 32, 0x7F); }
  Append (png, PngChunk ("fcTL", fctl (0)));
  Append (png, PngChunk ("IDAT", Zlib (rows)));
  Append (png, PngChunk ("fcTL", fctl (1)));
  // 26,400 bytes where 264 are needed. The decoder has to stop at the size it expects and drop the
  // frame, not write on past its rows.
  bytes_t fdat; Put32 (fdat, 2); Append (fdat, Zlib (bytes_t (rows.size () * 100, 0)));
  Append (png, PngChunk ("fdAT", fdat));
  Append (png, PngChunk ("IEND", { }));
  // The 30 bytes are the whole IEND chunk, 12 bytes, and the last 18 of the fdAT chunk before it.
  const bytes_t cutPng (png.begin (), png.end () - 30);

  struct case_s { const wchar_t* name; bytes_t bytes; bool animated; const char* line; };
  const case_s cases [] = {
    { L"pal_cut.gif", cutGif, true, nullptr },
    { L"pal_cut.png", cutPng, false, nullptr },
    { L"pal_big_fdat.png", png, true, "Animated image: could not decode frame " },
    // The second frame is larger than its canvas: the demuxer refuses the file.
    { L"pal_past_canvas.webp", AnimatedWebP (32, 32, { { 32, 0xFF0000FFu }, { 48, 0x00FF00FFu } }), false,
      nullptr },
  };
  for (const case_s& c : cases)
  {
    ovtest::LogCapture log;
    image_s image;
    // The result is kept and checked only where an animation came out: what a still decoder makes
    // of the damaged file is not decided here.
    const bool ok = Load (Write (c.name, c.bytes), image);
    EXPECT_EQ (bool (image.anim), c.animated) << OV_WideToUTF8 (c.name);
    if (image.anim)
    {
      EXPECT_TRUE (ok);
      EXPECT_TRUE (WaitDone (*image.anim));
      // One frame is the least that must remain. How many more are saved is left open, so a change
      // in how the damage is handled does not break the test.
      EXPECT_GE (image.anim->FrameCount (), 1u);
    }
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << OV_WideToUTF8 (c.name);
    }
    // Also needed when the load failed, as the record may hold views by then; null ones are passed
    // over.
    Drop (image);
  }
}

namespace
{
  // A w x h APNG whose frames each fill the canvas with one colour (8-bit RGBA codes, or
  // 16-bit when depth is 16), shown 100 ms each; extra chunks go before the first frame.
  bytes_t SolidApng (uint32_t w, uint32_t h, int depth, const std::vector<std::array<uint16_t, 4>>& colours,
                     const std::vector<std::pair<const char*, bytes_t>>& extra = { })
  {
    bytes_t png = PngSignature ();
    bytes_t ihdr;
    Put32 (ihdr, w); Put32 (ihdr, h);
    ihdr.insert (ihdr.end (), { uint8_t (depth), 6, 0, 0, 0 });
    Append (png, PngChunk ("IHDR", ihdr));
    bytes_t actl; Put32 (actl, uint32_t (colours.size ())); Put32 (actl, 0);
    Append (png, PngChunk ("acTL", actl));
    // The extra chunks go here because PNG wants colour information such as cICP ahead of the
    // image data.
    for (const auto& [type, data] : extra)
      Append (png, PngChunk (type, data));
    // One count for fcTL and fdAT chunks together, while IDAT takes no number. Two frames
    // therefore use 0 for the first fcTL, 1 for the second and 2 for the fdAT.
    uint32_t seq = 0;
    for (size_t i = 0; i < colours.size (); ++i)
    {
      bytes_t fctl;
      Put32 (fctl, seq++); Put32 (fctl, w); Put32 (fctl, h); Put32 (fctl, 0); Put32 (fctl, 0);
      Put16 (fctl, 1); Put16 (fctl, 10); fctl.push_back (0); fctl.push_back (0);
      Append (png, PngChunk ("fcTL", fctl));
      bytes_t rows;
      for (uint32_t y = 0; y < h; ++y)
      {
        // Each row starts with its filter type; 0 means that the bytes are stored as they are.
        rows.push_back (0);
        for (uint32_t x = 0; x < w; ++x)
          for (uint16_t c : colours [i])
          {
            // PNG stores 16-bit samples with the high byte first. At depth 8 only the low byte is
            // written, so a colour is then given as 0 to 255.
            if (depth == 16)
              rows.push_back (uint8_t (c >> 8));
            rows.push_back (uint8_t (c));
          }
      }
      if (i == 0)
        Append (png, PngChunk ("IDAT", Zlib (rows)));
      else
      {
        bytes_t fdat; Put32 (fdat, seq++); Append (fdat, Zlib (rows));
        Append (png, PngChunk ("fdAT", fdat));
      }
    }
    Append (png, PngChunk ("IEND", { }));
    return png;
  }

  // Frame i's pixel at the canvas centre, as stored, after the GUI thread's dispatch.
  std::array<float, 4> FramePixel (image_anim_s& anim, size_t i)
  {
    int  wake = 0;
    bool changed = false;
    anim.CurrentFrame (wake, changed);   // dispatches the GPU conversions that wait
    ID3D11ShaderResourceView* view = nullptr;
    {
      // The streaming thread may change the slots at any time. The added reference, taken under
      // the same lock, keeps the view alive through the read-back even if its slot is emptied
      // meanwhile.
      std::lock_guard<std::mutex> hold (anim.stream->lock);
      if (i < anim.stream->frames.size () && (view = anim.stream->frames [i]) != nullptr)
        view->AddRef ();
    }
    // A missing frame or an empty read-back gives -1 in all four channels. No colour expected in
    // these tests has such an alpha, so the comparison fails instead of passing by chance.
    std::array<float, 4> p = { -1, -1, -1, -1 };
    if (view == nullptr)
      return p;
    uint32_t w = 0, h = 0;
    const std::vector<float> pixels = pela_test::ReadBackRGBA (s_device, view, w, h);
    view->Release ();
    if (! pixels.empty ())
      for (int c = 0; c < 4; ++c)
        p [size_t (c)] = pixels [(size_t (h / 2) * w + w / 2) * 4 + size_t (c)];
    return p;
  }

  ::testing::AssertionResult Near (const std::array<float, 4>& got, const std::array<float, 4>& want, float tolerance)
  {
    // The tolerance is absolute and applies to each channel alone, so it has to be chosen for the
    // size of the values: 0.15 at 12.29, but 0.03 at 1.15.
    for (int c = 0; c < 4; ++c)
      if (std::fabs (got [size_t (c)] - want [size_t (c)]) > tolerance)
        return ::testing::AssertionFailure () << "(" << got [0] << ", " << got [1] << ", " << got [2] << ", " << got [3]
                                              << ") is not (" << want [0] << ", " << want [1] << ", " << want [2] << ", "
                                              << want [3] << ")";
    return ::testing::AssertionSuccess ();
  }
}

TEST_F (PelaAnimLoad, ARequestDroppedWhileFrameZeroIsAwaitedIsAbandoned)
{
  ASSERT_NE (s_device, nullptr);
  // The thread starts late, so the loader's 50 ms waits run out and it asks.
  s_threadDelayMs = 400;
  ovtest::LogCapture log;
  image_s image;
  int asked = 0;
  // The callback says yes at its first call and no from the second on, so the loader gives up
  // after about 100 ms. The third call is the dispatcher's: it must ask before trying the still
  // path, or a dropped request would be decoded after all.
  EXPECT_FALSE (Load (Write (L"pal_dropped.gif", Frames (64, 48, 3)), image, [&asked] { return ++asked < 2; }));
  EXPECT_EQ (asked, 3) << "after each 50 ms wait until it said no, then once by the dispatcher instead of a still";
  EXPECT_FALSE (image.anim);
  EXPECT_FALSE (log.has ("Loaded an animated image"));
  EXPECT_FALSE (log.has ("Could not load the animated image")) << "no still fallback for a dropped request";
  // The late thread still wakes after its 400 ms and has to find the stream stopped. Five seconds
  // leave room for that, and the record is dropped only afterwards.
  EXPECT_TRUE (PELA_Workers_StopAndWait (5000)) << "the stopped stream ends at its first callback";
  Drop (image);
}

TEST_F (PelaAnimLoad, SDRColoursThroughTheirProfileAndHDRWithItsLight)
{
  ASSERT_NE (s_device, nullptr);
  {
    // Display P3 red: outside BT.709, so its scRGB green and blue go below zero.
    ovtest::LogCapture log;
    image_s image;
    // In cICP, 12 is Display P3 primaries, 13 the sRGB curve, 0 RGB without a matrix and 1 full
    // range.
    const bytes_t p3 = SolidApng (32, 16, 8, { { 255, 0, 0, 255 }, { 0, 255, 0, 255 } }, { { "cICP", { 12, 13, 0, 1 } } });
    ASSERT_TRUE (Load (Write (L"pal_p3.png", p3), image));
    ASSERT_TRUE (image.anim);
    EXPECT_TRUE (image.anim->scrgb);
    EXPECT_TRUE (image.anim->wide_gamut);
    EXPECT_FALSE (image.is_hdr);
    // 32 x 16 pixels of 8 bytes are 4096 bytes, so the rounding to a 64 KiB page decides the size
    // here.
    EXPECT_EQ (image.anim->frame_bytes, 65536u) << "8 bytes a pixel, in whole pages";
    EXPECT_TRUE (log.has ("[Image Processing] The animated image's colors (")) << "the profile line";
    EXPECT_TRUE (log.has (") are converted to scRGB"));
    ASSERT_TRUE (WaitDone (*image.anim));
    const std::array<float, 4> red = FramePixel (*image.anim, 0);
    // P3 red is about (1.22, -0.04, -0.02) in linear BT.709. A conversion that clipped to BT.709
    // would give 1 and 0 and fail both checks, and so would leaving the profile out.
    EXPECT_GT (red [0], 1.1f);
    EXPECT_LT (red [1], -0.02f);
    EXPECT_NEAR (red [3], 1.0f, 1e-3f);
    Drop (image);
  }
  {
    // A 16-bit PQ BT.2020 APNG: grey at PQ 0.75 (983 nits), then at 0.5 (92 nits).
    ovtest::LogCapture log;
    image_s image;
    // The PQ signal as a 16-bit code, rounded: 0.75 becomes 49151 and 0.5 becomes 32768.
    const uint16_t bright = uint16_t (0.75 * 65535 + 0.5), dim = uint16_t (0.5 * 65535 + 0.5);
    // Here cICP gives BT.2020 primaries (9) with the PQ curve (16). Greys have equal channels, so
    // the change of primaries leaves them equal and only the curve sets the expected numbers.
    const bytes_t pq = SolidApng (32, 16, 16, { { bright, bright, bright, 65535 }, { dim, dim, dim, 65535 } },
                                  { { "cICP", { 9, 16, 0, 1 } } });
    ASSERT_TRUE (Load (Write (L"pal_pq.png", pq), image));
    ASSERT_TRUE (image.anim);
    EXPECT_TRUE (image.anim->scrgb);
    EXPECT_FALSE (image.anim->wide_gamut);
    EXPECT_TRUE (image.is_hdr);
    EXPECT_TRUE (image.light.hdr_pixels);
    EXPECT_EQ (image.bits_per_channel, 16u);
    // The second frame is only 92 nits, so a value near 983 belongs to frame 0 and not to an
    // average or to the last frame.
    EXPECT_NEAR (image.light.max_luminance, 983.0f, 25.0f) << "measured on the first frame";
    EXPECT_TRUE (log.has ("[Image Processing] The animated image is HDR: its light levels are those of its first frame"));
    ASSERT_TRUE (WaitDone (*image.anim));
    // In scRGB 1.0 stands for 80 nits, so 983 / 80 is 12.29 and 92 / 80 is 1.15. Both frames must
    // come through the same conversion.
    EXPECT_TRUE (Near (FramePixel (*image.anim, 0), { 12.29f, 12.29f, 12.29f, 1.0f }, 0.15f)) << "983 nits / 80";
    EXPECT_TRUE (Near (FramePixel (*image.anim, 1), { 1.15f, 1.15f, 1.15f, 1.0f }, 0.03f)) << "92 nits / 80";
    Drop (image);
  }
}

#if PELA_HAVE_AVIF_INTERFACE
TEST_F (PelaAnimLoad, AVIFSequencesPlayConvertedOnTheGPUOrOnTheCPU)
{
  ASSERT_NE (s_device, nullptr);
  if (! isAVIFCodecAvailable ())
    OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
  // Shaders kept from an earlier test would hide whether this device can make them, so they are
  // let go before asking.
  PELA_AVIF_ReleaseGPUShaders ();
  const bool gpu = PELA_AVIF_GPUShadersFor (s_device);

  pela_codec_fixtures::avif_fixture_s f;
  f.width = 64, f.height = 48, f.frames = 3, f.layout = AVIF_PIXEL_FORMAT_YUV420;
  // Two colours for three frames: they are used in turn, so the third frame is red again.
  f.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
  f.ticks = 1, f.timescale = 10;   // 100 ms each
  const std::wstring path = Write (L"pal_seq.avif", pela_codec_fixtures::EncodeAVIF (f));

  struct case_s { const char* why; bool failShaders; };
  const case_s cases [] = { { "shaders made", false }, { "shaders that cannot be made", true } };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    // The order matters: with shaders still held nothing would be created, and the failure
    // switched on in the next line would not be met.
    PELA_AVIF_ReleaseGPUShaders ();
    PELA_AVIF_FailShaderCreation (c.failShaders);
    ovtest::LogCapture log;
    image_s image;
    ASSERT_TRUE (Load (path, image));
    ASSERT_TRUE (image.anim);
    EXPECT_FALSE (image.anim->scrgb);
    EXPECT_FALSE (image.is_hdr);
    EXPECT_TRUE (log.has ("Loaded an animated image (3 frames, 64x48) in "));
    // On a device that cannot convert on the GPU neither line may appear, so both expectations
    // depend on gpu as well as on the case.
    EXPECT_EQ (log.has ("; its frames are made RGBA on the GPU"), gpu && ! c.failShaders);
    EXPECT_EQ (log.has ("[Image Processing] Could not create the shader making AVIF frames RGBA"), gpu && c.failShaders)
      << "the line once, and the CPU from the start";
    ASSERT_TRUE (WaitDone (*image.anim));
    EXPECT_EQ (image.anim->TotalDuration (), 300000u);
    // Frame 0 is always the CPU's; the others the GPU's when it converts them.
    const std::array<float, 4> want [] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 1, 0, 0, 1 } };
    // The same colours are wanted in both cases, which ties the GPU's conversion to the CPU's.
    // FramePixel calls CurrentFrame first, so waiting conversions are carried out before the
    // read-back.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE (Near (FramePixel (*image.anim, i), want [i], 0.04f)) << "frame " << i;
    Drop (image);
  }

  // Cut short: whatever can be shown is, as an animation or a still, and the stream ends.
  const bytes_t whole = pela_codec_fixtures::EncodeAVIF (f);
  image_s cut;
  // The result is not checked, as a cut at two thirds may leave a few frames, one picture or
  // nothing. What matters is that the load returns and that any stream made from it ends.
  Load (Write (L"pal_seq_cut.avif", bytes_t (whole.begin (), whole.begin () + std::ptrdiff_t (whole.size () * 2 / 3))), cut);
  if (cut.anim)
  {
    EXPECT_TRUE (WaitDone (*cut.anim));
  }
  Drop (cut);
}

TEST_F (PelaAnimLoad, FramesWhoseShadersFailLaterAreTakenOutAndNeverDrawn)
{
  ASSERT_NE (s_device, nullptr);
  if (! isAVIFCodecAvailable ())
    OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
  PELA_AVIF_ReleaseGPUShaders ();
  // Without GPU conversion no frame would wait for the GUI thread, and there would be nothing to
  // lose.
  if (! PELA_AVIF_GPUShadersFor (s_device))
    GTEST_SKIP () << "this device converts AVIF frames on the CPU";
  pela_codec_fixtures::avif_fixture_s f;
  f.width = 32, f.height = 16, f.frames = 3;
  f.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
  image_s image;
  ASSERT_TRUE (Load (Write (L"pal_lost.avif", pela_codec_fixtures::EncodeAVIF (f)), image));
  ASSERT_TRUE (image.anim);
  ASSERT_TRUE (WaitDone (*image.anim));
  {
    std::lock_guard<std::mutex> hold (image.anim->stream->lock);
    // Frame 0 is missing from the list because it was made on the CPU, so it can be shown whatever
    // happens to the shaders.
    EXPECT_EQ (image.anim->stream->pending.size (), 2u) << "frames 1 and 2 wait for the GUI thread";
  }
  // The shaders are made again (another device) and that fails before the first draw.
  ovtest::LogCapture log;
  // Done after the stream has finished, so the frames were already uploaded on the promise of a
  // GPU conversion that now cannot be made.
  PELA_AVIF_ReleaseGPUShaders ();
  PELA_AVIF_FailShaderCreation (true);
  int  wake = 0;
  bool changed = false;
  // This call tries the waiting conversions, finds no shaders, and takes the frames out of their
  // slots. It still has to return something to draw, which is frame 0.
  ID3D11ShaderResourceView* shown = image.anim->CurrentFrame (wake, changed);
  EXPECT_EQ (shown, image.srv) << "frame 0 stays";
  EXPECT_TRUE (log.has ("Could not create the shader making AVIF frames RGBA"));
  {
    std::lock_guard<std::mutex> hold (image.anim->stream->lock);
    EXPECT_TRUE (image.anim->stream->pending.empty ());
    EXPECT_NE (image.anim->stream->frames [0], nullptr);
    EXPECT_EQ (image.anim->stream->frames [1], nullptr) << "never drawn unconverted";
    EXPECT_EQ (image.anim->stream->frames [2], nullptr);
  }
  Sleep (250);   // past frame 0's 100 ms: it is not followed into an empty slot
  // The clock does not move into an empty slot, so frame 0 stays on screen however long it is
  // overdue, and changed stays false.
  EXPECT_EQ (image.anim->CurrentFrame (wake, changed), shown);
  EXPECT_FALSE (changed);
  Drop (image);
}

TEST_F (PelaAnimLoad, HDRAVIFSequenceIsHDRWithTheLightOfItsFirstFrame)
{
  ASSERT_NE (s_device, nullptr);
  if (! isAVIFCodecAvailable ())
    OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
  pela_codec_fixtures::avif_fixture_s f;
  // Ten bits with BT.2020 primaries (9), the PQ curve (16) and the BT.2020 matrix (9), the usual
  // set for HDR10 pictures.
  f.width = 32, f.height = 16, f.frames = 2, f.depth = 10, f.cp = 9, f.tc = 16, f.mc = 9;
  // The same two PQ greys as in the APNG test, so the same nits and scRGB values are expected. The
  // tolerances are wider because a 10-bit step is much coarser than a 16-bit one.
  f.colours = { { 0.75f, 0.75f, 0.75f }, { 0.5f, 0.5f, 0.5f } };
  ovtest::LogCapture log;
  image_s image;
  ASSERT_TRUE (Load (Write (L"pal_pq.avif", pela_codec_fixtures::EncodeAVIF (f)), image));
  ASSERT_TRUE (image.anim);
  EXPECT_TRUE (image.anim->scrgb);
  EXPECT_TRUE (image.is_hdr);
  EXPECT_EQ (image.bits_per_channel, 10u);
  // 16 is PQ. It has to come from the decoder's own fields, since the record is filled before any
  // later colour decision reads it.
  EXPECT_EQ (image.color_source.cicp_transfer, 16) << "the library's colours reach the record";
  EXPECT_NEAR (image.light.max_luminance, 983.0f, 40.0f);
  EXPECT_TRUE (log.has ("The animated image is HDR: its light levels are those of its first frame"));
  ASSERT_TRUE (WaitDone (*image.anim));
  EXPECT_TRUE (Near (FramePixel (*image.anim, 0), { 12.29f, 12.29f, 12.29f, 1.0f }, 0.3f));
  EXPECT_TRUE (Near (FramePixel (*image.anim, 1), { 1.15f, 1.15f, 1.15f, 1.0f }, 0.05f)) << "GPU or CPU alike";
  Drop (image);
}
#endif

#if PELA_HAVE_JXL_INTERFACE
TEST_F (PelaAnimLoad, AnimatedJPEGXLPlaysInScRGBAndIsDecidedSDR)
{
  ASSERT_NE (s_device, nullptr);
  pela_codec_fixtures::jxl_fixture_s f;
  f.width = 32, f.height = 16;
  f.encoding = pela_codec_fixtures::JXLEncoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
  // One entry for each frame, 50 ms apiece, which makes the 150000 us checked below.
  f.ticks = { 50, 50, 50 };
  f.colours = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } };
  const bytes_t bytes = pela_codec_fixtures::EncodeJXL (f);
  // An empty result is how the fixture says that it could not encode, and then there is no file to
  // test with.
  if (bytes.empty ())
    OV_SKIP_WITHOUT_CODEC ("no JPEG XL libraries in this build");
  ovtest::LogCapture log;
  image_s image;
  ASSERT_TRUE (Load (Write (L"pal_anim.jxl", bytes), image));
  ASSERT_TRUE (image.anim);
  // Stored as scRGB and still SDR: the format says how the frames are held, while is_hdr is
  // decided from what they contain.
  EXPECT_TRUE (image.anim->scrgb);
  EXPECT_FALSE (image.anim->wide_gamut);
  EXPECT_FALSE (image.is_hdr);
  EXPECT_EQ (image.channels, 3);
  EXPECT_STREQ (image.color_source.container, "JPEG XL");
  EXPECT_TRUE (log.has ("Loaded an animated image (3 frames, 32x16) in "));
  EXPECT_TRUE (log.has ("[Image Processing] The animated image is SDR"));
  ASSERT_TRUE (WaitDone (*image.anim));
  EXPECT_EQ (image.anim->TotalDuration (), 150000u);
  // Pure red and green are 0 and 1 both before and after the sRGB curve, so linear scRGB wants the
  // same numbers as the fixture, within a narrow 0.01.
  const std::array<float, 4> want [] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 1, 0, 0, 1 } };
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE (Near (FramePixel (*image.anim, i), want [i], 0.01f)) << "frame " << i << ", linear";
  Drop (image);
}
#endif
