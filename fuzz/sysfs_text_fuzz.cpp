// The texts discovery reads from sysfs, and the code page 936 conversions of
// the port names. The first byte picks the parser; the rest is the text.
//  - hidraw uevent files and their HID_ID value;
//  - a serial tty's attribute files: first line, device number, hardware ids;
//  - UTF-8 to code page 936 with a byte limit (the attribute text), and the
//    hosts' conversions both ways.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "code_page.h"
#include "fuzz_input.h"
#include "hid/hid_list.h"
#include "serial/code_page.h"
#include "serial/sysfs_text.h"
#include "sysfs_files.h"

namespace {

using ulxfuzz::Check;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void Uevent(std::string_view text) {
    std::string value;
    for (std::string_view key : {"HID_ID", "DEVNAME", "HID_NAME"}) {
        if (!ulx::hid_list::UeventValue(text, key, &value)) continue;
        Check(value.find('\n') == std::string::npos, "a uevent value is one line");
        Check(text.find(std::string(key) + "=" + value) != std::string_view::npos, "the value is the file's");
    }
    // Either a well-formed id that prints back the same, or nothing written.
    ulx::hid_list::HidId id;
    id.bus = 0xDEAD;
    const std::string_view idText = text.substr(0, text.find('\n'));
    if (ulx::hid_list::ParseHidId(idText, &id)) {
        char again[40];
        std::snprintf(again, sizeof again, "%X:%X:%X", id.bus, id.vendor, id.product);
        ulx::hid_list::HidId reread;
        Check(ulx::hid_list::ParseHidId(again, &reread) && reread.bus == id.bus &&
                  reread.vendor == id.vendor && reread.product == id.product,
              "a parsed HID_ID reads back");
    } else {
        Check(id.bus == 0xDEAD, "a refused HID_ID writes nothing");
    }
    ulx::hid_list::IsAcceptedReader(id.vendor, id.product);
}

void TtyFiles(std::string_view text) {
    const std::string line = ulx::sysfs::FirstLine(text);
    Check(line.find('\n') == std::string::npos && line.find('\0') == std::string::npos,
          "a first line has no line break and no NUL");
    Check(text.substr(0, line.size()) == line, "the first line starts the file");
    Check(line.empty() || (line.back() != ' ' && line.back() != '\t' && line.back() != '\r'),
          "no trailing blanks");

    unsigned major = 7, minor = 7;
    if (ulx::serial_ports::ParseDevNumber(line, &major, &minor)) {
        const std::string again = std::to_string(major) + ":" + std::to_string(minor);
        unsigned a = 0, b = 0;
        Check(ulx::serial_ports::ParseDevNumber(again, &a, &b) && a == major && b == minor,
              "a device number reads back");
    } else {
        Check(major == 7 && minor == 7, "a refused device number writes nothing");
    }
    const std::size_t half = line.size() / 2;
    ulx::serial_ports::UsbHardwareId(std::string_view(line).substr(0, half), std::string_view(line).substr(half));
    ulx::serial_ports::PciHardwareId(std::string_view(line).substr(0, half), std::string_view(line).substr(half));
}

void CodePage(std::string_view text, std::size_t limit) {
    const std::string cp = ulx::serial_ports::ToCodePage936(text, limit);
    Check(cp.size() <= limit, "the attribute text keeps its byte limit");
    // Whole characters only: the host reads it back without a replacement.
    const std::string back = ulxapp::Cp936ToUtf8(cp);
    Check(back.find(kReplacement) == std::string::npos || text.find(kReplacement) != std::string_view::npos,
          "no half character at the end");
    Check(ulx::serial_ports::ToCodePage936(back, limit) == cp, "the text converts back to the same bytes");

    // The hosts' conversions take any bytes.
    const std::string utf8 = ulxapp::Cp936ToUtf8(text);
    const std::string narrow = ulxapp::Utf8ToCp936(text);
    Check(narrow.size() <= text.size(), "UTF-8 never grows in code page 936");
    Check(ulxapp::Utf16Length(text) >= 0, "a length");
    (void)utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    const std::uint8_t which = in.Byte();
    const std::size_t limit = in.Byte() * 2u;
    const std::string_view text = in.Rest();
    switch (which % 3) {
        case 0: Uevent(text); break;
        case 1: TtyFiles(text); break;
        default: CodePage(text, limit); break;
    }
    return 0;
}
