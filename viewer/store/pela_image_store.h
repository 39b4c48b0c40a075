// pela_image_store: the viewer's decode cache and scheduler.
//
// The viewer tab names the image to show (Request), takes finished images once per drawn
// frame (TakeResult), tells the store the neighbours of the shown image (SetNeighbours)
// and asks for previews and thumbnails to draw.  Every decode runs on a thread of its own
// ("PELA_ImageWorker", no pool); file facts come from one long-lived "PELA_FileLookup"
// thread.  Both report only through the queues below and the wake-up message; every
// decision and every field apart from the queues, the `wanted` flags and `generation`
// belongs to the GUI thread.
//
//   PELA_ImageStore::key_s ........ one version of one file
//   PELA_ImageStore ............... records, the show path, threads and queues, budgets
//   PELA_ImageStoreSystem_s ....... the decoder, thread creation, file facts, texture
//                                   bytes and the wake-up (a seam)
//   PELA_ConcurrentQueue .......... the multi-producer queues between the threads
#pragma once

#include "decode/pela_image.h"
#include "pela_store_rules.h"

#include "utility/naro_imgui/naro_imgui_toasts.h"
#include "utility/ov_utility/naro_util_system.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Unbounded, any number of producers; popping never waits for a producer's work.
template <typename T>
class PELA_ConcurrentQueue
{
public:
  void push (T value)
  {
    std::lock_guard<std::mutex> hold (m_lock);
    m_items.push_back (std::move (value));
  }
  bool try_pop (T& out)
  {
    std::lock_guard<std::mutex> hold (m_lock);
    if (m_items.empty ())
      return false;
    out = std::move (m_items.front ());
    m_items.pop_front ();
    return true;
  }
  bool empty (void)
  {
    std::lock_guard<std::mutex> hold (m_lock);
    return m_items.empty ();
  }
  size_t size (void)
  {
    std::lock_guard<std::mutex> hold (m_lock);
    return m_items.size ();
  }

private:
  std::mutex    m_lock;
  std::deque<T> m_items;
};

class PELA_ImageStore
{
public:
  // One version of one file.  Equal only when both exist with equal size and time and the
  // same path (case-sensitive): a missing file equals nothing, itself included.
  struct key_s
  {
    std::wstring path;
    uint64_t     size   = 0;
    uint64_t     time   = 0;
    bool         exists = false;

    static key_s Of (const std::wstring& path);  // GetFileAttributesExW now
    bool operator== (const key_s& o) const
    {
      return exists && o.exists && size == o.size && time == o.time && path == o.path;
    }
    bool operator!= (const key_s& o) const { return ! (*this == o); }
    // Every field equal, missing files included (the facts are the same).
    bool SameFacts (const key_s& o) const
    {
      return exists == o.exists && size == o.size && time == o.time && path == o.path;
    }
  };

  struct result_s
  {
    int                     id             = 0;
    int                     generation     = 0;
    key_s                   key;
    bool                    preload        = false;
    bool                    success        = false;
    bool                    thumbnail      = false;
    bool                    side_thumbnail = false;
    bool                    preview        = false;
    image_s                 image;
    std::vector<ImGuiToast> toasts;
  };

  struct worker_s
  {
    int                                id        = 0;
    key_s                              key;
    bool                               preload   = false;
    bool                               thumbnail = false;  // thumbnail and preview jobs
    bool                               preview   = false;
    std::shared_ptr<std::atomic<bool>> wanted;
    std::shared_ptr<void>              thread;             // the handle; CloseHandle at the last copy
  };

  struct kept_s
  {
    key_s                   key;
    image_s                 image;
    uint64_t                bytes = 0;
    std::vector<ImGuiToast> toasts;
  };

  struct thumb_s
  {
    key_s    key;
    image_s  image;
    uint64_t bytes    = 0;
    uint64_t last_use = 0;
  };

  struct job_s
  {
    int                                id         = 0;
    int                                generation = 0;
    bool                               preload    = false;
    bool                               preview    = false;
    PELA_DecodeRequest                 request;
    std::shared_ptr<std::atomic<bool>> wanted;
    PELA_ImageStore*                   store      = nullptr;  // the store that started it
    uint64_t                           registry   = 0;        // its entry in the worker registry
  };

  struct lookup_s { std::wstring path; bool test_animation = false; };
  struct looked_s { key_s key; int animated = -1; };

  struct file_s
  {
    key_s key;
    int   animated        = -1;
    bool  asked           = false;
    bool  animation_asked = false;
  };

  PELA_ImageStore (void) = default;
  // Ends the lookup thread and waits (bounded) for the workers still running: they push
  // into this store.  The viewer's store is ended earlier by the shutdown's worker wait.
  ~PELA_ImageStore (void);
  PELA_ImageStore (const PELA_ImageStore&) = delete;
  PELA_ImageStore& operator= (const PELA_ImageStore&) = delete;

  static PELA_ImageStore& Instance (void);

  // ---- The show path (GUI thread) ----
  void     Request     (const std::wstring& path, bool animate);
  bool     TakeResult  (image_s& shown, bool& success);
  image_s* GetPreview  (const std::wstring& path);
  bool     Reload      (void);
  void     Release     (image_s& image);

  // ---- Neighbours, budgets and thumbnails (GUI thread) ----
  void     SetNeighbours (const std::wstring& shown_path, const std::vector<std::wstring>& neighbours, bool animate,
                          bool thumbnails);
  image_s* GetThumbnail  (const std::wstring& path, bool request);
  bool     Keep          (const key_s& key, const image_s& image, const std::vector<ImGuiToast>& toasts);
  bool     KeepThumbnail (const key_s& key, const image_s& image);
  void     StartPreloads   (void);
  void     StartThumbnails (void);
  void     ForgetOtherFolders (void);
  bool     IsOfCurrentFolder  (const key_s& key) const;
  int      Importance         (const key_s& key) const;

  // ---- Threads and queues (GUI thread) ----
  int      Start         (const std::wstring& path, const key_s& key, bool animate, bool preload, bool thumbnail,
                          bool preview);
  void     StartDeferred (void);
  void     AskFile       (const std::wstring& path, bool test_animation);
  void     TakeLookups   (void);
  key_s    KnownKey      (const std::wstring& path, bool force);
  void     NoteKey       (const key_s& key);

  static unsigned __stdcall Worker (void* job);

  // Workers of this store still running (their registry entries); any thread.
  int      LiveWorkers   (void) const { return live_workers.load (); }

  // ---- State (GUI thread, except the queues, the `wanted` flags and `generation`) ----
  PELA_ConcurrentQueue<result_s*>  results;
  PELA_ConcurrentQueue<ImGuiToast> toasts;
  std::atomic<int>                 generation { 0 };
  int                              next_id   = 0;
  std::vector<worker_s>            workers;
  std::vector<std::unique_ptr<kept_s>> kept;
  std::vector<key_s>               not_kept;
  int                              wanted_id = 0;
  bool                             show_kept = false;
  bool                             deferred  = false;
  bool                             log_deferred = false;
  key_s                            requested_key;
  std::wstring                     requested_path;
  bool                             animate   = true;
  std::wstring                     folder;
  std::wstring                     shown_path;
  std::vector<std::wstring>        neighbour_paths;
  key_s                            shown_key, previous_key, next_key;
  std::vector<key_s>               thumbnail_wishes;
  bool                             animate_preloads  = true;
  bool                             thumbnails_wanted = true;
  std::vector<std::unique_ptr<thumb_s>> thumbnails;
  std::vector<key_s>               thumbnail_requests;
  std::vector<std::pair<int, key_s>> thumbnail_jobs;
  std::vector<key_s>               failed_thumbnails;
  uint64_t                         use_counter = 0;
  key_s                            preview_key;
  image_s                          preview_image;
  int                              preview_id = 0;
  std::unordered_map<std::wstring, file_s> files;
  bool                             files_changed = false;
  PELA_ConcurrentQueue<lookup_s>   lookups;
  PELA_ConcurrentQueue<looked_s>   looked;
  HANDLE                           lookup_event = nullptr;

  // The lookup thread's end: set by the shutdown (through the worker registry) or the
  // destructor, then the event is signalled.
  std::atomic<bool>                lookup_quit { false };
  HANDLE                           lookup_thread = nullptr;  // kept for the destructor's join
  uint64_t                         lookup_registry = 0;
  bool                             lookup_failed = false;    // the thread could not start
  std::atomic<int>                 live_workers { 0 };

private:
  void HandOver      (image_s& shown, bool& success, const image_s& source, bool succeeded,
                      const std::vector<ImGuiToast>& toasts, bool& handed);
  void ForgetPreview (void);
  void RemoveWorker  (int id);
  uint64_t Bytes     (const image_s& image) const;
};

// Video memory of an image record: its image view and its analysis view (0 for a null
// view or a resource that is not a 2D texture).
uint64_t _TextureBytes (const image_s& image);
// The folder of a path, the one rule of the store, the browsed folder and the tab: its
// parent as the standard path library gives it, so a drive root keeps its separator
// ("C:\\a.png" -> "C:\\", "C:\\d\\a.png" -> "C:\\d"); empty for an empty path.
std::wstring _FolderOf (const std::wstring& path);
// Pushes the interface onto NARO_ResourcesToFree (the GUI thread releases it after the
// frame) and nulls it.
template <typename T> void _PushForRelease (T*& pointer);

// What the store asks of the system (a seam: tests script decodes, fail thread starts and
// feed file facts).
struct PELA_ImageStoreSystem_s
{
  bool     (*decode)       (const PELA_DecodeRequest& request, image_s& image, std::vector<ImGuiToast>& toasts,
                            image_s* thumbnail);
  NARO_ThreadCreator_pfn createThread;                                  // _beginthreadex's shape
  PELA_ImageStore::key_s (*fileKey) (const std::wstring& path);        // the lookup thread's facts
  bool     (*isAnimated)   (const std::wstring& path);
  uint64_t (*imageBytes)   (const image_s& image);                     // video memory of a record
  void     (*wake)         (void);                                      // a result or answer waits
};
void PELA_SetImageStoreSystem (const PELA_ImageStoreSystem_s* system);  // null: the system's
