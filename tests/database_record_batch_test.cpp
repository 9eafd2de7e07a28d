// Deleting many call records at once, on real SQLite files: each id gets
// what deleting it alone gives (checked on a twin file deleted id by id),
// the batch is one transaction, and a batch that cannot be committed
// deletes nothing and says so for every id.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/Database.h"
#include "support/database_fixture.h"

namespace {

using olva_test::SqliteFile;

constexpr int kBatchRecords = 10;

const std::vector<long long> kAllBatchIds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class RecordBatchTest : public olva_test::OpenDatabaseTest {
protected:
    void SetUp() override
    {
        OpenDatabaseTest::SetUp();
        fill(file());
    }

    // Records 1 to 10 in a file that has none.
    static void fill(const std::string& path)
    {
        std::string insert = "BEGIN;";
        for (int i = 1; i <= kBatchRecords; ++i)
            insert += "INSERT INTO recordinfo VALUES (null, 1, 1, 1, '" + std::to_string(i) + "', '', '', " +
                      std::to_string(1000 + i) + ", " + std::to_string(2000 + i) + ", '', 0, '');";
        SqliteFile(path).exec(insert + "COMMIT");
    }

    // Starts again on a new file of ten records.
    void renew()
    {
        ASSERT_EQ(db_.CloseDbase(), 0);
        ASSERT_EQ(std::remove(file().c_str()), 0);
        ASSERT_EQ(db_.OpenDbase((dir_.path() + "/").c_str()), 0);
        fill(file());
    }

    static std::vector<long long> ids_in(const std::string& path)
    {
        return SqliteFile(path).integers("SELECT recordid FROM recordinfo ORDER BY recordid");
    }
};

TEST_F(RecordBatchTest, EachIdGetsWhatDeletingItAloneGives)
{
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<long long> left;
        const char* setup = "";  // run on both files first
    };
    // A file another program wrote may refuse to give up a record.
    const char* kKeepFive =
        "CREATE TRIGGER keep_five BEFORE DELETE ON recordinfo WHEN old.recordid = 5 "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END";
    const Case cases[] = {
        {"all there", {1, 2, 3}, {4, 5, 6, 7, 8, 9, 10}},
        {"some missing", {2, 99, 4, 11}, {1, 3, 5, 6, 7, 8, 9, 10}},
        {"none there", {11, 1000}, kAllBatchIds},
        {"the same id twice", {5, 5, 6}, {1, 2, 3, 4, 7, 8, 9, 10}},
        {"ids no record can have", {0, -1, INT_MIN, INT_MAX}, kAllBatchIds},
        {"every record", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {}},
        {"no id", {}, kAllBatchIds},
        {"one refused by the file", {4, 5, 6}, {1, 2, 3, 5, 7, 8, 9, 10}, kKeepFive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        olva_test::TempDir twin_dir;
        Database twin;
        ASSERT_EQ(twin.OpenDbase((twin_dir.path() + "/").c_str()), 0);
        const std::string twin_file = twin_dir.file("olva.db");
        fill(twin_file);
        if (*c.setup) {
            SqliteFile(file()).exec(c.setup);
            SqliteFile(twin_file).exec(c.setup);
        }

        std::vector<int> alone;
        for (const int id : c.ids)
            alone.push_back(twin.DelRecord(id));
        EXPECT_EQ(db_.DelRecords(c.ids), alone);
        EXPECT_EQ(ids_in(file()), c.left);
        EXPECT_EQ(ids_in(twin_file), c.left);
    }
}

TEST_F(RecordBatchTest, TheBatchIsOneTransaction)
{
    // The log sees the connections opened after it.
    olva_test::StatementLog log;
    ASSERT_EQ(db_.OpenDbase((dir_.path() + "/").c_str()), 0);
    log.clear();
    const std::vector<int> ids = {1, 3, 5, 7, 9};
    EXPECT_EQ(db_.DelRecords(ids), std::vector<int>(ids.size(), 0));

    const std::vector<std::string>& run = log.statements();
    ASSERT_EQ(run.size(), ids.size() + 2);
    EXPECT_EQ(run.front(), "BEGIN IMMEDIATE");
    EXPECT_EQ(run.back(), "COMMIT");
    for (std::size_t i = 1; i + 1 < run.size(); ++i)
        EXPECT_EQ(run[i], "DELETE FROM recordinfo WHERE recordid=?");
    EXPECT_EQ(ids_in(file()), (std::vector<long long>{2, 4, 6, 8, 10}));
}

// Another connection holds the file: as a writer the batch cannot begin, as
// a reader it cannot be committed. Either way every id fails as it fails
// alone, nothing is deleted, and no transaction is left open.
TEST_F(RecordBatchTest, ABatchThatCannotBeCommittedDeletesNothing)
{
    struct Case {
        const char* name;
        const char* held;  // run on another connection, kept open
    };
    const Case cases[] = {
        {"another connection writes", "BEGIN IMMEDIATE"},
        {"another connection holds the file whole", "BEGIN EXCLUSIVE"},
        {"another connection reads", "BEGIN; SELECT count(*) FROM recordinfo"},
    };
    const std::vector<int> ids = {2, 99, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        {
            SqliteFile other(file());
            other.exec(c.held);
            EXPECT_EQ(db_.DelRecords(ids), std::vector<int>(ids.size(), SQLITE_BUSY));
            for (const int id : ids)
                EXPECT_EQ(db_.DelRecord(id), SQLITE_BUSY) << id;
        }
        EXPECT_EQ(ids_in(file()), kAllBatchIds);
        EXPECT_EQ(db_.DelRecords(ids), std::vector<int>(ids.size(), 0));
        EXPECT_EQ(ids_in(file()), (std::vector<long long>{1, 3, 5, 6, 7, 8, 9, 10}));
    }
}

// A failure that SQLite answers by rolling the whole transaction back
// undoes the records deleted before it: none of the batch is reported
// deleted, and none is.
TEST_F(RecordBatchTest, AFailureThatEndsTheTransactionFailsTheWholeBatch)
{
    SqliteFile(file()).exec(
        "CREATE TRIGGER undo_at_five BEFORE DELETE ON recordinfo WHEN old.recordid = 5 "
        "BEGIN SELECT RAISE(ROLLBACK, 'undone'); END");
    const std::vector<int> ids = {4, 5, 6};
    EXPECT_EQ(db_.DelRecords(ids), std::vector<int>(ids.size(), SQLITE_CONSTRAINT));
    EXPECT_EQ(ids_in(file()), kAllBatchIds);
    // The connection takes the next batch.
    EXPECT_EQ(db_.DelRecords(std::vector<int>{1, 2}), (std::vector<int>{0, 0}));
    EXPECT_EQ(ids_in(file()), (std::vector<long long>{3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
