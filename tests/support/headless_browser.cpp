/*
 * Runs a headless browser as a child process and drives one of its pages through the DevTools
 * protocol. open starts the browser with DevTools on a port it picks itself, reads that port from
 * the profile, and finds the page in /json/list. It then connects a WebSocket to the page and
 * waits until the page has loaded. evaluate and navigate both go through call, which sends one
 * JSON command with a fresh id and reads messages until the reply with that id arrives. open must
 * succeed before call has a socket; otherwise every call yields nothing.
 */
#include "support/headless_browser.h"

#include <cJSON.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace olva_test {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json parse(const std::string& text)
{
    // Text that does not parse leaves the pointer null, and the cJSON lookups and loops below then
    // find nothing rather than fail.
    return Json(cJSON_Parse(text.c_str()), &cJSON_Delete);
}

std::string text_member(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // A missing or non-string member gives "", so the comparisons below simply fail to match.
    return cJSON_IsString(item) ? item->valuestring : "";
}

// The path of the page's DevTools WebSocket, from /json/list.
std::string page_socket_path(unsigned short port, const std::string& url)
{
    ClientOptions options;
    options.port = port;
    options.target = "/json/list";
    const HttpResult list = http_request(options);
    const Json targets = parse(list.body);
    const cJSON* target = nullptr;
    cJSON_ArrayForEach(target, targets.get())
    {
        if (text_member(target, "type") != "page" || text_member(target, "url").rfind(url, 0) != 0)
            continue;
        // ws://127.0.0.1:<port>/devtools/page/<id>
        const std::string socket = text_member(target, "webSocketDebuggerUrl");
        // Only the path is kept, because the WebSocket client takes the port and the target
        // separately.
        const std::size_t path = socket.find("/devtools/");
        if (path != std::string::npos)
            return socket.substr(path);
    }
    // Empty means the page is not listed yet; open polls again.
    return {};
}

}  // namespace

HeadlessBrowser::~HeadlessBrowser()
{
    // Closes the DevTools connection before the browser child is released.
    page_.reset();
    browser_.reset();
}

bool HeadlessBrowser::open(const std::string& url, const std::string& profile_dir, std::string* error,
                           const std::vector<std::string>& extra_flags)
{
    ChildOptions options;
    // Port 0 lets the browser choose a free port, which it then reports in DevToolsActivePort.
    options.argv = {kProgram,
                    "--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--no-first-run",
                    "--user-data-dir=" + profile_dir,
                    "--remote-debugging-port=0"};
    options.argv.insert(options.argv.end(), extra_flags.begin(), extra_flags.end());
    options.argv.push_back(url);
    // The browser's output goes to a log beside the profile, which is quoted in the error when no
    // page is found.
    options.output_file = profile_dir + ".log";
    browser_ = ChildProcess::start(options, error);
    if (!browser_)
        return false;

    // The browser writes its DevTools port into the profile once it listens.
    const std::string port_file = profile_dir + "/DevToolsActivePort";
    unsigned short port = 0;
    std::string path;
    const bool attached = eventually(
        [&] {
            // A browser that has exited ends the wait at once; path stays empty, so the check
            // below reports the failure together with the log.
            if (!browser_->running())
                return true;
            if (port == 0)
                port = static_cast<unsigned short>(std::atoi(readFile(port_file).c_str()));
            if (port != 0 && path.empty())
                path = page_socket_path(port, url);
            return !path.empty();
        },
        kWait, kProcessLookPause);
    // An empty path also covers the early exit taken when the browser stopped running.
    if (!attached || path.empty()) {
        if (error)
            *error = "no DevTools page for " + url + ": " + readFile(options.output_file);
        return false;
    }
    ClientOptions socket;
    socket.port = port;
    socket.target = path;
    page_ = WsClient::connect(socket, error);
    if (!page_)
        return false;
    // The page is listed before it has loaded; a busy machine may take
    // longer to load it than a test waits for what the page shows. Until
    // the page commits, the initial about:blank document answers, complete
    // too: what a test sets up there is gone once the page comes.
    const bool loaded = eventually(
        [&] {
            // While the document is about:blank the expression is false, and String gives "false".
            // Once the page commits, it gives the readyState, so only the real page reaching
            // "complete" ends the wait.
            return evaluate("location.href !== 'about:blank' && document.readyState").value_or("") == "complete";
        },
        kWait, kProcessLookPause);
    if (!loaded && error)
        *error = "the page " + url + " did not load";
    return loaded;
}

std::optional<std::string> HeadlessBrowser::call(const char* method, const std::string& name,
                                                  const std::string& value, bool by_value)
{
    if (!page_)
        return std::nullopt;
    // Ids start at 1 and grow with each call. This lets the reply loop tell this command's answer
    // from events, which carry no id, and from late replies to earlier commands.
    const int id = next_id_++;
    Json request(cJSON_CreateObject(), &cJSON_Delete);
    cJSON_AddNumberToObject(request.get(), "id", id);
    cJSON_AddStringToObject(request.get(), "method", method);
    cJSON* params = cJSON_AddObjectToObject(request.get(), "params");
    // The single parameter, e.g. {"expression": "..."} or {"url": "..."}.
    cJSON_AddStringToObject(params, name.c_str(), value.c_str());
    if (by_value)
        cJSON_AddBoolToObject(params, "returnByValue", true);
    char* text = cJSON_PrintUnformatted(request.get());
    const bool sent = page_->send(text);
    cJSON_free(text);
    if (!sent)
        return std::nullopt;

    // {"id":N,"result":{...}}
    while (const auto message = page_->read()) {
        const Json reply = parse(*message);
        const cJSON* reply_id = cJSON_GetObjectItemCaseSensitive(reply.get(), "id");
        if (!cJSON_IsNumber(reply_id) || reply_id->valueint != id)
            continue;
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(reply.get(), "result");
        // exceptionDetails marks an expression that threw, and errorText marks a navigation that
        // failed; both count as no answer.
        if (!result || cJSON_GetObjectItemCaseSensitive(result, "exceptionDetails") ||
            cJSON_GetObjectItemCaseSensitive(result, "errorText"))
            return std::nullopt;
        char* printed = cJSON_PrintUnformatted(result);
        std::string out = printed ? printed : "";
        cJSON_free(printed);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> HeadlessBrowser::evaluate(const std::string& expression)
{
    // {"result":{"type":"string","value":"..."}}
    const std::optional<std::string> result = call("Runtime.evaluate", "expression", "String(" + expression + ")", true);
    if (!result)
        return std::nullopt;
    const Json parsed = parse(*result);
    const cJSON* value =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(parsed.get(), "result"), "value");
    if (!cJSON_IsString(value))
        return std::nullopt;
    return std::string(value->valuestring);
}

bool HeadlessBrowser::navigate(const std::string& url)
{
    // Succeeds once the browser answers the command; it does not wait for the new page to load.
    return call("Page.navigate", "url", url, false).has_value();
}

bool HeadlessBrowser::wait_until_holds(const std::string& expression, const std::string& needle,
                                       std::string* last)
{
    return eventually(
        [&] {
            // A missing answer becomes "(no value)", so a failing test can show that nothing came
            // back.
            const std::string value = evaluate(expression).value_or("(no value)");
            if (last)
                *last = value;
            return value.find(needle) != std::string::npos;
        },
        kWait, kProcessLookPause);
}

}  // namespace olva_test
