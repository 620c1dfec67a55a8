// The two lists of copies in the preferences folder as the user and other
// runs meet them: two runs writing at once, a run killed in a write, a list
// that is a link or no plain file at all, lines of folders deleted by hand,
// and destinations whose path a line of a list could not hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_dvd.h"
#include "Installer-f/wizard_lists.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/files_tmp.h"
#include "tests/support/private_prefs.h"
#include "tests/support/test_files.h"

namespace {

const char* const kRegistry = "ventora_install.txt";
const char* const kUnfinished = "ventora_install_unfinished.txt";

using vtest::child;
using vtest::child_result;
using vtest::finish_child;
using vtest::in_child;
using vtest::lines_of;
using vtest::names_in;
using vtest::start_child;

// The entries of a list (each line up to its first NUL).
std::multiset<std::string> entries_of(const std::string& text)
{
	std::multiset<std::string> out;
	for (const std::string& l : lines_of(text)) out.insert(l.substr(0, l.find('\0')));
	return out;
}

// A preferences folder of its own for each test.
class WizardLists : public ::testing::Test {
protected:
	files_tmp t;
	vtest::private_prefs config{t("config")};
	const std::string prefs = config.folder();
	// A test that stops at a failed assertion leaves no lock call of its own behind.
	void TearDown() override { set_list_lock_call(nullptr); }
};

// A lock call that finds no lock service, as on a home on a network file
// system whose lock manager cannot be reached.
int no_lock_service(int, int)
{
	errno = ENOLCK;
	return -1;
}

// Two runs at once, each starting and registering 100 copies: every line of
// both lists is kept, and every copy is still known as one of ours; also
// where the lock file cannot be locked.
TEST_F(WizardLists, TwoRunsAtOnceKeepEveryLine)
{
	struct row {
		const char* what;
		int (*lock_call)(int, int);
	};
	for (const row& r : {row{"the lock file's lock", nullptr}, row{"no lock service", no_lock_service}}) {
		SCOPED_TRACE(r.what);
		files_tmp here;
		vtest::private_prefs here_config(here("config"));
		const std::string folder = here_config.folder();
		set_list_lock_call(r.lock_call);
		int go[2];
		ASSERT_EQ(pipe(go), 0);
		auto run = [&](char who) {
			return [&, who] {
				close(go[1]);
				char c;
				if (read(go[0], &c, 1) != 0) return std::string("no start");
				std::string failed;
				for (int i = 0; i < 100; ++i) {
					const std::string copy = here(std::string(1, who) + std::to_string(i) + "/");
					// As the install page does: the lists' lock first, taken again
					// while the other run holds it.
					for (;;) {
						list_lock hold;
						if (hold.busy()) continue;
						if (!hold.held()) failed += "no lock\n";
						if (!install_started(copy)) failed += "start " + copy + "\n";
						register_new_ventora(copy);
						break;
					}
				}
				return failed;
			};
		};
		// Both are started before either may go.
		const child first = start_child(run('a')), second = start_child(run('b'));
		close(go[0]);
		close(go[1]);
		const child_result a = finish_child(first), b = finish_child(second);
		set_list_lock_call(nullptr);
		ASSERT_EQ(a.status, 0) << a.said;
		ASSERT_EQ(b.status, 0) << b.said;
		EXPECT_EQ(a.said + b.said, "");
		std::multiset<std::string> want;
		for (char who : {'a', 'b'})
			for (int i = 0; i < 100; ++i) want.insert(here(std::string(1, who) + std::to_string(i) + "/"));
		for (const char* list : {kRegistry, kUnfinished}) {
			const std::multiset<std::string> kept = entries_of(vtest::read_file_bytes(folder + list));
			std::vector<std::string> lost;
			for (const std::string& copy : want)
				if (!kept.count(copy)) lost.push_back(copy);
			EXPECT_EQ(lost, std::vector<std::string>{}) << list;
			EXPECT_EQ(kept.size(), want.size()) << list;
		}
		int proven = 0;
		for (const std::string& copy : want) proven += install_unfinished(copy);
		EXPECT_EQ(proven, 200);
		EXPECT_FALSE(vtest::path_exists(folder + "ventora_lists.holder"));
	}
}

// Without a lock service the lists are held by a file that names its run:
// one left by a run that was killed is taken over at once, one of a run
// still going is waited for, one of another computer once it is old; where
// no such file can be made the lists are written all the same and the log
// says so. Never an install refused, nor a word of a full disk.
TEST_F(WizardLists, WithoutALockServiceAHolderThatIsGoneIsTakenOver)
{
	set_list_lock_call(no_lock_service);
	const std::string holder = prefs + "ventora_lists.holder";
	alert_capture alerts;
	atest::log_capture logged(t("log.txt"));

	// A run killed while it writes a list leaves its file behind.
	const child_result killed = in_child([&] {
		set_crash_point_hook([](const char* point, const std::string&) {
			if (std::string(point) == "whole-file-temp") kill(getpid(), SIGKILL);
		});
		register_new_ventora(t("first/"));
		return std::string("not killed");
	});
	EXPECT_EQ(killed.status, -1) << killed.said;
	EXPECT_NE(vtest::read_file_bytes(holder).find("pid "), std::string::npos);
	EXPECT_TRUE(install_started(t("second/")));
	register_new_ventora(t("second/"));
	EXPECT_EQ(entries_of(vtest::read_file_bytes(prefs + kRegistry)), std::multiset<std::string>{t("second/")});
	EXPECT_TRUE(install_unfinished(t("second/")));
	EXPECT_FALSE(vtest::path_exists(holder));

	// A run that holds the lists now is waited for until it lets go.
	int hold_pipe[2], let_go_pipe[2];
	ASSERT_EQ(pipe(hold_pipe), 0);
	ASSERT_EQ(pipe(let_go_pipe), 0);
	const child other = start_child([&] {
		close(let_go_pipe[1]);
		list_lock hold;
		const char c = hold.held() ? 'h' : 'n';
		if (write(hold_pipe[1], &c, 1) != 1) return std::string("no word");
		char d;
		return read(let_go_pipe[0], &d, 1) == 0 ? std::string() : std::string("no end");
	});
	char c = 0;
	ASSERT_EQ(read(hold_pipe[0], &c, 1), 1);
	EXPECT_EQ(c, 'h');
	{
		list_lock mine;
		EXPECT_TRUE(mine.busy());
	}
	EXPECT_FALSE(list_lock_free());
	close(let_go_pipe[1]);
	EXPECT_EQ(finish_child(other).status, 0);
	EXPECT_TRUE(list_lock_free());
	for (int fd : {hold_pipe[0], hold_pipe[1], let_go_pipe[0]}) close(fd);

	// Another computer's: waited for while it is young, taken once old.
	vtest::write_file_bytes(holder, "host elsewhere.example\nboot x\npid 1\nstart 5\n");
	{
		list_lock mine;
		EXPECT_TRUE(mine.busy());
	}
	const struct timeval old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
	ASSERT_EQ(utimes(holder.c_str(), old), 0);
	EXPECT_TRUE(list_lock_free());
	register_new_ventora(t("third/"));
	EXPECT_EQ(entries_of(vtest::read_file_bytes(prefs + kRegistry)).count(t("third/")), 1u);
	EXPECT_FALSE(vtest::path_exists(holder));

	// No holder file can be made (a link stands in its place): written all the same.
	ASSERT_EQ(symlink("nowhere", holder.c_str()), 0);
	EXPECT_TRUE(install_started(t("fourth/")));
	EXPECT_EQ(entries_of(vtest::read_file_bytes(prefs + kUnfinished)).count(t("fourth/")), 1u);
	char target[16] = {};
	EXPECT_EQ(readlink(holder.c_str(), target, sizeof target - 1), 7);
	EXPECT_STREQ(target, "nowhere");

	EXPECT_EQ(alerts.size(), 0u);
	const std::string log = logged.text();
	EXPECT_NE(log.find("Took over the lock of the lists"), std::string::npos) << log;
	EXPECT_NE(log.find("without a lock"), std::string::npos) << log;
	EXPECT_EQ(log.find("could not"), std::string::npos) << log;
}

// A run killed between writing a list's temporary file and renaming it: the
// next write of that list removes what it left, and nothing else of the
// folder's (the user's own file, and what is no plain file).
TEST_F(WizardLists, ATemporaryListFileOfAKilledRunGoesWithTheNextWrite)
{
	struct row {
		const char* list;
		std::function<void(const std::string& copy)> write;
	};
	const row rows[] = {
	    {kUnfinished, [](const std::string& copy) { install_started(copy); }},
	    {kRegistry, [](const std::string& copy) { register_new_ventora(copy); }},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.list);
		files_tmp here;
		vtest::private_prefs here_config(here("config"));
		const std::string folder = here_config.folder(), list = folder + r.list;
		const std::string kept_file = std::string(r.list) + ".backup", kept_dir = std::string(r.list) + ".new-AbC123",
		                  kept_link = std::string(r.list) + ".new-link00";
		here.write("config/Ventora/" + kept_file, "the user's");
		here.mkdir("config/Ventora/" + kept_dir);
		ASSERT_EQ(symlink(kept_file.c_str(), (folder + kept_link).c_str()), 0);
		const std::string first = here("first/"), second = here("second/");
		const child_result killed = in_child([&] {
			set_crash_point_hook([](const char* point, const std::string&) {
				if (std::string(point) == "whole-file-temp") kill(getpid(), SIGKILL);
			});
			r.write(first);
			return std::string("not killed");
		});
		EXPECT_EQ(killed.status, -1) << killed.said;
		int left = 0;
		for (const std::string& n : names_in(folder))
			left += n.rfind(std::string(r.list) + ".new-", 0) == 0 && n != kept_dir && n != kept_link;
		ASSERT_EQ(left, 1) << "the killed run's temporary file";
		EXPECT_FALSE(vtest::path_exists(list));

		// The run again, and another copy.
		r.write(first);
		r.write(second);
		EXPECT_EQ(entries_of(vtest::read_file_bytes(list)), (std::multiset<std::string>{first, second}));
		std::set<std::string> names;
		for (const std::string& n : names_in(folder))
			if (n.rfind(r.list, 0) == 0) names.insert(n);
		EXPECT_EQ(names, (std::set<std::string>{r.list, kept_file, kept_dir, kept_link}));
		EXPECT_EQ(here.read("config/Ventora/" + kept_file), "the user's");
	}
}

// A list that is a link (the user keeps it elsewhere) is written where the
// link leads, and the link stays.
TEST_F(WizardLists, AListThatIsALinkIsWrittenThroughAndStays)
{
	t.mkdir("elsewhere");
	t.mkdir("a");
	const std::string a = t("a/");
	struct row {
		const char* what;
		const char* list;
		std::string link_to;  // the link's text
		std::string target;   // the file written
	};
	const row rows[] = {
	    {"registry, relative link", kRegistry, "../../elsewhere/reg.txt", t("elsewhere/reg.txt")},
	    {"registry, absolute link to a link", kRegistry, t("elsewhere/hop"), t("elsewhere/reg2.txt")},
	    {"unfinished list, link to a file not made yet", kUnfinished, t("elsewhere/unf.txt"), t("elsewhere/unf.txt")},
	};
	ASSERT_EQ(symlink("reg2.txt", t("elsewhere/hop").c_str()), 0);
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		const std::string list = prefs + r.list;
		unlink(list.c_str());
		ASSERT_EQ(symlink(r.link_to.c_str(), list.c_str()), 0);
		const bool registry = std::string(r.list) == kRegistry;
		const std::string older = t("older/") + "\n";
		if (registry) vtest::write_file_bytes(r.target, older);
		{
			alert_capture alerts;
			if (registry) register_new_ventora(a);
			else install_started(t("b/"));
			EXPECT_TRUE(alerts.empty());
		}
		struct stat st;
		ASSERT_EQ(lstat(list.c_str(), &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		if (registry) {
			EXPECT_EQ(vtest::read_file_bytes(r.target), older + a + "\n");
			locate_all_ventoras();
			EXPECT_EQ(all_skyframes, std::vector<std::string>{a});
		} else {
			EXPECT_EQ(entries_of(vtest::read_file_bytes(r.target)), std::multiset<std::string>{t("b/")});
			EXPECT_TRUE(install_unfinished(t("b/")));
			// Its last line gone: the file emptied, the link kept.
			install_finished(t("b/"));
			ASSERT_EQ(lstat(list.c_str(), &st), 0);
			EXPECT_TRUE(S_ISLNK(st.st_mode));
			EXPECT_EQ(vtest::read_file_bytes(r.target), "");
		}
	}
	// Only the lists' own files in the preferences folder: nothing written beside the links.
	for (const std::string& n : names_in(prefs))
		EXPECT_TRUE(n == kRegistry || n == kUnfinished || n == "ventora_lists.lock") << n;
}

// Lines of the unfinished list whose folder was deleted by hand go with its
// next write; a folder whose parent is missing too (a disk not plugged in)
// keeps its line, and every other line stays byte for byte.
TEST_F(WizardLists, LinesOfFoldersDeletedByHandGoWithTheNextWrite)
{
	const std::string nul(1, '\0');
	t.mkdir("kept");
	const std::string deleted = t("deleted/") + nul + "0123456789abcdef0123456789abcdef\n";
	const std::string unplugged = t("disk/copy/") + nul + "0123456789abcdef0123456789abcdef\r\n";
	const std::string live = t("kept/") + nul + "fedcba9876543210fedcba9876543210\n";
	const std::string odd = "not a path\n";
	vtest::write_file_bytes(prefs + kUnfinished, deleted + unplugged + live + odd);
	ASSERT_TRUE(install_started(t("new/")));
	const std::string after = vtest::read_file_bytes(prefs + kUnfinished);
	EXPECT_EQ(after.substr(0, unplugged.size() + live.size() + odd.size()), unplugged + live + odd);
	EXPECT_EQ(entries_of(after), (std::multiset<std::string>{t("disk/copy/"), t("kept/"), "not a path", t("new/")}));
}

// A list that is a FIFO or a link to /dev/zero: the destination pages answer
// every frame and say the folder is there (nothing proves it ours); a list
// that is a file is read once, and again only when it changes.
TEST_F(WizardLists, TheDestinationPagesAnswerWhateverTheUnfinishedListIs)
{
	const std::string home = t("home/");
	t.mkdir("home");
	t.mkdir("home/Desktop");
	// Both folders hold a proof, so the pages look for its line in the list.
	for (const std::string copy : {"Ventora 9 Demo", "Set"}) {
		t.mkdir("home/Desktop/" + copy);
		t.write("home/Desktop/" + copy + "/.ventora_unfinished_install", "0123456789abcdef0123456789abcdef");
	}
	const std::string exists_text =
	    "The folder '%1:install name%' already exists inside the folder '%2:parent folder%'.\n\nPlease change the install "
	    "name or destination.";
	struct row {
		const char* what;
		std::function<void(const std::string& list)> make;
	};
	const row rows[] = {
	    {"a FIFO", [](const std::string& list) { ASSERT_EQ(mkfifo(list.c_str(), 0644), 0); }},
	    {"a link to /dev/zero", [](const std::string& list) { ASSERT_EQ(symlink("/dev/zero", list.c_str()), 0); }},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		const std::string list = prefs + kUnfinished;
		unlink(list.c_str());
		r.make(list);
		const child_result got = in_child([&] {
#ifndef VENTORA_SANITIZED
			// A list read without end fails here rather than fill the machine's memory.
			struct rlimit lim = {2048ull << 20, 2048ull << 20};
			setrlimit(RLIMIT_AS, &lim);
#endif
			setenv("HOME", t("home").c_str(), 1);
			install_name = "Set";
			std::string said;
			for (wizard_step page : {demo_pick_dest, dvd_pick_install})
				for (int frame = 0; frame < 3; ++frame) {
					wizard_screen s;
					page(frame == 0, s);
					said += s.body + (s.next ? " next\n" : " none\n");
				}
			return said;
		}, 30);
		EXPECT_FALSE(got.hung) << "the page did not answer";
		EXPECT_EQ(got.status, 0) << got.said;
		if (got.status != 0) continue;
		std::string want;
		for (const char* name : {"Ventora 9 Demo", "Set"})
			for (int frame = 0; frame < 3; ++frame) want += UTL_string_sub(exists_text, name, home + "Desktop/") + " none\n";
		EXPECT_EQ(got.said, want);
	}

	// A plain list: its opens counted while the page draws frames.
	const std::string list = prefs + kUnfinished;
	unlink(list.c_str());
	const child_result counted = in_child([&] {
		setenv("HOME", t("home").c_str(), 1);
		const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		if (watch < 0 || inotify_add_watch(watch, prefs.c_str(), IN_OPEN) < 0) return std::string("no inotify");
		auto opens = [&] {
			int n = 0;
			alignas(inotify_event) char buf[1 << 14];
			for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;)
				for (ssize_t at = 0; at < got;) {
					const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
					if (e->len && std::string(e->name) == kUnfinished) ++n;
					at += (ssize_t)sizeof(inotify_event) + e->len;
				}
			return n;
		};
		const std::string first = home + "elsewhere/\n";
		vtest::write_file_bytes(list, first);
		std::string said;
		// Events are taken after each frame: inotify merges repeats left unread.
		auto frames = [&](int n) {
			int seen = 0;
			for (int frame = 0; frame < n; ++frame) {
				wizard_screen s;
				demo_pick_dest(0, s);
				seen += opens();
			}
			said += std::to_string(seen) + " ";
		};
		opens();
		frames(20);
		frames(20);
		// Another run adds a line: read again once.
		vtest::write_file_bytes(list + ".tmp", first + home + "other/\n");
		rename((list + ".tmp").c_str(), list.c_str());
		frames(20);
		close(watch);
		return said;
	});
	EXPECT_EQ(counted.said, "1 0 1 ");
}

// A destination whose path holds a control character is refused on both
// destination pages in the page's language, naming the folder that holds it
// (shown with an escape) and where that folder is: nothing made, nothing
// listed.
TEST_F(WizardLists, ADestinationWithAControlCharacterIsRefusedOnThePage)
{
	const std::string said[] = {
	    "The name of the folder '%1:folder name%' in %2:folder path% holds a line break or another control character, "
	    "which I cannot keep in my list of Ventora 9 copies.\n\nPlease pick another destination or install name.",
	    "Le nom du dossier « %1:folder name% » dans %2:folder path% contient un saut de ligne ou un autre caractère de "
	    "contrôle, que je ne peux pas garder dans ma liste des copies de Ventora 9.\n\nVeuillez choisir une autre "
	    "destination ou un autre nom d'installation.",
	    "Der Name des Ordners „%1:folder name%“ in %2:folder path% enthält einen Zeilenumbruch oder ein anderes "
	    "Steuerzeichen, das ich nicht in meiner Liste der Ventora-9-Kopien festhalten kann.\n\nBitte wählen Sie ein "
	    "anderes Ziel oder einen anderen Namen der Installation.",
	};
	struct row {
		int lang;
		wizard_step page;
		std::string home;    // below the test's folder
		std::string set;     // the disc set's name (the DVD page's folder name)
		std::string holder;  // the folder named, as shown; "" the page goes on
		std::string in;      // where it is, below the test's folder
	};
	const row rows[] = {
	    {0, demo_pick_dest, "line\nend", "Set", "line\\nend", ""},
	    {1, demo_pick_dest, "carriage\rreturn", "Set", "carriage\\rreturn", ""},
	    {2, dvd_pick_install, "tab\there", "Set", "tab\\there", ""},
	    {2, dvd_pick_install, "plain", std::string("Set") + '\x01', "Set\\x01", "plain/Desktop/"},
	    {0, dvd_pick_install, "line\nend", "Set", "line\\nend", ""},
	    {0, demo_pick_dest, "plain", "Set", "", ""},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.lang);
		SCOPED_TRACE(r.home);
		files_tmp here;
		const std::string home = here(r.home);
		mkdir(home.c_str(), 0755);
		mkdir((home + "/Desktop").c_str(), 0755);
		const child_result got = in_child([&] {
			vtest::private_prefs here_config(here("config"));
			setenv("HOME", home.c_str(), 1);
			if (r.lang) UTL_translate_load(r.lang, "");
			install_name = r.set;
			std::string said;
			for (int frame = 0; frame < 2; ++frame) {
				wizard_screen s;
				r.page(frame == 0, s);
				said = s.body + (s.next ? "|next" : "|none");
			}
			return said;
		});
		ASSERT_EQ(got.status, 0);
		if (r.holder.empty()) {
			EXPECT_EQ(got.said.substr(0, 25), "I will create the folder ") << got.said;
			EXPECT_EQ(got.said.substr(got.said.size() - 5), "|next");
		} else {
			EXPECT_EQ(got.said, UTL_string_sub(said[r.lang], r.holder, here(r.in)) + "|none");
		}
		EXPECT_EQ(names_in(home + "/Desktop/"), std::vector<std::string>{});
		EXPECT_FALSE(vtest::path_exists(here("config/Ventora/ventora_install_unfinished.txt")));
	}
}

// -path naming a copy whose path holds a line end: said, and not taken.
TEST_F(WizardLists, APathArgumentWithALineEndIsRefused)
{
	const std::string copy = t("line\nend/");
	t.mkdir("line\nend");
	for (const char* f : {"Airfoils", "Instructions", "Output", "Resources"}) t.mkdir(std::string("line\nend/") + f);
	alert_capture alerts;
	cmd_line_path = copy;
	wizard_screen s;
	net_start(1, s);
	EXPECT_EQ(cmd_line_path, "");
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].line2, t("line\\nend/"));
	EXPECT_EQ(alerts[0].line3, "Its path holds a line break or another control character, which I cannot keep in my "
	                           "list of Ventora 9 copies.");
	EXPECT_EQ(s.next, net_pick_dest);
	dest_dir_path.clear();
}

}  // namespace

namespace {

// What a frame of a page shows, on one line.
std::string said_by(const wizard_screen& s, int result)
{
	std::string out = s.body;
	for (const std::string& c : s.choice_labels) out += " [" + c + "]";
	out += std::string(s.next ? " next" : " none") + (result ? " go" : "");
	for (size_t at; (at = out.find('\n')) != std::string::npos;) out.replace(at, 1, "|");
	return out;
}

// The page's texts in a language.
struct page_texts {
	std::string busy, name, offer, remove, create, removed;
};
page_texts texts_in(int lang, bool dvd, const std::string& parent)
{
	if (lang) UTL_translate_load(lang, "");
	else UTL_translate_clear();
	page_texts t;
	t.busy = UTL_translate_string("Another run of the installer is using my list of Ventora 9 copies.  I will go on as "
	                              "soon as it is done.\n\nYou can wait, or quit and try again later.");
	t.name = dvd ? "Set" : UTL_string_sub(UTL_translate_string("%1:install name% Demo"), "Ventora 9");
	t.offer = UTL_string_sub(UTL_translate_string("The folder '%1:install name%' inside the folder '%2:parent folder%' "
	                                              "holds an installation that did not finish.\n\nNext finishes it and "
	                                              "keeps the files already installed."),
	                         t.name, parent);
	t.remove = UTL_translate_string("Remove the Partial Copy");
	t.create = UTL_string_sub(UTL_translate_string("I will create the folder '%1:install name%' inside the folder "
	                                               "'%2:parent folder%'."),
	                          t.name, parent);
	t.removed = UTL_string_sub(UTL_translate_string("I removed the folder %1:folder path% and everything I had "
	                                                "installed in it."),
	                           parent + t.name + "/");
	for (std::string* text : {&t.busy, &t.offer, &t.create})
		for (size_t at; (at = text->find('\n')) != std::string::npos;) text->replace(at, 1, "|");
	UTL_translate_clear();
	return t;
}

}  // namespace

// Another run holds the lists' lock (a second process) while the install
// page begins a copy and while the user removes one: the page answers every
// frame, says in its language that another run uses the list, offers no
// Next, and neither makes the folder nor removes anything. Let go, the copy
// is begun with its line written before its folder; killed then, the next
// run offers it for finishing and Remove, and Remove too waits for another
// run's hold before it takes the copy and its lines.
TEST_F(WizardLists, AnotherRunsHoldOfTheListsIsWaitedForOnThePageInItsLanguage)
{
	struct row {
		int lang;
		bool dvd;
	};
	for (const row& r : {row{0, false}, row{1, true}, row{2, false}}) {
		SCOPED_TRACE(std::to_string(r.lang) + (r.dvd ? " disc" : " web"));
		files_tmp here;
		vtest::private_prefs here_config(here("config"));
		const std::string lists = here_config.folder(), lock = lists + "ventora_lists.lock";
		here.mkdir("home");
		here.mkdir("home/Desktop");
		const std::string parent = here("home/Desktop/");
		const page_texts want = texts_in(r.lang, r.dvd, parent);
		const std::string copy = parent + want.name + "/";
		const wizard_step begin = r.dvd ? dvd_run_install : demo_run_patch;
		const wizard_step pick = r.dvd ? dvd_pick_install : demo_pick_dest;
		auto run_in = [&] {
			setenv("HOME", here("home").c_str(), 1);
			if (r.lang) UTL_translate_load(r.lang, "");
			install_name = "Set";
			dest_dir_path = copy;
		};
		// Frames of a page while it says that another run uses the list.
		auto waiting_frames = [&](wizard_step page) {
			int frames = 0;
			for (; frames < 40; ++frames) {
				wizard_screen s;
				const int res = page(frames == 0, s);
				if (said_by(s, res) != want.busy + " none") break;
			}
			return std::to_string(frames) + " frames, " + (vtest::path_exists(copy) ? "there" : "not there") + ", " +
			       (entries_of(vtest::read_file_bytes(lists + kUnfinished)).count(copy) ? "listed" : "not listed");
		};

		// The first run: waits while the other holds the lists, then begins
		// the copy and is killed once its folder is made.
		const child_result first = in_child([&] {
			run_in();
			vtest::flock_holder other(lock);
			if (!other.held()) return std::string("no other run");
			here.write("waited.txt", waiting_frames(begin));
			other.let_go();
			set_crash_point_hook([](const char* point, const std::string& path) {
				if (std::string(point) != "unfinished-folder-made") return;
				const std::string list = vtest::read_file_bytes(std::string(getenv("XDG_CONFIG_HOME")) +
				                                                "/Ventora/ventora_install_unfinished.txt");
				vtest::write_file_bytes(path.substr(0, path.size() - 1) + ".when-made",
				                        list.find(path) != std::string::npos ? "listed" : "not listed");
				kill(getpid(), SIGKILL);
			});
			wizard_screen s;
			begin(0, s);
			return std::string("not killed");
		});
		EXPECT_EQ(first.signal, SIGKILL) << first.said;
		EXPECT_EQ(here.read("waited.txt"), "40 frames, not there, not listed");
		EXPECT_EQ(here.read("home/Desktop/" + want.name + ".when-made"), "listed");
		ASSERT_TRUE(vtest::path_exists(copy));

		// The next run: the copy is offered for finishing and Remove; Remove
		// waits while another run holds the lists, then takes the copy.
		const child_result next = in_child([&] {
			run_in();
			wizard_screen offered;
			std::string said = said_by(offered, pick(1, offered)) + "\n";
			if (offered.choice_steps.size() != 1) return said;
			vtest::flock_holder other(lock);
			if (!other.held()) return said + "no other run\n";
			wizard_screen chosen;
			const int res = offered.choice_steps[0](0, chosen);
			said += std::string(res && chosen.next == pick ? "removal chosen" : "removal not chosen") + "\n";
			said += waiting_frames(pick) + "\n";
			other.let_go();
			wizard_screen after;
			const int res2 = pick(0, after);
			said += said_by(after, res2).substr(0, want.removed.size() + 2 + want.create.size()) + ", " +
			        (vtest::path_exists(copy) ? "there" : "not there") + "\n";
			return said;
		});
		ASSERT_EQ(next.status, 0) << next.said;
		EXPECT_EQ(next.said, want.offer + " [" + want.remove + "] next\nremoval chosen\n40 frames, there, listed\n" +
		                         want.removed + "||" + want.create + ", not there\n");
		EXPECT_EQ(entries_of(vtest::read_file_bytes(lists + kUnfinished)).count(copy), 0u);
		EXPECT_EQ(entries_of(vtest::read_file_bytes(lists + kRegistry)).count(copy), 0u);
	}
}

// A copy begun on a disk (a folder bind-mounted in this test's private mount
// namespace) that is then away: its mount point left empty, another disk
// mounted in its place, or the copy on a folder of the disk whose parent is
// missing with it. Another run writes the unfinished list meanwhile; the
// disk back, the copy is offered for finishing and Remove as before. A
// folder deleted by hand on a disk that is there loses its line.
TEST_F(WizardLists, ACopyOnADiskThatIsAwayKeepsItsLineAndIsOfferedWhenItIsBack)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	enum away { empty_mount_point, other_disk_mounted, parent_missing, deleted_by_hand };
	struct row {
		const char* what;
		away how;
		bool kept;
	};
	const row rows[] = {
	    {"its mount point left empty", empty_mount_point, true},
	    {"another disk mounted in its place", other_disk_mounted, true},
	    {"its parent folder away with the disk", parent_missing, true},
	    {"deleted by hand, the disk there", deleted_by_hand, false},
	};
	t.mkdir("home");
	t.mkdir("home/Desktop");
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		files_tmp disk, other;
		t.mkdir("media");
		const std::string at = t("media/disk");
		mkdir(at.c_str(), 0755);
		ASSERT_EQ(mount(disk.root.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
		struct unmount {
			std::string at;
			~unmount()
			{
				while (umount2(at.c_str(), MNT_DETACH) == 0) {
				}
			}
		} unmount_after{at};
		disk.write("notes.txt", "the disk's own");
		// On the disk's top folder, or in a folder of the disk that holds more.
		const bool sub = r.how == parent_missing || r.how == deleted_by_hand;
		const std::string parent = sub ? at + "/Apps/" : at + "/";
		mkdir(parent.c_str(), 0755);
		if (sub) vtest::write_file_bytes(parent + "readme.txt", "another program's");
		const std::string copy = parent + "Ventora 9 Demo/";
		ASSERT_EQ(vtest::in_child_status([&] { return install_started(copy) ? 0 : 1; }).status, 0);
		vtest::write_file_bytes(copy + "part", "p");

		// Away, while another run writes the list.
		if (r.how == deleted_by_hand) {
			unlink((copy + "part").c_str());
			unlink((copy + ".ventora_unfinished_install").c_str());
			rmdir(copy.c_str());
		} else {
			ASSERT_EQ(umount2(at.c_str(), 0), 0) << std::strerror(errno);
			if (r.how == other_disk_mounted) {
				ASSERT_EQ(mount(other.root.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0);
				other.write("theirs.txt", "another disk");
			}
		}
		ASSERT_EQ(vtest::in_child_status([&] { return install_started(t("other" + std::to_string(r.how) + "/")) ? 0 : 1; })
		              .status,
		          0);
		EXPECT_EQ(entries_of(vtest::read_file_bytes(prefs + kUnfinished)).count(copy), r.kept ? 1u : 0u);
		if (!r.kept) continue;

		// Back: offered on the destination page, as before.
		while (umount2(at.c_str(), MNT_DETACH) == 0) {
		}
		ASSERT_EQ(mount(disk.root.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0);
		const child_result page = in_child([&] {
			// The destination page's folder: the copy's parent on the disk.
			setenv("HOME", t("home").c_str(), 1);
			setenv("XDG_DESKTOP_DIR", parent.substr(0, parent.size() - 1).c_str(), 1);
			wizard_screen s;
			demo_pick_dest(1, s);
			return said_by(s, 0);
		});
		EXPECT_EQ(page.said, texts_in(0, false, parent).offer + " [Remove the Partial Copy] next");
		EXPECT_EQ(vtest::read_file_bytes(copy + "part"), "p");
	}
}

// An update that runs to its end finishes a copy whose install was stopped:
// its line goes, and while another run holds the lists the page waits for
// them, saying so; the update of a copy the lists do not name as unfinished
// waits for nothing.
TEST_F(WizardLists, AnUpdateThatFinishesAStoppedCopyWaitsForTheLists)
{
	const page_texts want = texts_in(0, false, t("home/Desktop/"));
	for (bool listed : {true, false}) {
		SCOPED_TRACE(listed ? "listed as unfinished" : "finished long ago");
		const std::string copy = t(listed ? "stopped/" : "done/");
		if (listed) ASSERT_EQ(vtest::in_child_status([&] { return install_started(copy) ? 0 : 1; }).status, 0);
		else t.mkdir("done");
		const child_result run = in_child([&] {
			dest_dir_path = copy;
			vtest::flock_holder other(prefs + "ventora_lists.lock");
			if (!other.held()) return std::string("no other run");
			std::string said;
			int frames = 0;
			for (; frames < 40; ++frames) {
				wizard_screen s;
				const int res = net_run_patch(frames == 0, s);
				if (said_by(s, res) != want.busy + " none") {
					said += res && s.next == net_done ? "done" : "not done";
					break;
				}
			}
			said = std::to_string(frames) + " frames " + said;
			if (frames == 40) {
				other.let_go();
				wizard_screen s;
				said += net_run_patch(0, s) && s.next == net_done ? "done" : "not done";
			}
			return said;
		});
		EXPECT_EQ(run.said, listed ? "40 frames done" : "0 frames done");
		EXPECT_EQ(entries_of(vtest::read_file_bytes(prefs + kUnfinished)).count(copy), 0u);
	}
}
