// The tool's environment through the C run-time's _putenv_s, which getenv in
// the library (same run-time, or the process block it updates) then sees.
#include <cstdlib>

#include "environment.h"

namespace ulxcli {

bool SetEnvironment(const char* name, const std::string& value) {
    return ::_putenv_s(name, value.c_str()) == 0;
}

}  // namespace ulxcli
