#include "library_binding.h"

#include <cstdio>

#include "ulxreader.h"

namespace ulxapp {

const char* const kExportNames[7] = {
    "ULX_GetVersion", "ULX_GetPortList", "ULX_GetPortAttributes", "ULX_OpenPort",
    "ULX_ClosePort",  "ULX_ExecuteCmd",  "ULX_ErrorString",
};

std::string BindingFailureMessage(const std::string& exportName) {
    return "Load ULXReader.DLL failed! func<" + exportName + "> cann't be load!";
}

namespace {

// The entry point is cast to the header's own pointer type, so the holder
// calls it with the library's calling convention (stdcall on 32-bit Windows),
// not with the default one its plain signature would imply.
template <typename Entry, typename Signature>
bool BindOne(const SymbolLookup& lookup, const char* name, std::function<Signature>& holder) {
    void* entry = lookup(name);
    if (entry == nullptr) return false;
    holder = reinterpret_cast<Entry>(entry);
    return true;
}

}  // namespace

BindOutcome BindExports(const SymbolLookup& lookup, LibraryApi& api) {
    BindOutcome out;
    const char* const* n = kExportNames;
    if (!BindOne<decltype(&ULX_GetVersion)>(lookup, n[0], api.GetVersion)) { out.missing = n[0]; return out; }
    if (!BindOne<decltype(&ULX_GetPortList)>(lookup, n[1], api.GetPortList)) { out.missing = n[1]; return out; }
    if (!BindOne<decltype(&ULX_GetPortAttributes)>(lookup, n[2], api.GetPortAttributes)) { out.missing = n[2]; return out; }
    if (!BindOne<decltype(&ULX_OpenPort)>(lookup, n[3], api.OpenPort)) { out.missing = n[3]; return out; }
    if (!BindOne<decltype(&ULX_ClosePort)>(lookup, n[4], api.ClosePort)) { out.missing = n[4]; return out; }
    if (!BindOne<decltype(&ULX_ExecuteCmd)>(lookup, n[5], api.ExecuteCmd)) { out.missing = n[5]; return out; }
    if (!BindOne<decltype(&ULX_ErrorString)>(lookup, n[6], api.ErrorString)) { out.missing = n[6]; return out; }
    out.ok = true;
    return out;
}

}  // namespace ulxapp
