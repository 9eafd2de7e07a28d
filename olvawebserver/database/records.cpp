// Call records: adding, editing, deleting, counting and reading them.
#include <string>

#include "database/Database.h"
#include "database/record_rows.h"
#include "database/statement.h"

namespace olva_db {

// Fills a record from a row whose column 0 is recordid and whose columns 1 to 11 are the stored
// fields in table order; reserved is never read from a column and stays 0 from the
// value-initialisation.
RECORD_INFO read_record(sqlite3_stmt* stmt)
{
    RECORD_INFO record{};
    record.recordid = sqlite3_column_int(stmt, 0);
    record.inchlno = sqlite3_column_int(stmt, 1);
    record.outchlno = sqlite3_column_int(stmt, 2);
    record.type = sqlite3_column_int(stmt, 3);
    copy_column(stmt, 4, record.phone);
    copy_column(stmt, 5, record.dtmf);
    copy_column(stmt, 6, record.area);
    record.begintime = sqlite3_column_int64(stmt, 7);
    record.endtime = sqlite3_column_int64(stmt, 8);
    copy_column(stmt, 9, record.path);
    record.filesize = sqlite3_column_int(stmt, 10);
    copy_column(stmt, 11, record.memo);
    return record;
}

// Builds the WHERE text and its bound values in the order of their ? marks; a filter of type 2 and
// period {100, 200} with no condition gives " WHERE recordinfo.type=? AND recordinfo.begintime>?
// AND recordinfo.endtime<?" with values 2, 100, 200, while an empty filter and condition give
// empty text, so every row is covered.
QueryTail where_of(const RECORD_FILTER& filter, std::string_view condition)
{
    QueryTail tail;
    const char* joiner = " WHERE ";
    auto add = [&](std::string_view term) {
        tail.text += joiner;
        tail.text += term;
        joiner = " AND ";
    };
    if (!condition.empty())
        add(condition);
    if (filter.type) {
        add("recordinfo.type=?");
        tail.values.emplace_back(std::int64_t{*filter.type});
    }
    if (filter.period) {
        add("recordinfo.begintime>? AND recordinfo.endtime<?");
        tail.values.emplace_back(filter.period->begin_after);
        tail.values.emplace_back(filter.period->end_before);
    }
    return tail;
}

// The page's count and offset are pushed after the filter's values because LIMIT ? OFFSET ? comes
// after the WHERE marks; tie_break goes right after the ORDER BY key, so a caller can order rows
// that share that key further.
QueryTail select_tail(const RECORD_SELECT& query, std::string_view condition, std::string_view tie_break)
{
    QueryTail tail = where_of(query.filter, condition);
    if (query.page) {
        tail.text += " ORDER BY recordinfo.begintime DESC";
        tail.text += tie_break;
        tail.text += " LIMIT ? OFFSET ?";
        tail.values.emplace_back(query.page->count);
        tail.values.emplace_back(query.page->offset);
    } else {
        tail.text += " ORDER BY recordinfo.recordid";
        tail.text += tie_break;
    }
    return tail;
}

}  // namespace olva_db

using namespace olva_db;

namespace {

// The null lets SQLite assign recordid; the eleven marks take the eleven values of stored_values
// in the same order.
constexpr const char* kInsertRecord = "INSERT INTO recordinfo VALUES (null, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The SET list follows stored_values' order, and the caller appends recordid last for the WHERE
// mark.
constexpr const char* kUpdateRecord =
    "UPDATE recordinfo SET inchlno=?, outchlno=?, type=?, phone=?, dtmf=?, area=?, begintime=?, "
    "endtime=?, path=?, filesize=?, memo=? WHERE recordid=?";
constexpr const char* kUpdateRecordMemo = "UPDATE recordinfo SET memo=? WHERE recordid=?";
constexpr const char* kDeleteRecord = "DELETE FROM recordinfo WHERE recordid=?";
// Takes the file for writing at once, so that a file another connection
// writes fails the whole batch before anything is deleted.
constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kDeleteRecordsBefore = "DELETE FROM recordinfo WHERE begintime<?";
constexpr const char* kDeletePhoneRecordsBefore = "DELETE FROM recordinfo WHERE phone=? AND begintime<?";
constexpr const char* kCountRecords = "SELECT count(*) FROM recordinfo";
constexpr const char* kMaxRecordId = "SELECT MAX(recordid) FROM recordinfo";
constexpr const char* kPhoneHasRecord = "SELECT 1 FROM recordinfo WHERE phone=? LIMIT 1";

// The tail is either empty or starts with a space, so it can follow the table name directly.
std::string select_records(const std::string& tail)
{
    return std::string("SELECT ") + kRecordColumns + " FROM recordinfo" + tail;
}

// Every stored field, in column order after recordid.
std::vector<Value> stored_values(const RECORD_INFO& record)
{
    // This order must match both kInsertRecord's columns and kUpdateRecord's SET list; recordid
    // and reserved are left out.
    return {
        std::int64_t{record.inchlno},   std::int64_t{record.outchlno}, std::int64_t{record.type},
        record_text(record.phone),      record_text(record.dtmf),      record_text(record.area),
        std::int64_t{record.begintime}, std::int64_t{record.endtime},  record_text(record.path),
        std::int64_t{record.filesize},  record_text(record.memo),
    };
}

}  // namespace

RECORD_FILTER record_filter_of(int phone_type, std::int64_t start_time, std::int64_t end_time)
{
    RECORD_FILTER filter;
    // A type of 0 leaves the type unset, and a start of 0 with an end of 500 leaves the period
    // unset, so only positive pairs restrict.
    if (phone_type != 0)
        filter.type = phone_type;
    if (start_time >= 1 && end_time >= 1)
        filter.period = RECORD_PERIOD{start_time, end_time};
    return filter;
}

RECORD_PAGE record_page_of(int page, int limit)
{
    // Page 3 of limit 20 gives offset (3-1)*20 = 40 and count 20; page is widened before the
    // subtraction, so even INT_MIN pages cannot overflow; page 0 gives a negative offset, which
    // counts as 0.
    return RECORD_PAGE{(static_cast<std::int64_t>(page) - 1) * limit, limit};
}

int Database::AddRecord(RECORD_INFO& record)
{
    std::int32_t id = 0;
    // The new id is copied into the record only when the insert succeeded, so a failed add leaves
    // recordid as it was.
    const int res = insert(db_, "add record", kInsertRecord, stored_values(record), id);
    if (res == 0)
        record.recordid = id;
    return res;
}

int Database::EdtRecord(const RECORD_INFO& record)
{
    std::vector<Value> values = stored_values(record);
    values.emplace_back(std::int64_t{record.recordid});
    return run(db_, "edit record", kUpdateRecord, values);
}

int Database::EdtRecord(int recordid, const char* memo)
{
    const Value values[] = {text_of(memo), std::int64_t{recordid}};
    return run(db_, "edit record memo", kUpdateRecordMemo, values);
}

int Database::DelRecord(int recordid)
{
    const Value values[] = {std::int64_t{recordid}};
    return run(db_, "delete record", kDeleteRecord, values);
}

std::vector<int> Database::DelRecords(std::span<const int> recordids)
{
    const char* what = "delete records";
    if (!db_)
        return std::vector<int>(recordids.size(), not_open(what));
    // An empty batch starts no transaction and returns no results.
    if (recordids.empty())
        return {};
    // One commit for the batch: a commit per record waits for the disk
    // each time (1000 records took seconds, one statement milliseconds).
    int res = run(db_, what, kBeginWrite, {});
    std::vector<int> results;
    results.reserve(recordids.size());
    if (res == 0) {
        // One prepared statement serves the whole batch: it is re-bound for each id instead of
        // being prepared again.
        Statement remove(db_, "delete record", kDeleteRecord, {});
        for (const int id : recordids) {
            const Value values[] = {std::int64_t{id}};
            const int bound = remove.reset(values);
            // A binding failure becomes that id's result, and the statement is not run for it.
            results.push_back(bound == 0 ? remove.run() : bound);
            // A failure SQLite answers by ending the transaction ends the
            // batch: what came before it is undone.
            if (results.back() != 0 && sqlite3_get_autocommit(db_)) {
                res = results.back();
                break;
            }
        }
    }
    // The commit runs only when BEGIN and every step left res at 0.
    if (res == 0)
        res = run(db_, what, kCommit, {});
    if (res != 0) {
        // ROLLBACK is sent only while a transaction is still open; after SQLite's own rollback
        // there is none to end.
        if (!sqlite3_get_autocommit(db_))
            run(db_, what, kRollback, {});
        // Every id gets the same code: ids {5, 7} with a BEGIN that fails SQLITE_BUSY give [5, 5].
        results.assign(recordids.size(), res);
    }
    return results;
}

int Database::DelRecord(RECORD_BEFORE time)
{
    const Value values[] = {time.before};
    return run(db_, "delete records by time", kDeleteRecordsBefore, values);
}

int Database::DelRecord(const char* phone, RECORD_BEFORE time)
{
    const Value values[] = {text_of(phone), time.before};
    return run(db_, "delete records by phone and time", kDeletePhoneRecordsBefore, values);
}

std::int64_t Database::GetRecordCount(const RECORD_FILTER& filter)
{
    const QueryTail tail = where_of(filter);
    return single_integer(db_, "count records", kCountRecords + tail.text, tail.values);
}

int Database::GetOlvaRecord(const RECORD_SELECT& query, std::vector<RECORD_INFO>& records)
{
    const QueryTail tail = select_tail(query);
    return collect(db_, "get records", select_records(tail.text), tail.values, read_record, records);
}

int Database::GetAllRecord(std::vector<RECORD_INFO>& records)
{
    // An empty select has no filter and no page, so every record comes back in recordid order.
    return GetOlvaRecord({}, records);
}

int Database::GetRecordType(int type, std::vector<RECORD_INFO>& records)
{
    // No page here, so the records come in recordid order, not newest first.
    return GetOlvaRecord({RECORD_FILTER{type, std::nullopt}, std::nullopt}, records);
}

int Database::GetRecord(int recordid, RECORD_INFO& record)
{
    const Value values[] = {std::int64_t{recordid}};
    return collect_one(db_, "get record", select_records(" WHERE recordid=?"), values, read_record, record);
}

int Database::GetRecord(const char* phone, std::int64_t begintime, RECORD_INFO& record)
{
    const Value values[] = {text_of(phone), begintime};
    // ORDER BY recordid with LIMIT 1 picks the earliest-added record when several share the number
    // and the start time.
    return collect_one(db_, "get record by phone and time",
                       select_records(" WHERE phone=? AND begintime=? ORDER BY recordid LIMIT 1"), values,
                       read_record, record);
}

int Database::IsHaveRecord(const char* phone)
{
    const Value values[] = {text_of(phone)};
    return exists(db_, "find record of phone", kPhoneHasRecord, values);
}

std::int64_t Database::GetMaxRecordId()
{
    return single_integer(db_, "get max record id", kMaxRecordId, {});
}
