// The user number as the transport reaches it: the Tz2701A's three guarded
// copies behind its bridge with the controller-memory messages they use,
// and the 16 bytes behind the USB chip of the Tz2501B and Tz2402D.
#include <atomic>
#include <numeric>
#include <thread>

#include "sim/sim_register_box.h"
#include "sim/sim_tz2401.h"
#include "support/eventually.h"
#include "support/hid_sim_fixture.h"
#include "support/hid_test_box.h"
#include "support/reply_waits.h"
#include "support/user_number.h"

namespace {

using olva_sim::SimRegisterBox;
using olva_sim::SimTz2401Box;
using olva_test::Bytes;
using olva_test::HidDeviceAccess;
using olva_test::HidTestBox;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;

// The three copies lie back to back in controller memory unit 0, copy n at kCopyBase + kCopySize *
// n, which puts them at 0x80, 0x94 and 0xA8; the fifteen four-byte pieces the write test counts
// are these 60 bytes.
constexpr std::uint8_t kCopyBase = 0x80;
constexpr std::uint8_t kCopySize = 20;

using olva_test::user_number;

// A stored Tz2701A copy: the number, its check byte and three zeros.
Bytes storedCopy(const Bytes& user)
{
    Bytes copy = olva_test::checked_copy(user);
    // Padding to kCopySize makes a stored copy as long as the stride storeCopy uses, so writing
    // one copy never leaves stale bytes of an earlier one before the next.
    copy.resize(kCopySize, 0);
    return copy;
}

// Copies length bytes from at out of a 256-byte memory image; callers keep at + length within 256,
// for example copy 2 as 0xA8 to 0xBC.
Bytes slice(const std::array<std::uint8_t, 256>& memory, std::size_t at, std::size_t length)
{
    return Bytes(memory.begin() + static_cast<long>(at), memory.begin() + static_cast<long>(at + length));
}

// Reads the 16-byte user area from offset 0; an empty result stands for a failed read_user_area,
// which the tests expect whenever no valid number is held.
Bytes area(const HidTestBox& hid)
{
    // 0xEE marks bytes the read would leave untouched, so a partial fill cannot pass for a number.
    Bytes bytes(16, 0xEE);
    if (!hid.read_user_area(0, bytes.data(), 16))
        return {};
    return bytes;
}

// Each test gets the plugged simulated box opened as a Tz2701A with its read thread running; the
// tests write copies straight into simulated memory and then read through the handle.
class Tz2701UserTest : public olva_test::HidSimTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2701A));
        HidDeviceAccess::startReadThread(hid_);
    }
    // The handle is closed before the base TearDown, so its read thread has stopped before the
    // simulator behind it goes away.
    void TearDown() override
    {
        hid_.hidClose();
        HidSimTest::TearDown();
    }
    void storeCopy(int n, const Bytes& copy)
    {
        // Goes straight into the simulator's memory, without any reports, so the traces and write
        // counts of the read under test start clean.
        box_.setControllerMemory(0, static_cast<std::uint8_t>(kCopyBase + kCopySize * n), copy);
    }
    // Each piece of a read is two output reports: the address and the request.
    static int requestOfPiece(int copy, int piece) { return 2 * (5 * copy + piece) + 1; }

    // Initialised with the fixture, before SetUp, which needs its path to open the handle.
    SimTz2401Box& box_ = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2701a());
    HidTestBox hid_;
};

TEST_F(Tz2701UserTest, AWrittenNumberIsReadBackFromTheFirstCopy)
{
    const Bytes ones(16, 0x01);
    ASSERT_TRUE(hid_.Tz2701_write_user(ones.data(), 16));
    const auto memory = box_.controllerMemory(0);
    Bytes expected = ones;
    // The number followed by its check byte, 0xF0 for sixteen 0x01 bytes, and the three zero
    // bytes.
    expected.insert(expected.end(), {0xF0, 0, 0, 0});
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(slice(memory, kCopyBase + kCopySize * n, kCopySize), expected) << "copy " << n;
    // Fifteen pieces of four bytes, and no erase first.
    EXPECT_EQ(box_.memoryWrites(), 15);
    EXPECT_TRUE(box_.erasedUnits().empty());
    // A write alone does not make the held number valid; only the read below does.
    EXPECT_FALSE(hid_.user_number_valid());

    ASSERT_TRUE(hid_.Tz2701_read_user());
    EXPECT_EQ(area(hid_), ones);

    // A short number is padded with zeros before its check byte.
    const Bytes short_number = {'4', '2'};
    ASSERT_TRUE(hid_.Tz2701_write_user(short_number.data(), 2));
    ASSERT_TRUE(hid_.Tz2701_read_user());
    EXPECT_EQ(area(hid_), (Bytes{'4', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Seventeen bytes do not fit the 16-byte area, so the write is refused.
    EXPECT_FALSE(hid_.Tz2701_write_user(short_number.data(), 17));
    // The simulator saw no message that broke its rules during any of the exchanges above.
    EXPECT_EQ(sim_.violations().size(), 0u);
}

// A write counts when one copy went out whole: a copy that lost a piece
// would fail its check or hold parts of two numbers, so pieces accepted
// here and there are no stored number.
TEST_F(Tz2701UserTest, AWriteCountsOnlyWhenACopyWentOutWhole)
{
    const Bytes ones(16, 0x01);
    struct Case {
        const char* name;
        int pieces;  // pieces that arrive before every transfer fails
        bool written;
    };
    // A copy is five pieces (20 / 4), so four pieces leave the first copy short, and seven are the
    // first copy plus two pieces of the second.
    const Case cases[] = {
        {"no piece", 0, false},
        {"four pieces of the first copy", 4, false},
        {"the first copy whole", 5, true},
        {"the first copy and two of the second", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box and handle per case keep the memory write count of one case out of the next;
        // no read thread is started because only writes are made.
        SimTz2401Box& box = sim_.plug<SimTz2401Box>(SimTz2401Box::tz2701a());
        HidTestBox hid;
        ASSERT_TRUE(HidDeviceAccess::openAs(hid, sim_.path(box), OLVA_PRODUCT_TZ2701A));
        // A piece that arrives is its two halves.
        sim_.failTransfers(box, olva_sim::kOutputTransfers, 2 * c.pieces, 1000, usb::kErrorIo);
        EXPECT_EQ(hid.Tz2701_write_user(ones.data(), 16), c.written);
        // Every piece that arrives is one memory write, so the count equals the pieces let
        // through.
        EXPECT_EQ(box.memoryWrites(), c.pieces);
        hid.hidClose();
    }
}

TEST_F(Tz2701UserTest, TheFirstCopyThatPassesItsCheckIsTaken)
{
    struct Case {
        const char* name;
        std::array<bool, 3> good;  // copies stored with a right check byte
        int taken;                 // -1: none
    };
    const Case cases[] = {
        {"all good", {true, true, true}, 0},
        {"primary corrupted", {false, true, true}, 1},
        {"two corrupted", {false, false, true}, 2},
        {"all corrupted", {false, false, false}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each copy holds its own number (user numbers 1, 11 and 21), so the area shows which copy
        // was taken.
        for (int n = 0; n < 3; ++n) {
            Bytes copy = storedCopy(user_number(static_cast<std::uint8_t>(10 * n + 1)));
            if (!c.good[static_cast<std::size_t>(n)])
                copy[3] ^= 0x40;
            storeCopy(n, copy);
        }
        // The handle is reused across cases; each case overwrites all three copies before reading.
        EXPECT_EQ(hid_.Tz2701_read_user(), c.taken >= 0);
        EXPECT_EQ(hid_.user_number_valid(), c.taken >= 0);
        if (c.taken >= 0)
            EXPECT_EQ(area(hid_), user_number(static_cast<std::uint8_t>(10 * c.taken + 1)));
        else
            EXPECT_TRUE(area(hid_).empty());
    }
}

TEST_F(Tz2701UserTest, ACopyReadInPartIsSkippedNotTakenAsZeros)
{
    // The first copy is all zeros, which passes its check when read whole;
    // the second holds the number.
    storeCopy(0, Bytes(kCopySize, 0));
    storeCopy(1, storedCopy(user_number(7)));
    // Losing any single piece of copy 0 must make the read move to copy 1 rather than take a
    // partly zeroed buffer.
    for (int piece = 0; piece < 5; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece) + " of the first copy lost");
        // The request is the second report of its piece, index 2 * piece + 1 counting the address
        // reports, so piece 2 fails transfer 5.
        sim_.failTransfers(box_, olva_sim::kOutputTransfers, requestOfPiece(0, piece), 1,
                           usb::kErrorIo);
        ASSERT_TRUE(hid_.Tz2701_read_user());
        EXPECT_EQ(area(hid_), user_number(7));
    }
    // Read whole, the zero copy counts.
    ASSERT_TRUE(hid_.Tz2701_read_user());
    // Taken only now, this shows that the skips above came from the lost piece and not from the
    // copy's contents.
    EXPECT_EQ(area(hid_), Bytes(16, 0));
}

TEST_F(Tz2701UserTest, AFailedReadLeavesNoEarlierNumberBehind)
{
    storeCopy(0, storedCopy(user_number(3)));
    ASSERT_TRUE(hid_.Tz2701_read_user());
    ASSERT_EQ(area(hid_), user_number(3));

    // Later the first copy cannot be read whole and the others are erased:
    // the earlier number must not stay as if it had been read again.
    storeCopy(1, Bytes(kCopySize, 0xFF));
    storeCopy(2, Bytes(kCopySize, 0xFF));
    // Transfer 5 is the request of copy 0's third piece.
    sim_.failTransfers(box_, olva_sim::kOutputTransfers, requestOfPiece(0, 2), 1, usb::kErrorIo);
    EXPECT_FALSE(hid_.Tz2701_read_user());
    EXPECT_FALSE(hid_.user_number_valid());
    // The number read earlier is gone from the area, not kept from the last good read.
    EXPECT_TRUE(area(hid_).empty());
}

TEST_F(Tz2701UserTest, EveryLostTransferOfAReadEndsInTheNumberOrInNone)
{
    storeCopy(0, storedCopy(user_number(5)));
    storeCopy(1, storedCopy(user_number(5)));
    storeCopy(2, storedCopy(user_number(5)));
    // Fails output transfer n of one read at a time, moving on until n lies past the read's last
    // transfer.
    for (int n = 0;; ++n) {
        SCOPED_TRACE("transfer " + std::to_string(n));
        const int before = sim_.transferCount(box_);
        sim_.failTransfers(box_, olva_sim::kOutputTransfers, n, 1, usb::kErrorIo);
        const bool found = hid_.Tz2701_read_user();
        // More than n transfers since before means the failure at index n fell inside this read.
        const bool reached = sim_.transferCount(box_) - before > n;
        // Whatever was lost, the valid flag agrees with the read's result and the area holds the
        // number or nothing.
        EXPECT_EQ(hid_.user_number_valid(), found);
        if (found)
            EXPECT_EQ(area(hid_), user_number(5));
        else
            EXPECT_TRUE(area(hid_).empty());
        // Once the failure lies beyond the read, the read ran untouched and must find the number;
        // this ends the loop.
        if (!reached) {
            EXPECT_TRUE(found);
            break;
        }
        // The one-cycle address is tried again, so one lost report never
        // loses the number.
        EXPECT_TRUE(found);
        // Stops the loop should reads never run out of transfers.
        ASSERT_LT(n, 100);
    }
}

class Tz2701EepromTest : public Tz2701UserTest {};

TEST_F(Tz2701EepromTest, MessagesCarryTheirPayloadsThroughTheBridge)
{
    // Clears the trace so only the reports of these three calls are compared below.
    sim_.clearTrace();
    const Bytes four = {0xD0, 0xD1, 0xD2, 0xD3};
    ASSERT_TRUE(hid_.Tz2701_write_eeprom(4, 8, four.data(), 4));
    hid_.Tz2701_erase_eeprom(0);
    Bytes read(4, 0);
    // The read returns 1 on success, not a bool.
    ASSERT_EQ(hid_.Tz2701_read_eeprom(4, 8, read.data(), 4), 1);
    EXPECT_EQ(read, four);
    // The trace must hold exactly these six reports in this order; an extra, missing or reordered
    // report fails.
    EXPECT_THAT(sim_.reports(box_),
                ElementsAre(Bytes{3, 0xA1, 0x31, 4, 8, 0xD0, 0, 7}, Bytes{3, 0xA2, 0xD1, 0xD2, 0xD3, 0, 0, 7},
                            Bytes{3, 0xA1, 0x30, 0x00, 0xCF, 0xFF, 0, 7},
                            Bytes{3, 0xA2, 0x55, 0x55, 0x55, 0x00, 0, 7},
                            Bytes{3, 0xA5, 0x00, 0x32, 4, 8, 0, 0},
                            Bytes{3, 0xA0, 0xA3, 0x07, 0x00, 4, 8, 0}));
    EXPECT_THAT(box_.erasedUnits(), ElementsAre(0));
    EXPECT_EQ(box_.badMessages(), 0);
}

TEST_F(Tz2701EepromTest, AShortPieceKeepsTheStoredBytesBesideIt)
{
    box_.setControllerMemory(4, 8, {0x11, 0x22, 0x33, 0x44});
    const Bytes one = {0xAB};
    ASSERT_TRUE(hid_.Tz2701_write_eeprom(4, 9, one.data(), 1));
    // Only byte 9 changes; its neighbours in the four-byte piece keep their stored values and the
    // bytes past it stay 0xFF.
    EXPECT_EQ(slice(box_.controllerMemory(4), 8, 6), (Bytes{0x11, 0xAB, 0x33, 0x44, 0xFF, 0xFF}));

    // Without the stored bytes nothing is written: zeros would replace them.
    olva_test::waitBrieflyOnlyForUnansweredReplies(box_, hid_);
    // The answer to the read of the stored bytes is lost, so the write has nothing to merge its
    // two bytes into.
    box_.dropEepromAnswers(0, 1);
    const Bytes two = {0x01, 0x02};
    EXPECT_FALSE(hid_.Tz2701_write_eeprom(4, 8, two.data(), 2));
    // Memory keeps what the first write left.
    EXPECT_EQ(slice(box_.controllerMemory(4), 8, 4), (Bytes{0x11, 0xAB, 0x33, 0x44}));

    // More than one piece's worth is refused whole.
    const Bytes five(5, 0x99);
    // Taken before both refused calls so that any write either makes would show.
    const int writes = box_.memoryWrites();
    EXPECT_FALSE(hid_.Tz2701_write_eeprom(4, 8, five.data(), 5));
    // A length of zero is refused as well.
    EXPECT_FALSE(hid_.Tz2701_write_eeprom(4, 8, five.data(), 0));
    EXPECT_EQ(box_.memoryWrites(), writes);
}

TEST_F(Tz2701EepromTest, TheAnswerIsFoundBehindGsmBytesAndStatusReports)
{
    box_.setControllerMemory(0, 0x40, {1, 2, 3, 4});
    const Bytes others[] = {{3, 0x84, 'O', 'K', '\r', '\n'}, {3, 0x91, 0x20, 1, 0, 0, 0, 0}};
    for (const Bytes& other : others) {
        // The unrelated report reaches the handle just before the answer, which the read must
        // still pick out.
        box_.precedeEepromAnswer(other);
        Bytes read(4, 0);
        ASSERT_EQ(hid_.Tz2701_read_eeprom(0, 0x40, read.data(), 3), 1);
        // Three bytes were asked for, so the fourth byte of the buffer keeps its 0.
        EXPECT_EQ(read, (Bytes{1, 2, 3, 0}));
    }
}

TEST_F(Tz2701EepromTest, TheAnswerReachesAReaderInEventModeToo)
{
    box_.setControllerMemory(1, 0x10, {9, 8, 7, 6});
    box_.precedeEepromAnswer({3, 0x91, 0x20, 1, 0, 0, 0, 0});
    HidDeviceAccess::setEventMode(hid_, true);
    Bytes read(4, 0);
    ASSERT_EQ(hid_.Tz2701_read_eeprom(1, 0x10, read.data(), 4), 1);
    EXPECT_EQ(read, (Bytes{9, 8, 7, 6}));
    // The status report went to its handler, the answer did not.
    ASSERT_TRUE(olva_test::eventually([&] { return hid_.reportCount() > 0; }));
    for (const HidTestBox::Report& report : hid_.reports())
        EXPECT_EQ(report.bytes[1], 0x91);
    // Event mode is turned off again before the fixture's TearDown.
    HidDeviceAccess::setEventMode(hid_, false);
}

TEST_F(Tz2701EepromTest, OtherModelsSendNothing)
{
    // The model is changed after the open, so every call below sees a box that is not a Tz2701A.
    HidDeviceAccess::setModel(hid_, OLVA_PRODUCT_TZ2401B);
    sim_.clearTrace();
    const Bytes four(4, 1);
    Bytes read(4, 0);
    EXPECT_FALSE(hid_.Tz2701_write_eeprom(0, 0, four.data(), 4));
    EXPECT_EQ(hid_.Tz2701_read_eeprom(0, 0, read.data(), 4), 0);
    hid_.Tz2701_erase_eeprom(1);
    EXPECT_FALSE(hid_.Tz2701_read_user());
    // None of the calls sent a single report.
    EXPECT_TRUE(sim_.reports(box_).empty());
}

// The USB chip's user number: register reports [0, 0x60, ...] and 4-byte
// GET_REPORTs of the register's value.
class ChipUserTest : public olva_test::HidSimTest {
protected:
    // Register number low byte first, then high byte, then 0x10; select(0x110) is {0, 0x60, 0x10,
    // 0x01, 0x10}.
    static Bytes select(std::uint16_t reg)
    {
        return {0, 0x60, static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8),
                0x10};
    }
    // A value report carries one byte, then 0 and 0x20.
    static Bytes value(std::uint8_t v) { return {0, 0x60, v, 0, 0x20}; }

    SimRegisterBox& box_ = sim_.plug<SimRegisterBox>();
    HidTestBox hid_;
};

TEST_F(ChipUserTest, TheReadIsFortyFiveReportsSixteenAnswersAnd180Ms)
{
    ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2501B, 0x80));
    // These three pins come back in the last report of the read.
    HidDeviceAccess::setPins(hid_, 0x1B, 0x1F, 0x35);
    box_.setMemory(0x52, 112, user_number(0x30));
    const int before = sim_.transferCount(box_);
    Bytes out(16, 0);
    ASSERT_TRUE(hid_.Tz2402D_ReadUser(out.data()));
    EXPECT_EQ(out, user_number(0x30));

    std::vector<Bytes> expected;
    auto reg = [&](std::uint16_t r, std::uint8_t v) {
        expected.push_back(select(r));
        expected.push_back(value(v));
    };
    reg(0x100, 0x01);
    reg(0x110, 0x52);
    reg(0x111, 0x2E);
    reg(0x112, 0x03);
    reg(0x0B, 0xE0);
    reg(0x08, 0x41);
    // Six register writes give 12 reports; eight rounds of a write and two selects give 32; the
    // pin report gives one more, 45 in all.
    for (int k = 0; k < 8; ++k) {
        reg(0x0B, static_cast<std::uint8_t>(0x80 + k));
        expected.push_back(select(0x09));
        expected.push_back(select(0x0A));
    }
    expected.push_back({0, 0x60, 0x1B, 0x1F, 0x35});
    const auto reports = sim_.reports(box_);
    EXPECT_EQ(reports.size(), 45u);
    EXPECT_THAT(reports, ElementsAreArray(expected));
    // Sixteen GET_REPORTs besides the 45 output reports, two per round.
    EXPECT_EQ(sim_.transferCount(box_) - before - 45, 16);
    const std::vector<int> pauses = sleeper_.mine();
    EXPECT_THAT(pauses, Each(20));
    // Nine pauses of 20 ms each, 180 ms in all.
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0), 180);
    EXPECT_EQ(box_.misconfiguredCommands(), 0);
}

TEST_F(ChipUserTest, ATz2402dRestoresItsOwnPinsAndNoPinReset)
{
    ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2402B, 0x70));
    HidDeviceAccess::setPins(hid_, 0x3C, 0x1C, 0);
    Bytes out(16, 0);
    ASSERT_TRUE(hid_.Tz2402D_ReadUser(out.data()));
    const auto reports = sim_.reports(box_);
    ASSERT_EQ(reports.size(), 45u);
    EXPECT_EQ(reports.back(), (Bytes{0, 0x60, 0x3C, 0x1C, 0x3F}));
    // No memory was set on this box, so the number reads back as all 0xFF.
    EXPECT_EQ(out, Bytes(16, 0xFF));
}

TEST_F(ChipUserTest, AFailedRegisterReadKeepsItsByteAndFailsTheRead)
{
    ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2501B, 0x80));
    box_.setMemory(0x52, 112, user_number(1));
    // Times out the fifth GET_REPORT, index 4 counted from zero.
    sim_.failTransfers(box_, olva_sim::kGetReports, 4, 1, usb::kErrorTimeout);
    Bytes out(16, 0xEE);
    EXPECT_FALSE(hid_.Tz2402D_ReadUser(out.data()));
    Bytes expected = user_number(1);
    // The lost answer leaves byte 4 as it was, while the other fifteen bytes are still read and
    // the read returns false.
    expected[4] = 0xEE;
    EXPECT_EQ(out, expected);
}

TEST_F(ChipUserTest, AWrittenNumberIsReadBack)
{
    for (const auto& [model, version] : {std::pair{OLVA_PRODUCT_TZ2501B, 0x80}, std::pair{OLVA_PRODUCT_TZ2402B, 0x70}}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), model,
                                            static_cast<std::uint8_t>(version)));
        // Each model writes a different number, so a read that returned the previous model's
        // number would fail.
        const Bytes user = user_number(static_cast<std::uint8_t>(model));
        sim_.clearTrace();
        ASSERT_TRUE(hid_.Tz2402D_WriteUser(user.data()));
        // Words 56..63: command values 0xF8..0xFF, 20 ms each.
        const auto reports = sim_.reports(box_);
        // Ten reports before the data, six for each of the eight words, and one at the end: 59.
        ASSERT_EQ(reports.size(), 10u + 8 * 6 + 1);
        EXPECT_EQ(reports[10 + 5], value(0xF8));
        // Report 10 + 42 + 5 = 57 is the value report of the last word.
        EXPECT_EQ(reports[10 + 7 * 6 + 5], value(0xFF));
        Bytes out(16, 0);
        ASSERT_TRUE(hid_.Tz2402D_ReadUser(out.data()));
        EXPECT_EQ(out, user);
        EXPECT_EQ(box_.misconfiguredCommands(), 0);
        // Closed so the next model can open the same box.
        hid_.hidClose();
    }
    // A register write that fails makes the whole write fail.
    ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2501B, 0x80));
    // Output transfers 12, 13 and 14 fail, so some register write inside the sequence is lost.
    sim_.failTransfers(box_, olva_sim::kOutputTransfers, 12, 3, usb::kErrorIo);
    const Bytes user = user_number(99);
    EXPECT_FALSE(hid_.Tz2402D_WriteUser(user.data()));
}

// The open checks the microphone register while a library call may already
// read the user number: neither moves the register address under the other.
TEST_F(ChipUserTest, ARegisterReadOfAnotherThreadLeavesTheNumberWhole)
{
    constexpr std::uint16_t kMicRegister = 0x282;
    ASSERT_TRUE(HidDeviceAccess::openAs(hid_, sim_.path(box_), OLVA_PRODUCT_TZ2501B, 0x80));
    box_.setMemory(0x52, 112, user_number(0x30));
    box_.setReg(kMicRegister, 0x5A);
    std::atomic<bool> stop{false};
    std::atomic<int> mic_reads{0};
    std::atomic<int> wrong_mic{0};
    // Stands in for the open's check: reads the microphone register and restores the GPIO address,
    // over and over, while the main thread reads the number.
    std::thread open_check([&] {
        while (!stop.load()) {
            std::uint8_t mic = 0;
            EXPECT_TRUE(hid_.Tz2402D_Reg_Read(kMicRegister, mic));
            hid_.Tz2501B_Restore_read_gpioaddr();
            wrong_mic += mic != 0x5A;
            ++mic_reads;
        }
    });
    // Waits until the other thread is running, so the reads below overlap with it.
    ASSERT_TRUE(olva_test::eventually([&] { return mic_reads.load() > 0; }));
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        Bytes out(16, 0);
        EXPECT_TRUE(hid_.Tz2402D_ReadUser(out.data()));
        EXPECT_EQ(out, user_number(0x30));
    }
    stop = true;
    // Joined before the checks, so the counters are final.
    open_check.join();
    EXPECT_EQ(wrong_mic.load(), 0);
    // Neither thread's traffic wrote into the microphone register.
    EXPECT_EQ(box_.reg(kMicRegister), 0x5A);
    EXPECT_EQ(box_.misconfiguredCommands(), 0);
}

}  // namespace
