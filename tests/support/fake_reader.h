// A scripted reader for driving the exchange without any device: it records
// what Write was given and replays what each Read should deliver.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "reader.h"

namespace ulx::testing {

class FakeReader : public Reader {
public:
    // One scripted Read: either a result code, or bytes to place (possibly
    // more than asked for, as a HID transport delivers whole payloads).
    struct Delivery {
        std::vector<std::uint8_t> bytes;
        int code = 0;  // negative: returned instead of delivering
    };

    // Behaviour knobs.
    bool open = true;
    int writeResult = -9999;  // -9999: report count as sent
    int openResult = 0;

    // What the reader saw.
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<int> readCounts;
    std::vector<int> readTimeouts;
    int writeTimeout = -12345;
    std::vector<std::string> calls;  // slot names in call order
    int closes = 0;
    int* destroyed = nullptr;         // incremented by the destructor when set
    std::vector<std::string>* events = nullptr;  // Close and destruction, when set

    std::deque<Delivery> script;

    ~FakeReader() override {
        if (destroyed) ++*destroyed;
        if (events) events->push_back("destroyed");
    }

    void Deliver(std::vector<std::uint8_t> bytes) { script.push_back({std::move(bytes), 0}); }
    void Fail(int code) { script.push_back({{}, code}); }
    // A whole 64-byte payload starting with the given bytes, zero padded.
    void DeliverPayloads(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> padded = bytes;
        padded.resize((bytes.size() + 63) / 64 * 64 + (bytes.empty() ? 64 : 0), 0);
        script.push_back({padded, 0});
    }

    int Open(int, int) override {
        calls.push_back("Open");
        return openResult;
    }
    int Read(std::uint8_t* buffer, int count, int timeout) override {
        calls.push_back("Read");
        readCounts.push_back(count);
        readTimeouts.push_back(timeout);
        if (script.empty()) return 0;
        Delivery d = std::move(script.front());
        script.pop_front();
        if (d.code < 0) return d.code;
        if (!d.bytes.empty()) std::memcpy(buffer, d.bytes.data(), d.bytes.size());
        return static_cast<int>(d.bytes.size());
    }
    int Write(const std::uint8_t* buffer, int count, int timeout) override {
        calls.push_back("Write");
        writes.emplace_back(buffer, buffer + count);
        writeTimeout = timeout;
        return writeResult == -9999 ? count : writeResult;
    }
    void Close() override {
        calls.push_back("Close");
        ++closes;
        open = false;
        if (events) events->push_back("Close");
    }
    bool IsOpen() const override { return open; }
    int Purge() override {
        calls.push_back("Purge");
        return 0;
    }
};

}  // namespace ulx::testing
