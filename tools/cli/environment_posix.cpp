// The tool's environment through setenv.
#include <cstdlib>

#include "environment.h"

namespace ulxcli {

bool SetEnvironment(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}

}  // namespace ulxcli
