// Which ports are open, and what opening, closing and executing do to that.
#include <gtest/gtest.h>

#include <map>
#include <new>

#include "fake_reader.h"
#include "hex.h"
#include "hid/usb_hid_reader.h"
#include "port_registry.h"
#include "serial/com_reader.h"
#include "result_codes.h"

using ulx::PortRegistry;
using ulx::testing::FakeReader;
using ulx::testing::Hex;

namespace {

// Makes fake readers, remembering every one it made and how each was opened.
struct Factory {
    // Value that each made reader's Open returns.
    int openResult = 0;
    int made = 0;
    // Counted through the pointer each reader is handed, when that reader is destroyed.
    int destroyed = 0;
    // When set, the factory throws before it creates a reader.
    bool throwBadAlloc = false;
    // Port numbers passed to the factory, in call order.
    std::vector<int> ports;
    FakeReader* last = nullptr;

    // The lambda captures this, so the Factory must outlive every registry it is given to.
    PortRegistry::Factory Make() {
        return [this](int port) -> std::unique_ptr<ulx::Reader> {
            if (throwBadAlloc) throw std::bad_alloc();
            auto r = std::make_unique<FakeReader>();
            r->openResult = openResult;
            r->destroyed = &destroyed;
            ++made;
            ports.push_back(port);
            last = r.get();
            return r;
        };
    }
};

TEST(PortRegistry, OpenTwiceKeepsTheFirstReaderAndCloseTwiceFails) {
    Factory f;
    PortRegistry reg(f.Make());
    EXPECT_EQ(reg.Open(5, 9600), 0);
    FakeReader* first = f.last;
    EXPECT_EQ(reg.Open(5, 115200), 0) << "a registered port answers 0";
    EXPECT_EQ(f.made, 1) << "and is not touched";
    // The second Open made no call on the registered reader.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"Open"}));

    EXPECT_EQ(reg.Close(5), 0);
    EXPECT_EQ(f.destroyed, 1);
    // Closing a port that is not registered gives -1.
    EXPECT_EQ(reg.Close(5), -1);
    EXPECT_FALSE(reg.Contains(5));

    // Reopened under another setting, a fresh reader is made.
    EXPECT_EQ(reg.Open(5, 19200), 0);
    EXPECT_EQ(f.made, 2);
}

TEST(PortRegistry, CloseClosesBeforeDestroying) {
    Factory f;
    PortRegistry reg(f.Make());
    ASSERT_EQ(reg.Open(7, 9600), 0);
    std::vector<std::string> events;
    f.last->events = &events;
    EXPECT_EQ(reg.Close(7), 0);
    // The reader is closed first and destroyed after.
    EXPECT_EQ(events, (std::vector<std::string>{"Close", "destroyed"}));
}

TEST(PortRegistry, FailedOpenRegistersNothingAndPassesTheCodeOn) {
    for (int code : {-1, -4}) {
        Factory f;
        f.openResult = code;
        PortRegistry reg(f.Make());
        // The reader's open code passes through unchanged.
        EXPECT_EQ(reg.Open(3, 9600), code);
        EXPECT_FALSE(reg.Contains(3));
        // The reader that failed to open is destroyed, not kept.
        EXPECT_EQ(f.destroyed, 1) << "destroyed";
        EXPECT_EQ(reg.Close(3), -1);
    }
}

TEST(PortRegistry, MemoryExhaustionIsAnOpenFailure) {
    Factory f;
    f.throwBadAlloc = true;
    PortRegistry reg(f.Make());
    // bad_alloc becomes kOpenReader, and nothing is registered.
    EXPECT_EQ(reg.Open(3, 9600), ulx::kOpenReader);
    EXPECT_EQ(reg.Size(), 0u);
}

TEST(PortRegistry, ExecuteOnUnregisteredPortLeavesLengthAlone) {
    Factory f;
    PortRegistry reg(f.Make());
    std::uint8_t data[512] = {1, 2, 3};
    int length = 3;
    // An unregistered port gives -1, as Close does, and the length is left untouched.
    EXPECT_EQ(reg.Execute(9, 0, 0x16, data, &length, 100), -1);
    EXPECT_EQ(length, 3);
}

TEST(PortRegistry, ExecuteReachesTheRegisteredReader) {
    Factory f;
    PortRegistry reg(f.Make());
    ASSERT_EQ(reg.Open(2, 9600), 0);
    // Field first, then the rest: 02 16 14, a short reply with no data.
    f.last->Deliver(Hex("02 16"));
    f.last->Deliver(Hex("14"));
    std::uint8_t data[512] = {};
    int length = 0;
    EXPECT_EQ(reg.Execute(2, 0x100, 0x16, data, &length, 100), 0);

    // A reader whose transport went away reports -4 and stays registered.
    f.last->open = false;
    EXPECT_EQ(reg.Execute(2, 0x100, 0x16, data, &length, 100), -4);
    EXPECT_TRUE(reg.Contains(2));
}

TEST(PortRegistry, DefaultFactoryChoosesTheTransportBySignedNumber) {
    // The split is a signed comparison with 100.
    for (int port : {-5, 0, 99}) {
        // Negative numbers and numbers below 100 get ComReader; 100 and above get UsbHidReader.
        auto r = ulx::MakeReaderForPort(port);
        EXPECT_NE(dynamic_cast<ulx::ComReader*>(r.get()), nullptr) << port;
    }
    for (int port : {100, 101, 100000}) {
        auto r = ulx::MakeReaderForPort(port);
        EXPECT_NE(dynamic_cast<ulx::UsbHidReader*>(r.get()), nullptr) << port;
    }
    EXPECT_FALSE(ulx::MakeReaderForPort(3)->IsOpen()) << "not open until Open succeeds";
}

}  // namespace
