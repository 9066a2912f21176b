// A Telnet stream as any server can send it, fed to the client in pieces of
// sizes the input chooses. Data never outgrows its input, the answers stay
// within a bounded multiple of the requests, and plain data after the stream
// is closed off comes out whole.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "net/telnet_codec.h"

using ulxfuzz::Check;
namespace telnet = ulx::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    telnet::Client client(115200);
    telnet::Bytes start;
    client.Start(start);
    // The first byte chooses the piece size.
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    telnet::Bytes answers;
    std::vector<std::uint8_t> out(piece);
    std::size_t dataBytes = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        const std::size_t got = client.Receive(data + at, n, out.data(), answers);
        Check(got <= n, "no more data than stream bytes");
        dataBytes += got;
    }
    Check(dataBytes <= size, "data never outgrows the stream");
    // An option is answered once when refused, else once per change of its
    // state; agreeing to COM-PORT-OPTION adds the settings (43 bytes) for a
    // 3-byte request.
    Check(answers.size() <= 15 * size + 64, "answers bounded by the requests");

    // "00 IAC SE" ends whatever is open, from any state: a command, an
    // option request, a subnegotiation. Then plain data.
    const std::uint8_t close[] = {0x00, telnet::kIac, telnet::kSe};
    std::uint8_t closeData[sizeof close];
    client.Receive(close, sizeof close, closeData, answers);
    const std::uint8_t plain[] = {0x41, 0x42, 0x43};
    std::uint8_t got[3] = {};
    Check(client.Receive(plain, sizeof plain, got, answers) == 3 && got[0] == 0x41 && got[2] == 0x43,
          "plain data after the stream comes out whole");
    return 0;
}
