// What the artwork service's files share among themselves: the release queue hand-off,
// the record lookups by key and the thread start through the platform seam.
#pragma once

#include <cstdint>
#include <memory>

#include "tabs/library/library_cover.h"

// Hands a view to the GUI thread's release queue (freed after the frame) and clears it.
void NARO_Lib_ArtworkFree (ID3D11ShaderResourceView*& view);
void NARO_Lib_ArtworkFree (library_texture_s& texture);
void NARO_Lib_ArtworkFree (NARO_LibraryArtwork::worker_result_s& result);
// The collection's record of a key (app id 0: none), and its shared reference.
app_record_s*                 NARO_Lib_ArtworkRecord       (naro_app_key_t key);
std::shared_ptr<app_record_s> NARO_Lib_ArtworkSharedRecord (naro_app_key_t key);
// Starts a worker thread through the platform seam and closes its handle; false when it
// could not start.
bool NARO_Lib_ArtworkStartThread (unsigned (__stdcall* start) (void*), void* argument);
