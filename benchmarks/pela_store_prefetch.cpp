// The image store's prefetch over the viewer's own decoder on twenty 24-megapixel JPEGs
// (pela_bench_jpegs.h), in milliseconds per step (manual time; the store's result queue
// is polled every millisecond, as the viewer's frames would):
//   step, next preloaded ..... Request of the next picture to its hand-over, once the store
//                              keeps it (named as a neighbour beforehand);
//   step, preloads off ....... the same with no neighbours named: a full decode (and the
//                              quick preview the store starts beside it);
//   preload after a step ..... SetNeighbours after a hand-over until the next picture is
//                              kept;
//   floor .................... one PELA_Image_Decode of the picture on this thread, the
//                              decode every step without a preload waits for;
//   peer ..................... WIC's JPEG decode into 32-bit pixels, without a texture
//                              (what a plain WIC viewer does per step).
// Then SetNeighbours in its steady state (every neighbour settled, nothing to start) in
// microseconds per call, and the folder listing of 10,000 small files (updateFolderData,
// natural order) beside a bare FindFirstFileExW walk (floor) and std::filesystem's
// directory_iterator (peer).  Figures only.
#include <benchmark/benchmark.h>

#include "pela_bench_jpegs.h"

#include "decode/pela_decode.h"
#include "store/pela_image_directory.h"
#include "store/pela_image_store.h"

#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
  namespace fs = std::filesystem;
  using clock_t_ = std::chrono::steady_clock;

  // Both globals are filled in by main before a benchmark runs. PathOf builds every picture path
  // from the folder.
  fs::path      g_dir;
  // Main holds this reference for the whole run; Device hands out further ones.
  ID3D11Device* g_device = nullptr;

  // Leaves the size untouched when the query fails, so callers must look at the result first.
  bool FileSize (HANDLE file, uint64_t* size)
  {
    LARGE_INTEGER li = { };
    if (! GetFileSizeEx (file, &li))
      return false;
    *size = uint64_t (li.QuadPart);
    return true;
  }
  // Each call adds a reference that the caller has to release. Without a device it returns null.
  ID3D11Device* Device (void)
  {
    if (g_device != nullptr)
      g_device->AddRef ();
    return g_device;
  }
  // Registered by address in main, so it has to outlive its use there; at namespace scope it does.
  const PELA_DecodeSource_s kSource = { FileSize, Device };

  // The index wraps around, so callers may step past the last picture.
  std::wstring PathOf (size_t i) { return (g_dir / pela_bench::JpegName (i % pela_bench::kJpegCount)).wstring (); }

  // Nearest first: next, previous, next but one, previous but one. Adding n before subtracting
  // keeps the unsigned index from going below zero: with twenty pictures, 0 gives 1, 19, 2 and 18.
  std::vector<std::wstring> NeighboursOf (size_t i)
  {
    const size_t n = pela_bench::kJpegCount;
    return { PathOf (i + 1), PathOf (i + n - 1), PathOf (i + 2), PathOf (i + n - 2) };
  }

  // Matches on the path alone, by a linear search through what the store keeps.
  bool Kept (const PELA_ImageStore& store, const std::wstring& path)
  {
    return std::any_of (store.kept.begin (), store.kept.end (), [&] (const auto& k) { return k->key.path == path; });
  }

  // One viewer frame's share of the store: results taken, released objects freed.
  bool Frame (PELA_ImageStore& store, image_s& shown)
  {
    // The success flag is not passed on: true means that a result was taken, so callers that need
    // a certain picture check the path in shown.
    bool ok = false;
    const bool taken = store.TakeResult (shown, ok);
    // Runs on every frame, whether or not a result was taken, so that queued objects do not pile
    // up while waiting.
    NARO_ReleaseQueuedResources ();
    return taken;
  }

  // Frames until done () (bounded by a minute); false on time-out.
  template <typename F> bool FramesUntil (PELA_ImageStore& store, image_s& shown, F done)
  {
    // The condition is tested before the clock, so one that already holds returns without a sleep.
    // It is evaluated again on every round, which lets callers put a SetNeighbours call inside it.
    const auto until = clock_t_::now () + std::chrono::minutes (1);
    while (! done ())
    {
      if (clock_t_::now () > until)
        return false;
      // Sleeping comes before the poll, so a result is noticed at least a millisecond after the
      // wait begins. Times taken around this function include that grain.
      std::this_thread::sleep_for (std::chrono::milliseconds (1));
      Frame (store, shown);
    }
    return true;
  }

  // Waits for two things: the path in shown must match, and the store's wanted_id must be back at
  // 0. Returns false if that takes longer than FramesUntil allows.
  bool ShowNow (PELA_ImageStore& store, image_s& shown, const std::wstring& path)
  {
    store.Request (path, false);
    return FramesUntil (store, shown, [&] { return shown.file.path == path && store.wanted_id == 0; });
  }

  // Winds a store down before it goes out of scope. The order matters: workers have to finish
  // first, because they can still deliver results, and only then can the queue be emptied for
  // good. The objects released on the way are freed by the last call.
  void Finish (PELA_ImageStore& store, image_s& shown)
  {
    store.Release (shown);
    shown.reset ();
    store.Reload ();
    FramesUntil (store, shown, [&] { return store.LiveWorkers () == 0; });
    image_s rest;
    // Each result is released before the next is taken into the same object.
    while (Frame (store, rest))
      store.Release (rest);
    store.Release (rest);
    store.Reload ();
    NARO_ReleaseQueuedResources ();
  }

  // Elapsed time in seconds, the unit SetIterationTime expects.
  double Seconds (clock_t_::time_point from) { return std::chrono::duration<double> (clock_t_::now () - from).count (); }

  // Shows picture 0 untimed, then steps forward one picture per iteration. Only the span from
  // Request to the taken result is reported; waiting for the preload is left out.
  void BM_StepPreloaded (benchmark::State& state)
  {
    PELA_ImageStore store;
    image_s shown;
    size_t i = 0;
    if (! ShowNow (store, shown, PathOf (i)))
      return state.SkipWithError ("the first picture was not shown");
    for (auto _ : state)
    {
      const std::wstring next = PathOf (i + 1);
      // Names the neighbours again on each poll until the next picture is kept. Waiting for the
      // workers to end as well keeps background decodes from competing with the timed step.
      if (! FramesUntil (store, shown, [&] {
            store.SetNeighbours (PathOf (i), NeighboursOf (i), false, false);
            return Kept (store, next) && store.LiveWorkers () == 0;
          }))
        return state.SkipWithError ("the next picture was never kept");
      const auto t0 = clock_t_::now ();
      store.Request (next, false);
      // Polls before it sleeps, unlike FramesUntil, so a result that is ready at once is timed
      // without a millisecond added.
      while (! Frame (store, shown))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
      state.SetIterationTime (Seconds (t0));
      // The picture just shown becomes the centre of the next round's neighbours.
      ++i;
    }
    Finish (store, shown);
  }

  // Twelve iterations show pictures 1 to 12 of the twenty, each for the first time, so no step can
  // gain from an earlier one.
  void BM_StepWithoutPreload (benchmark::State& state)
  {
    PELA_ImageStore store;
    image_s shown;
    size_t i = 0;
    for (auto _ : state)
    {
      // The same settings as the preloaded steps (no thumbnails), with no neighbours.
      store.SetNeighbours (PathOf (i), { }, false, false);
      // Lets work left from the previous step end before the clock starts.
      FramesUntil (store, shown, [&] { return store.LiveWorkers () == 0; });
      const std::wstring next = PathOf (i + 1);
      const auto t0 = clock_t_::now ();
      store.Request (next, false);
      // Has the same end condition as ShowNow, written out here because the clock must start just
      // before Request.
      if (! FramesUntil (store, shown, [&] { return shown.file.path == next && store.wanted_id == 0; }))
        return state.SkipWithError ("the picture was not shown");
      state.SetIterationTime (Seconds (t0));
      ++i;
    }
    Finish (store, shown);
  }

  // Times the preload alone: the picture is shown and the workers have ended before the clock
  // starts, and the first SetNeighbours call follows at once, as FramesUntil tests its condition
  // first.
  void BM_PreloadAfterStep (benchmark::State& state)
  {
    PELA_ImageStore store;
    image_s shown;
    size_t i = 0;
    for (auto _ : state)
    {
      if (! ShowNow (store, shown, PathOf (i)) || ! FramesUntil (store, shown, [&] { return store.LiveWorkers () == 0; }))
        return state.SkipWithError ("the picture was not shown");
      const std::wstring next = PathOf (i + 1);
      const auto t0 = clock_t_::now ();
      if (! FramesUntil (store, shown, [&] {
            store.SetNeighbours (PathOf (i), NeighboursOf (i), false, false);
            // Does not wait for the workers, so the other neighbours may still be loading when the
            // time is taken. The wait at the top of the next iteration absorbs them.
            return Kept (store, next);
          }))
        return state.SkipWithError ("the next picture was never kept");
      state.SetIterationTime (Seconds (t0));
      // From picture 0 the named neighbours are 1, 19, 2 and 18, so 3 is new, and so is 4, the
      // next one to preload. Six iterations show 0, 3, 6, 9, 12 and 15.
      i += 3;   // past the kept ones: the next step shows a picture that is not kept
    }
    Finish (store, shown);
  }

  // Uses the benchmark's own clock, so releasing the image counts too. The store makes no request
  // here; it only serves to release the image.
  void BM_DecodeFloor (benchmark::State& state)
  {
    PELA_ImageStore store;
    for (auto _ : state)
    {
      PELA_DecodeRequest request;
      request.path = PathOf (0);
      image_s image;
      std::vector<ImGuiToast> toasts;
      if (! PELA_Image_Decode (request, image, toasts, nullptr))
        return state.SkipWithError ("the decode failed");
      // Released in every iteration, so that decoded images do not add up over the run.
      store.Release (image);
      NARO_ReleaseQueuedResources ();
    }
  }

  // Needs COM on this thread, which main sets up.
  void BM_WICPeer (benchmark::State& state)
  {
    IWICImagingFactory* factory = nullptr;
    if (FAILED (CoCreateInstance (CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS (&factory))))
      return state.SkipWithError ("no WIC");
    // About 96 MB for 24 megapixels at four bytes each, allocated once so that the loop does not
    // time it.
    std::vector<uint8_t> pixels (pela_bench::kJpegWidth * pela_bench::kJpegHeight * 4);
    for (auto _ : state)
    {
      IWICBitmapDecoder*     decoder   = nullptr;
      IWICBitmapFrameDecode* frame     = nullptr;
      IWICFormatConverter*   converter = nullptr;
      // The chain stops at the first failure and leaves the later pointers null. CopyPixels is the
      // step that makes WIC produce the pixels; a null rectangle means the whole picture.
      bool ok = SUCCEEDED (factory->CreateDecoderFromFilename (PathOf (0).c_str (), nullptr, GENERIC_READ,
                                                               WICDecodeMetadataCacheOnDemand, &decoder)) &&
                SUCCEEDED (decoder->GetFrame (0, &frame)) && SUCCEEDED (factory->CreateFormatConverter (&converter)) &&
                SUCCEEDED (converter->Initialize (frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                                  0.0, WICBitmapPaletteTypeCustom)) &&
                SUCCEEDED (converter->CopyPixels (nullptr, UINT (pela_bench::kJpegWidth * 4), UINT (pixels.size ()),
                                                  pixels.data ()));
      // Runs before the result is checked, so a failed iteration also gives back what it created,
      // in reverse order of creation.
      if (converter != nullptr) converter->Release ();
      if (frame != nullptr)     frame->Release ();
      if (decoder != nullptr)   decoder->Release ();
      if (! ok)
        return state.SkipWithError ("the WIC decode failed");
    }
    factory->Release ();
  }

  // Brings the store to rest around picture 5 first, so that the loop repeats a call with nothing
  // left to start.
  void BM_SetNeighboursSteady (benchmark::State& state)
  {
    PELA_ImageStore store;
    image_s shown;
    if (! ShowNow (store, shown, PathOf (5)))
      return state.SkipWithError ("the picture was not shown");
    const std::vector<std::wstring> neighbours = NeighboursOf (5);
    // Settled: both preloads kept, every answer in.
    if (! FramesUntil (store, shown, [&] {
          // Four neighbours are named, but only the nearest two, 6 and 4, have to be kept.
          store.SetNeighbours (PathOf (5), neighbours, false, false);
          return Kept (store, PathOf (6)) && Kept (store, PathOf (4)) && store.LiveWorkers () == 0;
        }))
      return state.SkipWithError ("the neighbours never settled");
    // The neighbour list is built beforehand, but PathOf (5) is built in each pass and counts
    // towards the figure.
    for (auto _ : state)
      store.SetNeighbours (PathOf (5), neighbours, false, false);
    Finish (store, shown);
  }

  // ---- Folder listing -------------------------------------------------------------------

  fs::path ManyFiles (void)
  {
    const fs::path dir = fs::temp_directory_path () / "pela_bench_10000";
    std::error_code ec;
    if (fs::exists (dir / "img09999.png", ec))
      return dir;
    fs::create_directories (dir, ec);
    for (int i = 0; i < 10000; ++i)
    {
      wchar_t name [32];
      // Every tenth file is a .txt, which leaves 9,000 .png names for a listing to pick out.
      // Zero-padded numbers make natural order and plain text order agree.
      std::swprintf (name, 32, L"img%05d.%ls", i, i % 10 == 9 ? L"txt" : L"png");
      std::ofstream (dir / name, std::ios::binary) << "x";
    }
    return dir;
  }

  // The vectors are new in each pass, so their growth is timed; creating the files is not.
  void BM_ListFolder (benchmark::State& state)
  {
    const std::wstring folder = ManyFiles ().wstring ();
    size_t found = 0;
    for (auto _ : state)
    {
      std::vector<pela_file_entry_s> entries;
      std::vector<SORTCOLUMN> columns;
      pela_image_directory_s::updateFolderData (entries, columns, folder);
      found = entries.size ();
    }
    state.counters ["images"] = double (found);
  }

  void BM_ListFolderFloor (benchmark::State& state)
  {
    // On Windows *.* matches every name, including the . and .. entries, so the count is 10,002
    // for 10,000 files.
    const std::wstring pattern = ManyFiles ().wstring () + L"\\*.*";
    size_t found = 0;
    for (auto _ : state)
    {
      WIN32_FIND_DATAW data = { };
      // Basic info leaves out the short 8.3 names, and large fetch reads more entries per query;
      // both keep the floor low.
      const HANDLE find = FindFirstFileExW (pattern.c_str (), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH);
      // Reset in each pass, so a failed search reports 0 instead of an older count.
      found = 0;
      if (find != INVALID_HANDLE_VALUE)
      {
        // The first entry has already come with the handle, so it is counted before the next is
        // asked for.
        do
          ++found;
        while (FindNextFileW (find, &data));
        FindClose (find);
      }
    }
    state.counters ["entries"] = double (found);
  }

  void BM_ListFolderPeer (benchmark::State& state)
  {
    const fs::path dir = ManyFiles ();
    size_t found = 0;
    for (auto _ : state)
    {
      std::vector<fs::path> names;
      for (const fs::directory_entry& e : fs::directory_iterator (dir))
        if (e.path ().extension () == L".png")
          names.push_back (e.path ().filename ());
      // Plain path order, not natural order; for these padded names the result is the same.
      std::sort (names.begin (), names.end ());
      found = names.size ();
    }
    state.counters ["images"] = double (found);
  }
}

// Manual time reports only what SetIterationTime was given. The fixed count keeps the walk within
// the twenty pictures, so none comes round again.
BENCHMARK (BM_StepPreloaded)->Name ("store/step, next preloaded (ms)")->UseManualTime ()->Iterations (12)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StepWithoutPreload)->Name ("store/step, preloads off (ms)")->UseManualTime ()->Iterations (12)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PreloadAfterStep)->Name ("store/preload after a step (ms)")->UseManualTime ()->Iterations (6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeFloor)->Name ("store/floor: one decode (ms)")->Iterations (6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WICPeer)->Name ("store/peer: WIC decode to pixels (ms)")->Iterations (6)->Unit (benchmark::kMillisecond);
// No fixed count: the calls are short, so the library chooses how many to run.
BENCHMARK (BM_SetNeighboursSteady)->Name ("store/SetNeighbours, steady state")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ListFolder)->Name ("folder/updateFolderData, 10,000 files")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ListFolderFloor)->Name ("folder/floor: FindFirstFileExW walk")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ListFolderPeer)->Name ("folder/peer: std::filesystem listing")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
  CoInitializeEx (nullptr, COINIT_MULTITHREADED);
  // Tries the graphics hardware first, then WARP, the software renderer, and stops at the first
  // that works.
  for (D3D_DRIVER_TYPE type : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
    if (SUCCEEDED (NARO_Util_D3D11CreateDevice (nullptr, type, 0, nullptr, 0, &g_device, nullptr, nullptr)))
      break;
  if (g_device == nullptr)
  {
    std::fprintf (stderr, "no Direct3D 11 device\n");
    return 1;
  }
  // Must come before the benchmarks, since every picture path starts from this folder.
  g_dir = pela_bench::JpegFolder ();
  if (g_dir.empty ())
  {
    std::fprintf (stderr, "the 24-megapixel JPEGs could not be made\n");
    return 1;
  }
  // Registered once the device exists, as Device hands out that pointer.
  PELA_SetDecodeSource (&kSource);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  // Withdrawn before the device is released, so that no later call can add a reference to a freed
  // device.
  PELA_SetDecodeSource (nullptr);
  g_device->Release ();
  return 0;
}
