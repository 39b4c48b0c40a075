// Library animated textures (see the header for the parts):
//   Opening ......... _OpenAnimatedImage, _GetAnimatedCoverSize, _DecodeAnimatedFrames
//   Full frames ..... LoadAnimatedLibraryTexture
//   Thumbnails ...... _ProcessAnimatedFrame, the frame pool, _BuildAnimatedThumbnail
//   Cache file ...... ".anim" in memory and on disk
//   Sheets, loading . NARO_Lib_AnimSheetSlots, LoadAnimatedLibraryThumbnail
#include "tabs/library/library_anim_textures.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "tabs/library/library_textures.h"
#include "utility/games/naro_library_threads.h"
#include "utility/ov_image/ov_image_file.h"
#include "utility/ov_image/ov_image_webp.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_util_system.h"

namespace
{
  uint32_t _LE32 (const uint8_t* p)
  {
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return uint32_t (p [0]) | (uint32_t (p [1]) << 8) | (uint32_t (p [2]) << 16) | (uint32_t (p [3]) << 24);
  }
  // Appends v lowest byte first, so 0x01020304 is stored as 04 03 02 01, the order _LE32 reads
  // back on any host.
  void _PutLE32 (std::vector<uint8_t>& out, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      out.push_back (static_cast<uint8_t> (v >> (8 * i)));
  }

  // The whole file when its size lies within [minBytes, maxBytes]; sizes in 64 bits.
  bool _ReadWholeFile (const std::wstring& path, uint64_t minBytes, uint64_t maxBytes, std::vector<uint8_t>& bytes)
  {
    // Full sharing lets other code write, rename or delete the file while it is being read. When
    // the open fails, bytes is left as the caller passed it; later failures empty it.
    HANDLE file = CreateFileW (path.c_str (), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    LARGE_INTEGER size = { };
    bool ok = GetFileSizeEx (file, &size) && size.QuadPart >= 0 && uint64_t (size.QuadPart) >= minBytes &&
              uint64_t (size.QuadPart) <= maxBytes;
    if (ok)
    {
      bytes.resize (static_cast<size_t> (size.QuadPart));
      size_t at = 0;
      while (ok && at < bytes.size ())
      {
        // ReadFile counts in a DWORD, so the file is taken in pieces of at most 64 MiB: 150 MiB is
        // read as 64, 64 and 22. A short read counts as failure, which also ends the loop if the
        // file shrinks after its size was taken.
        const DWORD want = static_cast<DWORD> (std::min<size_t> (bytes.size () - at, 64u * 1024 * 1024));
        DWORD got = 0;
        ok = ReadFile (file, bytes.data () + at, want, &got, nullptr) && got == want;
        at += got;
      }
    }
    CloseHandle (file);
    if (! ok)
      bytes.clear ();
    return ok;
  }

  // A canvas from a reader (width x height x 4 bytes) as its own RGBA8 image.
  bool _CopyCanvas (const uint8_t* rgba, uint32_t width, uint32_t height, DirectX::ScratchImage& out)
  {
    if (FAILED (out.Initialize2D (DXGI_FORMAT_R8G8B8A8_UNORM, width, height, 1, 1)))
      return false;
    const DirectX::Image& dst = *out.GetImage (0, 0, 0);
    const size_t row = size_t (width) * 4;
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy (dst.pixels + y * dst.rowPitch, rgba + y * row, row);
    return true;
  }

  // The result is in milliseconds, which is the unit the log lines print.
  double _Seconds (std::chrono::steady_clock::time_point since)
  {
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - since).count ();
  }

  // Process-wide counters shared by all builds: the deepest a frame queue has been, the frame
  // workers alive now, and the decoding passes begun. They are atomic because builds on several
  // threads may update them at once.
  std::atomic<size_t>&   _QueuePeak   (void) { static std::atomic<size_t>   peak { 0 };    return peak; }
  std::atomic<uint32_t>& _PoolWorkers (void) { static std::atomic<uint32_t> workers { 0 }; return workers; }
  std::atomic<uint32_t>& _Decodes     (void) { static std::atomic<uint32_t> decodes { 0 }; return decodes; }
}

// ---- Opening ---------------------------------------------------------------------------------

bool _OpenAnimatedImageBytes (const std::wstring& path, std::vector<uint8_t>&& bytes, animated_image_file_s& file)
{
  file = animated_image_file_s ();
  if (bytes.size () < NARO_LIB_ANIM_FILE_MIN_BYTES || bytes.size () > NARO_LIB_ANIM_FILE_MAX_BYTES)
    return false;
  file.data   = std::move (bytes);
  const uint8_t* d = file.data.data ();
  const size_t   n = file.data.size ();
  // A RIFF container carries its own length in bytes 4 to 7, so the two tags are compared on
  // either side of it. Whatever is neither WebP nor GIF is offered to the APNG parser, which
  // decides by parsing.
  file.isWebP = n >= 12 && std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WEBP", 4) == 0;
  file.isGIF  = std::memcmp (d, "GIF8", 4) == 0;
  bool read = false;
  if (file.isWebP)
    read = _GetAnimatedWebPInfo (d, n, file.width, file.height, file.frameCount);
  else if (file.isGIF)
    read = _GetGIFInfo (d, n, file.width, file.height, file.frameCount, UINT32_MAX);
  else if (_ParseAPNGFrames (d, n, file.apng))
  {
    read            = true;
    file.width      = file.apng.width;
    file.height     = file.apng.height;
    file.frameCount = static_cast<uint32_t> (std::min<size_t> (file.apng.frames.size (), UINT32_MAX));
  }
  // A single frame is a still picture, not an animation, and is turned down without a warning. The
  // frame and side limits below do log, because there the file is animated but will not be played.
  if (! read || file.frameCount < 2)
    return false;
  if (file.frameCount > NARO_LIB_ANIM_MAX_FRAMES)
  {
    LOG_WARNING << "Animated cover has too many frames (" << file.frameCount << "): " << path;
    return false;
  }
  if (file.width > NARO_LIB_ANIM_MAX_SIDE || file.height > NARO_LIB_ANIM_MAX_SIDE)
  {
    LOG_WARNING << "Animated cover claims a canvas larger than a texture can be (" << file.width << "x"
                << file.height << "): " << path;
    return false;
  }
  return file.width >= 1 && file.height >= 1;
}

bool _OpenAnimatedImage (const std::wstring& path, animated_image_file_s& file)
{
  file = animated_image_file_s ();
  std::vector<uint8_t> bytes;
  if (! _ReadWholeFile (path, NARO_LIB_ANIM_FILE_MIN_BYTES, NARO_LIB_ANIM_FILE_MAX_BYTES, bytes))
    return false;
  return _OpenAnimatedImageBytes (path, std::move (bytes), file);
}

// Works out the size to store frames at, in two steps: first down to the small cover box if that
// layout is on, then further down if all frames together exceed the byte budget. The results are
// fractional and the caller rounds them. On false the outputs are not touched.
bool _GetAnimatedCoverSize (const std::wstring& path, uint32_t width, uint32_t height, uint32_t frameCount,
                            double bytesPerPixel, double& outWidth, double& outHeight)
{
  double w = width, h = height;
  if (NARO_Lib_SmallCoverLayout.load () && width != 0 && height != 0)
  {
    double tw, th;
    // The image is made to cover the box, not to fit inside it: the side that is relatively
    // shorter matches the box and the other overhangs. For a 100x150 box, a 400x300 image becomes
    // 200x150.
    if (w / h > double (NARO_LIB_SMALL_COVER_W) / double (NARO_LIB_SMALL_COVER_H))
    {
      th = NARO_LIB_SMALL_COVER_H;
      tw = w * th / h;
    }
    else
    {
      tw = NARO_LIB_SMALL_COVER_W;
      th = tw * h / w;
    }
    if (tw < w)  // never enlarged
    {
      w = tw;
      h = th;
    }
  }
  const double bytes = w * h * bytesPerPixel * double (frameCount);
  if (bytes > double (NARO_LIB_ANIM_BUDGET_BYTES))
  {
    // Bytes grow with the square of the side, so the factor is a square root: at four times the
    // budget it is 0.5, which halves both sides and quarters the bytes. The lower limit is
    // compared with the original width, so a reduction already made for the small layout counts
    // towards it.
    const double scale = std::sqrt (double (NARO_LIB_ANIM_BUDGET_BYTES) / bytes);
    if (width == 0 || scale * w / double (width) < NARO_LIB_ANIM_MIN_SCALE)
    {
      LOG_WARNING << "Animated cover is too large to play (" << width << "x" << height << ", " << frameCount
                  << " frames): " << path;
      return false;
    }
    w *= scale;
    h *= scale;
  }
  outWidth  = w;
  outHeight = h;
  return true;
}

// Runs the callback for the frames in order on the calling thread until it returns false, and
// returns the decoder's count. The pass is counted at the start, so failed and stopped passes are
// included.
int _DecodeAnimatedFrames (const animated_image_file_s& file, const OV_FrameCallback& callback)
{
  _Decodes ().fetch_add (1);
  if (file.isWebP)
    return _DecodeWebPFrames (file.data.data (), file.data.size (), callback);
  if (file.isGIF)
    return _DecodeGIFFrames (file.data.data (), file.data.size (), callback);
  return _DecodeAPNGFrames (file.apng, callback);
}

// ---- Full frames -----------------------------------------------------------------------------

bool LoadAnimatedLibraryTexture (const std::wstring& path, std::vector<library_texture_s>& textures,
                                 std::vector<uint32_t>& durations, const std::function<bool ()>& keepGoing)
{
  textures.clear ();
  durations.clear ();
  const auto started = std::chrono::steady_clock::now ();
  animated_image_file_s file;
  double fw = 0, fh = 0;
  if (! _OpenAnimatedImage (path, file) ||
      ! _GetAnimatedCoverSize (path, file.width, file.height, file.frameCount, NARO_LIB_ANIM_RGBA_BPP, fw, fh))
    return false;
  // Fractions are cut off, and a very thin image still keeps one pixel per side. The resize step
  // is skipped only when both whole sizes equal the file's own.
  const size_t tw = std::max<size_t> (1, static_cast<size_t> (fw));
  const size_t th = std::max<size_t> (1, static_cast<size_t> (fh));
  const bool   resize = tw != file.width || th != file.height;
  // Only now, with the size fitted into the budget, is room made for the frames.
  textures.reserve (file.frameCount);
  durations.reserve (file.frameCount);

  // Separates a pass ended by the callback from a decoder that gave too few frames. The first
  // returns quietly, since the caller may simply have lost interest; the second logs a warning.
  bool stopped = false;
  const int delivered = _DecodeAnimatedFrames (file, [&] (const uint8_t* rgba, uint32_t duration) {
    // The size test holds the decoder to the frame count found on opening, which the memory budget
    // was worked out from. A decoder that delivers more ends the load.
    if ((keepGoing && ! keepGoing ()) || NARO_ExitRequested.load () || textures.size () >= file.frameCount)
    {
      stopped = true;
      return false;
    }
    DirectX::ScratchImage canvas;
    if (! _CopyCanvas (rgba, file.width, file.height, canvas))
    {
      stopped = true;
      return false;
    }
    if (resize)
    {
      DirectX::ScratchImage resized;
      if (FAILED (DirectX::Resize (*canvas.GetImage (0, 0, 0), tw, th, DirectX::TEX_FILTER_BOX, resized)))
      {
        stopped = true;
        return false;
      }
      canvas = std::move (resized);
    }
    DirectX::TexMetadata metadata = canvas.GetMetadata ();
    library_texture_s texture;
    if (! _CreateLibraryTexture (metadata, canvas, texture))
    {
      stopped = true;
      return false;
    }
    textures.push_back (std::move (texture));
    durations.push_back (duration);
    return true;
  });
  if (stopped)
  {
    textures.clear ();
    durations.clear ();
    return false;
  }
  if (delivered > 1 && textures.size () > 1)
  {
    LOG_DEBUG << "[Image Processing] Loaded " << textures.size () << " frames (" << tw << "x" << th
              << ") of an animated cover in " << _Seconds (started) << " ms.";
    return true;
  }
  LOG_WARNING << "Could not decode the animated cover: " << path;
  textures.clear ();
  durations.clear ();
  return false;
}

// ---- Thumbnails ------------------------------------------------------------------------------

bool _ProcessAnimatedFrame (const DirectX::ScratchImage& canvas, float boxW, float boxH, size_t levels,
                            DXGI_FORMAT format, DirectX::ScratchImage& out)
{
  DirectX::TexMetadata metadata = canvas.GetMetadata ();
  // This pointer starts at the input and is handed to the resize step together with the storage
  // for a resized copy. The mip step reads through it, so that storage must live until the chain
  // is made.
  const DirectX::ScratchImage* current = &canvas;
  DirectX::ScratchImage resized, chain;
  if (! _ResizeToCover (metadata, current, resized, boxW, boxH, true))
    return false;
  // A level count of 0 asks DirectXTex for the full chain down to 1x1.
  if (FAILED (DirectX::GenerateMipMaps (*current->GetImage (0, 0, 0), DirectX::TEX_FILTER_FORCE_NON_WIC, levels, chain)))
    return false;
  DirectX::ScratchImage compressed;
  if (FAILED (DirectX::Compress (chain.GetImages (), chain.GetImageCount (), chain.GetMetadata (), format,
                                 DirectX::TEX_COMPRESS_DEFAULT, NARO_LIB_ANIM_BC_THRESHOLD, compressed)))
    return false;
  out = std::move (compressed);
  return true;
}

int NARO_Lib_AnimThreadCount (unsigned cpus, bool compressedCover)
{
  // With 16 processors a compressed cover gets 4 threads and a grid thumbnail 2; with 8 it is 2
  // and 1; small machines are raised to 1. A result of 1 means no pool at all, because the build
  // starts one only for more than one thread.
  return compressedCover ? static_cast<int> (std::clamp (cpus / 4, 1u, 4u)) : static_cast<int> (std::clamp (cpus / 8, 1u, 2u));
}

namespace
{
  // The frames of one build after frame 0: one producer (the decoding thread) and a few
  // workers share a FIFO of at most 2 x workers jobs under one mutex, with one condition
  // for "not full" and one for "not empty".  Each worker writes only its frame's slot.
  class anim_frame_pool_s
  {
  public:
    anim_frame_pool_s (std::vector<DirectX::ScratchImage>& slots, float boxW, float boxH, size_t levels,
                       DXGI_FORMAT format, std::atomic<bool>& failed)
      : m_slots (slots), m_boxW (boxW), m_boxH (boxH), m_levels (levels), m_format (format), m_failed (failed) { }
    ~anim_frame_pool_s (void) { Stop (); }
    anim_frame_pool_s (const anim_frame_pool_s&) = delete;
    anim_frame_pool_s& operator= (const anim_frame_pool_s&) = delete;

    // Starts up to threads workers: false when not one could be made, and the frames are
    // then the caller's to process.  Fewer than asked share the same queue.
    bool Start (int threads, bool background)
    {
      // Bounds the memory held by waiting canvases, which are full-size and uncompressed: 4
      // workers allow 8 in the queue, besides those being processed.
      m_limit = size_t (threads) * 2;
      // Sleepers are woken by the exit-time wait so they see NARO_ExitRequested at once.
      NARO_LibraryThreads_AddWaker (&anim_frame_pool_s::_Wake, this);
      m_waker = true;
      m_threads.reserve (size_t (threads));
      for (int i = 0; i < threads; ++i)
      {
        HANDLE thread = NARO_Util_StartThread (L"NARO_LibAnimFrameWorker", [this, background] { _Run (background); });
        if (thread == nullptr)
        {
          LOG_WARNING << "[Image Processing] An animated thumbnail's frames are processed by " << m_threads.size ()
                      << " of " << threads << " frame workers" << (m_threads.empty () ? ", on the decoding thread." : ".");
          break;
        }
        m_threads.push_back (thread);
      }
      return ! m_threads.empty ();
    }
    bool Running (void) const { return ! m_threads.empty (); }

    // Queues frame index; false when the build has failed or the process is ending.
    bool Push (size_t index, DirectX::ScratchImage&& image)
    {
      std::unique_lock<std::mutex> lock (m_lock);
      // Waiting here slows the decoder to the pace of the workers. After a failed frame the
      // workers go on emptying the queue without processing it, and each removal signals this
      // condition, so a blocked producer wakes and sees the failure.
      m_notFull.wait (lock, [this] { return m_jobs.size () < m_limit || m_stop || m_failed.load () || NARO_ExitRequested.load (); });
      if (m_stop || m_failed.load () || NARO_ExitRequested.load ())
        return false;
      m_jobs.push_back ({ index, std::move (image) });
      size_t peak = _QueuePeak ().load ();
      // Raises the shared peak without a lock. When another build changes it first, the exchange
      // reloads peak, and the loop ends once the stored value is at least this queue's length.
      while (m_jobs.size () > peak && ! _QueuePeak ().compare_exchange_weak (peak, m_jobs.size ()))
      {
      }
      m_notEmpty.notify_one ();
      return true;
    }

    // Lets the workers finish the queue and joins them.
    void Stop (void)
    {
      {
        std::lock_guard<std::mutex> lock (m_lock);
        m_stop = true;
      }
      m_notEmpty.notify_all ();
      m_notFull.notify_all ();
      for (HANDLE thread : m_threads)
        NARO_Util_JoinThread (thread);
      m_threads.clear ();
      if (m_waker)
        NARO_LibraryThreads_RemoveWaker (&anim_frame_pool_s::_Wake, this);
      m_waker = false;
    }

  private:
    struct job_s
    {
      size_t                index;
      DirectX::ScratchImage image;
    };

    static void _Wake (void* context)
    {
      // The exit flag is not guarded by m_lock. Taking and releasing the lock means that a thread
      // which tested its condition before the flag was set is by now really asleep, so the
      // notifications that follow cannot slip in between its test and its sleep.
      auto* pool = static_cast<anim_frame_pool_s*> (context);
      { std::lock_guard<std::mutex> lock (pool->m_lock); }
      pool->m_notEmpty.notify_all ();
      pool->m_notFull.notify_all ();
    }

    void _Run (bool background)
    {
      NARO_LibraryThreadScope scope;
      ++_PoolWorkers ();
      const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
      // Neither call is essential; both may fail where the system lacks them.
      if (background)
      {
        NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
        // Background mode lowers the thread's disk and memory priority as well as its processor
        // priority. Windows lets a thread switch this only for itself, so the matching end is at
        // the bottom of this function.
        SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
      }
      else
        SetThreadPriority (GetCurrentThread (), THREAD_PRIORITY_BELOW_NORMAL);
      for (;;)
      {
        job_s job;
        {
          std::unique_lock<std::mutex> lock (m_lock);
          m_notEmpty.wait (lock, [this] { return ! m_jobs.empty () || m_stop || NARO_ExitRequested.load (); });
          // Exit takes precedence over queued jobs, which are abandoned. Setting the failure flag
          // keeps the build from using slots that were not filled, and the producer is woken in
          // case it waits for room.
          if (NARO_ExitRequested.load ())
          {
            m_failed = true;
            m_notFull.notify_all ();
            break;
          }
          // Reached with an empty queue only after Stop, so the remaining jobs are finished before
          // a worker leaves.
          if (m_jobs.empty ())
            break;
          job = std::move (m_jobs.front ());
          m_jobs.pop_front ();
        }
        // From here the lock is no longer held, so the slow resizing and compression run in
        // parallel. The slot needs no lock because each index is queued once and so has a single
        // writer.
        m_notFull.notify_one ();
        if (! m_failed.load () &&
            ! _ProcessAnimatedFrame (job.image, m_boxW, m_boxH, m_levels, m_format, m_slots [job.index]))
          m_failed = true;
      }
      if (background)
        SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_END);
      // Balanced only after success, which includes the case where COM was already initialised on
      // this thread.
      if (SUCCEEDED (com))
        CoUninitialize ();
      --_PoolWorkers ();
    }

    std::vector<DirectX::ScratchImage>& m_slots;
    const float                         m_boxW, m_boxH;
    const size_t                        m_levels;
    const DXGI_FORMAT                   m_format;
    std::atomic<bool>&                  m_failed;
    std::mutex                          m_lock;
    std::condition_variable             m_notFull, m_notEmpty;
    std::deque<job_s>                   m_jobs;
    size_t                              m_limit = 2;
    bool                                m_stop  = false;
    bool                                m_waker = false;
    std::vector<HANDLE>                 m_threads;
  };
}

// With reset, the value is read and set to zero in one step, so a peak recorded by another thread
// in between is not lost.
size_t NARO_Lib_AnimQueuePeak (bool reset)
{
  return reset ? _QueuePeak ().exchange (0) : _QueuePeak ().load ();
}

uint32_t NARO_Lib_AnimPoolWorkers (void)
{
  return _PoolWorkers ().load ();
}

uint32_t NARO_Lib_AnimDecodes (void)
{
  return _Decodes ().load ();
}

// Decodes the file once and returns all frames as one texture array, with a duration for each.
// Frame 0 is processed on this thread because it settles the format and the byte size; later
// frames go to the pool, or stay here when there is none. tooLarge is only ever set to true, so
// the caller must clear it first.
bool _BuildAnimatedThumbnail (const std::wstring& path, float boxW, float boxH, uint64_t budget,
                              DirectX::ScratchImage& image, std::vector<uint32_t>& durations, bool& tooLarge,
                              const std::function<bool ()>& keepGoing, size_t mipLevels, int threads, bool background)
{
  image.Release ();
  durations.clear ();
  animated_image_file_s file;
  if (! _OpenAnimatedImage (path, file))
    return false;
  // Made at full length at once, since workers write into elements by index and growth would move
  // them. A slot that stays empty is how a missing frame is recognised later.
  std::vector<DirectX::ScratchImage> slots (file.frameCount);  // empty until a frame is processed
  std::atomic<bool> failed { false };
  DXGI_FORMAT format = DXGI_FORMAT_BC1_UNORM;
  size_t counted = 0;
  {
    std::unique_ptr<anim_frame_pool_s> workers;
    const int delivered = _DecodeAnimatedFrames (file, [&] (const uint8_t* rgba, uint32_t duration) {
      if ((keepGoing && ! keepGoing ()) || failed.load () || NARO_ExitRequested.load () || counted >= slots.size ())
      {
        failed = true;
        return false;
      }
      DirectX::ScratchImage canvas;
      if (! _CopyCanvas (rgba, file.width, file.height, canvas))
      {
        failed = true;
        return false;
      }
      if (counted == 0)
      {
        // Frame 0 chooses for the whole animation, because a texture array has a single format.
        // BC1 takes half the space of BC3 but has no gradual alpha, so it is used when frame 0 is
        // fully opaque.
        format = canvas.IsAlphaAllOpaque () ? DXGI_FORMAT_BC1_UNORM : DXGI_FORMAT_BC3_UNORM;
        if (! _ProcessAnimatedFrame (canvas, boxW, boxH, mipLevels, format, slots [0]))
        {
          failed = true;
          return false;
        }
        // All frames share one size and format, so frame 0 including its mip levels predicts the
        // total before the rest are processed: 100 frames of 50,000 bytes need 5,000,000. A total
        // equal to the budget is accepted.
        if (uint64_t (file.frameCount) * uint64_t (slots [0].GetPixelsSize ()) > budget)
        {
          tooLarge = true;
          failed   = true;
          return false;
        }
        if (threads > 1)
        {
          workers = std::make_unique<anim_frame_pool_s> (slots, boxW, boxH, mipLevels, format, failed);
          // If no worker could be started the pool is dropped again, and the empty pointer sends
          // the later frames down the branch that processes them on this thread.
          if (! workers->Start (threads, background))
            workers.reset ();
        }
      }
      else if (workers)
      {
        if (! workers->Push (counted, std::move (canvas)))
        {
          failed = true;
          return false;
        }
      }
      else if (! _ProcessAnimatedFrame (canvas, boxW, boxH, mipLevels, format, slots [counted]))
      {
        failed = true;
        return false;
      }
      durations.push_back (duration);
      ++counted;
      return true;
    });
    // The failure flag is final only after this, because a worker may still fail on one of the
    // last queued frames. Pushing a frame says nothing about whether it will succeed.
    if (workers)
      workers->Stop ();
    if (delivered < 2)
      failed = true;
  }
  if (failed.load () || counted < 2)
  {
    durations.clear ();
    return false;
  }
  // The decoder may deliver fewer frames than the file announced; the unused slots at the end are
  // dropped so that the array has one item per duration.
  slots.resize (counted);
  const DirectX::TexMetadata first = slots [0].GetMetadata ();
  for (const DirectX::ScratchImage& slot : slots)
  {
    const DirectX::TexMetadata& m = slot.GetMetadata ();
    // The copy below assumes identical layouts, so each frame is compared with frame 0. An image
    // count of zero means the slot was not filled.
    if (slot.GetImageCount () == 0 || m.format != first.format || m.width != first.width || m.height != first.height ||
        m.mipLevels != first.mipLevels)
    {
      durations.clear ();
      return false;
    }
  }
  DirectX::ScratchImage array;
  if (FAILED (array.Initialize2D (first.format, first.width, first.height, counted, first.mipLevels)))
  {
    durations.clear ();
    return false;
  }
  for (size_t item = 0; item < counted; ++item)
    for (size_t level = 0; level < first.mipLevels; ++level)
    {
      // Each slot is an array of one, so its item is 0, while in the target the frame number is
      // the item. Equal slice sizes allow a whole level to be copied in one go.
      const DirectX::Image* src = slots [item].GetImage (level, 0, 0);
      const DirectX::Image* dst = array.GetImage (level, item, 0);
      if (src == nullptr || dst == nullptr || src->slicePitch != dst->slicePitch)
      {
        durations.clear ();
        return false;
      }
      std::memcpy (dst->pixels, src->pixels, src->slicePitch);
    }
  image = std::move (array);
  return true;
}

// ---- Cache file ------------------------------------------------------------------------------

bool _SerializeAnimatedThumbnailCache (const DirectX::ScratchImage& image, const std::vector<uint32_t>& durations,
                                       std::vector<uint8_t>& bytes)
{
  bytes.clear ();
  if (durations.size () < 2 || durations.size () > NARO_LIB_ANIM_MAX_FRAMES || image.GetImageCount () == 0)
    return false;
  DirectX::Blob blob;
  if (FAILED (DirectX::SaveToDDSMemory (image.GetImages (), image.GetImageCount (), image.GetMetadata (),
                                        DirectX::DDS_FLAGS_NONE, blob)))
    return false;
  bytes.reserve (NARO_LIB_ANIM_CACHE_HEADER + 4 * durations.size () + blob.GetBufferSize ());
  bytes.insert (bytes.end (), { 'O', 'V', 'A', 'N' });
  _PutLE32 (bytes, NARO_LIB_ANIM_CACHE_VERSION);
  _PutLE32 (bytes, static_cast<uint32_t> (durations.size ()));
  _PutLE32 (bytes, 0);
  for (uint32_t d : durations)
    _PutLE32 (bytes, d);
  const uint8_t* dds = static_cast<const uint8_t*> (blob.GetBufferPointer ());
  bytes.insert (bytes.end (), dds, dds + blob.GetBufferSize ());
  return true;
}

// Accepts the bytes only if every check passes; until then image and durations stay empty. The
// reasons are string literals, so the pointer stays valid after the return, and reason itself may
// be null.
bool _ParseAnimatedThumbnailCache (const uint8_t* data, size_t size, DirectX::ScratchImage& image,
                                   std::vector<uint32_t>& durations, const char** reason)
{
  image.Release ();
  durations.clear ();
  const auto refuse = [reason] (const char* why) { if (reason != nullptr) *reason = why; return false; };
  if (data == nullptr || size < NARO_LIB_ANIM_CACHE_HEADER || uint64_t (size) > NARO_LIB_ANIM_CACHE_MAX_BYTES)
    return refuse ("size");
  if (std::memcmp (data, "OVAN", 4) != 0)
    return refuse ("not an animation cache");
  if (_LE32 (data + 4) != NARO_LIB_ANIM_CACHE_VERSION)
    return refuse ("version");
  // The count is checked against its limit and the bytes present before anything is made.
  const uint32_t frames = _LE32 (data + 8);
  if (frames < 2 || frames > NARO_LIB_ANIM_MAX_FRAMES)
    return refuse ("frame count");
  const uint64_t tableEnd = uint64_t (NARO_LIB_ANIM_CACHE_HEADER) + uint64_t (frames) * 4;
  // Equality is refused too, since it would leave no bytes for the DDS part.
  if (tableEnd >= uint64_t (size))
    return refuse ("durations past the end");
  DirectX::TexMetadata metadata;
  DirectX::ScratchImage dds;
  if (FAILED (DirectX::LoadFromDDSMemory (data + tableEnd, size - static_cast<size_t> (tableEnd), DirectX::DDS_FLAGS_NONE,
                                          &metadata, dds)))
    return refuse ("texture");
  // The count in the header and the array size in the DDS are stored separately, so they are
  // compared here; later code indexes frames and durations with the same number.
  if (metadata.arraySize != frames || metadata.dimension != DirectX::TEX_DIMENSION_TEXTURE2D)
    return refuse ("texture does not match the frames");
  durations.resize (frames);
  for (uint32_t i = 0; i < frames; ++i)
    durations [i] = _LE32 (data + NARO_LIB_ANIM_CACHE_HEADER + 4 * size_t (i));
  image = std::move (dds);
  return true;
}

bool _SaveAnimatedThumbnailCache (const std::wstring& path, const DirectX::ScratchImage& image,
                                  const std::vector<uint32_t>& durations)
{
  std::vector<uint8_t> bytes;
  return _SerializeAnimatedThumbnailCache (image, durations, bytes) &&
         SUCCEEDED (OV_Image_ReplaceFile (path.c_str (), bytes.data (), bytes.size ()));
}

bool _LoadAnimatedThumbnailCache (const std::wstring& path, DirectX::ScratchImage& image, std::vector<uint32_t>& durations)
{
  image.Release ();
  durations.clear ();
  if (GetFileAttributesW (path.c_str ()) == INVALID_FILE_ATTRIBUTES)
    return false;  // not made yet: nothing to say
  std::vector<uint8_t> bytes;
  // The default for a file that could not be read in full, as the reader gives no reason of its
  // own. It covers a failed open or read as well as a size outside the limits; the parser replaces
  // it when it refuses.
  const char* reason = "size";
  if (_ReadWholeFile (path, NARO_LIB_ANIM_CACHE_HEADER, NARO_LIB_ANIM_CACHE_MAX_BYTES, bytes) &&
      _ParseAnimatedThumbnailCache (bytes.data (), bytes.size (), image, durations, &reason))
    return true;
  LOG_WARNING << "Ignored an animated thumbnail cache that cannot be used (" << reason << "): " << path;
  return false;
}

// ---- Sheets and loading ----------------------------------------------------------------------

bool NARO_Lib_AnimSheetsFit (DXGI_FORMAT format, size_t width, size_t height)
{
  // DXGI numbers the block-compressed formats in two runs with other formats between them, so two
  // ranges are tested.
  const bool blocks = (format >= DXGI_FORMAT_BC1_TYPELESS && format <= DXGI_FORMAT_BC5_SNORM) ||
                      (format >= DXGI_FORMAT_BC6H_TYPELESS && format <= DXGI_FORMAT_BC7_UNORM_SRGB);
  // Blocks cover 4x4 pixels and cannot be split, so a frame can be placed beside another only if
  // both sides are multiples of 4: 200x300 qualifies, 202x300 does not.
  return blocks && width != 0 && height != 0 && width % 4 == 0 && height % 4 == 0 && width <= NARO_LIB_ANIM_SHEET_MAX &&
         height <= NARO_LIB_ANIM_SHEET_MAX;
}

// Plans a grid of frames per sheet, filled row by row. If the maximum were 1000, 8 frames of
// 300x400 would give 3 columns and 2 rows: the first sheet holds 6 frames at 900x800, the second
// the other 2 at 600x400. Slot i describes frame i, and the slots of one sheet are consecutive,
// which the loader relies on. No frames gives an empty list.
std::vector<anim_sheet_slot_s> NARO_Lib_AnimSheetSlots (uint32_t width, uint32_t height, uint32_t frames)
{
  std::vector<anim_sheet_slot_s> slots;
  if (width == 0 || height == 0)
    return slots;
  const uint32_t columns  = std::min (frames, std::max (1u, NARO_LIB_ANIM_SHEET_MAX / width));
  const uint32_t rows     = std::max (1u, NARO_LIB_ANIM_SHEET_MAX / height);
  const uint32_t perSheet = columns * rows;
  slots.reserve (frames);
  for (uint32_t first = 0, sheet = 0; first < frames; first += perSheet, ++sheet)
  {
    const uint32_t g  = std::min (frames - first, perSheet);
    const uint32_t c  = std::min (g, columns);
    const uint32_t sw = c * width;
    // Rounds the row count up and trims the last sheet to what it holds: 2 frames in 2 columns
    // give (2 + 2 - 1) / 2 = 1 row.
    const uint32_t sh = ((g + c - 1) / c) * height;
    for (uint32_t k = 0; k < g; ++k)
    {
      anim_sheet_slot_s s;
      s.sheet       = sheet;
      s.column      = k % c;
      s.row         = k / c;
      s.sheetWidth  = sw;
      s.sheetHeight = sh;
      // The corners are moved in by half a pixel so that linear filtering does not blend in the
      // neighbouring frame. For column 1 of a 600-wide sheet with 300-wide frames, u runs from
      // 300.5 / 600 to 599.5 / 600.
      s.uv0 [0] = static_cast<float> ((double (width) * s.column + 0.5) / sw);
      s.uv0 [1] = static_cast<float> ((double (height) * s.row + 0.5) / sh);
      s.uv1 [0] = static_cast<float> ((double (width) * (s.column + 1) - 0.5) / sw);
      s.uv1 [1] = static_cast<float> ((double (height) * (s.row + 1) - 0.5) / sh);
      slots.push_back (s);
    }
  }
  return slots;
}

namespace
{
  // Builds one sheet of the frames [first, first + count) from their top levels.
  bool _MakeSheet (const DirectX::ScratchImage& image, const std::vector<anim_sheet_slot_s>& slots, size_t first,
                   size_t count, DirectX::ScratchImage& sheet)
  {
    const DirectX::TexMetadata& m = image.GetMetadata ();
    if (FAILED (sheet.Initialize2D (m.format, slots [first].sheetWidth, slots [first].sheetHeight, 1, 1)))
      return false;
    // A last row that is not full leaves cells no frame is copied into, and these would otherwise
    // hold undefined memory.
    std::memset (sheet.GetPixels (), 0, sheet.GetPixelsSize ());
    const DirectX::Image& dst = *sheet.GetImage (0, 0, 0);
    const size_t blockRows = m.height / 4;
    for (size_t k = 0; k < count; ++k)
    {
      const DirectX::Image* src = image.GetImage (0, first + k, 0);
      const anim_sheet_slot_s& s = slots [first + k];
      if (src == nullptr)
        return false;
      // In block formats a row of memory holds a row of blocks, 4 pixels high. A 300-wide BC1
      // frame has 75 blocks of 8 bytes, so 600 bytes per row, and column 2 starts 1200 bytes in.
      // This works only for frames that passed NARO_Lib_AnimSheetsFit.
      const size_t rowBytes = src->rowPitch;  // one block row of the frame
      for (size_t by = 0; by < blockRows; ++by)
        std::memcpy (dst.pixels + (s.row * blockRows + by) * dst.rowPitch + s.column * rowBytes,
                     src->pixels + by * src->rowPitch, rowBytes);
    }
    return true;
  }

  uint64_t _ViewBytes (const DirectX::ScratchImage& image) { return image.GetPixelsSize (); }
}

// Gets the frame array from the cache or by building it, then uploads it either packed into shared
// sheets or as one texture per frame. On success textures and durations have equal length; on
// failure both are empty, and tooLarge tells whether the budget was the cause.
bool LoadAnimatedLibraryThumbnail (const std::wstring& path, const library_thumbnail_params_s& request, bool useCache,
                                   uint64_t budget, bool useShared, std::vector<library_texture_s>& textures,
                                   std::vector<uint32_t>& durations, uint64_t& outBytes, bool& tooLarge)
{
  textures.clear ();
  durations.clear ();
  outBytes = 0;
  tooLarge = false;
  const auto started = std::chrono::steady_clock::now ();
  DirectX::ScratchImage image;
  bool loaded = useCache && ! request.cachePath.empty () && _LoadAnimatedThumbnailCache (request.cachePath, image, durations);
  if (! loaded)
  {
    SYSTEM_INFO info = { };
    GetSystemInfo (&info);
    const unsigned cpus    = info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
    const bool     cover   = request.compressedCover;
    // A compressed cover gets the full mip chain and normal worker mode; a grid thumbnail gets a
    // fixed number of levels and background workers, so it yields to other work.
    if (! _BuildAnimatedThumbnail (path, request.width, request.height, budget, image, durations, tooLarge,
                                   request.keepGoing, cover ? 0 : NARO_LIB_ANIM_GRID_LEVELS,
                                   NARO_Lib_AnimThreadCount (cpus, cover), ! cover))
    {
      if (tooLarge)
        LOG_WARNING << "Animated cover is too large for the memory set aside for animated covers in the grid view: " << path;
      return false;
    }
    // A failed save costs only a rebuild next time, so the thumbnail is still used.
    if (! request.cachePath.empty () && ! _SaveAnimatedThumbnailCache (request.cachePath, image, durations))
      LOG_WARNING << "Could not save the animated thumbnail: " << request.cachePath;
  }
  const DirectX::TexMetadata m = image.GetMetadata ();
  outBytes = _ViewBytes (image);
  // The build has checked the budget already, but a cached image has not been measured against it,
  // and the budget can differ from the one in force when the file was written.
  if (outBytes > budget || durations.size () != m.arraySize)
  {
    tooLarge = outBytes > budget;
    durations.clear ();
    return false;
  }
  const auto abandoned = [&] { return request.keepGoing && ! request.keepGoing (); };
  const auto fail      = [&] { textures.clear (); durations.clear (); return false; };
  const bool sheets = useShared && ! request.compressedCover && NARO_Lib_AnimSheetsFit (m.format, m.width, m.height);
  if (sheets)
  {
    const std::vector<anim_sheet_slot_s> slots =
      NARO_Lib_AnimSheetSlots (static_cast<uint32_t> (m.width), static_cast<uint32_t> (m.height),
                               static_cast<uint32_t> (m.arraySize));
    // Counted afresh, because sheets take different space from the array: they hold only the top
    // mip level but include unused cells.
    outBytes = 0;
    for (size_t first = 0; first < slots.size ();)
    {
      if (abandoned ())
        return fail ();
      size_t count = 0;
      // The first slot always matches itself, so count is at least 1 and the outer loop moves on.
      while (first + count < slots.size () && slots [first + count].sheet == slots [first].sheet)
        ++count;
      DirectX::ScratchImage sheet;
      library_texture_s shared;
      if (! _MakeSheet (image, slots, first, count, sheet) ||
          ! _CreateTextureFromImages (sheet.GetMetadata (), sheet.GetImages (), sheet.GetImageCount (), shared))
        return fail ();
      outBytes += _ViewBytes (sheet);
      for (size_t k = first; k < first + count; ++k)
      {
        library_texture_s frame;
        frame.srv = shared.srv;
        // Every frame holds its own reference to the shared view, so frames can be released in any
        // order and the sheet lives until the last is gone.
        frame.srv->AddRef ();
        frame.size [0] = static_cast<float> (m.width);
        frame.size [1] = static_cast<float> (m.height);
        frame.uv0 [0] = slots [k].uv0 [0]; frame.uv0 [1] = slots [k].uv0 [1];
        frame.uv1 [0] = slots [k].uv1 [0]; frame.uv1 [1] = slots [k].uv1 [1];
        textures.push_back (std::move (frame));
      }
      first += count;
    }
  }
  else
  {
    // Describes a single frame for the upload. DirectXTex stores an array item by item with the
    // levels of each together, so the pointer to level 0 of an item is followed by its other
    // levels: with 3 levels, item 2 starts at image 6.
    DirectX::TexMetadata one = m;
    one.arraySize = 1;
    for (size_t item = 0; item < m.arraySize; ++item)
    {
      if (abandoned ())
        return fail ();
      library_texture_s frame;
      if (! _CreateTextureFromImages (one, image.GetImage (0, item, 0), m.mipLevels, frame))
        return fail ();
      textures.push_back (std::move (frame));
    }
  }
  LOG_DEBUG << "[Image Processing] " << (loaded ? "Loaded" : "Built")
            << (request.compressedCover ? " a compressed animated cover ("
                                        : sheets ? " an animated thumbnail, in shared textures (" : " an animated thumbnail (")
            << durations.size () << " frames, " << m.width << "x" << m.height << ", " << outBytes / 1024 << " KB) in "
            << _Seconds (started) << " ms.";
  return true;
}
