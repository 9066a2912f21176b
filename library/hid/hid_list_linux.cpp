// Placeholder until hidraw discovery lands: no HID readers are listed.
#include "hid_list.h"

namespace ulx::hid_list {

int BuildList() { return 0; }
int Attributes(int, int*, char*) { return -1; }

}  // namespace ulx::hid_list
