// Build mode: turns a master folder into the release manifest, the disc identity
// file and one archive per file on the disc masters.
#include "Installer-f/make_installer.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iostream>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_init.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenC/hl_shell_calls.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/OOPS_cpp/xmap.h"
#include "Installer-f/utils.h"
#include "Platform/plat_shell.h"

// Orders keys with strcasecmp, so keys that differ only in letter case count as one key in
// sim_info_index. For example "ALL_os/Aircraft/a.txt" and "ALL_os/aircraft/A.TXT" find the same
// entry, and sub_install then treats the second one as a duplicate.
bool no_case_compare_string::operator()(const std::string& a, const std::string& b) const
{
	return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// ---- settings -------------------------------------------------------------------
const char* const maker_default_src_fold = "/Ventora 9.00/";
// Root of the disc masters: disc_folder appends "disk_N/" straight to it, so it must end with a
// slash.
const char* const maker_default_dst_fold_base = "/DVD_Masters/";
const char* const maker_default_old_dir_path = "/directory.txt";
// Kilobyte budget per disc. comp_file checks it only after a file's archive is counted, so the
// file that crosses it stays on the current disc. For example, 629990 + 20 = 630010 is over the
// budget, so the next file starts a new disc.
double maker_disc_limit_kb = 630000;

// Picks which master files is_good_file accepts (cases 0 to 3) and which build_name entry
// build_install uses.
int build_type = maker_default_build_type;
int reg = 0;
// The master and disc-masters folders are joined to names by plain concatenation (src_fold +
// "All/"), so both need a trailing slash.
std::string old_dir_path = maker_default_old_dir_path;
std::string src_fold = maker_default_src_fold;
std::string dst_fold_base = maker_default_dst_fold_base;
// The disc folder archives currently go to. pref_level overwrites it while it collects comp_paths,
// so sub_install sets it again before packaging.
std::string dst_folder;
// Name of the release folder made under each disc folder; build_install sets it from build_name.
std::string sim_name = "-";
// First path component under the master; comp_file maps these four names to platforms 0 to 3.
const std::string ALL_str = "All";
const std::string APL_str = "Macintosh";
const std::string WIN_str = "Windows";
const std::string LIN_str = "Linux";

// Full master paths built from src_fold; they must be rebuilt whenever src_fold changes, or the
// scan's equality tests stop matching.
maker_expected_paths mk_paths;

// Set to 1 by pref_level when the scan meets the matching expected folder or file; sub_install
// turns each one that is still 0 into a fatal stop.
int found_all_fold = 0, found_apl_fold = 0, found_win_fold = 0, found_LIN_fold = 0;
int found_ins_fold = 0, found_wpn_fold = 0, found_afl_fold = 0, found_acf_fold = 0;
int found_res_fold = 0, found_out_fold = 0, found_cus_fold = 0, found_glo_fold = 0;
int found_plug = 0, found_redt = 0, found_orbt = 0;
int found_men_file = 0, found_tex_file = 0, found_com_file = 0;

// comp_files holds the master files to package, in scan order. comp_paths holds every parent
// folder their archives would have on discs 0 to 2.
std::vector<std::string> comp_files;
std::set<std::string> comp_paths;
// Counts of files scanned, selected and packaged; they feed the progress lines and pace how often
// those lines appear.
int num_files_rec = 0, num_files_use = 0, num_files_com = 0;
// Kilobytes of archives on the current disc and that disc's number; both reset to 0 at the start
// of each release.
double zip_size_dvd = 0;
int dvd_now = 0;
// Folder of the last DIR line written; sub_install sets it to "---" so the first folder, even an
// empty one, gets its own DIR line.
std::string prev_dir;
// Maps a platform-tagged path (see chop_platform) to its history's index in sim_info.
std::map<std::string, int, no_case_compare_string> sim_info_index;

namespace {

// Passed with a source line to every alert this file raises.
const char* const src_file = "Installer-f/make_installer";

// Where the restricted threat data must never be shipped from.
const char* const restricted_res_folder = "Resources/restricted";

// Set by a fatal alert that came back (a capturing sink); every step stops.
bool stopped = false;

// When set, these replace the window strip or console output, and the window key poll, in
// show_progress.
maker_progress_fn progress_show;
maker_poll_key_fn progress_poll;

// Disc folders this build made: a build that stops takes them away again, so
// the next build into the same output starts clean.
std::vector<std::string> made_discs;

// Master files the rules would ship but that are empty, so never packaged.
std::vector<std::string> empty_files;

// What is left to say about them: "" when they are gone (or there were none).
std::string remove_unfinished_discs()
{
	// The manifest stream is closed first so the files it has open inside a disc folder can be
	// deleted; clear() resets its error flags for the next open.
	if (ouf.is_open()) ouf.close();
	ouf.clear();
	std::string left;
	for (const std::string& d : made_discs) {
		// A folder that is already gone, or that was deleted, needs no word. Each one that stays
		// is logged, and only the first message is returned.
		if (!dir_exists(d) || recursive_delete_folder(d) == 0) continue;
		const std::string say = "Remove " + d + " before the next build into this output folder.";
		xer << say << "\n";
		std::cerr << say << std::endl;
		if (left.empty()) left = say;
	}
	made_discs.clear();
	return left;
}

void fatal(const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4, int line)
{
	// stopped is set before the alert, because a capturing sink makes the alert return, and every
	// loop checks the flag to unwind.
	stopped = true;
	remove_unfinished_discs();
	__MACIBM_alert(0, l1, l2, l3, l4, alert_fatal, src_file, line);
}

void compute_expected_paths()
{
	// Folders end in "/" exactly as pref_level builds them (folder + name + "/"), so the scan's ==
	// tests match. The glo_over, glo_terr, mars and moon paths have no trailing slash because
	// is_good_file only looks for them as substrings.
	maker_expected_paths& p = mk_paths;
	p.all_fold = src_fold + ALL_str + "/";
	p.apl_fold = src_fold + APL_str + "/";
	p.win_fold = src_fold + WIN_str + "/";
	p.lin_fold = src_fold + LIN_str + "/";
	p.ins_fold = p.all_fold + "Instructions/";
	p.wpn_fold = p.all_fold + "Weapons/";
	p.afl_fold = p.all_fold + "Airfoils/";
	p.acf_fold = p.all_fold + "Aircraft/";
	p.pfc_fold = p.all_fold + "install_pfc Aircraft/";
	p.res_fold = p.all_fold + "Resources/";
	p.out_fold = p.all_fold + "Output/";
	p.cus_fold = p.all_fold + "Custom Scenery/";
	p.glo_fold = p.all_fold + "Global Scenery/";
	p.plug_fold = p.all_fold + "Resources/plugins/";
	p.redt_fold = p.all_fold + "Resources/default scenery/900 red terrain/";
	p.orbt_fold = p.all_fold + "Resources/bitmaps/Earth Orbit Textures/";
	p.glo_over = p.all_fold + "Global Scenery/-global overlays-";
	p.glo_terr = p.all_fold + "Global Scenery/-global terrain-";
	p.mars = p.all_fold + "Custom Scenery/DSF 900 Mars World-Wide";
	p.moon = p.all_fold + "Custom Scenery/DSF 900 Moon World-Wide";
	p.men_file = p.all_fold + "Resources/menus/English/Ventora.txt";
	p.tex_file = p.all_fold + "Resources/text/English/Ventora.txt";
	p.com_file = p.all_fold + restricted_res_folder + "/ac_threat.dat";
}

struct expected_paths_init {
	// Fills mk_paths from the default folders at program start. This runs after src_fold and
	// ALL_str exist, since they are defined earlier in this file.
	expected_paths_init() { compute_expected_paths(); }
} expected_paths_init_now;

// Matches anywhere in the path, so "copy" also matches a name such as "photocopy.png", and a
// folder name matches every file below it.
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
bool ends(const std::string& s, const char* tail)
{
	// The size check keeps s.size() - n from wrapping around when the tail is longer than the
	// string.
	const size_t n = std::char_traits<char>::length(tail);
	return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// For example, n = 2 gives dst_fold_base + "disk_2/".
std::string disc_folder(int n) { return dst_fold_base + "disk_" + std::to_string(n) + "/"; }

// Size in bytes; a link counts as its own text, never as what it points to.
int64_t entry_size(const std::string& path)
{
	// Gives -1 for a missing entry or a folder. lstat gives a symbolic link the length of its own
	// target text.
	std::string p = path;
	set_path_to_full(p);
	struct stat st;
	if (p.empty() || lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
	return (int64_t)st.st_size;
}

// Whole kilobytes as the manifest carries them.
int64_t kb_of(int64_t bytes) { return bytes / 1000; }

std::string real_text(double v)
{
	char buf[64];
	// "%f" always prints six decimals, so 5 becomes "5.000000" in alert text.
	std::snprintf(buf, sizeof(buf), "%f", v);
	return buf;
}

bool window_up() { return ogl_inited && mnw.window[0]; }

// The strip along the bottom of the window; the rest of the window is left alone.
void draw_strip(const std::string& status, const std::string& path)
{
	// Clears a 1024 by 30 strip, then draws the status line above the path line.
	shell_fillrect(0, 1.0f, 0, 0, 1024, 30);
	shell_string(12, 10, 17, status, 9999, charset_regular, 0);
	shell_string(12, 10, 7, path, 9999, charset_regular, 0);
	shell_sbuff();
}

// Takes one pending event of the window: the character of a key press or
// auto-repeat, else 0. Events behind it wait for the next strip.
int poll_window_key()
{
	// The window's context is made current before reading, so the event comes from this window.
	// Only the low byte of a key event's message is used as the character.
	PLAT().make_current(mnw.window[0], mnw.context[0]);
	EventRecord e;
	if (!PLAT().next_event(&e, 0)) return 0;
	if (e.what != plat_evt_key_down && e.what != plat_evt_auto_key) return 0;
	return (int)(e.message & 0xFF);
}

void show_progress(const std::string& status, const std::string& path)
{
	// The hook wins over the window, and the window wins over the console. Key polling follows the
	// same order, and with neither hook nor window no key is read.
	const bool window = window_up();
	if (progress_show) progress_show(status, path);
	else if (window) draw_strip(status, path);
	else std::cout << status << " " << path << std::endl;
	const int key = progress_poll ? progress_poll() : window ? poll_window_key() : 0;
	// Only a lowercase 'q' stops the build.
	if (key == 'q') {
		stopped = true;
		// Taken before remove_unfinished_discs empties made_discs. It picks the alert's second
		// line: empty if no disc was begun, a note that all were removed, or the first folder that
		// could not be removed.
		const bool begun = !made_discs.empty();
		const std::string left = remove_unfinished_discs();
		__MACIBM_alert(0, "You pressed Q, so the build was stopped.",
		               !begun ? "" : left.empty() ? "The disc folders it had begun were removed." : left, "", "",
		               alert_fatal, src_file, 214);
	}
}

void write_file_line(int platform, int version, int64_t dl_kb, int64_t in_kb, const std::string& sig,
                     const std::string& name)
{
	// Manifest line: "FILE 0", platform, version, download kilobytes, install kilobytes,
	// signature, then the bare file name; the folder comes from the DIR line above it.
	ouf << "FILE 0 " << platform << " " << version << " " << dl_kb << " " << in_kb << " " << sig << " "
	    << name << "\n";
}

void write_dir_line(const std::string& folder)
{
	// Files of one folder written one after another share a single DIR line, which comes after a
	// blank line.
	if (folder == prev_dir) return;
	prev_dir = folder;
	ouf << "\nDIR " << folder << "\n";
}

// A disc folder made now (not found already there) is this build's.
int make_disc_folder(const std::string& folder)
{
	// Only a folder that make_folder reports as made (0) is recorded, so only those are removed
	// when a build stops.
	const int err = make_folder(folder);
	if (err == 0) made_discs.push_back(folder);
	return err;
}

// Every folder of an archive's folder chain below the disc masters root.
void make_chain(const std::string& file)
{
	// Collects the parent folders of the archive path, innermost first, stopping before any that
	// is shorter than the root. For example, with root "/DVD_Masters/",
	// "/DVD_Masters/disk_1/R/All/a.zip" gives "…/R/All", "…/R" and "/DVD_Masters/disk_1". They are
	// then made outermost first.
	std::vector<std::string> chain;
	std::string p = file;
	for (;;) {
		const size_t s = p.rfind('/');
		if (s == std::string::npos) break;
		p.erase(s);
		if (p.empty() || p.size() < dst_fold_base.size()) break;
		chain.push_back(p);
	}
	for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
		// A disc folder is exactly one component below the root (no further '/'), and it is made
		// through make_disc_folder so a stopped build can remove it.
		const bool disc = it->size() > dst_fold_base.size() && it->find('/', dst_fold_base.size()) == std::string::npos;
		if (disc) make_disc_folder(*it + "/");
		else make_folder(*it);
	}
}

// The master file's content as the scan sees it.
enum content_state { content_ok, content_unreadable, content_empty, content_other };
content_state content_of(const std::string& path, int* err)
{
	// A link is accepted without opening it. A non-regular entry is content_other, a regular file
	// that cannot be opened is content_unreadable with errno in *err, and a zero-length one is
	// content_empty.
	if (is_sim_link(path, nullptr)) return content_ok;
	std::string full = path;
	set_path_to_full(full);
	struct stat st;
	if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return content_other;
	const int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*err = errno;
		return content_unreadable;
	}
	close(fd);
	return st.st_size == 0 ? content_empty : content_ok;
}

// Both folders as the file system resolves them (links and ".." followed).
bool folder_inside(const std::string& inner, const std::string& outer)
{
	// Both folders are resolved with realpath, and if either cannot be resolved the answer is
	// false. A trailing "/" is added so "/a/bc" is not taken as inside "/a/b", and "//" from the
	// root folder is folded back to "/".
	std::string a = inner, b = outer;
	set_path_to_full(a);
	set_path_to_full(b);
	char ra[PATH_MAX], rb[PATH_MAX];
	if (!realpath(a.c_str(), ra) || !realpath(b.c_str(), rb)) return false;
	std::string x = std::string(ra) + "/", y = std::string(rb) + "/";
	if (y == "//") y = "/";
	return x.compare(0, y.size(), y) == 0;
}

}  // namespace

void maker_set_folders(const std::string& master, const std::string& disc_masters,
                       const std::string& previous_manifest)
{
	src_fold = master;
	dst_fold_base = disc_masters;
	old_dir_path = previous_manifest;
	// Must be called before a build, because mk_paths depends on the new master folder.
	compute_expected_paths();
}

void maker_set_progress_hooks(maker_progress_fn show, maker_poll_key_fn poll)
{
	// Empty functions are allowed; show_progress then falls back to the window or the console.
	progress_show = std::move(show);
	progress_poll = std::move(poll);
}

// ---- the scan ----------------------------------------------------------------------

void pref_level(const std::string& folder)
{
	// A new scan starts afresh; inner levels stop with the one that failed.
	static int depth = 0;
	// depth counts nested calls, so only the outermost call clears stopped. The level object's
	// destructor lowers depth on every return, including the early fatal ones.
	if (depth == 0) stopped = false;
	struct level {
		level() { ++depth; }
		~level() { --depth; }
	} this_level;

	// A folder we cannot list would silently leave its files out of the release.
	{
		std::string full = folder;
		set_path_to_full(full);
		// Opened only to test readability; opensave_getitems below does the actual listing.
		DIR* d = opendir(full.c_str());
		if (!d)
			return fatal("I cannot read this folder of the master!", folder, std::strerror(errno),
			             "Its files would be missing from the release: make it readable, or take it out.", 238);
		closedir(d);
	}

	std::vector<std::string> names;
	std::vector<int> types;
	opensave_getitems(folder, 0, names, types);
	const std::string all_folder = src_fold + ALL_str + "/";
	const maker_expected_paths& p = mk_paths;

	// A fatal stop in a nested call sets stopped, which ends this loop at every level above it.
	for (size_t i = 0; i < names.size() && !stopped; ++i) {
		const std::string& name = names[i];
		const bool is_folder = types[i] == ftype_folder;
		const std::string path = folder + name + (is_folder ? "/" : "");

		// These name checks apply to folders and files alike, before anything is counted.
		if (!name.empty() && name.back() == ' ')
			return fatal("Who put this here?", "You tried to include a file or directory with a space at the end!",
			             "The installer cannot carry that name to every platform.", path, 248);
		if (has(path, ":")) return fatal("Who put this here?", "found a  : in the path!", path, "", 250);
		if (has(path, "\\")) return fatal("Who put this here?", "found a \\ in the path!", path, "", 252);

		if (is_folder) {
			// Marks the expected folder this path equals, if there is one. The paths end in "/"
			// just as this path does for folders.
			const std::pair<const std::string*, int*> marks[] = {
			    {&p.all_fold, &found_all_fold}, {&p.apl_fold, &found_apl_fold}, {&p.win_fold, &found_win_fold},
			    {&p.lin_fold, &found_LIN_fold}, {&p.ins_fold, &found_ins_fold}, {&p.wpn_fold, &found_wpn_fold},
			    {&p.afl_fold, &found_afl_fold}, {&p.acf_fold, &found_acf_fold}, {&p.res_fold, &found_res_fold},
			    {&p.out_fold, &found_out_fold}, {&p.cus_fold, &found_cus_fold}, {&p.glo_fold, &found_glo_fold},
			    {&p.plug_fold, &found_plug},    {&p.redt_fold, &found_redt},    {&p.orbt_fold, &found_orbt}};
			for (const auto& m : marks)
				if (path == *m.first) {
					*m.second = 1;
					break;
				}
			// Directly inside All, only the nine listed subfolders may appear.
			if (folder == all_folder) {
				static const char* const allowed[] = {"Aircraft/",       "Airfoils/",  "Instructions/",
				                                      "Output/",         "install_pfc Aircraft/", "Resources/",
				                                      "Weapons/",        "Custom Scenery/", "Global Scenery/"};
				bool ok = false;
				for (const char* a : allowed) ok |= (name + "/") == a;
				if (!ok) return fatal("What is this folder doing in the All folder?!", name, path, name + "/", 273);
			}
			pref_level(path);
			continue;
		}

		// The restricted file is also marked here, and sub_install stops if it is found.
		if (path == p.men_file) found_men_file = 1;
		if (path == p.tex_file) found_tex_file = 1;
		if (path == p.com_file) found_com_file = 1;
		if (has(path, "copy")) return fatal("Clean up the master first!", "found a copy file!", path, "", 282);
		if (has(path, ".cpp")) return fatal("Clean up the master first!", "found a .cpp file!", path, "", 283);
		if (has(path, ".CPP")) return fatal("Clean up the master first!", "found a .CPP file!", path, "", 284);
		// All may hold only folders, so any file met directly inside it is fatal.
		if (folder == all_folder)
			return fatal("Clean up the master first!",
			             "I FOUND A FILE INSIDE THE 'ALL' FOLDER! WE SHOULD ONLY HAVE FOLDERS THERE!", path, "", 287);
		// Counts every file that got past the name checks, whether it is selected or not.
		++num_files_rec;
		// Selection without the readability test, so empty or unreadable files the rules would
		// ship are still looked at. Unreadable ones stop the build; empty ones are only listed for
		// build_install's report.
		if (is_good_file(path, 0, 0)) {
			if (stopped) return;
			int err = 0;
			const content_state c = content_of(path, &err);
			if (c == content_unreadable)
				return fatal("I cannot read this file of the master!", path, std::strerror(err),
				             "It would be missing from the release: make it readable, or take it out.", 289);
			if (c == content_empty) empty_files.push_back(path);
		}
		// Selection with the readability test, which refuses empty files, so only files with
		// content are packaged.
		if (is_good_file(path, 0, 1)) {
			if (stopped) return;
			if (has(folder, "/All/Resources/preferences/"))
				return fatal("Clean up the master first!", "I found this preferences file!", name,
				             "And is_good_file says I should keep it!!!!", 292);
			++num_files_use;
			comp_files.push_back(path);
			const std::string rel = path.substr(src_fold.size());
			// Records the parent folders the archive would have on discs 0, 1 and 2. This leaves
			// dst_folder at disc 2.
			for (int n = 0; n < 3; ++n) {
				dst_folder = disc_folder(n);
				std::string out = dst_folder + sim_name + "/" + rel;
				for (;;) {
					const size_t s = out.rfind('/');
					if (s == std::string::npos) break;
					out.erase(s);
					if (out.empty() || out.size() < dst_fold_base.size()) break;
					comp_paths.insert(out);
				}
			}
		}
		if (stopped) return;
		// A progress line at every 500th file scanned (500, 1000, …).
		if (num_files_rec % 500 == 0)
			show_progress("reg: " + std::to_string(reg) + ": total files recursed: " + std::to_string(num_files_rec) +
			                  ". will compress: " + std::to_string(num_files_use) + ".",
			              path);
	}
}

// ---- file selection and history keys -------------------------------------------------

int is_good_file(std::string path, int second, int check_readable)
{
	// With check_readable set and second 0, a non-link path must be a regular file whose mapping
	// is non-empty.
	if (second == 0 && check_readable && !is_sim_link(path, nullptr)) {
		// Pipes and devices cannot be packaged, and opening a pipe would wait forever.
		std::string full = path;
		set_path_to_full(full);
		struct stat st;
		if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
		xmap_class map(path);
		if (!map.begin || map.end <= map.begin) return 0;
	}

	// These parts are refused anywhere in the path, so a folder whose name contains "work." shuts
	// out every file below it.
	static const char* const refused_parts[] = {".7z", "Thumbs.db", "work.", "._", ".DS_Store", ".sandboxinfo", ".xSYM"};
	for (const char* r : refused_parts)
		if (has(path, r)) return 0;
	if (ends(path, ".ovw") || ends(path, ".ac")) return 0;
	if (has(path, "serverlist.txt") || has(path, "Ventora Pilot.txt")) return 0;
	static const char* const refused_tails[] = {".prf", ".fms", ".sit", ".mov", ".bak"};
	for (const char* r : refused_tails)
		if (ends(path, r)) return 0;
	if (has(path, ".dsf.txt")) return 0;

	// Everything under the install_pfc Aircraft folder is always left out.
	if (has(path, mk_paths.pfc_fold)) return 0;

	const bool global = has(path, mk_paths.glo_over) || has(path, mk_paths.glo_terr);
	const bool mars = has(path, mk_paths.mars);
	const bool moon = has(path, mk_paths.moon);
	const bool orbit = has(path, mk_paths.orbt_fold);
	const bool red = has(path, mk_paths.redt_fold);
	switch (build_type) {
	// Type 0 excludes global scenery, Mars, Moon, orbit textures and red terrain. Type 1 excludes
	// only Mars and Moon, type 2 keeps only Mars, and type 3 keeps only Moon.
	case 0: return (!global && !mars && !moon && !orbit && !red) ? 1 : 0;
	case 1: return (!mars && !moon) ? 1 : 0;
	case 2: return mars ? 1 : 0;
	case 3: return moon ? 1 : 0;
	default: fatal("I can not tell what type of install this is!", "", "", "", 345); return 0;
	}
}

void chop_platform(std::string& path, int platform)
{
	// Replaces the first path component with a platform tag. For example, "Windows/x.exe" with
	// platform 2 becomes "IBM_os/x.exe". A platform outside 0 to 3 leaves the leading slash, so
	// "All/Resources/plugins/VNTM.so" with 6 becomes "/Resources/plugins/VNTM.so".
	const size_t slash = path.find('/');
	if (slash == std::string::npos) return fatal("Could not find the dir char!", path, "", "", 352);
	path.erase(0, slash);
	switch (platform) {
	case 0: path = "ALL_os" + path; break;
	case 1: path = "APL_os" + path; break;
	case 2: path = "IBM_os" + path; break;
	case 3: path = "LIN_os" + path; break;
	default: break;
	}
}

void set_dest_dvd(int n) { dst_folder = disc_folder(n); }

// ---- one master file -----------------------------------------------------------------

void comp_file(std::string path)
{
	// sig keeps its value between calls, and calc_file_md5 fills it anew for each file.
	static std::string sig;
	stopped = false;

	// Splits the master-relative path: "Windows/Game.exe" gives folder "Windows/" and name
	// "Game.exe".
	const std::string rel = path.compare(0, src_fold.size(), src_fold) == 0 ? path.substr(src_fold.size()) : path;
	std::string trimmed = rel;
	if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
	const size_t last = trimmed.rfind('/');
	const std::string name = last == std::string::npos ? trimmed : trimmed.substr(last + 1);
	const std::string folder = last == std::string::npos ? std::string() : trimmed.substr(0, last + 1);

	// Windows executables may use more than 2 GB of address space.
	if (has(path, mk_paths.win_fold) && has(path, ".exe")) {
		const int err = make_file_large_address_aware(path);
		if (err)
			return fatal("Oops! We could not make a windows exe file large-address-aware!", "error# " + real_text(err),
			             path, "", 383);
	}

	// The archive mirrors the master's layout under the current disc's release folder, with ".7z"
	// or ".zip" added.
	const std::string base = dst_folder + sim_name + "/" + rel;
	make_chain(base);
	std::string archive;
	if (file_exists(path + ".7z")) {
		// Already compressed beside the master: share it, never copy it.
		archive = base + ".7z";
		std::string from = path + ".7z", to = archive;
		set_path_to_full(from);
		set_path_to_full(to);
		// A hard link needs the master and the disc masters on one file system.
		if (link(from.c_str(), to.c_str()) != 0) return fatal("ERROR: could not make hard link!", "", "", "", 397);
	} else {
		archive = base + ".zip";
		const int err = file_to_zip(path, archive);
		if (err) return fatal("I could not zip a file!", error_str(err), path, archive, 401);
	}

	const int64_t archive_bytes = entry_size(archive);
	if (archive_bytes < 0) return fatal("ERROR: could not get file size!", "", "", "", 405);
	const int64_t src_bytes = entry_size(path);
	if (src_bytes < 0) return fatal("ERROR: could not get src file size!", "", "", "", 407);
	const int64_t dl_kb = kb_of(archive_bytes);
	const int64_t in_kb = kb_of(src_bytes);
	// Only whole kilobytes count toward the disc budget: 1999 bytes give 1.
	zip_size_dvd += (double)dl_kb;

	// A file we cannot sign must not go out with another file's signature.
	if (calc_file_md5(path, sig) != 0) return fatal("Could not MD5 file!", path, "", "", 413);

	// The DIR line is written only once the file has a signature, so a stop here never leaves a
	// lone DIR line.
	write_dir_line(folder);

	// The platform is the first folder of the relative path; a file outside the four platform
	// folders stops the build.
	const std::string platform_word = folder.substr(0, folder.find('/'));
	int platform;
	if (!folder.empty() && platform_word == ALL_str) platform = 0;
	else if (!folder.empty() && platform_word == APL_str) platform = 1;
	else if (!folder.empty() && platform_word == WIN_str) platform = 2;
	else if (!folder.empty() && platform_word == LIN_str) platform = 3;
	else return fatal("I cannot tell which platform this file is for!", folder, platform_word, "", 423);

	if (platform == 0 && has(path, "All/Resources/plugins/")) {
		static const std::pair<const char*, int> overrides[] = {
		    {"All/Resources/plugins/VNTM.shlb", 1},
		    {"All/Resources/plugins/VNTWidgets.shlb", 1},
		    {"All/Resources/plugins/VNTM.framework/VNTM", 1},
		    {"All/Resources/plugins/VNTWidgets.framework/VNTWidgets", 1},
		    {"All/Resources/plugins/VNTM.dll", 2},
		    {"All/Resources/plugins/VNTWidgets.dll", 2},
		    {"All/Resources/plugins/VNTM.so", 6},
		    {"All/Resources/plugins/VNTWidgets.so", 6},
		    {"All/Resources/plugins/PluginAdminMac.vnp", 1},
		    {"All/Resources/plugins/PluginAdminWin.vnp", 2},
		    {"All/Resources/plugins/PluginAdminLin.vnp", 6}};
		// A plugin shipped in All is filed under the platform number the table gives. A later
		// match in the table wins.
		for (const auto& o : overrides)
			if (has(path, o.first)) platform = o.second;
	}

	// The platform-tagged key matches the way sub_install indexed the old manifest, so a file
	// moved between platform folders is not found under its old entry.
	std::string key = rel;
	chop_platform(key, platform);
	if (stopped) return;
	auto hit = sim_info_index.find(key);
	if (hit != sim_info_index.end()) {
		file_history_struct& history = sim_info[hit->second];
		for (const file_version_struct& v : history) {
			// Older versions with this file's signature, and GONE markers, are not repeated; every
			// other old version is written before the new line.
			if (v.sig_want == sig || v.sig_want == "GONE") continue;
			write_file_line(v.platform, v.version, (int64_t)v.download_kb, (int64_t)v.install_kb, v.sig_want, name);
			if (name.empty())
				return fatal("0-size filename!", "Now how am I supposed to deal with this?", "This is in the OLD file list.",
				             name, 454);
		}
		// Marks the old entry as handled, so the leftover pass in sub_install does not write it a
		// second time.
		history.front().install = 0;
	}

	write_file_line(platform, maker_release_version, dl_kb, in_kb, sig, name);
	if (name.empty())
		return fatal("0-size filename!", "Now how am I supposed to deal with this?", "This is in the NEW file loop",
		             name, 462);

	// The crossing file stays on this disc. The DISK line assigns the lines that follow it to the
	// next disc, whose folder make_chain creates with the first archive written there.
	if (zip_size_dvd > maker_disc_limit_kb) {
		zip_size_dvd = 0;
		++dvd_now;
		ouf << "DISK " << dvd_now << "\n";
		dst_folder = disc_folder(dvd_now);
	}

	++num_files_com;
	// A progress line at every 20th file packaged.
	if (num_files_com % 20 == 0)
		show_progress("reg: " + std::to_string(reg) + ": total files to compress: " + std::to_string(num_files_use) +
		                  ". now doing: " + std::to_string(num_files_com) + ".",
		              archive);
}

// ---- one release -------------------------------------------------------------------------

void sub_install()
{
	// Every counter and table is reset, so each release starts from nothing. The found_ flags are
	// not part of this reset.
	stopped = false;
	dst_folder = disc_folder(0);
	const std::string target_folder = dst_folder + sim_name + "/";
	const std::string manifest = target_folder + "directory.txt";
	const std::string zipped = target_folder + "directory.txt.zip";
	const std::string identity = dst_folder + "dvd_version.txt";

	zip_size_dvd = 0;
	dvd_now = 0;
	prev_dir = "---";
	num_files_rec = num_files_use = num_files_com = 0;
	comp_paths.clear();
	comp_files.clear();
	sim_info.clear();
	sim_info_index.clear();
	made_discs.clear();
	empty_files.clear();

	// Nothing is written before the two folders are known to be usable.
	if (!dir_exists(src_fold))
		return fatal("The master folder is missing!", src_fold, "There is no folder at this path.",
		             "Give the master folder with --master.", 495);
	if (!dir_exists(dst_fold_base))
		return fatal("The output folder is missing!", dst_fold_base, "There is no folder at this path.",
		             "Make it first, or give another one with --output.", 498);
	// Checked on resolved paths, so links and ".." cannot hide an output folder that lies inside
	// the master.
	if (folder_inside(dst_fold_base, src_fold))
		return fatal("The output folder is inside the master folder!", dst_fold_base, src_fold,
		             "The discs would end up in the release: give an output folder outside the master.", 501);

	if (build_type == 0) {
		// Only type 0 builds read the previous manifest. Any result other than 3 is fatal; other
		// types start with no history.
		if (read_directory(old_dir_path) != 3)
			return fatal("I could not read the old directory!",
			             "This means that this installer will not delete old files (needed even for the Ventora / USA "
			             "scenery install).",
			             "It also means I will forget to fix this, and release without an old directory, and think that "
			             "older versions of stuff is all user-modified cause I don't recognize it!",
			             "So fix this.", 503);
	} else {
		old_dir_path.clear();
		sim_info.clear();
	}

	// Each old file's newest-first entry is indexed by its platform-tagged key. install = 1 marks
	// it as not yet met by comp_file. Duplicate keys, and any entry already at this release's
	// version, are fatal.
	for (size_t i = 0; i < sim_info.size(); ++i) {
		file_version_struct& first = sim_info[i].front();
		std::string key = first.path;
		chop_platform(key, first.platform);
		if (stopped) return;
		if (sim_info_index.count(key))
			return fatal("WARNING: you appear to have a file TWICE in an old directory file.", "", "", first.path, 516);
		sim_info_index[key] = (int)i;
		first.install = 1;
		for (const file_version_struct& v : sim_info[i])
			if (v.version == maker_release_version)
				return fatal("This version already exists in the old directory! Bump the version number first.",
				             "version_number " + real_text(maker_release_version), "in file ", first.path, 523);
	}

	// A disc folder found already there is an earlier build's: never ours to fill or remove.
	const bool disc_there = dir_exists(dst_folder) || file_exists(dst_folder);
	// Disc 0 must not exist yet, so a folder from an earlier build is never filled or removed.
	if (disc_there || make_disc_folder(dst_folder) != 0)
		return fatal("Could not make the dst_folder!", dst_folder,
		             disc_there ? "THIS MAY SIMPLY BE BECAUSE THE FOLDER ALREADY EXISTS THOUGH!" : std::strerror(errno),
		             disc_there ? "Remove it, or give another output folder." : "", 528);
	if (make_folder(target_folder) != 0)
		return fatal("Could not make the target_folder!", target_folder, std::strerror(errno), "", 531);

	// Everything the scan and packaging write goes into this manifest, starting with its INSTALLER
	// header.
	ouf_open(manifest, file_type_text, 900, "no-copyright-string");
	ouf << "INSTALLER\n\n";

	pref_level(src_fold);
	if (stopped) return;

	const maker_expected_paths& p = mk_paths;
	struct check {
		int mark;
		const char* text;
		const std::string* path;
		bool only_full_product;
	};
	// Each mark is copied after the scan, so it holds the scan's result. Red terrain and orbit
	// textures are required only for type 1.
	const check checks[] = {
	    {found_all_fold, "!found_all_fold", &p.all_fold, false},
	    {found_apl_fold, "!found_apl_fold", &p.apl_fold, false},
	    {found_win_fold, "!found_win_fold", &p.win_fold, false},
	    {found_LIN_fold, "!found_X86_fold", &p.lin_fold, false},
	    {found_ins_fold, "!found_ins_fold", &p.ins_fold, false},
	    {found_wpn_fold, "!found_wpn_fold", &p.wpn_fold, false},
	    {found_afl_fold, "!found_afl_fold", &p.afl_fold, false},
	    {found_acf_fold, "!found_acf_fold", &p.acf_fold, false},
	    {found_res_fold, "!found_res_fold", &p.res_fold, false},
	    {found_out_fold, "!found_out_fold", &p.out_fold, false},
	    {found_cus_fold, "!found_cus_fold", &p.cus_fold, false},
	    {found_glo_fold, "!found_glo_fold", &p.glo_fold, false},
	    {found_plug, "!found_plug\t ", &p.plug_fold, false},
	    {found_redt, "!found_redt\t ", &p.redt_fold, true},
	    {found_orbt, "!found_orbt\t ", &p.orbt_fold, true},
	    {found_men_file, "!found_men_file", &p.men_file, false},
	    {found_tex_file, "!found_tex_file", &p.tex_file, false}};
	for (const check& c : checks) {
		if (c.only_full_product && build_type != 1) continue;
		if (!c.mark) return fatal("The master folder is not complete!", c.text, *c.path, "", 566);
	}
	// The restricted threat file must be absent from the master.
	if (found_com_file) return fatal("This file must never ship!", " found_com_file", p.com_file, "", 568);

	// Only the folders of discs that get files: comp_file makes each archive's
	// folder chain as it goes, so no disc is left as an empty tree.
	dst_folder = disc_folder(dvd_now);

	for (const std::string& f : comp_files) {
		comp_file(f);
		if (stopped) return;
	}

	// Old files that no comp_file call met but that the rules still select get their history
	// written again. A GONE line at this release's version follows, unless the newest entry
	// already is GONE.
	for (file_history_struct& history : sim_info) {
		const file_version_struct& first = history.front();
		if (!first.install) continue;
		if (!is_good_file(src_fold + first.path, 0, 0)) continue;
		if (stopped) return;
		const size_t slash = first.path.rfind('/');
		const std::string name = slash == std::string::npos ? first.path : first.path.substr(slash + 1);
		const std::string folder = slash == std::string::npos ? std::string() : first.path.substr(0, slash + 1);
		write_dir_line(folder);
		for (const file_version_struct& v : history)
			write_file_line(v.platform, v.version, (int64_t)v.download_kb, (int64_t)v.install_kb, v.sig_want, name);
		const file_version_struct& newest = history.back();
		if (newest.sig_want != "GONE") write_file_line(newest.platform, maker_release_version, 0, 0, "GONE", name);
	}

	ouf.close();

	ouf_open(identity, file_type_text, 900, "no-copyright-string");
	// The disc identity file sits at the root of disc 0 and names the release.
	ouf << "DVD\n\nVERSION " << sim_name << "\n";
	ouf.close();

	// The plain manifest goes only once its zip is safely written.
	const int zip_err = file_to_zip(manifest, zipped);
	// The plain manifest is deleted only after the zip has been written, so a failed zip keeps it.
	if (zip_err) return fatal("zip!=0", "", manifest, zipped, 601);
	if (delete_file(manifest) != 0) return fatal("del!=0", "", "", manifest, 603);
	// Once the discs are finished, a later stop must not remove them.
	made_discs.clear();  // a finished build keeps its discs
}

// ---- entry of the build mode -------------------------------------------------------------

void build_install()
{
	// Types 0 and 1 share build_name[0] and reg 0; an unknown type skips the build but still
	// reaches the reports below.
	bool known = true;
	switch (build_type) {
	case 0:
	case 1: reg = 0; sim_name = build_name[0]; break;
	case 2: reg = 1; sim_name = build_name[1]; break;
	case 3: reg = 2; sim_name = build_name[2]; break;
	default: known = false; break;
	}
	if (known) {
		sub_install();
		if (stopped) return;
	}
	if (!empty_files.empty()) {
		// The log keeps the whole list; the alert has room for two.
		xer << "Empty files left out of the release:\n";
		for (const std::string& f : empty_files) xer << f << "\n";
		if (!window_up()) {
			std::cout << "Empty files left out of the release:\n";
			for (const std::string& f : empty_files) std::cout << f << "\n";
			std::cout.flush();
		}
		// The alert shows at most two names and counts the rest: with 5 empty files it shows two
		// of them and "... and 3 more".
		const size_t n = empty_files.size();
		auto rel = [](const std::string& f) { return f.substr(src_fold.size()); };
		__MACIBM_alert(0, "These empty files were left out of the release:", rel(empty_files[0]),
		               n > 1 ? rel(empty_files[1]) : "",
		               n > 2 ? "... and " + std::to_string(n - 2) + " more, all listed " +
		                             (window_up() ? "in the log." : "above.")
		                       : "",
		               alert_warning, src_file, 626);
	}
	// Shown once compression is finished, as a reminder of the manual steps that follow.
	__MACIBM_alert(0, "OK compression is done. Checklist if doing net:",
	               "Copy the version string and version number from the shared type header into serverlist.txt in the "
	               "internet folder, and deliver that file to the web host.",
	               "Upload the -NET uploads- folder stuff.",
	               "Extract directory.txt.zip to the next previous directory file for use next time.", alert_warning,
	               src_file, 628);
}
