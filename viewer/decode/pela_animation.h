// pela_animation: playback of animated images.  _LoadAnimatedImage opens the file, sizes
// the window of frames that video memory allows, starts one "PELA_AnimationStream" thread
// that decodes frames into textures, waits for frame 0 and gives the image record an
// image_anim_s, which the GUI thread asks every frame for the texture that is due.
//
// What must hold:
//   - The streaming thread never holds the stream's lock while decoding or making a
//     texture; it waits on cv with it while the window is full.
//   - Every view that leaves frames or texture goes through NARO_ResourcesToFree, never a
//     direct Release: the GUI thread may still draw it this frame.
//   - Every streaming thread is in the viewer's worker registry (pela_workers.h): the
//     shutdown stops it and waits for it before the device and the windows go, and it
//     holds the device only as long as it runs.
//   - The idle main loop is woken (0x2450, wParam 2) only when CurrentFrame asked for it
//     (wake_ui), once per request.
//
// Index:
//   image_anim_stream_s ...... the frames shared by the thread and the GUI
//   image_anim_s ............. the playback state the record holds
//   _StreamAnimationLoop ..... the streaming passes over a frame source and a texture maker
//   _LoadAnimatedImage ....... the decode dispatcher's entry
//   PELA_AnimationSystem_s ... the clocks, the memory query, the thread start and the wake
#pragma once

#include "pela_anim_rules.h"
#include "pela_animated_image.h"
#include "pela_avif_gpu.h"
#include "pela_image.h"

#include <d3d11.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct image_anim_stream_s
{
  std::mutex                             lock;
  std::condition_variable                cv;        // signalled on every change below
  std::vector<ID3D11ShaderResourceView*> frames;    // one slot per frame; null: not decoded
  std::vector<uint32_t>                  durations; // µs; 0 until decoded once
  size_t                                 count   = 0;  // only shrinks
  size_t                                 playing = 0;  // the frame the UI shows
  size_t                                 ahead   = 0;
  size_t                                 behind  = 0;
  bool                                   keep_all = false;
  bool                                   stop     = false;  // set by the UI side
  bool                                   done     = false;  // set by the thread as it ends
  bool                                   wake_ui  = false;  // the UI waits for a frame
  // AVIF frames stored in frames whose conversion from YUV the GUI thread still has to
  // dispatch (CurrentFrame does, before it draws any of them).
  std::vector<avif_gpu_job_s>            pending;

  image_anim_stream_s (void) = default;
  image_anim_stream_s (const image_anim_stream_s&) = delete;
  image_anim_stream_s& operator= (const image_anim_stream_s&) = delete;
  ~image_anim_stream_s (void);   // hands what is left to NARO_ResourcesToFree

  // With lock held: every slot outside the window (or not below count) is released.
  void ReleaseOutsideWindow (void);
  bool Filled (size_t i) const { return i < frames.size () && frames [i] != nullptr; }
};

struct image_anim_s
{
  uint32_t                  width       = 0;
  uint32_t                  height      = 0;
  bool                      scrgb       = false;  // frames are R16G16B16A16_FLOAT scRGB
  bool                      wide_gamut  = false;  // SDR frames converted through their profile
  bool                      streamed    = false;  // not every frame is kept
  uint64_t                  frames_kept = 0;
  uint64_t                  frame_bytes = 0;
  pela_anim_play_s          play;                 // paused, current, start_time, paused_elapsed
  ID3D11ShaderResourceView* texture     = nullptr;  // one reference: the view last returned
  std::shared_ptr<image_anim_stream_s> stream;

  // GUI thread, once per drawn frame.  The view to draw (no reference added); changed when
  // it differs from the last call's; wake: the NARO_Util_timeGetTime millisecond at which
  // the next frame is due, 0 when paused or without frames, never 0 otherwise.
  ID3D11ShaderResourceView* CurrentFrame (int& wake, bool& changed);
  size_t   FrameCount (void);
  uint32_t FrameDuration (size_t index);   // 0 beyond count
  uint64_t TotalDuration (void);           // 0 until every frame was decoded once
  void     Pause (void);
  void     Resume (void);
  void     Step (int n);
  // Ends the stream (its thread ends at its next callback or wait) and hands every frame
  // and the texture to NARO_ResourcesToFree.
  void     Stop (void);
};

// The streaming passes: decode runs the file once through the callback (the number of
// frames delivered, or -1); make turns one frame into a texture outside the lock (null
// when it cannot); job, when given, takes the GPU conversion the last make left (true
// when there is one), which goes to pending with the frame.  Returns when the stream is
// done (done is set and cv signalled).
using pela_anim_decode_fn = std::function<int (const anim_frame_callback& callback)>;
using pela_anim_make_fn   = std::function<ID3D11ShaderResourceView* (const anim_frame_s& frame, size_t index, size_t pass)>;
using pela_anim_job_fn    = std::function<bool (avif_gpu_job_s& job)>;
void _StreamAnimationLoop (image_anim_stream_s& stream, const pela_anim_decode_fn& decode, const pela_anim_make_fn& make,
                           const pela_anim_job_fn& job = nullptr);

// The decode dispatcher's entry for an animated file (worker thread).  True: the record
// shows frame 0 and owns the animation.  False: show the file as a still (or abandon it
// when keep_going says so).
bool _LoadAnimatedImage (image_s& image, const std::function<bool ()>& keep_going);

// The system facts playback uses (a seam: tests feed clocks, memory facts, thread
// failures and count wakes).
struct PELA_AnimationSystem_s
{
  uint64_t (*clock) (void);   // µs, never 0
  uint32_t (*tick)  (void);   // the NARO_Util_timeGetTime clock
  // The adapter's spare video memory in bytes; false when it is not known.
  bool     (*spareVideoMemory) (ID3D11Device* device, double* spare);
  // Runs body on a new detached thread; throws std::system_error when none can be made.
  void     (*startThread) (std::function<void ()> body);
  // Wakes the idle main loop (PELA_WM_WORKER_NOTICE, wParam 2) when its window exists.
  void     (*wakeUI) (void);
};
void PELA_SetAnimationSystem (const PELA_AnimationSystem_s* system);  // null: the system's
const PELA_AnimationSystem_s& PELA_SystemAnimationSystem (void);

// The animation clock: the performance counter in µs (whole seconds and the remainder
// converted apart, so nothing overflows) plus 1, so that 0 means "not started".
uint64_t _AnimClockMicroseconds (void);
