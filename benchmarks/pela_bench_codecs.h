// The codec environment of the viewer's benchmarks: the codec libraries the build put
// beside the programs (benchmarks/../bin), checked against the build's digests, with a
// scratch plug-in folder and a closed loopback origin, so nothing is ever fetched.
#pragma once

#include "output/pela_codec_loader.h"

#include <windows.h>

#include <string>

namespace pela_bench
{
  inline PELA_CodecEnvironment_s CodecEnvironment (void)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    wchar_t exe [MAX_PATH] = { };
    GetModuleFileNameW (nullptr, exe, MAX_PATH);
    std::wstring folder (exe);
    folder.resize (folder.find_last_of (L"\\/"));
    PELA_CodecEnvironment_s env;
    env.orvanePath    = std::wstring (temp) + L"pela_bench_codecs";
    CreateDirectoryW (env.orvanePath.c_str (), nullptr);
    env.documents     = env.orvanePath;
    env.programFolder = folder + L"\\..\\bin";
    env.origin        = L"http://127.0.0.1:9";
    env.digests       = PELA_Codecs_BuildDigests ();
    return env;
  }
}
