// The first form of the running-state scan's process match, kept as the reference the
// indexed match must agree with: the records' scan state reset, then every record asked
// about every process in list order, the whole walk under the collection mutex.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <utility/games/naro_app_record.h>
#include <utility/games/naro_collection_running.h>

namespace gamestest
{
  using running_apps_t = std::vector<std::pair<std::string, std::shared_ptr<app_record_s>>>;

  // Fills the records' status_scan from the processes the ops describe, at frame clock now;
  // steam: a process named "steam.exe..." was opened and the walk had a snapshot.
  void RunningScanReference (running_apps_t& apps, const naro_process_ops_s& processes, uint32_t now, bool& steam);
}
