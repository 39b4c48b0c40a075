// The stand-in call record of the launcher's test programs: every request a stand-in
// reports ("Name(arguments)"), in order, from any thread.  The record observes the
// stand-ins from the program's start.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> NARO_StandIn_Calls      (void);
void                     NARO_StandIn_ClearCalls (void);
bool                     NARO_StandIn_WasCalled  (const std::string& call);
