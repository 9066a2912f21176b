// Placeholder until sysfs discovery lands: no serial ports are listed.
#include "serial_ports.h"

namespace ulx::serial_ports {

int BuildList() { return 0; }
int Attributes(int, int*, char*) { return -1; }

}  // namespace ulx::serial_ports
