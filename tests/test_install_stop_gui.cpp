// A web-demo install stopped part way, through the installer's real window:
// Quit, the window's close button and Back all ask first, and Cancel leaves
// neither the partial copy nor its registry line; a run killed mid-install is
// offered for finishing on the next start, and only the missing files come;
// removing it takes only what the installer wrote, and says what stayed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/wizard.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/demo_release.h"
#include "tests/support/demo_release_fixture.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/dvd_window.h"
#include "tests/support/test_files.h"
#include "tests/support/x_session.h"
#include "tests/support/private_prefs.h"

namespace {

using vtest::back_x;
using vtest::language_table;
using vtest::next_until;
using vtest::next_x;
using vtest::quit_x;
using vtest::T;
using vtest::wait_for;

// As the program reads a list: each entry ends at its first CR or NUL.
bool lists(const std::string& path, const std::string& folder)
{
	for (const std::string& l : vtest::lines_of(vtest::read_file_bytes(path)))
		if (l.substr(0, l.find_first_of(std::string("\r\0", 2))) == folder) return true;
	return false;
}

// The files a Linux copy of the demo holds, as the master has them: path in
// the copy -> path in the master.
std::map<std::string, std::string> copy_files()
{
	std::map<std::string, std::string> out;
	for (const mtest::master_entry& e : vtest::demo_master()) {
		const std::string& p = e.rel;
		if (p.empty() || p.back() == '/' || p.find(".dsf.7z") != std::string::npos) continue;
		if (p.rfind("All/", 0) == 0) out[p.substr(4)] = p;
		if (p.rfind("Linux/", 0) == 0) out[p.substr(6)] = p;
	}
	return out;
}

// The files of the copy (paths in the copy) that are whole in dest: a link
// once it is made with its text, whether or not its target is in yet (it is
// fetched on its own); a file once it holds the master's bytes.
std::set<std::string> whole_in(const std::string& dest, const std::string& master)
{
	auto link_text = [](const std::string& path) {
		char buf[4096];
		const ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
		return n < 0 ? std::string() : std::string(buf, (size_t)n);
	};
	std::set<std::string> out;
	for (const auto& f : copy_files()) {
		const std::string want_link = link_text(master + f.second);
		const bool whole = !want_link.empty() ? link_text(dest + f.first) == want_link
		                                      : vtest::path_exists(dest + f.first) &&
		                                            vtest::read_file_bytes(dest + f.first) ==
		                                                vtest::read_file_bytes(master + f.second);
		if (whole) out.insert(f.first);
	}
	return out;
}

// Whether the server was asked for path.
bool was_asked(const vtest::http_server& server, const std::string& path)
{
	for (const auto& q : server.requests())
		if (q.path == path) return true;
	return false;
}

using InstallStop = vtest::DemoReleaseTest;

const char* const kTile = "Global Scenery/-global terrain-/+40-120/+47-122.dsf";

TEST_F(InstallStop, QuitCloseAndBackAskFirstAndCancelLeavesNoCopyOrRegistryLine)
{
	// The tile never comes whole: the install stays under way.
	const std::string tile = "/" + rel->name + "/All/" + kTile + ".zip";
	vtest::http_behaviour stalls;
	stalls.stall_after = 100;
	enum how { quit, close_button, back };
	struct ask {
		how by;
		bool cancel;
	};
	struct row {
		int lang;
		std::vector<ask> asks;  // the last one cancels
	};
	const row rows[] = {
	    {1, {{quit, false}, {close_button, true}}},
	    {2, {{close_button, false}, {back, true}}},
	    {0, {{back, false}, {quit, true}}},
	};
	for (const row& r : rows) {
		SCOPED_TRACE("language " + std::to_string(r.lang));
		language_table table(r.lang);
		const std::string asked =
		    "Question asked: " + T("Are you sure you want to cancel the installation?  This will delete the partially "
		                           "installed copy of the Ventora 9 demo.");
		rel->server->clear_behaviours();
		rel->server->set_behaviour(tile, stalls);
		std::string dest, registry, unfinished, seen;
		bool gone_after_back = false;
		vtest::gui_run_options o;
		o.language = r.lang;
		o.stop_at = 4;
		o.change_destination = false;
		o.at_stop = [&](vtest::gui_ctl& c) {
			registry = c.run_folder + "home/.config/Ventora/ventora_install.txt";
			unfinished = c.run_folder + "home/.config/Ventora/ventora_install_unfinished.txt";
			dest = c.run_folder + "home/Desktop/" + UTL_string_sub(T("%1:install name% Demo"), "Ventora 9") + "/";
			ASSERT_TRUE(wait_for([&] { return rel->server->requests().size() && lists(registry, dest); }, 30));
			ASSERT_TRUE(wait_for([&] { return was_asked(*rel->server, tile); }, 60)) << c.log();
			EXPECT_TRUE(lists(unfinished, dest));
			int asks = 0;
			for (const ask& a : r.asks) {
				SCOPED_TRACE(a.by);
				++asks;
				for (int k = 0; k < 5 && vtest::count_in(c.log(), asked) < asks; ++k) {
					if (a.by == quit) c.click(quit_x(r.lang), 23);
					if (a.by == close_button) c.close_window();
					if (a.by == back) c.click(back_x(r.lang), 23);
					c.wait_log(asked, 3);
					wait_for([&] { return vtest::count_in(c.log(), asked) >= asks; }, 3);
				}
				ASSERT_EQ(vtest::count_in(c.log(), asked), asks) << c.log();
				vtest::keep_settled_shot(c, "stop-question-" + std::to_string(r.lang) + "-" + std::to_string(asks));
				// The question is 700 x 206 in the middle of the window: Cancel above Continue.
				const std::string answered = std::string("Question answered: ") + (a.cancel ? "1" : "0");
				for (int k = 0; k < 5 && vtest::count_in(c.log(), answered) == 0; ++k) {
					c.click(50 + 96, 197 + (a.cancel ? 56 : 31));
					wait_for([&] { return vtest::count_in(c.log(), answered) > 0; }, 3);
				}
				ASSERT_GT(vtest::count_in(c.log(), answered), 0) << c.log();
				if (!a.cancel) {
					// The install goes on: still its page, the copy still there.
					EXPECT_TRUE(vtest::path_exists(dest));
					EXPECT_TRUE(lists(registry, dest));
				}
			}
			if (r.asks.back().by == back) {
				// Back to the destination page, then Quit asks nothing more.
				ASSERT_TRUE(wait_for([&] { return vtest::count_in(c.log(), "Wizard page 3:") == 2; }, 30)) << c.log();
				gone_after_back = !vtest::path_exists(dest) && !lists(registry, dest) && !lists(unfinished, dest);
				c.click(quit_x(r.lang), 23);
			}
		};
		std::shared_ptr<void> keep;
		vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		rel->server->clear_behaviours();
		EXPECT_EQ(res.exit_status, 0) << res.log;
		EXPECT_EQ(vtest::count_in(res.log, asked), (int)r.asks.size()) << res.log;
		if (r.asks.back().by == back) {
			EXPECT_TRUE(gone_after_back);
		}
		// Nothing of the copy is left, nor its line in the registry.
		EXPECT_FALSE(vtest::path_exists(dest)) << dest;
		EXPECT_FALSE(lists(registry, dest)) << vtest::read_file_bytes(registry);
		EXPECT_FALSE(lists(unfinished, dest));
	}
}

TEST_F(InstallStop, KilledInstallIsOfferedForFinishingFetchingOnlyWhatIsMissingOrForRemoval)
{
	const std::string tile = "/" + rel->name + "/All/" + kTile + ".zip";
	vtest::http_behaviour stalls;
	stalls.stall_after = 100;
	struct row {
		int lang;
		bool remove;
	};
	for (const row& r : {row{1, false}, row{2, true}}) {
		SCOPED_TRACE(r.remove ? "remove" : "finish");
		rel->server->clear_behaviours();
		rel->server->set_behaviour(tile, stalls);
		language_table table(r.lang);
		vtest::temp_folder kept;
		const std::string folder = kept.path() + "run/";
		mkdir(folder.c_str(), 0755);
		const std::string name = UTL_string_sub(T("%1:install name% Demo"), "Ventora 9");
		const std::string parent = folder + "home/Desktop/";
		const std::string dest = parent + name + "/";
		const std::string registry = folder + "home/.config/Ventora/ventora_install.txt";
		const std::string unfinished = folder + "home/.config/Ventora/ventora_install_unfinished.txt";
		const std::map<std::string, std::string> files = copy_files();
		auto complete = [&] { return whole_in(dest, rel->master); };

		// First run: killed once some files are in and the tile is on its way.
		vtest::gui_run_options o;
		o.language = r.lang;
		o.stop_at = 4;
		o.change_destination = false;
		o.run_folder = folder;
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(wait_for([&] { return was_asked(*rel->server, tile) && complete().size() >= 3; }, 60)) << c.log();
			kill(c.pid, SIGKILL);
		};
		std::shared_ptr<void> keep;
		vtest::run_web_demo_gui(*rel, o, keep);
		keep.reset();
		const std::set<std::string> had = complete();
		ASSERT_EQ(had.count(kTile), 0u);
		ASSERT_TRUE(lists(registry, dest)) << vtest::read_file_bytes(registry);
		rel->server->clear_behaviours();

		// Second run: the destination page offers to finish the copy, or to remove it.
		std::string offer = UTL_string_sub(T("The folder '%1:install name%' inside the folder '%2:parent folder%' holds an "
		                                     "installation that did not finish.\n\nNext finishes it and keeps the files "
		                                     "already installed."),
		                                   name, parent);
		// The log keeps a page's text on one line.
		for (size_t at; (at = offer.find('\n')) != std::string::npos;) offer.replace(at, 1, "\\n");
		// After a Remove the page says first that the folder went.
		const std::string create = "Wizard text: " +
		                           UTL_string_sub(T("I removed the folder %1:folder path% and everything I had installed "
		                                            "in it."),
		                                          dest) +
		                           "\\n\\n" +
		                           UTL_string_sub(T("I will create the folder '%1:install name%' inside the folder "
		                                            "'%2:parent folder%'."),
		                                          name, parent);
		const size_t from = rel->server->request_count();
		o.stop_at = 3;
		o.fly = false;
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(c.wait_log("Wizard text: " + offer, 30)) << c.log();
			vtest::keep_settled_shot(c, "unfinished-copy-" + std::to_string(r.lang));
			if (r.remove) {
				// The report above it has pushed the choice down a little.
				for (int k = 0; k < 5 && !c.wait_log(create, 3); ++k) c.click(500, 350 - 10 * k);
				ASSERT_TRUE(c.wait_log(create, 1)) << c.log();
				vtest::keep_settled_shot(c, "removed-copy-" + std::to_string(r.lang));
				c.click(quit_x(r.lang), 23);
				return;
			}
			ASSERT_TRUE(next_until(c, r.lang, "Wizard page 4:")) << c.log();
			ASSERT_TRUE(c.wait_log("Wizard page 5:", 60)) << c.log();
			c.click(770 - interface_icon_width(0, r.lang) / 2, 23);  // Quit in Next's place
		};
		vtest::gui_run_result second = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(second.exit_status, 0) << second.log;
		EXPECT_EQ(vtest::count_in(second.log, "Question asked"), 0) << second.log;
		EXPECT_FALSE(lists(unfinished, dest));
		if (r.remove) {
			EXPECT_FALSE(vtest::path_exists(dest));
			EXPECT_FALSE(lists(registry, dest)) << vtest::read_file_bytes(registry);
			continue;
		}

		// The copy is whole, and only what was missing was asked for.
		EXPECT_EQ(complete().size(), files.size());
		const auto reqs = rel->server->requests();
		std::set<std::string> fetched;
		for (size_t i = from; i < reqs.size(); ++i)
			for (const auto& f : files)
				if (reqs[i].path.find("/" + f.second + ".") != std::string::npos) fetched.insert(f.first);
		for (const std::string& f : had) EXPECT_EQ(fetched.count(f), 0u) << f << " was fetched again";
		EXPECT_EQ(fetched.count(kTile), 1u);
		EXPECT_EQ(fetched.size() + had.size(), files.size());
		// Registered once.
		int lines = 0;
		for (const std::string& l : vtest::lines_of(vtest::read_file_bytes(registry))) lines += l == dest;
		EXPECT_EQ(lines, 1);
	}
}

// A folder the installer never made, listed as unfinished: the user's own
// folder under a stale line, and a link to the user's folder whose target
// holds the proof of the link's line. The page says the folder exists and
// offers neither removal nor Next; whatever is clicked (Remove's place, or
// Next and then Back and Cancel), every file of the user's stays.
TEST_F(InstallStop, AFolderTheInstallerDidNotMakeIsNeitherOfferedNorRemoved)
{
	enum kind { own_folder, link_to_folder };
	enum how { remove, next_back_cancel };
	struct row {
		int lang;
		kind k;
		how h;
	};
	const row rows[] = {{0, own_folder, remove}, {1, own_folder, next_back_cancel}, {2, link_to_folder, remove},
	                    {0, link_to_folder, next_back_cancel}};
	const std::string token = "0123456789abcdef0123456789abcdef";
	for (const row& r : rows) {
		SCOPED_TRACE(std::string(r.k == own_folder ? "own folder" : "link") + (r.h == remove ? ", remove" : ", next"));
		language_table table(r.lang);
		vtest::temp_folder kept;
		const std::string folder = kept.path() + "run/";
		const std::string home = folder + "home/";
		for (const std::string d : {"", "home", "home/Desktop", "home/Documents", "home/.config", "home/.config/Ventora"})
			mkdir((folder + d).c_str(), 0755);
		const std::string name = UTL_string_sub(T("%1:install name% Demo"), "Ventora 9");
		const std::string parent = home + "Desktop/", dest = parent + name + "/";
		// The user's files: in the listed folder itself, or where its link leads.
		const std::string mine = r.k == own_folder ? dest : home + "Documents/";
		if (r.k == link_to_folder) {
			ASSERT_EQ(symlink((home + "Documents").c_str(), (parent + name).c_str()), 0);
			vtest::write_file_bytes(mine + ".ventora_unfinished_install", token);
		} else {
			mkdir(dest.c_str(), 0755);
		}
		mkdir((mine + "photos").c_str(), 0755);
		vtest::write_file_bytes(mine + "letter.txt", "mine");
		vtest::write_file_bytes(mine + "photos/1.png", "png");
		vtest::write_file_bytes(home + ".config/Ventora/ventora_install.txt", dest + "\n");
		vtest::write_file_bytes(home + ".config/Ventora/ventora_install_unfinished.txt",
		                        r.k == own_folder ? dest + "\n" : dest + std::string(1, '\0') + token + "\n");

		std::string exists = "Wizard text: " + UTL_string_sub(T("The folder '%1:install name%' already exists inside the "
		                                                        "folder '%2:parent folder%'.\n\nPlease change the install "
		                                                        "name or destination."),
		                                                      name, parent);
		for (size_t at; (at = exists.find('\n')) != std::string::npos;) exists.replace(at, 1, "\\n");
		const std::string asked = "Question asked: ";
		// An install begun there stays under way, so that Back can be pressed.
		rel->server->clear_behaviours();
		vtest::http_behaviour stalls;
		stalls.stall_after = 100;
		rel->server->set_behaviour("/" + rel->name + "/All/" + kTile + ".zip", stalls);
		vtest::gui_run_options o;
		o.language = r.lang;
		o.stop_at = 3;
		o.fly = false;
		o.change_destination = false;
		o.run_folder = folder;
		o.at_stop = [&](vtest::gui_ctl& c) {
			// Whatever the page says, the clicks below are made: they must delete nothing.
			EXPECT_TRUE(c.wait_log(exists, 30)) << c.log();
			vtest::keep_settled_shot(c, std::string("not-made-here-") + (r.k == own_folder ? "own-" : "link-") +
			                                std::to_string(r.lang));
			if (r.h == remove) {
				// Where the removal choice stands on a page that offers it.
				for (int k = 0; k < 3; ++k) {
					c.click(500, 350);
					c.wait_log("Wizard text: " + T("I will create the folder '%1:install name%' inside the folder "
					                               "'%2:parent folder%'.").substr(0, 20),
					           2);
				}
			} else {
				for (int k = 0; k < 3 && !c.wait_log("Wizard page 4:", 2); ++k) c.click(next_x(r.lang), 23);
				if (c.wait_log("Wizard page 4:", 1)) {
					// The install began there: Back asks, and Cancel is answered.
					for (int k = 0; k < 5 && !c.wait_log(asked, 3); ++k) c.click(back_x(r.lang), 23);
					for (int k = 0; k < 5 && !c.wait_log("Question answered: 1", 3); ++k) c.click(50 + 96, 197 + 56);
					wait_for([&] { return vtest::count_in(c.log(), "Wizard page 3:") == 2; }, 30);
				}
			}
			c.click(quit_x(r.lang), 23);
		};
		std::shared_ptr<void> keep;
		vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		rel->server->clear_behaviours();
		EXPECT_EQ(res.exit_status, 0) << res.log;
		EXPECT_EQ(vtest::count_in(res.log, "Wizard page 4:"), 0) << res.log;
		EXPECT_EQ(vtest::count_in(res.log, asked), 0) << res.log;
		EXPECT_EQ(vtest::read_file_bytes(mine + "letter.txt"), "mine");
		EXPECT_EQ(vtest::read_file_bytes(mine + "photos/1.png"), "png");
		if (r.k == link_to_folder) {
			struct stat st;
			EXPECT_TRUE(lstat((parent + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
		}
	}
}

// A run folder of its own for the window, in the language loaded, and the
// copy's place in it.
struct run_place {
	vtest::temp_folder kept;
	std::string folder = kept.path() + "run/";
	std::string name = UTL_string_sub(T("%1:install name% Demo"), "Ventora 9");
	std::string parent = folder + "home/Desktop/";
	std::string dest = parent + name + "/";

	// The window walked to page stop_at, which then Quits rather than flies.
	vtest::gui_run_options options(int lang, int stop_at) const
	{
		vtest::gui_run_options o;
		o.language = lang;
		o.stop_at = stop_at;
		o.fly = false;
		o.change_destination = false;
		o.run_folder = folder;
		return o;
	}

	// What a run killed mid-install leaves: the copy begun as the installer
	// begins one, registered, with every file of the release but the tile.
	bool killed_copy(const std::string& master) const
	{
		for (const std::string d : {"", "home", "home/Desktop", "home/.config", "home/.config/Ventora"})
			mkdir((folder + d).c_str(), 0755);
		vtest::private_prefs prefs(folder + "home/.config");
		const bool started = install_started(dest);
		if (!started) return false;
		for (const auto& f : copy_files()) {
			if (f.first == kTile) continue;
			const std::string to = dest + f.first;
			if (std::system(("mkdir -p '" + to.substr(0, to.rfind('/')) + "'").c_str()) != 0) return false;
			char text[4096];
			const ssize_t n = readlink((master + f.second).c_str(), text, sizeof(text));
			if (n > 0 ? symlink(std::string(text, (size_t)n).c_str(), to.c_str()) != 0
			          : !vtest::write_file_bytes(to, vtest::read_file_bytes(master + f.second)))
				return false;
		}
		return vtest::write_file_bytes(folder + "home/.config/Ventora/ventora_install.txt", dest + "\n");
	}
};

// A page text as the log keeps it, on one line.
std::string logged(std::string text)
{
	for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "\\n");
	return text;
}

// Remove the Partial Copy of a killed copy that also holds the user's own
// things: a note saved into it and a hidden .git folder; or a folder of
// scenery the user shares between copies, bind-mounted (same file system)
// where the release puts its tiles, holding a tile of the same name. What the
// installer wrote goes; the user's things stay, the mounted folder is not
// entered, and the page says how many items stayed and where.
TEST_F(InstallStop, RemoveTakesOnlyWhatTheInstallerWroteAndSaysWhatStayed)
{
	enum kind { own_files, shared_scenery };
	struct row {
		int lang;
		kind k;
	};
	for (const row& r : {row{1, own_files}, row{2, shared_scenery}}) {
		SCOPED_TRACE(r.k == own_files ? "own files" : "shared scenery");
		if (r.k == shared_scenery && !vtest::disc_namespace_problem().empty())
			GTEST_SKIP() << "a bind mount needs a private mount namespace: " << vtest::disc_namespace_problem();
		language_table table(r.lang);
		const run_place at;
		ASSERT_TRUE(at.killed_copy(rel->master));
		const std::string prefs = at.folder + "home/.config/Ventora/";
		std::vector<std::string> mine;    // the user's files, below the copy
		std::vector<std::string> stayed;  // what the page names
		struct unmount {
			std::string at;
			~unmount()
			{
				if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
			}
		} unmount_after;
		if (r.k == own_files) {
			mine = {"Output/my flight notes.txt", ".git/HEAD", ".git/objects/ab/cdef0123"};
			stayed = {".git/", "Output/my flight notes.txt"};
		} else {
			const std::string shared = at.folder + "home/Shared Scenery", point = at.dest + "Global Scenery";
			mkdir(shared.c_str(), 0755);
			struct stat a, b;
			ASSERT_EQ(stat(shared.c_str(), &a), 0);
			ASSERT_EQ(stat(point.c_str(), &b), 0);
			ASSERT_EQ(a.st_dev, b.st_dev);  // the same file system: the device alone cannot tell
			ASSERT_EQ(mount(shared.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
			unmount_after.at = point;
			mine = {kTile, "Global Scenery/my airport.dsf"};
			stayed = {"Global Scenery/"};
		}
		std::set<std::string> want;  // all that is left of the copy: the user's things
		for (const std::string& f : mine) {
			ASSERT_EQ(std::system(("mkdir -p '" + at.dest + f.substr(0, f.rfind('/')) + "'").c_str()), 0);
			ASSERT_TRUE(vtest::write_file_bytes(at.dest + f, "mine: " + f));
			want.insert(f);
			for (size_t cut = f.find('/'); cut != std::string::npos; cut = f.find('/', cut + 1)) want.insert(f.substr(0, cut + 1));
		}

		const std::string said = logged(UTL_string_sub(
		    UTL_translate_plural((int)stayed.size(),
		                         "I removed the files I had installed.  I left %1:count% item that I did not install in "
		                         "%2:folder path%: %3:names%.",
		                         "I removed the files I had installed.  I left %1:count% items that I did not install in "
		                         "%2:folder path%: %3:names%."),
		    std::to_string(stayed.size()), at.dest, stayed.size() == 1 ? stayed[0] : stayed[0] + ", " + stayed[1]));
		vtest::gui_run_options o = at.options(r.lang, 3);
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(c.wait_log("Wizard text: " + logged(unfinished_copy_text(at.name, at.parent)), 30)) << c.log();
			// What Remove did leads the page.
			for (int k = 0; k < 5 && !c.wait_log("Wizard text: " + said, 3); ++k) c.click(500, 350);
			ASSERT_TRUE(c.wait_log("Wizard text: " + said, 1)) << c.log();
			vtest::keep_settled_shot(c, std::string("removed-keeps-") + (r.k == own_files ? "own-" : "shared-") +
			                                std::to_string(r.lang));
			c.click(quit_x(r.lang), 23);
		};
		std::shared_ptr<void> keep;
		vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(res.exit_status, 0) << res.log;
		for (const std::string& f : mine) EXPECT_EQ(vtest::read_file_bytes(at.dest + f), "mine: " + f) << f;
		EXPECT_EQ(atest::list_tree(at.dest), std::vector<std::string>(want.begin(), want.end()));
		EXPECT_FALSE(lists(prefs + "ventora_install.txt", at.dest));
		EXPECT_FALSE(lists(prefs + "ventora_install_unfinished.txt", at.dest));
	}
}

// A removal that is refused or fails says why on the page and deletes
// nothing: Cancel of a running install whose copy now holds another run's
// proof (nothing shows the installer made it any more), and Remove of a
// killed copy on a read-only mount, which a second Remove takes once the
// mount is writable again.
TEST_F(InstallStop, ARemoveThatIsRefusedOrFailsSaysWhyOnThePage)
{
	enum kind { refused, read_only };
	struct row {
		int lang;
		kind k;
	};
	const std::string tile = "/" + rel->name + "/All/" + kTile + ".zip";
	for (const row& r : {row{0, refused}, row{2, read_only}}) {
		SCOPED_TRACE(r.k == refused ? "refused" : "read-only");
		if (r.k == read_only && !vtest::disc_namespace_problem().empty())
			GTEST_SKIP() << "a read-only mount needs a private mount namespace: " << vtest::disc_namespace_problem();
		language_table table(r.lang);
		const run_place at;
		std::unique_ptr<vtest::disc_drive> read_only_mount;
		std::string why;  // what the page says
		// What Remove did leads the page, then what the folder is now.
		if (r.k == refused) {
			why = logged(UTL_string_sub(T("I did not remove %1:folder path%: nothing shows that I made it, so what it "
			                              "holds may be yours."),
			                            at.dest) +
			             "\n\n" +
			             UTL_string_sub(T("The folder '%1:install name%' already exists inside the folder '%2:parent "
			                              "folder%'.\n\nPlease change the install name or destination."),
			                            at.name, at.parent));
		} else {
			ASSERT_TRUE(at.killed_copy(rel->master));
			read_only_mount.reset(new vtest::disc_drive(at.dest));
			ASSERT_EQ(read_only_mount->insert(at.dest), "");
			// The first file the walk meets, in name order ignoring case.
			why = logged(UTL_string_sub(T("I could not remove all of it.  %1:file path%: %2:error%."),
			                            "Aircraft/General Aviation/Cirrus TheJet/c4.acf",
			                            T("The destination file system is read-only")) +
			             "\n\n" + unfinished_copy_text(at.name, at.parent));
		}
		std::vector<std::string> before;
		rel->server->clear_behaviours();
		vtest::http_behaviour stalls;
		stalls.stall_after = 100;
		rel->server->set_behaviour(tile, stalls);
		vtest::gui_run_options o = at.options(r.lang, r.k == refused ? 4 : 3);
		o.at_stop = [&](vtest::gui_ctl& c) {
			if (r.k == refused) {
				// The install is under way, every file in but the tile, which
				// never comes whole; then another run's proof is in the copy.
				const size_t all_but_tile = copy_files().size() - 1;
				ASSERT_TRUE(wait_for([&] { return was_asked(*rel->server, tile) &&
				                                  whole_in(at.dest, rel->master).size() == all_but_tile; },
				                     120))
				    << c.log();
				ASSERT_TRUE(vtest::write_file_bytes(at.dest + ".ventora_unfinished_install", "0123456789abcdef0123456789abcdef"));
				before = atest::list_tree(at.dest);
				for (int k = 0; k < 5 && !c.wait_log("Question asked: ", 3); ++k) c.click(back_x(r.lang), 23);
				for (int k = 0; k < 5 && !c.wait_log("Question answered: 1", 3); ++k) c.click(50 + 96, 197 + 56);
			} else {
				before = atest::list_tree(at.dest);
				ASSERT_TRUE(c.wait_log("Wizard text: " + logged(unfinished_copy_text(at.name, at.parent)), 30)) << c.log();
				for (int k = 0; k < 5 && !c.wait_log("Wizard text: " + why, 3); ++k) c.click(500, 350 - 10 * k);
			}
			ASSERT_TRUE(c.wait_log("Wizard text: " + why, 30)) << c.log();
			vtest::keep_settled_shot(c, std::string("remove-") + (r.k == refused ? "refused-" : "failed-") +
			                                std::to_string(r.lang));
			EXPECT_EQ(atest::list_tree(at.dest), before);
			if (r.k == read_only) {
				ASSERT_EQ(read_only_mount->eject(), "");
				const std::string create = "Wizard text: " +
				                           UTL_string_sub(T("I removed the folder %1:folder path% and everything I "
				                                            "had installed in it."),
				                                          at.dest) +
				                           "\\n\\n" +
				                           UTL_string_sub(T("I will create the folder '%1:install name%' inside the "
				                                            "folder '%2:parent folder%'."),
				                                          at.name, at.parent);
				// The report above it has pushed the choice down a little.
				for (int k = 0; k < 5 && !c.wait_log(create, 3); ++k) c.click(500, 350 - 10 * k);
				ASSERT_TRUE(c.wait_log(create, 1)) << c.log();
			}
			c.click(quit_x(r.lang), 23);
		};
		std::shared_ptr<void> keep;
		vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		rel->server->clear_behaviours();
		EXPECT_EQ(res.exit_status, 0) << res.log;
		EXPECT_EQ(vtest::path_exists(at.dest), r.k == refused);
	}
}

// Another run of the installer holds the lists (a second process) as the
// install page begins the copy: the page keeps answering (the Quit icon
// lights under the pointer and goes dark again, Back and Next change the
// page), says in the page's language that another run uses the list, and
// makes nothing. Killed, the other run lets go: the copy is begun with its
// line. This run killed mid-install, the next offers the copy for finishing
// and Remove; Remove, while another run holds the lists again, waits on the
// destination page, then takes the copy. Or Quit during the install, its
// removal chosen while another run holds the lists: a page says so, and the
// program ends once the copy is gone.
TEST_F(InstallStop, AnotherRunHoldingTheListsIsWaitedForAndTheCopyItBeginsIsOffered)
{
	const std::string tile = "/" + rel->name + "/All/" + kTile + ".zip";
	vtest::http_behaviour stalls;
	stalls.stall_after = 100;
	struct row {
		int lang;
		bool quit;  // else killed
	};
	for (const row& r : {row{0, false}, row{1, false}, row{2, false}, row{1, true}}) {
		const int lang = r.lang;
		SCOPED_TRACE("language " + std::to_string(lang) + (r.quit ? ", quit" : ", killed"));
		language_table table(lang);
		const run_place at;
		for (const std::string d : {"", "home", "home/Desktop", "home/.config", "home/.config/Ventora"})
			mkdir((at.folder + d).c_str(), 0755);
		const std::string prefs = at.folder + "home/.config/Ventora/";
		const std::string unfinished = prefs + "ventora_install_unfinished.txt", lock = prefs + "ventora_lists.lock";
		const std::string busy = "Wizard text: " + logged(T("Another run of the installer is using my list of Ventora "
		                                                     "9 copies.  I will go on as soon as it is done.\n\nYou can "
		                                                     "wait, or quit and try again later."));
		rel->server->clear_behaviours();
		rel->server->set_behaviour(tile, stalls);
		auto count = [](vtest::gui_ctl& c, const std::string& line) { return vtest::count_in(c.log(), line); };
		// A frame answers the pointer: the Quit icon lights under it, and goes
		// dark once it leaves (its look across its width).
		auto answers = [](vtest::gui_ctl& c, int lang) {
			const float x = quit_x(lang), w = interface_icon_width(0, lang);
			auto look = [&] {
				std::vector<unsigned> out;
				for (float dx = -w / 2 + 3; dx < w / 2 - 2; dx += 4)
					for (float y : {15.0f, 23.0f, 31.0f}) out.push_back(c.pixel(x + dx, y));
				return out;
			};
			auto move = [&](float px, float py) {
				int sx = 0, sy = 0;
				c.screen_point(px, py, &sx, &sy);
				vtest::xdotool(c.display, {"mousemove", std::to_string(sx), std::to_string(sy)});
			};
			// The page as drawn once it stands still (its first frame may still be on its way).
			std::vector<unsigned> dark = look();
			for (int k = 0; k < 100; ++k) {
				std::this_thread::sleep_for(std::chrono::milliseconds(250));
				const std::vector<unsigned> again = look();
				if (again == dark) break;
				dark = again;
			}
			move(x, 23);
			if (!wait_for([&] { return look() != dark; }, 30)) return false;
			move(x, 223);
			return wait_for([&] { return look() == dark; }, 30);
		};

		vtest::flock_holder other(lock);
		ASSERT_TRUE(other.held());
		size_t asked_before = 0;
		vtest::gui_run_options o = at.options(lang, 4);
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(c.wait_log(busy, 60)) << c.log();
			vtest::keep_settled_shot(c, "lists-busy-install-" + std::to_string(lang));
			int frames = 0;
			for (int k = 0; k < 3; ++k) frames += answers(c, lang);
			EXPECT_EQ(frames, 3);
			for (int k = 0; k < 5 && count(c, "Wizard page 3:") < 2; ++k) {
				c.click(back_x(lang), 23);
				wait_for([&] { return count(c, "Wizard page 3:") >= 2; }, 5);
			}
			for (int k = 0; k < 5 && count(c, "Wizard page 4:") < 2; ++k) {
				c.click(next_x(lang), 23);
				wait_for([&] { return count(c, "Wizard page 4:") >= 2; }, 5);
			}
			ASSERT_TRUE(wait_for([&] { return count(c, busy) == 2; }, 30)) << c.log();
			EXPECT_FALSE(vtest::path_exists(at.dest));
			EXPECT_FALSE(lists(unfinished, at.dest));
			EXPECT_EQ(count(c, "Question asked"), 0) << c.log();
			asked_before = rel->server->request_count();
			other.let_go();
			// Begun: its line, its folder, and the first files asked for.
			ASSERT_TRUE(wait_for(
			    [&] {
				    return lists(unfinished, at.dest) && vtest::path_exists(at.dest) &&
				           rel->server->request_count() > asked_before;
			    },
			    60))
			    << c.log();
			if (!r.quit) {
				kill(c.pid, SIGKILL);
				return;
			}
			vtest::flock_holder again(lock);
			ASSERT_TRUE(again.held());
			const std::string answered = "Question answered: 1";
			for (int k = 0; k < 5 && count(c, "Question asked") == 0; ++k) {
				c.click(quit_x(lang), 23);
				wait_for([&] { return count(c, "Question asked") > 0; }, 3);
			}
			// The question is 700 x 206 in the middle of the window: Cancel above Continue.
			for (int k = 0; k < 5 && count(c, answered) == 0; ++k) {
				c.click(50 + 96, 197 + 56);
				wait_for([&] { return count(c, answered) > 0; }, 3);
			}
			ASSERT_TRUE(wait_for([&] { return count(c, busy) == 3; }, 30)) << c.log();
			vtest::keep_settled_shot(c, "lists-busy-quit-" + std::to_string(lang));
			EXPECT_TRUE(answers(c, lang));
			EXPECT_TRUE(vtest::path_exists(at.dest));
			again.let_go();
		};
		std::shared_ptr<void> keep;
		const vtest::gui_run_result first = vtest::run_web_demo_gui(*rel, o, keep);
		keep.reset();
		rel->server->clear_behaviours();
		if (r.quit) {
			EXPECT_EQ(first.exit_status, 0) << first.log;
			EXPECT_FALSE(vtest::path_exists(at.dest));
			EXPECT_FALSE(lists(unfinished, at.dest));
			EXPECT_FALSE(lists(prefs + "ventora_install.txt", at.dest));
			continue;
		}
		ASSERT_TRUE(vtest::path_exists(at.dest)) << first.log;

		// The next run: offered for finishing and Remove; Remove waits for another run's hold.
		const std::string offer = "Wizard text: " + logged(UTL_string_sub(
		                                                T("The folder '%1:install name%' inside the folder '%2:parent "
		                                                  "folder%' holds an installation that did not finish.\n\nNext "
		                                                  "finishes it and keeps the files already installed."),
		                                                at.name, at.parent));
		o = at.options(lang, 3);
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(c.wait_log(offer, 30)) << c.log();
			vtest::keep_settled_shot(c, "lists-offered-" + std::to_string(lang));
			vtest::flock_holder again(lock);
			ASSERT_TRUE(again.held());
			for (int k = 0; k < 5 && count(c, busy) < 1; ++k) {
				c.click(500, 350 - 10 * k);
				wait_for([&] { return count(c, busy) >= 1; }, 5);
			}
			ASSERT_EQ(count(c, busy), 1) << c.log();
			vtest::keep_settled_shot(c, "lists-busy-remove-" + std::to_string(lang));
			EXPECT_TRUE(answers(c, lang)) << c.log();
			EXPECT_TRUE(vtest::path_exists(at.dest));
			again.let_go();
			EXPECT_TRUE(wait_for([&] { return !vtest::path_exists(at.dest); }, 60)) << c.log();
			vtest::keep_settled_shot(c, "lists-removed-" + std::to_string(lang));
			c.click(quit_x(lang), 23);
		};
		vtest::gui_run_result second = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(second.exit_status, 0) << second.log;
		EXPECT_FALSE(vtest::path_exists(at.dest));
		EXPECT_FALSE(lists(unfinished, at.dest));
		EXPECT_FALSE(lists(prefs + "ventora_install.txt", at.dest));
	}
}

// The preferences folder on a small file system that is full: the install is
// not begun (a copy missing from the list could be neither finished nor
// removed later), the user is told why, the page is the destination page
// again, nothing is made, and neither list is left empty, cut short or
// beside a temporary file; the registry keeps the line it had.
TEST_F(InstallStop, AFullPreferencesDiskIsSaidAndBeginsNoCopyAndLeavesTheListsWhole)
{
	for (int lang : {0, 1, 2}) {
		SCOPED_TRACE("language " + std::to_string(lang));
		language_table table(lang);
		vtest::temp_folder kept;
		const std::string folder = kept.path() + "run/";
		const std::string prefs = folder + "home/.config/Ventora/";
		for (const std::string d : {"", "home", "home/.config", "home/.config/Ventora"}) mkdir((folder + d).c_str(), 0755);
		if (mount("tmpfs", prefs.c_str(), "tmpfs", 0, "size=16k") != 0)
			GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
		struct unmount {
			std::string at;
			~unmount() { umount2(at.c_str(), MNT_DETACH); }
		} unmount_after{prefs};
		const std::string registry = prefs + "ventora_install.txt", unfinished = prefs + "ventora_install_unfinished.txt";
		const std::string before = folder + "home/Older Copy/\n";
		vtest::write_file_bytes(registry, before);
		{
			const int fd = open((prefs + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
			const std::string block(4096, 'f');
			while (write(fd, block.data(), block.size()) > 0) {
			}
			while (write(fd, "f", 1) > 0) {
			}
			close(fd);
		}
		const std::string said = T("I could not save my list of Ventora 9 copies in your preferences folder.");
		vtest::gui_run_options o;
		o.language = lang;
		o.stop_at = 3;
		o.fly = false;
		o.change_destination = false;
		o.run_folder = folder;
		o.at_stop = [&](vtest::gui_ctl& c) {
			const std::string page = folder + "page3.png", now = folder + "now.png";
			ASSERT_TRUE(c.save_png(page));
			// The alert comes over the page on the install's first frame.
			const std::string failed = "its line could not be written to " + unfinished + " (";
			for (int k = 0; k < 6 && !c.wait_log(failed, 5); ++k) c.click(next_x(lang), 23);
			ASSERT_TRUE(c.wait_log(failed, 1)) << c.log();
			ASSERT_TRUE(wait_for([&] { return c.save_png(now) && vtest::read_file_bytes(now) != vtest::read_file_bytes(page); },
			                     30));
			vtest::keep_settled_shot(c, "prefs-full-" + std::to_string(lang));
			for (int k = 0; k < 5 && !c.wait_log(said, 3); ++k) c.key("Return");
			ASSERT_TRUE(wait_for([&] { return vtest::count_in(c.log(), "Wizard page 3:") == 2; }, 60)) << c.log();
			c.click(quit_x(lang), 23);
		};
		std::shared_ptr<void> keep;
		vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(res.exit_status, 0) << res.log;
		EXPECT_EQ(vtest::count_in(res.log, said), 1) << res.log;
		// The system's reason in the page's language too.
		EXPECT_EQ(vtest::count_in(res.log, said + "\n" + T("Error: ") +
		                                       T("No space left on device. Perhaps your hard drive is full") + "\n" +
		                                       unfinished + "\n" +
		                                       T("So I did not begin the install: a copy missing from that list could "
		                                         "be neither finished nor removed later.  Make sure the disk is not "
		                                         "full and that you can write to that folder.") +
		                                       "\n"),
		          1)
		    << res.log;
		EXPECT_EQ(vtest::count_in(res.log, "Wizard page 4:"), 1) << res.log;
		EXPECT_FALSE(vtest::path_exists(folder + "home/Desktop/" + UTL_string_sub(T("%1:install name% Demo"), "Ventora 9")));
		EXPECT_EQ(vtest::read_file_bytes(registry), before);
		EXPECT_FALSE(vtest::path_exists(unfinished));
		// No other file of the lists (a temporary one) is left.
		std::vector<std::string> names;
		if (DIR* d = opendir(prefs.c_str())) {
			while (struct dirent* e = readdir(d))
				if (std::string(e->d_name).rfind("ventora_install", 0) == 0) names.push_back(e->d_name);
			closedir(d);
		}
		EXPECT_EQ(names, std::vector<std::string>{"ventora_install.txt"});
	}
}

}  // namespace
