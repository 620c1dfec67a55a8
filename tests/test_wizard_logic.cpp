// The wizard's pure parts: texts of sizes, times and rates, the disk report,
// the server list, the server draw and retry delays, the install registry,
// the start-up decisions and the frame's bar and icon sizes.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "Installer-f/wizard_lists.h"
#include "tests/support/alert_capture.h"
#include "tests/support/child_run.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/dvd_window.h"
#include "tests/support/files_tmp.h"
#include "tests/support/private_prefs.h"

TEST(WizardText, SizesTimesAndRatesAtTheirBoundaries)
{
	UTL_translate_clear();
	struct {
		float kb;
		const char* want;
	} sizes[] = {{0, "0 KB"},       {1024, "1024 KB"},       {1025, "1 MB"},
	             {1024000, "1000 MB"}, {1024001, "1.0 GB"}, {5 * 1048576.0f, "5.0 GB"}};
	// Through the float form written as code calls it, and through the
	// 64-bit and whole-number forms beside it.
	std::string (*const float_form)(float) = size_string;
	std::string (*const double_form)(double) = size_string;
	for (auto& c : sizes) {
		EXPECT_EQ(float_form(c.kb), c.want) << c.kb;
		EXPECT_EQ(double_form(c.kb), c.want) << c.kb;
		EXPECT_EQ(size_string((long long)c.kb), c.want) << c.kb;
	}
	EXPECT_EQ(size_string(1024), "1024 KB");
	EXPECT_EQ(size_string(4000000000000.0), "3814697.3 GB");  // whole in 64 bits

	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct {
		float s;
		const char* want;
	} times[] = {{0, "0 seconds"},   {1.5f, "1 second"},   {119, "119 seconds"}, {120, "2 minutes"},
	             {7199, "119 minutes"}, {7200, "2 hours"}, {3600 * 1.5f, "90 minutes"},
	             {nan, "0 hours"}, {inf, "2147483647 hours"}, {-5, "-5 seconds"}};
	for (auto& c : times) EXPECT_EQ(time_str(c.s), c.want) << c.s;

	EXPECT_EQ(rate_str(1.5f), "1 kilobyte/second");
	EXPECT_EQ(rate_str(0.5f), "0 kilobytes/second");  // English: 0 takes the plural form
	EXPECT_EQ(rate_str(250.9f), "250 kilobytes/second");
	EXPECT_EQ(rate_str(nan), "0 kilobytes/second");
	EXPECT_EQ(int_str(-42), "-42");
	EXPECT_EQ(flt_str("%.2f", 1.005f), "1.00");

	// Each language's units and decimal mark, from its translation file.
	struct {
		int lang;
		const char* file;
		float kb;
		const char* want;
	} local[] = {{1, "French.txt", 59662746.0f, "56,9 Go"}, {1, "French.txt", 2048, "2 Mo"}, {1, "French.txt", 95, "95 Ko"},
	             {2, "German.txt", 59662746.0f, "56,9 GB"}, {2, "German.txt", 95, "95 KB"}};
	for (auto& c : local) {
		UTL_translate_clear();
		UTL_translate_load(c.lang, std::string(VENTORA_SOURCE_DIR) + "/Resources/" + c.file);
		EXPECT_EQ(size_string(c.kb), c.want) << c.file << " " << c.kb;
	}
	UTL_translate_clear();
}

// The install page's time left agrees with its bar (the share installed):
// never "0 seconds" while anything remains to download or install.
TEST(WizardText, TimeLeftFollowsTheSlowerOfDownloadAndInstall)
{
	struct {
		const char* name;
		float dl_total, dl_got, inst_total, inst_done, elapsed;
		float want;
	} cases[] = {
	    {"downloaded, 27% installed", 1000, 1000, 4000, 1080, 10, 28},  // 10 s for 27%: 27.03 s for the rest
	    {"half of both at the same pace", 1000, 500, 4000, 2000, 10, 10},
	    {"installing keeps up, the download is the slower", 1000, 250, 4000, 3900, 10, 30},
	    {"under a second left reads as one", 1000, 999, 4000, 3999, 10, 1},
	    {"nothing installed yet: the download alone", 1000, 100, 4000, 0, 5, 45},
	    {"the first second counts as one", 1000, 500, 4000, 2000, 0.2f, 1},
	    {"all done", 1000, 1000, 4000, 4000, 10, 0},
	    {"counters past their totals", 1000, 1200, 4000, 4100, 10, 0},
	};
	for (auto& c : cases)
		EXPECT_EQ(install_seconds_left(c.dl_total, c.dl_got, c.inst_total, c.inst_done, c.elapsed), c.want) << c.name;
	EXPECT_EQ(time_str(install_seconds_left(1000, 1000, 4000, 3990, 30)), "1 second");
}

TEST(WizardText, DiskReportComparesWithTheInstallTotal)
{
	files_tmp t;
	dest_dir_path = t("not yet made/");  // the nearest existing folder is asked
	stg.total_install_kb = 100;
	disk_report r = UTIL_disk_report("enough", "short");
	ASSERT_EQ(r.ok, 1);
	EXPECT_EQ(r.enough, 1);
	EXPECT_NE(r.text.find("Disk space needed to install: 100 KB\n\nenough"), std::string::npos) << r.text;

	stg.total_install_kb = 1e12f;
	r = UTIL_disk_report("enough", "short");
	EXPECT_EQ(r.enough, 0);
	EXPECT_NE(r.text.find("short"), std::string::npos);

	// A volume that cannot be asked: no report, and the page keeps its Next.
	dest_dir_path = "";
	EXPECT_EQ(UTIL_disk_report("enough", "short").ok, 0);
	stg.total_install_kb = 0;

	// On a volume of its own, whose free space nothing else changes: room
	// is granted only with some to spare, while the text says "short" only
	// past the free space, so exactly as much as is free reads as enough
	// and is no room.
	SKIP_WITHOUT_DISC_NAMESPACE();
	vtest::small_volume disk(t("disk"), 1024);
	ASSERT_EQ(disk.problem(), "");
	dest_dir_path = t("disk/not yet made/");
	uint64_t free_bytes = 0;
	ASSERT_EQ(get_free_space(t("disk/."), nullptr, &free_bytes), 0);
	const double free_kb = (double)(free_bytes / 1000);
	ASSERT_GT(free_kb, 1);
	const struct {
		double need;
		int enough;
		const char* says;
	} rows[] = {{free_kb - 1, 1, "enough"}, {free_kb, 0, "enough"}, {free_kb + 1, 0, "short"}};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.need);
		stg.total_install_kb = row.need;
		r = UTIL_disk_report("enough", "short");
		ASSERT_EQ(r.ok, 1);
		EXPECT_EQ(r.enough, row.enough);
		EXPECT_EQ(r.text.substr(r.text.rfind('\n') + 1), row.says);
	}
	dest_dir_path = "";
	stg.total_install_kb = 0;
}

namespace {
server_list_info parse(const std::string& body, int beta = 0)
{
	return parse_server_body(body.data(), body.data() + body.size(), beta, "Not Yet Scanned");
}
std::string server(const std::string& host, const std::string& path, const std::string& desc = "d|D")
{
	return "SERVER " + host + "\n" + path + "\n" + desc + "\n";
}
}  // namespace

TEST(WizardServers, BodyRecordsAsTheListSays)
{
	const std::string two = server("a.example", "/x/") + server("b.example", "/y/", "B|Second");
	struct {
		const char* what;
		std::string body;
		int beta;
		int count;
		std::string name;
		int newer;
	} cases[] = {
	    {"final taken without beta", "BETA b1\nFINAL f1\n" + two + "ENDOFLIST\n", 0, 2, "f1", 0},
	    {"beta taken with beta", "BETA b1\nFINAL f1\n" + two + "ENDOFLIST\n", 1, 2, "b1", 0},
	    {"no ENDOFLIST", "FINAL f1\r\n" + two, 0, 2, "f1", 0},
	    {"SERVERS is not SERVER", "FINAL f1\nSERVERS x\n/p/\nd\n", 0, 0, "f1", 0},
	    {"BETAX is skipped", "BETAX b\nFINAL f1\n", 1, 0, "Not Yet Scanned", 0},
	    {"own version does nothing", "INS_VERSION 20402 x http://a/\n" + two, 0, 2, "Not Yet Scanned", 0},
	    {"newer version stops", "INS_VERSION 20403 x http://new.example/get\n" + two, 0, 0, "Not Yet Scanned", 1},
	    {"after ENDOFLIST nothing", "FINAL f1\nENDOFLIST\n" + two, 0, 0, "f1", 0},
	    {"blanks before keywords", "  \tFINAL f1\n\t" + two, 0, 2, "f1", 0},
	    {"empty body", "", 0, 0, "Not Yet Scanned", 0},
	};
	for (auto& c : cases) {
		server_list_info i = parse(c.body, c.beta);
		EXPECT_EQ(i.count, c.count) << c.what;
		EXPECT_EQ(i.install_name, c.name) << c.what;
		EXPECT_EQ(i.newer_installer, c.newer) << c.what;
	}
	server_list_info n = parse("INS_VERSION 20403 x http://new.example/get\n");
	EXPECT_EQ(n.newer_address, "http://new.example/get");
	server_list_info i = parse(two);
	EXPECT_EQ(i.name[1], "b.example");
	EXPECT_EQ(i.path[1], "/y/Not Yet Scanned/");
	EXPECT_EQ(i.desc[1], "B|Second");

	// A record's path takes the install name in effect when it is read.
	const struct {
		const char* what;
		std::string body;
		int beta;
		std::vector<std::string> paths;
		const char* name;
	} names[] = {
	    {"name first", "FINAL f1\n" + server("a.example", "/pub/", "A|A"), 0, {"/pub/f1/"}, "f1"},
	    {"name after the records", server("a.example", "/pub/", "A|A") + "FINAL 9.10r1\n", 0,
	     {"/pub/Not Yet Scanned/"}, "9.10r1"},
	    {"names between records", "BETA b1\nFINAL f1\n" + server("a.example", "/p/") + "BETA b2\n" +
	                                  server("b.example", "/q/"), 1, {"/p/b1/", "/q/b2/"}, "b2"},
	};
	for (const auto& c : names) {
		const server_list_info n = parse(c.body, c.beta);
		ASSERT_EQ(n.count, (int)c.paths.size()) << c.what;
		for (int k = 0; k < n.count; ++k) EXPECT_EQ(n.path[k], c.paths[(size_t)k]) << c.what;
		EXPECT_EQ(n.install_name, c.name) << c.what;
	}
}

TEST(WizardServers, BadAndSurplusRecordsAreLeftOut)
{
	std::string body = server("", "/p/") + server("a/b", "/p/") + server("ok.example", "no-slash");
	for (int k = 0; k < 11; ++k) body += server("s" + std::to_string(k) + ".example", "/p/");
	server_list_info i = parse(body + server("late.example", "/p/"));
	EXPECT_EQ(i.count, 10);
	EXPECT_EQ(i.name[0], "s0.example");
	EXPECT_EQ(i.name[9], "s9.example");
	EXPECT_EQ(i.skipped.size(), 5u);  // three bad, the eleventh and the twelfth
}

TEST(WizardServers, HeaderMustBeAServerListOfVersion820)
{
	files_tmp t;
	struct {
		const char* text;
		int ok;
	} cases[] = {{"I\n820 version\nSERVERS\nFINAL f\n", 1},
	             {"A\r\n820 version\r\nSERVERS\r\nFINAL f\r\n", 1},
	             {"I\n900 version\nSERVERS\nFINAL f\n", 0},
	             {"I\n820 version\nINSTALLER\n", 0},
	             {"<html>not found</html>", 0},
	             {"", 0}};
	for (auto& c : cases) {
		t.write("list.txt", c.text);
		EXPECT_EQ(parse_server_list_file(t("list.txt"), 0, "N").header_ok, c.ok) << c.text;
	}
	EXPECT_EQ(parse_server_list_file(t("missing.txt"), 0, "N").header_ok, 0);
}

TEST(WizardServers, DrawFavoursTheTopAndStaysInRange)
{
	struct {
		float r;
		int count, want;
	} cases[] = {{0, 4, 0}, {0.5f, 4, 1}, {0.99999f, 4, 3}, {1.0f, 4, 3}, {0.7f, 1, 0},
	             {0.5f, 0, 0}, {-1, 3, 0}, {0.9f, 10, 8}};
	for (auto& c : cases) EXPECT_EQ(draw_server(c.r, c.count), c.want) << c.r << " " << c.count;
	int first = 0;
	for (int k = 0; k < 10000; ++k) first += draw_server(k / 10000.0f, 4) == 0;
	EXPECT_NEAR(first / 10000.0, 0.40, 0.01);
	// Retries wait 1 s, doubling to 30 s.
	const float want[] = {0, 1, 2, 4, 8, 16, 30, 30};
	for (int f = 0; f < 8; ++f) EXPECT_EQ(retry_delay(f), want[f]) << f;
	// The jitter only ever shortens a wait, by at most a fifth.
	for (float j : {0.0f, 0.5f, 0.999f, 7.0f, -1.0f}) {
		retry_pacer p;
		for (int f = 1; f <= 7; ++f) {
			p.note_failure(100, j);
			EXPECT_LE(p.next_try, 100 + want[f]) << j << " " << f;
			EXPECT_GE(p.next_try, 100 + 0.8f * want[f]) << j << " " << f;
		}
		EXPECT_FALSE(p.due(100 + 0.79f * 30));
		EXPECT_TRUE(p.due(100 + 30));
	}
}

// A failed file's next server: the same draw over the servers that have not
// failed it, so the lowest of those is favoured as the first server is, and
// the clients of a failing server spread over the others as the draw does.
TEST(WizardServers, NextServerIsDrawnAmongThoseLeftFavouringTheTop)
{
	struct {
		float r;
		int count;
		unsigned left_out;
		int want;
	} cases[] = {{0, 5, 0x01, 1},    {0.99f, 5, 0x01, 4}, {0.5f, 5, 0x0F, 4},  {0.5f, 3, 0x02, 0},
	             {0.9f, 3, 0x02, 2}, {0.5f, 4, 0x00, 1},  {0.5f, 4, 0x0F, 1},  {0.3f, 1, 0x01, 0},
	             {0.5f, 0, 0x00, 0}, {0.99f, 2, 0x3FC, 1}};
	for (auto& c : cases)
		EXPECT_EQ(draw_server_leaving_out(c.r, c.count, c.left_out), c.want) << c.r << " " << c.count << " " << c.left_out;
	// The first of five failed: the others in the proportions of the draw over four.
	int picked[5] = {};
	for (int k = 0; k < 10000; ++k) ++picked[draw_server_leaving_out(k / 10000.0f, 5, 0x01)];
	EXPECT_EQ(0, picked[0]);
	const double want[] = {0, 0.397, 0.233, 0.195, 0.175};
	for (int s = 1; s < 5; ++s) EXPECT_NEAR(picked[s] / 10000.0, want[s], 0.01) << s;
}

TEST(WizardFaults, FaultsThatRepeatForEveryFileAreToldFromAFilesOwn)
{
	files_tmp t;
	const std::string here = t(""), gone = t("gone/");
	struct {
		int err;
		std::string folder;
		local_fault want;
	} writes[] = {{ENOSPC, here, fault_disk_full},    {EDQUOT, here, fault_disk_full},
	              {EROFS, here, fault_not_writable},  {EACCES, here, fault_not_writable},
	              {EIO, here, fault_cannot_write},    {err_zip_write, here, fault_cannot_write},
	              {ENOENT, gone, fault_folder_gone},  {ENOENT, here, fault_none},
	              {err_zip_read, here, fault_none},   {20001, here, fault_none},
	              {0, gone, fault_none}};
	for (auto& c : writes) EXPECT_EQ(classify_local_error(c.err, c.folder), c.want) << c.err << " " << c.folder;
	// Copies from the disc: only the disc's absence and the writing side repeat.
	struct {
		int err;
		bool disc;
		std::string temp;
		local_fault want;
	} copies[] = {{ENOENT, false, here, fault_disc_gone}, {EIO, false, here, fault_disc_gone},
	              {ENOENT, true, gone, fault_folder_gone}, {ENOSPC, true, here, fault_disk_full},
	              {EIO, true, here, fault_none},          {ENOENT, true, here, fault_none},
	              {0, false, here, fault_none}};
	for (auto& c : copies)
		EXPECT_EQ(classify_copy_error(c.err, c.disc, c.temp), c.want) << c.err << " " << c.disc << " " << c.temp;
}

TEST(WizardFaults, FailureTextsGiveTheSystemsReasonInThePagesLanguage)
{
	net_failure refused;
	refused.kind = net_fail_connection;
	refused.os_error = ECONNREFUSED;
	net_failure unknown;
	unknown.kind = net_fail_no_server;
	auto through_proxy = [](const net_failure& f, int port = 3128) {
		http.proxy_host = "proxy.example";
		http.proxy_port = port;
		const std::string text = net_failure_text(f, "www.tarnwick.example");
		http.proxy_host.clear();
		http.proxy_port = 0;
		return text;
	};
	run_halt full;
	full.kind = fault_disk_full;
	full.code = ENOSPC;
	full.folder = "/d/";
	net_failure longer;
	longer.kind = net_fail_long;
	net_failure too_big;
	too_big.kind = net_fail_too_big;
	net_failure closed;
	closed.kind = net_fail_closed;
	struct {
		int lang;
		std::function<std::string()> text;
		std::string want;
	} cases[] = {
	    // A code outside the installer's own table is named, never numbered.
	    {0, [&] { return net_failure_text(refused, "localhost"); }, "I cannot connect to localhost: Connection refused."},
	    {1, [&] { return net_failure_text(refused, "localhost"); },
	     "Je ne peux pas me connecter à localhost : Connexion refusée."},
	    {0, [&] { return local_fault_text(full); },
	     "The disk that holds /d/ is full. (No space left on device. Perhaps your hard drive is full)"},
	    {2, [&] { return local_fault_text(full); },
	     "Der Datenträger mit /d/ ist voll. (Kein Platz mehr auf dem Gerät. Vielleicht ist Ihre Festplatte voll)"},
	    {0, [] { return reason_text(20013); }, "Error code 20013"},
	    // An answer longer than it announced is not one that broke off.
	    {0, [&] { return net_failure_text(longer, "m.test"); },
	     "The answer from m.test went on past the length it announced."},
	    {2, [&] { return net_failure_text(longer, "m.test"); },
	     "Die Antwort von m.test ging über die angekündigte Länge hinaus."},
	    {1, [&] { return net_failure_text(too_big, "m.test"); },
	     "Le fichier reçu de m.test est plus grand que ce qu'indique la version : il est endommagé."},
	    // A close before the announced end is said as such, never as a silence.
	    {0, [&] { return net_failure_text(closed, "m.test"); },
	     "The server m.test closed the connection before the end of the file."},
	    {1, [&] { return net_failure_text(closed, "m.test"); },
	     "Le serveur m.test a fermé la connexion avant la fin du fichier."},
	    {2, [&] { return net_failure_text(closed, "m.test"); },
	     "Der Server m.test hat die Verbindung vor dem Ende der Datei geschlossen."},
	    // Through a proxy the failure is the proxy's, with the port tried.
	    {0, [&] { return through_proxy(refused); },
	     "I cannot connect to the proxy proxy.example on port 3128: Connection refused."},
	    {1, [&] { return through_proxy(refused); },
	     "Je ne peux pas me connecter au proxy proxy.example sur le port 3128 : Connexion refusée."},
	    {2, [&] { return through_proxy(refused); },
	     "Ich kann keine Verbindung zum Proxy proxy.example auf Port 3128 herstellen: Verbindung abgelehnt."},
	    {2, [&] { return through_proxy(unknown); }, "Ich finde den Proxy proxy.example (Port 3128) nicht."},
	    // A proxy port outside 1..65535 is no proxy: the server is named.
	    {0, [&] { return through_proxy(refused, 70000); }, "I cannot connect to www.tarnwick.example: Connection refused."},
	};
	for (auto& c : cases) {
		UTL_translate_clear();
		if (c.lang) UTL_translate_load(c.lang, "");
		EXPECT_EQ(c.text(), c.want) << c.lang;
	}
	UTL_translate_clear();
}

TEST(WizardText, InstallNameSaysWhatIsWrongWithIt)
{
	UTL_translate_clear();
	struct {
		std::string name;
		std::string want;
	} cases[] = {
	    {"", "Please pick a name for your Ventora 9 installation..."},
	    {"a/b", "The name 'a/b' cannot be used: a folder name cannot hold a '/'."},
	    {"..", "The name '..' cannot be used: it stands for an existing folder."},
	    {".", "The name '.' cannot be used: it stands for an existing folder."},
	    {std::string(256, 'x'), "The name is too long for a folder name; please pick a shorter one."},
	    {std::string(255, 'x'), ""},
	    {"Ventora 9 Demo", ""},
	    {"...", ""},
	};
	for (auto& c : cases) EXPECT_EQ(install_name_problem(c.name), c.want) << c.name;
}

TEST(WizardRegistry, AppendsOnceAndListsExistingFolders)
{
	files_tmp t;
	vtest::private_prefs config(t("config"));
	t.mkdir("a");
	t.mkdir("b");
	dest_dir_path = t("a/");
	register_new_ventora();
	register_new_ventora();
	dest_dir_path = t("gone/");
	register_new_ventora();
	const std::string reg = t("config/Ventora/ventora_install.txt");
	EXPECT_EQ(vtest::read_file_bytes(reg), t("a/") + "\n" + t("gone/") + "\n");
	// A last line without its line end, CR LF lines and empty lines.
	vtest::write_file_bytes(reg, t("a/") + "\r\n\r\n" + t("gone/") + "\n" + t("b/"));
	locate_all_ventoras();
	ASSERT_EQ(all_skyframes.size(), 2u);
	EXPECT_EQ(all_skyframes[0], t("a/"));
	EXPECT_EQ(all_skyframes[1], t("b/"));
	dest_dir_path = t("b/");
	register_new_ventora();
	EXPECT_EQ(vtest::read_file_bytes(reg), t("a/") + "\r\n\r\n" + t("gone/") + "\n" + t("b/"));
}

namespace {
// The manifest loaded for the page lists these paths of the copy.
void release_lists(const std::vector<std::string>& rels)
{
	sim_info.clear();
	for (const std::string& rel : rels) {
		file_version_struct v;
		v.path = "Top/" + rel;
		sim_info.push_back({v});
	}
}
}  // namespace

TEST(WizardRegistry, AnUnfinishedInstallIsKnownUntilFinishedAndRemovalLeavesOtherLinesAsTheyWere)
{
	files_tmp t;
	vtest::private_prefs config(t("config"));
	t.mkdir("a");
	const std::string reg = t("config/Ventora/ventora_install.txt");
	const std::string unfinished = t("config/Ventora/ventora_install_unfinished.txt");
	// Lines of older runs in every form the readers take.
	const std::string before = t("a/") + "\r\n\n" + t("gone/") + "\n";
	vtest::write_file_bytes(reg, before);
	dest_dir_path = t("b/");
	ASSERT_TRUE(install_started(dest_dir_path));
	register_new_ventora();
	EXPECT_TRUE(vtest::path_exists(t("b/")));
	EXPECT_TRUE(install_unfinished(t("b/")));
	EXPECT_FALSE(install_unfinished(t("a/")));
	// The registry itself keeps one folder per line.
	EXPECT_EQ(vtest::read_file_bytes(reg), before + t("b/") + "\n");

	// Finished: no longer unfinished, still registered, no list left behind.
	install_finished(t("b/"));
	EXPECT_FALSE(install_unfinished(t("b/")));
	EXPECT_EQ(vtest::read_file_bytes(reg), before + t("b/") + "\n");
	EXPECT_FALSE(vtest::path_exists(unfinished));
	// A finished copy is never installed into as a new one.
	EXPECT_FALSE(install_started(t("b/")));

	// Discarded: the folder and its lines go, the other lines stay byte for byte.
	dest_dir_path = t("c/");
	ASSERT_TRUE(install_started(dest_dir_path));
	register_new_ventora();
	t.write("c/file", "x");
	t.write("c/.hidden", "h");
	release_lists({"file", ".hidden"});
	discard_partial_install(t("c/"));
	EXPECT_FALSE(vtest::path_exists(t("c/")));
	EXPECT_FALSE(install_unfinished(t("c/")));
	EXPECT_EQ(vtest::read_file_bytes(reg), before + t("b/") + "\n");
	EXPECT_FALSE(vtest::path_exists(unfinished));
	ASSERT_EQ(all_skyframes.size(), 2u);
	EXPECT_EQ(all_skyframes[0], t("a/"));
}

// A link an earlier release made, which the manifest on the page no longer
// lists, goes with the copy when the record of links says the installer
// made it; a link the user made stays, and with it the folder it is in. A
// release's folder that the user moved out of the copy and linked back
// stays a link, the release's file behind it stays, and the page names it.
TEST(WizardRegistry, RemoveTakesTheLinksTheRecordSaysTheInstallerMade)
{
	for (bool recorded : {true, false}) {
		SCOPED_TRACE(recorded ? "recorded copy" : "copy from before the record");
		files_tmp t;
		vtest::private_prefs config(t("config"));
		dest_dir_path = t("c/");
		ASSERT_TRUE(install_started(dest_dir_path));
		t.mkdir("c/Resources");
		t.write("c/Resources/file", "x");
		ASSERT_EQ(0, symlink("file", t("c/Resources/old link").c_str()));
		ASSERT_EQ(0, symlink("file", t("c/Resources/users link").c_str()));
		t.mkdir("scenery");
		t.write("scenery/tile.dsf", "the user's");
		ASSERT_EQ(0, symlink(t("scenery").c_str(), t("c/Global Scenery").c_str()));
		if (recorded) t.write("c/.ventora_links", "VENTORA LINK RECORD 1\nmade Resources/old%20link\n");
		release_lists({"Resources/file", "Global Scenery/tile.dsf"});
		discard_partial_install(t("c/"));
		EXPECT_TRUE(vtest::path_exists(t("c/Resources/users link")));
		EXPECT_EQ(!recorded, vtest::path_exists(t("c/Resources/old link")));
		EXPECT_FALSE(vtest::path_exists(t("c/Resources/file")));
		EXPECT_FALSE(vtest::path_exists(t("c/.ventora_links")));
		std::string target;
		EXPECT_EQ(1, is_sim_link(t("c/Global Scenery"), &target));
		EXPECT_EQ(t("scenery"), target);
		EXPECT_EQ("the user's", vtest::read_file_bytes(t("scenery/tile.dsf")));
		EXPECT_NE(std::string::npos, partial_removal_text(t("c/")).find(": Global Scenery, Resources/"))
		    << partial_removal_text(t("c/"));
		}
}

namespace {
const char* const kProof = ".ventora_unfinished_install";
const std::string kToken = "0123456789abcdef0123456789abcdef";

// A run of the installer in a process of its own, which then ends (or is killed): its exit status.
int in_child(const std::function<int()>& fn) { return vtest::in_child_status(fn).status; }
}  // namespace

// A line of the unfinished list proves nothing by itself: the folder must be
// a real one that holds the token of its line. What is not proven is never
// offered, installed into or removed, and none of the user's files goes.
TEST(WizardRegistry, OnlyAFolderThisInstallerMadeIsOfferedOrRemoved)
{
	struct row {
		const char* what;
		std::function<std::string(files_tmp& t, const std::string& list)> setup;  // the folder listed
		bool ours;
	};
	const std::string nul(1, '\0');
	const row rows[] = {
	    {"the user's folder under a line of an older run",
	     [](files_tmp& t, const std::string& list) {
		     vtest::write_file_bytes(list, t("user/") + "\n");
		     return t("user/");
	     },
	     false},
	    {"the user's folder under a line with a token",
	     [&](files_tmp& t, const std::string& list) {
		     vtest::write_file_bytes(list, t("user/") + nul + kToken + "\n");
		     return t("user/");
	     },
	     false},
	    {"a proof with another token",
	     [&](files_tmp& t, const std::string& list) {
		     vtest::write_file_bytes(list, t("user/") + nul + kToken + "\n");
		     t.write(std::string("user/") + kProof, "fedcba9876543210fedcba9876543210");
		     return t("user/");
	     },
	     false},
	    {"a proof that is a link to a file holding the token",
	     [&](files_tmp& t, const std::string& list) {
		     vtest::write_file_bytes(list, t("user/") + nul + kToken + "\n");
		     t.write("token", kToken);
		     symlink(t("token").c_str(), t(std::string("user/") + kProof).c_str());
		     return t("user/");
	     },
	     false},
	    {"a link to a folder holding the proof of the link's line",
	     [&](files_tmp& t, const std::string& list) {
		     vtest::write_file_bytes(list, t("copy/") + nul + kToken + "\n");
		     t.write(std::string("user/") + kProof, kToken);
		     symlink(t("user").c_str(), t("copy").c_str());
		     return t("copy/");
	     },
	     false},
	    {"a copy whose run was killed as it made the folder, the record of links begun there by a scan",
	     [&](files_tmp& t, const std::string&) {
		     const std::string copy = t("copy/");
		     EXPECT_EQ(in_child([&] {
			               set_crash_point_hook([](const char* point, const std::string&) {
				               if (std::string(point) == "unfinished-folder-made") kill(getpid(), SIGKILL);
			               });
			               return install_started(copy) ? 0 : 1;
		               }),
		               -1);
		     EXPECT_EQ(links_record_begin(copy), 0);
		     return copy;
	     },
	     true},
	    {"a copy made by a run that was killed, with a link inside to the user's folder",
	     [&](files_tmp& t, const std::string&) {
		     const std::string copy = t("copy/");
		     EXPECT_EQ(in_child([&] { return install_started(copy) ? 0 : 1; }), 0);
		     t.mkdir("copy/Resources");
		     t.write("copy/Resources/part", "p");
		     symlink(t("user").c_str(), t("copy/Resources/out").c_str());
		     return copy;
	     },
	     true},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		files_tmp t;
		vtest::private_prefs config(t("config"));
		const std::string list = t("config/Ventora/ventora_install_unfinished.txt");
		t.mkdir("user");
		t.write("user/letter.txt", "mine");
		t.mkdir("user/photos");
		t.write("user/photos/1.png", "png");
		const std::string folder = r.setup(t, list);
		const std::string list_before = vtest::read_file_bytes(list);
		release_lists({"Resources/part", "Resources/out"});

		EXPECT_EQ(install_unfinished(folder), r.ours);
		// Finishing goes on in a copy of ours and never starts in another folder.
		EXPECT_EQ(install_started(folder), r.ours);
		discard_partial_install(folder);
		EXPECT_EQ(vtest::path_exists(folder), !r.ours);
		if (!r.ours) {
			EXPECT_EQ(vtest::read_file_bytes(list), list_before);
		}
		EXPECT_EQ(t.read("user/letter.txt"), "mine");
		EXPECT_EQ(t.read("user/photos/1.png"), "png");
		}
}

// A Remove that keeps a file of the user's marks the copy's line as done
// before the proof goes, and takes the line after it. Killed right after
// either, the user's file stays and nothing is left that the next run
// cannot take: its start takes the line, and the proof with it. The folder,
// emptied by the user later, is never taken for the installer's.
TEST(WizardRegistry, ARemoveKilledInAFolderThatKeepsTheUsersFileLeavesNothingForGood)
{
	for (const char* point : {"remove-kept-line-marked", "delete-last-gone"}) {
		SCOPED_TRACE(point);
		files_tmp t;
		vtest::private_prefs config(t("config"));
		const std::string copy = t("copy/"), list = config("ventora_install_unfinished.txt");
		ASSERT_EQ(in_child([&] { return install_started(copy) ? 0 : 1; }), 0);
		t.mkdir("copy/Resources");
		t.write("copy/Resources/part", "p");
		t.write("copy/letter.txt", "mine");
		release_lists({"Resources/part"});
		static std::string stop_at;
		stop_at = point;
		EXPECT_EQ(in_child([&] {
			          set_crash_point_hook([](const char* at, const std::string&) {
				          if (stop_at == at) kill(getpid(), SIGKILL);
			          });
			          discard_partial_install(copy);
			          return 0;
		          }),
		          -1);
		EXPECT_EQ(t.read("copy/letter.txt"), "mine");
		EXPECT_FALSE(vtest::path_exists(t("copy/Resources/part")));
		// Neither offered nor installed into meanwhile.
		EXPECT_EQ(in_child([&] { return install_unfinished(copy) ? 1 : 0; }), 0);

		// The next run.
		EXPECT_EQ(in_child([&] {
			          tidy_unfinished_list();
			          return 0;
		          }),
		          0);
		EXPECT_EQ(t.read("copy/letter.txt"), "mine");
		EXPECT_FALSE(vtest::path_exists(t("copy/.ventora_unfinished_install")));
		EXPECT_EQ(vtest::read_file_bytes(list).find(copy), std::string::npos) << vtest::read_file_bytes(list);
		// The user empties the folder of what the user sees: it is the
		// user's, never offered, installed into or removed.
		unlink(t("copy/letter.txt").c_str());
		EXPECT_EQ(in_child([&] { return install_unfinished(copy) ? 1 : 0; }), 0);
		EXPECT_EQ(in_child([&] { return install_started(copy) ? 1 : 0; }), 0);
		EXPECT_EQ(in_child([&] { return discard_partial_install(copy) ? 0 : 1; }), 0);
		EXPECT_TRUE(vtest::path_exists(copy));
	}
}

// A preferences disk that takes no more bytes (the file size limit, a real
// failure of write): the lists keep what they held, no part of a file and no
// temporary file is left. An install whose line cannot be written is not
// begun (nothing is made) and says why; a registration that fails is logged
// each time and said once.
TEST(WizardRegistry, ListWritesThatFailLeaveTheFilesAsTheyWereAndBeginNoCopy)
{
	files_tmp t;
	vtest::private_prefs config(t("config"));
	const std::string reg = config("ventora_install.txt"), unfinished = config("ventora_install_unfinished.txt");
	const std::string before = t("a/") + "\n";
	ASSERT_GT(before.size() + t("c/").size(), 40u);  // neither list fits under the limit
	vtest::write_file_bytes(reg, before);
	const vtest::child_result got = vtest::in_child([&] {
		alert_capture alerts;
		std::stringbuf logged;
		std::ostream& out = xer;
		std::streambuf* was = out.rdbuf(&logged);
		signal(SIGXFSZ, SIG_IGN);
		// Room for a copy's proof (32 bytes), none for either list.
		struct rlimit lim = {40, 40};
		setrlimit(RLIMIT_FSIZE, &lim);
		dest_dir_path = t("c/");
		const bool started = install_started(dest_dir_path);
		const bool known = install_unfinished(dest_dir_path);
		for (int i = 0; i < 2; ++i) register_new_ventora(t("b/"));
		out.rdbuf(was);
		std::string said = std::to_string(alerts.size()) + "\n";
		for (const alert_record& a : alerts) said += a.line1 + "|" + a.line3 + "|" + a.line4 + "\n";
		return said + std::to_string(started) + std::to_string(known) + "\n" + logged.str();
	});
	const std::string& text = got.said;
	ASSERT_EQ(got.status, 0) << text;
	const std::string head = "I could not save my list of Ventora 9 copies in your preferences folder.|";
	EXPECT_EQ(text.substr(0, text.find("\n00\n")),
	          "2\n" + head + unfinished +
	              "|So I did not begin the install: a copy missing from that list could be neither finished nor removed "
	              "later.  Make sure the disk is not full and that you can write to that folder.\n" +
	              head + reg +
	              "|This copy may not be found, or offered for finishing, later.  Make sure the disk is not full and that "
	              "you can write to that folder.")
	    << text;
	EXPECT_NE(text.find("Not installing into " + t("c/") + ": its line could not be written to " + unfinished),
	          std::string::npos)
	    << text;
	EXPECT_EQ(vtest::count_in(text, "\nWARNING: could not append registration file: " + reg + "\n"), 2) << text;
	EXPECT_FALSE(vtest::path_exists(t("c")));
	EXPECT_EQ(vtest::read_file_bytes(reg), before);
	EXPECT_FALSE(vtest::path_exists(unfinished));
	// No part of a list beside them (the lock file stays, empty).
	std::vector<std::string> names;
	std::vector<int> types;
	opensave_getitems(config.folder(), 0, names, types);
	EXPECT_EQ(names, (std::vector<std::string>{"ventora_install.txt", "ventora_lists.lock"}));
}

TEST(WizardRegistry, AppendingKeepsEveryEntryWhateverTheFileHolds)
{
	files_tmp t;
	vtest::private_prefs config(t("config"));
	t.mkdir("a");
	t.mkdir("b");
	t.mkdir("c");
	const std::string a = t("a/"), b = t("b/"), c = t("c/"), reg = t("config/Ventora/ventora_install.txt");
	const std::string nul(1, '\0');
	const struct {
		const char* what;
		std::string before;  // the file before c is registered
		std::string after;
		std::vector<std::string> listed;
	} cases[] = {
	    {"last line without its line end", a, a + "\n" + c + "\n", {a, c}},
	    {"last line ending in CR", a + "\r", a + "\r\n" + c + "\n", {a, c}},
	    {"a NUL ends the entry, not the line", a + nul + "junk\n" + b + "\n", a + nul + "junk\n" + b + "\n" + c + "\n",
	     {a, b, c}},
	    {"a NUL-cut entry equal to the folder", c + nul + "\n", c + nul + "\n", {c}},
	    {"empty file", "", c + "\n", {c}},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		vtest::write_file_bytes(reg, k.before);
		dest_dir_path = c;
		register_new_ventora();
		EXPECT_EQ(vtest::read_file_bytes(reg), k.after);
		locate_all_ventoras();
		EXPECT_EQ(all_skyframes, k.listed);
	}
}

TEST(WizardRegistry, SimulatorFolderNeedsTheFourFolders)
{
	files_tmp t;
	for (const char* d : {"sim/", "sim/Airfoils/", "sim/Instructions x/", "sim/Output/", "sim/My Resources/"}) t.mkdir(d);
	dest_dir_path = t("sim/");
	EXPECT_EQ(path_is_to_a_sim(), 1);
	t.mkdir("half/");
	t.mkdir("half/Airfoils/");
	t.write("half/Output", "a file does not count");
	t.mkdir("half/Instructions/");
	t.mkdir("half/Resources/");
	dest_dir_path = t("half/");
	EXPECT_EQ(path_is_to_a_sim(), 0);
	dest_dir_path = t("none/");
	EXPECT_EQ(path_is_to_a_sim(), 0);
	dest_dir_path = "";
	EXPECT_EQ(path_is_to_a_sim(), 0);
}

TEST(WizardStart, SelfCopyAndPathArgument)
{
	struct {
		const char* bundle;
		const char* temp;
		const char* dvd;
		int want;
	} cases[] = {{"/media/disc/Installer/", "/tmp/v/", "/media/disc/", 1},
	             {"/home/u/Installer/", "/tmp/v/", "/media/disc/", 0},
	             {"/media/disc/Installer/", "/tmp/v/", "", 0},
	             {"/tmp/v/Installer/", "/tmp/v/", "/tmp/", 0},  // already the copy
	             {"/home/u/Installer/", "/tmp/v/", "/", 0},
	             {"/media/disc/Installer", "/tmp/v/", "/media/disc/", 1},
	             {"/media/d", "/tmp/v/", "/media/disc/", 0}};
	for (auto& c : cases) EXPECT_EQ(should_copy_self(c.bundle, c.temp, c.dvd), c.want) << c.bundle << " " << c.dvd;

	const char* only[] = {"prog", "-path"};
	const char* other[] = {"prog", "-x", "/a"};
	const char* rel[] = {"prog", "-path", "copies/one"};
	const char* abs[] = {"prog", "-path", "/opt/Ventora/"};
	EXPECT_EQ(path_argument(2, only, "/start/"), "");
	EXPECT_EQ(path_argument(3, other, "/start/"), "");
	EXPECT_EQ(path_argument(3, rel, "/start/"), "/start/copies/one/");
	EXPECT_EQ(path_argument(3, abs, "/start/"), "/opt/Ventora/");
}

TEST(WizardFrame, BarAndIconSizes)
{
	struct {
		float p, want;
	} bars[] = {{-1, 0}, {-0.01f, 0}, {0, 20.8f}, {0.5f, 270.4f}, {1, 520}, {7, 520}};
	for (auto& c : bars) EXPECT_NEAR(wizard_bar_width(c.p), c.want, 0.01) << c.p;
	EXPECT_EQ(wizard_bar_width(std::numeric_limits<float>::quiet_NaN()), 0);
	struct {
		int icon, lang;
		float want;
	} icons[] = {{0, 0, 56}, {0, 1, 91}, {0, 2, 96}, {2, 0, 101}, {2, 2, 75}, {6, 1, 96}, {7, 0, 0}};
	for (auto& c : icons) EXPECT_EQ(interface_icon_width(c.icon, c.lang), c.want) << c.icon << " " << c.lang;
}
