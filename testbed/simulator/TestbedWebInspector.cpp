/*
 * Answers inspector clients over a Unix socket with a scripted set of apps and pages, some of them
 * shown in browser tabs. start() makes the socket and runs serve() on its own thread; there
 * receive() cuts the bytes into frames, handle() acts on the selector and command() on the JSON
 * sent to an attached page. Tab events arrive on another thread and change the same pages, so one
 * mutex guards the apps, clients, sessions and tabs. Replies are written while it is held, which
 * keeps frames whole and in order.
 */
#include "TestbedWebInspector.h"

#include "TestbedWebTabs.h"

#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

namespace testbedWebInspectorDetail {

// A longer length prefix is taken as a broken stream and the client is dropped; exactly 32 MiB
// (prefix 02 00 00 00) still passes.
constexpr std::size_t largestFrame = 32 * 1024 * 1024;

PropertyList text(std::string value) {
    return PropertyList::string(std::move(value));
}

// The length counts the property list alone, not the four bytes in front of it. A 300-byte body
// gets the prefix 00 00 01 2C, since 300 = 1 * 256 + 44, and the result has 304 bytes.
std::string frame(const std::string& selector, std::vector<std::pair<std::string, PropertyList>> argument) {
    std::string body = writeBinaryPropertyList(PropertyList::dictionary(
        {{"__selector", text(selector)}, {"__argument", PropertyList::dictionary(std::move(argument))}}));
    std::string out(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<char>(size >> 24);
    out[1] = static_cast<char>(size >> 16);
    out[2] = static_cast<char>(size >> 8);
    out[3] = static_cast<char>(size);
    return out + body;
}

// Takes data as well as strings because the JSON of a page's messages travels as data. A missing
// key, another type and a non-dictionary all give an empty string, so callers cannot tell missing
// from empty.
std::string textOf(const PropertyList& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
    return value && (value->isString() || value->type() == PropertyList::Type::data) ? value->text() : "";
}

// -1 stands for a missing or non-integer value. Pages are numbered from 1, so find() has no page
// for it and the setup is ignored.
std::int64_t numberOf(const PropertyList& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
    return value && value->type() == PropertyList::Type::integer ? value->integerValue() : -1;
}

// The Notes app's own documents: its help, and the help once signed in, which a new process shows.
constexpr const char* helpURL = "https://help.notes.test/start";
constexpr const char* signedInURL = "https://help.notes.test/signed-in";
constexpr std::size_t documentLines = 1000;

std::map<std::string, std::string> notesDocuments() {
    // No icon is asked for: the documents say they have none.
    return {{helpURL,
             "<!doctype html><title>Notes Help</title><link rel=icon href='data:,'><h1>Notes Help</h1>"
             "<script>console.log('Help opened')</script>\n"},
            {signedInURL, "<!doctype html>\n"
                          "<title>Notes Help (signed in)</title><link rel=icon href='data:,'>\n"
                          "<h1>Notes Help</h1>\n"
                          "<p>Signed in.</p>\n"
                          "<script>\n"
                          "  const who = 'guest';\n"
                          "  console.info('Signed in as ' + who);\n"
                          "</script>\n"}};
}

} // namespace testbedWebInspectorDetail

using namespace testbedWebInspectorDetail;

// The mutex is not recursive: navigated(), loaded(), logged() and receive() take it, so nothing
// that already runs under it, such as handle() or movePage(), may call them.
struct TestbedWebInspector::Impl {
    struct Page {
        std::int64_t number = 0;
        std::string title;
        std::string url;
        std::string type = "WIRTypeWebPage";
        // Set when another inspector holds the page: the listing then names the holder, and a
        // socket setup for the page is ignored.
        std::optional<std::string> heldBy;
        // Pages that announce inspector targets: the current one, and whether the page still has
        // its move to a new process ahead of it.
        bool usesTargets = false;
        // Empty for pages without targets. The name joins page number and generation: page-1-1 at
        // first, page-1-2 after the move.
        std::string target;
        int generation = 1;
        bool movesOnce = false;
        // The Chromium tab that shows the page (0: none), whether its document has been parsed, and
        // whether the page moves as soon as it has.
        int tab = 0;
        // False from a navigation until the tab reports the parsed document. It decides whether
        // Console.enable moves the page at once or leaves that to loaded().
        bool loaded = false;
        bool movesWhenLoaded = false;
        std::vector<JSONValue> document; // console messages of the loaded document
    };
    struct App {
        std::string id;
        std::string bundle;
        std::string name;
        std::vector<Page> pages;
    };
    // One client's attachment to one page, identified by client and sender together: a client can
    // attach to several pages over one socket, and two clients may pick the same sender key.
    struct Session {
        int client = -1;
        std::string app;
        std::int64_t page = 0;
        std::string sender;
        bool consoleOn = false;
    };
    struct Client {
        // Bytes received but not yet cut into frames; they may end in the middle of one.
        std::string in;
    };

    std::string productVersion;
    fs::path folder;
    fs::path socket;
    int listenFd = -1;
    // A pipe: a byte written to wake[1] ends the wait in serve() and stops the server thread.
    int wake[2] = {-1, -1};
    std::thread server;
    std::mutex mutex;
    std::map<std::string, App> apps;
    std::map<int, Client> clients;
    std::vector<Session> sessions;
    // One Chromium for all pages, made when a client first speaks to the inspector.
    std::unique_ptr<TestbedWebTabs> tabs;

    // Safari starts without pages and gets one in navigateSafari(). Of the Notes pages only the
    // help has a tab; the other two keep tab 0, so their titles and addresses stay as written
    // here.
    Impl(std::string version) : productVersion(std::move(version)) {
        apps[safariID] = App{safariID, "com.apple.mobilesafari", "Safari", {}};
        Page help{.number = 1,
                  .url = helpURL,
                  .usesTargets = true,
                  .target = "page-1-1",
                  .movesOnce = true,
                  .tab = notesTab};
        Page board{.number = 2,
                   .title = "Shared Board",
                   .url = "https://board.notes.test/",
                   .heldBy = std::string(otherClient)};
        Page worker{.number = 3, .title = "sync worker", .url = "https://help.notes.test/sync.js"};
        worker.type = "WIRTypeJavaScript";
        apps[notesID] = App{notesID, "com.example.notes", "Notes", {help, board, worker}};
    }

    // Tab numbers must differ from each other and from 0, because pageOfTab() takes the first page
    // that matches.
    static constexpr int safariTab = 1;
    static constexpr int notesTab = 2;

    // --- The tabs behind the pages (their events take the lock) ----------------------------------

    Page* pageOfTab(int tab) {
        for (auto& [id, app] : apps) {
            for (auto& page : app.pages) {
                if (page.tab == tab) {
                    return &page;
                }
            }
        }
        return nullptr;
    }

    // The first message of any client starts the tabs and shows every page's address in its own.
    void use() {
        if (tabs) {
            return;
        }
        TestbedWebTabs::Events events{
            .navigated = [this](int tab, std::string url) { navigated(tab, std::move(url)); },
            .loaded = [this](int tab, std::string title) { loaded(tab, std::move(title)); },
            .console = [this](int tab, JSONValue message) { logged(tab, std::move(message)); }};
        // show() only queues an address, so this does not wait for the browser, and no event comes
        // back on this thread, which already holds the lock.
        tabs = std::make_unique<TestbedWebTabs>(std::move(events), notesDocuments());
        for (auto& [id, app] : apps) {
            for (const auto& page : app.pages) {
                // An address opened in Safari before any client came was only stored in its page;
                // it goes to the tab now.
                if (page.tab && !page.url.empty()) {
                    tabs->show(page.tab, page.url);
                }
            }
        }
    }

    // The list starts empty for each document, so a reader who switches the console on later is
    // not given lines of the one before.
    void navigated(int tab, std::string url) {
        std::lock_guard lock(mutex);
        if (Page* page = pageOfTab(tab)) {
            page->url = std::move(url);
            page->loaded = false;
            page->document.clear();
        }
    }

    void loaded(int tab, std::string title) {
        std::lock_guard lock(mutex);
        if (Page* page = pageOfTab(tab)) {
            page->title = std::move(title);
            page->loaded = true;
            // Console.enable came before the document was parsed. What its scripts logged while
            // parsing has been sent live by now, so the move does not cut it off.
            if (page->movesWhenLoaded) {
                movePage(*page);
            }
        }
    }

    // A console message of the tab's document: kept for the page's next reader, and sent to those
    // reading it now.
    void logged(int tab, JSONValue message) {
        std::lock_guard lock(mutex);
        Page* page = pageOfTab(tab);
        if (!page) {
            return;
        }
        // At 1000 messages the oldest goes before the new one is added, so the list keeps the
        // latest lines in order.
        if (page->document.size() == documentLines) {
            page->document.erase(page->document.begin());
        }
        page->document.push_back(message);
        for (const auto& session : sessions) {
            // Comparing pointers works because find() and pageOfTab() look into the same vectors,
            // and the lock keeps those from changing meanwhile.
            if (session.consoleOn && find(session.app, session.page) == page) {
                consoleLines(session, *page, {message});
            }
        }
    }

    // --- Sending (under the lock) --------------------------------------------------------------

    void write(int client, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL
            // makes a closed peer an error instead of a SIGPIPE, which would end the process. A
            // failed client is not dropped here, because callers still hold references to its
            // session and input buffer.
            const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return; // the reader notices the closed client
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // The destination is the sender key given at setup; it tells the client which of its sessions
    // the message is for.
    void data(const Session& session, const JSONValue& message) {
        write(session.client, frame("_rpc_applicationSentData:",
                                    {{"WIRApplicationIdentifierKey", text(session.app)},
                                     {"WIRDestinationKey", text(session.sender)},
                                     {"WIRMessageDataKey", PropertyList::data(message.encoded())}}));
    }

    // A message of a page's current target, wrapped as the target's dispatch.
    void fromTarget(const Session& session, const Page& page, const JSONValue& message) {
        if (!page.usesTargets) {
            data(session, message);
            return;
        }
        // The inner message is encoded to a string first, so this is JSON within JSON and the
        // client has to parse twice.
        data(session, JSONValue::object({{"method", "Target.dispatchMessageFromTarget"},
                                         {"params", JSONValue::object({{"targetId", page.target},
                                                                       {"message", message.encoded()}})}}));
    }

    void consoleLines(const Session& session, const Page& page, const std::vector<JSONValue>& lines) {
        for (const auto& line : lines) {
            fromTarget(session, page,
                       JSONValue::object({{"method", "Console.messageAdded"},
                                          {"params", JSONValue::object({{"message", line}})}}));
        }
    }

    // The pointer leads into the app's vector, so it holds only under the lock and until a page is
    // added. Null for an unknown app or number.
    Page* find(const std::string& app, std::int64_t number) {
        const auto found = apps.find(app);
        if (found == apps.end()) {
            return nullptr;
        }
        for (auto& page : found->second.pages) {
            if (page.number == number) {
                return &page;
            }
        }
        return nullptr;
    }

    PropertyList appRecord(const App& app) const {
        return PropertyList::dictionary({{"WIRApplicationIdentifierKey", text(app.id)},
                                         {"WIRApplicationBundleIdentifierKey", text(app.bundle)},
                                         {"WIRApplicationNameKey", text(app.name)},
                                         {"WIRIsApplicationProxyKey", PropertyList::boolean(false)},
                                         {"WIRIsApplicationActiveKey", PropertyList::integer(1)}});
    }

    // --- Messages of a client ------------------------------------------------------------------

    void handle(int client, const std::string& selector, const PropertyList& argument) {
        // Comes before the selector is looked at, so even an unknown one starts the tabs; such a
        // message then falls through all branches unanswered. The caller holds the lock.
        use();
        if (selector == "_rpc_reportIdentifier:") {
            write(client, frame("_rpc_reportSetup:", {{"WIRSimulatorProductVersionKey", text(productVersion)},
                                                      {"WIRSimulatorNameKey", text("iPhone")}}));
        } else if (selector == "_rpc_getConnectedApplications:") {
            std::vector<std::pair<std::string, PropertyList>> list;
            for (const auto& [id, app] : apps) {
                list.emplace_back(id, appRecord(app));
            }
            write(client,
                  frame("_rpc_reportConnectedApplicationList:",
                        {{"WIRApplicationDictionaryKey", PropertyList::dictionary(std::move(list))}}));
        } else if (selector == "_rpc_forwardGetListing:") {
            const auto found = apps.find(textOf(argument, "WIRApplicationIdentifierKey"));
            // An unknown app gets no answer at all, while Safari without a page gets an empty
            // listing.
            if (found == apps.end()) {
                return;
            }
            std::vector<std::pair<std::string, PropertyList>> listing;
            for (const auto& page : found->second.pages) {
                std::vector<std::pair<std::string, PropertyList>> entry{
                    {"WIRPageIdentifierKey", PropertyList::integer(page.number)},
                    {"WIRTitleKey", text(page.title)},
                    {"WIRURLKey", text(page.url)},
                    {"WIRTypeKey", text(page.type)}};
                if (page.heldBy) {
                    entry.emplace_back("WIRConnectionIdentifierKey", text(*page.heldBy));
                }
                listing.emplace_back(std::to_string(page.number), PropertyList::dictionary(std::move(entry)));
            }
            write(client, frame("_rpc_applicationSentListing:",
                                {{"WIRApplicationIdentifierKey", text(found->first)},
                                 {"WIRListingKey", PropertyList::dictionary(std::move(listing))}}));
        } else if (selector == "_rpc_forwardSocketSetup:") {
            Session session{.client = client,
                            .app = textOf(argument, "WIRApplicationIdentifierKey"),
                            .page = numberOf(argument, "WIRPageIdentifierKey"),
                            .sender = textOf(argument, "WIRSenderKey")};
            Page* page = find(session.app, session.page);
            // A refused setup is silent: no session is made and no error is sent.
            if (!page || page->heldBy || session.sender.empty()) {
                return;
            }
            sessions.push_back(session);
            // The client must learn the target's name before it can address it, since command()
            // turns down any other name.
            if (page->usesTargets) {
                data(session, targetCreated(page->target, false));
            }
        } else if (selector == "_rpc_forwardSocketData:") {
            const std::string sender = textOf(argument, "WIRSenderKey");
            const auto session = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) {
                return s.client == client && s.sender == sender;
            });
            if (session != sessions.end()) {
                // command() keeps this reference while it may call movePage(), which changes
                // sessions but neither adds nor removes any, so the reference stays valid.
                command(*session, textOf(argument, "WIRSocketDataKey"));
            }
        } else if (selector == "_rpc_forwardDidClose:") {
            const std::string sender = textOf(argument, "WIRSenderKey");
            std::erase_if(sessions,
                          [&](const Session& s) { return s.client == client && s.sender == sender; });
        }
    }

    // `provisional` is false for the target a client finds on attaching and true for one that is
    // about to replace it.
    static JSONValue targetCreated(const std::string& target, bool provisional) {
        return JSONValue::object(
            {{"method", "Target.targetCreated"},
             {"params",
              JSONValue::object({{"targetInfo", JSONValue::object({{"targetId", target},
                                                                   {"type", "page"},
                                                                   {"isProvisional", provisional}})}})}});
    }

    void command(Session& session, const std::string& bytes) {
        Page* page = find(session.app, session.page);
        std::optional<JSONValue> message;
        try {
            message = JSONValue::parse(bytes);
        } catch (...) {
            return;
        }
        if (!page) {
            return;
        }
        const JSONValue* id = (*message)["id"];
        const JSONValue* method = (*message)["method"];
        // A plain message is handled as it stands; for a wrapped one this is replaced by its
        // content, so the code further down sees one form.
        JSONValue inner = *message;
        if (method && method->asString() && *method->asString() == "Target.sendMessageToTarget") {
            const JSONValue* params = (*message)["params"];
            const JSONValue* wrapped = params ? (*params)["message"] : nullptr;
            const JSONValue* target = params ? (*params)["targetId"] : nullptr;
            // Only the current target is accepted. After the move, a command still addressed to
            // page-1-1 gets an error, or nothing if it has no id.
            if (!wrapped || !wrapped->asString() || !target || !target->asString() ||
                *target->asString() != page->target) {
                if (id) {
                    data(session,
                         JSONValue::object(
                             {{"id", *id}, {"error", JSONValue::object({{"message", "No such target"}})}}));
                }
                return;
            }
            // A wrapped command can get two answers: this empty result under the outer id says it
            // was delivered, and the inner command's own answer follows under the inner id.
            if (id) {
                data(session, JSONValue::object({{"id", *id}, {"result", JSONValue::object({})}}));
            }
            try {
                inner = JSONValue::parse(*wrapped->asString());
            } catch (...) {
                return;
            }
        }
        const JSONValue* innerID = inner["id"];
        const JSONValue* innerMethod = inner["method"];
        const std::string name = innerMethod && innerMethod->asString() ? *innerMethod->asString() : "";
        // A message without an id gets no answer, but its method still takes effect below.
        if (innerID) {
            JSONValue answer =
                name == "Console.enable" || name == "Console.disable"
                    ? JSONValue::object({{"id", *innerID}, {"result", JSONValue::object({})}})
                    : JSONValue::object(
                          {{"id", *innerID},
                           {"error", JSONValue::object({{"message", "'" + name + "' was not found"}})}});
            fromTarget(session, *page, answer);
        }
        if (name == "Console.enable") {
            session.consoleOn = true;
            // The replay must come before the move, because movePage() empties the list.
            consoleLines(session, *page, page->document);
            // The page moves once its first document has had its say.
            if (page->movesOnce && page->loaded) {
                movePage(*page);
            } else if (page->movesOnce) {
                // While the document is still loading, its messages are sent live and loaded()
                // makes the move afterwards.
                page->movesWhenLoaded = true;
            }
        }
    }

    // The page moves to a new document in a new process: a provisional target, committed, and the
    // old one destroyed; the new document logs as its tab loads it.
    void movePage(Page& page) {
        // Cleared first, so neither another Console.enable nor the load of the new document starts
        // a second move.
        page.movesOnce = false;
        page.movesWhenLoaded = false;
        const std::string old = page.target;
        page.target = "page-" + std::to_string(page.number) + "-" + std::to_string(++page.generation);
        page.url = signedInURL;
        page.loaded = false;
        // Emptied now rather than when the tab reports its navigation, so a client that enables
        // the new target's console at once is not replayed the old lines.
        page.document.clear();
        // Null while the inspector is being destroyed: the destructor has taken the tabs out, yet
        // one of their last events can still lead here.
        if (tabs) {
            tabs->show(page.tab, page.url);
        }
        for (auto& session : sessions) {
            if (find(session.app, session.page) != &page) {
                continue;
            }
            // The new target starts with its console off; the client has to send Console.enable
            // again to get the new document's messages.
            session.consoleOn = false;
            // The new target is announced before the commit names it, and the old one goes last.
            // The lock is held throughout, so no console message comes in between.
            data(session, targetCreated(page.target, true));
            data(session,
                 JSONValue::object(
                     {{"method", "Target.didCommitProvisionalTarget"},
                      {"params", JSONValue::object({{"oldTargetId", old}, {"newTargetId", page.target}})}}));
            data(session, JSONValue::object({{"method", "Target.targetDestroyed"},
                                             {"params", JSONValue::object({{"targetId", old}})}}));
        }
    }

    // The page is made once and reused, so its number stays 1 and attached sessions stay attached
    // as the address changes. The title is empty until loaded() brings the new one.
    void navigateSafari(const std::string& url) {
        App& safari = apps[safariID];
        if (safari.pages.empty()) {
            safari.pages.push_back(Page{.number = 1});
        }
        Page& page = safari.pages.front();
        page.tab = safariTab;
        page.url = url;
        page.title.clear();
        if (tabs) {
            tabs->show(page.tab, url);
        }
    }

    // --- Serving ---------------------------------------------------------------------------------

    void serve() {
        for (;;) {
            // Rebuilt each round, so a new client is watched from the next round on and a dropped
            // one no longer is. Index 0 is the wake pipe, 1 the listener, and clients start at 2.
            std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
            {
                std::lock_guard lock(mutex);
                for (const auto& [fd, client] : clients) {
                    watched.push_back({fd, POLLIN, 0});
                }
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (watched[0].revents) {
                return;
            }
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(mutex);
                    clients[fd] = Client{};
                }
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                // Any event counts, not only POLLIN: after a hang-up or error recv() returns 0 or
                // -1 and receive() drops the client. Accepting comes earlier in the round, so a
                // descriptor closed here cannot already belong to a new client.
                if (watched[i].revents) {
                    receive(watched[i].fd);
                }
            }
        }
    }

    void receive(int fd) {
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        std::lock_guard lock(mutex);
        if (got <= 0) {
            drop(fd);
            return;
        }
        std::string& in = clients[fd].in;
        in.append(buffer, static_cast<std::size_t>(got));
        // One read may bring several frames or part of one. The prefix 00 00 01 2C means 300, so
        // the loop waits for 304 bytes and leaves an incomplete frame for the next call.
        while (in.size() >= 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
            // The bytes are read as unsigned, because a signed 0x80 or above would spread its sign
            // into the higher bits.
            const std::size_t size = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                                     (std::size_t{bytes[2]} << 8) | bytes[3];
            if (size > largestFrame) {
                drop(fd);
                return;
            }
            if (in.size() < 4 + size) {
                return;
            }
            const auto list = parsePropertyList(std::string_view(in).substr(4, size));
            // Removed whether or not it parsed, so a bad frame is skipped and the stream stays in
            // step.
            in.erase(0, 4 + size);
            if (list && list->isDictionary()) {
                const PropertyList* argument = list->find("__argument");
                static const PropertyList empty = PropertyList::dictionary({});
                handle(fd, textOf(*list, "__selector"), argument ? *argument : empty);
                // `in` refers into the client's entry, so the loop may go on only while that entry
                // exists.
                if (!clients.contains(fd)) {
                    return;
                }
            }
        }
    }

    void drop(int fd) {
        // The system may give the same descriptor number to the next client; sessions left behind
        // would send it messages meant for this one.
        std::erase_if(sessions, [&](const Session& s) { return s.client == fd; });
        clients.erase(fd);
        ::close(fd);
    }
};

TestbedWebInspector::TestbedWebInspector(std::string productVersion)
    : impl_(std::make_unique<Impl>(std::move(productVersion))) { }

TestbedWebInspector::~TestbedWebInspector() {
    Impl& s = *impl_;
    if (s.server.joinable()) {
        const char stop = 1;
        // The server waits in poll() without a time limit, and the byte ends that wait. The join
        // comes first because serve() uses the tabs, clients and descriptors released below.
        [[maybe_unused]] const auto written = ::write(s.wake[1], &stop, 1);
        s.server.join();
    }
    // The tabs' events take the lock: they end before it is held again.
    std::unique_ptr<TestbedWebTabs> ending;
    {
        std::lock_guard lock(s.mutex);
        // Only the pointer moves under the lock. Destroying the tabs here could leave both sides
        // waiting: this thread for an event to end, the event for the lock.
        ending.swap(s.tabs);
    }
    ending.reset();
    for (const auto& [fd, client] : s.clients) {
        ::close(fd);
    }
    // -1 marks a descriptor that start() did not get to.
    for (int fd : {s.listenFd, s.wake[0], s.wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!s.folder.empty()) {
        std::error_code ignored;
        fs::remove_all(s.folder, ignored);
    }
}

bool TestbedWebInspector::start() {
    Impl& s = *impl_;
    // A short private folder: a socket path must fit sun_path, whatever the device set's folder.
    char folder[] = "/tmp/obrisk-rwi-XXXXXX";
    // mkdtemp() puts the final name in place of the six X's and creates the folder for the current
    // user alone. Whatever exists when a later step fails is left to the destructor.
    if (!::mkdtemp(folder)) {
        return false;
    }
    s.folder = folder;
    s.socket = s.folder / "com.apple.webinspectord_sim.socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short of its end, so the path is
    // terminated. It has 57 characters, and Linux gives sun_path 108 bytes.
    std::strncpy(address.sun_path, s.socket.c_str(), sizeof address.sun_path - 1);
    s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 16) != 0 || ::pipe2(s.wake, O_CLOEXEC) != 0) {
        return false;
    }
    // The socket is already listening, so a client that connects before the thread polls waits in
    // the backlog.
    s.server = std::thread([&s] { s.serve(); });
    return true;
}

fs::path TestbedWebInspector::socketPath() const {
    // Read without the lock, as only start() writes it; the path is empty before that.
    return impl_->socket;
}

void TestbedWebInspector::openInSafari(const std::string& url) {
    std::lock_guard lock(impl_->mutex);
    impl_->navigateSafari(url);
}

} // namespace obrisk::testbed
