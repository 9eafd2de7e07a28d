// The kernel's socket tables read for the owner of a connection's other end
// and of a listener: rows as a little-endian kernel writes them, IPv4 and
// IPv6 (v4-mapped too), rows that are not rows, and the lookups through the
// /proc root, where the service reads them when the kernel's socket
// diagnostics cannot be asked.
#include "ukit/peer_account.h"
#include "ukit/socket_owner.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/fake_paths.h"
#include "support/socket_tables_only.h"
#include "support/temp_dir.h"

namespace olva_test {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using web::SocketEnd;

SocketEnd end_of(const char* address, unsigned short port)
{
    return web::socket_end(tcp::endpoint(make_address(address), port));
}

constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
constexpr const char* kHeading6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr tm->when retrnsmt   uid  timeout inode";

// A row of /proc/net/tcp: local and remote "ADDR:PORT" as the kernel prints
// them, then the columns up to the inode and a tail; state "01" is
// ESTABLISHED, "0A" LISTEN.
std::string row(const std::string& local, const std::string& remote, const std::string& uid,
                const std::string& inode = "48121", const std::string& state = "01")
{
    return "   3: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1";
}

// A listener's row: no remote end.
std::string listener_row(const std::string& local, const std::string& uid, const std::string& inode = "48122")
{
    const bool v6 = local.size() > 13;
    return row(local, v6 ? "00000000000000000000000000000000:0000" : "00000000:0000", uid, inode, "0A");
}

class SocketTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        if constexpr (std::endian::native != std::endian::little)
            GTEST_SKIP() << "the tables here are written as a little-endian kernel writes them";
    }
};

TEST_F(SocketTables, RowsReadAsTheKernelWritesThem)
{
    struct Case {
        std::string line;
        SocketEnd local;
        SocketEnd remote;
        unsigned uid;
        unsigned long inode;
        unsigned state = 1;
    };
    const Case cases[] = {
        // 127.0.0.1:53956 to 127.0.0.1:8054: the bytes of each address word
        // stand in the machine's order, the port in plain hex.
        {row("0100007F:D2C4", "0100007F:1F76", "1000"), end_of("127.0.0.1", 53956), end_of("127.0.0.1", 8054),
         1000, 48121},
        {row("0200007F:0050", "0100007F:1F76", "0"), end_of("127.0.0.2", 80), end_of("127.0.0.1", 8054), 0, 48121},
        {row("0A01A8C0:FFFF", "00000000:0000", "4294967295", "7"), end_of("192.168.1.10", 65535),
         end_of("0.0.0.0", 0), 4294967295u, 7},
        // ::1 and ::ffff:127.0.0.1 in tcp6, and a global address.
        {row("00000000000000000000000001000000:D2C4", "00000000000000000000000001000000:1F76", "65534"),
         end_of("::1", 53956), end_of("::1", 8054), 65534, 48121},
        {row("0000000000000000FFFF00000100007F:D2C4", "0000000000000000FFFF00000100007F:1F76", "1000"),
         end_of("127.0.0.1", 53956), end_of("::ffff:127.0.0.1", 8054), 1000, 48121},
        {row("B80D0120000000000000000001000000:1234", "00000000000000000000000000000000:0000", "5", "0"),
         end_of("2001:db8::1", 0x1234), end_of("::", 0), 5, 0},
        // Blanks as wide as the kernel pads them, or tabs.
        {"0:\t0100007F:D2C4\t0100007F:1F76 01 0:0 0:0 0 1000 0 9", end_of("127.0.0.1", 53956),
         end_of("127.0.0.1", 8054), 1000, 9},
        // A listener, and a socket in TIME_WAIT, which no process holds.
        {listener_row("0100007F:1F76", "1000"), end_of("127.0.0.1", 8054), end_of("0.0.0.0", 0), 1000, 48122,
         web::kTcpListen},
        {row("0100007F:D2C4", "0100007F:1F76", "0", "0", "06"), end_of("127.0.0.1", 53956),
         end_of("127.0.0.1", 8054), 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<web::SocketRow> parsed = web::parse_socket_row(c.line);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->local == c.local);
        EXPECT_TRUE(parsed->remote == c.remote);
        EXPECT_EQ(parsed->uid, c.uid);
        EXPECT_EQ(parsed->inode, c.inode);
        EXPECT_EQ(parsed->state, c.state);
    }
}

TEST_F(SocketTables, WhatIsNoRowIsNotRead)
{
    const std::string lines[] = {
        kHeading,
        kHeading6,
        "",
        "   ",
        row("0100007F:D2C4", "0100007F:1F76", "1000").substr(0, 60),  // cut short
        row("100007F:D2C4", "0100007F:1F76", "1000"),                 // 7 digits
        row("0100007F0100007F:D2C4", "0100007F:1F76", "1000"),        // neither IPv4 nor IPv6
        row("0100007G:D2C4", "0100007F:1F76", "1000"),                // not hex
        row("+100007F:D2C4", "0100007F:1F76", "1000"),
        row("-100007F:D2C4", "0100007F:1F76", "1000"),
        row("0100007F:D2C", "0100007F:1F76", "1000"),                 // 3-digit port
        row("0100007F:D2C45", "0100007F:1F76", "1000"),
        row("0100007FD2C4", "0100007F:1F76", "1000"),                 // no colon
        row("0100007F:D2C4", "0100007F:1F76:", "1000"),
        row("0100007F:D2C4", "0100007F:1F76", "-1"),
        row("0100007F:D2C4", "0100007F:1F76", "10x0"),
        row("0100007F:D2C4", "0100007F:1F76", "4294967296"),         // above 32 bits
        row("0100007F:D2C4", "0100007F:1F76", "1000", "inode"),
        row("0100007F:D2C4", "0100007F:1F76", "1000", "48121", "0G"),                // state not hex
        row("0100007F:D2C4", "0100007F:1F76", "1000", "48121", "100"),               // above a byte
        row("00000000000000000000000001000000:D2C4", "0000000000000000000000000100000:1F76", "1000"),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(web::parse_socket_row(line));
    }
}

// The client's row of a connection names the client's account: its local
// end is the far end of ours. The listener's own row of the same connection
// lies in the same table with the ends the other way round.
TEST_F(SocketTables, TheOwnerIsTheRowWithTheFarEndAsItsLocalEnd)
{
    const std::string tcp = std::string(kHeading) + "\n" +
                            row("0100007F:1F76", "00000000:0000", "0", "100") + "\n" +      // the listener
                            row("0100007F:D2C4", "0100007F:1F76", "0", "0") + "\n" +        // closed: no inode
                            row("0200007F:D2C4", "0100007F:1F76", "4242") + "\n" +          // another address
                            "garbage\n" +
                            row("0100007F:D2C4", "0100007F:1F76", "1000") + "\n" +          // the client
                            row("0100007F:1F76", "0100007F:D2C4", "0", "200") + "\n";       // our socket
    const std::string tcp6 = std::string(kHeading6) + "\n" +
                             row("0000000000000000FFFF00000100007F:D2C5", "0000000000000000FFFF00000100007F:1F76",
                                 "65534") + "\n";
    struct Case {
        const char* what;
        const std::string* table;
        SocketEnd local;
        SocketEnd remote;
        std::optional<unsigned> owner;
    };
    const Case cases[] = {
        {"the client", &tcp, end_of("127.0.0.1", 53956), end_of("127.0.0.1", 8054), 1000u},
        {"our own socket", &tcp, end_of("127.0.0.1", 8054), end_of("127.0.0.1", 53956), 0u},
        {"another address", &tcp, end_of("127.0.0.2", 53956), end_of("127.0.0.1", 8054), 4242u},
        {"an IPv6 client of our IPv4 address", &tcp6, end_of("127.0.0.1", 53957), end_of("127.0.0.1", 8054),
         65534u},
        {"no row", &tcp, end_of("127.0.0.1", 53957), end_of("127.0.0.1", 8054), std::nullopt},
        {"another port of ours", &tcp, end_of("127.0.0.1", 53956), end_of("127.0.0.1", 8055), std::nullopt},
        {"IPv6 only in tcp6", &tcp, end_of("127.0.0.1", 53957), end_of("127.0.0.1", 8054), std::nullopt},
        {"an empty table", nullptr, end_of("127.0.0.1", 53956), end_of("127.0.0.1", 8054), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream table(c.table ? *c.table : std::string());
        EXPECT_EQ(web::socket_owner(table, c.local, c.remote), c.owner);
    }
}

// The listeners that may take a connection to a loopback address and
// port: on that address, the IPv4 wildcard or the IPv6 wildcard, which may
// take IPv4 connections too; never another address, a socket that is not
// listening or one that no process holds. Listeners of several accounts
// that may take it name no one: they stand side by side only where some
// are v6-only or bound to devices, which the tables do not show (another
// account's listener on 127.0.0.1 bound to the loopback device takes the
// browser's packets, whatever the user's one bound to another device).
TEST_F(SocketTables, TheListenerIsTheRowThatWouldTakeTheConnection)
{
    const std::string tcp = std::string(kHeading) + "\n" +
                            listener_row("0100007F:1F76", "1001") + "\n" +            // 127.0.0.1:8054
                            listener_row("00000000:1F77", "1002") + "\n" +            // 0.0.0.0:8055
                            listener_row("0200007F:1F7A", "1006") + "\n" +            // 127.0.0.2:8058
                            row("0100007F:1F7B", "0100007F:D2C4", "1007") + "\n" +    // 8059 connected, not listening
                            listener_row("0100007F:1F7C", "0", "0") + "\n" +          // 8060 of no process
                            listener_row("00000000:1F7E", "1008") + "\n" +            // 0.0.0.0:8062
                            listener_row("0100007F:1F7F", "1010") + "\n" +            // 127.0.0.1:8063, one device
                            listener_row("0100007F:1F7F", "1011") + "\n" +            // 127.0.0.1:8063, another
                            listener_row("0100007F:1F80", "1012") + "\n" +            // 127.0.0.1:8064, one device
                            listener_row("0100007F:1F80", "1012") + "\n" +            // 127.0.0.1:8064, another
                            listener_row("00000000:1F81", "1013") + "\n" +            // 0.0.0.0:8065
                            listener_row("0100007F:1F81", "1013") + "\n" +            // 127.0.0.1:8065
                            "garbage\n";
    const std::string tcp6 = std::string(kHeading6) + "\n" +
                             listener_row("00000000000000000000000000000000:1F77", "1003") + "\n" +  // [::]:8055
                             listener_row("00000000000000000000000000000000:1F78", "1004") + "\n" +  // [::]:8056
                             listener_row("00000000000000000000000001000000:1F79", "1005") + "\n" +  // [::1]:8057
                             listener_row("0000000000000000FFFF00000100007F:1F7E", "1009") + "\n" +  // 127.0.0.1:8062
                             listener_row("00000000000000000000000000000000:1F81", "1013") + "\n";   // [::]:8065
    struct Case {
        const char* address;
        unsigned short port;
        std::optional<unsigned> owner;
    };
    const Case cases[] = {
        {"127.0.0.1", 8054, 1001u},
        {"::1", 8054, std::nullopt},
        {"127.0.0.1", 8055, std::nullopt},  // the IPv4 wildcard and the IPv6 one, which may be dual-stack
        {"::1", 8055, 1003u},
        {"127.0.0.1", 8056, 1004u},  // the IPv6 wildcard, which may be dual-stack
        {"::1", 8056, 1004u},
        {"127.0.0.1", 8057, std::nullopt},
        {"::1", 8057, 1005u},
        {"127.0.0.1", 8058, std::nullopt},
        {"127.0.0.1", 8059, std::nullopt},
        {"127.0.0.1", 8060, std::nullopt},
        {"127.0.0.1", 8061, std::nullopt},
        {"127.0.0.1", 8062, std::nullopt},  // its own address beside another account's wildcard
        {"127.0.0.1", 8063, std::nullopt},  // one address, two accounts
        {"127.0.0.1", 8064, 1012u},         // one address, one account twice
        {"127.0.0.1", 8065, 1013u},         // every address that takes it, one account
        {"::1", 8065, 1013u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.port));
        std::istringstream v4_table(tcp);
        std::istringstream v6_table(tcp6);
        EXPECT_EQ(web::table_listener_owner(v4_table, v6_table, end_of(c.address, c.port)), c.owner);
    }
}

TEST_F(SocketTables, ThePeersAccountIsReadUnderTheProcRoot)
{
    const SocketTablesOnly tables_only;
    TempDir temp;
    FakePaths paths;
    paths.setProcRoot(temp.file("proc"));
    const tcp::endpoint ours(make_address("127.0.0.1"), 8054);
    const tcp::endpoint peer(make_address("127.0.0.1"), 53956);

    EXPECT_EQ(web::peer_account(peer, ours), std::nullopt) << "no tables at all";

    std::filesystem::create_directories(temp.file("proc/net"));
    writeFile(temp.file("proc/net/tcp6"), std::string(kHeading6) + "\n" +
                                              row("0000000000000000FFFF00000100007F:D2C4",
                                                  "0000000000000000FFFF00000100007F:1F76", "65534") + "\n");
    EXPECT_EQ(web::peer_account(peer, ours), 65534u) << "only tcp6";

    writeFile(temp.file("proc/net/tcp"), std::string(kHeading) + "\n" +
                                             row("0100007F:D2C4", "0100007F:1F76", "1000") + "\n");
    EXPECT_EQ(web::peer_account(peer, ours), 1000u);
    EXPECT_EQ(web::peer_account(tcp::endpoint(make_address("127.0.0.1"), 1), ours), std::nullopt);
}

TEST_F(SocketTables, TheListenersAccountIsReadUnderTheProcRoot)
{
    const SocketTablesOnly tables_only;
    TempDir temp;
    FakePaths paths;
    paths.setProcRoot(temp.file("proc"));
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), 8054), std::nullopt) << "no tables at all";

    std::filesystem::create_directories(temp.file("proc/net"));
    writeFile(temp.file("proc/net/tcp6"), std::string(kHeading6) + "\n" +
                                              listener_row("00000000000000000000000000000000:1F76", "65534") + "\n");
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), 8054), 65534u) << "only tcp6";
    EXPECT_EQ(web::listener_owner(make_address("::1"), 8054), 65534u);

    writeFile(temp.file("proc/net/tcp"), std::string(kHeading) + "\n" + listener_row("0100007F:1F76", "1000") + "\n" +
                                             listener_row("0100007F:1F77", "1000") + "\n");
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), 8054), std::nullopt) << "beside another account's [::]";
    EXPECT_EQ(web::listener_owner(make_address("::1"), 8054), 65534u);
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), 8055), 1000u);
    EXPECT_EQ(web::listener_owner(make_address("127.0.0.1"), 8056), std::nullopt);
}

TEST(RefusedAccounts, EachAccountIsLoggedOnceAndTheMemoryIsBounded)
{
    web::RefusedAccounts refused;
    EXPECT_TRUE(refused.first_refusal(65534u));
    EXPECT_FALSE(refused.first_refusal(65534u));
    EXPECT_TRUE(refused.first_refusal(std::nullopt));
    EXPECT_FALSE(refused.first_refusal(std::nullopt));
    EXPECT_TRUE(refused.first_refusal(0u));
    unsigned uid = 1;
    while (refused.first_refusal(uid))
        ++uid;
    EXPECT_EQ(uid, web::RefusedAccounts::kMaxRemembered - 3 + 1);
    EXPECT_FALSE(refused.first_refusal(100000u));
}

}  // namespace
}  // namespace olva_test
