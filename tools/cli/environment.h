// Setting a variable in the tool's own environment, for the library it loads.
#pragma once

#include <string>

namespace ulxcli {

// true when name now has value.
bool SetEnvironment(const char* name, const std::string& value);

}  // namespace ulxcli
