// The stand-in call record: stand-ins of subsystems that have not landed write one line
// per call they were asked ("Name(arguments)") here and, at info level, into the log.
#pragma once

#include <string>
#include <vector>

void                     NARO_StandIn_Record     (const std::string& call);
std::vector<std::string> NARO_StandIn_Calls      (void);
void                     NARO_StandIn_ClearCalls (void);
bool                     NARO_StandIn_WasCalled  (const std::string& call);
