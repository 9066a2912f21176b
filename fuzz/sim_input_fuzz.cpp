// What reaches the simulated reader from outside: the bytes of the line, cut
// into any pieces with quiet spells between them; a reply script file; and
// its command line (with a script file whose text is part of the input).
//  - Every frame the parser hands out is a well-formed frame that encodes
//    back to the bytes it came from, and the parser never holds more than
//    one largest frame plus the last piece fed.
//  - The answer to any frame is at most one largest frame plus the garbage.
//  - A script or command line either fails with a message or gives replies
//    that fit a frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sim_behaviour.h"
#include "sim_frame.h"

namespace {

using ulxfuzz::Check;

constexpr std::size_t kLargestFrame = 512;

void CheckReplies(const ulxsim::ReplyTable& replies) {
    for (const auto& [command, data] : replies) {
        Check(data.size() <= ulxsim::kMaxAddressedData, "a reply fits a frame");
    }
}

void Line(ulxfuzz::Input& in) {
    ulxsim::SimConfig config;
    config.faults.garbage = {0x55};
    ulxsim::Responder responder(config);
    ulxsim::FrameParser parser;
    std::uint64_t consumed = 0;
    while (!in.Empty()) {
        const std::uint8_t control = in.Byte();
        std::size_t piece = 0;
        if (control == 0) {
            parser.Idle();
        } else {
            const auto bytes = in.Take(control);
            piece = bytes.size();
            parser.Feed(bytes.data(), bytes.size());
        }
        while (auto frame = parser.Next()) {
            const auto& raw = parser.LastRaw();
            Check(ulxsim::EncodeFrame(*frame) == raw, "a frame encodes back to its bytes");
            Check(ulxsim::XorCheck(raw.data(), raw.size()) == 0, "a frame's check byte holds");
            Check(raw.size() <= kLargestFrame, "no frame beyond 512 bytes");
            Check(parser.Consumed() >= consumed + raw.size(), "the stream only moves on");
            consumed = parser.Consumed();
            std::size_t answered = 0;
            for (const auto& burst : responder.Answer(*frame).bursts) answered += burst.bytes.size();
            Check(answered <= kLargestFrame + config.faults.garbage.size(), "a reply is one frame");
        }
        Check(parser.Held() <= kLargestFrame + piece, "bounded holding");
        parser.TakeSkipped();
    }
}

void Script(std::string_view text) {
    ulxsim::ReplyTable replies;
    std::string error;
    if (ulxsim::ParseReplyScript(text, replies, error)) {
        CheckReplies(replies);
    } else {
        Check(!error.empty() && replies.empty(), "a refused script says why and changes nothing");
    }
}

void CommandLine(ulxfuzz::Input& in) {
    const std::string script = in.Text();
    const auto args = ulxfuzz::SplitAtZeros(in.Rest());
    const ulxsim::FileReader readFile = [&script](const std::string& path, std::string& text,
                                                  std::string& error) {
        if (path.empty() || path[0] != 's') {
            error = "no such file";
            return false;
        }
        text = script;
        return true;
    };
    ulxsim::SimConfig config;
    const ulxsim::ParseOutcome outcome = ulxsim::ParseSimArgs(args, readFile, config);
    if (outcome.what == ulxsim::ParseOutcome::kError) {
        Check(!outcome.error.empty(), "a refused command line says why");
        return;
    }
    CheckReplies(config.replies);
    ulxsim::CharTimeNs(config.baud);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ulxfuzz::Input in(data, size);
    switch (in.Byte() % 3) {
        case 0: Line(in); break;
        case 1: Script(in.Rest()); break;
        default: CommandLine(in); break;
    }
    return 0;
}
