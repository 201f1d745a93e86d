// The texts of the assertions that failed since the last clear, in order.
#pragma once

#include <string>
#include <vector>

extern std::vector<std::string> gRecordedAssertions;
