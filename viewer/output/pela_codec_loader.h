// pela_codec_loader: finding, checking and loading the codec libraries PELA binds at run
// time (libavif, libjxl and its companions, libultrahdr).
//
// A library file is taken, in this order, from the framework's plug-in folder, from beside
// PELA.exe, or (only when neither holds it) downloaded into the plug-in folder from the
// data endpoint.  Whatever its origin, the file's SHA-256 must equal the value recorded
// for its name when PELA was built; it is then loaded by full path with only its own
// folder and System32 searched for its imports.  A file without a recorded value, or with
// another digest, is never loaded.  A plug-in folder copy with another digest is deleted
// and the copy beside the program is tried in its place; a name without a recorded value
// loads nothing and leaves every copy where it is, with a warning.  Downloads never follow
// a redirect to another scheme.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The recorded digest of one library file of this build's architecture.
struct PELA_CodecDigest_s
{
  std::wstring file;    // file name, e.g. L"libavif_x64.dll"
  std::string  sha256;  // 64 lower-case hexadecimal digits
};

// What the loaders read of the machine; PELA_Codecs_Environment gives the real one.
struct PELA_CodecEnvironment_s
{
  std::wstring orvanePath;     // the framework's "Path" (may be empty or missing)
  std::wstring documents;      // the user's Documents folder
  std::wstring programFolder;  // the folder of PELA.exe
  std::wstring origin;         // "scheme://host[:port]" of the data endpoint
  std::vector<PELA_CodecDigest_s> digests;
};

// The real environment: the settings' framework path, the Documents folder, the
// executable's folder, the data endpoint (https unless the machine-wide "Data Endpoint"
// value names another allowed origin) and the digests recorded by the build.
PELA_CodecEnvironment_s PELA_Codecs_Environment (void);
// The environment the program's loaders use: PELA_Codecs_Environment, taken once.
const PELA_CodecEnvironment_s& PELA_Codecs_ProgramEnvironment (void);
// Tests: replace what PELA_Codecs_Environment answers (null restores the real one).  Set it
// before the first loader runs.
void PELA_Codecs_SetEnvironmentSource (PELA_CodecEnvironment_s (*source) (void));

// "https://host[:port]" origins are allowed, "http://" only for a loopback host.
bool PELA_Codecs_IsAllowedOrigin (const std::wstring& origin);

// The digests recorded by the build for this architecture (empty when no codec library
// was built).
const std::vector<PELA_CodecDigest_s>& PELA_Codecs_BuildDigests (void);

// The folder the libraries of one codec live in: the framework folder (or Documents +
// "My Mods\Orvane\" when the framework's is missing), then "PlugIns\ThirdParty\Image
// Codecs\" and sub (e.g. L"libavif\"), each missing folder created.  Ends in "\"; empty
// when it cannot be made.
std::wstring PELA_Codecs_PluginFolder (const PELA_CodecEnvironment_s& env, const std::wstring& sub);

// One library file and where it is fetched from.
struct PELA_CodecFile_s
{
  std::wstring file;          // file name
  std::wstring endpointPath;  // "/addon/ImageCodecs/..." (empty: never downloaded)
};

// Finds, checks and loads one library as described above; null when it is not available.
// folder: the plug-in folder (PELA_Codecs_PluginFolder); may be empty.
HMODULE PELA_Codecs_LoadLibrary (const PELA_CodecEnvironment_s& env, const std::wstring& folder,
                                 const PELA_CodecFile_s& file);

// Unloads a library that lacked an export and deletes its plug-in folder copy, so the next
// start fetches a fresh one.
void PELA_Codecs_Reject (HMODULE module, const std::wstring& folder, const std::wstring& file);

// The architecture's tag of library names and download paths: "x64" or "x86".
const wchar_t* PELA_Codecs_ArchTag (void);
