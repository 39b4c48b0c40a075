// The JPEG XL readers over a scripted decoder table: the facts that need no library, and
// the error paths a real file cannot easily produce (a wrong buffer size, a failing
// frame, XYB colours, missing ICC functions, 10,001 frames, a declared size of
// 1,000,000 x 1,000,000).
#include <gtest/gtest.h>

#include "harness/viewer/pela_codec_fixtures.h"
#include "decode/pela_jxl.h"

#include "harness/log_capture.h"

#include "utility/ov_image/ov_image_half.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Two signatures are recognised: the two bytes FF 0A that start a bare codestream, and the 12-byte
// box that starts a container. The rows probe both limits: a prefix one byte short fails, the
// exact length passes, and trailing data does no harm.
TEST (PelaJxlRules, Signature)
{
  struct case_s { const char* name; std::vector<uint8_t> bytes; bool jxl; };
  const case_s cases [] = {
    { "codestream of exactly 2 bytes",   { 0xFF, 0x0A },                                                     true },
    { "codestream, 1 byte",              { 0xFF },                                                           false },
    { "codestream with data",            { 0xFF, 0x0A, 0xFA, 0x1F },                                         true },
    { "container",                       { 0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A },      true },
    { "container cut at 11 bytes",       { 0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87 },            false },
    { "container, last byte wrong",      { 0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0B },      false },
    { "container, box size 0x0D",        { 0, 0, 0, 0x0D, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A },      false },
    { "JPEG start",                      { 0xFF, 0xD8, 0xFF },                                               false },
    { "reversed codestream",             { 0x0A, 0xFF },                                                     false },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (_IsJXLSignature (c.bytes.data (), c.bytes.size ()), c.jxl) << c.name;
  // The length of 12 would be enough for either signature, so the answer has to come from a check
  // of the pointer and not of the length.
  EXPECT_FALSE (_IsJXLSignature (nullptr, 12));
}

// A duration in microseconds is ticks x den x 1,000,000 / num, rounded down. A result of zero,
// whether from zero ticks, a zero numerator or rounding, becomes the default, and a result above
// 32 bits is held at 0xFFFFFFFF.
TEST (PelaJxlRules, FrameDurations)
{
  struct case_s { const char* name; uint32_t ticks, num, den, us; };
  // Worked rows: 1 tick at 30000/1001 is 1,001,000,000 / 30,000 = 33,366.67, cut to 33366. One
  // tick at 1,000,000,000 per second is 0.001 us, which rounds to 0 and so takes the default. 4295
  // s is 4,295,000,000 us, just over the 32-bit maximum of 4,294,967,295. The row with three
  // 0xFFFFFFFF values has a product that would not fit even in 64 bits.
  const case_s cases [] = {
    { "50 ticks at 1000/1",             50, 1000, 1,    50000 },
    { "0 ticks",                        0,  1000, 1,    PELA_JXL_DEFAULT_FRAME_US },
    { "numerator 0",                    5,  0,    1,    PELA_JXL_DEFAULT_FRAME_US },
    { "under a microsecond",            1,  1000000000, 1, PELA_JXL_DEFAULT_FRAME_US },
    { "1 tick at 30000/1001",           1,  30000, 1001, 33366 },
    { "too long for 32 bits",           0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu },
    { "just 4295 s",                    4295, 1, 1,     0xFFFFFFFFu },
    { "4294 s fits",                    4294, 1, 1,     4294000000u },
  };
  for (const case_s& c : cases)
    EXPECT_EQ (_JXLFrameDuration (c.ticks, c.num, c.den), c.us) << c.name;
}

#if PELA_HAVE_JXL_DECODE_INTERFACE
namespace
{
  // What the scripted decoder answers.  Events are returned in order; the out-buffer size
  // is width x height x 16 unless bufferSize is set.
  struct fake_jxl_script_s
  {
    // Process hands these out one per call. Once they run out it answers JXL_DEC_SUCCESS, so a
    // script need not end with that status.
    std::vector<JxlDecoderStatus> events;
    JxlBasicInfo     info = { };
    bool             basicInfoFails = false;
    size_t           bufferSize = 0;
    // Reported for both the original and the data target, except that XYB is replaced by linear
    // sRGB for the data target.
    JxlColorEncoding original = { };
    bool             originalFails = false;
    std::vector<uint8_t> icc;
    uint32_t         frameTicks = 10;
    // results
    size_t           next = 0;
    // The buffer most recently passed to SetBuffer, not owned here. Null means that the reader
    // never got as far as offering one.
    void*            out = nullptr;
    size_t           outSize = 0;
    // Create and destroy calls are counted separately so that TearDown can compare them and catch
    // a decoder or runner leaked on an error path.
    int              created = 0, destroyed = 0, runnersCreated = 0, runnersDestroyed = 0;
    size_t           threads = 0;
    int              preferred = 0;
  };
  // Global because the decoder table holds plain C function pointers, which cannot carry a test
  // object. SetUp replaces it as a whole, so a test fills in its script after that call.
  fake_jxl_script_s s;
  int      s_decoder;   // its address is the fake decoder handle
  int      s_runner;

  // The decoder type is opaque to callers, and the fakes ignore the handle they are given, so the
  // address of an int will do as long as nothing reads through it.
  JxlDecoder* Create (const JxlMemoryManager*) { ++s.created; return reinterpret_cast<JxlDecoder*> (&s_decoder); }
  void Destroy (JxlDecoder*) { ++s.destroyed; }
  JxlDecoderStatus Subscribe (JxlDecoder*, int) { return JXL_DEC_SUCCESS; }
  JxlDecoderStatus SetInput (JxlDecoder*, const uint8_t*, size_t) { return JXL_DEC_SUCCESS; }
  void CloseInput (JxlDecoder*) { }
  JxlDecoderStatus Process (JxlDecoder*)
  {
    // An exhausted script means the end of the file, the same answer the real decoder gives when
    // it has finished.
    if (s.next >= s.events.size ())
      return JXL_DEC_SUCCESS;
    const JxlDecoderStatus e = s.events [s.next++];
    // The pixels are written when the image is announced as complete, as with the real decoder.
    // The pointer is not cleared afterwards, so a script needs JXL_DEC_NEED_IMAGE_OUT_BUFFER
    // before each JXL_DEC_FULL_IMAGE, or the write would go to the buffer of an earlier frame.
    if (e == JXL_DEC_FULL_IMAGE && s.out != nullptr)
    {
      // A mid grey, opaque.
      float* p = static_cast<float*> (s.out);
      // outSize is in bytes, so outSize / 4 is the number of floats, and the bound admits whole
      // RGBA pixels only. The 4 x 3 image has 192 bytes, 48 floats and 12 pixels; a size of 100
      // would give 25 floats, 6 pixels and one float left alone.
      for (size_t i = 0; i + 4 <= s.outSize / 4; i += 4)
        p [i] = p [i + 1] = p [i + 2] = 0.5f, p [i + 3] = 1.0f;
    }
    return e;
  }
  JxlDecoderStatus BasicInfo (const JxlDecoder*, JxlBasicInfo* info)
  {
    if (s.basicInfoFails)
      return JXL_DEC_ERROR;
    *info = s.info;
    return JXL_DEC_SUCCESS;
  }
  JxlDecoderStatus FrameHeader (const JxlDecoder*, JxlFrameHeader* header)
  {
    *header = { };
    header->duration = s.frameTicks;
    return JXL_DEC_SUCCESS;
  }
  // Sixteen bytes are four 32-bit floats, so the fixture's 4 x 3 image needs 192. The product is
  // taken in 64 bits because 1,000,000 x 1,000,000 x 16 would wrap in the 32 bits of xsize and
  // ysize.
  JxlDecoderStatus BufferSize (const JxlDecoder*, const JxlPixelFormat*, size_t* size)
  {
    *size = s.bufferSize != 0 ? s.bufferSize : size_t (uint64_t (s.info.xsize) * s.info.ysize * 16);
    return JXL_DEC_SUCCESS;
  }
  JxlDecoderStatus SetBuffer (JxlDecoder*, const JxlPixelFormat*, void* buffer, size_t size)
  {
    s.out = buffer, s.outSize = size;
    return JXL_DEC_SUCCESS;
  }
  JxlDecoderStatus SetRunner (JxlDecoder*, JxlParallelRunner, void*) { return JXL_DEC_SUCCESS; }
  JxlDecoderStatus SetPreferred (JxlDecoder*, const JxlColorEncoding*) { ++s.preferred; return JXL_DEC_SUCCESS; }
  // originalFails affects the original target alone, so a reader can still learn the encoding of
  // the pixels when the file's own encoding cannot be expressed.
  JxlDecoderStatus Encoded (const JxlDecoder*, const JxlPixelFormat*, JxlColorProfileTarget target, JxlColorEncoding* enc)
  {
    if (target == JXL_COLOR_PROFILE_TARGET_ORIGINAL && s.originalFails)
      return JXL_DEC_ERROR;
    *enc = s.original;
    // This makes the two targets differ: the original still says XYB, while the data target
    // describes the pixels actually delivered.
    if (target == JXL_COLOR_PROFILE_TARGET_DATA && s.original.color_space == JXL_COLOR_SPACE_XYB)
    {
      // XYB data arrives as the preferred linear sRGB.
      enc->color_space = JXL_COLOR_SPACE_RGB, enc->primaries = JXL_PRIMARIES_SRGB;
      enc->white_point = JXL_WHITE_POINT_D65, enc->transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
    }
    return JXL_DEC_SUCCESS;
  }
  JxlDecoderStatus ICCSize (const JxlDecoder*, const JxlPixelFormat*, JxlColorProfileTarget, size_t* size)
  {
    *size = s.icc.size ();
    return JXL_DEC_SUCCESS;
  }
  JxlDecoderStatus ICC (const JxlDecoder*, const JxlPixelFormat*, JxlColorProfileTarget, uint8_t* out, size_t size)
  {
    // The size has to be exactly what ICCSize reported, so a reader that allocates or passes any
    // other length gets an error and not a partial profile.
    if (size != s.icc.size ())
      return JXL_DEC_ERROR;
    std::memcpy (out, s.icc.data (), size);
    return JXL_DEC_SUCCESS;
  }
  void* RunnerCreate (const JxlMemoryManager*) { ++s.runnersCreated; return &s_runner; }
  // Deliberately below PELA_JXL_MIN_THREADS, so the thread count that reaches SetThreads shows
  // whether the reader raised it.
  uint32_t Suggest (uint64_t, uint64_t) { return 2; }
  void SetThreads (void*, size_t n) { s.threads = n; }
  void RunnerDestroy (void*) { ++s.runnersDestroyed; }
  // Does no work, and none of the fakes calls it: Process fills the pixels itself. It is there so
  // that the table has a runner to pass to SetRunner.
  JxlParallelRetCode Runner (void*, void*, JxlParallelRunInit, JxlParallelRunFunction, uint32_t, uint32_t) { return 0; }

  // Read when FakeTable builds a table, so it has to be set before that call. It is not part of
  // the script, which is why SetUp resets it separately.
  bool s_withICC = true;

  // Builds a new table at each call, so a changed s_withICC takes effect in the next table and
  // leaves earlier ones as they were.
  jxl_api_s FakeTable (void)
  {
    jxl_api_s a;
    // No library is loaded here, so the flag that marks the table as ready is set by hand.
    a.usable = true;
    a.JxlDecoderCreate = Create;                    a.JxlDecoderDestroy = Destroy;
    a.JxlDecoderSubscribeEvents = Subscribe;        a.JxlDecoderSetInput = SetInput;
    a.JxlDecoderCloseInput = CloseInput;            a.JxlDecoderProcessInput = Process;
    a.JxlDecoderGetBasicInfo = BasicInfo;           a.JxlDecoderGetFrameHeader = FrameHeader;
    a.JxlDecoderImageOutBufferSize = BufferSize;    a.JxlDecoderSetImageOutBuffer = SetBuffer;
    a.JxlDecoderSetParallelRunner = SetRunner;      a.JxlDecoderSetPreferredColorProfile = SetPreferred;
    a.JxlDecoderGetColorAsEncodedProfile = Encoded;
    // Null pointers stand for a library without the ICC functions. Both go together, since a size
    // without the means to read the profile would be of no use.
    a.JxlDecoderGetICCProfileSize    = s_withICC ? ICCSize : nullptr;
    a.JxlDecoderGetColorAsICCProfile = s_withICC ? ICC : nullptr;
    a.JxlResizableParallelRunnerCreate = RunnerCreate; a.JxlResizableParallelRunnerSuggestThreads = Suggest;
    a.JxlResizableParallelRunnerSetThreads = SetThreads; a.JxlResizableParallelRunnerDestroy = RunnerDestroy;
    a.JxlResizableParallelRunner = Runner;
    return a;
  }

  // The fields not named here stay zero, including gamma, so a gamma encoding has to set its
  // exponent afterwards.
  JxlColorEncoding Encoding (JxlPrimaries p, JxlTransferFunction t, JxlWhitePoint w = JXL_WHITE_POINT_D65)
  {
    JxlColorEncoding e = { };
    e.color_space = JXL_COLOR_SPACE_RGB, e.primaries = p, e.transfer_function = t, e.white_point = w;
    return e;
  }

  // Installs the scripted table for one test and checks at the end that decoders and runners were
  // released. Tests that run several scenarios call SetUp again between them.
  class PelaJxlFake : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      // This also clears the create and destroy counters. The balance checked in TearDown
      // therefore covers just the scenario since the last SetUp, and a loop that wants it for each
      // case has to compare the counters before starting the next.
      s = fake_jxl_script_s ();
      // A valid 4 x 3 RGB still, so a test changes only the fields it is about.
      s.info.xsize = 4, s.info.ysize = 3, s.info.bits_per_sample = 8, s.info.num_color_channels = 3;
      s.info.intensity_target = 255.0f;
      s.original = Encoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
      s_withICC = true;
      PELA_JXL_SetFunctionSource (FakeTable);
    }
    void TearDown (void) override
    {
      // The fake source is taken out before the checks, so that later tests in the same process do
      // not decode through it.
      PELA_JXL_SetFunctionSource (nullptr);
      EXPECT_EQ (s.created, s.destroyed) << "every decoder destroyed";
      EXPECT_EQ (s.runnersCreated, s.runnersDestroyed) << "every runner destroyed";
    }
    // Nothing but the codestream signature. SetInput ignores the bytes, so size, frames and
    // colours come from the script.
    const uint8_t kBytes [2] = { 0xFF, 0x0A };
  };
}

TEST_F (PelaJxlFake, StillDecodeErrors)
{
  struct case_s { const char* name; std::vector<JxlDecoderStatus> events; size_t bufferSize; bool infoFails; const char* line; };
  // The rows stop the decode at different points. In the first, the decoder asks for 100 bytes
  // where 4 x 3 x 16 = 192 are expected, and the log line gives both numbers. In the third, the
  // whole file has already been supplied, so a request for more input has to end the decode and
  // not loop. The last uses a real status that this reader has no handling for.
  const case_s cases [] = {
    { "out buffer of another size", { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_NEED_IMAGE_OUT_BUFFER }, 100, false,
      "Invalid out buffer size 100 192" },
    { "decoder error",              { JXL_DEC_BASIC_INFO, JXL_DEC_ERROR }, 0, false, "Decoder error" },
    { "needs more input",           { JXL_DEC_BASIC_INFO, JXL_DEC_NEED_MORE_INPUT }, 0, false, "Error, already provided all input" },
    { "basic info fails",           { JXL_DEC_BASIC_INFO }, 0, true, "JxlDecoderGetBasicInfo failed" },
    { "unknown status",             { JXL_DEC_BASIC_INFO, JXL_DEC_PREVIEW_IMAGE }, 0, false, "Unknown decoder status" },
  };
  for (const case_s& c : cases)
  {
    // Starts the case with a new script and zeroed counters, so the comparison at the end of the
    // loop belongs to this case alone.
    SetUp ();
    s.events = c.events, s.bufferSize = c.bufferSize, s.basicInfoFails = c.infoFails;
    ovtest::LogCapture log;
    image_s image;
    DirectX::ScratchImage out;
    EXPECT_FALSE (_DecodeJXLImage (kBytes, sizeof (kBytes), image, out)) << c.name;
    EXPECT_TRUE (log.has (c.line)) << c.name;
    // A failed decode has to leave the output without images, so a caller cannot pick up a
    // half-made one.
    EXPECT_EQ (out.GetImageCount (), 0u) << c.name;
    EXPECT_EQ (s.created, s.destroyed) << c.name;
  }
}

TEST_F (PelaJxlFake, HugeDeclaredSizeFailsWithoutAllocating)
{
  // Each side fits in 32 bits, but the image would take 1,000,000 x 1,000,000 x 16 bytes, or 16
  // TB. The script goes on to a full image, so the refusal has to come from the reader and not
  // from the script running out.
  s.info.xsize = 1000000, s.info.ysize = 1000000;
  s.events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE };
  ovtest::LogCapture log;
  image_s image;
  DirectX::ScratchImage out;
  EXPECT_FALSE (_DecodeJXLImage (kBytes, sizeof (kBytes), image, out));
  // Refused at the basic information, before the decoder is asked for its buffer size.
  EXPECT_TRUE (log.has ("claims 1000000x1000000 pixels, more than an image texture can hold"));
  // The absence of this line shows that the size was not merely rejected later by the buffer size
  // comparison.
  EXPECT_FALSE (log.has ("Invalid out buffer size"));
  EXPECT_EQ (s.out, nullptr) << "no buffer handed to the decoder";

  // The frame reader refuses the same size, and the next decode works.
  bool error = false;
  SetUp ();
  s.info.xsize = 1000000, s.info.ysize = 1000000;
  s.events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_FRAME, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE };
  EXPECT_EQ (_DecodeJXLFrames (kBytes, sizeof (kBytes), [] (const DirectX::Image&, uint32_t, bool, bool) { return true; },
                               true, 0, error), -1);
  // Back to the 4 x 3 image, with the same image and out objects that the refused decode used, to
  // show that the refusal left nothing behind in them.
  SetUp ();
  s.events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE, JXL_DEC_SUCCESS };
  EXPECT_TRUE (_DecodeJXLImage (kBytes, sizeof (kBytes), image, out));
  // The fake writes 32-bit floats, so a half float result shows that the conversion step ran.
  EXPECT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  // Suggest answered 2, so this value can only come from the reader's lower limit.
  EXPECT_EQ (s.threads, PELA_JXL_MIN_THREADS) << "the runner gets at least 8 threads";
}

TEST_F (PelaJxlFake, FramesDurationsSkipAndStop)
{
  s.info.have_animation = JXL_TRUE;
  s.info.animation.tps_numerator = 1000, s.info.animation.tps_denominator = 1;
  // At 1000 ticks per second, 50 ticks are 50 ms, the 50000 us expected below.
  s.frameTicks = 50;
  std::vector<JxlDecoderStatus> events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING };
  // Four complete frames, each with its own request for a buffer.
  for (int i = 0; i < 4; ++i)
    events.insert (events.end (), { JXL_DEC_FRAME, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE });
  s.events = events;

  std::vector<uint32_t> durations;
  bool error = false;
  // The argument 2 is the number of frames to skip. They are decoded and counted but not passed to
  // the callback, so the result is 4 while two durations are collected.
  int n = _DecodeJXLFrames (kBytes, sizeof (kBytes), [&] (const DirectX::Image& frame, uint32_t us, bool, bool) {
    EXPECT_EQ (frame.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    durations.push_back (us);
    return true;
  }, true, 2, error);
  EXPECT_EQ (n, 4) << "skipped frames count";
  EXPECT_EQ (durations, (std::vector<uint32_t> { 50000, 50000 })) << "the first callback is frame 2";
  EXPECT_FALSE (error);

  // The callback stops the decode; 0 ticks play for 100 ms.
  SetUp ();
  s.info.have_animation = JXL_TRUE, s.info.animation.tps_numerator = 1000, s.info.animation.tps_denominator = 1;
  s.frameTicks = 0;
  s.events = events;
  durations.clear ();
  n = _DecodeJXLFrames (kBytes, sizeof (kBytes), [&] (const DirectX::Image&, uint32_t us, bool, bool) {
    durations.push_back (us);
    return false;
  }, true, 0, error);
  // The frame whose callback returned false has been delivered, so it still counts, and the three
  // after it do not.
  EXPECT_EQ (n, 1);
  EXPECT_EQ (durations, (std::vector<uint32_t> { PELA_JXL_DEFAULT_FRAME_US }));

  // A decoder error at frame 2 sets the flag and keeps the frames before it.
  SetUp ();
  s.info.have_animation = JXL_TRUE, s.info.animation.tps_numerator = 1000, s.info.animation.tps_denominator = 1;
  // Two complete frames, then a third that fails right after its header. The partial frame is not
  // counted, so the result is 2 together with the error flag, and a caller can tell a cut file
  // from a complete one.
  s.events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_FRAME, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE,
               JXL_DEC_FRAME, JXL_DEC_NEED_IMAGE_OUT_BUFFER, JXL_DEC_FULL_IMAGE, JXL_DEC_FRAME, JXL_DEC_ERROR };
  // Cleared first so that a true value afterwards is known to come from this call.
  error = false;
  n = _DecodeJXLFrames (kBytes, sizeof (kBytes), [] (const DirectX::Image&, uint32_t, bool, bool) { return true; }, false, 0, error);
  EXPECT_EQ (n, 2);
  EXPECT_TRUE (error);

  // A zero size gives -1.
  SetUp ();
  // The height stays 3: one zero side is enough for the file to be refused.
  s.info.xsize = 0;
  s.events = { JXL_DEC_BASIC_INFO };
  EXPECT_EQ (_DecodeJXLFrames (kBytes, sizeof (kBytes), [] (const DirectX::Image&, uint32_t, bool, bool) { return true; }, true, 0, error), -1);
}

TEST_F (PelaJxlFake, InfoCountsFramesAndStopsAboveTheLimit)
{
  s.info.have_animation = JXL_TRUE, s.info.intensity_target = 1000.0f, s.info.bits_per_sample = 10;
  std::vector<JxlDecoderStatus> events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING };
  // Bare frame events without buffers or pixels suffice, because counting frames does not need
  // them decoded. The five extra frames leave events unread if the reader stops on time.
  events.insert (events.end (), PELA_JXL_MAX_FRAMES + 5, JXL_DEC_FRAME);
  s.events = events;
  uint32_t w = 0, h = 0, frames = 0, bits = 0, channels = 0;
  float intensity = 0;
  color_source_s colors;
  ASSERT_TRUE (_GetJXLInfo (kBytes, sizeof (kBytes), w, h, frames, colors, intensity, bits, channels));
  // One more than the limit, so a caller can tell a file that is too long from one that has
  // exactly the permitted number.
  EXPECT_EQ (frames, PELA_JXL_MAX_FRAMES + 1) << "stops once above the limit";
  // The two header events and limit + 1 frames were consumed. Four of the scripted frames remain,
  // which proves that the reader stopped early and did not just cap the number it reports.
  EXPECT_EQ (s.next, 2 + PELA_JXL_MAX_FRAMES + 1);
  EXPECT_EQ (w, 4u);
  EXPECT_EQ (h, 3u);
  EXPECT_EQ (intensity, 1000.0f);
  EXPECT_EQ (bits, 10u);
  EXPECT_EQ (channels, 3u);

  // A still is not an animation.
  SetUp ();
  // SetUp has cleared have_animation, so a frame event alone does not make the file an animation.
  s.events = { JXL_DEC_BASIC_INFO, JXL_DEC_COLOR_ENCODING, JXL_DEC_FRAME };
  EXPECT_FALSE (_GetJXLInfo (kBytes, sizeof (kBytes), w, h, frames, colors, intensity, bits, channels));
}

TEST_F (PelaJxlFake, ReadColors)
{
  // A minimal profile the colour source accepts: 132 bytes, "acsp" at 36, no tags.
  std::vector<uint8_t> icc (132, 0);
  // An ICC profile starts with its own size as a big-endian 32-bit number, so 132 goes in the
  // fourth byte. It is made up of the 128-byte header and the 4-byte tag count, which is zero.
  icc [3] = 132;
  std::memcpy (icc.data () + 36, "acsp", 4);

  // The first line holds what the fake reports, the second what the colour source should contain
  // afterwards.
  struct case_s
  {
    const char* name; JxlColorEncoding original; bool originalFails; bool withICC;
    bool cicp; uint8_t primaries, transfer; uint32_t gama; bool hasICC;
  };
  JxlColorEncoding grey = Encoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
  grey.color_space = JXL_COLOR_SPACE_GRAY;
  // A value other than the 1 expected in the table, so a reader that copied the primaries of a
  // grey image would fail its row.
  grey.primaries = JxlPrimaries (9);
  JxlColorEncoding gamma = Encoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_GAMMA);
  // The colour source keeps the exponent times 100,000, so 0.45455 becomes 45455, and the transfer
  // code becomes 2, unspecified.
  gamma.gamma = 0.45455;
  JxlColorEncoding xyb = Encoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB);
  xyb.color_space = JXL_COLOR_SPACE_XYB;
  // The code points are those of CICP. P3 primaries give 12 with a D65 white and 11 with the DCI
  // white, so the white point decides between them. Where the original is XYB or has no encoded
  // form, the ICC profile is read instead, and if its functions are missing too, the colour source
  // ends up with neither.
  const case_s cases [] = {
    { "P3 with D65 is Display P3",   Encoding (JXL_PRIMARIES_P3, JXL_TRANSFER_FUNCTION_SRGB), false, true, true, 12, 13, 0, false },
    { "P3 with the DCI white stays", Encoding (JXL_PRIMARIES_P3, JXL_TRANSFER_FUNCTION_PQ, JXL_WHITE_POINT_DCI), false, true, true, 11, 16, 0, false },
    { "BT.2100 HLG",                 Encoding (JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_HLG), false, true, true, 9, 18, 0, false },
    { "grey is BT.709",              grey, false, true, true, 1, 13, 0, false },
    { "gamma form",                  gamma, false, true, true, 1, 2, 45455, false },
    { "XYB reads the profile",       xyb, false, true, false, 0, 0, 0, true },
    { "no encoded profile",          Encoding (JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_SRGB), true, true, false, 0, 0, 0, true },
    { "XYB without ICC functions",   xyb, false, false, false, 0, 0, 0, false },
  };
  for (const case_s& c : cases)
  {
    SetUp ();
    // The profile is on offer in each case, so an empty icc_profile in the result means the reader
    // did not need it or could not read it.
    s.original = c.original, s.originalFails = c.originalFails, s.icc = icc;
    // Has to come before FakeTable, which picks the ICC pointers from it.
    s_withICC = c.withICC;
    const jxl_api_s api = FakeTable ();
    color_source_s colors;
    JxlColorEncoding data = { };
    // The handle is passed in directly and not made by Create, so the counters stay at zero in
    // this test.
    _JXLReadColors (api, reinterpret_cast<JxlDecoder*> (&s_decoder), colors, data, true);
    EXPECT_STREQ (colors.container, "JPEG XL") << c.name;
    EXPECT_EQ (colors.cicp_present, c.cicp) << c.name;
    // The codes have a meaning only when CICP is present; the zeros in the other rows are
    // placeholders and are not compared.
    if (c.cicp)
    {
      EXPECT_EQ (colors.cicp_primaries, c.primaries) << c.name;
      EXPECT_EQ (colors.cicp_transfer, c.transfer) << c.name;
      EXPECT_EQ (colors.cicp_full_range, 1) << c.name;
      EXPECT_EQ (colors.gama, c.gama) << c.name;
    }
    EXPECT_EQ (! colors.icc_profile.empty (), c.hasICC) << c.name;
    // The preferred profile is asked for once in each case, not just for XYB.
    EXPECT_EQ (s.preferred, 1) << c.name;
  }
}
#endif

#if PELA_HAVE_JXL_DECODE_INTERFACE
namespace
{
  // The transfer functions and matrices in double precision, written out from their
  // definitions (not through the decoder's tables).
  double RefPQ (double E)
  {
    // The constants of the PQ curve, whose result of 1.0 stands for 10,000 nits.
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow (std::max (E, 0.0), 1 / m2);
    // The clamp makes an input of 0 give 0 and keeps pow away from a negative base. An input of
    // 0.5 gives about 0.00922, or 92 nits.
    return std::pow (std::max (p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
  }
  double RefHLG (double E)
  {
    E = std::max (E, 0.0);
    // The two branches meet at 0.5, where both give 1/12, and an input of 1 gives 1.
    return E <= 0.5 ? E * E / 3 : (std::exp ((E - 0.55991073) / 0.17883277) + 0.28466892) / 12;
  }
  // Indexed by source primaries, then output row, then input channel. The first index is the
  // matrix field of ref_case_s.
  constexpr double kToBT709 [3][3][3] = {
    { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },                                                    // BT.709
    { { 1.21566105, -0.223146006, 0 }, { -0.0417569987, 1.03804195, 0 }, { -0.0228410009, -0.0801080018, 1.098369 } },  // P3
    { { 1.660491, -0.587641, -0.072850 }, { -0.124550, 1.132900, -0.008349 }, { -0.018151, -0.100579, 1.118730 } },  // BT.2020
  };
  // The matrix field selects from kToBT709. The luma weights are used for HLG alone and stay zero
  // in the other rows; wide and bright are the flags written down by hand for the case.
  struct ref_case_s
  {
    const char* name; JxlPrimaries primaries; JxlTransferFunction transfer; float intensity;
    int matrix; double luma [3]; float in [3]; bool wide, bright;
  };

  // Brings the input to linear light with 1.0 at 10,000 nits, applies the HLG system gain where
  // needed, then converts the primaries. The final factor of 125 is 10,000 / 80, since 1.0 in
  // scRGB is 80 nits.
  void RefPixel (const ref_case_s& c, double out [3])
  {
    double v [3];
    for (int k = 0; k < 3; ++k)
    {
      const double e = c.in [k];
      if (c.transfer == JXL_TRANSFER_FUNCTION_PQ)
        v [k] = RefPQ (e);
      else if (c.transfer == JXL_TRANSFER_FUNCTION_HLG)
        v [k] = RefHLG (e);
      else
        v [k] = e * (c.intensity == 255.0f ? 1.0 : c.intensity / 80.0) / 125.0;
    }
    if (c.transfer == JXL_TRANSFER_FUNCTION_HLG)
    {
      // The gain depends on the luminance of the whole pixel, so it must wait until the three
      // channels are linear, and it comes before the matrix because the weights belong to the
      // source primaries. For a 1,000-nit display it is 0.1 x Ys^0.2. A grey of 0.6 gives Ys =
      // 0.128, a gain of 0.0663 and, after the factor of 125, about 1.06.
      const double Ys = c.luma [0] * v [0] + c.luma [1] * v [1] + c.luma [2] * v [2];
      const double gain = Ys > 0 ? 0.1 * std::pow (Ys, 0.2) : 0.0;
      for (double& x : v)
        x *= gain;
    }
    for (int r = 0; r < 3; ++r)
      out [r] = 125.0 * (kToBT709 [c.matrix][r][0] * v [0] + kToBT709 [c.matrix][r][1] * v [1] + kToBT709 [c.matrix][r][2] * v [2]);
  }

  DirectX::ScratchImage OnePixel (const float rgb [3])
  {
    DirectX::ScratchImage img;
    EXPECT_EQ (img.Initialize2D (DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1, 1, 1), S_OK);
    float* p = reinterpret_cast<float*> (img.GetPixels ());
    // The alpha of 0.75 is exact in a half float, so the tests can compare it for equality after
    // the conversion.
    p [0] = rgb [0], p [1] = rgb [1], p [2] = rgb [2], p [3] = 0.75f;
    return img;
  }
}

TEST (PelaJxlToScRGB, AgainstDoublePrecision)
{
  // Luminance weights for the HLG rows, one set for each of the three source primaries.
  const double l709 [3] = { 0.2126, 0.7152, 0.0722 }, lP3 [3] = { 0.229, 0.6917, 0.0793 }, l2020 [3] = { 0.2627, 0.678, 0.0593 };
  const ref_case_s cases [] = {
    { "PQ BT.2020",          JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_PQ,  10000, 2, { }, { 0.58f, 0.40f, 0.20f }, true, false },
    { "PQ BT.2020 negative", JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_PQ,  10000, 2, { }, { 0.0f, 0.6f, -0.1f }, true, true },
    { "PQ sRGB primaries",   JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_PQ,  10000, 0, { }, { 0.50f, 0.50f, 0.50f }, false, true },
    { "PQ P3 primaries",     JXL_PRIMARIES_P3,   JXL_TRANSFER_FUNCTION_PQ,  10000, 1, { }, { 0.50f, 0.10f, 0.10f }, true, false },
    { "linear at 255",       JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_LINEAR, 255, 0, { }, { 0.25f, 0.5f, 1.0f }, false, false },
    { "linear at 1000",      JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_LINEAR, 1000, 0, { }, { 0.25f, 0.5f, 1.0f }, false, true },
    { "HLG BT.709",          JXL_PRIMARIES_SRGB, JXL_TRANSFER_FUNCTION_HLG, 1000, 0, { l709 [0], l709 [1], l709 [2] }, { 0.75f, 0.5f, 0.25f }, false, false },
    { "HLG P3 (as 12)",      JXL_PRIMARIES_P3,   JXL_TRANSFER_FUNCTION_HLG, 1000, 1, { lP3 [0], lP3 [1], lP3 [2] }, { 0.75f, 0.2f, 0.25f }, false, false },
    { "HLG BT.2020",         JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_HLG, 1000, 2, { l2020 [0], l2020 [1], l2020 [2] }, { 0.6f, 0.6f, 0.6f }, false, true },
    { "HLG black",           JXL_PRIMARIES_2100, JXL_TRANSFER_FUNCTION_HLG, 1000, 2, { l2020 [0], l2020 [1], l2020 [2] }, { 0.0f, 0.0f, 0.0f }, false, false },
  };
  for (const ref_case_s& c : cases)
  {
    JxlColorEncoding enc = { };
    enc.color_space = JXL_COLOR_SPACE_RGB, enc.white_point = JXL_WHITE_POINT_D65;
    enc.primaries = c.primaries, enc.transfer_function = c.transfer;
    DirectX::ScratchImage in = OnePixel (c.in), out;
    bool wide = false, bright = false;
    // Left empty on purpose: PQ, HLG and linear input have to be converted from the encoding
    // alone, without a profile.
    color_source_s colors;
    ASSERT_TRUE (_JXLToScRGB (in, enc, colors, c.intensity, out, wide, bright, false)) << c.name;
    ASSERT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT) << c.name;
    const uint16_t* p = reinterpret_cast<const uint16_t*> (out.GetPixels ());
    double want [3];
    RefPixel (c, want);
    // The tolerance is 0.2% of the expected value but at least 0.001, so channels near zero are
    // not held to a vanishing margin.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR (DirectX::ConvertHalfToFloat (p [k]), want [k], std::max (2e-3 * std::fabs (want [k]), 1e-3)) << c.name << " channel " << k;
    EXPECT_EQ (DirectX::ConvertHalfToFloat (p [3]), 0.75f) << c.name << ": alpha copied";
    // The flags follow the exact values (none of these lies near a threshold).
    const bool refWide = want [0] < -0.0001 || want [1] < -0.0001 || want [2] < -0.0001;
    const bool refBright = 0.2126 * want [0] + 0.7152 * want [1] + 0.0722 * want [2] > 1.001;
    EXPECT_EQ (wide, refWide) << c.name;
    EXPECT_EQ (bright, refBright) << c.name;
    // Checks the reference against the table, so a slip in the reference formulas cannot agree
    // unnoticed with the same slip in the converter.
    EXPECT_EQ (refWide, c.wide) << c.name << ": the case's own expectation";
    EXPECT_EQ (refBright, c.bright) << c.name << ": the case's own expectation";
  }
}

TEST (PelaJxlToScRGB, FlagThresholdsProfilePathAndLines)
{
  // Linear sRGB at 255 passes values through: the flags' thresholds are exact.
  JxlColorEncoding linear = { };
  linear.color_space = JXL_COLOR_SPACE_RGB, linear.white_point = JXL_WHITE_POINT_D65;
  linear.primaries = JXL_PRIMARIES_SRGB, linear.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
  struct flag_s { const char* name; float in [3]; bool wide, bright; };
  // A value at the limit does not set the flag; it has to be beyond it. With equal channels the
  // luminance equals the channel value, so the last two rows test 1.001 and 1.0011 directly.
  const flag_s flags [] = {
    { "just below -0.0001",  { -0.00011f, 0.5f, 0.5f }, true,  false },
    { "at -0.0001",          { -0.0001f, 0.5f, 0.5f },  false, false },
    { "luminance 1.001",     { 1.001f, 1.001f, 1.001f }, false, false },
    { "luminance above 1.001", { 1.0011f, 1.0011f, 1.0011f }, false, true },
  };
  color_source_s none;
  for (const flag_s& f : flags)
  {
    DirectX::ScratchImage in = OnePixel (f.in), out;
    bool wide = false, bright = false;
    ASSERT_TRUE (_JXLToScRGB (in, linear, none, 255.0f, out, wide, bright, false)) << f.name;
    EXPECT_EQ (wide, f.wide) << f.name;
    EXPECT_EQ (bright, f.bright) << f.name;
  }

  // Another encoding (sRGB curve) goes through the colour source's profile, with its line.
  JxlColorEncoding srgb = linear;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  color_source_s colors;
  // BT.709 primaries with the sRGB curve at full range, the same colours that the encoding
  // describes.
  colors.cicp_present = true, colors.cicp_primaries = 1, colors.cicp_transfer = 13, colors.cicp_full_range = 1;
  const float half [3] = { 0.5f, 0.5f, 0.5f };
  {
    ovtest::LogCapture log;
    DirectX::ScratchImage in = OnePixel (half), out;
    bool wide = false, bright = false;
    ASSERT_TRUE (_JXLToScRGB (in, srgb, colors, 255.0f, out, wide, bright, true));
    // The sRGB curve takes 0.5 to about 0.214, which is what a single decode should give.
    EXPECT_NEAR (DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (out.GetPixels ()) [0]),
                 std::pow ((0.5 + 0.055) / 1.055, 2.4), 2e-3);
    EXPECT_TRUE (log.has ("Converted the JPEG XL image's colors ("));
  }

  // A profile no transform can be made from: the codes are shown as sRGB, decoded once into
  // the half floats, which are drawn as linear light (as coded values they would show too
  // bright, 0.5 for 0.214).
  {
    color_source_s unusable;
    const pela_codec_fixtures::bytes_t icc = pela_codec_fixtures::UnusableRGBProfile ();
    // With a profile set, the conversion has something to try and fail on, which is what leads to
    // the fallback.
    unusable.SetICCProfile (icc.data (), icc.size ());
    ovtest::LogCapture log;
    DirectX::ScratchImage in = OnePixel (half), out;
    bool wide = false, bright = false;
    ASSERT_TRUE (_JXLToScRGB (in, srgb, unusable, 255.0f, out, wide, bright, true));
    EXPECT_TRUE (log.has ("Encoded image is neither HDR10 nor scRGB, and could not be converted (")) << "the conversion failed";
    EXPECT_TRUE (log.has ("): shown as sRGB"));
    ASSERT_EQ (out.GetMetadata ().format, DXGI_FORMAT_R16G16B16A16_FLOAT) << "drawn as linear light";
    const uint16_t* p = reinterpret_cast<const uint16_t*> (out.GetPixels ());
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR (DirectX::ConvertHalfToFloat (p [k]), std::pow ((0.5 + 0.055) / 1.055, 2.4), 2e-3) << "channel " << k;
    EXPECT_EQ (DirectX::ConvertHalfToFloat (p [3]), 0.75f) << "alpha kept";
    // A grey of 0.214 is inside the sRGB gamut and below the luminance limit, so the fallback
    // leaves both flags clear.
    EXPECT_FALSE (wide);
    EXPECT_FALSE (bright);
  }

  // The non-D65 warning and the HLG line, only when logging; a wrong input format fails.
  JxlColorEncoding hlg = linear;
  hlg.transfer_function = JXL_TRANSFER_FUNCTION_HLG, hlg.primaries = JXL_PRIMARIES_2100, hlg.white_point = JXL_WHITE_POINT_DCI;
  {
    ovtest::LogCapture log;
    DirectX::ScratchImage in = OnePixel (half), out;
    bool wide = false, bright = false;
    // The silent call and the logging call share one capture. The counts of exactly 1 below
    // therefore also show that the silent call wrote neither line.
    ASSERT_TRUE (_JXLToScRGB (in, hlg, none, 1000.0f, out, wide, bright, false));
    EXPECT_FALSE (log.has ("HLG JPEG XL image"));
    ASSERT_TRUE (_JXLToScRGB (in, hlg, none, 1000.0f, out, wide, bright, true));
    EXPECT_EQ (log.count ("HLG JPEG XL image: decoded as for a 1,000-nit display"), 1u);
    EXPECT_EQ (log.count ("Unexpected non-D65 white point"), 1u);
    // The converter takes 32-bit float input; a half float image has to be refused and not have
    // its pixels read at the wrong width.
    DirectX::ScratchImage halfs, none16;
    ASSERT_EQ (halfs.Initialize2D (DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 1, 1, 1), S_OK);
    EXPECT_FALSE (_JXLToScRGB (halfs, hlg, none, 1000.0f, none16, wide, bright, false));
  }
}
#endif
