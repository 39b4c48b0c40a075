// Animation playback and streaming (see pela_animation.h).
//
// Index:
//   seam ..................... the system's clocks, memory query, thread start and wake
//   stream and playback ...... image_anim_stream_s, image_anim_s
//   streaming ................ _StreamAnimationLoop, the texture maker, _StreamAnimation
//   loading .................. _LoadAnimatedImage
#include "pela_animation.h"

#include "pela_avif.h"
#include "pela_decode.h"
#include "pela_hdr_transfer.h"
#include "pela_light.h"
#include "pela_scrgb.h"
#include "shell/pela_device.h"
#include "shell/pela_state.h"
#include "shell/pela_workers.h"

#include "utility/ov_image/ov_image_core.h"
#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_image/ov_image_ops.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"

#include <dxgi1_4.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

// ---- Seam -------------------------------------------------------------------------------

uint64_t _AnimClockMicroseconds (void)
{
  // The frequency is fixed while the system runs, so it is asked for once. The fallback of 1 keeps
  // the divisions below from dividing by zero.
  static const int64_t frequency = [] {
    LARGE_INTEGER f = { };
    QueryPerformanceFrequency (&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  } ();
  LARGE_INTEGER c = { };
  QueryPerformanceCounter (&c);
  const uint64_t ticks = uint64_t (c.QuadPart);
  const uint64_t f     = uint64_t (frequency);
  // Whole seconds and the remainder are scaled apart, so a large tick count does not overflow when
  // multiplied by 1,000,000. The added 1 keeps the result from being 0, which means "not started".
  // At 10,000,000 ticks a second, 25,000,000 ticks give 2,500,001.
  return ticks / f * 1000000 + ticks % f * 1000000 / f + 1;
}

namespace
{
  bool _SystemSpareVideoMemory (ID3D11Device* device, double* spare)
  {
    if (device == nullptr)
      return false;
    IDXGIDevice*   dxgi     = nullptr;
    IDXGIAdapter*  adapter  = nullptr;
    IDXGIAdapter3* adapter3 = nullptr;
    bool           ok       = false;
    // Each step needs the interface the previous one returned, and the chain stops at the first
    // failure. The pointers start as null, so the releases below free exactly what was obtained.
    if (SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice), reinterpret_cast<void**> (&dxgi))) &&
        SUCCEEDED (dxgi->GetAdapter (&adapter)) &&
        SUCCEEDED (adapter->QueryInterface (__uuidof (IDXGIAdapter3), reinterpret_cast<void**> (&adapter3))))
    {
      DXGI_QUERY_VIDEO_MEMORY_INFO info = { };
      // A budget of 0 is taken as unknown and reported as failure. A usage above the budget yields
      // 0 to spare, since the unsigned difference would otherwise wrap to a huge amount.
      if (SUCCEEDED (adapter3->QueryVideoMemoryInfo (0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) && info.Budget != 0)
      {
        *spare = info.CurrentUsage > info.Budget ? 0.0 : double (info.Budget - info.CurrentUsage);
        ok     = true;
      }
    }
    if (adapter3 != nullptr) adapter3->Release ();
    if (adapter != nullptr)  adapter->Release ();
    if (dxgi != nullptr)     dxgi->Release ();
    return ok;
  }

  void _SystemStartThread (std::function<void ()> body)
  {
    // Nobody joins the thread. It holds shared ownership of what it uses and tells the worker
    // registry itself when it has finished.
    std::thread (std::move (body)).detach ();
  }

  void _SystemWakeUI (void)
  {
    if (HWND notify = NARO_Notify_hWnd)
      PostMessageW (notify, PELA_WM_WORKER_NOTICE, 2, 0);
  }

  const PELA_AnimationSystem_s kSystem = { _AnimClockMicroseconds, NARO_Util_timeGetTime, _SystemSpareVideoMemory,
                                           _SystemStartThread, _SystemWakeUI };
  // Only the pointer is stored, so a system given to PELA_SetAnimationSystem must outlive its use.
  // Being atomic, it can be read by the streaming thread while another thread replaces it.
  std::atomic<const PELA_AnimationSystem_s*> s_system { &kSystem };

  const PELA_AnimationSystem_s& _System (void) { return *s_system.load (); }

  // Hands the caller's reference to the shared release queue instead of releasing it on the spot.
  // The caller must drop its pointer afterwards, as the reference is no longer its own.
  void _Free (IUnknown* object)
  {
    if (object != nullptr)
      NARO_ResourcesToFree.push (object);
  }
}

void PELA_SetAnimationSystem (const PELA_AnimationSystem_s* system)
{
  s_system.store (system != nullptr ? system : &kSystem);
}

const PELA_AnimationSystem_s& PELA_SystemAnimationSystem (void)
{
  return kSystem;
}

// ---- Stream and playback ----------------------------------------------------------------

image_anim_stream_s::~image_anim_stream_s (void)
{
  // No lock is taken: the destructor runs when the last shared owner lets go, so neither playback
  // nor the streaming thread can still reach the slots.
  for (ID3D11ShaderResourceView*& view : frames)
  {
    _Free (view);
    view = nullptr;
  }
  for (avif_gpu_job_s& job : pending)
    job.Free ();
}

// The caller must hold the stream's lock, because slots, count and playing are shared with the
// other thread.
void image_anim_stream_s::ReleaseOutsideWindow (void)
{
  // The loop covers all slots, not just count of them: a stream found shorter than scanned lowers
  // count and leaves filled slots beyond it, which are emptied here as well.
  for (size_t i = 0; i < frames.size (); ++i)
    if (frames [i] != nullptr && (i >= count || ! PELA_AnimInWindow (i, count, playing, ahead, behind, keep_all)))
    {
      _Free (frames [i]);
      frames [i] = nullptr;
    }
}

// Moves playback on to the present and returns the view to draw. The view is borrowed: texture
// keeps the reference, and the caller gets none of its own. wake is the tick to look again at, or
// 0 for none, and changed tells whether another view has taken over.
ID3D11ShaderResourceView* image_anim_s::CurrentFrame (int& wake, bool& changed)
{
  wake    = 0;
  changed = false;
  if (! stream)
    return texture;
  image_anim_stream_s&        s = *stream;
  std::lock_guard<std::mutex> hold (s.lock);
  if (! s.pending.empty ())
  {
    // Frames whose shaders could not be made (a new device) are never drawn unconverted:
    // they leave frames, and the last good frame stays shown.
    std::vector<ID3D11ShaderResourceView*> unconverted;
    // The conversions run here, under the lock and before the clock is looked at, so a frame
    // uploaded as YUV is converted before it can become the shown one.
    _ConvertYUVFrames (s.pending, &unconverted);
    for (ID3D11ShaderResourceView* view : unconverted)
      for (ID3D11ShaderResourceView*& slot : s.frames)
        if (slot == view)
        {
          _Free (slot);
          slot = nullptr;
        }
  }
  const size_t count = s.count;
  if (count == 0)
    return texture;

  const uint64_t            now = _System ().clock ();
  // Both lambdas read shared slots and rely on the lock taken above. PELA_AnimAdvance calls them
  // at once and does not keep them.
  const pela_anim_advance_s r   = PELA_AnimAdvance (play, count, now, [&s] (size_t i) { return s.Filled (i); },
                                                    [&s] (size_t i) { return s.durations [i]; });
  // Publishing the new position moves the window: frames that fell out of it are let go, and the
  // streaming thread, which may be asleep because the window was full, is woken to fill the freed
  // places.
  if (r.advanced)
  {
    s.playing = size_t (play.current);
    s.ReleaseOutsideWindow ();
    s.cv.notify_all ();
  }
  ID3D11ShaderResourceView* shown = s.frames [size_t (play.current)];
  // If the slot is empty the previous texture stays on screen. Otherwise texture takes its own
  // reference, so the shown picture survives when its slot is emptied as the window moves on.
  if (shown != nullptr && shown != texture)
  {
    _Free (texture);
    shown->AddRef ();
    texture = shown;
    changed = true;
  }
  // The request is made under the same lock with which the streaming thread stores a frame, so no
  // frame can slip in unnoticed between the look and the request. Once the stream is done no
  // further frame comes, and none is asked for.
  if (r.waiting && ! s.done)
    s.wake_ui = true;
  if (! play.paused)
    wake = int (PELA_AnimWakeTime (_System ().tick (), r.due, now));
  return texture;
}

size_t image_anim_s::FrameCount (void)
{
  if (! stream)
    return 0;
  // The lock is needed even to read the count, since the streaming thread lowers it when a pass
  // delivers fewer frames than the scan promised.
  std::lock_guard<std::mutex> hold (stream->lock);
  return stream->count;
}

uint32_t image_anim_s::FrameDuration (size_t index)
{
  if (! stream)
    return 0;
  std::lock_guard<std::mutex> hold (stream->lock);
  // Returns 0 for an index out of range and for a frame not decoded so far, as the durations start
  // at 0 and are filled in by the first pass.
  return index < stream->count ? stream->durations [index] : 0;
}

uint64_t image_anim_s::TotalDuration (void)
{
  if (! stream)
    return 0;
  std::lock_guard<std::mutex> hold (stream->lock);
  uint64_t total = 0;
  for (size_t i = 0; i < stream->count; ++i)
  {
    // A single unknown duration makes the total unknown, so 0 is returned rather than a partial
    // sum that would grow while the first pass is running.
    if (stream->durations [i] == 0)
      return 0;
    total += stream->durations [i];
  }
  return total;
}

void image_anim_s::Pause (void)
{
  // play needs no lock here: the streaming thread never reads it and learns the position only
  // through the stream's playing.
  PELA_AnimPause (play, _System ().clock ());
}

void image_anim_s::Resume (void)
{
  PELA_AnimResume (play, _System ().clock ());
}

void image_anim_s::Step (int n)
{
  const uint64_t now = _System ().clock ();
  PELA_AnimPause (play, now);
  if (! stream)
    return;
  image_anim_stream_s&        s = *stream;
  std::lock_guard<std::mutex> hold (s.lock);
  if (s.count == 0)
    return;
  play.current        = PELA_AnimStepIndex (play.current, n, s.count);
  // The stepped-to frame starts afresh: with nothing elapsed, Resume sets its start to the moment
  // of resuming and it is shown for its full duration. Stepping while playing also leaves the
  // animation paused.
  play.start_time     = now;
  play.paused_elapsed = 0;
  s.playing           = size_t (play.current);
  // The target may lie outside the old window, so its slot can be empty. CurrentFrame then keeps
  // the old picture and asks to be woken, while the thread notified below decodes towards the new
  // position.
  s.ReleaseOutsideWindow ();
  s.cv.notify_all ();
}

void image_anim_s::Stop (void)
{
  if (stream)
  {
    image_anim_stream_s&        s = *stream;
    std::lock_guard<std::mutex> hold (s.lock);
    // The flag is set under the lock and then announced, so a thread about to wait cannot miss it.
    // The loop tests stop under the same lock before it stores a view, so the slots emptied here
    // stay empty.
    s.stop = true;
    s.cv.notify_all ();
    for (ID3D11ShaderResourceView*& view : s.frames)
    {
      _Free (view);
      view = nullptr;
    }
    for (avif_gpu_job_s& job : s.pending)
      job.Free ();
    s.pending.clear ();
  }
  _Free (texture);
  texture = nullptr;
}

// ---- Streaming --------------------------------------------------------------------------

void _StreamAnimationLoop (image_anim_stream_s& s, const pela_anim_decode_fn& decode, const pela_anim_make_fn& make,
                           const pela_anim_job_fn& takeJob)
{
  // Files decode only from front to back, so the thread runs through the file again and again, and
  // for every frame delivered onFrame decides whether to skip it, make it, wait, or start over.
  // The counter gives a frame its index, which holds only because skipped frames are counted too.
  size_t pass = 0, counter = 0;
  bool   restart = false, textureFailed = false;

  const anim_frame_callback onFrame = [&] (const anim_frame_s& frame, uint32_t duration) -> bool
  {
    const size_t index = counter++;
    {
      std::unique_lock<std::mutex> hold (s.lock);
      if (s.stop || index >= s.count)
        return false;
      // The duration is recorded even for a frame that is then skipped, so one full pass is enough
      // to know all of them.
      s.durations [index] = duration;
      // The decision is taken anew after every wait, because stop, the shown frame and the slots
      // may all have changed while the lock was released.
      for (;;)
      {
        if (s.stop)
          return false;
        if (s.Filled (index))
          return true;
        if (s.keep_all)
          break;
        // With 100 frames and frame 40 shown, its slot empty, a pass at index 10 gets 40 as wanted
        // and skips on. With slots 95 to 99 filled and 95 shown, wanted is 0, which a pass at
        // index 50 has already left behind, so it has to restart.
        const size_t wanted = PELA_AnimWantedSlot (s.count, s.playing, s.ahead, [&s] (size_t i) { return s.Filled (i); });
        if (wanted == index)
          break;
        if (wanted == s.count)      // the window is full: wait for the shown frame to move
        {
          s.cv.wait (hold);
          continue;
        }
        if (wanted > index)         // further on in this pass
          return true;
        // The flag tells the code after decode that the pass was cut short on purpose; otherwise
        // its low frame count would be taken for a short file.
        restart = true;             // behind us: the next pass starts from the file's start
        return false;
      }
    }

    // The texture is made without the lock, since conversion and upload can take long and the GUI
    // thread must be able to go on showing frames meanwhile.
    ID3D11ShaderResourceView* view = make (frame, index, pass);
    if (view == nullptr)
    {
      textureFailed = true;
      return false;
    }
    avif_gpu_job_s job;
    const bool     hasJob = takeJob && takeJob (job);
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold (s.lock);
      // Playback may have moved or stopped while the texture was being made. A frame the window no
      // longer holds is given back at once, together with its conversion job.
      if (s.stop || index >= s.count || ! PELA_AnimInWindow (index, s.count, s.playing, s.ahead, s.behind, s.keep_all))
      {
        _Free (view);
        if (hasJob)
          job.Free ();
      }
      else
      {
        // The view and its pending conversion are published under one lock, so CurrentFrame cannot
        // find the frame without also finding the job that must run before it is drawn.
        s.frames [index] = view;
        if (hasJob)
        {
          try { s.pending.push_back (job); }
          catch (const std::bad_alloc&)
          {
            // Never drawn unconverted: the frame is left out and decoded again later.
            job.Free ();
            _Free (view);
            s.frames [index] = nullptr;
          }
        }
      }
      // The loader waits on this condition for frame 0.
      s.cv.notify_all ();
      // The request is taken and cleared under the lock, so one request leads to one wake, and the
      // message is sent after the lock is free for the GUI thread to take.
      wake      = s.wake_ui;
      s.wake_ui = false;
    }
    if (wake)
      _System ().wakeUI ();
    return true;
  };

  for (;; ++pass)
  {
    counter       = 0;
    restart       = false;
    textureFailed = false;
    const int result = decode (onFrame);

    std::lock_guard<std::mutex> hold (s.lock);
    // Stop is tested before the result, because a stopped callback also ends decoding early and
    // would otherwise be logged as a failure or a short file.
    if (s.stop)
      break;
    if (result < 0 || textureFailed)
    {
      LOG_WARNING << "Animated image: could not " << (textureFailed ? "create the texture of frame " : "decode frame ")
                  << counter << " (out of video memory?): its frames are no longer decoded";
      break;
    }
    if (! restart && size_t (result) < s.count)
    {
      LOG_INFO << "Animated image has " << result << " frames, not the " << s.count << " it was scanned to have";
      // Under two frames the stream ends with what it has and keeps its count: playback
      // never steps into the slots left empty.
      if (result < 2)
        break;
      // The scanned count is corrected by a complete pass: 50 scanned and 48 delivered leave 48.
      // The vectors keep their size, and a shown frame beyond the new end goes back to 0.
      s.count = size_t (result);
      if (s.playing >= s.count)
        s.playing = 0;
      // The shorter file may now fit the window whole: 6 behind, 17 ahead and the shown one cover
      // 20 frames. keep_all is set before the release below, so that no frame within the new count
      // is dropped.
      if (s.behind + s.ahead + 1 >= s.count)
        s.keep_all = true;
      s.ReleaseOutsideWindow ();
    }
    // A kept animation ends the thread once every slot is filled; slots still empty after a pass,
    // such as one whose conversion job could not be queued, get another. A streamed one does not
    // end here and goes on until it is stopped or fails.
    if (s.keep_all)
    {
      bool all = true;
      for (size_t i = 0; i < s.count && all; ++i)
        all = s.Filled (i);
      if (all)
        break;
    }
  }

  bool wake = false;
  {
    std::lock_guard<std::mutex> hold (s.lock);
    // From here on no slot is filled any more. The loader stops waiting for frame 0 and
    // CurrentFrame stops asking to be woken; a request already made is still answered below, so
    // the GUI looks once more.
    s.done    = true;
    wake      = s.wake_ui;
    s.wake_ui = false;
    s.cv.notify_all ();
  }
  if (wake)
    _System ().wakeUI ();
}

namespace
{
  // What the streaming thread owns: the file and what frames are made with.
  struct anim_source_s
  {
    animated_image_s                 image;
    std::shared_ptr<void>            profile;          // lcms2 profile, cmsCloseProfile
    ID3D11Device*                    device = nullptr; // one reference
    bool                             gpu_yuv = false;
    DirectX::ScratchImage            first_frame;      // frame 0 of pass 0, for the light
    // The wide gamut flag of frame 0 comes first and its bright flag second. The loader reads them
    // to classify a JPEG XL animation.
    bool                             first_frame_flags [2] = { false, false };
    uint64_t                         worker = 0;       // the registry's id

    ~anim_source_s (void)
    {
      if (device != nullptr)
        device->Release ();
    }
  };

  // Returns a view the caller owns, or null when either the texture or the view cannot be made.
  ID3D11ShaderResourceView* _CreateFrameTexture (ID3D11Device* device, DXGI_FORMAT format, const void* pixels,
                                                 size_t pitch, uint32_t width, uint32_t height)
  {
    D3D11_TEXTURE2D_DESC desc = { };
    desc.Width            = width;
    desc.Height           = height;
    desc.MipLevels        = 1;
    desc.ArraySize        = 1;
    // 8-bit frames are sRGB pictures: made as such, viewed through the plain twin (the
    // image shader decodes them).
    const DXGI_FORMAT picture = format == DXGI_FORMAT_R8G8B8A8_UNORM ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : format;
    desc.Format           = DirectX::DrawnTextureFormat (picture);
    desc.SampleDesc.Count = 1;
    // An immutable texture takes its pixels at creation and cannot be written later, which suits a
    // frame that is uploaded once; it therefore needs the initial data passed below.
    desc.Usage            = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags        = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA init = { pixels, UINT (pitch), 0 };
    ID3D11Texture2D* texture = nullptr;
    if (FAILED (device->CreateTexture2D (&desc, &init, &texture)))
      return nullptr;
    D3D11_SHADER_RESOURCE_VIEW_DESC srv = { };
    srv.Format              = DirectX::DrawnViewFormat (picture);
    srv.ViewDimension       = D3D11_SRV_DIMENSION_TEXTURE2D;
    srv.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED (device->CreateShaderResourceView (texture, &srv, &view)))
      view = nullptr;
    // The view holds its own reference to the texture, so this one is dropped whether or not the
    // view was made.
    texture->Release ();
    return view;
  }

  // Turns frames into textures on the streaming thread; its buffers live as long as the
  // thread and are resized only when needed.
  class _FrameMaker
  {
  public:
    explicit _FrameMaker (anim_source_s& source) : m_source (source) { }

    // Null means the frame could not be made, and the loop then ends the stream. Running out of
    // memory is turned into null here, so the exception does not unwind through the decoder that
    // is calling back.
    ID3D11ShaderResourceView* Make (const anim_frame_s& frame, size_t index, size_t pass)
    {
      const animated_image_s& img = m_source.image;
      const uint32_t          w = img.width, h = img.height;
      // Cleared first, so that a call which fails or converts on the CPU cannot pass on the job of
      // an earlier frame.
      m_hasJob = false;
      try
      {
#if PELA_HAVE_AVIF_INTERFACE
        if (frame.avif != nullptr)
          return _MakeAVIF (*frame.avif, index, pass);
#endif
        if (frame.image != nullptr)
        {
          if (pass == 0 && index == 0)
          {
            m_source.first_frame_flags [0] = frame.wide_gamut;
            m_source.first_frame_flags [1] = frame.bright;
          }
          // Frames in the image's own colours come as 32-bit floats: kept as half floats,
          // as the budget counts them.
          if (frame.image->format == DXGI_FORMAT_R32G32B32A32_FLOAT)
          {
            if (FAILED (DirectX::Convert (*frame.image, DXGI_FORMAT_R16G16B16A16_FLOAT, DirectX::TEX_FILTER_DEFAULT, 0.5f,
                                          m_scratch)))
              return nullptr;
            return _Upload (*m_scratch.GetImage (0, 0, 0), index, pass);
          }
          return _Upload (*frame.image, index, pass);
        }
        if (frame.rgba16 != nullptr && img.hdr)
        {
          DirectX::Image in = { };
          in.width      = w;
          in.height     = h;
          in.format     = DXGI_FORMAT_R16G16B16A16_UNORM;
          // Four channels of two bytes make 8 bytes a pixel, so a row of 1,920 pixels takes 15,360
          // bytes.
          in.rowPitch   = size_t (w) * 8;
          in.slicePitch = in.rowPitch * h;
          in.pixels     = reinterpret_cast<uint8_t*> (const_cast<uint16_t*> (frame.rgba16));
          if (! _HDRToScRGB (in, img.primaries, img.hlg, m_scratch))
            return nullptr;
          return _Upload (*m_scratch.GetImage (0, 0, 0), index, pass);
        }
        if (frame.rgba8 == nullptr)
          return nullptr;
        return _MakeSDR (frame.rgba8);
      }
      catch (const std::bad_alloc&)
      {
        return nullptr;
      }
    }

    // The GPU conversion the last Make left, if any.
    bool TakeJob (avif_gpu_job_s& job)
    {
      if (! m_hasJob)
        return false;
      // Ownership of the job moves to the caller: the member is reset so that two places do not
      // free the same resources.
      job      = m_job;
      m_job    = avif_gpu_job_s ();
      m_hasJob = false;
      return true;
    }

  private:
    // 8-bit RGBA of the canvas: through the profile into half floats, else sampled as sRGB.
    ID3D11ShaderResourceView* _MakeSDR (const uint8_t* rgba8)
    {
      const uint32_t w = m_source.image.width, h = m_source.image.height;
      if (m_source.profile)
      {
        // A half-float RGBA pixel takes 8 bytes. The canvas size is the same for every frame, so
        // only the first call allocates.
        m_half.resize (size_t (w) * h * 8);
        if (! _ConvertToScRGB (static_cast<cmsHPROFILE> (m_source.profile.get ()), TYPE_RGBA_8, rgba8,
                               size_t (w) * 4, m_half.data (), size_t (w) * 8, w, h, TYPE_RGBA_HALF_FLT))
          return nullptr;
        return _CreateFrameTexture (m_source.device, DXGI_FORMAT_R16G16B16A16_FLOAT, m_half.data (), size_t (w) * 8, w, h);
      }
      return _CreateFrameTexture (m_source.device, DXGI_FORMAT_R8G8B8A8_UNORM, rgba8, size_t (w) * 4, w, h);
    }

#if PELA_HAVE_AVIF_INTERFACE
    ID3D11ShaderResourceView* _MakeAVIF (const avifImage& frame, size_t index, size_t pass)
    {
      const animated_image_s& img = m_source.image;
      // Frame 0 of the first pass is made on the CPU: the loader waits for it before the
      // GUI thread could dispatch anything, and its pixels give the light statistics.
      if (m_source.gpu_yuv && ! (pass == 0 && index == 0) && PELA_AVIF_GPUShadersFor (m_source.device))
      {
        ID3D11ShaderResourceView* view = nullptr;
        if (_UploadAVIFFrame (m_source.device, frame, m_job, &view, img.hdr, img.primaries, img.hlg))
        {
          m_hasJob = true;
          return view;
        }
      }
      if (img.hdr)
      {
        if (! _AVIFFrameToScRGB (frame, img.primaries, img.hlg, m_scratch))
        {
          // libavif's own conversion to half floats, then the transfer.
          if (! PELA_AVIF_FrameToHalf (frame, m_halfRGBA))
            return nullptr;
          DirectX::Image in = { };
          in.width      = frame.width;
          in.height     = frame.height;
          in.format     = DXGI_FORMAT_R16G16B16A16_FLOAT;
          in.rowPitch   = size_t (frame.width) * 8;
          in.slicePitch = in.rowPitch * frame.height;
          in.pixels     = reinterpret_cast<uint8_t*> (m_halfRGBA.data ());
          if (! _HDRToScRGB (in, img.primaries, img.hlg, m_scratch))
            return nullptr;
        }
        return _Upload (*m_scratch.GetImage (0, 0, 0), index, pass);
      }
      // _MakeSDR reads a buffer of exactly the canvas size, so a frame of any other size must be
      // refused before it gets there. The HDR branch above carries the frame's own size along and
      // has no need of this.
      if (frame.width != img.width || frame.height != img.height || ! PELA_AVIF_FrameToRGBA8 (frame, m_rgba))
        return nullptr;
      return _MakeSDR (m_rgba.data ());
    }
#endif

    ID3D11ShaderResourceView* _Upload (const DirectX::Image& image, size_t index, size_t pass)
    {
      // The copy is taken before the view is returned, thus before slot 0 is filled and the loader
      // wakes. Later passes leave it alone, so the loader can read it without a lock.
      if (pass == 0 && index == 0)
        m_source.first_frame.InitializeFromImage (image);
      return _CreateFrameTexture (m_source.device, image.format, image.pixels, image.rowPitch, uint32_t (image.width),
                                  uint32_t (image.height));
    }

    anim_source_s&        m_source;
    DirectX::ScratchImage m_scratch;
    std::vector<uint8_t>  m_half;
    std::vector<uint8_t>  m_rgba;
    std::vector<uint16_t> m_halfRGBA;
    avif_gpu_job_s        m_job;
    bool                  m_hasJob = false;
  };

  void _StreamAnimation (std::shared_ptr<image_anim_stream_s> stream, std::shared_ptr<anim_source_s> source)
  {
    NARO_Util_SetThreadDescription (L"PELA_AnimationStream");
    // The id is copied because source is let go before the registry is told.
    const uint64_t worker = source->worker;
    {
      // The maker holds a reference to *source, so this scope ends its life before source is
      // reset.
      _FrameMaker maker (*source);
      _StreamAnimationLoop (
        *stream, [&source] (const anim_frame_callback& callback) { return source->image.Decode (callback); },
        [&maker] (const anim_frame_s& frame, size_t index, size_t pass) { return maker.Make (frame, index, pass); },
        [&maker] (avif_gpu_job_s& job) { return maker.TakeJob (job); });
    }
    // The device reference and the frames go before the registry hears the thread ended.
    source.reset ();
    stream.reset ();
    PELA_Workers_Unregister (worker);
  }
}

// ---- Loading ----------------------------------------------------------------------------

bool _LoadAnimatedImage (image_s& image, const std::function<bool ()>& keep_going)
{
  const uint32_t started = NARO_Util_timeGetTime ();
  std::shared_ptr<anim_source_s> source;
  try { source = std::make_shared<anim_source_s> (); }
  catch (const std::bad_alloc&) { return false; }
  animated_image_s& img = source->image;
  if (! _OpenAnimatedImage (image.file.path, img))
    return false;

  // AVIF and JPEG XL colours are those the library reported; the others' those the
  // dispatcher read.  GIF and WebP animations are never HDR; AVIF and APNG are when their
  // colours say PQ or HLG.
  if (img.is_avif || img.is_jxl)
    image.color_source = img.color_source;
  else
    img.color_source = image.color_source;
  if (img.is_avif || img.IsAPNG ())
    img.hdr = image.color_source.GetHDRTransfer (img.primaries, img.hlg);

  source->device = PELA_DecodeSource ().device ();
  if (source->device == nullptr)
    return false;

  // With the amount unknown, half of the largest double still exceeds every byte limit, so the
  // limits of the build alone decide what is kept.
  double spare = DBL_MAX;
  if (! _System ().spareVideoMemory (source->device, &spare))
    spare = DBL_MAX;

  // JPEG XL and HDR frames have conversions of their own; only the remaining SDR kinds go through
  // a profile. When none is made, the 8-bit pixels are uploaded as they are and take half the
  // memory.
  if (! img.is_jxl && ! img.hdr)
    if (PELA_ColorProfile p = image.color_source.MakeSourceProfile ())
      source->profile = std::shared_ptr<void> (p, [] (void* q) { cmsCloseProfile (static_cast<cmsHPROFILE> (q)); });
  const bool     scrgb      = source->profile != nullptr || img.is_jxl || img.hdr;
  const uint64_t frameBytes = PELA_AnimFrameBytes (scrgb, img.width, img.height);
  // The shaders are made (or found unmakeable) now, so a device without them converts
  // every frame on the CPU from the start.
  source->gpu_yuv = img.is_avif && (! scrgb || img.hdr) && PELA_AVIF_GPUShadersFor (source->device);

  std::shared_ptr<image_anim_stream_s> stream;
  try
  {
    stream = std::make_shared<image_anim_stream_s> ();
    stream->count = img.frame_count;
    // Slots and durations get their full size before the thread exists. Playback and streaming
    // then fill and empty them without resizing, and only count shrinks.
    stream->frames.assign (img.frame_count, nullptr);
    stream->durations.assign (img.frame_count, 0);
  }
  catch (const std::bad_alloc&) { return false; }

  const pela_anim_budget_s budget = PELA_AnimBudget (spare, frameBytes, img.frame_count);
  if (budget.refused)
  {
    LOG_WARNING << "Animated image is too large to play (" << img.width << "x" << img.height << ", "
                << uint64_t (spare / 1048576.0) << " MB of video memory to spare): showing its first frame";
    return false;
  }
  // These are plain writes without the lock, possible because the thread has not been started.
  stream->keep_all = budget.keep_all;
  stream->behind   = size_t (budget.behind);
  stream->ahead    = size_t (budget.ahead);

  if (scrgb)
    LOG_INFO << "[Image Processing] The animated image's colors (" << _DescribeColorSource (img.color_source)
             << ") are converted to scRGB";

  // The thread is in the worker registry before it runs, so the shutdown can stop it
  // whatever it is doing.
  std::weak_ptr<image_anim_stream_s> weak = stream;
  source->worker = PELA_Workers_Register ([weak] {
    if (std::shared_ptr<image_anim_stream_s> s = weak.lock ())
    {
      std::lock_guard<std::mutex> hold (s->lock);
      s->stop = true;
      s->cv.notify_all ();
    }
  });
  const uint64_t worker = source->worker;
  try
  {
    // The thread gets copies of both pointers, so stream and source live on in it even if this
    // function returns early or the animation is dropped.
    _System ().startThread ([stream, source] () mutable { _StreamAnimation (std::move (stream), std::move (source)); });
  }
  catch (const std::system_error& e)
  {
    LOG_WARNING << "[Image Processing] Could not start the thread that plays the animated image (" << e.what ()
                << "): showing it as a still image";
    // The thread would have removed its own entry on ending; as it never ran, the entry has to be
    // removed here.
    PELA_Workers_Unregister (worker);
    return false;
  }

  {
    std::unique_lock<std::mutex> hold (stream->lock);
    while (! stream->Filled (0) && ! stream->done)
    {
      // The wait is bounded so that keep_going is asked again about every 50 ms even if the
      // decoder stays silent. The conditions are tested again after each wake, so a spurious one
      // does no harm.
      stream->cv.wait_for (hold, std::chrono::milliseconds (PELA_ANIM_FIRST_FRAME_WAIT_MS));
      if (! stream->Filled (0) && ! stream->done && keep_going)
      {
        // keep_going is the caller's code and may take its time, and the streaming thread needs
        // this lock to deliver the frame being waited for, so it is released during the call.
        hold.unlock ();
        const bool wanted = keep_going ();
        hold.lock ();
        if (! wanted)
        {
          // Giving up means only asking the thread to stop: it sees the flag at its next frame and
          // frees what it holds by itself, without this thread waiting for it.
          stream->stop = true;
          stream->cv.notify_all ();
          return false;
        }
      }
    }
    // The stream ended without frame 0, because decoding or making its texture failed. The lock is
    // released before the message is written.
    if (! stream->Filled (0))
    {
      stream->stop = true;
      stream->cv.notify_all ();
      hold.unlock ();
      LOG_WARNING << "Could not load the animated image, as its first frame could not be decoded: loading it as a still image";
      return false;
    }
  }

  std::shared_ptr<image_anim_s> anim;
  try { anim = std::make_shared<image_anim_s> (); }
  catch (const std::bad_alloc&)
  {
    // Without an owner for playback the thread would go on decoding for nobody, so it is told to
    // stop before leaving.
    std::lock_guard<std::mutex> hold (stream->lock);
    stream->stop = true;
    stream->cv.notify_all ();
    return false;
  }
  anim->width       = img.width;
  anim->height      = img.height;
  anim->scrgb       = scrgb;
  anim->wide_gamut  = source->profile != nullptr;
  anim->streamed    = ! budget.keep_all;
  anim->frames_kept = budget.window;
  anim->frame_bytes = frameBytes;
  anim->stream      = stream;
  {
    std::lock_guard<std::mutex> hold (stream->lock);
    // Slot 0 is still filled: nothing moves the shown frame yet, and the window always includes
    // it. The added reference belongs to anim, next to the one the slot owns.
    anim->texture = stream->frames [0];
    anim->texture->AddRef ();
  }

  if (image.srv != nullptr)
    NARO_ResourcesToFree.push (image.srv);
  image.anim = anim;
  image.srv  = anim->texture;
  // image.srv is a third owner of the view, besides the slot and anim->texture, and each of them
  // gives back its own reference.
  image.srv->AddRef ();
  image.uv0              = ImVec2 (0.0f, 0.0f);
  image.uv1              = ImVec2 (1.0f, 1.0f);
  image.width            = float (img.width);
  image.height           = float (img.height);
  // These are the values of a plain 8-bit animation; the branch below overwrites them for JPEG XL
  // and HDR files.
  image.bits_per_channel = 8;
  image.channels         = 4;
  image.is_hdr           = false;
  image.wide_gamut       = false;
  image.light            = light_info_s {};

  if (img.is_jxl || img.hdr)
  {
    // The first frame and its flags were kept before slot 0 was filled under the lock, so
    // they are whole.
    bool hdr = true, wide = false;
    // PQ and HLG files are HDR from the outset, while JPEG XL is decided by its intensity target
    // and what frame 0 was found to contain. A JPEG XL animation can therefore come out as SDR
    // although its frames are kept as floats.
    if (img.is_jxl)
    {
      const std::pair<bool, bool> decision = image.color_source.ClassifyHDR (
        img.intensity_target, source->first_frame_flags [0] && image.color_source.NeedsConversion (),
        source->first_frame_flags [1]);
      hdr  = decision.first;
      wide = decision.second;
      image.channels = int32_t (img.color_channels);
    }
    image.bits_per_channel = img.bit_depth;
    image.is_hdr           = hdr;
    image.light.hdr_pixels = hdr;
    anim->wide_gamut       = wide;
    // The copy of frame 0 can be empty if its memory could not be had; the animation then plays
    // without measured light levels.
    if (hdr && source->first_frame.GetImageCount () != 0)
      _MeasureLight (*source->first_frame.GetImage (0, 0, 0), image);
    // The source lives as long as the streaming thread, possibly for the whole time the animation
    // is shown, so the copy is freed as soon as it has been measured.
    source->first_frame.Release ();
    if (hdr)
      LOG_INFO << "[Image Processing] The animated image is HDR: its light levels are those of its first frame";
    else
      LOG_INFO << "[Image Processing] The animated image is SDR";
  }
  else
    source->first_frame.Release ();

  LOG_INFO << "[Image Processing] Loaded an animated image (" << img.frame_count << " frames, " << img.width << "x"
           << img.height << ") in " << (NARO_Util_timeGetTime () - started) << " ms: "
           << PELA_AnimKeptText (budget, frameBytes) << (source->gpu_yuv ? "; its frames are made RGBA on the GPU" : "");
  return true;
}
