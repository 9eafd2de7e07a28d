// WebSocket clients of the web service: greeting, one client only, the
// farewell close frame, frame handling and the first commands, over the
// fake device library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "cavrel_olva.h"
#include "ukit/json_text.h"
#include "support/web_fixture.h"

namespace olva_test {
namespace {

using WebSocket = WebServiceTest;

std::string getinfo_reply(const std::string& app_dir, const std::string& channels)
{
    // workpath is the app directory with a trailing slash, and channels is the caller's text
    // placed inside brackets, so an empty string gives an empty array.
    return "{\"event\":\"getinfo\",\"workpath\":\"" + app_dir + "/\",\"channels\":[" + channels + "]}";
}

std::string fresh_channel(unsigned long handle)
{
    // The line state a channel shows after plug-in alone: zero error and alarm fields, and -1 in
    // each SIM field.
    return "{\"handle\":" + std::to_string(handle) +
           ",\"deviceError\":0,\"simNo\":-1,\"simReg\":-1,\"simState\":-1,\"deviceAlarm\":0,"
           "\"devicePlayAlarm\":0,\"devicePlayAlarmParam\":0}";
}

TEST_F(WebSocket, GreetsAndReportsNoLinesBeforeABoxIsPlugged)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    // Before any plug-in event, getinfo lists no channels.
    EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, ""));
    EXPECT_NE(log_text().find("new connect from 127.0.0.1:"), std::string::npos);
}

TEST_F(WebSocket, EventsRaisedOnLibraryThreadsReachTheClient)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string number = "13800138000";
    // Events reach the client in the order they were raised, each as its own message.
    raise(257, OLVA_EVENT_PLUG_IN);
    raise(257, OLVA_EVENT_LINE_RING);
    raise(257, OLVA_EVENT_CALLER_ID, olva_fake::text_param(number));
    EXPECT_EQ(client->read(), "{\"event\":\"plugin\",\"handle\":257}");
    EXPECT_EQ(client->read(), "{\"event\":\"ring\",\"handle\":257}");
    EXPECT_EQ(client->read(),
              "{\"event\":\"callerId\",\"handle\":257,\"callernumber\":\"13800138000\"}");
    // Ring and caller ID change none of the channel fields, so the line still reads as freshly
    // plugged in.
    EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, fresh_channel(257)));

    // The third argument of raise comes back as the hook-up event's "type".
    raise(257, OLVA_EVENT_LINE_HOOK_ON, 1);
    EXPECT_EQ(client->read(), "{\"event\":\"hookup\",\"handle\":257,\"type\":1}");
    raise(257, OLVA_EVENT_LING_HANG);
    EXPECT_EQ(client->read(), "{\"event\":\"hang\",\"handle\":257}");
}

TEST_F(WebSocket, KeepOnlyConnectDecidesWhetherANewClientClosesTheOthers)
{
    // Each pass starts a fresh service; the close_uWeb and reset at the end of the loop keep the
    // first pass from leaking into the second.
    for (const int keep_only : {1, 0}) {
        SCOPED_TRACE(keep_only);
        start("keep_only_conncet=" + std::to_string(keep_only) + "\n");
        auto first = connect();
        auto second = connect();
        ASSERT_TRUE(first && second);
        if (keep_only) {
            // With keep_only_conncet=1, the second connect closes the first client with code 1000
            // and the reason text {"event":"left"}.
            ASSERT_TRUE(first->wait_closed());
            EXPECT_TRUE(first->got_close_frame());
            EXPECT_EQ(first->close_code(), 1000);
            EXPECT_EQ(first->close_reason(), "{\"event\":\"left\"}");
            EXPECT_NE(log_text().find(" close addr:127.0.0.1:"), std::string::npos);
            EXPECT_TRUE(wait_for_log("disconnect connect from 127.0.0.1:"));
        }
        // Handle 257 was never plugged in during this test, yet its ring event is still forwarded.
        raise(257, OLVA_EVENT_LINE_RING);
        EXPECT_EQ(second->read(), "{\"event\":\"ring\",\"handle\":257}");
        if (!keep_only) {
            EXPECT_EQ(first->read(), "{\"event\":\"ring\",\"handle\":257}");
            // A reply goes to the asking client only.
            EXPECT_EQ(getinfo(*first), getinfo_reply(app_dir_, ""));
            raise(257, OLVA_EVENT_RING_STOP);
            EXPECT_EQ(second->read(), "{\"event\":\"ringstop\",\"handle\":257}");
        }
        // The listener stays open for the next client.
        EXPECT_TRUE(connect());
        uWebMgr.close_uWeb();
        olva_fake::reset();
    }
}

TEST_F(WebSocket, BadFramesGetNoReplyAndBreakNothing)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string frames[] = {
        "{",
        "not json",
        "",
        "{\"handle\":257}",
        "{\"event\":5}",
        "{\"event\":null}",
        "[\"getinfo\"]",
        "\"getinfo\"",
        "{\"event\":\"GETINFO\"}",
        "{\"event\":\"NoSuchCommand\",\"handle\":257}",
        std::string("{\"event\":\"getinfo\0\"}", 21),
        R"({"event":"getinfo\u0000x"})",
        R"({"event\u0000x":"getinfo"})",
        R"({"event":"getinfo","x\u0000":1})",
        "{\"event\":\"getinfo\"}x",
        "{\"event\":\"getinfo\"}{\"event\":\"uwebclose\"}",
        "{\"event\":\"getinfo\"},",
        std::string(200 * 1024, '['),
    };
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame.substr(0, 40));
        ASSERT_TRUE(client->send(frame));
        // Frames are handled in order: the next message answers this one.
        ASSERT_TRUE(client->send("{\"event\":\"uwebclose\"}"));
        // uwebclose answers and logs, but it does not stop the service, so the loop can use it as
        // a marker after every bad frame.
        EXPECT_EQ(client->read(), "{\"event\":\"answer\",\"type\":\"uwebclose\",\"handle\":0,\"result\":\"\"}");
    }
    // Neither the bad frames nor uwebclose call the library; the only two calls are the ones made
    // at start.
    EXPECT_TRUE(olva_fake::calls().size() == 2) << "only olva_open_logfileEx and olva_open";
    const std::string log = log_text();
    EXPECT_NE(log.find("error json msg: ["), std::string::npos);
    EXPECT_NE(log.find("other msg recv from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("--{\"event\":\"NoSuchCommand\",\"handle\":257}"), std::string::npos);
    // An escaped backslash before "u0000" is no NUL: the command runs.
    ASSERT_TRUE(client->send(R"({"event":"getinfo","note":"\\u0000"})"));
    const std::optional<std::string> info = client->read();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->starts_with("{\"event\":\"getinfo\"")) << *info;
}

// A command is a text frame holding one JSON text: blanks around it are part
// of JSON, a binary frame is no command.
TEST_F(WebSocket, CommandsComeAsWholeJsonTextsInTextFrames)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    // Leading blanks, and trailing spaces, CR, LF and tab, are all accepted around the object.
    for (const std::string frame : {" {\"event\":\"getinfo\"}", "{\"event\":\"getinfo\"} \r\n\t"}) {
        ASSERT_TRUE(client->send(frame));
        EXPECT_EQ(client->read(), getinfo_reply(app_dir_, ""));
    }
    // The frame {"event":"uwebclose"} is 21 bytes long, the size the log reports; because it was
    // binary, no uwebclose answer and no "uweb service close" line follow.
    ASSERT_TRUE(client->send_binary("{\"event\":\"uwebclose\"}"));
    EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, "")) << "the binary frame got no reply";
    EXPECT_TRUE(wait_for_log("recv from 127.0.0.1:"));
    EXPECT_NE(log_text().find(" a binary frame of 21 bytes: ignored"), std::string::npos);
    EXPECT_EQ(log_text().find("uweb service close"), std::string::npos);
}

TEST_F(WebSocket, OversizedFrameClosesOnlyThatClient)
{
    start("keep_only_conncet=0\n");
    auto big = connect();
    auto other = connect();
    ASSERT_TRUE(big && other);
    // The send result is not checked, because the server may reset the connection while the 300
    // KiB are still being written. The 200 KiB frame in the bad-frames test left its connection
    // open, so the bound lies between those two sizes.
    big->send(std::string(300 * 1024, ' '));
    EXPECT_TRUE(big->wait_closed());
    // The server closes with 1009 (message too big); the close frame may be
    // lost when the reset of the unread rest overtakes it.
    if (big->got_close_frame()) {
        EXPECT_EQ(big->close_code(), 1009);
    }
    // The other client is still served after the big client is closed.
    EXPECT_EQ(getinfo(*other), getinfo_reply(app_dir_, ""));
}

// One row of the command table: the frame to send, the fake's result for that row, and the library
// call and reply that should follow.
struct CommandCase {
    const char* frame;
    const char* function;  // the fake's function whose result is set
    int result;
    const char* call;      // the library call expected, or null
    const char* reply;     // the reply expected, or null for none
};

TEST_F(WebSocket, CommandsCallTheLibraryAndReplyAsTheirRulesSay)
{
    // The table's rules: a failed command notifies with its result, and a successful one mostly
    // stays silent; a missing handle is passed as 0; backslashes become slashes except in
    // JudgeFileSize; a filename of the wrong type becomes empty and a codec given as a string
    // becomes 0; GetProductID answers only a positive result; UploadFile always notifies;
    // deleteSms passes smsNo before smsType.
    const CommandCase cases[] = {
        {R"({"event":"StopRecord","handle":257})", "olva_stop_record", 0,
         "olva_stop_record(257)", nullptr},
        {R"({"event":"StopRecord","handle":257})", "olva_stop_record", -3,
         "olva_stop_record(257)",
         R"({"event":"notify","errorType":"StopRecord","handle":257,"result":-3})"},
        {R"({"event":"StopRecord","handle":-1})", "olva_stop_record", -3, "olva_stop_record(-1)",
         R"({"event":"notify","errorType":"StopRecord","handle":-1,"result":-3})"},
        {R"({"event":"StopRecord"})", "olva_stop_record", -2, "olva_stop_record(0)",
         R"({"event":"notify","errorType":"StopRecord","handle":0,"result":-2})"},
        {R"({"event":"RecordFile","handle":258,"filename":"D:\\rec\\a.wav","codec":38})",
         "olva_record_file", 0, "olva_record_file(258,D:/rec/a.wav,38)", nullptr},
        {R"({"event":"RecordFile","handle":258,"filename":"/r/b.wav","codec":3})",
         "olva_record_file", -12, "olva_record_file(258,/r/b.wav,3)",
         R"({"event":"notify","errorType":"RecordFile","handle":258,"result":-12})"},
        {R"({"event":"RecordFile","handle":258,"filename":7,"codec":"1"})", "olva_record_file",
         -4, "olva_record_file(258,,0)",
         R"({"event":"notify","errorType":"RecordFile","handle":258,"result":-4})"},
        {R"({"event":"SendDtmf","handle":257,"dtmf":"*12#"})", "olva_send_dtmf", 0,
         "olva_send_dtmf(257,*12#)", nullptr},
        {R"({"event":"SendDtmf","handle":513,"dtmf":"9"})", "olva_send_dtmf", -2,
         "olva_send_dtmf(513,9)",
         R"({"event":"notify","errorType":"SendDtmf","handle":513,"result":-2})"},
        {R"({"event":"PlayFile","handle":258,"filename":"C:\\voice\\hello.wav"})", "olva_play_file",
         0, "olva_play_file(258,C:/voice/hello.wav)", nullptr},
        {R"({"event":"PlayFile","handle":257,"filename":"/v/missing.wav"})", "olva_play_file", -1,
         "olva_play_file(257,/v/missing.wav)",
         R"({"event":"notify","errorType":"PlayFile","handle":257,"result":-1})"},
        {R"({"event":"StopPlay","handle":257})", "olva_stop_play", 0, "olva_stop_play(257)",
         nullptr},
        {R"({"event":"StopPlay","handle":-1})", "olva_stop_play", -3, "olva_stop_play(-1)",
         R"({"event":"notify","errorType":"StopPlay","handle":-1,"result":-3})"},
        {R"({"event":"StartReadLineVoltage","handle":257})", "olva_start_read_line_voltage", 0,
         "olva_start_read_line_voltage(257)", nullptr},
        {R"({"event":"StartReadLineVoltage","handle":513})", "olva_start_read_line_voltage", -1,
         "olva_start_read_line_voltage(513)",
         R"({"event":"notify","errorType":"StartReadLineVoltage","handle":513,"result":-1})"},
        {R"({"event":"StopReadLineVoltage","handle":257})", "olva_stop_read_line_voltage", -2,
         "olva_stop_read_line_voltage(257)",
         R"({"event":"notify","errorType":"StopReadLineVoltage","handle":257,"result":-2})"},
        {R"({"event":"GetDeviceVersionNum","handle":257})", "olva_get_device_versionnum", 0,
         "olva_get_device_versionnum(257)",
         R"({"event":"answer","type":"GetDeviceVersionNum","handle":257,"result":"2.10"})"},
        {R"({"event":"GetDeviceVersionNum","handle":257})", "olva_get_device_versionnum", -1,
         "olva_get_device_versionnum(257)",
         R"({"event":"notify","errorType":"GetDeviceVersionNum","handle":257,"result":-1})"},
        {R"({"event":"GetProductID","handle":257})", "olva_get_product_ID", 8,
         "olva_get_product_ID(257)",
         R"({"event":"answer","type":"GetProductID","handle":257,"result":"8"})"},
        {R"({"event":"GetProductID","handle":257})", "olva_get_product_ID", 0,
         "olva_get_product_ID(257)",
         R"({"event":"notify","errorType":"GetProductID","handle":257,"result":0})"},
        {R"({"event":"GetProductID","handle":769})", "olva_get_product_ID", -2,
         "olva_get_product_ID(769)",
         R"({"event":"notify","errorType":"GetProductID","handle":769,"result":-2})"},
        {R"({"event":"JudgeFileSize","filename":"C:\\x\\missing.wav"})", "olva_judge_file_size",
         -1, R"(olva_judge_file_size(C:\x\missing.wav))",
         R"({"event":"answer","type":"GetFileSize","handle":0,"result":"-1"})"},
        {R"({"event":"JudgeFileSize","filename":"/r/a.wav"})", "olva_judge_file_size", 4096,
         "olva_judge_file_size(/r/a.wav)",
         R"({"event":"answer","type":"GetFileSize","handle":0,"result":"4096"})"},
        {R"({"event":"OLVADeletefile","filename":"a\\b.wav"})", "olva_delete_file", 0,
         "olva_delete_file(a/b.wav)", nullptr},
        {R"({"event":"OLVADeletefile","filename":"/r/gone.wav"})", "olva_delete_file", -1,
         "olva_delete_file(/r/gone.wav)",
         R"({"event":"notify","errorType":"OLVADeletefile","handle":0,"result":-1})"},
        {R"({"event":"UploadFile","url":"http://h/u","paramname":"p","filename":"c:\\a.wav"})",
         "olva_uploadFile", -100, "olva_uploadFile(http://h/u,p,c:/a.wav)",
         R"({"event":"notify","errorType":"UploadFile","handle":0,"result":-100})"},
        {R"({"event":"UploadFile","url":"http://h/u","paramname":"p","filename":"a.wav"})",
         "olva_uploadFile", 0, "olva_uploadFile(http://h/u,p,a.wav)",
         R"({"event":"notify","errorType":"UploadFile","handle":0,"result":0})"},
        // A stored message is named by smsNo when read, by smsType when
        // deleted; smsNo is then the delete flag (0: that message alone).
        {R"({"event":"querySms","handle":257,"mode":0,"smsNo":4})", "olva_query_gsm_msg", 0,
         "olva_query_gsm_msg(257,4)", R"({"event":"notify","errorType":"querySms","handle":0,"result":0})"},
        {R"({"event":"deleteSms","handle":257,"smsType":4,"smsNo":0})", "olva_delete_gsm_msg", 0,
         "olva_delete_gsm_msg(257,0,4)", R"({"event":"notify","errorType":"deleteSms","handle":0,"result":0})"},
        {R"({"event":"deleteSms","handle":258,"smsType":1,"smsNo":3})", "olva_delete_gsm_msg", -4,
         "olva_delete_gsm_msg(258,3,1)", R"({"event":"notify","errorType":"deleteSms","handle":0,"result":-4})"},
        {R"({"event":"uwebclose"})", nullptr, 0, nullptr,
         R"({"event":"answer","type":"uwebclose","handle":0,"result":""})"},
        {R"({"event":"getsysteminfo"})", nullptr, 0, nullptr, nullptr},
        {R"({"event":"allmsg","handle":257,"mode":1})", nullptr, 0, nullptr, nullptr},
        {R"({"event":"GetVoiceFileNames"})", nullptr, 0, nullptr, nullptr},
    };
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    // The version 2.1 is set before the loop and is shown with two decimals as "2.10" in the
    // GetDeviceVersionNum answer.
    olva_fake::set_version(2.1f);
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.frame);
        const std::size_t calls_before = olva_fake::calls().size();
        if (c.function)
            olva_fake::set_result(c.function, c.result);
        ASSERT_TRUE(client->send(c.frame));
        if (c.reply) {
            EXPECT_EQ(client->read(), c.reply);
        }
        // getinfo's reply being the next message proves that the command sent no second or late
        // reply.
        EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, "")) << "no other reply";
        const auto calls = olva_fake::calls();
        // Each row makes exactly one library call, or none where call is null.
        ASSERT_EQ(calls.size(), calls_before + (c.call ? 1 : 0));
        if (c.call) {
            EXPECT_EQ(calls.back().text, c.call);
        }
    }
    // The log checks below cover the success path, the error path and uwebclose, including the
    // double comma that follows the handle in some lines.
    EXPECT_TRUE(uWebMgr.is_running()) << "uwebclose leaves the service running";
    const std::string log = log_text();
    EXPECT_NE(log.find(" record file, handle:258, codec:38, filename:D:/rec/a.wav, result=0"),
              std::string::npos);
    EXPECT_NE(log.find("send error msg:{\"event\":\"notify\",\"errorType\":\"StopRecord\""),
              std::string::npos);
    EXPECT_NE(log.find("msg  uweb service close"), std::string::npos);
    EXPECT_NE(log.find("  stop record, handle:257,, result=0"), std::string::npos);
    EXPECT_NE(log.find(" StopReadLineVoltage, handle:257,, result=-2"), std::string::npos);
    EXPECT_NE(log.find(" SendDtmf, handle:513,, result=-2"), std::string::npos);
    EXPECT_NE(log.find("  PlayFile, handle:258, filename:C:/voice/hello.wav, result=0"),
              std::string::npos);
    EXPECT_NE(log.find(" StopPlay, handle:-1,, result=-3"), std::string::npos);
    EXPECT_NE(log.find(" Delete sms smstype:4, No=0 result=0"), std::string::npos);
}

TEST_F(WebSocket, TheUserNumberIsAnsweredWithItsFirstEightBytesOnly)
{
    struct Case {
        std::string number;  // what the library stores
        int result;
        const char* reply;   // null: no reply
    };
    // Examples: 16 stored bytes give the first 8, "12345678"; a NUL at byte 4 stops the answer at
    // "123"; quotes and a backslash in the first 8 bytes are escaped in the JSON.
    const Case cases[] = {
        {"1234567890ABCDEF", 16,
         R"({"event":"answer","type":"GetUsernum","handle":257,"result":"12345678"})"},
        {std::string("123\0" "567890ABCDEF", 16), 16,
         R"({"event":"answer","type":"GetUsernum","handle":257,"result":"123"})"},
        {"\"<a>\"\\bcdefghijklm", 16,
         R"({"event":"answer","type":"GetUsernum","handle":257,"result":"\"<a>\"\\bc"})"},
        // Failures stay silent.
        {"1234567890ABCDEF", -16, nullptr},
        {"1234567890ABCDEF", -1, nullptr},
        {"1234567890ABCDEF", 0, nullptr},
    };
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    // A result of -16, -1 or 0 sends nothing, but the call is still made, and the -16 is logged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        olva_fake::set_usernum(c.number);
        olva_fake::set_result("olva_get_usernum", c.result);
        ASSERT_TRUE(client->send(R"({"event":"GetUsernum","handle":257})"));
        if (c.reply) {
            EXPECT_EQ(client->read(), c.reply);
        }
        EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, "")) << "no other reply";
        // Every request asks the library for 16 bytes for handle 257, whatever the stored number
        // is.
        EXPECT_EQ(olva_fake::calls().back().text, "olva_get_usernum(257,16)");
    }
    EXPECT_NE(log_text().find("GetUsernum, handle:257,, result=-16"), std::string::npos);
}

// A page may delete or size recordings only: the user's other files, links
// to them and directories are refused without reaching the library.
TEST_F(WebSocket, FileCommandsTouchRecordingsOnly)
{
    const std::string home = temp_.file("home");
    const std::string rec = temp_.file("rec");
    std::filesystem::create_directories(home);
    // The directory is created with a .wav name, so the extension alone cannot be what lets a path
    // through.
    std::filesystem::create_directories(rec + "/dir.wav");
    writeFile(home + "/.bashrc", "alias ls='ls -l'\n");
    writeFile(rec + "/a.wav", "RIFF");
    writeFile(rec + "/b.MP3", "ID3");
    // bashrc.wav points outside the recordings, to_a.wav points to a recording, and dangling.wav
    // points nowhere.
    std::filesystem::create_symlink(home + "/.bashrc", rec + "/bashrc.wav");
    std::filesystem::create_symlink(rec + "/a.wav", rec + "/to_a.wav");
    std::filesystem::create_symlink(rec + "/nowhere", rec + "/dangling.wav");
    auto backslashed = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    struct Case {
        std::string path;
        bool reaches_library;
    };
    // A path reaches the library if it is a .wav or .mp3 in the recordings directory (the
    // extension in any case), whether it exists or not, or a link to such a file. Paths that leave
    // the directory, links to outside or to nothing, directories and outside files are refused.
    const Case cases[] = {
        {rec + "/a.wav", true},
        {rec + "/b.MP3", true},
        {rec + "/to_a.wav", true},
        {rec + "/not_yet.wav", true},
        {home + "/.bashrc", false},
        {rec + "/../home/.bashrc", false},
        {rec + "/bashrc.wav", false},
        {rec + "/dangling.wav", false},
        {rec + "/dir.wav", false},
        {rec, false},
        {"/etc/passwd", false},
    };
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    olva_fake::set_result("olva_delete_file", 0);
    olva_fake::set_result("olva_judge_file_size", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t calls_before = olva_fake::calls().size();
        ASSERT_TRUE(client->send(
            web::JsonPieces().str("event", "OLVADeletefile").str("filename", backslashed(c.path)).done()));
        if (!c.reaches_library) {
            // A refused delete notifies -4, and a refused size request answers "-4"; neither calls
            // the library.
            EXPECT_EQ(client->read(), R"({"event":"notify","errorType":"OLVADeletefile","handle":0,"result":-4})");
        }
        ASSERT_TRUE(client->send(web::JsonPieces().str("event", "JudgeFileSize").str("filename", c.path).done()));
        EXPECT_EQ(client->read(), std::string(R"({"event":"answer","type":"GetFileSize","handle":0,"result":")") +
                                      (c.reaches_library ? "4" : "-4") + "\"}");
        const auto calls = olva_fake::calls();
        // A path that is let through makes two calls, the delete and then the size check.
        ASSERT_EQ(calls.size(), calls_before + (c.reaches_library ? 2 : 0));
        if (c.reaches_library) {
            EXPECT_EQ(calls[calls_before].text, "olva_delete_file(" + c.path + ")");
        }
    }
    // The file outside the recordings is still in place, and both refusals are logged with the
    // path as received.
    EXPECT_TRUE(std::filesystem::exists(home + "/.bashrc"));
    EXPECT_TRUE(wait_for_log("OLVADeletefile, filename:" + home + "/.bashrc refused: not a regular .wav or .mp3 file"));
    EXPECT_TRUE(wait_for_log("JudgeFileSize, filename:/etc/passwd refused: not a regular .wav or .mp3 file"));
}

TEST_F(WebSocket, CommandsAndFollowUpsRunOnTheWebThread)
{
    start();
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(R"({"event":"StartReadLineVoltage","handle":257})"));
    // wait_for_call returns the call with the thread it ran on, so the web thread's identity is
    // taken from the first command.
    const auto command = olva_fake::wait_for_call("olva_start_read_line_voltage(257)");
    ASSERT_TRUE(command);

    // raise returns the id of the library thread that raised the event; that thread is compared
    // with the follow-up call below.
    const auto raiser = olva_fake::raise(257, OLVA_EVENT_LINE_VOLTAGE, 52);
    ASSERT_TRUE(raiser);
    EXPECT_EQ(client->read(), "{\"event\":\"voltage\",\"handle\":257,\"vol\":52}");
    const auto stop = olva_fake::wait_for_call("olva_stop_read_line_voltage(257)");
    ASSERT_TRUE(stop);
    // The voltage event leads to a stop call, which runs on the web thread and not on the thread
    // that raised the event.
    EXPECT_NE(stop->thread, *raiser);
    EXPECT_EQ(stop->thread, command->thread);

    olva_fake::set_result("olva_play_file", -2);
    // A finished outgoing call leads to playing tip.wav on the web thread; its failure (-2) is
    // logged.
    const auto dialler = olva_fake::raise(258, OLVA_EVENT_CALL_OUT_FINISH);
    ASSERT_TRUE(dialler);
    EXPECT_EQ(client->read(), "{\"event\":\"CallOutFinish\",\"handle\":258}");
    const auto play = olva_fake::wait_for_call("olva_play_file(258,tip.wav)");
    ASSERT_TRUE(play);
    EXPECT_NE(play->thread, *dialler);
    EXPECT_EQ(play->thread, command->thread);
    // The failed follow-up sends the client nothing, so getinfo's reply comes next.
    EXPECT_EQ(getinfo(*client), getinfo_reply(app_dir_, ""));
    EXPECT_NE(log_text().find("olva(258) play file result=-2"), std::string::npos);
}

// The times a text occurs in the log.
std::size_t occurrences(const std::string& log, const std::string& text)
{
    std::size_t count = 0;
    // Searching from at + 1 also counts matches that overlap.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

// A client that stops reading is not given memory without end: once its
// queue would pass its bound in bytes it is closed with 1008 (logged once),
// while a client that reads gets every frame.
TEST_F(WebSocket, AClientThatStopsReadingIsClosedWithPolicyViolation)
{
    start("keep_only_conncet=0\n");
    auto slow = connect();
    auto reader = connect();
    ASSERT_TRUE(slow && reader);
    // 64 KiB frames, far more of them than the socket buffers and the
    // queue's 4 MiB hold together, but fewer than the queue's frame count.
    const std::string text = "+CMT: " + std::string(64 * 1024, 'x');
    constexpr int kFrames = 600;
    for (int i = 0; i < kFrames; ++i) {
        raise(0x101, OLVA_EVENT_GSM_MSG, olva_fake::text_param(text));
        // The reader reads every frame as it is raised, which keeps its own queue empty; its
        // messages are longer than text because of the JSON around it.
        const std::optional<std::string> message = reader->read();
        ASSERT_TRUE(message) << "frame " << i;
        ASSERT_GT(message->size(), text.size()) << "frame " << i;
    }
    ASSERT_TRUE(wait_for_log(" reads too slowly: "));
    int received = 0;
    // read keeps succeeding until the close, so received counts what got through before the bound:
    // more than none and fewer than all 600.
    while (slow->read())
        ++received;
    EXPECT_GT(received, 0);
    EXPECT_LT(received, kFrames);
    EXPECT_TRUE(slow->got_close_frame());
    EXPECT_EQ(slow->close_code(), 1008);
    // Many frames are dropped after the bound is hit, yet the log holds a single line for this
    // client.
    EXPECT_EQ(occurrences(log_text(), " reads too slowly: "), 1u) << "one line for the client";
    // The reader is still served.
    EXPECT_NE(getinfo(*reader).find("\"event\":\"getinfo\""), std::string::npos);
}

// At shut-down every browser is told the service goes away: a close frame
// 1001 before the listener closes and the library is closed.
TEST_F(WebSocket, ShutDownSendsEveryClientGoingAway)
{
    start("keep_only_conncet=0\n");
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    // The clients answer the close only while they read: close_uWeb, which
    // waits for their answers, runs beside them.
    std::thread closer([] { uWebMgr.close_uWeb(); });
    for (WsClient* client : {first.get(), second.get()}) {
        EXPECT_TRUE(client->wait_closed());
        EXPECT_TRUE(client->got_close_frame());
        EXPECT_EQ(client->close_code(), 1001);
        EXPECT_EQ(client->close_reason(), "going away");
    }
    closer.join();
    // Once close_uWeb has returned, the port no longer accepts connections.
    EXPECT_FALSE(tcp_connects("127.0.0.1", port_));
    const std::string log = log_text();
    const std::size_t farewell = log.find(" closing 2 websocket connections: going away");
    ASSERT_NE(farewell, std::string::npos) << log;
    // The farewell is logged before the device is closed.
    EXPECT_LT(farewell, log.find(" start close usb device ..."));
    EXPECT_EQ(log.find("did not answer the close"), std::string::npos) << "both answered at once";
}

// A client that never answers the close does not hold the shut-down: it
// is dropped after a second (held without end otherwise; the bound leaves
// a loaded machine its seconds).
TEST_F(WebSocket, ShutDownDropsAClientThatDoesNotAnswerTheClose)
{
    start();
    auto silent = connect();
    ASSERT_TRUE(silent);
    const auto begun = std::chrono::steady_clock::now();
    uWebMgr.close_uWeb();
    // The ten-second bound on close_uWeb is far above the one-second drop.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_TRUE(wait_for_log(" websocket clients did not answer the close in time: dropped"));
    // The silent client sees its connection end even though it never answered the close.
    EXPECT_TRUE(silent->wait_closed());
}

}  // namespace
}  // namespace olva_test
