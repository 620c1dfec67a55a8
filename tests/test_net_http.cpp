// The download client against the real loopback server.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/http_names.h"
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "tests/support/alert_capture.h"
#include "tests/support/child_run.h"
#include "tests/support/http_server.h"
#include "tests/support/tcp_states.h"

using vtest::http_behaviour;
using vtest::read_file_bytes;

namespace {

const char* const kHost = "www.ventora-sim.test";

std::string pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
	return s;
}

class NetHttp : public ::testing::Test {
protected:
	vtest::temp_folder tmp;
	std::unique_ptr<vtest::http_server> srv;
	alert_capture alerts;

	void SetUp() override
	{
		srv.reset(new vtest::http_server(tmp.file("www/")));
		xer.open(tmp.file("log.txt"));
		app_path.clear();
		xtim.elapsed = 0;
		http.proxy_host = "127.0.0.1";
		http.proxy_port = srv->port();
		gProxyExclude.clear();
		// Each test asks the resolver afresh: a name an earlier test (or an
		// earlier repeat) found unknown is otherwise asked again on the
		// helper once its quiet time is over, and the first call is busy.
		http_names_forget();
	}
	void TearDown() override
	{
		http.kill_all();
		http.proxy_host.clear();
		http.proxy_port = 0;
		gProxyExclude.clear();
		xer.close();
		srv.reset();
	}

	std::string log()
	{
		xer.flush();
		return read_file_bytes(tmp.file("log.txt"));
	}

	// Polls like the wizard does until the slot reports done or failed, or
	// until the wall-clock limit passes (then 0: still busy).
	int poll(int slot, const std::string& path, const std::string& local, int limit_ms = 3000,
	         const std::string& host = kHost)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
		for (;;) {
			const int r = http.net_check(slot, host, path, local);
			if (r != 0) return r;
			if (std::chrono::steady_clock::now() > until) return 0;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	}

	// Starts the streams with a file of the test's own on slot's stream: empty, as the loop gives it.
	void start_streams_with_file(int slot)
	{
		http.start_streams();
		const int fd = open(tmp.file("slot_file").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0);
		http.use_file(slot, fd, 0);
	}
	// Serves body at /name as b says and fetches it on the stream's slot,
	// bodies within bound kept in memory, work run on it; the poll's answer
	// and the work given back.
	int fetch_with_work(int slot, const char* name, const std::string& body, const vtest::http_behaviour& b,
	                    size_t bound, http_body_work* work, std::unique_ptr<http_body_work>& back)
	{
		const std::string path = std::string("/") + name;
		srv->put_file(kHost, path, body);
		srv->set_behaviour(path, b);
		http.keep_file(slot, true);
		http.keep_small_body(slot, bound);
		http.then_work(slot, std::unique_ptr<http_body_work>(work));
		const int r = poll(slot, path, tmp.file(name), 10000);
		back = http.finished_work(slot);
		return r;
	}

	// Polls until the slot's transfer has written `bytes` body bytes.
	void poll_until_received(int slot, const std::string& path, const std::string& local, long long bytes)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (std::chrono::steady_clock::now() < until) {
			ASSERT_EQ(0, http.net_check(slot, kHost, path, local));
			ASSERT_NE(nullptr, http.slot[slot]);
			if (http.slot[slot]->mHeadersDone && http.slot[slot]->mReceived >= bytes) return;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		FAIL() << "body did not arrive";
	}

	std::string block(const std::string& local, const std::string& path, int done, int complete, int err,
	                  int stat, int oserr, const std::string& response)
	{
		return "HTTP Error for " + local + "\n   server     =" + kHost + "\n   file       =" + path +
		       "\n   IsDone     =" + std::to_string(done) + "\n   IsComplete =" + std::to_string(complete) +
		       "\n   IsErr      =" + std::to_string(err) + "\n   GetStat    =" + std::to_string(stat) +
		       "\n   GetOSErr   =" + std::to_string(oserr) + "\n   response   =" + response + "\n\n";
	}
};

TEST_F(NetHttp, ProxyFormRequestBytesAndFileContents)
{
	const std::string body = pattern(100000, 1);
	srv->put_file(kHost, "/Ventora 9/a file.zip", body);
	const std::string local = tmp.file("a.zip");
	EXPECT_EQ(1, poll(0, "/Ventora 9/a file.zip", local));
	EXPECT_EQ(body, read_file_bytes(local));
	ASSERT_EQ(1u, srv->requests().size());
	EXPECT_EQ(std::string("GET http://www.ventora-sim.test/Ventora%209/a%20file.zip HTTP/1.1\r\n"
	                      "Connection: close\r\n"
	                      "Host: www.ventora-sim.test\r\n"
	                      "User-agent: Installer-APL/10r1\r\n"
	                      "\r\n"),
	          srv->requests()[0].raw);
	EXPECT_EQ(std::string::npos, log().find("HTTP Error"));
}

TEST_F(NetHttp, DirectFormRequestBytes)
{
	srv->put_file("127.0.0.1", "/d/x y.txt", "hello");
	http.proxy_port = 0;
	std::map<std::string, std::string> headers{
	    {"Host", "127.0.0.1"}, {"Connection", "close"}, {"User-agent", "Installer-APL/10r1"}};
	const std::string local = tmp.file("x.txt");
	down_class d("127.0.0.1", srv->port(), "/d/x y.txt", false, &headers, nullptr, 0, local.c_str());
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (d.mSocket->GetStatus() != sock_status_closed && std::chrono::steady_clock::now() < until)
		d.DoProcessing();
	EXPECT_EQ(200, d.mStatus);
	EXPECT_EQ("OK", d.mReason);
	EXPECT_EQ(5, d.mReceived);
	ASSERT_EQ(1u, srv->requests().size());
	EXPECT_EQ(std::string("GET /d/x%20y.txt HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1\r\n"
	                      "User-agent: Installer-APL/10r1\r\n\r\n"),
	          srv->requests()[0].raw);
	d.DoProcessing();  // closed: the file is closed
	EXPECT_EQ("hello", read_file_bytes(local));

	// A body makes it a POST with its length after the headers.
	std::map<std::string, std::string> one{{"Host", "127.0.0.1"}};
	down_class post("127.0.0.1", srv->port(), "/form", true, &one, "a=1&b", 5, tmp.file("p").c_str());
	const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (srv->request_count() < 2 && std::chrono::steady_clock::now() < until2) post.DoProcessing();
	ASSERT_EQ(2u, srv->requests().size());
	EXPECT_EQ("POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n", srv->requests()[1].raw);
}

TEST(NetProxyChoice, PortOutsideRangeMeansNoProxy)
{
	struct Case {
		std::string host;
		int port;
		std::vector<std::string> exclude;
		const char* server;
		bool use;
	} cases[] = {
	    {"proxy.local", 3128, {}, "a.test", true},
	    {"proxy.local", 0, {}, "a.test", false},
	    {"proxy.local", -1, {}, "a.test", false},  // "abc" typed as the port
	    {"proxy.local", 65536, {}, "a.test", false},
	    {"proxy.local", 65535, {}, "a.test", true},
	    {"", 3128, {}, "a.test", false},
	    {"proxy.local", 3128, {".ventora.test"}, "www.ventora.test", false},
	    {"proxy.local", 3128, {"much.longer.ending.test"}, "a.test", true},
	};
	for (const Case& c : cases) {
		http.proxy_host = c.host;
		http.proxy_port = c.port;
		gProxyExclude = c.exclude;
		EXPECT_EQ(c.use, http.UseProxy(c.server, 80)) << c.host << ":" << c.port;
		EXPECT_EQ(c.use ? (unsigned short)c.port : 80, http.ProxyPort(c.server, 80));
		EXPECT_STREQ(c.use ? c.host.c_str() : c.server, http.ProxyHost(c.server, 80));
	}
	http.proxy_host.clear();
	http.proxy_port = 0;
	gProxyExclude.clear();
}

TEST_F(NetHttp, ProxyPortBeyond16BitsIsNotTruncatedOntoAnotherPort)
{
	// Its low 16 bits name the test server; the client must not go there.
	http.proxy_port = 65536 + srv->port();
	srv->put_file("127.0.0.1", "/f.txt", "data");
	EXPECT_EQ(2, poll(0, "/f.txt", tmp.file("f.txt"), 3000, "127.0.0.1"));
	EXPECT_EQ(0u, srv->request_count());
}

// Responses that finish at once, judged by status code and length.
TEST_F(NetHttp, CompleteResponsesFinishAtOnce)
{
	struct Case {
		const char* name;
		size_t size;
		http_behaviour b;
		int result;
		bool log_block;
		int why;  // the failure's kind
	};
	http_behaviour keep_open;
	keep_open.stall_after = 1000;  // all 1000 bytes, then the connection stays open
	http_behaviour lower;
	lower.lower_case_headers = true;
	http_behaviour longer;  // one send, so the extra bytes come in the same read as the rest
	longer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1010, 'x');
	longer.keep_open_after = true;
	http_behaviour negative;  // a length no body can match
	negative.raw = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc";
	negative.keep_open_after = true;
	const Case cases[] = {
	    {"empty", 0, {}, 1, false, net_fail_none},
	    {"exact_kept_open", 1000, keep_open, 1, false, net_fail_none},
	    {"lower_case_names", 5000, lower, 1, false, net_fail_none},
	    {"longer_than_length", 1000, longer, 2, true, net_fail_long},
	    {"negative_length", 3, negative, 2, true, net_fail_short},
	};
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		const std::string body = pattern(c.size, ++n);
		srv->put_file(kHost, path, body);
		srv->set_behaviour(path, c.b);
		const std::string local = tmp.file(c.name);
		EXPECT_EQ(c.result, poll(1, path, local, 3000));
		EXPECT_EQ(nullptr, http.slot[1]);
		EXPECT_EQ(c.log_block, log().find("HTTP Error for " + local) != std::string::npos);
		EXPECT_EQ(c.why, http.last_failure[1].kind);
		if (c.result == 1) {
			EXPECT_TRUE(vtest::path_exists(local));
			EXPECT_EQ(body, read_file_bytes(local));
		}
	}
}

TEST_F(NetHttp, AnswerPastTheCallersBoundStopsAtOnceAndLeavesNoFile)
{
	const int slot = http_slot_first_stream;  // a download stream's
	// A bound of 3000 bytes. An answer that announces more, one without a
	// length that never ends, and one without a length that is a little
	// too long all fail at once, long before the stall time-out, and leave
	// no file; within the bound the transfer is as usual, and the bound
	// holds for one transfer only.
	struct Case {
		const char* name;
		size_t size;
		http_behaviour b;
		long long limit;
		int result;
	};
	http_behaviour endless;
	endless.no_length = true;
	endless.endless = true;
	http_behaviour no_length;
	no_length.no_length = true;
	const Case cases[] = {
	    {"announces_more", 5000, {}, 3000, 2},
	    {"never_ends", 1000, endless, 3000, 2},
	    {"no_length_too_long", 3001, no_length, 3000, 2},
	    {"exactly_the_bound", 3000, {}, 3000, 1},
	    {"bound_was_for_one_transfer", 5000, {}, -2, 1},
	};
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		const std::string body = pattern(c.size, ++n);
		srv->put_file(kHost, path, body);
		srv->set_behaviour(path, c.b);
		const std::string local = tmp.file(c.name);
		if (c.limit >= 0) http.limit_body(slot, c.limit);
		EXPECT_EQ(c.result, poll(slot, path, local, 5000));
		EXPECT_EQ(nullptr, http.slot[slot]);
		if (c.result == 2) {
			EXPECT_EQ(net_fail_too_big, http.last_failure[slot].kind);
			EXPECT_FALSE(vtest::path_exists(local));
		} else {
			EXPECT_TRUE(body == read_file_bytes(local));
		}
	}
}

TEST_F(NetHttp, NotFoundWritesBodyAndFullLogBlock)
{
	const std::string local = tmp.file("missing.zip");
	EXPECT_EQ(2, poll(0, "/missing.zip", local));
	EXPECT_EQ("Not Found\n", read_file_bytes(local));
	EXPECT_NE(std::string::npos, log().find(block(local, "/missing.zip", 1, 1, 0, 3, 0, "Not Found (#404)")))
	    << log();
	// The slot keeps why, for the caller to tell the user, until its next transfer.
	EXPECT_EQ(net_fail_answer, http.last_failure[0].kind);
	EXPECT_EQ(404, http.last_failure[0].status);
	EXPECT_EQ("Not Found", http.last_failure[0].reason);
	srv->put_file(kHost, "/there.zip", "x");
	EXPECT_EQ(1, poll(0, "/there.zip", local));
	EXPECT_EQ(net_fail_none, http.last_failure[0].kind);
}

// Transfers that never complete end only by the stall time-out, silently;
// the slot keeps what they met: a close before the announced end, an answer
// that was not the file, or nothing.
TEST_F(NetHttp, IncompleteResponsesFailAfterThirtySecondsWithoutLogBlock)
{
	const int slot = http_slot_first_stream;  // a download stream's
	struct Case {
		const char* name;
		http_behaviour b;
		long long arrives;
		bool closes;  // the server closes its side
		int kind;
	};
	http_behaviour shorter;
	shorter.cut_after = 999;  // then the server closes its side
	http_behaviour no_length;
	no_length.no_length = true;
	http_behaviour no_length_open = no_length;
	no_length_open.keep_open_after = true;
	http_behaviour stall;
	stall.stall = true;
	http_behaviour failed_short = shorter;
	failed_short.status = 500;
	http_behaviour missing_no_length = no_length;
	missing_no_length.status = 404;
	const Case cases[] = {{"short", shorter, 999, true, net_fail_closed},
	                      // Without a length the close is how the body ends: no end was missed.
	                      {"no_length", no_length, 1000, true, net_fail_stalled},
	                      {"no_length_open", no_length_open, 1000, false, net_fail_stalled},
	                      {"stall", stall, 0, false, net_fail_stalled},
	                      // Answers that are not the file are said as such, however they end.
	                      {"failed_short", failed_short, 999, true, net_fail_answer},
	                      {"missing_no_length", missing_no_length, 1000, true, net_fail_answer}};
	float now = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		srv->put_file(kHost, path, pattern(1000, 3));
		srv->set_behaviour(path, c.b);
		const std::string local = tmp.file(c.name);
		xtim.elapsed = now;
		poll_until_received(slot, path, local, c.arrives);
		if (c.closes) {
			// A closing server changes nothing but the reason.
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
			while (!http.slot[slot]->mSocket->ReceivedRelease() && std::chrono::steady_clock::now() < until) {
				ASSERT_EQ(net_busy, http.net_check(slot, kHost, path, local));
				http.wait(10);
			}
			ASSERT_TRUE(http.slot[slot]->mSocket->ReceivedRelease());
		}
		xtim.elapsed = now + 30.0f;
		EXPECT_EQ(net_busy, http.net_check(slot, kHost, path, local));
		xtim.elapsed = now + 30.5f;
		EXPECT_EQ(net_failed, http.net_check(slot, kHost, path, local));
		EXPECT_EQ(nullptr, http.slot[slot]);
		EXPECT_EQ(c.kind, http.last_failure[slot].kind);
		if (c.kind == net_fail_answer) {
			EXPECT_EQ(c.b.status, http.last_failure[slot].status);
		}
		EXPECT_EQ(std::string::npos, log().find("HTTP Error")) << log();
		now += 100;
	}
}

// Without a local file the body has nowhere to go: a complete body still ends
// the transfer at once, as a failure.
TEST_F(NetHttp, NoLocalFileFailsOnceTheBodyIsIn)
{
	srv->put_file(kHost, "/nf", pattern(150000, 6));
	http_behaviour b;
	b.keep_open_after = true;
	srv->set_behaviour("/nf", b);
	EXPECT_EQ(2, poll(0, "/nf", ""));
	EXPECT_NE(std::string::npos, log().find(block("", "/nf", 1, 0, 0, 3, 0, "OK (#200)"))) << log();
}

// The time-out counts from the last data received, not from the start.
TEST_F(NetHttp, LaterDataPushesTheStallTimeOutBack)
{
	srv->put_file(kHost, "/slow", pattern(3000, 7));
	http_behaviour b;
	b.slow_chunk = 500;
	b.slow_delay_ms = 60;
	b.stall_after = 1500;  // then nothing more, the connection kept open
	srv->set_behaviour("/slow", b);
	const std::string local = tmp.file("slow");
	xtim.elapsed = 100;
	poll_until_received(3, "/slow", local, 500);
	ASSERT_LT(http.slot[3]->mReceived, 1500);
	xtim.elapsed = 120;
	poll_until_received(3, "/slow", local, 1500);
	xtim.elapsed = 145;  // 45 s after the start, 25 s after the last data
	EXPECT_EQ(0, http.net_check(3, kHost, "/slow", local));
	xtim.elapsed = 150.5f;
	EXPECT_EQ(2, http.net_check(3, kHost, "/slow", local));
	EXPECT_EQ(std::string::npos, log().find("HTTP Error")) << log();
}

TEST_F(NetHttp, DataBeforeCompleteHeadersIsNoActivity)
{
	http_behaviour b;
	b.raw = "HTTP/1.1 200\r\nContent-Length: 4\r\n\r\nabcd";  // status line too short
	b.keep_open_after = true;
	srv->set_behaviour("/odd", b);
	xtim.elapsed = 5;
	EXPECT_EQ(0, poll(0, "/odd", tmp.file("odd"), 100));
	xtim.elapsed = 35.5f;
	EXPECT_EQ(2, http.net_check(0, kHost, "/odd", tmp.file("odd")));
	EXPECT_EQ(std::string::npos, log().find("HTTP Error"));
}

TEST_F(NetHttp, InterimBlockThenFinalResponseInSameRead)
{
	const std::string body = pattern(3000, 4);
	srv->put_file(kHost, "/int", body);
	http_behaviour b;
	b.interim = "HTTP/1.1 100 Continue\r\nContent-Type: text/interim\r\n\r\n";
	b.keep_open_after = true;  // nothing more arrives after the one burst
	srv->set_behaviour("/int", b);
	const std::string local = tmp.file("int");
	EXPECT_EQ(1, poll(0, "/int", local));
	EXPECT_EQ(body, read_file_bytes(local));

	// Only the final block's header lines count.
	std::map<std::string, std::string> headers{{"Host", kHost}};
	down_class d(kHost, 80, "/int", false, &headers, nullptr, 0, tmp.file("int2").c_str());
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (d.mReceived < (long long)body.size() && std::chrono::steady_clock::now() < until) d.DoProcessing();
	EXPECT_EQ(200, d.mStatus);
	EXPECT_EQ("application/octet-stream", d.mHeaders["content-type"]);
	EXPECT_EQ((long long)body.size(), d.mExpected);
}

// However the answer is split across reads (a header line, its CR LF, the
// blank line, the body's first bytes), every header and body byte is kept.
TEST_F(NetHttp, AnswerSplitAnywhereKeepsItsHeaderAndBody)
{
	const std::string body = pattern(700, 9);
	const std::string raw = "HTTP/1.1 100 Continue\r\nX-Only-Interim: 1\r\n\r\n"
	                        "HTTP/1.1 200 OK\r\nContent-Length: 700\r\nX-Final: two words\r\n\r\n" +
	                        body;
	int n = 0;
	for (int chunk : {1, 2, 3, 7, 64}) {
		SCOPED_TRACE("chunk " + std::to_string(chunk));
		const std::string path = "/split" + std::to_string(++n);
		http_behaviour b;
		b.raw = raw;
		b.slow_chunk = chunk;
		b.slow_delay_ms = chunk < 7 ? 0 : 1;
		b.keep_open_after = true;
		srv->set_behaviour(path, b);
		std::map<std::string, std::string> headers{{"Host", kHost}};
		const std::string local = tmp.file(path.substr(1));
		{
			down_class d(kHost, 80, path.c_str(), false, &headers, nullptr, 0, local.c_str());
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (d.mReceived < (long long)body.size() && std::chrono::steady_clock::now() < until) d.DoProcessing();
			EXPECT_EQ(200, d.mStatus);
			EXPECT_EQ((long long)body.size(), d.mExpected);
			EXPECT_EQ("two words", d.mHeaders["X-Final"]);
			EXPECT_EQ(0u, d.mHeaders.count("X-Only-Interim"));
			d.close_file();
		}
		EXPECT_EQ(body, read_file_bytes(local));
	}
}

TEST_F(NetHttp, InterimHeaderLinesDoNotCountForTheFinalResponse)
{
	// The interim block's length would end the body early; the final response
	// has none, so its body runs until the server stops sending.
	http_behaviour b;
	b.raw = "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\nX-Only-Interim: 1\r\n\r\n"
	        "HTTP/1.1 200 OK\r\nX-Final: 2\r\n\r\n0123456789";
	b.keep_open_after = true;
	srv->set_behaviour("/cont", b);
	std::map<std::string, std::string> headers{{"Host", kHost}};
	down_class d(kHost, 80, "/cont", false, &headers, nullptr, 0, tmp.file("cont").c_str());
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (d.mReceived < 10 && std::chrono::steady_clock::now() < until) d.DoProcessing();
	EXPECT_EQ(200, d.mStatus);
	EXPECT_EQ(-1, d.mExpected);
	EXPECT_EQ(10, d.mReceived);
	EXPECT_EQ(0u, d.mHeaders.count("Content-Length"));
	EXPECT_EQ(0u, d.mHeaders.count("X-Only-Interim"));
	EXPECT_EQ("2", d.mHeaders["X-Final"]);
	EXPECT_EQ(sock_status_connected, d.mSocket->GetStatus());  // not cut at the interim length
}

TEST_F(NetHttp, LengthsBeyondTwoGigabytesAreKept)
{
	http_behaviour b;
	b.raw = "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nabc";
	b.keep_open_after = true;
	srv->set_behaviour("/big", b);
	std::map<std::string, std::string> headers{{"Host", kHost}};
	down_class d(kHost, 80, "/big", false, &headers, nullptr, 0, tmp.file("big").c_str());
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (d.mReceived < 3 && std::chrono::steady_clock::now() < until) d.DoProcessing();
	EXPECT_EQ(3000000000LL, d.mExpected);
	EXPECT_EQ(3, d.mReceived);
	EXPECT_EQ(sock_status_connected, d.mSocket->GetStatus());
}

TEST_F(NetHttp, EndlessHeaderTextFailsWithLogBlock)
{
	std::string many = "HTTP/1.1 200 OK\r\n";
	for (int i = 0; many.size() < 70000; ++i) many += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
	const std::string one_line = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a');
	int n = 0;
	for (const std::string& raw : {many, one_line}) {
		const std::string path = "/hdr" + std::to_string(++n);
		http_behaviour b;
		b.raw = raw;
		b.keep_open_after = true;
		srv->set_behaviour(path, b);
		const std::string local = tmp.file(path.substr(1));
		EXPECT_EQ(2, poll(0, path, local));
		EXPECT_NE(std::string::npos, log().find("HTTP Error for " + local));
		EXPECT_NE(std::string::npos, log().find("   GetOSErr   =" + std::to_string(EMSGSIZE)));
	}
}

TEST_F(NetHttp, RefusedPortFailsWithConnectionRefusedInLog)
{
	// A port held by a bound socket that does not listen (a client socket
	// of ours holds none until it connects).
	const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	ASSERT_EQ(0, bind(probe, (sockaddr*)&a, sizeof(a)));
	ASSERT_EQ(0, getsockname(probe, (sockaddr*)&a, &len));
	http.proxy_port = ntohs(a.sin_port);
	const std::string local = tmp.file("refused");
	EXPECT_EQ(2, poll(0, "/x.zip", local));
	EXPECT_NE(std::string::npos, log().find(block(local, "/x.zip", 1, 0, 0, 3, ECONNREFUSED, " (#-1)"))) << log();
	EXPECT_EQ(net_fail_connection, http.last_failure[0].kind);
	EXPECT_EQ(ECONNREFUSED, http.last_failure[0].os_error);
	close(probe);
}

TEST_F(NetHttp, UnresolvableServerFailsOnFirstCall)
{
	http.proxy_port = 0;
	const std::string local = tmp.file("nowhere");
	EXPECT_EQ(2, http.net_check(0, "nowhere.invalid", "/a.zip", local));
	const std::string l = log();
	EXPECT_NE(std::string::npos, l.find("Translated server nowhere.invalid to IP addy: 0.0.0.0 and port = 80\n"));
	EXPECT_NE(std::string::npos, l.find("HTTP Error for " + local +
	                                    "\n   server     =nowhere.invalid\n   file       =/a.zip\n"
	                                    "   IsDone     =0\n   IsComplete =0\n   IsErr      =1\n"
	                                    "   GetStat    =0\n   GetOSErr   =20011\n   response   = (#0)\n\n"))
	    << l;
	EXPECT_EQ(net_fail_no_server, http.last_failure[0].kind);
}

TEST_F(NetHttp, ResetDuringBodyFailsWithLogBlock)
{
	srv->put_file(kHost, "/r", pattern(200000, 5));
	http_behaviour b;
	b.cut_after = 50000;
	b.reset_after_cut = true;
	srv->set_behaviour("/r", b);
	const std::string local = tmp.file("r");
	EXPECT_EQ(2, poll(0, "/r", local));
	EXPECT_NE(std::string::npos, log().find("HTTP Error for " + local));
	EXPECT_NE(std::string::npos, log().find("   IsComplete =0\n"));
	EXPECT_EQ(net_fail_short, http.last_failure[0].kind);
}

TEST_F(NetHttp, LocalFileFailuresFailWithTheirError)
{
	srv->put_file(kHost, "/w", "abc");
	// A folder that does not exist; a device that is always full (the write
	// fails only when the buffered bytes are flushed).
	const std::pair<std::string, int> cases[] = {{tmp.file("no/such/folder/w"), ENOENT}, {"/dev/full", ENOSPC}};
	for (const auto& c : cases) {
		EXPECT_EQ(2, poll(0, "/w", c.first)) << c.first;
		EXPECT_NE(std::string::npos, log().find("HTTP Error for " + c.first + "\n")) << c.first;
		EXPECT_NE(std::string::npos, log().find("   GetOSErr   =" + std::to_string(c.second) + "\n")) << c.first;
		// A local file's error is no network failure.
		EXPECT_EQ(net_fail_local_file, http.last_failure[0].kind) << c.first;
		EXPECT_EQ(c.second, http.last_failure[0].os_error) << c.first;
	}
}

TEST_F(NetHttp, SixSlotsAtOnceAndABusySlotKeepsItsTransfer)
{
	std::vector<std::string> bodies;
	for (int i = 0; i < 6; ++i) {
		bodies.push_back(pattern(300000 + i * 1000, 10 + i));
		const std::string path = "/s" + std::to_string(i);
		srv->put_file(kHost, path, bodies.back());
		http_behaviour slow;
		slow.slow_chunk = 60000;
		slow.slow_delay_ms = 5;
		srv->set_behaviour(path, slow);
	}
	int result[6] = {0, 0, 0, 0, 0, 0};
	bool busy_seen = false;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	for (int left = 6; left > 0 && std::chrono::steady_clock::now() < until;) {
		for (int i = 0; i < 6; ++i) {
			if (result[i]) continue;
			// Slot 5 is named with another file after its first call: it goes on with its own.
			const bool other = i == 5 && http.slot[5] != nullptr;
			const std::string p = other ? "/s0" : "/s" + std::to_string(i);
			result[i] = http.net_check(i, kHost, p, tmp.file(other ? "other" : "s" + std::to_string(i)));
			if (result[i] == 0) busy_seen = true;
			if (result[i]) --left;
		}
	}
	EXPECT_TRUE(busy_seen);
	for (int i = 0; i < 6; ++i) {
		EXPECT_EQ(1, result[i]) << i;
		EXPECT_EQ(bodies[i], read_file_bytes(tmp.file("s" + std::to_string(i)))) << i;
	}
	EXPECT_EQ(6u, srv->request_count());
}

// A finished transfer leaves the close to the server, which was told
// "Connection: close": the wait after a close, and the port it holds, stay
// on the server's side. A server that keeps the connection open gets it
// closed anyway, soon.
TEST_F(NetHttp, FinishedConnectionsAreClosedByTheServerFirst)
{
	const int slot = http_slot_first_stream;  // a download stream's
	http_behaviour keep_open;
	keep_open.keep_open_after = true;
	const struct {
		const char* name;
		http_behaviour b;
		bool server_closes;
	} cases[] = {{"closes", {}, true}, {"kept_open", keep_open, false}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		srv->put_file(kHost, path, pattern(20000, 3));
		srv->set_behaviour(path, c.b);
		const int before = vtest::count_tcp_state(vtest::tcp_time_wait, -1, srv->port());
		for (int i = 0; i < 20; ++i) ASSERT_EQ(1, poll(slot, path, tmp.file(c.name))) << i;
		EXPECT_EQ(nullptr, http.slot[slot]);
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (http.parked_count() > 0 && std::chrono::steady_clock::now() < until) http.wait(5);
		EXPECT_EQ(0u, http.parked_count());
		// Our side's waiting connections are those whose far end is the server's port.
		const int waiting = vtest::count_tcp_state(vtest::tcp_time_wait, -1, srv->port()) - before;
		if (c.server_closes) {
			EXPECT_EQ(0, waiting);
		}
		// Every connection was closed, also those the server kept open.
		EXPECT_TRUE(srv->settle(5000));
	}
}

// A file used again for the next download holds exactly the new body
// afterwards, whatever it held before; a failed download leaves it with the
// slot for the next one.
TEST_F(NetHttp, GivenFileIsWrittenFromItsStartAndCutToTheBody)
{
	const struct {
		const char* name;
		size_t before;        // bytes in the file before
		bool length_known;    // its length is given along
		size_t body;
	} cases[] = {
	    {"longer_before", 5000, true, 1000},
	    {"longer_before_length_unknown", 5000, false, 1000},
	    {"shorter_before", 10, true, 300000},
	    {"empty_body", 100, true, 0},
	};
	http.keep_file(3, true);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		const std::string body = pattern(c.body, 9);
		srv->put_file(kHost, path, body);
		const int fd = open(tmp.file(std::string(c.name) + ".reused").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ((ssize_t)c.before, write(fd, std::string(c.before, 'j').data(), c.before));
		http.use_file(3, fd, c.length_known ? (long long)c.before : http_size_unknown);
		const std::string local = tmp.file(c.name);
		ASSERT_EQ(1, poll(3, path, local));
		EXPECT_FALSE(vtest::path_exists(local)) << "the download made a file of its own";
		EXPECT_FALSE(http.has_file(3));
		long long size = -1;
		EXPECT_EQ(fd, http.finished_file(3, &size));
		EXPECT_EQ((long long)c.body, size);
		EXPECT_EQ(body, read_file_bytes(tmp.file(std::string(c.name) + ".reused")));
		close(fd);
	}

	// A failed download: the file stays with the slot, and the next one cuts what it left.
	const int fd = open(tmp.file("after_failure").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	http.use_file(3, fd, 0);
	http_behaviour cut;
	cut.cut_after = 40000;
	srv->put_file(kHost, "/cut", pattern(90000, 4));
	srv->set_behaviour("/cut", cut);
	poll_until_received(3, "/cut", tmp.file("cut"), 40000);
	xtim.elapsed += 31;
	EXPECT_EQ(2, http.net_check(3, kHost, "/cut", tmp.file("cut")));
	EXPECT_TRUE(http.has_file(3));
	const std::string body = pattern(1000, 5);
	srv->put_file(kHost, "/small", body);
	ASSERT_EQ(1, poll(3, "/small", tmp.file("small")));
	EXPECT_EQ(fd, http.finished_file(3));
	EXPECT_EQ(body, read_file_bytes(tmp.file("after_failure")));
	close(fd);
	http.keep_file(3, false);
}

// With a bound, a small body comes back in memory and its file is left
// untouched (the caller writes it); a body over the bound, or one for a file
// that held something, goes to the file as always.
TEST_F(NetHttp, SmallBodyComesBackInMemoryWithItsFileUntouched)
{
	const struct {
		const char* name;
		size_t body;
		size_t before;      // bytes in the given file before
		bool in_memory;
	} cases[] = {
	    {"small", 2000, 0, true},
	    {"at_bound", 4096, 0, true},
	    {"over_bound", 4097, 0, false},
	    {"file_held_bytes", 2000, 100, false},
	};
	http.keep_file(3, true);
	http.keep_small_body(3, 4096);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = std::string("/") + c.name;
		const std::string body = pattern(c.body, 3);
		srv->put_file(kHost, path, body);
		const std::string given = tmp.file(std::string(c.name) + ".given");
		const int fd = open(given.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ((ssize_t)c.before, write(fd, std::string(c.before, 'j').data(), c.before));
		http.use_file(3, fd, (long long)c.before);
		ASSERT_EQ(1, poll(3, path, tmp.file(c.name)));
		long long size = -1;
		EXPECT_EQ(fd, http.finished_file(3, &size));
		EXPECT_EQ((long long)c.body, size);
		std::vector<char> got;
		http.finished_body(3, got);
		if (c.in_memory) {
			EXPECT_EQ(body, std::string(got.begin(), got.end()));
			EXPECT_EQ("", read_file_bytes(given));
		} else {
			EXPECT_TRUE(got.empty());
			EXPECT_EQ(body, read_file_bytes(given));
		}
		// Handed over once.
		http.finished_body(3, got);
		EXPECT_TRUE(got.empty());
		close(fd);
	}
	http.keep_small_body(3, 0);
	http.keep_file(3, false);
}

// What a stream's work was handed: the body in memory or in the slot's
// file, which it empties afterwards, as the extraction does.
class body_record : public http_body_work {
public:
	long long run(int fd, bool owned, long long size, const char* body, const std::string&,
	              const std::atomic<bool>&) override
	{
		in_memory = body != nullptr;
		struct stat st;
		file_size = fd >= 0 && fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
		bytes.assign((size_t)std::max(0ll, size), '\0');
		if (body)
			bytes.assign(body, (size_t)size);
		else if (fd < 0 || pread(fd, &bytes[0], bytes.size(), 0) != (ssize_t)bytes.size())
			bytes = "unread";
		if (owned) close(fd);
		return owned || fd < 0 || ftruncate(fd, 0) != 0 ? http_size_unknown : 0;
	}
	bool in_memory = false;
	long long file_size = -1;  // the slot's file as the work found it
	std::string bytes;
};

// On a stream's thread a body within the caller's bound is read into the
// buffer the thread keeps, body after body, and handed to the work whole,
// its file left empty; the slot's first body and one over the bound go
// through the file; an answer longer or shorter than it told, or an error
// page, read into memory, fails as it does through the file and leaves the
// slot's file as it was. However the answer is split, every byte lands
// where it belongs.
TEST_F(NetHttp, StreamBodiesWithinTheBoundAreReadIntoTheThreadsBuffer)
{
	const size_t bound = (1 << 20) + 100;  // past the buffer's small kind
	http_behaviour longer;  // the body's last bytes and one more come in a read of their own
	longer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5001, 'x');
	longer.keep_open_after = true;
	longer.slow_chunk = 4000;
	longer.slow_delay_ms = 50;
	http_behaviour split;  // the header itself split across reads
	split.slow_chunk = 40;
	split.slow_delay_ms = 1;
	http_behaviour shorter;
	shorter.cut_after = 2500;  // then the connection is reset: it ends at once
	shorter.reset_after_cut = true;
	http_behaviour error_page;
	error_page.status = 404;
	const struct {
		const char* name;
		size_t size;
		http_behaviour b;
		bool in_memory;
		int failure;  // net_fail_none: it succeeds
	} cases[] = {
	    {"first_through_the_file", 3000, {}, false, net_fail_none},
	    {"small", 3000, {}, true, net_fail_none},
	    {"large", 700 << 10, {}, true, net_fail_none},
	    {"at_bound", bound, {}, true, net_fail_none},
	    {"over_bound", bound + 1, {}, false, net_fail_none},
	    {"smaller_after_larger", 10, {}, true, net_fail_none},
	    {"split", 3000, split, true, net_fail_none},
	    {"longer_than_told", 5000, longer, true, net_fail_long},
	    {"after_a_longer_one", 2000, {}, true, net_fail_none},
	    {"shorter_than_told", 6000, shorter, true, net_fail_short},
	    {"error_page", 3000, error_page, true, net_fail_answer},
	    {"after_failures", 4000, {}, true, net_fail_none},
	};
	const int slot = http_slot_first_stream;
	start_streams_with_file(slot);
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string body = pattern(c.size, ++n);
		std::unique_ptr<http_body_work> work;
		ASSERT_EQ(c.failure == net_fail_none ? net_finished : net_failed,
		          fetch_with_work(slot, c.name, body, c.b, bound, new body_record, work));
		const body_record* got = dynamic_cast<const body_record*>(work.get());
		ASSERT_NE(nullptr, got);
		if (c.failure != net_fail_none) {
			EXPECT_EQ(c.failure, http.last_failure[slot].kind);
			EXPECT_TRUE(got->bytes.empty()) << "the work ran on a failed transfer";
			continue;
		}
		EXPECT_EQ(c.in_memory, got->in_memory);
		// In memory the file is left empty; otherwise it holds this body.
		EXPECT_EQ(c.in_memory ? 0 : (long long)c.size, got->file_size);
		EXPECT_TRUE(got->bytes == body) << got->bytes.size() << " bytes of " << body.size();
		EXPECT_TRUE(http.has_file(slot));
	}
	http.stop_streams();
}

// A work that takes the body as it arrives, or leaves it to the transfer at
// its first piece.
class arriving_record : public body_record {
public:
	explicit arriving_record(bool leave) : leave_(leave) {}
	bool takes_arriving(long long length) override
	{
		asked = length;
		return true;
	}
	bool take(const char* data, size_t n) override
	{
		if (leave_ && !left && taken.empty()) {
			left = true;
			return false;
		}
		taken.append(data, n);
		return true;
	}
	void lost() override { was_lost = true; }
	long long asked = -1;
	bool left = false, was_lost = false;
	std::string taken;

private:
	bool leave_;
};

// On a stream's thread, once its file has taken a body, a successful body
// over the memory bound goes to a work that takes it as it arrives, every
// byte in order, and the slot's file stays empty; left at its first piece,
// it comes through the file whole; a transfer cut short tells the work.
// A body is taken only into a slot's file that holds nothing yet.
TEST_F(NetHttp, AStreamBodyOverTheBoundGoesToAWorkThatTakesItAsItArrives)
{
	const size_t bound = 1000;
	http_behaviour split;  // the header split across reads
	split.slow_chunk = 40;
	split.slow_delay_ms = 1;
	http_behaviour shorter;
	shorter.cut_after = 2500;
	shorter.reset_after_cut = true;
	http_behaviour error_page;
	error_page.status = 404;
	enum where { file, memory, taken, lost, none };
	const struct {
		const char* name;
		size_t size;
		http_behaviour b;
		bool leave;
		where goes;
	} cases[] = {
	    {"first_through_the_file", 3000, {}, false, file},
	    {"taken", 300000, {}, false, taken},
	    {"within_the_bound", 500, {}, false, memory},
	    {"split", 5000, split, false, taken},
	    {"left_at_its_first_piece", 300000, {}, true, file},
	    {"cut_short", 6000, shorter, false, lost},
	    {"error_page", 3000, error_page, false, none},
	    // The error page was written to the slot's file: the next body goes
	    // there too, and the one after it is taken again.
	    {"after_failures", 4000, {}, false, file},
	    {"taken_again", 4000, {}, false, taken},
	};
	const int slot = http_slot_first_stream;
	start_streams_with_file(slot);
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string body = pattern(c.size, ++n);
		const bool ok = c.goes != lost && c.goes != none;
		std::unique_ptr<http_body_work> work;
		ASSERT_EQ(ok ? net_finished : net_failed,
		          fetch_with_work(slot, c.name, body, c.b, bound, new arriving_record(c.leave), work));
		const arriving_record* got = dynamic_cast<const arriving_record*>(work.get());
		ASSERT_NE(nullptr, got);
		EXPECT_EQ(c.goes == taken || c.goes == lost || c.leave, got->asked == (long long)c.size);
		EXPECT_EQ(c.goes == lost, got->was_lost);
		if (!ok) continue;
		EXPECT_EQ(c.goes == memory, got->in_memory);
		if (c.goes == taken) {
			EXPECT_TRUE(got->taken == body) << got->taken.size() << " bytes of " << body.size();
			EXPECT_EQ(0, got->file_size);
			EXPECT_TRUE(got->bytes.empty());
		} else {
			EXPECT_TRUE(got->taken.empty());
			EXPECT_EQ(c.goes == file ? (long long)c.size : 0, got->file_size);
			EXPECT_TRUE(got->bytes == body) << got->bytes.size() << " bytes of " << body.size();
		}
		EXPECT_TRUE(http.has_file(slot));
	}
	http.stop_streams();
}

// A stream slot's transfer started by the caller ends while many orders
// wait that the slot may not take: the caller must hear of it at once, as
// the slot's thread stands idle until the caller answers it. (Heard of only
// when the queue ran low, it stood idle for the caller's whole wait.)
TEST_F(NetHttp, AStreamLeftWithNothingItMayTakeTellsTheCallerAtOnce)
{
	srv->put_file(kHost, "/direct", "the caller's own file");
	http.start_streams();
	http.stream_low_water(2);
	std::vector<http_order> orders;
	for (int i = 0; i < 10; ++i) {
		const std::string path = "/q" + std::to_string(i);
		srv->put_file(kHost, path, "queued " + std::to_string(i));
		http_order o;
		o.tag = i;
		o.server = kHost;
		o.path = path;
		o.local_prefix = tmp.file("q");
		o.local_suffix = ".bin";
		orders.push_back(std::move(o));
	}
	http.stream_queue(orders);
	const int slot = 2;
	const unsigned long long before = http.stream_news();
	const std::string local = tmp.file("direct.bin");
	ASSERT_EQ(net_busy, http.net_check(slot, kHost, "/direct", local));
	// Bounded only so that a fault ends the test.
	http.wait_streams(before, 60000);
	EXPECT_NE(before, http.stream_news()) << "the caller was not told the slot's transfer had ended";
	EXPECT_EQ(net_finished, poll(slot, "/direct", local));
	EXPECT_EQ("the caller's own file", read_file_bytes(local));
	EXPECT_EQ(10u, http.stream_queued());
	http.stop_streams();
}

TEST_F(NetHttp, CallerMistakesRaiseFatalAlertsAndFail)
{
	struct Case {
		int slot;
		const char* server;
		const char* path;
		alert_want alert;
	} cases[] = {
	    {-1, kHost, "/a", {"Too many download objects requested!", "", "", "", alert_fatal, "DIzivoz/OOPS_cpp/http", 232}},
	    {6, kHost, "/a", {"Too many download objects requested!", "", "", "", alert_fatal, "DIzivoz/OOPS_cpp/http", 232}},
	    {0, "www.ventora-sim.test/", "/a",
	     {"net_check error! You have a dirchar at the end of the server name!", "You should not!",
	      "Our convention is that a server name is simply a server name... with no slash!", "www.ventora-sim.test/",
	      alert_fatal, "DIzivoz/OOPS_cpp/http", 247}},
	    {0, kHost, "a",
	     {"net_check error! You do not have a dirchar at the beginning of the directory name!", "You should!",
	      "Our convention is that a directory name does start with a slash because it must include the hard "
	      "drive,which is a dir char on unix!",
	      "a", alert_fatal, "DIzivoz/OOPS_cpp/http", 248}},
	};
	for (const Case& c : cases) {
		alerts.clear();
		EXPECT_EQ(2, http.net_check(c.slot, c.server, c.path, tmp.file("m")));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_TRUE(alert_is(alerts[0], c.alert)) << c.slot << " " << c.server << c.path;
		EXPECT_EQ(nullptr, http.slot[0]);
	}
	EXPECT_EQ(0u, srv->request_count());
}

// A test forks its children beside the server's threads: a child forked just
// as servers were made, or just as they answered, runs and ends. The
// sanitizer's allocator is not locked across fork: a thread starting or
// ending in it then left the child waiting on its lock for ever.
TEST(TestServer, ChildForkedBesideItsThreadsRunsFreely)
{
	vtest::temp_folder tmp;
	auto child_allocates = [] {
		std::vector<std::string> held;
		for (size_t size = 1; size < (1u << 20); size = size * 3 / 2 + 1) held.emplace_back(size, 'x');
		return 0;
	};
	const int servers = 4, asks = 8;
	for (int round = 0; round < 60; ++round) {
		SCOPED_TRACE(round);
		std::vector<std::unique_ptr<vtest::http_server>> made;
		for (int s = 0; s < servers; ++s) made.push_back(std::make_unique<vtest::http_server>(tmp.file("www/")));
		const vtest::child_result after_made = vtest::in_child_status(child_allocates, 30);
		ASSERT_FALSE(after_made.hung) << "a child forked as servers were made";
		ASSERT_EQ(0, after_made.status);
		// Answers of every server read to their end: their threads are ending.
		std::vector<int> fds;
		for (int a = 0; a < asks; ++a) {
			const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_in addr{};
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			addr.sin_port = htons(made[a % servers]->port());
			ASSERT_EQ(0, connect(fd, (sockaddr*)&addr, sizeof addr));
			const std::string ask = "GET /none HTTP/1.1\r\nHost: a.test\r\n\r\n";
			ASSERT_EQ((ssize_t)ask.size(), send(fd, ask.data(), ask.size(), MSG_NOSIGNAL));
			fds.push_back(fd);
		}
		for (int fd : fds) {
			char answer[512];
			while (recv(fd, answer, sizeof answer, 0) > 0) {
			}
			close(fd);
		}
		const vtest::child_result after_answers = vtest::in_child_status(child_allocates, 30);
		ASSERT_FALSE(after_answers.hung) << "a child forked as servers answered";
		ASSERT_EQ(0, after_answers.status);
	}
}

}  // namespace
