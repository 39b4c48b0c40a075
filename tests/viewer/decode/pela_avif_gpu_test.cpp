// AVIF frames converted from YUV on the GPU, on a real device, against the CPU
// conversions of the same decoded frames (libavif's for SDR, ours for HDR): odd sizes,
// 4:4:4, 4:2:2 and 4:2:0, 8, 10 and 12 bits, PQ and HLG.  Also the context state the draw
// puts back and what it hands to the release queue, a device that cannot make the
// shaders, and the embedded bytecode.
#include <gtest/gtest.h>

#include "decode/pela_avif.h"
#include "decode/pela_avif_gpu.h"
#include "harness/viewer/pela_codec_fixtures.h"
#include "viewer/decode/pela_decode_test_source.h"

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "output/pela_codec_libraries.h"
#include "output/pela_codecs.h"

#include "utility/naro_imgui/naro_imgui_dxbc.h"
#include "utility/ov_image/ov_image_half.h"
#include "utility/ov_utility/naro_process_state.h"

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

TEST (PelaAvifGpuBytecode, ShadersAreSignedContainersOfModel4)
{
  // The high 16 bits of the version token are the program type, the next-to-last hex digit is the
  // major version and the last one the minor. 0x10040 is thus a vertex program (1) of model 4.0,
  // and 0x00040 a pixel program (0) of the same model.
  const struct { int which; uint32_t version; const char* name; } shaders [] = {
    { 0, 0x10040u, "vertex stage, vs_4_0" },     // vertex programs are type 1
    { 1, 0x00040u, "SDR pixel stage, ps_4_0" },
    { 2, 0x00040u, "HDR pixel stage, ps_4_0" },
  };
  for (const auto& sh : shaders)
  {
    size_t size = 0;
    const uint8_t* code = static_cast<const uint8_t*> (PELA_AVIF_ShaderBytecode (sh.which, &size));
    ASSERT_NE (code, nullptr) << sh.name;
    size_t off = 0;
    uint32_t version = 0;
    ASSERT_TRUE (NARO_DXBC_FindProgram (code, size, &off, &version)) << sh.name;
    // The offset found points at the chunk's four-letter tag. Model 4 programs are stored under
    // "SHDR", while model 5 programs use "SHEX".
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (code + off), 4), "SHDR") << sh.name;
    EXPECT_EQ (version, sh.version) << sh.name;
    uint32_t sum [4];
    NARO_DXBC_Checksum (code, size, sum);
    // The 16 checksum bytes follow the four-byte magic of the container. Direct3D refuses a shader
    // whose checksum does not match, so bytecode edited without a new checksum would fail only
    // when a device creates it.
    EXPECT_EQ (std::memcmp (sum, code + 4, 16), 0) << sh.name << ": the container checksum";
  }
  size_t sdr = 0, hdr = 0;
  const void* a = PELA_AVIF_ShaderBytecode (1, &sdr);
  const void* b = PELA_AVIF_ShaderBytecode (2, &hdr);
  // The bytes are compared only if the sizes are equal, so the read never runs past the shorter
  // program.
  EXPECT_TRUE (sdr != hdr || std::memcmp (a, b, sdr) != 0) << "two different programs";
}

#if PELA_HAVE_AVIF_INTERFACE
namespace
{
  using namespace pela_codec_fixtures;

  // Empties the release queue and counts what was in it. The tests use it twice over: before a
  // draw to discard what is left from earlier work, and after it to count what that draw handed
  // over.
  size_t DrainGpu (void)
  {
    size_t n = 0;
    while (IUnknown* object = NARO_ResourcesToFree.pop ())
    {
      object->Release ();
      ++n;
    }
    return n;
  }

  class PelaAvifGpu : public testing::Test
  {
  protected:
    static void SetUpTestSuite (void) { s_device = pela_test::MakeDecodeTestDevice (); }
    static void TearDownTestSuite (void)
    {
      // The shaders were made by this device, so they are let go before the test gives up its own
      // reference to it.
      PELA_AVIF_ReleaseGPUShaders ();
      if (s_device != nullptr)
        s_device->Release ();
      s_device = nullptr;
    }
    void SetUp (void) override
    {
      if (! isAVIFCodecAvailable ())
        OV_SKIP_WITHOUT_CODEC ("no libavif in this build");
      // Under Wine the device comes from the set-up's Mesa.
      if (s_device == nullptr)
        OV_SKIP_WITHOUT_HOST_PACKAGE ("no Direct3D 11 device");
      // Comes last because it needs a device to ask. It also makes the shaders, so each test body
      // starts with them in place.
      if (! PELA_AVIF_GPUShadersFor (s_device))
        GTEST_SKIP () << "this device converts AVIF frames on the CPU (feature level " << std::hex << s_device->GetFeatureLevel () << ")";
    }
    void TearDown (void) override
    {
      // This runs even when an ASSERT ended the test early, so a forced shader failure cannot
      // spill over into the next test.
      PELA_AVIF_FailShaderCreation (false);
      DrainGpu ();
    }
    static ID3D11Device* s_device;
  };
  ID3D11Device* PelaAvifGpu::s_device = nullptr;

  // The first frame of an encoded file, decoded (the caller destroys the decoder).
  avifDecoder* FirstFrame (const bytes_t& bytes)
  {
    // Null stands for both failures, a file that does not open and a first frame that does not
    // decode. In the second case the decoder is destroyed here, so the caller has nothing to clean
    // up after a null.
    avifDecoder* decoder = _OpenAVIF (bytes.data (), bytes.size ());
    if (decoder != nullptr && ! PELA_AVIF_NextImage (decoder))
    {
      PELA_AVIF_DestroyDecoder (decoder);
      decoder = nullptr;
    }
    return decoder;
  }
}

TEST_F (PelaAvifGpu, FramesMatchTheCPUConversion)
{
  struct case_s { const char* why; uint32_t w, h, depth; avifPixelFormat layout; int cp, tc, mc; bool full, alpha; };
  // The SDR 4:2:0 row is compared with libavif and so needs an even size. The HDR 4:2:0 row can
  // have 17 lines, with 9 lines of chroma, because there both sides use the shared formula.
  const case_s cases [] = {
    { "8-bit 4:4:4 sRGB, odd size",              17, 9,  8,  AVIF_PIXEL_FORMAT_YUV444, 1, 13, 1, true,  false },
    // libavif places chroma by halving, the shared formula by the planes' size ratio: they
    // agree on even sizes only.
    { "8-bit 4:2:0 limited range with alpha",    32, 16, 8,  AVIF_PIXEL_FORMAT_YUV420, 1, 13, 1, false, true },
    { "10-bit 4:4:4 PQ BT.2020",                 17, 9,  10, AVIF_PIXEL_FORMAT_YUV444, 9, 16, 9, true,  false },
    { "10-bit 4:2:0 limited PQ BT.2020",         24, 17, 10, AVIF_PIXEL_FORMAT_YUV420, 9, 16, 9, false, false },
    { "10-bit 4:4:4 HLG BT.2020",                17, 9,  10, AVIF_PIXEL_FORMAT_YUV444, 9, 18, 9, true,  false },
    { "12-bit 4:2:2 PQ P3",                      20, 8,  12, AVIF_PIXEL_FORMAT_YUV422, 12, 16, 1, true, false },
  };
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.why);
    avif_fixture_s f;
    f.width = c.w, f.height = c.h, f.depth = c.depth, f.layout = c.layout, f.cp = c.cp, f.tc = c.tc, f.mc = c.mc;
    f.full = c.full, f.alpha = c.alpha, f.a = 0.6f, f.gradient = true;
    f.r = 0.9f, f.g = 0.7f, f.b = 0.8f;
    avifDecoder* decoder = FirstFrame (EncodeAVIF (f));
    ASSERT_NE (decoder, nullptr);
    const avifImage& frame = *decoder->image;
    // Transfer 16 is PQ and 18 is HLG. The flag picks the pixel shader, the CPU conversion to
    // compare with and the tolerance, so all three have to follow the same test.
    const bool hdr = c.tc == 16 || c.tc == 18;

    avif_gpu_job_s            job;
    ID3D11ShaderResourceView* view = nullptr;
    // The upload creates the planes, the constants and the output and hands back a view of that
    // output. The view holds the converted picture only after the draw below has run for the job.
    ASSERT_TRUE (_UploadAVIFFrame (s_device, frame, job, &view, hdr, uint8_t (c.cp), c.tc == 18));
    std::vector<avif_gpu_job_s> jobs = { job };
    _ConvertYUVFrames (jobs);
    EXPECT_TRUE (jobs.empty ());
    uint32_t w = 0, h = 0;
    const std::vector<float> gpu = pela_test::ReadBackRGBA (s_device, view, w, h);
    view->Release ();
    // The loop further down indexes the GPU floats by the CPU count, so a wrong size has to stop
    // the test here.
    ASSERT_EQ (gpu.size (), size_t (c.w) * c.h * 4);

    std::vector<float> cpu;
    if (hdr)
    {
      DirectX::ScratchImage ours;
      ASSERT_TRUE (_AVIFFrameToScRGB (frame, uint8_t (c.cp), c.tc == 18, ours));
      const DirectX::Image& img = *ours.GetImage (0, 0, 0);
      // Leaves out the row padding, so that both lists hold tightly packed RGBA and one index
      // means the same channel of the same pixel in each.
      for (size_t y = 0; y < img.height; ++y)
        for (size_t x = 0; x < img.width * 4; ++x)
          cpu.push_back (DirectX::ConvertHalfToFloat (reinterpret_cast<const uint16_t*> (img.pixels + y * img.rowPitch) [x]));
    }
    else
    {
      // libavif's own exact conversion with bilinear chroma: its fast integer paths may
      // round a few codes apart.
      PELA_AVIFCodec& avif = PELA_AVIF_Library ();
      avifRGBImage rgb;
      std::memset (&rgb, 0, sizeof (rgb));
      avif.Get<decltype (&avifRGBImageSetDefaults)> (PELA_avifRGBImageSetDefaults) (&rgb, &frame);
      rgb.depth = 8, rgb.format = AVIF_RGB_FORMAT_RGBA, rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_BILINEAR;
      rgb.avoidLibYUV = AVIF_TRUE;
      std::vector<uint8_t> rgba (size_t (c.w) * c.h * 4);
      // libavif writes straight into the vector. Nothing was allocated through the library here,
      // so there is no call to free the pixels.
      rgb.pixels = rgba.data (), rgb.rowBytes = c.w * 4;
      ASSERT_EQ (avif.Get<decltype (&avifImageYUVToRGB)> (PELA_avifImageYUVToRGB) (&frame, &rgb), AVIF_RESULT_OK);
      for (uint8_t v : rgba)
        cpu.push_back (v / 255.0f);
    }
    // Keeps the largest difference and its place instead of testing each value, so a broken
    // conversion gives one message and not thousands.
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < cpu.size (); ++i)
    {
      // 8-bit codes within one step; half floats within 1e-3 of the value (absolute below 1).
      const double d = hdr ? std::fabs (gpu [i] - cpu [i]) / std::max (1.0, double (std::fabs (cpu [i])))
                           : std::fabs (gpu [i] - cpu [i]) * 255.0;
      if (d > worst)
        worst = d, at = i;
    }
    // The index splits into a position: in a picture 17 wide, 75 is pixel 18, which is x 1, y 1,
    // channel 3. The extra 1e-3 for SDR lets a difference of exactly one code pass despite float
    // rounding.
    EXPECT_LE (worst, hdr ? 1e-3 : 1.0 + 1e-3) << "worst at pixel " << at / 4 % c.w << "," << at / 4 / c.w << " channel "
                                               << at % 4 << ": GPU " << gpu [at] << ", CPU " << cpu [at];
    PELA_AVIF_DestroyDecoder (decoder);
  }
}

TEST_F (PelaAvifGpu, TheDrawPutsTheContextBackAndReleasesEveryJobResource)
{
  avif_fixture_s f;
  f.alpha = true, f.a = 0.5f;   // an opaque alpha plane is left out by the encoder
  f.layout = AVIF_PIXEL_FORMAT_YUV420;
  avifDecoder* decoder = FirstFrame (EncodeAVIF (f));
  ASSERT_NE (decoder, nullptr);
  // Clears the queue first, so that the count after the draw holds only what these two jobs gave
  // up.
  DrainGpu ();
  // Two jobs in one call show that the resources of each are handed over, and not just those of
  // the last one drawn.
  std::vector<avif_gpu_job_s> jobs (2);
  ID3D11ShaderResourceView* views [2] = { };
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE (_UploadAVIFFrame (s_device, *decoder->image, jobs [i], &views [i], false, 1, false));
  for (const avif_gpu_job_s& job : jobs)
  {
    for (ID3D11ShaderResourceView* plane : job.planes)
      EXPECT_NE (plane, nullptr) << "Y, U, V and alpha";
    EXPECT_NE (job.constants, nullptr);
    EXPECT_NE (job.output, nullptr);
  }

  // What the renderer had bound: its target and viewport.
  ID3D11DeviceContext* context = nullptr;
  // Adds a reference to the context, given back at the end of the test.
  s_device->GetImmediateContext (&context);
  D3D11_TEXTURE2D_DESC desc = { 4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0 };
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  ASSERT_TRUE (SUCCEEDED (s_device->CreateTexture2D (&desc, nullptr, &texture)));
  ASSERT_TRUE (SUCCEEDED (s_device->CreateRenderTargetView (texture, nullptr, &target)));
  const D3D11_VIEWPORT viewport = { 0, 0, 4, 4, 0, 1 };
  context->OMSetRenderTargets (1, &target, nullptr);
  context->RSSetViewports (1, &viewport);
  // A line list is neither the default state nor a topology for drawing triangles, so finding it
  // again after the draw means it was put back and not merely left over.
  context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_LINELIST);

  _ConvertYUVFrames (jobs);
  EXPECT_TRUE (jobs.empty ());
  EXPECT_EQ (DrainGpu (), 2u * 6u) << "four planes, the constants and the target view of each job";

  ID3D11RenderTargetView* bound = nullptr;
  // The getter adds a reference to the target it returns, hence the extra release of bound further
  // down.
  context->OMGetRenderTargets (1, &bound, nullptr);
  EXPECT_EQ (bound, target) << "the renderer's target is back";
  D3D11_VIEWPORT got = { };
  // In and out: it goes in as the room in the array and comes back as the number of viewports.
  UINT n = 1;
  context->RSGetViewports (&n, &got);
  EXPECT_EQ (got.Width, 4.0f);
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  context->IAGetPrimitiveTopology (&topology);
  EXPECT_EQ (topology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
  ID3D11ShaderResourceView* srvs [4] = { };
  ID3D11PixelShader*        shader = nullptr;
  context->PSGetShaderResources (0, 4, srvs);
  context->PSGetShader (&shader, nullptr, nullptr);
  for (ID3D11ShaderResourceView* srv : srvs)
    EXPECT_EQ (srv, nullptr) << "no plane of a job stays bound";
  EXPECT_EQ (shader, nullptr);
  if (bound != nullptr)
    bound->Release ();
  ID3D11RenderTargetView* none = nullptr;
  // The context holds a reference to what is bound to it. Without this the target and its texture
  // would outlive the releases below and stay bound for the next test.
  context->OMSetRenderTargets (1, &none, nullptr);
  target->Release ();
  texture->Release ();
  context->Release ();

  // The frame views are the caller's.
  for (ID3D11ShaderResourceView* view : views)
    view->Release ();
  PELA_AVIF_DestroyDecoder (decoder);
}

TEST_F (PelaAvifGpu, ADeviceWithoutTheShadersConvertsNothingAndHandsTheFramesBack)
{
  avifDecoder* decoder = FirstFrame (EncodeAVIF (avif_fixture_s ()));
  ASSERT_NE (decoder, nullptr);
  std::vector<avif_gpu_job_s> jobs (1);
  ID3D11ShaderResourceView* view = nullptr;
  ASSERT_TRUE (_UploadAVIFFrame (s_device, *decoder->image, jobs [0], &view, false, 1, false));
  DrainGpu ();

  // The shaders are made again (as for a new device), and that fails.
  ovtest::LogCapture log;
  // The set-up has already made the shaders, and a kept set would be used without creating
  // anything. They have to be dropped for the forced failure to take effect.
  PELA_AVIF_ReleaseGPUShaders ();
  PELA_AVIF_FailShaderCreation (true);
  std::vector<ID3D11ShaderResourceView*> unconverted;
  _ConvertYUVFrames (jobs, &unconverted);
  EXPECT_TRUE (jobs.empty ());
  // The caller learns from this list which frames hold no picture and need another way. The view
  // in it is the very one the upload returned.
  EXPECT_EQ (unconverted, std::vector<ID3D11ShaderResourceView*> { view });
  // One less than the six of a job with alpha, since this frame has no alpha plane. A failed
  // conversion has to give up its resources just as a successful one does.
  EXPECT_EQ (DrainGpu (), 5u) << "Y, U, V, the constants and the output view: nothing held";
  EXPECT_TRUE (log.has ("[Image Processing] Could not create the shader making AVIF frames RGBA"));
  // Asked again for the same device: the answer is kept, the line is not repeated.
  EXPECT_FALSE (PELA_AVIF_GPUShadersFor (s_device));
  EXPECT_EQ (log.count ("Could not create the shader making AVIF frames RGBA"), 1u);
  view->Release ();
  PELA_AVIF_DestroyDecoder (decoder);

  // Lifting the forced failure is not enough: the refusal is remembered for this device, so the
  // kept answer has to be dropped too before the shaders are tried again.
  PELA_AVIF_FailShaderCreation (false);
  PELA_AVIF_ReleaseGPUShaders ();
  EXPECT_TRUE (PELA_AVIF_GPUShadersFor (s_device)) << "made again once they can be";
}
#endif
