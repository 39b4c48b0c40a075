// The image store's test double: a scripted decoder (results, bytes, failures, decodes that
// block until released or no longer wanted), thread creation that can fail, file facts that
// can be overridden, and a wake-up counter.  Each test makes its own store and folder.
#pragma once

#include <gtest/gtest.h>

#include "decode/pela_decode.h"
#include "store/pela_image_store.h"

#include <harness/log_capture.h>
#include <utility/ov_utility/naro_process_state.h>

#include <windows.h>
#include <d3d11.h>
#include <process.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace storetest
{
  namespace fs = std::filesystem;

  // One decode request as the store made it. FakeDecode appends it before it waits or fails, so
  // the list shows what was asked for, in order, and not what succeeded.
  struct decode_call_s
  {
    std::wstring path;
    bool         thumbnail_only;
    bool         quick_only;
    uint64_t     thumbnail_size;
    bool         animate;
  };

  // The state that the test thread shares with the store's threads. The containers are touched
  // only under lock, while the atomics may be read without it. Names are bare file names as NameOf
  // gives them, so a test scripts a.png and not its full path.
  struct script_s
  {
    std::mutex                        lock;
    std::condition_variable           changed;
    std::set<std::wstring>            blocked;      // names whose full decode waits
    std::set<std::wstring>            failing;      // names whose decodes fail
    std::set<std::wstring>            animated;     // names the lookup calls animated
    std::map<std::wstring, uint64_t>  bytes;        // video memory of a full image by name
    std::map<std::wstring, uint64_t>  sizes;        // file facts overridden by name (size)
    std::vector<decode_call_s>        calls;
    std::atomic<int>                  wakes { 0 };
    std::atomic<int>                  lookups { 0 };
    std::atomic<bool>                 failThreads { false };
    std::atomic<bool>                 holdLookup { false };  // the lookup thread waits in its first question
    // Reset leaves this alone, so the device made for one test serves the later ones. While it is
    // null, SmallTexture gives null views and the decodes still succeed.
    ID3D11Device*                     device = nullptr;      // real textures when there is one

    static script_s& Get (void) { static script_s s; return s; }

    void Reset (void)
    {
      std::lock_guard<std::mutex> hold (lock);
      blocked.clear (); failing.clear (); animated.clear (); bytes.clear (); sizes.clear (); calls.clear ();
      wakes = 0; lookups = 0; failThreads = false; holdLookup = false;
    }
    // No notice is needed, since a new block gives no waiting decode a reason to go on. It holds
    // only decodes that have not yet passed the wait in FakeDecode.
    void Block (const std::wstring& name) { std::lock_guard<std::mutex> hold (lock); blocked.insert (name); }
    void Unblock (const std::wstring& name)
    {
      { std::lock_guard<std::mutex> hold (lock); blocked.erase (name); }
      changed.notify_all ();
    }
    // The flag is atomic but still changes under the lock: otherwise a lookup could test it, miss
    // the notice just before going to sleep, and wait out its 20 seconds.
    void ReleaseLookup (void)
    {
      { std::lock_guard<std::mutex> hold (lock); holdLookup = false; }
      changed.notify_all ();
    }
    // Counts full decodes that were started, including ones still blocked and ones that failed. A
    // test can thus see a blocked decode begin before it releases it.
    size_t FullDecodes (const std::wstring& name)
    {
      std::lock_guard<std::mutex> hold (lock);
      size_t n = 0;
      for (const auto& c : calls)
        if (fs::path (c.path).filename ().wstring () == name && ! c.thumbnail_only)
          ++n;
      return n;
    }
  };

  inline std::wstring NameOf (const std::wstring& path) { return fs::path (path).filename ().wstring (); }

  // The caller owns the one reference to the returned view. The result is null without a device or
  // when creation fails.
  inline ID3D11ShaderResourceView* SmallTexture (UINT edge)
  {
    ID3D11Device* device = script_s::Get ().device;
    if (device == nullptr)
      return nullptr;
    D3D11_TEXTURE2D_DESC d = { };
    d.Width = d.Height = edge; d.MipLevels = 1; d.ArraySize = 1; d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc.Count = 1; d.Usage = D3D11_USAGE_DEFAULT; d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (SUCCEEDED (device->CreateTexture2D (&d, nullptr, &texture)))
    {
      device->CreateShaderResourceView (texture, nullptr, &view);
      // The view keeps its own reference to the texture, so releasing the view later frees both.
      texture->Release ();
    }
    return view;
  }

  // Runs in four steps: record the call, wait if blocked, decide on failure, then fill the image.
  // It runs on the store's threads, so the script is read only under its lock.
  inline bool FakeDecode (const PELA_DecodeRequest& request, image_s& image, std::vector<ImGuiToast>& toasts, image_s* thumbnail)
  {
    script_s& s = script_s::Get ();
    const std::wstring name = NameOf (request.path);
    bool fail = false;
    {
      std::unique_lock<std::mutex> hold (s.lock);
      s.calls.push_back ({ request.path, request.thumbnail_only, request.quick_only, request.thumbnail_size, request.animate });
      // A blocked full decode waits until released or no longer wanted (as a long decode
      // that consults keep_going would).
      const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (20);
      // Each wait gives up the lock for at most 5 ms, because a request that is no longer wanted
      // does not signal changed and has to be polled for. After 20 seconds the decode goes on as
      // if released, so a forgotten block cannot hang the run.
      while (! request.thumbnail_only && s.blocked.count (name) > 0 && request.StillWanted () &&
             std::chrono::steady_clock::now () < until)
        s.changed.wait_for (hold, std::chrono::milliseconds (5));
      // Decided after the wait, so a test can add the name to failing, or delete the file, while
      // the decode is blocked.
      fail = s.failing.count (name) > 0 || GetFileAttributesW (request.path.c_str ()) == INVALID_FILE_ATTRIBUTES;
    }
    image.file.path = request.path;
    if (fail)
      return false;
    // The edge marks the kind of image: 32 for a full one, 16 for a quick thumbnail, 8 for other
    // thumbnails. FakeBytes later tells thumbnails by a width of at most 8, so change the two
    // together.
    const UINT edge = request.thumbnail_only ? (request.quick_only ? 16u : 8u) : 32u;
    image.width = image.height = float (edge);
    image.srv = SmallTexture (edge);
    toasts.push_back (ImGuiToast (ImGuiToastType_Info, 1000));
    if (thumbnail != nullptr && request.thumbnail_size != 0 && ! request.thumbnail_only)
    {
      // The main image is complete here and is not written again, so the callback's receiver may
      // take it while the thumbnail is still being made.
      if (request.on_main_ready)
        request.on_main_ready ();
      thumbnail->file.path = request.path;
      thumbnail->width = thumbnail->height = 8.0f;
      thumbnail->srv = SmallTexture (8);
    }
    return true;
  }

  // Has the parameters of _beginthreadex and reports failure as it does, with 0.
  inline uintptr_t FakeCreateThread (void* security, unsigned stack, unsigned (__stdcall* start) (void*), void* argument,
                                     unsigned flags, unsigned* id)
  {
    if (script_s::Get ().failThreads)
      return 0;
    return _beginthreadex (security, stack, start, argument, flags, id);
  }

  inline PELA_ImageStore::key_s FakeFileKey (const std::wstring& path)
  {
    script_s& s = script_s::Get ();
    {
      std::unique_lock<std::mutex> hold (s.lock);
      // Returns at once unless holdLookup is set. The lookup is counted only after this wait, so a
      // held one does not show in lookups yet.
      s.changed.wait_for (hold, std::chrono::seconds (20), [&] { return ! s.holdLookup.load (); });
    }
    s.lookups++;
    // Made between the two locked parts, so reading the file's facts does not hold up the decodes
    // and the test.
    PELA_ImageStore::key_s key = PELA_ImageStore::key_s::Of (path);
    std::lock_guard<std::mutex> hold (s.lock);
    auto it = s.sizes.find (NameOf (path));
    // Only the size is replaced; the key's other facts stay those of the file on disk.
    if (it != s.sizes.end ())
      key.size = it->second;
    return key;
  }

  inline bool FakeIsAnimated (const std::wstring& path)
  {
    script_s& s = script_s::Get ();
    std::lock_guard<std::mutex> hold (s.lock);
    return s.animated.count (NameOf (path)) > 0;
  }

  // Full images have the scripted bytes (1 MiB unless given), thumbnails 16 KiB.
  inline uint64_t FakeBytes (const image_s& image)
  {
    script_s& s = script_s::Get ();
    if (image.width <= 8.0f)
      return 16384;
    std::lock_guard<std::mutex> hold (s.lock);
    auto it = s.bytes.find (NameOf (image.file.path));
    return it != s.bytes.end () ? it->second : (1ull << 20);
  }

  inline void FakeWake (void) { script_s::Get ().wakes++; }

  // The initialisers go by position, so their order must follow the members of
  // PELA_ImageStoreSystem_s.
  inline const PELA_ImageStoreSystem_s kFakeSystem = {
    FakeDecode, FakeCreateThread, FakeFileKey, FakeIsAnimated, FakeBytes, FakeWake,
  };

  // The decode source of tests that run the viewer's own decoder under the store: file
  // sizes from the handle, the script's device (a counted reference).
  inline bool RealFileSize (HANDLE file, uint64_t* size)
  {
    LARGE_INTEGER li = { };
    if (! GetFileSizeEx (file, &li))
      return false;
    *size = uint64_t (li.QuadPart);
    return true;
  }
  inline ID3D11Device* RealDevice (void)
  {
    ID3D11Device* device = script_s::Get ().device;
    // The caller's Release balances this reference, and the script keeps its own for later tests.
    if (device != nullptr)
      device->AddRef ();
    return device;
  }
  inline const PELA_DecodeSource_s kRealSource = { RealFileSize, RealDevice };

  // A folder of small files (the decoder is fake: only their facts count).
  class StoreTest : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      script_s::Get ().Reset ();
      if (script_s::Get ().device == nullptr)
      {
        ID3D11Device* device = nullptr;
        // Hardware is tried first, then the WARP software device, so textures can be real on a
        // machine without a usable GPU.
        for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
          if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &device, nullptr, nullptr)))
            break;
        script_s::Get ().device = device;
      }
      PELA_SetImageStoreSystem (&kFakeSystem);
      wchar_t temp [MAX_PATH] = { };
      GetTempPathW (MAX_PATH, temp);
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance ()->current_test_info ();
      // Copying the name char by char widens it correctly because test names are plain ASCII
      // identifiers.
      dir = fs::path (temp) / (L"pela_store_" + std::wstring (info->name (), info->name () + strlen (info->name ())));
      std::error_code ec;
      // Clears what an interrupted run left behind. The error code keeps a failed removal from
      // throwing.
      fs::remove_all (dir, ec);
      fs::create_directories (dir);
      for (const wchar_t* n : { L"a.png", L"b.png", L"c.png", L"d.png", L"e.png" })
        Write (n, "x");
    }
    void TearDown (void) override
    {
      {
        // The blocks must go before the store does: its threads are joined below, and one still
        // waiting in the script would hold that up for as long as 20 seconds.
        std::lock_guard<std::mutex> hold (script_s::Get ().lock);
        script_s::Get ().blocked.clear ();
        script_s::Get ().holdLookup = false;
      }
      script_s::Get ().changed.notify_all ();
      store->Release (shown);
      store.reset ();  // joins its threads
      // Only after the join, since the store's threads call the fake functions until they end.
      PELA_SetImageStoreSystem (nullptr);
      NARO_ReleaseQueuedResources ();
      std::error_code ec;
      fs::remove_all (dir, ec);
    }

    std::wstring P (const std::wstring& name) { return (dir / name).wstring (); }
    void Write (const std::wstring& name, const std::string& bytes)
    {
      // The temporary stream closes at the end of the statement, so the bytes are in the file
      // before the caller goes on. An existing file is replaced.
      std::ofstream (dir / name, std::ios::binary) << bytes;
    }

    PELA_ImageStore& S (void) { return *store; }

    // Takes results each "frame" until done () or the deadline; false on the deadline.
    template <typename F> bool Frames (F done, int ms = 10000)
    {
      const auto until = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
      while (! done ())
      {
        if (std::chrono::steady_clock::now () > until)
          return false;
        bool ok = false;
        // At most one result is taken between two checks of done, so a condition on the last name
        // handed over sees each of them.
        if (S ().TakeResult (shown, ok))
        {
          handed.push_back (NameOf (shown.file.path));
          success = ok;
        }
        if (! neighboursOf.empty ())
          S ().SetNeighbours (neighboursOf, neighbours, true, thumbnails);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
      return true;
    }
    bool WaitHanded (const std::wstring& name)
    {
      // Only a new result counts: with a.png already in handed, waiting for a.png needs it to be
      // handed over again.
      const size_t before = handed.size ();
      return Frames ([&] { return handed.size () > before && handed.back () == name; });
    }
    bool Idle (void)
    {
      // Frames takes the pending results as it waits, which is what empties the list; they land in
      // shown and handed like others.
      return Frames ([&] { return S ().workers.empty () && S ().results.empty () && S ().LiveWorkers () == 0; });
    }
    // The pointer is into the store's own list, so use it before the next frame can change that
    // list.
    const PELA_ImageStore::worker_s* WorkerOf (const std::wstring& name, bool thumbnail = false)
    {
      for (const auto& w : S ().workers)
        if (NameOf (w.key.path) == name && w.thumbnail == thumbnail)
          return &w;
      return nullptr;
    }
    bool IsKept (const std::wstring& name)
    {
      for (const auto& k : S ().kept)
        if (NameOf (k->key.path) == name)
          return true;
      return false;
    }

    fs::path                          dir;
    // Made with the fixture, before SetUp puts the fake system in place, so a derived SetUp must
    // call this one before it uses the store.
    std::unique_ptr<PELA_ImageStore>  store = std::make_unique<PELA_ImageStore> ();
    // The image last handed over. TakeResult gets it again on each frame, and TearDown gives it
    // back while the store still exists.
    image_s                           shown;
    bool                              success = false;
    // Names in the order they were handed over, failures included; success tells only about the
    // last one.
    std::vector<std::wstring>         handed;
    std::wstring                      neighboursOf;   // when set, SetNeighbours runs each frame
    std::vector<std::wstring>         neighbours;
    bool                              thumbnails = true;
    ovtest::LogCapture                log;
  };
}
