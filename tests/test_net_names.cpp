// A server name costs one question to the name server, not one a file: the
// download client and the server-list step in a private network whose
// resolver asks a loopback name server that counts the questions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "DIzivoz/GenC/hl_about.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_maker.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/http_names.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/wizard.h"
#include "Platform/plat_swap.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/about_window.h"
#include "tests/support/dns_responder.h"
#include "tests/support/http_server.h"
#include "tests/support/test_files.h"

using vtest::read_file_bytes;

namespace {

const char* const kFiles = "files.test";
const char* const kProxy = "proxy.test";
const char* const kNowhere = "nowhere.test";

// The private network, made once for the process (it must be made before
// any thread starts) and kept for its life.
struct private_net {
	std::string why_not;  // empty once in it
	std::unique_ptr<vtest::dns_responder> dns;
};
private_net* net = nullptr;

class NetNames : public ::testing::Test {
protected:
	vtest::temp_folder tmp;
	std::unique_ptr<vtest::http_server> srv;
	vtest::dns_responder* dns = nullptr;
	std::string saved_host, saved_temp;

	static void SetUpTestSuite()
	{
		if (net) return;
		net = new private_net;
		// A silent name server costs a second a lookup here, not ten. The
		// mounts keep the files they show, so their folder goes at once.
		{
			vtest::temp_folder files;
			net->why_not = vtest::enter_private_network(files.path(), "timeout:1 attempts:1");
		}
		if (!net->why_not.empty()) return;
		net->dns.reset(new vtest::dns_responder(53));
		if (!net->dns->ok()) net->why_not = "no name server could listen on 127.0.0.1:53";
	}

	void SetUp() override
	{
		if (!net->why_not.empty()) GTEST_SKIP() << "no private network and name server to test with: " << net->why_not;
		dns = net->dns.get();
		dns->set_delay_ms(0);
		dns->set_silent(false);
		for (const char* name : {kFiles, kProxy, "www.lists.test", "a.test", "b.test", "c.test"})
			dns->set_address(name, "127.0.0.1");
		dns->set_address(kNowhere, "");
		dns->reset_counts();
		http_names_forget();
		// Port 80: the client's own port for a server without a proxy.
		srv.reset(new vtest::http_server(tmp.file("www/"), 80));
		xer.open(tmp.file("log.txt"));
		app_path.clear();
		xtim.elapsed = 0;
		http.proxy_host.clear();
		http.proxy_port = 0;
		gProxyExclude.clear();
		saved_host = web_host;
		saved_temp = temp_path;
	}
	void TearDown() override
	{
		http.kill_all();
		http.proxy_host.clear();
		http.proxy_port = 0;
		web_host = saved_host;
		temp_path = saved_temp;
		xer.close();
		srv.reset();
	}

	std::string log()
	{
		xer.flush();
		return read_file_bytes(tmp.file("log.txt"));
	}

	// Polls the slot until it reports done or failed (0 when still busy after 5 s).
	int fetch(int slot, const std::string& server, const std::string& path, const std::string& local)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		for (;;) {
			const int r = http.net_check(slot, server, path, local);
			if (r != net_busy) return r;
			if (std::chrono::steady_clock::now() > until) return net_busy;
			http.wait(1);
		}
	}

	static std::string failure_block(const std::string& local, const std::string& server, const std::string& path)
	{
		return "Translated server " + server + " to IP addy: 0.0.0.0 and port = 80\nHTTP Error for " + local +
		       "\n   server     =" + server + "\n   file       =" + path +
		       "\n   IsDone     =0\n   IsComplete =0\n   IsErr      =1\n   GetStat    =0\n   GetOSErr   =20011\n"
		       "   response   = (#0)\n\n";
	}

	static int count_of(const std::string& text, const std::string& what)
	{
		int n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
		return n;
	}
};

// Many files from one server: one question, whether the server's name or the
// proxy's is looked up, and when the four download streams' threads start
// their first files at once while the name server is slow to answer.
TEST_F(NetNames, ManyFilesFromOneServerCostOneQuestion)
{
	struct row {
		const char* what;
		const char* proxy;  // "" none
		bool streams;
	} rows[] = {{"the server's name", "", false}, {"the proxy's name", kProxy, false},
	            {"four streams' threads at once", "", true}};
	const int files = 200;
	for (int i = 0; i < files; ++i) srv->put_file(kFiles, "/rel/f" + std::to_string(i) + ".zip", "file " + std::to_string(i));
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		http_names_forget();
		dns->reset_counts();
		http.proxy_host = r.proxy;
		http.proxy_port = *r.proxy ? 80 : 0;
		int first = 0;
		if (r.streams) {
			http.start_streams();
			dns->set_delay_ms(300);
			// A transfer on each stream's slot, all asking for the name together.
			int got[4] = {};
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			for (bool all = false; !all && std::chrono::steady_clock::now() < until;) {
				all = true;
				for (int k = 0; k < 4; ++k) {
					if (got[k] == net_busy)
						got[k] = http.net_check(2 + k, kFiles, "/rel/f" + std::to_string(k) + ".zip", tmp.file("s" + std::to_string(k)));
					all &= got[k] != net_busy;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			for (int k = 0; k < 4; ++k) EXPECT_EQ(net_finished, got[k]) << k;
			dns->set_delay_ms(0);
			first = 4;
		}
		for (int i = first; i < files; ++i) {
			const std::string local = tmp.file("f.zip");
			ASSERT_EQ(net_finished, fetch(2 + i % 4, kFiles, "/rel/f" + std::to_string(i) + ".zip", local)) << i;
			ASSERT_EQ("file " + std::to_string(i), read_file_bytes(local));
		}
		EXPECT_EQ(1, dns->queries_for(*r.proxy ? kProxy : kFiles));
		EXPECT_EQ(1, dns->queries());
		http.stop_streams();
	}
	EXPECT_EQ(std::string::npos, log().find("HTTP Error"));
}

// A connection to the kept address that fails, however it fails, drops the
// address: the next file asks the name server again and reaches the server
// at its new address; the file after that asks nothing.
TEST_F(NetNames, AFailedConnectionAsksForTheAddressAgain)
{
	// Takes one connection into its queue and never accepts it: later
	// connections are never answered.
	const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(80);
	inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
	ASSERT_EQ(0, bind(full, (sockaddr*)&a, sizeof(a)));
	ASSERT_EQ(0, listen(full, 0));
	const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_EQ(0, connect(filler, (sockaddr*)&a, sizeof(a)));

	struct row {
		const char* what;
		const char* first;  // where the name points at first
		bool silent;        // the connection is never answered: it fails by the stall time
	} rows[] = {
	    {"refused", "127.0.0.2", false},
	    {"no route", "10.9.9.9", false},
	    {"never answered", "127.0.0.3", true},
	};
	srv->put_file(kFiles, "/rel/a.zip", "aaa");
	srv->put_file(kFiles, "/rel/b.zip", "bbb");
	const std::string local = tmp.file("x.zip");
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		http_names_forget();
		dns->reset_counts();
		dns->set_address(kFiles, r.first);
		xtim.elapsed = 0;
		if (r.silent) {
			EXPECT_EQ(net_busy, http.net_check(2, kFiles, "/rel/a.zip", local));
			xtim.elapsed = http_stall_seconds + 1;
		}
		EXPECT_EQ(net_failed, fetch(2, kFiles, "/rel/a.zip", local));
		EXPECT_EQ(1, dns->queries_for(kFiles));

		dns->set_address(kFiles, "127.0.0.1");
		EXPECT_EQ(net_finished, fetch(2, kFiles, "/rel/a.zip", local));
		EXPECT_EQ("aaa", read_file_bytes(local));
		EXPECT_EQ(2, dns->queries_for(kFiles));
		EXPECT_EQ(net_finished, fetch(2, kFiles, "/rel/b.zip", local));
		EXPECT_EQ(2, dns->queries_for(kFiles));
	}
	close(filler);
	close(full);
}

// A name that does not resolve (the name server says so, or never answers):
// the first call of its first transfer logs the translation line and the
// failure block with 20011; a second file of that name fails the same way at
// once, without another question.
TEST_F(NetNames, ANameThatDoesNotResolveIsNotAskedAgainAtOnce)
{
	// On the stream threads the first question is asked on the slot's
	// thread, so its answer comes on a later call; a name already known not
	// to resolve fails on the first call there too.
	struct row {
		const char* what;
		bool silent;
		bool streams;
	} rows[] = {{"no such name", false, false}, {"silent name server", true, false}, {"stream slots", false, true}};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		http_names_forget();
		dns->reset_counts();
		dns->set_silent(r.silent);
		if (r.streams) http.start_streams();
		const size_t logged = log().size();
		const std::string a = tmp.file("a.zip"), b = tmp.file("b.zip");
		EXPECT_EQ(net_failed, r.streams ? fetch(2, kNowhere, "/rel/a.zip", a) : http.net_check(2, kNowhere, "/rel/a.zip", a));
		EXPECT_EQ(net_fail_no_server, http.last_failure[2].kind);
		EXPECT_EQ(net_failed, http.net_check(3, kNowhere, "/rel/b.zip", b));
		EXPECT_EQ(net_fail_no_server, http.last_failure[3].kind);
		EXPECT_EQ(failure_block(a, kNowhere, "/rel/a.zip") + failure_block(b, kNowhere, "/rel/b.zip"),
		          log().substr(logged));
		EXPECT_EQ(1, dns->queries_for(kNowhere));
		http.kill_all();
	}
	dns->set_silent(false);
}

// A lookup still under way when the stall time has passed (a resolver that
// hangs) ends the transfer as a name that did not resolve, with the same log
// lines, instead of leaving it connecting for ever.
TEST_F(NetNames, ALookupThatNeverEndsFailsAfterTheStallTime)
{
	dns->set_silent(true);
	http_names_ahead(kNowhere);  // on a helper: the transfer finds it under way
	const std::string a = tmp.file("a.zip");
	EXPECT_EQ(net_busy, http.net_check(2, kNowhere, "/rel/a.zip", a));
	EXPECT_EQ(1, http.slot[2]->transfer_status());  // connecting
	xtim.elapsed += http_stall_seconds + 1;
	EXPECT_EQ(net_failed, http.net_check(2, kNowhere, "/rel/a.zip", a));
	EXPECT_EQ(net_fail_no_server, http.last_failure[2].kind);
	EXPECT_EQ(failure_block(a, kNowhere, "/rel/a.zip"), log());
	// The helper's question ends here, not in the next test's count.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (http_names_lookup(kNowhere, false).state == name_pending && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	dns->set_silent(false);
}

// The server list's host is looked up off the frame loop: with a silent name
// server the step's first call returns with the list's transfer under way
// (it waits for nothing), and the try then fails as a server not found, with
// the log's lines, after one question.
TEST_F(NetNames, TheServerListStepNeverWaitsForTheNameServer)
{
	dns->set_silent(true);
	web_host = kNowhere;
	temp_path = tmp.file("tmp/");
	mkdir(temp_path.c_str(), 0755);
	stg = stg_struct{};
	stg.server_count = -1;
	download_directory_reset();
	UTL_download_directory();
	ASSERT_NE(nullptr, http.slot[http_slot_list]) << "the try ended in the first call";
	EXPECT_EQ(1, http.slot[http_slot_list]->transfer_status());  // connecting
	EXPECT_EQ(std::string::npos, log().find("Translated server"));

	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (download_directory_retry().failures == 0 && std::chrono::steady_clock::now() < until) {
		http.wait(5);
		UTL_download_directory();
	}
	const directory_retry_info why = download_directory_retry();
	EXPECT_EQ(1, why.failures);
	EXPECT_EQ(net_fail_no_server, why.why.kind);
	EXPECT_EQ(failure_block(temp_path + "serverlist9.txt", kNowhere, "/serverlist9.txt"), log());
	EXPECT_EQ(1, dns->queries());
	dns->set_silent(false);
}

// Once the server list is read, every server's address is asked for (or only
// the proxy's, when one is set), each once: the manifest's transfer, and any
// later transfer from another server of the list, finds it kept.
TEST_F(NetNames, TheServersOfTheListAreLookedUpBeforeTheirFirstTransfer)
{
	srv->put_file("www.lists.test", "/serverlist9.txt",
	              "I\n820 version\nSERVERS\nFINAL rel\n"
	              "SERVER a.test\n/pub/\nA\nSERVER b.test\n/pub/\nB\nSERVER c.test\n/pub/\nC\nENDOFLIST\n");
	const std::string zip = tmp.file("directory.txt.zip");
	ASSERT_TRUE(atest::write_zip(zip, {{"directory.txt", "not read here"}}));
	for (const char* host : {"a.test", "b.test", "c.test"}) srv->put_file(host, "/pub/rel/directory.txt.zip", read_file_bytes(zip));
	struct row {
		const char* what;
		const char* proxy;
	} rows[] = {{"direct", ""}, {"through a proxy", kProxy}};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		http_names_forget();
		dns->reset_counts();
		http.kill_all();
		http.proxy_host = r.proxy;
		http.proxy_port = *r.proxy ? 80 : 0;
		web_host = "www.lists.test";
		temp_path = tmp.file(std::string("tmp") + (*r.proxy ? "p" : "d") + "/");
		mkdir(temp_path.c_str(), 0755);
		stg = stg_struct{};
		stg.server_count = -1;
		stg.stage = stg_stage_fetch;
		download_directory_reset();
		auto step_until = [&](const std::function<bool()>& done) {
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (!done() && std::chrono::steady_clock::now() < until) {
				http.wait(5);
				UTL_download_directory();
			}
			return done();
		};
		ASSERT_TRUE(step_until([] { return stg.stage != stg_stage_fetch; }));
		EXPECT_EQ(stg_stage_read, stg.stage);
		// The servers not drawn are asked for too (on the helper, maybe
		// after the manifest came), each once.
		const int expected = *r.proxy ? 1 : 4;
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (dns->queries() < expected && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		if (*r.proxy) {
			EXPECT_EQ(1, dns->queries_for(kProxy));
		} else {
			for (const char* host : {"www.lists.test", "a.test", "b.test", "c.test"}) EXPECT_EQ(1, dns->queries_for(host)) << host;
		}
		EXPECT_EQ(expected, dns->queries());
	}
}

// What the about window showed on the first frame drawn after its version
// list's transfer, or its updater's, began: read at the swap, as the window
// is shown.
struct about_watch {
	int slot = http_slot_list;
	int after_state = -1;  // frames of this state or below come before the transfer
	std::string log_path, host;
	bool seen = false;
	int state = -1;     // the window's state then
	int transfer = -1;  // the transfer's status then, -1 none
	bool logged_failure = false;
} * watching = nullptr;

void note_about_frame(void*)
{
	about_watch& w = *watching;
	const about_view& v = MACIBM_about_view();
	if (!v.open || w.seen || v.ins_state <= w.after_state) return;
	w.seen = true;
	w.state = v.ins_state;
	w.transfer = http.slot[w.slot] ? http.slot[w.slot]->transfer_status() : -1;
	xer.flush();
	w.logged_failure = read_file_bytes(w.log_path).find("Translated server " + w.host) != std::string::npos;
}

// The about window asks for its names off the frame loop, as the wizard
// does: with a name server that never answers, the first frame after the
// version list's transfer or the updater's download began shows it under
// way; each then fails as a server not found, said in the window, after one
// question.
TEST_F(NetNames, TheAboutWindowNeverWaitsForTheNameServer)
{
	const char* const kUpdaterHost = "updates.test";
	srv->put_file("www.lists.test", "/serverlist9.txt",
	              std::string("I\n820 version\nSERVERS\nFINAL 9.20r1\nFINAL_VERSION 92001\nFINAL_INSTALLER_LIN ") +
	                  kUpdaterHost + " /ventora/updater.zip\n");
	struct row {
		const char* what;
		const char* host;    // the version list's
		const char* silent;  // the name never answered
		int slot;
		int after_state;  // the window's last state before the transfer, -1 none
		int state;        // its state while the transfer is under way
		const char* status;
	} rows[] = {
	    {"the version list", kNowhere, kNowhere, http_slot_list, -1, 0,
	     "Can't connect to the net to find latest version."},
	    {"the updater", "www.lists.test", kUpdaterHost, http_slot_manifest, 1, 2,
	     "I was unable to download the installer from the net."},
	};
	vtest::about_window_env env;
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		http_names_forget();
		dns->reset_counts();
		dns->set_silent(r.silent, true);
		web_host = r.host;
		about_watch w;
		w.slot = r.slot;
		w.after_state = r.after_state;
		w.log_path = tmp.file("log.txt");
		w.host = r.silent;
		watching = &w;
		APL_set_swap_hook(note_about_frame);
		int idle = 0;
		about_view seen;
		env.fake.on_idle = [&](vtest::fake_platform& f) {
			seen = MACIBM_about_view();
			// The update button, until the download starts. The name asked
			// ahead when the list came is asked anew from the press: on a
			// busy machine the press may come after the name server's time
			// ran out, and a name known not to resolve rightly fails at once.
			// The question asked ahead is counted before the count starts
			// again (it may reach the name server late).
			if (seen.ins_state == 1 && ++idle % 3 == 1) {
				const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
				while (dns->queries_for(r.silent) < 1 && std::chrono::steady_clock::now() < asked_by)
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
				http_names_forget();
				dns->reset_counts();
				vtest::about_press_update(f);
			}
			if (seen.ins_state == 4) MACIBM_startwind(0, 0);
		};
		MACIBM_about();
		env.fake.on_idle = nullptr;
		APL_set_swap_hook(nullptr);
		watching = nullptr;
		dns->set_silent(r.silent, false);
		ASSERT_TRUE(w.seen);
		EXPECT_EQ(r.state, w.state) << "the window waited for the name server";
		EXPECT_EQ(1, w.transfer);  // connecting
		EXPECT_FALSE(w.logged_failure);
		EXPECT_EQ(4, seen.ins_state);
		EXPECT_EQ(r.status, seen.status);
		EXPECT_EQ(1, dns->queries_for(r.silent));
	}
}

}  // namespace

