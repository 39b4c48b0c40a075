// The main loop's frame-change test: copy and compare one frame's vertex bytes against
// the previous frame's, for an unchanged frame (the common idle-animation case) and for
// a frame whose last vertex changed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <NARO/naro_mainloop.h>

namespace
{
  constexpr size_t kVertexBytes = 20;  // position, texture coordinate, packed colour

  void Run (benchmark::State& state, bool changeLast)
  {
    const size_t vertices = static_cast<size_t> (state.range (0));
    std::vector<uint8_t> frame (vertices * kVertexBytes);
    for (size_t i = 0; i < frame.size (); ++i)
      frame [i] = static_cast<uint8_t> (i * 31u);
    NARO_FrameCompare_s compare;
    // A frame is split into a few draw lists, as the UI library produces them.
    const size_t lists = 8, per = frame.size () / lists;
    std::vector<NARO_VertexChunk_s> chunks;
    for (size_t l = 0; l < lists; ++l)
      chunks.push_back ({ frame.data () + l * per, l + 1 == lists ? frame.size () - l * per : per });
    NARO_FrameCompare_Submit (compare, chunks.data (), chunks.size ());
    for (auto _ : state)
    {
      if (changeLast)
        frame.back () ^= 1;
      benchmark::DoNotOptimize (NARO_FrameCompare_Submit (compare, chunks.data (), chunks.size ()));
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) * static_cast<int64_t> (frame.size ()));
  }

  void BM_FrameCompare_Unchanged (benchmark::State& state)   { Run (state, false); }
  void BM_FrameCompare_LastChanged (benchmark::State& state) { Run (state, true); }
}

BENCHMARK (BM_FrameCompare_Unchanged)->Arg (20000)->Arg (200000);
BENCHMARK (BM_FrameCompare_LastChanged)->Arg (20000)->Arg (200000);
BENCHMARK_MAIN ();
