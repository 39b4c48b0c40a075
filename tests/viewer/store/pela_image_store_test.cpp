// The image store over a scripted decoder: the show path, the threads and queues, the
// neighbours, budgets and thumbnails, and its end.
#include "decode/pela_animation.h"
#include "harness/viewer/pela_store_fixture.h"

#include "harness/harness.h"

#include "shell/pela_mainloop.h"
#include "shell/pela_workers.h"

using namespace storetest;

// ---- Show path --------------------------------------------------------------------------

TEST_F (StoreTest, RequestingTheFileAPreloadDecodesRaisesThatDecode)
{
  // Holding b's decode keeps its worker alive, so its priority can be read both as a preload and
  // after the request.
  script_s::Get ().Block (L"b.png");
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  EXPECT_TRUE (success);
  neighboursOf = P (L"a.png");
  neighbours = { P (L"b.png"), P (L"e.png") };
  ASSERT_TRUE (Frames ([&] { return WorkerOf (L"b.png") != nullptr; })) << "the next image is preloaded once its facts are in";
  EXPECT_TRUE (log.has ("[Image Store] Preloading "));
  EXPECT_EQ (GetThreadPriority (WorkerOf (L"b.png")->thread.get ()), THREAD_PRIORITY_BELOW_NORMAL);

  // The request takes over the running worker instead of starting another: its priority goes from
  // below to above normal and its preload flag is cleared. The count of 1 at the end proves that
  // no second decode ran.
  S ().Request (P (L"b.png"), true);
  EXPECT_TRUE (log.has (" (being preloaded)"));
  ASSERT_NE (WorkerOf (L"b.png"), nullptr);
  EXPECT_EQ (GetThreadPriority (WorkerOf (L"b.png")->thread.get ()), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_FALSE (WorkerOf (L"b.png")->preload);
  neighboursOf.clear ();
  script_s::Get ().Unblock (L"b.png");
  ASSERT_TRUE (WaitHanded (L"b.png"));
  EXPECT_EQ (script_s::Get ().FullDecodes (L"b.png"), 1u) << "the preload's decode is the one shown";
}

TEST_F (StoreTest, AKeptImageIsShownAtOnceWithItsToastsAndNoPreview)
{
  // Shows a, then b, then a again. The second showing of a must come from the kept copy, without a
  // decode.
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  ASSERT_TRUE (IsKept (L"a.png"));
  ImGuiToast t (0, 0);
  // The toasts are drained here and again after b, so the one found at the end can only come from
  // showing the kept image.
  while (S ().toasts.try_pop (t)) { }
  S ().Request (P (L"b.png"), true);
  ASSERT_TRUE (WaitHanded (L"b.png"));
  // a is still the previous image, so it stays kept.
  S ().SetNeighbours (P (L"b.png"), { P (L"c.png"), P (L"a.png") }, true, true);
  ASSERT_TRUE (IsKept (L"a.png"));
  while (S ().toasts.try_pop (t)) { }
  const size_t calls = script_s::Get ().calls.size ();

  S ().Request (P (L"a.png"), true);
  EXPECT_TRUE (log.has ("[Image Store] Showing ") && log.has (" (kept)"));
  EXPECT_EQ (S ().preview_id, 0) << "no preview of a kept image";
  bool ok = false;
  // One take is enough, with no frames run in between: a kept image needs no worker.
  ASSERT_TRUE (S ().TakeResult (shown, ok)) << "shown at the next take";
  EXPECT_TRUE (ok);
  EXPECT_EQ (NameOf (shown.file.path), L"a.png");
  EXPECT_TRUE (S ().toasts.try_pop (t)) << "the kept decode's toasts come again";
  EXPECT_EQ (script_s::Get ().FullDecodes (L"a.png"), 1u);
  (void) calls;
}

TEST_F (StoreTest, ARequestOvertakenByAnotherIsNeverShown)
{
  // Waits until a's decode has really begun before asking for b; otherwise there might be no
  // running decode to overtake.
  script_s::Get ().Block (L"a.png");
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (Frames ([&] { return script_s::Get ().FullDecodes (L"a.png") == 1; }));
  S ().Request (P (L"b.png"), true);
  // Overtaking does not remove the worker. It stays listed with its wanted flag cleared and its
  // priority lowered, and its result is discarded when it comes.
  const auto* a = WorkerOf (L"a.png");
  ASSERT_NE (a, nullptr);
  EXPECT_FALSE (a->wanted->load ());
  EXPECT_EQ (GetThreadPriority (a->thread.get ()), THREAD_PRIORITY_BELOW_NORMAL);
  ASSERT_TRUE (WaitHanded (L"b.png"));
  script_s::Get ().Unblock (L"a.png");
  ASSERT_TRUE (Idle ());
  // Counted over all hand-overs of the test, so showing a briefly before b would fail too.
  EXPECT_EQ (std::count (handed.begin (), handed.end (), L"a.png"), 0);
  EXPECT_FALSE (IsKept (L"a.png")) << "kept only while it is a neighbour or shown";
  EXPECT_EQ (NameOf (shown.file.path), L"b.png");
}

TEST_F (StoreTest, AFileRewrittenInPlaceIsDecodedAgain)
{
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  ASSERT_TRUE (IsKept (L"a.png"));
  // The rewritten file gets another key, so the copy kept under the old key no longer answers for
  // this path. The path alone is not enough to find a kept image.
  Write (L"a.png", "longer content");
  S ().Request (P (L"a.png"), true);
  EXPECT_FALSE (log.has (" (kept)"));
  ASSERT_TRUE (WaitHanded (L"a.png"));
  EXPECT_EQ (script_s::Get ().FullDecodes (L"a.png"), 2u);
}

TEST_F (StoreTest, APreviewShowsWhileTheAwaitedImageDecodes)
{
  // The full decode is held back, so the preview has to arrive first and stays in place for the
  // checks.
  script_s::Get ().Block (L"a.png");
  S ().Request (P (L"a.png"), true);
  EXPECT_TRUE (log.has ("[Image Store] Making a preview of ") && log.has (" (if it can be quickly)"));
  // The width tells that a preview has arrived even without a Direct3D device, when there is no
  // texture to look at; hence the condition around the next check.
  ASSERT_TRUE (Frames ([&] { return S ().preview_image.width > 0; }));
  EXPECT_TRUE (log.has ("[Image Store] Showing a preview of "));
  if (script_s::Get ().device != nullptr)
  {
    EXPECT_NE (S ().GetPreview (P (L"a.png")), nullptr);
  }
  // A preview answers only for the path it was made from.
  EXPECT_EQ (S ().GetPreview (P (L"b.png")), nullptr);
  {
    // Worker threads append to the list of calls, so it is read under the script's lock. All the
    // conditions must hold for one and the same call, not be spread over several.
    std::lock_guard<std::mutex> hold (script_s::Get ().lock);
    bool quick = false;
    for (const auto& c : script_s::Get ().calls)
      quick = quick || (c.quick_only && c.thumbnail_only && c.thumbnail_size == PELA_STORE_PREVIEW_EDGE && ! c.animate);
    EXPECT_TRUE (quick) << "a preview is a quick-only 4096 job";
  }
  script_s::Get ().Unblock (L"a.png");
  ASSERT_TRUE (WaitHanded (L"a.png"));
  // The hand-over drops both the answer for the path and the texture behind it, so the full image
  // and its preview are not held together.
  EXPECT_EQ (S ().GetPreview (P (L"a.png")), nullptr) << "dropped at the hand-over";
  EXPECT_EQ (S ().preview_image.srv, nullptr);
}

TEST_F (StoreTest, APreviewOfAFileChangedMeanwhileIsDropped)
{
  // With the full decode blocked, no hand-over can clear preview_id, so its return to 0 shows that
  // the preview itself was dropped.
  script_s::Get ().Block (L"a.png");
  S ().Request (P (L"a.png"), true);
  Write (L"a.png", "rewritten");
  // The preview's worker makes its key again when it starts: the file is another image now.
  ASSERT_TRUE (Frames ([&] { return S ().preview_id == 0; }));
  EXPECT_EQ (S ().preview_image.width, 0.0f);
  script_s::Get ().Unblock (L"a.png");
  Idle ();
}

TEST_F (StoreTest, ReloadIdleAndWhileAwaited)
{
  // Covers both outcomes of Reload: false with the caches emptied when nothing is awaited, true
  // with a new decode under the next generation when an image is.
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  ASSERT_TRUE (Idle ());
  ASSERT_FALSE (S ().kept.empty ());
  EXPECT_FALSE (S ().Reload ()) << "nothing awaited";
  EXPECT_TRUE (S ().kept.empty ());
  EXPECT_TRUE (S ().thumbnails.empty ());
  EXPECT_EQ (S ().preview_image.srv, nullptr);

  script_s::Get ().Block (L"b.png");
  S ().Request (P (L"b.png"), true);
  // The first decode must have started before the reload, so that the later count of 2 is the old
  // decode plus the new one.
  ASSERT_TRUE (Frames ([&] { return script_s::Get ().FullDecodes (L"b.png") == 1; }));
  const int generation = S ().generation;
  EXPECT_TRUE (S ().Reload ());
  EXPECT_EQ (S ().generation, generation + 1);
  script_s::Get ().Unblock (L"b.png");
  ASSERT_TRUE (WaitHanded (L"b.png"));
  EXPECT_EQ (script_s::Get ().FullDecodes (L"b.png"), 2u) << "the old decode's result was dropped";
  // Two decodes but one hand-over: the result of the older generation does not reach the viewer.
  EXPECT_EQ (std::count (handed.begin (), handed.end (), L"b.png"), 1);
}

TEST_F (StoreTest, AMissingFileIsAFailedHandOverWithoutPreview)
{
  // A file that cannot be found still ends in a hand-over, with success false; otherwise the
  // viewer would go on awaiting it. No preview job is started for it.
  S ().Request (P (L"missing.png"), true);
  EXPECT_EQ (S ().preview_id, 0);
  ASSERT_TRUE (WaitHanded (L"missing.png"));
  EXPECT_FALSE (success);
}

TEST_F (StoreTest, ASharedAnimationStopsWithItsLastCopy)
{
  image_s first;
  first.anim = std::make_shared<image_anim_s> ();
  first.anim->stream = std::make_shared<image_anim_stream_s> ();
  // This extra pointer holds the stream, not the animation, so it does not count as a copy. It
  // keeps the stream alive for reading its stop flag after both images have let go.
  const std::shared_ptr<image_anim_stream_s> stream = first.anim->stream;
  image_s second = first;
  // Two images share the animation: the first release leaves one owner and the stream running, the
  // second leaves none and sets stop.
  S ().Release (first);
  EXPECT_FALSE (first.anim);
  EXPECT_FALSE (stream->stop) << "another copy still plays it";
  S ().Release (second);
  EXPECT_FALSE (second.anim);
  EXPECT_TRUE (stream->stop) << "the last copy ends its stream";
}

// ---- Threads and queues -----------------------------------------------------------------

TEST_F (StoreTest, AThirdForegroundDecodeWaitsForOneToEnd)
{
  // a and b are both overtaken by c, yet their decodes still fill the two foreground places, so c
  // is awaited without a worker of its own.
  script_s::Get ().Block (L"a.png");
  script_s::Get ().Block (L"b.png");
  S ().Request (P (L"a.png"), true);
  S ().Request (P (L"b.png"), true);
  S ().Request (P (L"c.png"), true);
  EXPECT_EQ (WorkerOf (L"c.png"), nullptr) << "two foreground decodes run, counting unwanted ones";
  script_s::Get ().Unblock (L"a.png");
  // c may start and finish within one frame, leaving no worker to see; a hand-over therefore
  // counts as proof that it started.
  ASSERT_TRUE (Frames ([&] { return WorkerOf (L"c.png") != nullptr || ! handed.empty (); }));
  EXPECT_TRUE (log.has (" (once an image no longer wanted was decoded)"));
  script_s::Get ().Unblock (L"b.png");
  ASSERT_TRUE (WaitHanded (L"c.png"));
}

TEST_F (StoreTest, ThreadsThatCannotStartGiveFailedResults)
{
  // Thread creation fails from here on. Start must then deliver the failures itself, or whoever
  // waits for the results would wait for ever.
  script_s::Get ().failThreads = true;
  const auto key = PELA_ImageStore::key_s::Of (P (L"a.png"));
  S ().Start (P (L"a.png"), key, true, false, false, false);
  EXPECT_TRUE (log.has ("Failed to start an image worker!"));
  // One full decode stands for two results, so both have to fail. With only one of them, the side
  // thumbnail's job would stay in thumbnail_jobs.
  EXPECT_EQ (S ().results.size (), 2u) << "the full decode and its side thumbnail";
  EXPECT_EQ (script_s::Get ().wakes, 0) << "no wake-up for failed starts";
  // A failed start must not leave the count of running workers raised, since the shutdown waits on
  // the workers.
  EXPECT_EQ (PELA_Workers_Running (), 0u);
  bool ok = true;
  S ().TakeResult (shown, ok);
  EXPECT_TRUE (S ().thumbnail_jobs.empty ());
  EXPECT_TRUE (S ().failed_thumbnails.empty ()) << "a side thumbnail is not a failed thumbnail";

  // The same failure seen from the show path: a single take gives the failed result, with no
  // frames in between.
  S ().Request (P (L"b.png"), true);
  ASSERT_TRUE (S ().TakeResult (shown, ok)) << "the awaited image fails at the next take";
  EXPECT_FALSE (ok);
}

TEST_F (StoreTest, TheLookupThreadAnswersEachPathOnce)
{
  // The lookup is held until all four questions are in, so they are answered as one batch.
  script_s::Get ().holdLookup = true;
  S ().AskFile (P (L"a.png"), false);
  S ().AskFile (P (L"a.png"), false);
  S ().AskFile (P (L"b.png"), false);
  S ().AskFile (P (L"a.png"), true);   // the animation test is a new question
  script_s::Get ().ReleaseLookup ();
  // Four questions make three lookups: the repeated one for a is dropped, while the one that adds
  // the animation test counts as new.
  ASSERT_TRUE (Frames ([&] { return script_s::Get ().lookups == 3; }));
  ASSERT_TRUE (Frames ([&] { return S ().looked.size () == 3; }));
  EXPECT_EQ (script_s::Get ().wakes, 1) << "one wake-up per batch";
  S ().TakeLookups ();
  // Taking the answers in clears asked, which allows the path to be asked about again and its
  // entry to be pruned.
  EXPECT_FALSE (S ().files [P (L"a.png")].asked);
  EXPECT_EQ (S ().files [P (L"a.png")].animated, 0);
}

TEST_F (StoreTest, AnAnswerWithAnotherKeyMarksTheFilesChanged)
{
  S ().NoteKey (PELA_ImageStore::key_s::Of (P (L"a.png")));
  // Reset after the key is noted, so a true value below can only come from the lookup's answer.
  S ().files_changed = false;
  // The script reports another size without the file being touched; the size is part of the key,
  // so the answer differs from the noted one.
  script_s::Get ().sizes [L"a.png"] = 999;
  S ().AskFile (P (L"a.png"), false);
  ASSERT_TRUE (Frames ([&] { return ! S ().looked.empty (); }));
  S ().TakeLookups ();
  EXPECT_TRUE (S ().files_changed);
  EXPECT_EQ (S ().files [P (L"a.png")].key.size, 999u);
}

TEST_F (StoreTest, PruningKeepsAskedShownAndNeighbourEntries)
{
  S ().shown_path = L"shown";
  S ().neighbour_paths = { L"next" };
  // 4094 fillers and the three named entries make 4097. The next question prunes the fillers and
  // adds its own entry, which leaves 3 + 1 = 4.
  for (int i = 0; i < 4094; ++i)
    S ().files [L"f" + std::to_wstring (i)] = { };
  S ().files [L"shown"] = { };
  S ().files [L"next"]  = { };
  // An asked entry still has an answer coming, so pruning must spare it even though it is neither
  // shown nor a neighbour.
  S ().files [L"asked"].asked = true;
  ASSERT_EQ (S ().files.size (), 4097u);
  S ().AskFile (P (L"a.png"), false);
  EXPECT_EQ (S ().files.size (), 4u) << "shown, next, asked and the new question";
  EXPECT_TRUE (S ().files.count (L"shown") && S ().files.count (L"next") && S ().files.count (L"asked"));
}

TEST_F (StoreTest, WithoutALookupThreadEntriesStayPrunable)
{
  // Asked entries are spared by pruning. If asked stayed set with no thread to answer, such
  // entries would pile up and the cache could not shrink.
  script_s::Get ().failThreads = true;
  S ().AskFile (P (L"a.png"), true);
  S ().AskFile (P (L"b.png"), true);
  EXPECT_EQ (log.count ("[Image Store] Failed to start the file lookup thread!"), 1u) << "tried once";
  EXPECT_FALSE (S ().files [P (L"a.png")].asked) << "nobody will answer";
  for (int i = 0; i < 4096; ++i)
    S ().files [L"f" + std::to_wstring (i)] = { };
  // At most the entry of this question is left: nothing here is shown, a neighbour or asked.
  S ().AskFile (P (L"c.png"), false);
  EXPECT_LE (S ().files.size (), 1u) << "the cache can still be pruned";
}

TEST_F (StoreTest, EveryResultWakesTheLoopOnceAndRaisesResultsArrived)
{
  // Calls Start directly, so exactly one job with one result is behind the single wake-up.
  const auto key = PELA_ImageStore::key_s::Of (P (L"a.png"));
  S ().Start (P (L"a.png"), key, false, true, true, false);
  const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (10);
  // Waits without taking results, because the take is what the second half looks at.
  while (S ().LiveWorkers () > 0 && std::chrono::steady_clock::now () < until)
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  ASSERT_EQ (S ().LiveWorkers (), 0);
  EXPECT_EQ (script_s::Get ().wakes, 1);
  // Lowered just before the take, when the worker has already ended, so the raised flag must come
  // from TakeResult. The exchange below lowers it again for later tests.
  PELA_ResultsArrived = false;
  bool ok = false;
  S ().TakeResult (shown, ok);
  EXPECT_TRUE (PELA_ResultsArrived.exchange (false));
}

// ---- Neighbours, budgets and thumbnails ---------------------------------------------------

TEST_F (StoreTest, KeepingFollowsTheBudgetAndImportance)
{
  // Sizes are given in 512ths of the budget, so the test holds whatever the budget is. a and b
  // need 300 + 300 = 600 parts and do not fit together.
  const uint64_t part = PELA_STORE_IMAGE_BUDGET / 512;
  script_s::Get ().bytes [L"a.png"] = 300 * part;
  script_s::Get ().bytes [L"b.png"] = 300 * part;
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  neighbours = { P (L"b.png") };
  ASSERT_TRUE (Frames ([&] { return log.has ("[Image Store] Not keeping "); }));
  const std::string budget = " MB): it does not fit in " + std::to_string (PELA_STORE_IMAGE_BUDGET >> 20) + " MB with the images that matter more";
  EXPECT_TRUE (log.has (budget));
  EXPECT_TRUE (IsKept (L"a.png")) << "the shown image is never evicted for a neighbour";
  EXPECT_FALSE (IsKept (L"b.png"));
  neighboursOf.clear ();
  ASSERT_TRUE (Idle ());

  // The previous image gives way to the next.
  PELA_ImageStore fresh;
  // A separate store, so the previous and next keys can be set by hand. c with 400 parts fits
  // alone; adding d makes 400 + 300 = 700 of 512, so one has to go.
  image_s big, next;
  big.file.path = P (L"c.png");  big.width = 32;  script_s::Get ().bytes [L"c.png"] = 400 * part;
  next.file.path = P (L"d.png"); next.width = 32; script_s::Get ().bytes [L"d.png"] = 300 * part;
  fresh.previous_key = PELA_ImageStore::key_s::Of (P (L"c.png"));
  fresh.next_key     = PELA_ImageStore::key_s::Of (P (L"d.png"));
  ASSERT_TRUE (fresh.Keep (fresh.previous_key, big, { }));
  // Being kept later does not decide it: d wins because it is the next image and c only the
  // previous one.
  EXPECT_TRUE (fresh.Keep (fresh.next_key, next, { }));
  EXPECT_TRUE (log.has ("[Image Store] Making room: no longer keeping "));
  ASSERT_EQ (fresh.kept.size (), 1u);
  EXPECT_EQ (NameOf (fresh.kept [0]->key.path), L"d.png");
}

TEST_F (StoreTest, TextureBytesCountTheAnalysisView)
{
  // Under Wine the device comes from the set-up's Mesa.
  if (script_s::Get ().device == nullptr)
    OV_SKIP_WITHOUT_HOST_PACKAGE ("no Direct3D 11 device");
  image_s image;
  image.srv = SmallTexture (32);
  image.analysis_srv = SmallTexture (16);
  // At 4 bytes a pixel this is 4096 + 1024 = 5120 bytes. Leaving out the analysis view would let
  // kept images exceed the budget unnoticed.
  EXPECT_EQ (_TextureBytes (image), 32u * 32 * 4 + 16 * 16 * 4);
  S ().Release (image);
  EXPECT_EQ (image.srv, nullptr);
  // With both views released the count is 0, so an image without textures is valid input.
  EXPECT_EQ (_TextureBytes (image), 0u);
}

TEST_F (StoreTest, AnAnimatedNeighbourIsNeverPreloaded)
{
  script_s::Get ().animated.insert (L"b.png");
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  neighbours = { P (L"b.png") };
  // The animated neighbour goes into not_kept without having been decoded; that entry is what
  // stops it from being considered again for the same list.
  ASSERT_TRUE (Frames ([&] { return ! S ().not_kept.empty (); }));
  EXPECT_EQ (NameOf (S ().not_kept [0].path), L"b.png");
  EXPECT_FALSE (log.has ("Preloading "));
  EXPECT_EQ (script_s::Get ().FullDecodes (L"b.png"), 0u);
  neighbours = { P (L"c.png") };
  // A different list forgets the earlier verdicts. The check allows for a new entry, as long as it
  // is not b.
  S ().SetNeighbours (neighboursOf, neighbours, true, true);
  EXPECT_TRUE (S ().not_kept.empty () || NameOf (S ().not_kept [0].path) != L"b.png") << "until the list changes";
}

TEST_F (StoreTest, NoPreloadWhileAnImageIsAwaited)
{
  // a stays awaited through all 50 rounds. Each sets the neighbours and takes in whatever lookups
  // have been answered, and none may start a preload that would compete with the awaited decode.
  script_s::Get ().Block (L"a.png");
  S ().Request (P (L"a.png"), true);
  for (int i = 0; i < 50; ++i)
  {
    S ().SetNeighbours (P (L"a.png"), { P (L"b.png"), P (L"c.png") }, true, true);
    S ().TakeLookups ();
  }
  EXPECT_FALSE (log.has ("Preloading "));
  script_s::Get ().Unblock (L"a.png");
  ASSERT_TRUE (WaitHanded (L"a.png"));
}

TEST_F (StoreTest, ThumbnailsOfAFolderLeftAreDropped)
{
  // The other folder lies inside the first one, so its paths begin with the same text. Telling the
  // folders apart needs the whole folder part, not a common beginning.
  const fs::path other = dir / L"other";
  fs::create_directories (other);
  std::ofstream (other / L"z.png") << "z";
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  neighbours = { P (L"b.png"), P (L"c.png") };
  // Three thumbnails: the shown image's own and those of its two neighbours.
  ASSERT_TRUE (Frames ([&] { return S ().thumbnails.size () >= 3; }));
  EXPECT_TRUE (log.has ("[Image Store] Making a thumbnail of "));
  neighboursOf.clear ();
  // Idle first, so no late thumbnail can change the count that the log line is compared with.
  ASSERT_TRUE (Idle ());
  const size_t count = S ().thumbnails.size ();
  S ().SetNeighbours ((other / L"z.png").wstring (), { }, true, true);
  EXPECT_TRUE (log.has ("[Image Store] No longer keeping " + std::to_string (count) + " thumbnails: they are of another folder"));
  for (const auto& t : S ().thumbnails)
    EXPECT_EQ (t->key.path.find (P (L"a.png")), std::wstring::npos);
}

TEST_F (StoreTest, TheCarouselSetToNeverDropsThumbnailsAndBackEvaluatesAgain)
{
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  ASSERT_TRUE (Frames ([&] { return ! S ().thumbnails.empty (); }));
  neighboursOf.clear ();
  // Adds an explicit request, so that the check for emptied requests below has something to prove.
  S ().GetThumbnail (P (L"e.png"), true);
  // The last argument says whether thumbnails are used. Turning it off drops the kept ones as well
  // as the requests and wishes, so none is made afterwards.
  S ().SetNeighbours (P (L"a.png"), { }, true, false);
  EXPECT_TRUE (log.has ("thumbnails: they are not used"));
  EXPECT_TRUE (S ().thumbnails.empty ());
  EXPECT_TRUE (S ().thumbnail_requests.empty ());
  EXPECT_TRUE (S ().thumbnail_wishes.empty ());
  // The path and the list are the same as before and only the flag differs. The store must not
  // take this for an unchanged call; the one wish is for the shown image, as there are no
  // neighbours.
  S ().SetNeighbours (P (L"a.png"), { }, true, true);
  EXPECT_EQ (S ().thumbnail_wishes.size (), 1u) << "evaluated again";
  EXPECT_EQ (S ().shown_path, P (L"a.png"));
  Idle ();
}

TEST_F (StoreTest, ThumbnailRequestsAreMostRecentFirstAndBounded)
{
  script_s::Get ().failThreads = true;  // nothing is made: only the list is looked at
  // r0 to r128 are 129 requests for 128 places, so the oldest, r0, falls out and r1 becomes the
  // last.
  for (int i = 0; i < 129; ++i)
    EXPECT_EQ (S ().GetThumbnail (P (L"r" + std::to_wstring (i) + L".png"), true), nullptr);
  ASSERT_EQ (S ().thumbnail_requests.size (), PELA_STORE_MAX_THUMB_REQUESTS);
  EXPECT_EQ (NameOf (S ().thumbnail_requests.front ().path), L"r128.png");
  EXPECT_EQ (NameOf (S ().thumbnail_requests.back ().path), L"r1.png") << "the oldest was dropped";
  // Asking again for a listed path moves it to the front instead of adding it twice, so the size
  // stays at the bound.
  S ().GetThumbnail (P (L"r5.png"), true);
  EXPECT_EQ (NameOf (S ().thumbnail_requests.front ().path), L"r5.png");
  EXPECT_EQ (NameOf (S ().thumbnail_requests [1].path), L"r128.png") << "the others keep their order";
  EXPECT_EQ (S ().thumbnail_requests.size (), PELA_STORE_MAX_THUMB_REQUESTS);
  EXPECT_EQ (S ().GetThumbnail (L"", true), nullptr);
}

TEST_F (StoreTest, ARewrittenFileLosesItsThumbnailAndGetsANewOne)
{
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  neighbours = { P (L"b.png") };
  // The first thumbnail of b has to exist before the file is rewritten, or there would be none to
  // lose.
  ASSERT_TRUE (Frames ([&] {
    for (const auto& t : S ().thumbnails)
      if (NameOf (t->key.path) == L"b.png")
        return true;
    return false;
  }));
  Write (L"b.png", "a new picture");
  neighbours = { P (L"b.png"), P (L"c.png") };  // a new list: the keys are read again
  ASSERT_TRUE (Frames ([&] { return log.has ("[Image Store] No longer keeping the thumbnail of ") && log.has (": the file has changed"); }));
  ASSERT_TRUE (Frames ([&] {
    // 13 is the length of "a new picture": the size in the key tells the new thumbnail from one
    // made of the old content.
    for (const auto& t : S ().thumbnails)
      if (NameOf (t->key.path) == L"b.png" && t->key.size == 13)
        return true;
    return false;
  }));
  neighboursOf.clear ();
  Idle ();
}

TEST_F (StoreTest, BrokenNeighboursFailOnceAndTheShownImageStays)
{
  // The failure comes from the script, by file name; the files are written so that they exist and
  // have facts to look up.
  script_s::Get ().failing = { L"broken.png", L"empty.jpg" };
  Write (L"broken.png", "\x89PNG\r\n");
  Write (L"empty.jpg", "");
  S ().Request (P (L"a.png"), true);
  ASSERT_TRUE (WaitHanded (L"a.png"));
  neighboursOf = P (L"a.png");
  neighbours = { P (L"broken.png"), P (L"empty.jpg") };
  // Each of the two fails both as a preload and as a thumbnail, so both lists reach 2. Only then
  // is the number of calls settled enough to compare.
  ASSERT_TRUE (Frames ([&] { return S ().failed_thumbnails.size () == 2 && S ().not_kept.size () == 2; }));
  const size_t calls = script_s::Get ().calls.size ();
  for (int i = 0; i < 30; ++i)
  {
    bool ok = false;
    // If a neighbour's failed result were handed over, shown would change here and the name check
    // after the loop would catch it.
    if (S ().TakeResult (shown, ok))
      handed.push_back (NameOf (shown.file.path));
    S ().SetNeighbours (neighboursOf, neighbours, true, true);
  }
  EXPECT_EQ (script_s::Get ().calls.size (), calls) << "not tried again until the list changes";
  EXPECT_EQ (NameOf (shown.file.path), L"a.png");
  EXPECT_TRUE (success);
  neighboursOf.clear ();
  Idle ();
}

// ---- The end ---------------------------------------------------------------------------

TEST_F (StoreTest, TheShutdownEndsASlowDecodeAndTheIdleLookupThread)
{
  script_s::Get ().Block (L"a.png");  // waits until no longer wanted
  S ().Request (P (L"a.png"), true);
  S ().AskFile (P (L"b.png"), false);
  // Waits for both states the shutdown has to deal with: a decode in progress, and a lookup thread
  // that has answered and has nothing left to do.
  ASSERT_TRUE (Frames ([&] { return script_s::Get ().FullDecodes (L"a.png") == 1 && S ().looked.size () == 1; }));
  const auto t0 = std::chrono::steady_clock::now ();
  // a is not unblocked by the test, so the stop itself has to end its decode by no longer wanting
  // it. The time check tells a real end from a wait that ran to its limit.
  EXPECT_TRUE (PELA_Workers_StopAndWait (PELA_WORKERS_EXIT_WAIT_MS));
  EXPECT_LT (std::chrono::steady_clock::now () - t0, std::chrono::milliseconds (PELA_WORKERS_EXIT_WAIT_MS));
  EXPECT_EQ (S ().LiveWorkers (), 0);
}
