// The artwork service back to how the shell's tests expect it: nothing held, nothing asked.
#pragma once

#include <tabs/library/library_cover.h>

namespace shelltest
{
  // Works on the one shared instance, so state left by an earlier test is overwritten here. Worker
  // results are applied first, because whatever they set must be cleared by the lines below.
  // Setting the worker flags and counters to zero stops no thread, so artwork workers should have
  // finished before a test calls this.
  inline void ResetArtwork (void)
  {
    NARO_LibraryArtwork& art = NARO_LibraryArtwork::GetInstance ();
    art.ApplyWorkerResults ();
    art.ReleaseCurrentCover ();
    art.prevCoverAlpha = 0.0f;
    art.ReleaseOldCoverIfFaded ();
    art.animTimerArmed = false;
    art.animTimerFrame = -1;
    art.coverChangeNotices.clear ();
    art.ReleaseAllAnimatedThumbnails ();
    art.ReleaseAnimatedCover ();
    art.animCoverState = NARO_LibraryArtwork::ANIM_COVER_NONE;
    art.animCoverWorkerBusy = art.animCoverRequested = false;
    art.animCoverPath.clear ();
    art.gridAnimMemoryInsufficient = art.compressorUsedDevice = false;
    art.coverKey = art.coverReloadKey = art.animCoverKey = NARO_App_NoKey ();
    art.coverRequested = art.coverWorkerBusy = art.coverReloadPending = art.coversReloadRequested = false;
    art.iconWorkersRunning = art.thumbnailsLoaded = art.thumbnailLoadersRunning = art.thumbnailBuildersRunning = 0;
    art.unloadTimerArmed = false;
    art.coverDim = 0.0f;
    art.ResetCoverFade ();
  }
}
