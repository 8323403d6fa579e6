#pragma once

#include <string>

namespace ovrin {

// A duration text of a plug-in's retention or of a store method's window, in seconds: a number and a unit
// character ('d' days, 'm' minutes, 's' seconds, any other character or none hours). Empty or unreadable text is
// one hour; whatever follows the unit is ignored. "30m" is 1800, "1.5d" 129600, "2w" 7200, "30" 108000.
double retentionSeconds(const std::string& text);

// How many log entries a "log" plug-in keeps: its retention read as a whole number above 0 (leading white space
// and a sign allowed, nothing after it), else 500.
int logRetentionCount(const std::string& retention);

} // namespace ovrin
