#include "adapters/web/web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/web/web_assets.h"
#include "core/vb_error.h"
#include "report/report_command.h"
#include "report/report_fixture.h"
#include "support/eventually.h"
#include "support/http_test_client.h"
#include "support/manual_event_loop.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using testing::HttpConnection;
using testing::HttpResponse;

constexpr const char* kPolicy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// The parts of an answer a client acts on, as one text: the status line, the headers that matter when
// present, and whether the headers every answer of ours carries are there.
std::string shape(const std::optional<HttpResponse>& response) {
    if (!response) return "(no answer)";
    std::string text = response->statusLine;
    for (const char* name : {"content-type", "allow", "retry-after", "set-cookie", "www-authenticate"}) {
        if (auto value = response->header(name)) text += std::string("\n") + name + ": " + *value;
    }
    const bool guarded = response->header("cache-control") == "no-store" &&
                         response->header("x-content-type-options") == "nosniff" &&
                         response->header("content-security-policy") == kPolicy &&
                         response->header("referrer-policy") == "no-referrer";
    return text + (guarded ? "\nguarded" : "");
}

// A stream's text without its keep-alive comments.
std::string withoutComments(std::string text) {
    for (std::size_t at; (at = text.find(": alive\n\n")) != std::string::npos;) text.erase(at, 9);
    return text;
}

// Descriptors this process has open: a server that failed to start, or stopped, leaves none behind.
std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

using testing::eventually;

class WebServerTest : public ::testing::Test {
protected:
    std::unique_ptr<WebServer> start(ServerSettings settings = {}) {
        return std::make_unique<WebServer>(
            loop, std::move(settings), [this](const std::string& message) { reported.push_back(message); });
    }
    // The description of the VbError starting a server with settings throws.
    std::string refusal(ServerSettings settings) {
        try {
            start(std::move(settings));
        } catch (const VbError& error) {
            return error.description();
        }
        return "(started)";
    }
    std::vector<std::string> takeReported() {
        loop.runPending();
        return std::exchange(reported, {});
    }

    testing::ManualEventLoop loop;
    std::vector<std::string> reported;
};

TEST_F(WebServerTest, ThePageInlinesTheNewestSnapshotAndEveryAnswerIsGuarded) {
    auto server = start();
    const std::string get = testing::getRequest("/");

    std::optional<HttpResponse> page = testing::exchange(server->port(), get);
    EXPECT_EQ(shape(page), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_EQ(page->body, livePage("null"));  // nothing published yet

    server->publish(R"({"seq":1})");
    server->publish("{\"seq\":2,\"text\":\"</script>&\n\"}");
    page = testing::exchange(server->port(), get);
    EXPECT_EQ(shape(page), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_EQ(page->body, livePage(R"({"seq":2,"text":"\u003c/script\u003e\u0026 "})"));

    HttpConnection head(server->port());
    head.send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::optional<HttpResponse> headers = head.readHead();
    EXPECT_EQ(shape(headers), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_TRUE(headers->body.empty());

    EXPECT_EQ(shape(testing::exchange(server->port(), testing::getRequest("/nowhere"))),
              "HTTP/1.1 404 Not Found\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_EQ(shape(testing::exchange(server->port(), testing::getRequest("/../etc/passwd"))),
              "HTTP/1.1 404 Not Found\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_TRUE(takeReported().empty());
}

TEST_F(WebServerTest, RefusesEveryRequestThatIsNotAPlainReadOfBoundedSize) {
    ServerSettings settings;
    settings.maxRequestBytes = 4096;
    settings.maxConnections = 6;
    settings.idleTimeout = 3s;
    auto server = start(settings);
    const std::uint16_t port = server->port();
    const std::string html = "content-type: text/html; charset=utf-8\n";
    const std::string big(5000, 'a');
    struct Case {
        const char* what;
        std::string request;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"post", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 405 Method Not Allowed\n" + html + "allow: GET, HEAD\nguarded"},
        {"put", "PUT /events HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\n" + html + "allow: GET, HEAD\nguarded"},
        {"options", "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\n" + html + "allow: GET, HEAD\nguarded"},
        {"get with a body", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 413 Content Too Large\n" + html + "guarded"},
        {"get with a chunked body",
         "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\n" + html + "guarded"},
        {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a header without colon", "GET / HTTP/1.1\r\nHost: localhost\r\nNoColon\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"unknown version", "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported"},
        {"long address", "GET /?q=" + big + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 414 URI Too Long\n" + html + "guarded"},
        {"long header", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + big + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\n" + html + "guarded"},
        {"just fits", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(3900, 'a') + "\r\n\r\n",
         "HTTP/1.1 200 OK\n" + html + "guarded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape(testing::exchange(port, c.request)), c.expected);
    }

    // Every size of request line and headers: served up to the limit, refused or closed beyond it (MHD
    // refuses what exceeds a connection's memory itself; just below that, it closes without an answer).
    for (std::size_t size = 3500; size < 24000; size += 97) {
        for (bool inTarget : {false, true}) {
            const std::string request =
                inTarget
                    ? "GET /?q=" + std::string(size, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n"
                    : "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(size, 'a') + "\r\n\r\n";
            SCOPED_TRACE(std::to_string(request.size()) +
                         (inTarget ? " bytes in the address" : " bytes in a header"));
            const std::optional<HttpResponse> answer = testing::exchange(port, request);
            if (request.size() <= settings.maxRequestBytes - 16) {
                EXPECT_EQ(shape(answer).substr(0, 15), "HTTP/1.1 200 OK");
            } else if (request.size() > settings.maxRequestBytes + 16 && answer) {
                // A long address may fill the memory before the headers are read: MHD then blames them.
                EXPECT_TRUE(answer->status == 431 || (inTarget && answer->status == 414)) << answer->status;
            }
        }
    }

    // Bytes that are no request at all are answered or dropped; they hold a connection until its timeout.
    HttpConnection garbage(port);
    garbage.send("\x01\x02garbage\r\n\r\n");
    EXPECT_TRUE(garbage.closedByServer(5s));

    // Connections beyond the limit wait, unanswered, until a place is free.
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (std::size_t i = 0; i < settings.maxConnections; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        idle.push_back(std::make_unique<HttpConnection>(port, 0, false, from.c_str()));
    }
    std::this_thread::sleep_for(100ms);
    HttpConnection beyond(port, 0, false, "127.0.2.1");
    beyond.send(testing::getRequest("/"));
    EXPECT_FALSE(beyond.readResponse(false, 500ms));
    idle.pop_back();
    EXPECT_EQ(shape(beyond.readResponse(false, 1500ms)).substr(0, 15), "HTTP/1.1 200 OK");
    idle.clear();

    // MHD's complaints about all of it wait for the hour's count.
    EXPECT_EQ(takeReported(), std::vector<std::string>{});
}

TEST_F(WebServerTest, EveryStreamGetsTheNewestSnapshotThenEachNewerOneInOrder) {
    ServerSettings settings;
    settings.keepAlive = 300ms;
    auto server = start(settings);
    server->publish(R"({"seq":0})");
    constexpr int kStreams = 24;
    std::vector<std::unique_ptr<HttpConnection>> clients;
    for (int i = 0; i < kStreams; ++i) {
        auto client = std::make_unique<HttpConnection>(server->port());
        client->send(testing::getRequest("/events"));
        const std::optional<HttpResponse> head = client->readHead();
        ASSERT_EQ(shape(head), "HTTP/1.1 200 OK\ncontent-type: text/event-stream\nguarded");
        const std::string first = "retry: 2000\ndata: {\"seq\":0}\n\n";
        ASSERT_TRUE(
            client->readBodyUntil([&](const std::string& body) { return body.size() >= first.size(); }));
        EXPECT_EQ(client->body(), first);
        client->consume(client->body().size());
        clients.push_back(std::move(client));
    }
    EXPECT_EQ(server->streams(), static_cast<std::size_t>(kStreams));

    for (int seq = 1; seq <= 8; ++seq) {
        const std::string json = R"({"seq":)" + std::to_string(seq) + "}";
        server->publish(json);
        for (auto& client : clients) {
            const std::string event = "data: " + json + "\n\n";
            ASSERT_TRUE(client->readBodyUntil(
                [&](const std::string& body) { return withoutComments(body).size() >= event.size(); }, 2s));
            EXPECT_EQ(withoutComments(client->body()), event);
            client->consume(client->body().size());
        }
    }
    // Nothing new: a comment keeps each stream from being taken for a dead one.
    for (auto& client : clients) {
        EXPECT_TRUE(client->readBodyUntil([](const std::string& body) { return !body.empty(); }, 2s));
        EXPECT_EQ(client->body(), ": alive\n\n");
    }

    // A browser that went away is forgotten once its stream has something to send.
    clients.resize(kStreams / 2);
    server->publish(R"({"seq":9})");
    EXPECT_TRUE(eventually([&] { return server->streams() == kStreams / 2; }))
        << server->streams() << " streams left";

    // Closing the server ends every stream, also those waiting for a snapshot.
    server.reset();
    for (auto& client : clients) EXPECT_TRUE(client->closedByServer(2s));
    EXPECT_TRUE(takeReported().empty());

    // No keep-alive interval at all still leaves a pause between the comments.
    settings.keepAlive = 0ms;
    server = start(settings);
    HttpConnection eager(server->port());
    eager.send(testing::getRequest("/events"));
    ASSERT_TRUE(eager.readHead());
    eager.readBodyUntil([](const std::string&) { return false; }, 300ms);
    EXPECT_LT(eager.body().size(), 50 * std::string_view(": alive\n\n").size());  // one a 10 ms at most
}

TEST_F(WebServerTest, AStreamThatNeverReadsCostsOneConnectionUntilItsIdleTimeout) {
    ServerSettings settings;
    settings.idleTimeout = 1s;
    settings.keepAlive = 60s;
    auto server = start(settings);
    HttpConnection hog(server->port(), 4096);
    hog.send(testing::getRequest("/events"));
    HttpConnection reader(server->port());
    reader.send(testing::getRequest("/events"));
    ASSERT_TRUE(reader.readHead());
    ASSERT_TRUE(eventually([&] { return server->streams() == 2; }));

    // Big snapshots, faster than the hog takes them: the reader still gets each one promptly.
    const std::string padding(256 * 1024, 'x');
    for (int seq = 1; seq <= 24; ++seq) {
        const std::string json = R"({"seq":)" + std::to_string(seq) + R"(,"pad":")" + padding + "\"}";
        const auto published = std::chrono::steady_clock::now();
        server->publish(json);
        ASSERT_TRUE(reader.readBodyUntil(
            [&](const std::string& body) { return body.find(json + "\n\n") != std::string::npos; }, 2s))
            << "snapshot " << seq;
        EXPECT_LT(std::chrono::steady_clock::now() - published, 1s);
        reader.consume(reader.body().size());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(eventually([&] { return server->streams() == 1; }, 6s)) << server->streams() << " streams";
    EXPECT_TRUE(hog.closedByServer(5s));
    // The reader is not idle while it reads: it is still served.
    server->publish(R"({"seq":25})");
    EXPECT_TRUE(reader.readBodyUntil(
        [](const std::string& body) { return body.find("data: {\"seq\":25}\n\n") != std::string::npos; },
        2s));
}

TEST_F(WebServerTest, BrowsersComingAndGoingWhileSnapshotsPourInLeaveNoStreamBehind) {
    ServerSettings settings;
    settings.keepAlive = 50ms;
    auto server = start(settings);
    const std::uint16_t port = server->port();
    std::atomic<bool> done{false};
    std::atomic<int> pagesServed{0};
    std::vector<std::thread> browsers;
    for (int i = 0; i < 4; ++i) {
        browsers.emplace_back([&, i] {
            while (!done) {
                HttpConnection client(port);
                client.send(testing::getRequest(i == 0 ? "/" : "/events"));
                const std::optional<HttpResponse> head = client.readHead(2s);
                if (head && head->status == 200) ++pagesServed;
                // Gone after part of a snapshot, or none.
                client.readBodyUntil([&](const std::string& body) { return body.size() > 100U * i; }, 20ms);
            }
        });
    }
    for (int seq = 1; seq <= 400; ++seq) {
        server->publish(R"({"seq":)" + std::to_string(seq) + R"(,"pad":")" + std::string(1000, 'p') + "\"}");
        if (seq % 20 == 0) std::this_thread::sleep_for(5ms);
    }
    done = true;
    for (std::thread& browser : browsers) browser.join();
    EXPECT_GT(pagesServed.load(), 8);
    EXPECT_TRUE(eventually([&] { return server->streams() == 0; })) << server->streams() << " streams left";

    HttpConnection last(port);
    last.send(testing::getRequest("/events"));
    ASSERT_TRUE(last.readHead());
    EXPECT_TRUE(last.readBodyUntil(
        [](const std::string& body) { return body.find(R"({"seq":400,)") != std::string::npos; }));
    // Browsers leave all the time: that is no trouble to report.
    EXPECT_EQ(takeReported(), std::vector<std::string>{});
}

TEST_F(WebServerTest, WithATokenEveryRouteAsksForItAndTheQueryLeavesItAsACookie) {
    testing::ReportFolder folder;
    ServerSettings settings;
    settings.token = "K3y/+ =&x";
    settings.historyFile = folder.path("history.db");
    testing::writeKnownHistory(settings.historyFile);
    auto server = start(settings);
    const std::uint16_t port = server->port();
    const std::string cookie = "orvanta_token=K3y%2F%2B%20%3D%26x";
    const std::string page = "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\n";
    const std::string refused =
        "HTTP/1.1 401 Unauthorized\ncontent-type: text/html; charset=utf-8\nwww-authenticate: "
        "Bearer\nguarded";
    struct Case {
        const char* what;
        std::string request;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"none", testing::getRequest("/"), refused},
        {"wrong", testing::getRequest("/?token=K3y"), refused},
        {"longer", testing::getRequest("/?token=K3y%2F%2B%20%3D%26xx"), refused},
        {"query", testing::getRequest("/?token=K3y%2F%2B%20%3D%26x"),
         page + "set-cookie: " + cookie + "; Path=/; HttpOnly; SameSite=Strict\nguarded"},
        {"cookie", testing::getRequest("/", "Cookie: other=1; " + cookie + "\r\n"), page + "guarded"},
        {"wrong cookie", testing::getRequest("/", "Cookie: orvanta_token=K3y\r\n"), refused},
        {"bearer", testing::getRequest("/", "Authorization: Bearer K3y/+ =&x\r\n"), page + "guarded"},
        {"wrong bearer", testing::getRequest("/", "Authorization: Bearer K3y/+ =&\r\n"), refused},
        {"basic", testing::getRequest("/", "Authorization: Basic K3y/+ =&x\r\n"), refused},
        {"stream without", testing::getRequest("/events"), refused},
        {"report without", testing::getRequest("/report?from=2026-12-07&to=2026-12-08"), refused},
        {"unknown path without", testing::getRequest("/nowhere"), refused},
        {"report with cookie",
         testing::getRequest("/report?from=2026-12-07&to=2026-12-08", "Cookie: " + cookie + "\r\n"),
         page + "guarded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<HttpResponse> response = testing::exchange(port, c.request);
        EXPECT_EQ(shape(response), c.expected);
        if (response) {
            EXPECT_EQ(response->body.find("K3y"), std::string::npos);
        }
    }
    HttpConnection stream(port);
    stream.send(testing::getRequest("/events", "Cookie: " + cookie + "\r\n"));
    EXPECT_EQ(shape(stream.readHead()), "HTTP/1.1 200 OK\ncontent-type: text/event-stream\nguarded");
    EXPECT_TRUE(stream.readBodyUntil([](const std::string& body) { return body == "retry: 2000\n\n"; }));
    for (const std::string& line : takeReported()) EXPECT_EQ(line.find("K3y"), std::string::npos) << line;
}

TEST_F(WebServerTest, WithoutATokenOnlyThisComputersOwnNamesAreAnswered) {
    auto server = start();
    const std::uint16_t port = server->port();
    struct Case {
        std::string host;  // none: no Host line (HTTP/1.0)
        std::vector<std::string> targets;
        int status;
    };
    const std::vector<std::string> every{"/", "/events", "/report", "/live.js"};
    const std::vector<Case> cases{
        {"localhost", {"/"}, 200},
        {"LocalHost:8080", {"/"}, 200},
        {"127.0.0.1:" + std::to_string(port), {"/"}, 200},
        {"127.9.8.7", {"/"}, 200},
        {"[::1]:80", {"/"}, 200},
        {"[::1]", {"/"}, 200},
        {"", {"/"}, 200},
        {"attacker.example", every, 421},
        {"attacker.example:" + std::to_string(port), every, 421},
        {"localhost.attacker.example", {"/"}, 421},
        {"127.0.0.1.nip.io", {"/"}, 421},
        {"10.0.0.1", {"/"}, 421},
        {"[::2]", {"/"}, 421},
        {"[127.0.0.1]", {"/"}, 421},
        {"[::1]x", {"/"}, 421},
        {"localhost:x", {"/"}, 421},
    };
    for (const Case& c : cases) {
        for (const std::string& target : c.targets) {
            SCOPED_TRACE(c.host + " " + target);
            const std::string request = c.host.empty() ? "GET " + target + " HTTP/1.0\r\n\r\n"
                                                       : "GET " + target + " HTTP/1.1\r\nHost: " + c.host +
                                                             "\r\nConnection: close\r\n\r\n";
            HttpConnection client(port);
            client.send(request);
            const std::optional<HttpResponse> answer = client.readHead();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, c.status);
        }
    }

    // With a token the token decides, under any name.
    ServerSettings withToken;
    withToken.token = "a-token-of-sixteen";
    server = start(withToken);
    const std::string request = "GET / HTTP/1.1\r\nHost: panel.plant.example\r\nConnection: close\r\n";
    EXPECT_EQ(testing::exchange(server->port(), request + "Authorization: Bearer a-token-of-sixteen\r\n\r\n")
                  ->status,
              200);
    EXPECT_EQ(testing::exchange(server->port(), request + "\r\n")->status, 401);
}

TEST_F(WebServerTest, OneAddressTricklingHeadsCannotKeepAViewerFromAnotherOut) {
    ServerSettings settings;  // 400 connections
    settings.headTimeout = 3s;
    settings.keepAlive = 60s;
    auto server = start(settings);
    server->publish(R"({"seq":1})");
    const std::uint16_t port = server->port();

    // Every connection the server takes, asked for from 127.0.0.1, each sending a header byte every 200 ms,
    // well within the idle timeout.
    std::vector<std::unique_ptr<HttpConnection>> slow;
    for (std::size_t i = 0; i < settings.maxConnections; ++i) {
        slow.push_back(std::make_unique<HttpConnection>(port));
        slow.back()->send("GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ");
    }
    const auto trickle = [&](std::chrono::milliseconds duration) {
        for (const auto end = std::chrono::steady_clock::now() + duration;
             std::chrono::steady_clock::now() < end;) {
            for (auto& client : slow) client->send("a");
            std::this_thread::sleep_for(200ms);
        }
    };
    const auto open = [&] {
        return std::count_if(slow.begin(), slow.end(),
                             [](auto& client) { return !client->closedByServer(0ms); });
    };
    trickle(400ms);
    const auto held = open();
    EXPECT_LE(held, 200);  // half; fewer when opening them took so long that the first heads are late

    // A viewer from another address gets the page and its stream at once.
    const auto asked = std::chrono::steady_clock::now();
    HttpConnection viewer(port, 0, false, "127.0.0.2");
    viewer.send(testing::getRequest("/"));
    const std::optional<HttpResponse> page = viewer.readResponse(false, 1s);
    const auto answered = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(shape(page).substr(0, 15), "HTTP/1.1 200 OK");
    HttpConnection stream(port, 0, false, "127.0.0.2");
    stream.send(testing::getRequest("/events"));
    EXPECT_EQ(shape(stream.readHead(1s)).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(stream.readBodyUntil(
        [](const std::string& body) { return body.find(R"(data: {"seq":1})") != std::string::npos; }, 1s));
    stream.consume(stream.body().size());

    // No head may take longer than headTimeout, however it trickles; a stream is no waiting head.
    const auto trickled = std::chrono::steady_clock::now();
    trickle(3500ms);
    EXPECT_EQ(open(), 0);
    server->publish(R"({"seq":2})");
    EXPECT_TRUE(stream.readBodyUntil(
        [](const std::string& body) { return body.find(R"(data: {"seq":2})") != std::string::npos; }, 1s));
    std::cout << "measured: " << held << " of " << settings.maxConnections
              << " connections held from one address; the page to another in "
              << std::chrono::duration_cast<std::chrono::microseconds>(answered).count() / 1000.0
              << " ms; every trickling head closed within "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       trickled)
                     .count()
              << " ms\n";
}

TEST_F(WebServerTest, FaultyRequestsAreCountedAndSaidOnceAPeriodWithTheFirst) {
    ServerSettings settings;
    settings.faultSummary = 1500ms;
    settings.headTimeout = 300ms;
    auto server = start(settings);
    const std::uint16_t port = server->port();
    const std::vector<std::string> faulty{
        "GET /\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost\r\nNoColon\r\n\r\n",
        "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n",
    };
    for (int round = 0; round < 10; ++round) {
        for (const std::string& request : faulty) testing::exchange(port, request);
    }
    HttpConnection silent(port);
    silent.send("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(silent.closedByServer(2s));
    EXPECT_EQ(takeReported(), std::vector<std::string>{});

    ASSERT_TRUE(eventually([&] { return loop.runPending(), !reported.empty(); }, 3s));
    const std::vector<std::string> lines = takeReported();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Web page: 31 faulty requests within 1500 ms, the first: [^<>]+")))
        << lines[0];
    // The next period starts with the next fault.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(takeReported(), std::vector<std::string>{});
}

TEST_F(WebServerTest, ATokenBeyondTheLoopbackWithoutHttpsIsWarnedOfAtStart) {
    struct Case {
        const char* address;
        const char* token;
        bool warned;
    };
    for (const Case& c : {Case{"0.0.0.0", "a-token-of-sixteen", true},
                          Case{"127.0.0.1", "a-token-of-sixteen", false}, Case{"127.0.0.1", "", false}}) {
        ServerSettings settings;
        settings.address = c.address;
        settings.token = c.token;
        auto server = start(settings);
        const std::vector<std::string> lines = takeReported();
        SCOPED_TRACE(c.address);
        if (c.warned) {
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_EQ(lines[0],
                      "Web page at 0.0.0.0 port " + std::to_string(server->port()) +
                          ": the token travels unencrypted over the network (no [Web] Certificate and "
                          "Key): anyone who can watch the network can read it and open the page");
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{});
        }
    }
}

// The output of a command, or "" when it could not run.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(WebServerTest, OverTlsItServesThePageAndTheCookieIsSecure) {
    testing::ReportFolder folder;
    const std::string key = folder.path("key.pem");
    const std::string certificate = folder.path("cert.pem");
    commandOutput(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=localhost -keyout " +
        key + " -out " + certificate + " 2>&1");
    ServerSettings settings;
    settings.token = "tls-token";
    settings.certificatePem = fileText(certificate);
    settings.keyPem = fileText(key);
    ASSERT_NE(settings.certificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
    auto server = start(settings);

    const std::string request = folder.path("request.txt");
    std::ofstream(request) << testing::getRequest("/?token=tls-token");
    const std::string answer = commandOutput(
        "timeout 20 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server->port()) + " < " +
        request + " 2>/dev/null");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(
        answer.find("Set-Cookie: orvanta_token=tls-token; Path=/; HttpOnly; SameSite=Strict; Secure\r\n"),
        std::string::npos)
        << answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(answer.find("<script id=\"snapshot\""), std::string::npos);

    // Plain HTTP on the TLS port learns nothing.
    const std::optional<HttpResponse> plain = testing::exchange(server->port(), testing::getRequest("/"));
    EXPECT_TRUE(!plain || plain->status != 200);

    server.reset();
    const std::size_t filesBefore = openFiles();
    settings.keyPem = "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
    const std::string badKey = refusal(settings);
    EXPECT_EQ(openFiles(), filesBefore);
    EXPECT_NE(badKey.find("Web page at 127.0.0.1 port 0: the certificate or key was refused"),
              std::string::npos)
        << badKey;
    settings.keyPem.clear();
    EXPECT_EQ(refusal(settings),
              "Web page at 127.0.0.1 port 0: HTTPS needs both a certificate and a key; only one "
              "is given");
}

TEST_F(WebServerTest, AStartThatCannotServeSafelyThrowsNamingAddressPortAndCause) {
    const std::size_t filesBefore = openFiles();
    auto running = start();
    const std::string port = std::to_string(running->port());
    ServerSettings taken;
    taken.port = running->port();
    EXPECT_EQ(refusal(taken), "Web page at 127.0.0.1 port " + port +
                                  ": the port is taken by another program (" + std::strerror(EADDRINUSE) +
                                  ")");

    ServerSettings open;
    open.address = "0.0.0.0";
    EXPECT_EQ(
        refusal(open),
        "Web page at 0.0.0.0 port 0: an address other than this computer's own (127.0.0.1, ::1, localhost) "
        "needs a token, so that only those given it see the line");
    open.token = "secret";
    EXPECT_NE(start(open)->port(), 0);

    ServerSettings foreign;
    foreign.address = "192.0.2.7";  // a documentation address, on no machine
    foreign.token = "secret";
    EXPECT_EQ(refusal(foreign),
              std::string("Web page at 192.0.2.7 port 0: the address is not one of this computer's (") +
                  std::strerror(EADDRNOTAVAIL) + ")");
    foreign.address = "panel.example";
    EXPECT_EQ(refusal(foreign),
              "Web page at panel.example port 0: not an IPv4 or IPv6 address (nor \"localhost\")");

    for (const char* address : {"::1", "[::1]", "localhost", "::ffff:127.0.0.1"}) {
        ServerSettings local;
        local.address = address;
        auto server = start(local);
        HttpConnection client(server->port(), 0,
                              std::string_view(address).find("::1") != std::string_view::npos);
        client.send(testing::getRequest("/"));
        EXPECT_EQ(shape(client.readResponse()).substr(0, 15), "HTTP/1.1 200 OK") << address;
    }
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isLoopback(address)) << address;
    for (const char* address : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "::", "::2", "::ffff:10.0.0.1", "",
                                "localhost.evil", "127.0.0.1.nip.io"})
        EXPECT_FALSE(isLoopback(address)) << address;
    running.reset();
    EXPECT_EQ(openFiles(), filesBefore);
}

TEST_F(WebServerTest, TheReportPageIsTheHistoryReportOfThePeriodOrSaysWhyNot) {
    testing::ReportFolder folder;
    ServerSettings settings;
    settings.historyFile = folder.path("history.db");
    testing::writeKnownHistory(settings.historyFile);
    auto server = start(settings);
    const std::uint16_t port = server->port();

    std::ostringstream expected;
    std::ostringstream err;
    ASSERT_EQ(report::runReport({"--from", "2026-12-07T01:00", "--to", "2026-12-08", "--format", "html",
                                 settings.historyFile},
                                expected, err),
              0);
    std::optional<HttpResponse> answer = testing::exchange(
        port, testing::getRequest("/report?from=2026-12-07T01:00&to=2026-12-08&format=html"));
    EXPECT_EQ(shape(answer), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_EQ(answer->body, expected.str());

    const std::string refused = "HTTP/1.1 400 Bad Request\ncontent-type: text/html; charset=utf-8\nguarded";
    struct Case {
        const char* what;
        std::string target;
        std::string message;  // in the page
    };
    const std::vector<Case> cases{
        {"reversed", "/report?from=2026-12-08&to=2026-12-07", "--to must lie after --from"},
        {"no such day", "/report?from=2026-13-45", "--from: not a time: 2026-13-45"},
        {"markup", "/report?to=%3Cscript%3E", "from and to are times such as 2026-12-07"},
        {"too long", "/report?from=" + std::string(40, '1'), "from and to are times such as 2026-12-07"},
        {"an option", "/report?from=2026-12-07&to=--output", "from and to are times such as 2026-12-07"},
        {"csv", "/report?format=csv", "The report page is made as html only."},
        {"a year", "/report?last=year", "last is day, shift, week or month."},
        {"an option", "/report?last=--output", "last is day, shift, week or month."},
        {"named and dated", "/report?last=day&to=2026-12-08",
         "The period is either last or from and to, not both."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = testing::exchange(port, testing::getRequest(c.target));
        EXPECT_EQ(shape(answer), refused);
        EXPECT_NE(answer->body.find("<p>" + c.message), std::string::npos) << answer->body;
        EXPECT_EQ(answer->body.find("<script"), std::string::npos);
    }
    EXPECT_TRUE(takeReported().empty());
}

// A period by name is the latest complete one, its shifts those of the panel's own INI when the server
// knows it; an empty one is the dates' (the form sends it so).
TEST_F(WebServerTest, TheReportPageTakesAPeriodByNameWithThePanelsShifts) {
    testing::ReportFolder folder;
    ServerSettings settings;
    settings.historyFile = folder.path("history.db");
    testing::writeKnownHistory(settings.historyFile);
    auto plain = start(settings);
    settings.iniFile = folder.path("Orvanta.ini");
    std::ofstream(settings.iniFile) << "[Report]\nShifts=05:17\n";
    auto withIni = start(settings);
    struct Case {
        std::uint16_t port;
        const char* target;
        const char* period;  // as the page's period line begins
    };
    const std::vector<Case> cases{
        {plain->port(), "/report?last=day", "<p class=\"period\">day "},
        {plain->port(), "/report?last=shift", "<p class=\"period\">shift "},
        {withIni->port(), "/report?last=shift", "<p class=\"period\">shift 05:17–05:17: "},
        {withIni->port(), "/report?last=month", "<p class=\"period\">month "},
        {withIni->port(), "/report?from=2026-12-07&to=2026-12-07&last=", "<p class=\"period\">20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<HttpResponse> answer = testing::exchange(c.port, testing::getRequest(c.target));
        EXPECT_EQ(shape(answer), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
        EXPECT_NE(answer->body.find(c.period), std::string::npos) << answer->body.substr(0, 2000);
    }
    EXPECT_EQ(testing::exchange(plain->port(), testing::getRequest("/report?last=shift"))->body.find("05:17"),
              std::string::npos);
    EXPECT_TRUE(takeReported().empty());
}

TEST_F(WebServerTest, AReportWithoutAHistoryFileIsNotFoundAndAFailedOneIsReportedSparingly) {
    auto without = start();
    std::optional<HttpResponse> answer = testing::exchange(without->port(), testing::getRequest("/report"));
    EXPECT_EQ(shape(answer), "HTTP/1.1 404 Not Found\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_NE(answer->body.find("This panel keeps no history, so there is no report."), std::string::npos);

    testing::ReportFolder folder;
    ServerSettings settings;
    settings.historyFile = folder.path("missing.db");
    auto server = start(settings);
    for (int i = 0; i < 15; ++i) {
        answer = testing::exchange(server->port(), testing::getRequest("/report?from=2026-12-07"));
        EXPECT_EQ(shape(answer),
                  "HTTP/1.1 500 Internal Server Error\ncontent-type: text/html; charset=utf-8\nguarded");
    }
    EXPECT_NE(answer->body.find("The history could not be read; the program log says why."),
              std::string::npos);
    EXPECT_EQ(answer->body.find("missing.db"), std::string::npos);
    const std::vector<std::string> lines = takeReported();
    ASSERT_EQ(lines.size(), 10U);
    EXPECT_EQ(lines[0].rfind("Web page: the history report failed: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find("missing.db"), std::string::npos) << lines[0];
}

TEST_F(WebServerTest, OneReportAtATimeWhileThePageAndStreamsGoOn) {
    testing::ReportFolder folder;
    ServerSettings settings;
    settings.historyFile = folder.path("year.db");
    report::GeneratedLine line;
    line.length = 120LL * 24 * 60 * 60 * 1000;
    report::generateHistory(settings.historyFile, line);
    auto server = start(settings);
    const std::uint16_t port = server->port();

    HttpConnection first(port);
    first.send(testing::getRequest("/report"));
    std::this_thread::sleep_for(50ms);
    const auto asked = std::chrono::steady_clock::now();
    std::optional<HttpResponse> second = testing::exchange(port, testing::getRequest("/report"));
    EXPECT_EQ(shape(second),
              "HTTP/1.1 503 Service Unavailable\ncontent-type: text/html; charset=utf-8\n"
              "retry-after: 5\nguarded");
    EXPECT_EQ(testing::exchange(port, testing::getRequest("/"))->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

    const std::optional<HttpResponse> made = first.readResponse(false, 60s);
    EXPECT_EQ(shape(made), "HTTP/1.1 200 OK\ncontent-type: text/html; charset=utf-8\nguarded");
    EXPECT_NE(made->body.find("<title>Orvanta line history</title>"), std::string::npos);
    // Once it is made, the next may come.
    HttpConnection third(port);
    third.send(testing::getRequest("/report?from=2026-12-01&to=2026-12-02"));
    EXPECT_EQ(third.readResponse(false, 60s)->status, 200);

    // Closing the server while a report is being made: its connection is closed, not left suspended.
    HttpConnection last(port);
    last.send(testing::getRequest("/report"));
    std::this_thread::sleep_for(50ms);
    server.reset();
    EXPECT_TRUE(last.closedByServer(2s));
}

}  // namespace
}  // namespace orvanta::web
