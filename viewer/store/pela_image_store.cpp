// The image store (see pela_image_store.h).
//
//   System seam ............ the decoder, thread creation, file facts, bytes, wake-up
//   Keys and helpers ....... key_s::Of, _FolderOf, _TextureBytes, _PushForRelease
//   Show path .............. Request, TakeResult, HandOver, GetPreview, Reload, Release
//   Threads and queues ..... Start, StartDeferred, Worker, AskFile, _FileLookup,
//                            TakeLookups, KnownKey, NoteKey
//   Neighbours and budgets . SetNeighbours, StartPreloads, StartThumbnails, Keep,
//                            KeepThumbnail, GetThumbnail, ForgetOtherFolders
#include "pela_image_store.h"

#include "decode/pela_decode.h"
#include "decode/pela_animation.h"
#include "decode/pela_avif.h"
#include "decode/pela_jxl.h"
#include "utility/ov_image/ov_image_load.h"
#include "shell/pela_mainloop.h"
#include "shell/pela_state.h"
#include "shell/pela_workers.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/ov_text.h"

#include <objbase.h>
#include <process.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

// ---- System seam ----------------------------------------------------------------------

namespace
{
  // Decodes the requested image on worker threads, keeps it and its neighbours within a byte
  // budget, and makes previews and thumbnails. Request reuses a kept image or a running worker, or
  // else goes through StartDeferred and Start; Worker pushes its results into a queue, from which
  // TakeResult hands over the awaited image and keeps what is still useful. SetNeighbours decides
  // what stays and starts preloads, using file facts that one lookup thread answers. Threads reach
  // the store through queues and atomics, while the lists of workers, images and files have no
  // lock, so the methods using them belong to one thread.
  uintptr_t _RealCreateThread (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument,
                               unsigned flags, unsigned* id)
  {
    return _beginthreadex (security, stack, start, argument, flags, id);
  }

  bool _RealIsAnimated (const std::wstring& path)
  {
    return _IsAnimatedImageFile (path.c_str ()) || _IsAnimatedAVIF (path) || _IsAnimatedJXL (path);
  }

  void _RealWake (void)
  {
    // Posting does not wait for the window, so a worker is not held up by a busy GUI thread.
    // Without a window nothing is posted and the result simply stays in its queue until TakeResult
    // is called.
    if (NARO_Notify_hWnd != nullptr)
      PostMessageW (NARO_Notify_hWnd, PELA_WM_WORKER_NOTICE, 1, 0);
  }

  const PELA_ImageStoreSystem_s kSystem = {
    PELA_Image_Decode, _RealCreateThread, PELA_ImageStore::key_s::Of, _RealIsAnimated, _TextureBytes, _RealWake,
  };
  std::atomic<const PELA_ImageStoreSystem_s*> s_system { &kSystem };

  const PELA_ImageStoreSystem_s& _Sys (void) { return *s_system.load (); }

  // How long a store being destroyed waits for its threads (the shutdown's bound).
  constexpr uint32_t kStoreJoinMs = PELA_WORKERS_EXIT_WAIT_MS;
}

void PELA_SetImageStoreSystem (const PELA_ImageStoreSystem_s* system)
{
  s_system.store (system != nullptr ? system : &kSystem);
}

// ---- Keys and helpers -----------------------------------------------------------------

PELA_ImageStore::key_s PELA_ImageStore::key_s::Of (const std::wstring& path)
{
  key_s key;
  key.path = path;
  WIN32_FILE_ATTRIBUTE_DATA data = { };
  // A path that is empty or cannot be read still gives a key with its path, but exists stays
  // false, and the preload and thumbnail starts pass over such a key.
  if (path.empty () || ! GetFileAttributesExW (path.c_str (), GetFileExInfoStandard, &data))
    return key;
  key.size   = (uint64_t (data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  key.time   = (uint64_t (data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  key.exists = true;
  return key;
}

std::wstring _FolderOf (const std::wstring& path)
{
  if (path.empty ())
    return std::wstring ();
  try
  {
    // The parent of "C:\pics\a.png" is "C:\pics", while that of "C:\a.png" is "C:\" with its
    // separator. A path the library throws on is treated as having no folder.
    return std::filesystem::path (path).parent_path ().wstring ();
  }
  catch (const std::exception&)
  {
    return std::wstring ();
  }
}

namespace
{
  uint64_t _ViewBytes (ID3D11ShaderResourceView* view)
  {
    if (view == nullptr)
      return 0;
    ID3D11Resource* resource = nullptr;
    view->GetResource (&resource);
    if (resource == nullptr)
      return 0;
    uint64_t bytes = 0;
    ID3D11Texture2D* texture = nullptr;
    // A resource that is not a 2D texture counts as 0 bytes, and Keep and KeepThumbnail refuse an
    // image of 0 bytes. GetResource and QueryInterface each add a reference, so both are released
    // below.
    if (SUCCEEDED (resource->QueryInterface (__uuidof (ID3D11Texture2D), reinterpret_cast<void**> (&texture))) &&
        texture != nullptr)
    {
      D3D11_TEXTURE2D_DESC desc = { };
      texture->GetDesc (&desc);
      bytes = PELA_Store_TextureBytes (desc);
      texture->Release ();
    }
    resource->Release ();
    return bytes;
  }
}

uint64_t _TextureBytes (const image_s& image)
{
  return _ViewBytes (image.srv) + _ViewBytes (image.analysis_srv);
}

template <typename T> void _PushForRelease (T*& pointer)
{
  if (pointer == nullptr)
    return;
  // The reference passes to the queue and the pointer is cleared, so releasing the same image_s a
  // second time does nothing.
  NARO_ResourcesToFree.push (pointer);   // the queue logs the push
  pointer = nullptr;
}
// The template's body is in this source file, so these instantiations are what other sources link
// against for the two view types.
template void _PushForRelease<ID3D11ShaderResourceView>  (ID3D11ShaderResourceView*&);
template void _PushForRelease<ID3D11UnorderedAccessView> (ID3D11UnorderedAccessView*&);

namespace
{
  template <typename T, typename P> void _EraseIf (std::vector<T>& v, P pred)
  {
    v.erase (std::remove_if (v.begin (), v.end (), pred), v.end ());
  }

  bool _Contains (const std::vector<PELA_ImageStore::key_s>& keys, const PELA_ImageStore::key_s& key)
  {
    return std::find (keys.begin (), keys.end (), key) != keys.end ();
  }

  void _SetPriority (const PELA_ImageStore::worker_s& w, int priority)
  {
    if (w.thread)
      SetThreadPriority (static_cast<HANDLE> (w.thread.get ()), priority);
  }
}

PELA_ImageStore& PELA_ImageStore::Instance (void)
{
  static PELA_ImageStore store;
  return store;
}

uint64_t PELA_ImageStore::Bytes (const image_s& image) const { return _Sys ().imageBytes (image); }

PELA_ImageStore::~PELA_ImageStore (void)
{
  if (lookup_thread != nullptr)
  {
    // The flag is set before the event, so the thread that wakes finds it in its loop condition
    // and ends instead of waiting again.
    lookup_quit = true;
    SetEvent (lookup_event);
    WaitForSingleObject (lookup_thread, kStoreJoinMs);
    CloseHandle (lookup_thread);
  }
  // Workers push into this store until their last act.
  const auto until = std::chrono::steady_clock::now () + std::chrono::milliseconds (kStoreJoinMs);
  while (live_workers.load () > 0 && std::chrono::steady_clock::now () < until)
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  // Drained only after the wait for the workers, since a result pushed later would keep its
  // textures and its memory.
  result_s* r = nullptr;
  while (results.try_pop (r))
  {
    Release (r->image);
    delete r;
  }
  for (auto& k : kept)       Release (k->image);
  for (auto& t : thumbnails) Release (t->image);
  Release (preview_image);
  if (lookup_event != nullptr)
    CloseHandle (lookup_event);
}

// ---- Show path ------------------------------------------------------------------------

void PELA_ImageStore::Request (const std::wstring& path, bool animate_)
{
  // The facts are read here and now instead of through the lookup thread, so a file rewritten
  // since its last decode gets a different key and its old kept image is not taken for it.
  const key_s key = key_s::Of (path);
  if (! path.empty ())
    NoteKey (key);
  requested_key  = key;
  requested_path = path;
  animate        = animate_;
  show_kept = deferred = log_deferred = false;

  worker_s* same = nullptr;
  for (worker_s& w : workers)
  {
    if (w.thumbnail)
      continue;
    // A worker on another file is told to stop but remains in the list until its result arrives.
    // Until then a foreground one still counts against the limit in StartDeferred.
    if (w.key == requested_key)
      same = &w;
    else
    {
      *w.wanted = false;
      _SetPriority (w, THREAD_PRIORITY_BELOW_NORMAL);
    }
  }

  const bool is_kept = std::any_of (kept.begin (), kept.end (), [&] (const auto& k) { return k->key == requested_key; });
  // There are three ways to serve a request: a kept image only needs a flag and a wake-up, since
  // TakeResult does the hand-over; a worker already on the file is adopted by waiting for its id;
  // anything else is marked deferred and started as soon as the limit allows.
  if (is_kept)
  {
    LOG_INFO << "[Image Store] Showing " << path << " (kept)";
    // A fresh id that no worker carries: it marks the request as awaited, since 0 means none, and
    // cannot match a late result in TakeResult.
    wanted_id = ++next_id;
    show_kept = true;
    _Sys ().wake ();
  }
  else if (same != nullptr)
  {
    LOG_INFO << "[Image Store] Showing " << path << " (being preloaded)";
    *same->wanted = true;
    // No longer a preload, the worker counts as foreground and is passed over by the cancelling
    // loop in SetNeighbours.
    same->preload = false;
    _SetPriority (*same, THREAD_PRIORITY_ABOVE_NORMAL);
    wanted_id = same->id;
  }
  else
  {
    wanted_id = ++next_id;
    deferred  = true;
    StartDeferred ();
  }

  if (show_kept)
    ForgetPreview ();
  else if (wanted_id != 0 && requested_key.exists)
  {
    // A preview with the same file facts is reused, whether it is already there or still being
    // made. Otherwise a new one starts even when the full decode was deferred, because preview
    // workers do not count as foreground.
    const bool same_preview = preview_key.SameFacts (requested_key) && (preview_image.srv != nullptr || preview_id != 0);
    if (! same_preview)
    {
      ForgetPreview ();
      preview_key = requested_key;
      preview_id  = Start (requested_path, requested_key, false, false, true, true);
    }
  }
}

void PELA_ImageStore::ForgetPreview (void)
{
  Release (preview_image);
  preview_image.reset ();
  preview_key = key_s ();
  // The preview worker is not stopped here. With the id cleared, TakeResult no longer recognizes
  // its result as the current preview and just releases it.
  preview_id  = 0;
}

void PELA_ImageStore::RemoveWorker (int id)
{
  _EraseIf (workers, [id] (const worker_s& w) { return w.id == id; });
}

void PELA_ImageStore::HandOver (image_s& shown, bool& success, const image_s& source, bool succeeded,
                                const std::vector<ImGuiToast>& toasts_, bool& handed)
{
  Release (shown);
  // The copy holds references of its own, so the caller can release the source or leave it in the
  // kept list without affecting the shown image.
  shown = source;
  for (const ImGuiToast& t : toasts_)
    toasts.push (t);
  if (shown.analysis_uav != nullptr)
  {
    // The analysis texture is filled by the renderer's passes; a new image starts from zero.
    const FLOAT zero [4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    ID3D11DeviceContext* context = NARO_D3D11DeviceContext;
    ID3D11DeviceContext* own = nullptr;
    if (context == nullptr)
    {
      // Without the shared context the clear uses the immediate context of the texture's own
      // device. GetImmediateContext adds a reference, so own is released below, while the shared
      // context is only borrowed.
      ID3D11Device* device = nullptr;
      shown.analysis_uav->GetDevice (&device);
      if (device != nullptr)
      {
        device->GetImmediateContext (&own);
        device->Release ();
      }
      context = own;
    }
    if (context != nullptr)
      context->ClearUnorderedAccessViewFloat (shown.analysis_uav, zero);
    if (own != nullptr)
      own->Release ();
  }
  success   = succeeded;
  // Ends the wait, whether the decode succeeded or failed. Code that rates images by the awaited
  // key, such as Importance, therefore has to run before this.
  wanted_id = 0;
  handed    = true;
  ForgetPreview ();
}

bool PELA_ImageStore::TakeResult (image_s& shown, bool& success)
{
  bool handed = false;
  result_s* raw = nullptr;
  while (results.try_pop (raw))
  {
    std::unique_ptr<result_s> r (raw);
    PELA_ResultsArrived = true;
    NoteKey (r->key);
    // Reload raises the generation, so a result begun before it is still taken off the queue and
    // its worker removed, but its image is released unused.
    const bool current = r->generation == generation.load ();

    if (r->preview)
    {
      RemoveWorker (r->id);
      if (preview_id == r->id)
      {
        preview_id = 0;
        // A preview is only of use while its full image is awaited. One that arrives after the
        // hand-over, or for a file whose facts have changed since the request, falls through to
        // the release at the end of the loop.
        if (r->success && current && wanted_id != 0 && r->key == requested_key)
        {
          Release (preview_image);
          preview_image = r->image;
          LOG_INFO << "[Image Store] Showing a preview of " << r->key.path << " (" << int (preview_image.width) << "x"
                   << int (preview_image.height) << ") while it loads";
        }
      }
    }
    else if (r->thumbnail)
    {
      const int id = r->id;
      _EraseIf (thumbnail_jobs, [id] (const auto& j) { return j.first == id; });
      // A side thumbnail comes from a full decode, whose main result was queued first and has
      // already removed the worker. Its failure is not recorded either, so StartThumbnails may
      // still try the file with a worker of its own.
      if (! r->side_thumbnail)
        RemoveWorker (r->id);
      if (current)
      {
        if (r->success)
          KeepThumbnail (r->key, r->image);
        else if (! r->side_thumbnail)
          failed_thumbnails.push_back (r->key);
      }
    }
    else
    {
      RemoveWorker (r->id);
      if (current)
      {
        // The awaited image is matched by id and not by key: the worker reads the file's facts
        // itself, and they may differ from those seen in Request.
        const bool awaited = wanted_id != 0 && ! show_kept && wanted_id == r->id;
        const bool wanted_key = (wanted_id != 0 && r->key == requested_key) || r->key == shown_key ||
                                r->key == next_key || r->key == previous_key;
        if (r->success && ! r->image.anim && (awaited || wanted_key))
        {
          // Keep runs before HandOver, which clears wanted_id, so that Importance can still rate
          // this image as the shown one. A preload that finds no room goes into not_kept;
          // otherwise StartPreloads would decode it again and again.
          if (! Keep (r->key, r->image, r->toasts) && r->preload)
            not_kept.push_back (r->key);
        }
        else if (r->preload)
          not_kept.push_back (r->key);
        if (awaited)
          HandOver (shown, success, r->image, r->success, r->toasts, handed);
      }
    }
    Release (r->image);
  }

  if (wanted_id != 0 && show_kept)
  {
    auto it = std::find_if (kept.begin (), kept.end (), [&] (const auto& k) { return k->key == requested_key; });
    if (it != kept.end ())
    {
      const std::vector<ImGuiToast> kept_toasts = (*it)->toasts;
      HandOver (shown, success, (*it)->image, true, kept_toasts, handed);
    }
    else
    {
      // The kept image was dropped between Request and now, so the request turns into an ordinary
      // load, which the StartDeferred call below begins.
      show_kept = false;
      deferred  = true;
    }
  }
  // Called even when no result came in for the request, because any foreground worker removed
  // above may have freed the place a deferred load is waiting for.
  StartDeferred ();
  return handed;
}

image_s* PELA_ImageStore::GetPreview (const std::wstring& path)
{
  // The pointer leads to the store's own member, so it holds only until the preview is forgotten
  // or replaced, which Request and TakeResult can both do.
  return preview_image.srv != nullptr && preview_key.path == path ? &preview_image : nullptr;
}

bool PELA_ImageStore::Reload (void)
{
  generation.fetch_add (1);
  for (auto& k : kept)
    Release (k->image);
  kept.clear ();
  for (worker_s& w : workers)
    *w.wanted = false;
  // The threads go on until their decoder notices the cleared flag, but they no longer count as
  // foreground, so the renewed request below can start at once. live_workers still counts them for
  // the destructor.
  workers.clear ();
  not_kept.clear ();
  for (auto& t : thumbnails)
    Release (t->image);
  thumbnails.clear ();
  thumbnail_jobs.clear ();
  failed_thumbnails.clear ();
  ForgetPreview ();
  if (wanted_id == 0)
    return false;
  const std::wstring path = requested_path;
  Request (path, animate);
  return true;
}

void PELA_ImageStore::Release (image_s& image)
{
  _PushForRelease (image.srv);
  _PushForRelease (image.analysis_srv);
  _PushForRelease (image.analysis_uav);
  // Copies of an image share one animation. While the shown image and a queued result both hold
  // it, releasing one must not stop it for the other, so only the last holder calls Stop.
  if (image.anim && image.anim.use_count () == 1)
  {
    image.anim->Stop ();  // the last holder: its stream ends and its frames are queued
    LOG_VERBOSE << "NARO_ResourcesToFree: Pushed the frames of an animated image to be released";
  }
  image.anim.reset ();
}

// ---- Threads and queues ---------------------------------------------------------------

int PELA_ImageStore::Start (const std::wstring& path, const key_s& key, bool animate_, bool preload, bool thumbnail,
                            bool preview)
{
  const bool small = preview || thumbnail;
  auto job = std::make_unique<job_s> ();
  job->id         = ++next_id;
  job->generation = generation.load ();
  job->preload    = preload;
  job->preview    = preview;
  job->store      = this;
  job->request.path    = path;
  job->request.animate = animate_ && ! small;
  job->wanted = std::make_shared<std::atomic<bool>> (true);
  // The flag is shared by the decoder's keep_going, the shutdown's stop call and the worker_s
  // entry, so it outlives the job and may be cleared by either side after the worker has ended.
  std::shared_ptr<std::atomic<bool>> wanted = job->wanted;
  job->request.keep_going = [wanted] { return wanted->load (); };

  bool side = false;
  if (preview)
  {
    job->request.thumbnail_size = PELA_STORE_PREVIEW_EDGE;
    job->request.thumbnail_only = true;
    job->request.quick_only     = true;
  }
  else if (small ||
           (thumbnails_wanted && key.exists &&
            std::none_of (thumbnails.begin (), thumbnails.end (), [&] (const auto& t) { return t->key == key; }) &&
            std::none_of (thumbnail_jobs.begin (), thumbnail_jobs.end (), [&] (const auto& j) { return j.second == key; })))
  {
    // Apart from pure thumbnail jobs, a full decode comes here when thumbnails are wanted and this
    // file has none yet, so that one worker yields both. Listing the job right away keeps
    // StartThumbnails from starting a second one for the same key.
    job->request.thumbnail_size = PELA_STORE_THUMBNAIL_EDGE;
    job->request.thumbnail_only = small;
    thumbnail_jobs.emplace_back (job->id, key);
    side = ! small;
  }

  if (preview)
    LOG_INFO << "[Image Store] Making a preview of " << path << " (if it can be quickly)";
  else if (thumbnail)
    LOG_INFO << "[Image Store] Making a thumbnail of " << path;
  else if (preload)
    LOG_INFO << "[Image Store] Preloading " << path;

  const int id = job->id;
  // Registered before the thread exists, so the shutdown's wait always sees it.
  job->registry = PELA_Workers_Register ([wanted] { *wanted = false; });
  // Counted before the thread exists. If it were counted afterwards, a quick worker could lower
  // the count first and the destructor could read 0 while a thread still runs.
  live_workers.fetch_add (1);
  unsigned thread_id = 0;
  // Created suspended so that the priority is set, the worker is listed and the job's ownership is
  // given up before the thread runs. Worker deletes the job, so a running thread and the
  // unique_ptr here must not both own it.
  const uintptr_t handle = _Sys ().createThread (nullptr, 0, &PELA_ImageStore::Worker, job.get (), CREATE_SUSPENDED,
                                                 &thread_id);
  if (handle != 0)
  {
    worker_s w;
    w.id        = id;
    w.key       = key;
    w.preload   = preload;
    w.thumbnail = small;
    w.preview   = preview;
    w.wanted    = wanted;
    // The handle closes with the last copy of the entry. Closing it does not end the thread, so
    // removing a worker from the list leaves the decode running.
    w.thread    = std::shared_ptr<void> (reinterpret_cast<void*> (handle), [] (void* h) { CloseHandle (static_cast<HANDLE> (h)); });
    SetThreadPriority (reinterpret_cast<HANDLE> (handle), preload ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_ABOVE_NORMAL);
    workers.push_back (w);
    job.release ();  // the worker's now
    ResumeThread (reinterpret_cast<HANDLE> (handle));
    return id;
  }

  live_workers.fetch_sub (1);
  PELA_Workers_Unregister (job->registry);
  LOG_ERROR << "Failed to start an image worker!";
  auto failed = [&] (bool thumb, bool side_thumb) {
    auto* r = new result_s ();
    r->id             = id;
    r->generation     = job->generation;
    r->key            = key;
    r->preload        = preload;
    r->thumbnail      = thumb;
    r->side_thumbnail = side_thumb;
    r->preview        = side_thumb ? false : preview;
    results.push (r);
  };
  // A failed start is reported through the result queue like a failed decode, so TakeResult ends
  // the wait and clears the thumbnail job as usual. A full decode with a side thumbnail posts two
  // results in the order Worker would use, every other job posts one.
  failed (small && ! preview, false);
  if (side)
    failed (true, true);
  return id;
}

void PELA_ImageStore::StartDeferred (void)
{
  if (! deferred || wanted_id == 0)
    return;
  const auto foreground = std::count_if (workers.begin (), workers.end (),
                                         [] (const worker_s& w) { return ! w.preload && ! w.thumbnail; });
  // Workers no longer wanted count here until their results are taken, so stepping quickly through
  // a folder does not pile up decodes. The latest request alone is remembered, and TakeResult
  // tries it again.
  if (foreground >= PELA_STORE_FOREGROUND_LIMIT)
  {
    log_deferred = true;
    return;
  }
  const bool was_deferred_log = log_deferred;
  deferred = log_deferred = false;

  // The state may have changed while the request was deferred, so the kept images and running
  // workers are searched again before a new decode is started.
  if (std::any_of (kept.begin (), kept.end (), [&] (const auto& k) { return k->key == requested_key; }))
  {
    LOG_INFO << "[Image Store] Showing " << requested_path << " (kept)";
    show_kept = true;
    _Sys ().wake ();
    return;
  }
  for (worker_s& w : workers)
    if (! w.thumbnail && w.key == requested_key)
    {
      LOG_INFO << "[Image Store] Showing " << requested_path << " (being preloaded)";
      *w.wanted = true;
      w.preload = false;
      _SetPriority (w, THREAD_PRIORITY_ABOVE_NORMAL);
      wanted_id = w.id;
      return;
    }
  if (was_deferred_log)
    LOG_INFO << "[Image Store] Loading " << requested_path << " (once an image no longer wanted was decoded)";
  // Replaces the id Request gave out with that of the worker, which is the one TakeResult will
  // compare.
  wanted_id = Start (requested_path, requested_key, animate, false, false, false);
}

unsigned __stdcall PELA_ImageStore::Worker (void* argument)
{
  std::unique_ptr<job_s> job (static_cast<job_s*> (argument));
  NARO_Util_SetThreadDescription (L"PELA_ImageWorker");
  PELA_ImageStore* store = job->store;
  const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  LOG_DEBUG << "PELA_ImageWorker thread started!";

  auto r = std::make_unique<result_s> ();
  r->id         = job->id;
  r->generation = job->generation;
  // The facts are read again just before decoding, so the result carries a key closer to the bytes
  // decoded than the one from the time of the request.
  r->key        = key_s::Of (job->request.path);
  r->preload    = job->preload;
  r->thumbnail  = job->request.thumbnail_only && ! job->preview;
  r->preview    = job->preview;

  std::unique_ptr<result_s> side;
  std::vector<ImGuiToast> collected;
  bool sent = false;
  if (job->request.thumbnail_size != 0 && ! job->request.thumbnail_only)
  {
    side = std::make_unique<result_s> ();
    side->id             = r->id;
    side->generation     = r->generation;
    side->key            = r->key;
    side->preload        = r->preload;
    side->thumbnail      = true;
    side->side_thumbnail = true;
    // The full image goes out before its thumbnail is made.  The queue gets a copy: the
    // decoder may still read its record while it scales it down.
    job->request.on_main_ready = [&] {
      auto* out = new result_s (*r);
      out->success = true;
      out->toasts.insert (out->toasts.end (), collected.begin (), collected.end ());
      // Emptied once sent, so messages collected later travel with the side thumbnail and none is
      // delivered twice.
      collected.clear ();
      store->results.push (out);
      _Sys ().wake ();
      sent = true;
    };
  }

  const bool ok = _Sys ().decode (job->request, r->image, collected, side ? &side->image : nullptr);
  // Taken when the callback did not run, as with a job that has no side thumbnail. The main result
  // is then queued here, still ahead of the side one, which TakeResult relies on when it removes
  // the worker.
  if (! sent)
  {
    r->success = ok;
    r->toasts.insert (r->toasts.end (), collected.begin (), collected.end ());
    collected.clear ();
    store->results.push (r.release ());
    _Sys ().wake ();
  }
  else
    store->Release (r->image);  // the queued copy holds its own references
  if (side)
  {
    // The thumbnail succeeds on its own terms: what counts is whether a texture was made, not what
    // the decoder returned for the full image.
    side->success = side->image.srv != nullptr;
    side->toasts.insert (side->toasts.end (), collected.begin (), collected.end ());
    store->results.push (side.release ());
    _Sys ().wake ();
  }
  const uint64_t registry = job->registry;
  job.reset ();
  LOG_INFO << "Finished streaming image asynchronously...";
  LOG_DEBUG << "PELA_ImageWorker thread stopped!";
  if (SUCCEEDED (com))
    CoUninitialize ();
  // The last use of the store, since the destructor may go on as soon as the count reaches 0. The
  // registry id was copied out earlier because the job is gone by now.
  store->live_workers.fetch_sub (1);
  PELA_Workers_Unregister (registry);
  return 0;
}

namespace
{
  unsigned __stdcall _FileLookup (void* argument)
  {
    auto* store = static_cast<PELA_ImageStore*> (argument);
    NARO_Util_SetThreadDescription (L"PELA_FileLookup");
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    while (WaitForSingleObject (store->lookup_event, INFINITE) == WAIT_OBJECT_0 && ! store->lookup_quit.load ())
    {
      size_t answered = 0;
      PELA_ImageStore::lookup_s q;
      // The event resets itself on each wake, and several signals may merge into one, so the queue
      // is emptied before waiting again. Asking ten files in a row may cause a single wake-up.
      while (! store->lookup_quit.load () && store->lookups.try_pop (q))
      {
        PELA_ImageStore::looked_s a;
        a.key = _Sys ().fileKey (q.path);
        if (q.test_animation && a.key.exists)
          a.animated = _Sys ().isAnimated (q.path) ? 1 : 0;
        store->looked.push (std::move (a));
        ++answered;
      }
      if (answered > 0)
        _Sys ().wake ();
    }
    if (SUCCEEDED (com))
      CoUninitialize ();
    PELA_Workers_Unregister (store->lookup_registry);
    return 0;
  }
}

void PELA_ImageStore::AskFile (const std::wstring& path, bool test_animation)
{
  if (path.empty ())
    return;
  // Above the limit, entries are dropped unless a question is open for them or they belong to the
  // shown file or a neighbour. This runs before the entry for path is looked up, so the reference
  // taken below stays valid.
  if (files.size () > PELA_STORE_FILES_PRUNE_ABOVE)
    for (auto it = files.begin (); it != files.end ();)
    {
      const bool keep = it->second.asked || it->first == shown_path ||
                        std::find (neighbour_paths.begin (), neighbour_paths.end (), it->first) != neighbour_paths.end ();
      it = keep ? std::next (it) : files.erase (it);
    }

  file_s& entry = files [path];
  // One open question per file is enough, except when it did not include the animation test and
  // that is now needed.
  if (entry.asked && ! (test_animation && ! entry.animation_asked))
    return;
  if (lookup_event == nullptr)
  {
    lookup_event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    lookup_registry = PELA_Workers_Register ([this] {
      lookup_quit = true;
      SetEvent (lookup_event);
    });
    const uintptr_t handle = lookup_event != nullptr ? _Sys ().createThread (nullptr, 0, _FileLookup, this, 0, nullptr) : 0;
    if (handle == 0)
    {
      PELA_Workers_Unregister (lookup_registry);
      lookup_failed = true;
      LOG_ERROR << "[Image Store] Failed to start the file lookup thread!";
    }
    else
      lookup_thread = reinterpret_cast<HANDLE> (handle);
  }
  // Without the thread no answer comes: the entry is left unasked, so it stays prunable
  // and its facts stay unknown.
  if (lookup_failed)
    return;
  entry.asked = true;
  entry.animation_asked = entry.animation_asked || test_animation;
  // The question is queued before the signal. The other way round, the thread could wake to an
  // empty queue and go back to sleep with the question waiting.
  lookups.push ({ path, test_animation });
  SetEvent (lookup_event);
}

void PELA_ImageStore::TakeLookups (void)
{
  looked_s a;
  while (looked.try_pop (a))
  {
    auto it = files.find (a.key.path);
    if (it == files.end ())
      continue;
    file_s& e = it->second;
    e.asked = e.animation_asked = false;
    // When the facts are unchanged, an answer without the animation test must not wipe out what an
    // earlier test found. Different facts replace both the key and the animation state.
    if (e.key.SameFacts (a.key))
    {
      if (a.animated >= 0)
        e.animated = a.animated;
      continue;
    }
    e.key      = a.key;
    e.animated = a.animated;
    // Makes the next SetNeighbours call rebuild its keys even though the shown file and the
    // neighbours are the same.
    files_changed = true;
    for (key_s& k : thumbnail_requests)
      if (k.path == a.key.path)
        k = a.key;
  }
}

PELA_ImageStore::key_s PELA_ImageStore::KnownKey (const std::wstring& path, bool force)
{
  key_s none;
  none.path = path;
  if (path.empty ())
    return none;
  // The question is answered later by the lookup thread, so this call returns what is known now. A
  // file asked for the first time gives a key with only its path, and exists stays false until
  // TakeLookups has stored the answer.
  if (force || files.find (path) == files.end ())
    AskFile (path, false);
  auto it = files.find (path);
  return it != files.end () && it->second.key.path == path ? it->second.key : none;
}

void PELA_ImageStore::NoteKey (const key_s& key)
{
  if (key.path.empty ())
    return;
  file_s& e = files [key.path];
  if (! e.key.SameFacts (key))
  {
    e.key      = key;
    // Other facts mean other contents, so the animation state goes back to unknown and
    // StartPreloads will ask for it again.
    e.animated = -1;
    files_changed = true;
  }
}

// ---- Neighbours, budgets and thumbnails -------------------------------------------------

int PELA_ImageStore::Importance (const key_s& key) const
{
  // The first match wins. In a looping folder of two images the next and the previous file are the
  // same, and it is rated as next.
  if ((wanted_id != 0 && key == requested_key) || key == shown_key) return PELA_Importance_Shown;
  if (key == next_key)     return PELA_Importance_Next;
  if (key == previous_key) return PELA_Importance_Previous;
  return PELA_Importance_Other;
}

bool PELA_ImageStore::IsOfCurrentFolder (const key_s& key) const
{
  // While nothing is shown but an image is awaited, the folder of the requested file stands in, so
  // its thumbnail is not refused before the first image appears.
  const std::wstring reference = (! folder.empty () || wanted_id == 0) ? folder : _FolderOf (requested_path);
  return ! reference.empty () && PELA_Folder_SamePath (reference, _FolderOf (key.path));
}

void PELA_ImageStore::SetNeighbours (const std::wstring& shown, const std::vector<std::wstring>& neighbours,
                                     bool animate_, bool thumbnails_)
{
  animate_preloads = animate_;
  if (thumbnails_ != thumbnails_wanted)
  {
    thumbnails_wanted = thumbnails_;
    if (! thumbnails_wanted)
    {
      if (! thumbnails.empty ())
        LOG_INFO << "[Image Store] No longer keeping the " << thumbnails.size () << " thumbnails: they are not used";
      for (auto& t : thumbnails)
        Release (t->image);
      thumbnails.clear ();
      thumbnail_requests.clear ();
    }
    neighbour_paths.clear ();
    shown_path = std::wstring (1, L'\x0001');  // no real path equals it: the next step sees a change
  }
  TakeLookups ();
  const std::wstring shown_folder = _FolderOf (shown);
  if (! PELA_Folder_SamePath (shown_folder, folder))
  {
    folder = shown_folder;
    ForgetOtherFolders ();
  }

  // A real step asks for all facts afresh. When only an answer came in, the keys are rebuilt from
  // the stored facts without asking again, and when nothing changed the call just looks for
  // further work, since a worker may have finished.
  const bool changed = shown != shown_path || neighbours != neighbour_paths;
  bool force = true;
  if (! changed)
  {
    if (! files_changed)
    {
      StartPreloads ();
      return;
    }
    files_changed = false;
    force = false;
  }
  shown_path      = shown;
  neighbour_paths = neighbours;

  shown_key    = KnownKey (shown, force);
  // The order of the neighbours matters: the first is the next image and the second the previous
  // one, and both may be preloaded. Any further ones only get thumbnails.
  next_key     = KnownKey (neighbours.empty () ? std::wstring () : neighbours [0], force);
  previous_key = KnownKey (neighbours.size () < 2 ? std::wstring () : neighbours [1], force);

  thumbnail_wishes.clear ();
  if (thumbnails_wanted)
  {
    thumbnail_wishes.push_back (shown_key);
    for (size_t i = 0; i < neighbours.size (); ++i)
      thumbnail_wishes.push_back (i == 0 ? next_key : i == 1 ? previous_key : KnownKey (neighbours [i], force));
  }
  if (force)
  {
    // A step gives files that failed or found no room another chance, because the budget is now
    // shared out around a different image.
    not_kept.clear ();
    failed_thumbnails.clear ();
  }

  for (size_t i = 0; i < thumbnails.size ();)
  {
    thumb_s& t = *thumbnails [i];
    // Only a key known to exist can show that the file changed. One whose facts are still being
    // looked up has exists false and leaves the thumbnail alone.
    const bool changed_file = std::any_of (thumbnail_wishes.begin (), thumbnail_wishes.end (), [&] (const key_s& k) {
      return k.exists && k.path == t.key.path && ! (k == t.key);
    });
    if (changed_file)
    {
      LOG_INFO << "[Image Store] No longer keeping the thumbnail of " << t.key.path << ": the file has changed";
      Release (t.image);
      thumbnails.erase (thumbnails.begin () + i);
    }
    else
      ++i;
  }
  for (size_t i = 0; i < kept.size ();)
  {
    kept_s& k = *kept [i];
    const bool wanted = k.key == shown_key || k.key == previous_key || k.key == next_key ||
                        (wanted_id != 0 && k.key == requested_key);
    if (! wanted)
    {
      LOG_INFO << "[Image Store] No longer keeping " << k.key.path;
      Release (k.image);
      kept.erase (kept.begin () + i);
    }
    else
      ++i;
  }
  for (worker_s& w : workers)
    if (w.preload && ! (w.key == shown_key || w.key == previous_key || w.key == next_key) &&
        (wanted_id == 0 || ! (w.key == requested_key)))
      *w.wanted = false;
  StartPreloads ();
}

void PELA_ImageStore::StartPreloads (void)
{
  const bool full_running = std::any_of (workers.begin (), workers.end (), [] (const worker_s& w) { return ! w.thumbnail; });
  // Preloading waits for the awaited image and runs one full decode at a time, so it does not
  // compete with what the user wants to see. Thumbnails may still start, under their own limit.
  if (wanted_id != 0 || full_running)
  {
    StartThumbnails ();
    return;
  }
  for (const key_s* candidate : { &next_key, &previous_key })
  {
    const key_s& key = *candidate;
    if (! key.exists || key == shown_key || _Contains (not_kept, key) ||
        std::any_of (kept.begin (), kept.end (), [&] (const auto& k) { return k->key == key; }))
      continue;
    auto it = files.find (key.path);
    // Whether the file is animated has to be known first. The lookup thread answers, and a later
    // SetNeighbours call stores the answer and comes back here, so the previous image is not tried
    // ahead of the next one.
    if (it == files.end () || ! (it->second.key == key) || it->second.animated == -1)
    {
      AskFile (key.path, true);
      StartThumbnails ();
      return;
    }
    if (it->second.animated == 1)
    {
      // TakeResult does not keep animated images, so decoding one ahead would be wasted work. The
      // loop goes on to the previous image instead.
      not_kept.push_back (key);
      continue;
    }
    Start (key.path, key, animate_preloads, true, false, false);
    return;
  }
  StartThumbnails ();
}

void PELA_ImageStore::StartThumbnails (void)
{
  if (! thumbnails_wanted)
    return;
  // Previews and full decodes that make a side thumbnail are not counted, so the limit covers only
  // workers started for a thumbnail alone. The wishes around the shown image are served before the
  // requests from GetThumbnail.
  int running = static_cast<int> (std::count_if (workers.begin (), workers.end (),
                                                 [] (const worker_s& w) { return w.thumbnail && ! w.preview; }));
  const int limit = wanted_id != 0 ? PELA_STORE_THUMBS_WHILE_AWAITED : PELA_STORE_THUMBS_IDLE;
  for (const std::vector<key_s>* list : { &thumbnail_wishes, &thumbnail_requests })
    for (size_t i = 0; i < list->size () && running < limit; ++i)
    {
      const key_s key = (*list) [i];  // a copy: Start may append to the lists it reads
      if (! key.exists || _Contains (failed_thumbnails, key) ||
          std::any_of (thumbnails.begin (), thumbnails.end (), [&] (const auto& t) { return t->key == key; }) ||
          std::any_of (thumbnail_jobs.begin (), thumbnail_jobs.end (), [&] (const auto& j) { return j.second == key; }))
        continue;
      Start (key.path, key, false, true, true, false);
      ++running;
    }
}

bool PELA_ImageStore::Keep (const key_s& key, const image_s& image, const std::vector<ImGuiToast>& toasts_)
{
  if (std::any_of (kept.begin (), kept.end (), [&] (const auto& k) { return k->key == key; }))
    return true;
  const uint64_t bytes = Bytes (image);
  if (bytes == 0 || bytes > PELA_STORE_IMAGE_BUDGET)
    return false;

  std::vector<PELA_KeptImage_s> sizes;
  for (const auto& k : kept)
    sizes.push_back ({ k->bytes, Importance (k->key) });
  const PELA_KeepPlan_s plan = PELA_Store_PlanKeep (sizes, bytes, Importance (key));
  if (! plan.fits)
  {
    LOG_INFO << "[Image Store] Not keeping " << key.path << " (" << (bytes >> 20) << " MB): it does not fit in "
             << (PELA_STORE_IMAGE_BUDGET >> 20) << " MB with the images that matter more";
    return false;
  }
  std::vector<size_t> evict = plan.evict;
  for (size_t index : evict)
    LOG_INFO << "[Image Store] Making room: no longer keeping " << kept [index]->key.path;
  // Erased from the highest index down, so the remaining indices stay right. For 0 and 2, erasing
  // 0 first would move the third image to index 1 and the second erase would miss it.
  std::sort (evict.rbegin (), evict.rend ());
  for (size_t index : evict)
  {
    Release (kept [index]->image);
    kept.erase (kept.begin () + index);
  }
  auto k = std::make_unique<kept_s> ();
  k->key    = key;
  k->image  = image;
  k->bytes  = bytes;
  k->toasts = toasts_;
  kept.push_back (std::move (k));
  uint64_t total = 0;
  for (const auto& e : kept)
    total += e->bytes;
  LOG_INFO << "[Image Store] Keeping " << key.path << " (" << (bytes >> 20) << " MB; " << (total >> 20) << " MB kept)";
  return true;
}

bool PELA_ImageStore::KeepThumbnail (const key_s& key, const image_s& image)
{
  if (std::any_of (thumbnails.begin (), thumbnails.end (), [&] (const auto& t) { return t->key == key; }))
    return true;
  // A thumbnail that finishes after the viewer has moved to another folder is refused here, and
  // TakeResult releases it.
  if (! IsOfCurrentFolder (key))
    return false;
  const uint64_t bytes = Bytes (image);
  if (bytes == 0 || bytes > PELA_STORE_THUMB_BUDGET)
    return false;
  auto sum = [&] {
    uint64_t s = 0;
    for (const auto& t : thumbnails)
      s += t->bytes;
    return s;
  };
  while (sum () + bytes > PELA_STORE_THUMB_BUDGET && ! thumbnails.empty ())
  {
    std::vector<PELA_ThumbUse_s> uses;
    // Thumbnails of the shown image, its neighbours and the awaited file are marked, so the choice
    // of a victim can tell them from the rest. A negative answer ends the loop, and the new
    // thumbnail is then refused if it still does not fit.
    for (const auto& t : thumbnails)
      uses.push_back ({ t->last_use, _Contains (thumbnail_wishes, t->key) || (wanted_id != 0 && t->key == requested_key) });
    const int victim = PELA_Store_PickThumbnailVictim (uses);
    if (victim < 0)
      break;
    LOG_VERBOSE << "[Image Store] Making room: no longer keeping the thumbnail of " << thumbnails [victim]->key.path;
    Release (thumbnails [victim]->image);
    thumbnails.erase (thumbnails.begin () + victim);
  }
  if (sum () + bytes > PELA_STORE_THUMB_BUDGET)
  {
    LOG_INFO << "[Image Store] Not keeping the thumbnail of " << key.path << ": it does not fit in "
             << (PELA_STORE_THUMB_BUDGET >> 20) << " MB with those of the images nearest to the shown one";
    return false;
  }
  auto t = std::make_unique<thumb_s> ();
  t->key      = key;
  t->image    = image;
  t->bytes    = bytes;
  t->last_use = ++use_counter;
  thumbnails.push_back (std::move (t));
  _EraseIf (thumbnail_requests, [&] (const key_s& k) { return k == key; });
  LOG_INFO << "[Image Store] Keeping a thumbnail of " << key.path << " (" << int (image.width) << "x" << int (image.height)
           << ", " << (bytes >> 10) << " KB; " << thumbnails.size () << " thumbnails, " << (sum () >> 10) << " KB kept)";
  return true;
}

image_s* PELA_ImageStore::GetThumbnail (const std::wstring& path, bool request)
{
  if (path.empty ())
    return nullptr;
  for (auto& t : thumbnails)
    if (t->key.path == path)
    {
      // Each look raises the counter, so thumbnails drawn recently have the highest last_use when
      // a victim is picked. The returned pointer holds only until the store drops that thumbnail.
      t->last_use = ++use_counter;
      return &t->image;
    }
  if (! request || ! thumbnails_wanted)
    return nullptr;
  auto it = std::find_if (thumbnail_requests.begin (), thumbnail_requests.end (), [&] (const key_s& k) { return k.path == path; });
  // Asking again moves a request to the front and keeps the order of the others: with a, b, c,
  // asking for c gives c, a, b. The latest requests are thus served first, and those asked longest
  // ago drop off the end.
  if (it != thumbnail_requests.end ())
    std::rotate (thumbnail_requests.begin (), it, it + 1);
  else
  {
    thumbnail_requests.insert (thumbnail_requests.begin (), KnownKey (path, false));
    if (thumbnail_requests.size () > PELA_STORE_MAX_THUMB_REQUESTS)
      thumbnail_requests.pop_back ();
  }
  return nullptr;
}

void PELA_ImageStore::ForgetOtherFolders (void)
{
  size_t dropped = 0;
  for (size_t i = 0; i < thumbnails.size ();)
    if (! IsOfCurrentFolder (thumbnails [i]->key))
    {
      Release (thumbnails [i]->image);
      thumbnails.erase (thumbnails.begin () + i);
      ++dropped;
    }
    else
      ++i;
  if (dropped > 0)
    LOG_INFO << "[Image Store] No longer keeping " << dropped << " thumbnails: "
             << (folder.empty () ? "no image is shown" : "they are of another folder");
  _EraseIf (thumbnail_requests, [&] (const key_s& k) { return ! IsOfCurrentFolder (k); });
  _EraseIf (failed_thumbnails, [&] (const key_s& k) { return ! IsOfCurrentFolder (k); });
  for (auto it = files.begin (); it != files.end ();)
  {
    key_s probe;
    probe.path = it->first;
    // An entry with an open question stays although its folder was left, so its answer still finds
    // it. TakeLookups then clears the mark and the entry can be dropped later.
    it = (! it->second.asked && ! IsOfCurrentFolder (probe)) ? files.erase (it) : std::next (it);
  }
}
